#include "bus/rom_search.h"

#include "bus/one_wire.h"
#include "state/seams.h"

namespace zebbo {
namespace {

constexpr std::uint8_t kSearchRomCommand = 0xF0;

// A pass in which both bits of a pair read 1 (no device takes part any more) starts over
// with a reset; a call gives up the 22nd time.
constexpr int kMaxCountedRestarts = 21;

// One enumeration, that is one scan of the scanner, may run for this long; a step still
// running then fails, which ends the enumeration. A healthy bus stays far below it: a step
// costs 20.1 ms of bus time per device (a reset and 200 slots of 95.5 us), so 22 devices
// take 442 ms, and one step with all 21 counted restarts makes 22 passes, 442 ms too. Only an
// adapter that stops answering comes near it: every unanswered slot or byte costs its whole
// 100 ms deadline, and a pass restarted after a timed-out Search ROM command is not counted,
// so an adapter that answers resets but not slots would otherwise keep one scan going for
// ever (and a pass whose slots all time out lasts 19 s). The bus operation under way when the
// limit passes still ends by its own deadline, so a scan ends within about 850 ms, and Stop,
// which waits for the scan under way, ends the program within a second.
constexpr std::uint32_t kEnumerationTimeLimitMs = 750;

std::uint8_t lastDiscrepancy = 0;  // bit number of the last 0 branch at a discrepancy
std::uint8_t lastDeviceFlag = 0;
RomId searchRom{};
std::uint8_t crcAccumulator = 0;
std::int32_t enumerationStart = 0;  // clock reading at the first step of the enumeration

// Compared as a difference, like the bus deadlines, so the wrap of the clock does no harm.
bool EnumerationTimeUp() {
    const auto elapsed = static_cast<std::uint32_t>(MillisecondClock()) -
                         static_cast<std::uint32_t>(enumerationStart);
    return elapsed > kEnumerationTimeLimitMs;
}

constexpr std::array<std::uint8_t, 256> MakeCrc8Table() {
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto crc = static_cast<std::uint8_t>(i);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<std::uint8_t>((crc & 1) != 0 ? (crc >> 1) ^ 0x8C : crc >> 1);
        table[static_cast<std::size_t>(i)] = crc;
    }
    return table;
}

}  // namespace

const std::array<std::uint8_t, 256> kCrc8Table = MakeCrc8Table();
static_assert(MakeCrc8Table()[1] == 0x5E && MakeCrc8Table()[7] == 0x83 &&
              MakeCrc8Table()[255] == 0x35);

std::uint8_t Crc8(std::uint8_t value) {
    crcAccumulator = kCrc8Table[crcAccumulator ^ value];
    return crcAccumulator;
}

std::uint8_t Crc8Of(const std::uint8_t* bytes, int count) {
    std::uint8_t crc = 0;
    for (int i = 0; i < count; ++i) crc = kCrc8Table[crc ^ bytes[i]];
    return crc;
}

std::uint8_t OwSearchNext() {
    crcAccumulator = 0;
    int restarts = 0;

    if (lastDeviceFlag != 0) {
        lastDiscrepancy = 0;
        lastDeviceFlag = 0;
        return 0;
    }
    if (lastDiscrepancy == 0) enumerationStart = MillisecondClock();  // a new enumeration

    // Checked before every bus operation of a pass; once true, the step fails.
    bool outOfTime = false;
    const auto timeUp = [&outOfTime] { return outOfTime = EnumerationTimeUp(); };

    RomId work{};
    int bitNumber;
    int lastZero;
    for (;;) {  // one pass per turn; a restart begins here
        bitNumber = 1;
        int byteIndex = 0;
        std::uint8_t mask = 1;
        lastZero = 0;
        crcAccumulator = 0;

        if (timeUp()) break;
        const int reset = OwReset();
        if (reset == kResetNoDevice || reset == kResetNoEcho) {
            lastDiscrepancy = 0;
            return 0;
        }
        // A timed-out command starts a new pass; such restarts are not counted: the time
        // limit of the enumeration ends them when the adapter answers resets but not slots.
        if (timeUp()) break;
        if (OwWriteByte(kSearchRomCommand) == kTimeOut) continue;

        bool restart = false;
        while (byteIndex < 8) {
            if (timeUp()) break;
            const int first = OwTouchBit(1);
            if (timeUp()) break;
            const int second = OwTouchBit(1);
            int direction;
            if (first == 1 && second == 1) {
                // No device takes part any more (a button let go, or noise).
                if (restarts >= kMaxCountedRestarts) break;  // the pass fails below
                ++restarts;
                restart = true;
                break;
            }
            if (first != second && first != kTimeOut && second != kTimeOut) {
                direction = first;  // every device still taking part has this bit
            } else {
                // A discrepancy (both 0), or a read that timed out.
                if (bitNumber < lastDiscrepancy)
                    direction = (searchRom[static_cast<std::size_t>(byteIndex)] & mask) != 0;
                else
                    direction = bitNumber == lastDiscrepancy ? 1 : 0;
                if (direction == 0) lastZero = bitNumber;
            }
            auto& workByte = work[static_cast<std::size_t>(byteIndex)];
            workByte =
                static_cast<std::uint8_t>(direction != 0 ? workByte | mask : workByte & ~mask);
            if (timeUp()) break;
            OwTouchBit(direction);  // devices whose bit differs drop out until the next reset

            ++bitNumber;
            mask = static_cast<std::uint8_t>(mask << 1);
            if (mask == 0) {
                Crc8(workByte);
                ++byteIndex;
                mask = 1;
            }
        }
        if (!restart) break;
    }

    if (!outOfTime && bitNumber == 65 && crcAccumulator == 0) {
        lastDiscrepancy = static_cast<std::uint8_t>(lastZero);
        lastDeviceFlag = lastDiscrepancy == 0 ? 1 : 0;
        searchRom = work;
        return 1;
    }
    lastDiscrepancy = 0;
    lastDeviceFlag = 0;
    return 0;
}

const std::uint8_t* GetSearchRom() {
    return searchRom.data();
}

std::uint8_t LastDiscrepancy() {
    return lastDiscrepancy;
}
bool LastDeviceFlag() {
    return lastDeviceFlag != 0;
}
void SetCrcAccumulator(std::uint8_t value) {
    crcAccumulator = value;
}

void ResetSearchState() {
    lastDiscrepancy = 0;
    lastDeviceFlag = 0;
    searchRom = {};
    crcAccumulator = 0;
}

}  // namespace zebbo
