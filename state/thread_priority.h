// The raised nice value of the threads that must keep pace on a busy machine: the scanner,
// the user-interface thread whose timer tick enters its reports, and the simulated adapter
// that stands for hardware of its own.
#pragma once

namespace zebbo {

// A larger share than ordinary programs, and run sooner on waking, under Linux's normal
// time-sharing policy. Lowering the nice value needs CAP_SYS_NICE (or a matching
// RLIMIT_NICE).
inline constexpr int kRaisedNice = -10;

// Runs the calling thread at kRaisedNice from now on. Threads it creates later start from the
// same nice value. Returns false where the system refuses (the thread keeps its nice value).
bool RaiseCallingThread();

}  // namespace zebbo
