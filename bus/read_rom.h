// Read ROM (0x33): every device on the bus sends its number at once, one bit a read slot, so
// the master reads the wired-AND of their numbers. With one device that is its number, in one
// run of 72 slots (one round trip through a driver, where a search steered through the table
// of known numbers needs one at every branch among them). With several it is a number that
// usually fails its CRC-8 and, when it does not, can only be a known number if every device
// on the bus holds a 1 wherever it does: the table says in advance which numbers that can be.
//
// The search (bus/rom_search.h) uses it as the first pass of an enumeration that begins on a
// bus the reset before found empty (ReadRomFirst below): whoever is on it now came since, and is
// usually one button. A read that cannot stand alone goes back to the search.
#pragma once

#include <cstdint>

#include "bus/port_backend.h"
#include "state/program_state.h"

namespace zebbo {

inline constexpr std::uint8_t kReadRomCommand = 0x33;

// The run of a Read ROM after a reset: the command's eight slots, then eight operations of
// eight read slots each (bytes 0..7 of the number).
void AddReadRom(SlotRun& run);

// What the run's echoes say.
struct ReadRomEchoes {
    bool complete = false;  // every operation was echoed
    bool foreign = false;   // a low no device sending its number makes (the command altered,
                            // a presence pulse, a spike)
    bool heldLow = false;   // one held through a slot's eighth data bit: a contact closing
    RomId rom{};            // the number read, bus order
    bool crcRight = false;  // its CRC-8 checks
};
ReadRomEchoes TakeReadRom(const SlotRun& run);

// Whether `read` (RomBits) can only have come from the one device holding it, among the devices
// whose numbers are `known`: it is one of them, and no other has a 1 wherever it has (the AND of
// devices is always a subset of each one's bits, so only such numbers can join it unseen).
bool ReadRomStandsAlone(std::uint64_t read, const std::uint64_t* known, int count);

// When the search may begin an enumeration with Read ROM: on a bus the latest reset found empty,
// with numbers known. Through a driver it saves the round trips of the steered search's branches;
// on the registers its 72 slots name a press later than a search pass cut short once named (some
// 47 slots), so that a press a few milliseconds later meets fewer resets before it: measured,
// more ties there (bench/bounce_bench.cpp), and the program keeps it to the driver.
enum class ReadRomFirst : std::uint8_t {
    Off,       // never: the search alone
    OnDriver,  // where the backend moves runs whole (PortBackend::MovesRunsWhole): the program's
    Always,    // on every backend (the tests run both paths so)
};
void SetReadRomFirst(ReadRomFirst mode);
ReadRomFirst CurrentReadRomFirst();

// What Read ROM passes did, since program start (for the benchmarks and tests).
struct ReadRomCounts {
    std::uint64_t tried = 0;      // passes that sent the command
    std::uint64_t named = 0;      // of those, ones whose number stood alone
    std::uint64_t garbled = 0;    // read whole, but not a number that stands alone
    std::uint64_t disturbed = 0;  // a foreign low, or an echo missing
};
ReadRomCounts GetReadRomCounts();
void CountReadRom(bool named, bool garbled, bool disturbed);

}  // namespace zebbo
