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

// The program's clock just before the first reset of the latest call that reset the bus was
// written (LastResetMicroseconds of its first pass; a pass started again resets once more).
std::int64_t LastStepStartMicroseconds();

// Whether a pass of the enumeration under way (or the latest one) met the bus disturbed: a
// disturbed reset echo, a Search ROM command or a direction slot that did not read back as
// sent, or a reset that found the bus empty after devices had answered one earlier in the
// same enumeration (a later step, or a pass started again). The devices stay silent in those slots,
// so a pulse there came from elsewhere (a contact closing, noise) and may have cost a device its
// place in the search: the enumeration need not have seen every device on the bus.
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

// The search state, for tests.
std::uint8_t LastDiscrepancy();
bool LastDeviceFlag();
void SetCrcAccumulator(std::uint8_t value);
// Program-start state: nothing found, the next step begins a new enumeration. The probe's
// scan command starts with it, so that its first scan is a whole one and not the rest of a
// search an earlier command left unfinished; tests call it between cases.
void ResetSearchState();

}  // namespace zebbo
