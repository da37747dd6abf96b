#include "bus/rom_search.h"

#include <algorithm>
#include <atomic>
#include <initializer_list>

#include "bus/one_wire.h"
#include "bus/read_rom.h"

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
std::uint64_t passesEnded = 0;
PassObserver passObserver = nullptr;

void TellPassEnded(const PassRecord& record) {
    ++passesEnded;
    if (passObserver != nullptr) passObserver(record);
    if (passWatcher != nullptr) passWatcher->PassEnded(record);
}

// The steered search (rom_search.h).
std::atomic<SteeredSearch> steeredSearch{SteeredSearch::OnDriver};
constexpr int kMaxNumbers = 64;
// The numbers the previous enumeration found, those the one under way has found so far, and
// the known ones, as RomBits.
std::array<std::uint64_t, kMaxNumbers> expectedNumbers{};
int expectedCount = 0;
std::array<std::uint64_t, kMaxNumbers> foundNumbers{};
int foundCount = 0;
std::array<std::uint64_t, kMaxNumbers> knownNumbers{};
int knownCount = 0;
SteeringCounts steeringCounts;

// A fast path's setting (Off, Always, OnDriver) for the backend in use: OnDriver only where
// the backend moves a run whole, as a driver does.
template <typename Setting>
bool OnThisBackend(Setting setting) {
    if (setting == Setting::Off) return false;
    if (setting == Setting::Always) return true;
    const PortBackend* backend = CurrentPortBackend();
    return backend != nullptr && backend->MovesRunsWhole();
}

bool SteerThisPass() {
    return OnThisBackend(steeredSearch.load(std::memory_order_relaxed));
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

    // The direction the rule takes at a discrepancy at bit n.
    int At(int n) const {
        if (look) return 0;
        if (n < lastDiscrepancy) return ((*previous)[(n - 1) / 8] >> ((n - 1) % 8)) & 1;
        return n == lastDiscrepancy ? 1 : 0;
    }
};

// The operations of one pass, as the steered search sends them: operation 0 is the Search ROM
// command (eight slots), then for bit n (1..64) operation 3n-2 and 3n-1 its two reads and 3n
// the direction taken. Slot characters in pass order: the command's eight, then one each.
constexpr int kPassOperations = 1 + 3 * 64;
constexpr int kPassCharacters = 8 + 3 * 64;
constexpr int FirstCharacter(int op) {
    return op == 0 ? 0 : 7 + op;
}
constexpr int CharactersOf(int op) {
    return op == 0 ? 8 : 1;
}

std::uint64_t BitsBelow(int n) {  // bits 1..n-1 of a RomBits
    return n <= 1 ? 0 : n > 64 ? ~0ULL : (std::uint64_t{1} << (n - 1)) - 1;
}

// The steered search's side of a pass (rom_search.h): the same Send and Take as SlotsAhead,
// for the same pass, with the bits the search is expected to read sent ahead.
class StreamAhead {
  public:
    StreamAhead(const DirectionRule& rule, PassRecord& record, const RomId& work, bool bitsTell)
        : rule_(rule), record_(record), work_(work), bitsTell_(bitsTell) {}

    // The operations the search wants next, from the one it takes next on: the command and
    // the first reads, or a direction and the next reads, or the last direction.
    void Send(std::initializer_list<int> bits, bool withCommand) {
        // The operations wanted, and the slot each wants (-1: the command).
        std::array<int, 4> wantedBit{};
        int count = 0;
        if (withCommand) wantedBit[static_cast<std::size_t>(count++)] = -1;
        for (int b : bits) wantedBit[static_cast<std::size_t>(count++)] = b;
        SendFrom(wantedBit, count);
    }

    int Take(int bit, bool reading) {
        if (poisoned_) {
            // The pass made again did not repeat: the bus changed under it. The search sees a
            // low that no device made, held: a disturbed pass, made again.
            foreign_ = longLow_ = true;
            return bit < 0 ? kSearchRomCommand : bit;
        }
        const int op = next_++;
        if (op >= have_ || state_[static_cast<std::size_t>(op)] == kNotExchanged) {
            // Not reached by the exchange (registers stop at a time-out): made on its own.
            have_ = op;
            SlotRun alone;
            if (op == 0)
                AddCommand(alone);
            else
                AddSlot(alone, bit);
            OwExchange(alone);
            NoteRun(alone);
            Store(alone, 0, op);
            have_ = op + 1;
        }
        const auto o = static_cast<std::size_t>(op);
        const int result = result_[o];
        foreign_ = result != kTimeOut && (reading ? foreignReading_[o] : foreignSent_[o]);
        longLow_ = result != kTimeOut && heldLow_[o];
        return result;
    }
    bool Foreign() const { return foreign_; }
    bool HeldLow() const { return longLow_; }

  private:
    static constexpr std::uint8_t kNotExchanged = 0;
    static constexpr std::uint8_t kExchanged = 1;

    // Operations next_ .. next_+count-1, wanting the slots in wanted.
    void SendFrom(const std::array<int, 4>& wanted, int count) {
        if (poisoned_) return;
        const int end = next_ + count;
        int op = next_;
        // What is already on the bus for these operations.
        for (; op < end; ++op) {
            if (op >= have_ || state_[static_cast<std::size_t>(op)] == kNotExchanged) break;
            const int bit = wanted[static_cast<std::size_t>(op - next_)];
            if (bit >= 0 &&
                sent_[static_cast<std::size_t>(FirstCharacter(op))] != SlotCharacter(bit)) {
                // The devices took another turn than the search takes now.
                ++steeringCounts.wrongTurns;
                Remake(op);
                if (poisoned_) return;
                break;
            }
        }
        if (op >= end) return;  // all on the bus already
        // From op on: the rest of what is wanted, then (steered) what is expected after it.
        have_ = op;
        SlotRun run;
        std::array<int, kPassOperations> opOf{};
        for (; op < end; ++op) {
            opOf[static_cast<std::size_t>(run.groups)] = op;
            const int bit = wanted[static_cast<std::size_t>(op - next_)];
            if (bit < 0)
                AddCommand(run);
            else
                AddSlot(run, bit);
        }
        const int ownGroups = run.groups;
        if (!bitByBit_ && end % 3 == 0 && end < kPassOperations) {
            // end is the direction of bit end/3, whose reads are the last wanted.
            std::array<std::uint8_t, 65> directions{};
            const int last = Expect(end / 3, directions);
            for (int n = end / 3; n < last && n <= 64; ++n) {
                opOf[static_cast<std::size_t>(run.groups)] = 3 * n;
                AddSlot(run, directions[static_cast<std::size_t>(n)]);
                if (n == 64) break;
                for (int r = 1; r <= 2; ++r) {
                    opOf[static_cast<std::size_t>(run.groups)] = 3 * n + r;
                    AddSlot(run, 1);
                }
            }
            if (run.groups > ownGroups) ++steeringCounts.steeredRuns;
        }
        OwExchange(run);
        // A run sent ahead whose echoes came back incomplete (an echo lost or late: those that
        // came may be anyone's) is made again from its first operation, bit by bit, so that the
        // search meets the loss in the runs the bit-by-bit search makes. A run that got no echo
        // at all, or carried nothing ahead, is the search's own; a register run stops at its
        // time-out (NotSent after it), and what it echoed stands.
        const PortBackend* backend = CurrentPortBackend();
        const bool whole = backend != nullptr && backend->MovesRunsWhole();
        bool broken = false;
        int echoed = 0;
        for (int g = 0; g < run.groups; ++g) {
            const auto outcome = run.outcome[static_cast<std::size_t>(g)];
            if (outcome == SlotRun::Outcome::Echoed) ++echoed;
            if (outcome == SlotRun::Outcome::TimedOut &&
                (whole || (g + 1 < run.groups && run.outcome[static_cast<std::size_t>(g + 1)] !=
                                                     SlotRun::Outcome::NotSent)))
                broken = true;
        }
        if (broken && run.groups > ownGroups && echoed > 0) {
            ++steeringCounts.brokenRuns;
            Remake(opOf[0]);
            if (poisoned_) return;
            SendFrom(wanted, count);
            return;
        }
        const int keep = broken ? ownGroups : run.groups;
        NoteRun(run);
        if (broken) {
            // What is kept is the search's own run, as the bit-by-bit search would have made it.
            runWhole_[static_cast<std::size_t>(runs_)] = false;
        }
        for (int g = 0; g < keep; ++g) Store(run, g, opOf[static_cast<std::size_t>(g)]);
        have_ = opOf[static_cast<std::size_t>(keep - 1)] + 1;
    }

    static void AddCommand(SlotRun& run) {
        std::uint8_t command[8];
        for (int i = 0; i < 8; ++i) command[i] = SlotCharacter(kSearchRomCommand >> i);
        run.Add(command, 8);
    }
    static void AddSlot(SlotRun& run, int bit) {
        const std::uint8_t slot = SlotCharacter(bit);
        run.Add(&slot, 1);
    }
    // Notes a run just exchanged: a new run id, and whether all of it was echoed.
    void NoteRun(const SlotRun& run) {
        bool whole = true;
        for (int g = 0; g < run.groups; ++g)
            whole = whole && run.outcome[static_cast<std::size_t>(g)] == SlotRun::Outcome::Echoed;
        if (runs_ < kPassOperations) ++runs_;
        runWhole_[static_cast<std::size_t>(runs_)] = whole;
    }
    void Store(const SlotRun& run, int g, int op) {
        const auto o = static_cast<std::size_t>(op);
        runOf_[o] = runs_;
        const int first = run.FirstOf(g);
        for (int i = 0; i < CharactersOf(op); ++i) {
            sent_[static_cast<std::size_t>(FirstCharacter(op) + i)] =
                run.characters[static_cast<std::size_t>(first + i)];
            echo_[static_cast<std::size_t>(FirstCharacter(op) + i)] =
                run.echoes[static_cast<std::size_t>(first + i)];
        }
        const int result = SlotResult(run, g);
        state_[o] = result == kNotSent ? kNotExchanged : kExchanged;
        result_[o] = result;
        echoed_[o] = result != kTimeOut && result != kNotSent;
        foreignReading_[o] = echoed_[o] && SlotEchoForeign(run, g, true);
        foreignSent_[o] = echoed_[o] && SlotEchoForeign(run, g, false);
        heldLow_[o] = echoed_[o] && SlotEchoHeldLow(run, g);
    }

    // The directions expected from bit `from` on (into directions[n]), the reads of bit from
    // being on their way; returns the bit whose reads end the run (65: the pass to its end).
    int Expect(int from, std::array<std::uint8_t, 65>& directions) const {
        const std::uint64_t below = BitsBelow(from);
        const std::uint64_t path = RomBits(work_) & below;
        std::uint64_t fits[kMaxNumbers];
        int count = 0;
        for (int i = 0; i < expectedCount; ++i)
            if ((expectedNumbers[static_cast<std::size_t>(i)] & below) == path)
                fits[count++] = expectedNumbers[static_cast<std::size_t>(i)];
        const bool known = count == 0;  // else: the numbers found last time
        if (known)
            for (int i = 0; i < knownCount; ++i)
                if ((knownNumbers[static_cast<std::size_t>(i)] & below) == path)
                    fits[count++] = knownNumbers[static_cast<std::size_t>(i)];
        if (count == 0) return from;
        // The record as the search will have it, to ask the watcher where it would cut.
        PassRecord record = record_;
        const bool watched = passWatcher != nullptr && bitsTell_ &&
                             record.end != PassEnd::Disturbed && record.bits == from - 1;
        for (int n = from; n <= 64; ++n) {
            const std::uint64_t mask = std::uint64_t{1} << (n - 1);
            bool zero = false, one = false;
            for (int i = 0; i < count; ++i) ((fits[i] & mask) != 0 ? one : zero) = true;
            int direction = one ? 1 : 0;
            if (zero && one) {
                // The table does not say which of them are there: the branch is read.
                if (known) return n;
                direction = rule_.At(n);
            }
            if (watched) {
                record.bits = n;
                if (!zero) record.firstReads |= mask;
                if (!one) record.secondReads |= mask;
                if (direction != 0) record.path |= mask;
                // The pass ends after these reads: nothing goes ahead of its end.
                if (passWatcher->WouldCut(record)) return n;
            }
            directions[static_cast<std::size_t>(n)] = static_cast<std::uint8_t>(direction);
            int kept = 0;
            for (int i = 0; i < count; ++i)
                if (((fits[i] & mask) != 0) == (direction != 0)) fits[kept++] = fits[i];
            count = kept;
        }
        return 65;
    }

    // The devices are on another path than the search, from operation op on: a new reset,
    // and the pass up to op again in one run; from there on bit by bit. Its echoes must be
    // those taken before, else the bus changed and the pass is disturbed.
    void Remake(int op) {
        ++steeringCounts.remade;
        bitByBit_ = true;
        have_ = 0;
        const int reset = OwReset();
        bool same = reset == record_.reset;
        // Runs whose echoes all came go again in one run; a run in which an echo did not come
        // goes again as it was, so that its loss falls as it fell. A register run stops at a
        // time-out, and the rest goes in a run of its own.
        int done = 0;
        while (same && done < op) {
            SlotRun run;
            const int first = done;
            const int faultyRun =
                runWhole_[static_cast<std::size_t>(runOf_[static_cast<std::size_t>(first)])]
                    ? -1
                    : runOf_[static_cast<std::size_t>(first)];
            for (int o = first; o < op; ++o) {
                const int id = runOf_[static_cast<std::size_t>(o)];
                if (faultyRun >= 0 ? id != faultyRun : !runWhole_[static_cast<std::size_t>(id)])
                    break;
                run.Add(sent_.data() + FirstCharacter(o), CharactersOf(o));
            }
            OwExchange(run);
            for (int g = 0; same && g < run.groups; ++g) {
                const auto o = static_cast<std::size_t>(first + g);
                const auto outcome = run.outcome[static_cast<std::size_t>(g)];
                if (outcome == SlotRun::Outcome::NotSent) break;
                // An operation that timed out the first time went onto the bus all the same:
                // the devices saw it; whatever its echo is now, it was not taken.
                if (echoed_[o]) {
                    same = outcome == SlotRun::Outcome::Echoed;
                    for (int i = 0; same && i < CharactersOf(first + g); ++i)
                        same = run.echoes[static_cast<std::size_t>(run.FirstOf(g) + i)] ==
                               echo_[static_cast<std::size_t>(FirstCharacter(first + g) + i)];
                }
                ++done;
            }
        }
        if (!same) {
            ++steeringCounts.changed;
            poisoned_ = true;
            return;
        }
        // Devices found from here on had power when this reset's command went out.
        record_.resetEnd = LastResetEndMicroseconds();
        record_.joinedBy = LastJoinMicroseconds();
        have_ = op;
    }

    const DirectionRule& rule_;
    PassRecord& record_;
    const RomId& work_;
    const bool bitsTell_;  // the pass's pairs go into its record (RunPass)
    std::array<std::uint8_t, kPassCharacters> sent_{};
    std::array<std::uint8_t, kPassCharacters> echo_{};
    std::array<std::uint8_t, kPassOperations> state_{};
    std::array<int, kPassOperations> result_{};
    std::array<bool, kPassOperations> echoed_{};
    std::array<bool, kPassOperations> foreignReading_{};
    std::array<bool, kPassOperations> foreignSent_{};
    std::array<bool, kPassOperations> heldLow_{};
    // The exchange each operation came in (0, 1, ... in the pass), and whether every operation
    // of that exchange was echoed.
    std::array<int, kPassOperations> runOf_{};
    std::array<bool, kPassOperations + 1> runWhole_{};
    int runs_ = 0;
    int next_ = 0;  // the operation the search takes next
    int have_ = 0;  // operations 0..have_-1 are on the bus since the pass's reset
    bool bitByBit_ = false;
    bool poisoned_ = false;
    bool foreign_ = false;
    bool longLow_ = false;
};

// One pass: the reset, the Search ROM command and up to 64 bits. timedOut counts the
// enumeration's operations that got no echo; giveUpAt ends the pass when it reaches it.
// The search's CRC-8 accumulator is folded as it goes (for a look it is left alone).
template <class Ahead>
Ahead MakeAhead(const DirectionRule& rule, PassRecord& record, const RomId& work, bool bitsTell);
template <>
SlotsAhead MakeAhead<SlotsAhead>(const DirectionRule&, PassRecord&, const RomId&, bool) {
    return SlotsAhead{};
}
template <>
StreamAhead MakeAhead<StreamAhead>(const DirectionRule& rule, PassRecord& record, const RomId& work,
                                   bool bitsTell) {
    return StreamAhead(rule, record, work, bitsTell);
}

template <class Ahead>
PassResult RunPassWith(PassRecord& record, RomId& work, int& lastZero, const DirectionRule& rule,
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

    Ahead ahead = MakeAhead<Ahead>(rule, record, work, bitsTell);
    ahead.Send({1, 1}, true);
    const int command = ahead.Take(-1, false);
    record.joinedBy = LastJoinMicroseconds();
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

PassResult RunPass(PassRecord& record, RomId& work, int& lastZero, const DirectionRule& rule,
                   int& timedOut, int giveUpAt, bool& disturbed) {
    if (SteerThisPass())
        return RunPassWith<StreamAhead>(record, work, lastZero, rule, timedOut, giveUpAt,
                                        disturbed);
    return RunPassWith<SlotsAhead>(record, work, lastZero, rule, timedOut, giveUpAt, disturbed);
}

bool ReadRomThisEnumeration() {
    return OnThisBackend(CurrentReadRomFirst());
}

// How the Read ROM pass that begins an enumeration ended.
enum class ReadRomPassResult : std::uint8_t {
    Named,     // one device's number, standing alone (bus/read_rom.h): the enumeration is done
    NoDevice,  // the reset found nobody (or got no echo): the step ends, as a search pass's
    Search,    // anything else: the search goes on with a pass of its own
};

// The reset and Read ROM in one run. A number that stands alone is told to the watcher as the
// pass a search would have made with that device alone on the bus (its bits and their
// complements, the path its number): the evidence is the same, for a second device beside it
// would have altered the bits (wired-AND) and failed the CRC-8 or the table. A read that does
// not stand alone, or met a foreign low, proves nobody: it is told as a pass without bits.
ReadRomPassResult ReadRomPass(RomId& rom) {
    PassRecord record;
    record.readRom = true;
    const int reset = OwReset();
    record.resetStart = LastResetMicroseconds();
    record.resetEnd = LastResetEndMicroseconds();
    record.reset = reset;
    const std::int64_t echoAfter = record.resetEnd - record.resetStart;
    const bool stray = echoAfter > 0 && echoAfter < kEarliestResetEchoMicroseconds;
    const auto end = [&record](PassEnd how, ReadRomPassResult result) {
        record.end = how;
        TellPassEnded(record);
        return result;
    };
    if (reset == kResetNoDevice) {
        lastSearchFailed = false;
        return end(stray ? PassEnd::Failed : PassEnd::NoDevice, ReadRomPassResult::NoDevice);
    }
    if (reset == kResetNoEcho) {
        lastSearchFailed = true;
        return end(PassEnd::Failed, ReadRomPassResult::NoDevice);
    }
    // A disturbed reset, a bus held low, a stray echo: the search's own passes deal with them.
    if (reset != kResetPresence || stray) return end(PassEnd::Failed, ReadRomPassResult::Search);

    SlotRun run;
    AddReadRom(run);
    OwExchange(run);
    record.joinedBy = LastJoinMicroseconds();
    const ReadRomEchoes echoes = TakeReadRom(run);
    if (!echoes.complete) ++timedOutOperations;
    const bool disturbed = echoes.foreign || echoes.heldLow;
    if (disturbed) enumerationDisturbed = true;
    const std::uint64_t bits = RomBits(echoes.rom);
    const bool alone = echoes.complete && !disturbed && echoes.crcRight &&
                       ReadRomStandsAlone(bits, knownNumbers.data(), knownCount);
    CountReadRom(alone, echoes.complete && !disturbed && !alone, disturbed || !echoes.complete);
    if (!alone) {
        return end(disturbed || !echoes.complete ? PassEnd::Disturbed : PassEnd::Failed,
                   ReadRomPassResult::Search);
    }
    record.bits = 64;
    record.firstReads = bits;
    record.secondReads = ~bits;
    record.path = bits;
    rom = echoes.rom;
    return end(PassEnd::Read, ReadRomPassResult::Named);
}

// A pass cut short once its bits named one known number: the passes after it expect that
// number too (the steered search sends its whole path ahead), as if the scan before had found
// it.
void ExpectNamed(const PassRecord& record) {
    const std::uint64_t below = BitsBelow(record.bits + 1);
    int fits = -1;
    for (int i = 0; i < knownCount; ++i) {
        if ((knownNumbers[static_cast<std::size_t>(i)] & below) != (record.path & below)) continue;
        if (fits >= 0) return;  // more than one
        fits = i;
    }
    if (fits < 0 || expectedCount >= kMaxNumbers) return;
    const std::uint64_t number = knownNumbers[static_cast<std::size_t>(fits)];
    if (std::find(expectedNumbers.begin(), expectedNumbers.begin() + expectedCount, number) ==
        expectedNumbers.begin() + expectedCount)
        expectedNumbers[static_cast<std::size_t>(expectedCount++)] = number;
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
        // The steered search expects what the one before found.
        expectedNumbers = foundNumbers;
        expectedCount = foundCount;
        foundCount = 0;
        // A bus the latest reset found empty: whoever is on it now came since, most often one
        // button alone, whose number Read ROM gives in one run.
        if (ReadRomThisEnumeration() && knownCount > 0 && LastResetResult() == kResetNoDevice) {
            RomId rom{};
            const ReadRomPassResult read = ReadRomPass(rom);
            if (read == ReadRomPassResult::NoDevice) return 0;
            if (read == ReadRomPassResult::Named) {
                lastDiscrepancy = 0;
                lastDeviceFlag = 1;
                searchRom = rom;
                foundNumbers[0] = RomBits(rom);
                foundCount = 1;
                return 1;
            }
        }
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
        if (result == PassResult::Uncounted && record.end == PassEnd::Cut) ExpectNamed(record);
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
        const std::uint64_t bits = RomBits(work);
        if (foundCount < kMaxNumbers &&
            std::find(foundNumbers.begin(), foundNumbers.begin() + foundCount, bits) ==
                foundNumbers.begin() + foundCount)
            foundNumbers[static_cast<std::size_t>(foundCount++)] = bits;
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

void SetSteeredSearch(SteeredSearch mode) {
    steeredSearch.store(mode, std::memory_order_relaxed);
}
SteeredSearch CurrentSteeredSearch() {
    return steeredSearch.load(std::memory_order_relaxed);
}

void SetKnownNumbers(const std::uint64_t* numbers, int count) {
    knownCount = 0;
    for (int i = 0; i < count && knownCount < kMaxNumbers; ++i)
        knownNumbers[static_cast<std::size_t>(knownCount++)] = numbers[i];
}

SteeringCounts GetSteeringCounts() {
    return steeringCounts;
}

std::uint64_t PassesEnded() {
    return passesEnded;
}
void SetPassObserver(PassObserver observer) {
    passObserver = observer;
}
int TimedOutOperations() {
    return timedOutOperations;
}

void ResetSearchState() {
    expectedCount = 0;
    foundCount = 0;
    lastSearchFailed = false;
    enumerationDisturbed = false;
    timedOutOperations = 0;
    lastDiscrepancy = 0;
    lastDeviceFlag = 0;
    searchRom = {};
    crcAccumulator = 0;
}

}  // namespace zebbo
