// A lost adapter: the serial device behind the claimed port has gone (a USB adapter pulled
// out). The scanner, or the probe's scan command, says so at once on standard error and in
// busState (kBusAdapterLost), releases the port, and from then on tries the same port again
// every kAdapterRetryMs, sleeping in between; when the device is back and its connection
// test passes, it says so (busState kBusWorking) and scans on. The ranking is not touched.
//
// Every call but AdapterIsLost and ForgetLostAdapter is made with BusLock() held
// (bus/bus_lock.h), by the thread that scans.
#pragma once

#include <cstdio>

namespace zebbo {

// How long a scanner waits between tries to take a lost adapter back.
inline constexpr int kAdapterRetryMs = 250;

// After a scan, with BusLock() held: whether the device of the port has gone. The first
// time, it writes "PROGRAM: adapter lost (PATH): REASON" on report, sets busState to
// kBusAdapterLost and releases the port. The scanner names the running program
// (state/seams.h ProgramName) and writes on standard error.
bool NoteAdapterLost(const char* program, std::FILE* report);
// Whether a lost adapter has not been taken back yet. Any thread.
bool AdapterIsLost();
// With BusLock() held, while lost: one connection test on the lost adapter's port. When it
// passes (or another connection test has taken the port back meanwhile) it writes
// "PROGRAM: adapter back (PATH)", sets busState to kBusWorking and returns true.
bool TryAdapterBack(const char* program, std::FILE* report);
// Forgets a lost adapter (tests, the probe's start).
void ForgetLostAdapter();

}  // namespace zebbo
