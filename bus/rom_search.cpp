#include "bus/rom_search.h"

#include <initializer_list>

#include "bus/one_wire.h"

namespace zebbo {
namespace {

constexpr std::uint8_t kSearchRomCommand = 0xF0;

// A pass in which both bits of a pair read 1 (no device takes part any more) starts over
// with a reset; a call gives up the 22nd time.
constexpr int kMaxCountedRestarts = 21;

// An enumeration (one scan of the scanner) gives up at its fourth bus operation that timed
// out. A working adapter answers every operation well within its 100 ms deadline, however
// slow its link (a USB adapter takes about 1 ms a slot), so a healthy bus never comes near
// this; only an adapter that stops answering does. Without a bound, passes restarted after
// a timed-out Search ROM command (such restarts are not counted) would keep one scan going
// for ever with an adapter that answers resets but not slots, and a pass whose slots all time
// out lasts 19 s. With it, a scan ends about 400 ms after its adapter fell silent, so Stop,
// which waits for the scan under way, ends the program within a second. The 21 counted
// restarts are a bound of their own and stay as they are.
constexpr int kMaxTimedOutOperations = 4;

std::uint8_t lastDiscrepancy = 0;  // bit number of the last 0 branch at a discrepancy
std::uint8_t lastDeviceFlag = 0;
RomId searchRom{};
std::uint8_t crcAccumulator = 0;
bool lastSearchFailed = false;
int timedOutOperations = 0;  // in the enumeration under way
// A pass of the enumeration under way met a pulse that no device of the search sent.
bool enumerationDisturbed = false;
std::int64_t stepStartMicroseconds = 0;

// Slot operations sent ahead of the search in one exchange, taken in the order in which the
// search would have made them one by one: a byte's eight slots, a bit's two read slots, a
// direction slot with the next bit's two reads, the Search ROM command with the first pair
// of reads. Through a driver that is one round trip where it was one per character. An
// operation the exchange did not reach (the registers stop at the first time-out) is made on
// its own when it is taken; operations the search does not take (a pass that starts over)
// are dropped, as they were never made on the registers.
class SlotsAhead {
  public:
    void Send(std::initializer_list<int> bits, bool withCommand) {
        run_.Clear();
        next_ = 0;
        if (withCommand) {
            std::uint8_t command[8];
            for (int i = 0; i < 8; ++i) command[i] = SlotCharacter(kSearchRomCommand >> i);
            run_.Add(command, 8);
        }
        for (int bit : bits) {
            const std::uint8_t slot = SlotCharacter(bit);
            run_.Add(&slot, 1);
        }
        OwExchange(run_);
    }
    // The next operation's result; bit is the slot the search wants (for a byte: -1).
    int Take(int bit) {
        int result = kNotSent;
        if (next_ < run_.groups) result = SlotResult(run_, next_++);
        if (result != kNotSent) return result;
        next_ = run_.groups;
        return bit < 0 ? OwWriteByte(kSearchRomCommand) : OwTouchBit(bit);
    }

  private:
    SlotRun run_;
    int next_ = 0;
};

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

    lastSearchFailed = false;
    if (lastDeviceFlag != 0) {
        lastDiscrepancy = 0;
        lastDeviceFlag = 0;
        return 0;
    }

    if (lastDiscrepancy == 0) {  // a new enumeration
        timedOutOperations = 0;
        enumerationDisturbed = false;
    }

    // Checked after every bus operation of a pass; once true, the step fails.
    bool givenUp = false;
    const auto giveUp = [&](int result) {
        if (result == kTimeOut) ++timedOutOperations;
        givenUp = timedOutOperations >= kMaxTimedOutOperations;
        return givenUp;
    };

    RomId work{};
    SlotsAhead ahead;
    int bitNumber;
    int lastZero;
    for (bool firstPass = true;; firstPass = false) {  // one pass per turn; a restart begins here
        bitNumber = 1;
        int byteIndex = 0;
        std::uint8_t mask = 1;
        lastZero = 0;
        crcAccumulator = 0;

        const int reset = OwReset();
        if (firstPass) stepStartMicroseconds = LastResetMicroseconds();
        if (reset == kResetNoDevice || reset == kResetNoEcho) {
            // Devices answered the reset before this one, in an earlier step or pass: an empty
            // bus now may be a presence pulse lost to noise, or devices that lost their place.
            if (restarts > 0 || lastDiscrepancy != 0) enumerationDisturbed = true;
            lastDiscrepancy = 0;
            lastSearchFailed = reset == kResetNoEcho;
            return 0;
        }
        if (giveUp(reset)) break;
        if (reset == kResetDisturbed || reset == kResetBusLow) enumerationDisturbed = true;
        // A timed-out command starts a new pass; such restarts are not counted (the bound on
        // timed-out operations ends them when the adapter answers resets but not slots).
        ahead.Send({1, 1}, true);
        const int command = ahead.Take(-1);
        if (giveUp(command)) break;
        if (command == kTimeOut) continue;
        // Nothing answers during the command: a slot that does not read back as sent met a
        // pulse from elsewhere (a contact closing, noise), which may have cost a device its
        // place in the search.
        if (command != kSearchRomCommand) enumerationDisturbed = true;

        bool restart = false;
        while (byteIndex < 8) {
            const int first = ahead.Take(1);
            if (giveUp(first)) break;
            const int second = ahead.Take(1);
            if (giveUp(second)) break;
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
            // Devices whose bit differs drop out until the next reset; the slot's own result
            // is of no use.
            // The next bit's two reads go out with the direction slot.
            if (bitNumber < 64)
                ahead.Send({direction, 1, 1}, false);
            else
                ahead.Send({direction}, false);
            const int sent = ahead.Take(direction);
            if (giveUp(sent)) break;
            // Nothing answers during the direction slot either: a 1 that reads back 0 met a
            // pulse from elsewhere.
            if (direction == 1 && sent == 0) enumerationDisturbed = true;

            ++bitNumber;
            mask = static_cast<std::uint8_t>(mask << 1);
            if (mask == 0) {
                Crc8(workByte);
                ++byteIndex;
                mask = 1;
            }
        }
        if (!restart || givenUp) break;
    }

    if (!givenUp && bitNumber == 65 && crcAccumulator == 0) {
        lastDiscrepancy = static_cast<std::uint8_t>(lastZero);
        lastDeviceFlag = lastDiscrepancy == 0 ? 1 : 0;
        searchRom = work;
        return 1;
    }
    lastDiscrepancy = 0;
    lastDeviceFlag = 0;
    lastSearchFailed = true;
    return 0;
}

bool LastSearchFailed() {
    return lastSearchFailed;
}

std::int64_t LastStepStartMicroseconds() {
    return stepStartMicroseconds;
}

bool EnumerationDisturbed() {
    return enumerationDisturbed;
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
    lastSearchFailed = false;
    enumerationDisturbed = false;
    timedOutOperations = 0;
    lastDiscrepancy = 0;
    lastDeviceFlag = 0;
    searchRom = {};
    crcAccumulator = 0;
}

}  // namespace zebbo
