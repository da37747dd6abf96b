// The 1-Wire ROM search: one device per OwSearchNext, every number checked by the Dallas
// CRC-8. Repeated calls enumerate the devices on the bus in ascending order of their
// numbers compared bit by bit in bus order (bit 1 first and most significant); the call
// that returns 0 has already cleared the search state, so the next call starts a new
// enumeration.
//
// Used by the scanner thread alone (bus/bus_lock.h keeps other bus users away).
#pragma once

#include <array>
#include <cstdint>

#include "state/program_state.h"

namespace zebbo {

// How a pass (a reset and the search that follows it) ended.
enum class PassEnd : std::uint8_t {
    NoDevice,   // the reset found the bus empty: nobody was on it
    Read,       // all 64 bits read and the CRC-8 right: the number is in the path
    Cut,        // left once the bits had said enough (PassWatcher::CutHere)
    Left,       // both bits of a pair read 1: nobody on the path took part any more
    Disturbed,  // a low that no device of the search made, or an echo that never came
    Failed,     // nothing to learn from it: no echo, a bus held low, a wrong CRC-8
};

// What one pass read of the bus. Only devices that had power when its reset ended take part
// in a search, so the bits tell who was on the bus at that reset. Pair n (1..bits) is
// bit n-1 of firstReads and secondReads; the direction taken at bit n is bit n-1 of path,
// bits n-1 of a RomId packed least significant byte first (RomBits). Only pairs read before
// anything disturbed the pass are kept.
struct PassRecord {
    std::int64_t resetStart = 0;  // LastResetMicroseconds of the pass's reset
    std::int64_t resetEnd = 0;    // LastResetEndMicroseconds of it
    // LastJoinMicroseconds once the pass's command has gone out (0 before): a device that took
    // part had power by then. Through a driver it may be well after the reset's end.
    std::int64_t joinedBy = 0;
    int reset = 0;  // what OwReset returned
    int bits = 0;
    std::uint64_t firstReads = 0;
    std::uint64_t secondReads = 0;
    std::uint64_t path = 0;
    PassEnd end = PassEnd::Failed;
    // Read ROM in place of the search (bus/read_rom.h): a number that stood alone comes as the
    // pass a search would have made with that device alone on the bus.
    bool readRom = false;
};

// A RomId as 64 bits: bit n-1 is bit number n of the search.
std::uint64_t RomBits(const RomId& rom);

// Told of every pass the search makes, on the scanning thread, while the bus is held.
class PassWatcher {
  public:
    // After pair record.bits was read and its direction chosen (record.path holds it): true
    // ends the pass here, and the search starts a new one with a reset.
    virtual bool CutHere(const PassRecord& record) = 0;
    // Whether CutHere would end the pass at this record, without taking note of it: the
    // steered search sends no bits ahead past the point where the pass would end.
    virtual bool WouldCut(const PassRecord& record) const {
        (void)record;
        return false;
    }
    // Every pass, however it ended.
    virtual void PassEnded(const PassRecord& record) = 0;

  protected:
    ~PassWatcher() = default;
};

// The watcher of the passes to come (nullptr: none). The scanner's own thread sets it.
void SetPassWatcher(PassWatcher* watcher);

// One pass that only looks: a reset and the search along the 0 branch, ended where the
// watcher cuts it or after bit 64. It leaves the search state, searchRom and the enumeration's
// marks alone, so an enumeration may go on after it as if it had not been made.
PassRecord OwLookPass();

// One search step. 1: a device was found and its number is in GetSearchRom(). 0: the
// enumeration is complete, no device answered, or the step failed (CRC error, 22nd pass
// in which no device took part any more, or the enumeration's fourth bus operation that
// timed out, which only an adapter that stops answering gives); the state is cleared in
// each case. So an enumeration ends about 400 ms after its adapter fell silent.
std::uint8_t OwSearchNext();

// Whether the latest OwSearchNext that returned 0 gave up on a failed step (CRC error, no
// echo, a disturbed bus) rather than ending the enumeration or finding no device: the
// devices the enumeration would still have yielded were not looked at.
bool LastSearchFailed();

// Whether a pass of the enumeration under way (or the latest one) met the bus disturbed: a
// disturbed reset echo, a slot whose echo shows a low no device of the search made (a pass
// that meets a presence pulse starts again at once), or a reset that found the bus empty after
// devices had answered one earlier in the same enumeration (a later step, or a pass started again).
// The devices stay silent in those slots, so a pulse there came from elsewhere (a contact closing,
// noise) and may have cost a device its place in the search: the enumeration need not have seen
// every device on the bus.
bool EnumerationDisturbed();

// The number found by the latest successful step (8 bytes, bus order). Failed steps leave
// it unchanged.
const std::uint8_t* GetSearchRom();

// Dallas 1-Wire CRC-8 (x^8 + x^5 + x^4 + 1, reflected 0x8C, initial 0): folds value into the
// accumulator and returns the new accumulator. Over all 8 bytes of a valid number it ends
// at 0.
std::uint8_t Crc8(std::uint8_t value);

// The table behind Crc8: entry i is the CRC-8 of the single byte i.
extern const std::array<std::uint8_t, 256> kCrc8Table;

// The CRC-8 of bytes 0..count-1 from 0, without touching the search's accumulator.
std::uint8_t Crc8Of(const std::uint8_t* bytes, int count);

// The steered search (for a driver, whose every exchange costs a round trip). The bit-by-bit
// search above makes one exchange per bit: the direction taken at bit n and the two reads of
// bit n+1. The steered one makes the same search, pass by pass and decision by decision, but
// sends ahead what it expects the bits to say, so that a pass whose bits come as expected is
// one exchange after its reset instead of 65:
//   - expected first: the numbers the previous enumeration found that fit the path so far.
//     The rest of the pass (the reads those devices give, the directions the search's own
//     rule takes from them, to bit 64) goes in one run;
//   - else the table of known numbers (SetKnownNumbers) that fit the path: where they all
//     agree on the next bits, those bits go in one run, up to and including the reads of the
//     first bit where they differ (one round trip reads the branch);
//   - else (a stranger's path) one bit per exchange, as the bit-by-bit search.
// The search then takes the echoes one operation after the other exactly as it would have
// taken them one by one, and decides as it would have. Every direction it decides is checked
// against the one sent ahead: where they differ (a stranger, a button let go, a misread bit),
// the devices have followed the wrong branch, so the pass is made again from a new reset up
// to that bit in one run (its echoes must repeat those already taken, else the pass counts as
// disturbed, as the bus changed under it), and goes on bit by bit. A run whose echoes came
// back incomplete is handled the same way from its first operation, so that a lost echo
// meets the search in the same runs as the bit-by-bit search. What was sent ahead past the
// end of a pass (a pass cut short, or left by everyone) goes onto the bus before the next
// reset and changes nothing for the devices. So on a bus that answers the same questions the
// same way, a scan's numbers, their order, the CRC checks, the time-out counts, the disturbed
// marks and the passes told to the PassWatcher are the bit-by-bit search's; only the bus
// time between resets differs.
enum class SteeredSearch : std::uint8_t {
    Off,       // bit by bit everywhere
    OnDriver,  // steered where the backend moves runs whole (PortBackend::MovesRunsWhole): the
               // program's setting from the start
    Always,    // steered on every backend (the tests run the case tables so)
};
void SetSteeredSearch(SteeredSearch mode);
SteeredSearch CurrentSteeredSearch();

// The numbers the search may meet (RomBits): the learned buttons and the strangers seen. The
// scanner sets them before each scan; none in learn mode.
void SetKnownNumbers(const std::uint64_t* numbers, int count);

// What the steered search did, since program start (for the benchmarks and tests).
struct SteeringCounts {
    std::uint64_t steeredRuns = 0;  // runs that carried bits sent ahead
    std::uint64_t wrongTurns = 0;   // a direction decided other than the one sent ahead
    std::uint64_t brokenRuns = 0;   // a run sent ahead whose echoes came back incomplete
    std::uint64_t remade = 0;       // passes made again up to a bit from a new reset
    std::uint64_t changed = 0;      // of those, ones whose echoes did not repeat
};
SteeringCounts GetSteeringCounts();

// Passes ended since program start (each told to the PassWatcher, if any, once).
std::uint64_t PassesEnded();
// Told of every pass as it ends, besides the PassWatcher (nullptr: none): for tests that
// compare two searches pass by pass.
using PassObserver = void (*)(const PassRecord& record);
void SetPassObserver(PassObserver observer);

// The search state, for tests.
std::uint8_t LastDiscrepancy();
// Operations of the enumeration under way (or the latest) that got no echo.
int TimedOutOperations();
bool LastDeviceFlag();
void SetCrcAccumulator(std::uint8_t value);
// Program-start state: nothing found, the next step begins a new enumeration. The probe's
// scan command starts with it, so that its first scan is a whole one and not the rest of a
// search an earlier command left unfinished; tests call it between cases.
void ResetSearchState();

}  // namespace zebbo
