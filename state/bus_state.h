// The state of the bus as the scanner decides it, and the words for each state: one table,
// used by every place that tells someone (standard error, the press log, the main window's
// red line, the audience window). Language 0 is Dutch, every other value English.
#pragma once

#include <cstdint>

namespace zebbo {

// What the scanner last decided about the bus, over consecutive scans so that one garbled
// scan is no alarm. The windows show anything but kBusWorking plainly, without touching the
// ranking.
inline constexpr std::int32_t kBusWorking = 0;       // resets answered, scans run to their end
inline constexpr std::int32_t kBusNotAnswering = 1;  // no echo: a dead adapter, or a bus held
                                                     // low since before the port was opened
inline constexpr std::int32_t kBusShorted = 2;       // the bus is held low (short circuit)
inline constexpr std::int32_t kBusAdapterLost = 3;   // the serial device has gone (unplugged)
inline constexpr std::int32_t kBusNoisy = 4;  // devices answer, but their numbers come garbled
inline constexpr std::int32_t kBusStateCount = 5;

// The state as a few English words: "adapter not answering" (standard error, the press log).
const char* BusStateReport(std::int32_t state);
// The main window's red line: the fault and what to do (two lines); "" for kBusWorking.
const char* BusStateHostLine(std::int32_t state, std::int32_t language);
// The audience window's line across the top: the fault alone, short; "" for kBusWorking.
const char* BusStateRoomLine(std::int32_t state, std::int32_t language);

}  // namespace zebbo
