#include "bus/rom_search.h"

#include <initializer_list>

#include "bus/one_wire.h"

namespace zebbo {
namespace {

constexpr std::uint8_t kSearchRomCommand = 0xF0;
constexpr std::int64_t kEarliestResetEchoMicroseconds = 989;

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
        if (withCommand) AddOperation(run_, -1);
        for (int bit : bits) AddOperation(run_, bit);
        OwExchange(run_);
    }
    // The next operation's result; bit is the slot the search wants (for the command: -1).
    // reading: devices answer in it (a read slot), so their 0s are no foreign low.
    int Take(int bit, bool reading) {
        if (next_ < run_.groups) {
            const int g = next_++;
            if (SlotResult(run_, g) != kNotSent) return Taken(run_, g, reading);
        }
        next_ = run_.groups;
        SlotRun alone;
        AddOperation(alone, bit);
        OwExchange(alone);
        return Taken(alone, 0, reading);
    }
    // The operation taken last showed a low that no device of the search made.
    bool Foreign() const { return foreign_; }
    // And it was held low through the eighth data bit: the presence pulse of a contact that
    // closed, or a short.
    bool HeldLow() const { return longLow_; }

  private:
    // One operation of the search: the Search ROM command's eight slots (bit -1) or one slot.
    static void AddOperation(SlotRun& run, int bit) {
        if (bit < 0) {
            std::uint8_t command[8];
            for (int i = 0; i < 8; ++i) command[i] = SlotCharacter(kSearchRomCommand >> i);
            run.Add(command, 8);
        } else {
            const std::uint8_t slot = SlotCharacter(bit);
            run.Add(&slot, 1);
        }
    }
    int Taken(const SlotRun& run, int g, bool reading) {
        const int result = SlotResult(run, g);
        foreign_ = result != kTimeOut && SlotEchoForeign(run, g, reading);
        longLow_ = result != kTimeOut && SlotEchoHeldLow(run, g);
        return result;
    }

    SlotRun run_;
    int next_ = 0;
    bool foreign_ = false;
    bool longLow_ = false;
};

PassWatcher* passWatcher = nullptr;

void TellPassEnded(const PassRecord& record) {
    if (passWatcher != nullptr) passWatcher->PassEnded(record);
}

// How a pass ended, for the step that made it.
enum class PassResult : std::uint8_t {
    Found,      // 64 bits and the CRC-8 right
    NoDevice,   // the reset found nobody, or got no echo: the step ends
    Again,      // start a new pass, counted (record.end: Left or Disturbed)
    Uncounted,  // start a new pass, not counted: a timed-out command, or a pass cut short
    GivenUp,    // too many operations of the enumeration timed out
    Failed,     // the bits ran out (a pass whose pairs stayed 1 1) or the CRC-8 is wrong
};

// The direction at a discrepancy: the search's rule, or 0 for a pass that only looks.
struct DirectionRule {
    bool look = false;
    int lastDiscrepancy = 0;
    const RomId* previous = nullptr;
};

// One pass: the reset, the Search ROM command and up to 64 bits. timedOut counts the
// enumeration's operations that got no echo; giveUpAt ends the pass when it reaches it.
// The search's CRC-8 accumulator is folded as it goes (for a look it is left alone).
PassResult RunPass(PassRecord& record, RomId& work, int& lastZero, const DirectionRule& rule,
                   int& timedOut, int giveUpAt, bool& disturbed) {
    record = PassRecord{};
    work = RomId{};
    lastZero = 0;
    std::uint8_t crc = 0;
    if (!rule.look) crcAccumulator = 0;
    const auto timedOutNow = [&](int result) {
        if (result == kTimeOut) ++timedOut;
        return timedOut >= giveUpAt;
    };
    const auto end = [&](PassEnd how, PassResult result) {
        record.end = how;
        TellPassEnded(record);
        return result;
    };

    const int reset = OwReset();
    record.resetStart = LastResetMicroseconds();
    record.resetEnd = LastResetEndMicroseconds();
    record.reset = reset;
    // A reset's echo is read once its stop bit is in, 9.5 bit times (990 us) at 9600 baud after
    // the character went out. One that came sooner was a stray character (the presence pulse of
    // a contact that closed just before, taken by the receiver as a character of its own): the
    // reset itself was not seen, and tells nothing about who was on the bus.
    const std::int64_t echoAfter = record.resetEnd - record.resetStart;
    const bool stray = echoAfter > 0 && echoAfter < kEarliestResetEchoMicroseconds;
    if (reset == kResetNoDevice)
        return end(stray ? PassEnd::Failed : PassEnd::NoDevice, PassResult::NoDevice);
    if (reset == kResetNoEcho) return end(PassEnd::Failed, PassResult::NoDevice);
    if (reset == kResetDisturbed || reset == kResetBusLow) disturbed = true;
    // A bus held low reads 0 0 at every bit: its bits tell nothing about who is on it.
    const bool bitsTell = reset != kResetBusLow && !stray;

    SlotsAhead ahead;
    ahead.Send({1, 1}, true);
    const int command = ahead.Take(-1, false);
    if (timedOutNow(command)) return end(PassEnd::Failed, PassResult::GivenUp);
    // A timed-out command starts a new pass; such restarts are not counted (the bound on
    // timed-out operations ends them when the adapter answers resets but not slots).
    if (command == kTimeOut) return end(PassEnd::Disturbed, PassResult::Uncounted);
    // Nothing answers during the command: a slot that does not read back as sent met a pulse
    // from elsewhere (a contact closing, noise), and the devices may have heard another
    // command. A presence pulse starts the pass again at once.
    if (command != kSearchRomCommand || ahead.Foreign()) {
        disturbed = true;
        if (ahead.HeldLow()) return end(PassEnd::Disturbed, PassResult::Again);
        // A short spike: the pass goes on, but its bits are no evidence.
        record.end = PassEnd::Disturbed;
    }

    int byteIndex = 0;
    std::uint8_t mask = 1;
    for (int bitNumber = 1; byteIndex < 8; ++bitNumber) {
        const int first = ahead.Take(1, true);
        const bool firstForeign = ahead.Foreign();
        const bool firstHeldLow = ahead.HeldLow();
        if (timedOutNow(first)) return end(PassEnd::Disturbed, PassResult::GivenUp);
        const int second = ahead.Take(1, true);
        const bool secondForeign = ahead.Foreign();
        const bool secondHeldLow = ahead.HeldLow();
        if (timedOutNow(second)) return end(PassEnd::Disturbed, PassResult::GivenUp);
        if (firstHeldLow || secondHeldLow) {
            // A presence pulse (or a short) in a read slot: this pair and what follows are not
            // the devices' answers, and the devices may have taken the pulse's edge for a slot.
            // What the pass read before stands; the next pass starts at once.
            disturbed = true;
            return end(PassEnd::Disturbed, PassResult::Again);
        }
        // A short spike: the read is taken as it came (the search may go wrong and start over,
        // or the CRC-8 catch it), but from here on the pass's bits are no evidence.
        if (firstForeign || secondForeign) record.end = PassEnd::Disturbed;
        const bool clean = first != kTimeOut && second != kTimeOut;
        const std::uint64_t bit = std::uint64_t{1} << (bitNumber - 1);
        if (clean && bitsTell && record.end != PassEnd::Disturbed) {
            record.bits = bitNumber;
            if (first == 1) record.firstReads |= bit;
            if (second == 1) record.secondReads |= bit;
        } else {
            // A read that timed out is taken as a discrepancy, as before; the pass's record
            // stops at the pair before it.
            record.end = PassEnd::Disturbed;
        }
        if (first == 1 && second == 1) {
            // No device takes part any more (a button let go, or noise).
            if (record.end == PassEnd::Disturbed) {
                TellPassEnded(record);
                return PassResult::Again;
            }
            return end(PassEnd::Left, PassResult::Again);
        }
        int direction;
        if (clean && first != second) {
            direction = first;  // every device still taking part has this bit
        } else {
            // A discrepancy (both 0), or a read that timed out.
            if (rule.look)
                direction = 0;
            else if (bitNumber < rule.lastDiscrepancy)
                direction = ((*rule.previous)[static_cast<std::size_t>(byteIndex)] & mask) != 0;
            else
                direction = bitNumber == rule.lastDiscrepancy ? 1 : 0;
            if (direction == 0) lastZero = bitNumber;
        }
        auto& workByte = work[static_cast<std::size_t>(byteIndex)];
        workByte = static_cast<std::uint8_t>(direction != 0 ? workByte | mask : workByte & ~mask);
        if (record.end != PassEnd::Disturbed && record.bits == bitNumber) {
            if (direction != 0) record.path |= bit;
            if (passWatcher != nullptr && passWatcher->CutHere(record))
                return end(PassEnd::Cut, PassResult::Uncounted);
        }
        // Devices whose bit differs drop out until the next reset; the slot's own result is of
        // no use. The next bit's two reads go out with the direction slot.
        if (bitNumber < 64)
            ahead.Send({direction, 1, 1}, false);
        else
            ahead.Send({direction}, false);
        const int sent = ahead.Take(direction, false);
        if (timedOutNow(sent)) return end(PassEnd::Disturbed, PassResult::GivenUp);
        // Nothing answers during the direction slot either: a low there came from elsewhere,
        // and the devices may have taken another direction than the one sent.
        if (sent != kTimeOut && ahead.Foreign()) {
            disturbed = true;
            record.end = PassEnd::Disturbed;
            if (ahead.HeldLow()) {
                TellPassEnded(record);
                return PassResult::Again;
            }
        }

        mask = static_cast<std::uint8_t>(mask << 1);
        if (mask == 0) {
            if (rule.look)
                crc = kCrc8Table[crc ^ workByte];
            else
                crc = Crc8(workByte);
            ++byteIndex;
            mask = 1;
        }
    }
    if (crc != 0) return end(PassEnd::Failed, PassResult::Failed);
    if (!bitsTell) return end(PassEnd::Failed, PassResult::Found);
    if (record.end == PassEnd::Disturbed) {
        // Timed-out reads taken as discrepancies: the number may still be right (its CRC-8
        // says so), but the bits after the first such read are no evidence.
        TellPassEnded(record);
        return PassResult::Found;
    }
    return end(PassEnd::Read, PassResult::Found);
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

    const DirectionRule rule{false, lastDiscrepancy, &searchRom};
    PassRecord record;
    RomId work{};
    int lastZero = 0;
    PassResult result;
    for (;;) {  // one pass per turn
        result = RunPass(record, work, lastZero, rule, timedOutOperations, kMaxTimedOutOperations,
                         enumerationDisturbed);
        if (result == PassResult::NoDevice) {
            // Devices answered the reset before this one, in an earlier step or pass: an empty
            // bus now may be a presence pulse lost to noise, or devices that lost their place.
            if (restarts > 0 || lastDiscrepancy != 0) enumerationDisturbed = true;
            lastDiscrepancy = 0;
            lastSearchFailed = record.reset == kResetNoEcho;
            return 0;
        }
        // A timed-out command and a pass the watcher cut start over uncounted: the bound on
        // timed-out operations ends the first, the watcher's own limit the second. A pass in
        // which nobody took part any more, or which met a foreign low, counts; the 22nd
        // such pass ends the step.
        if (result == PassResult::Uncounted) continue;
        if (result != PassResult::Again) break;
        if (restarts >= kMaxCountedRestarts) {
            result = PassResult::Failed;
            break;
        }
        ++restarts;
    }

    if (result == PassResult::Found) {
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

PassRecord OwLookPass() {
    const DirectionRule rule{true, 0, nullptr};
    PassRecord record;
    RomId work{};
    int lastZero = 0;
    int timedOut = 0;
    bool disturbed = false;
    RunPass(record, work, lastZero, rule, timedOut, 1, disturbed);
    return record;
}

void SetPassWatcher(PassWatcher* watcher) {
    passWatcher = watcher;
}

std::uint64_t RomBits(const RomId& rom) {
    std::uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | rom[static_cast<std::size_t>(i)];
    return bits;
}

bool LastSearchFailed() {
    return lastSearchFailed;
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
