// A minimal thread class: a thread that runs the virtual Execute of a derived class.
//
// Created running or suspended: a derived class's constructor calls Start() at its end
// unless it was asked to create the thread suspended (a thread must not start in the base
// constructor, before the derived object that Execute belongs to exists); a suspended one
// is started later with Start(). When Execute returns the thread ends and the object stays.
// The destructor waits for the thread to end; a derived class whose Execute uses its own
// members calls WaitFor() first in its destructor.
#pragma once

#include <atomic>
#include <thread>

#include "state/thread_priority.h"

namespace zebbo {

// Both levels are Linux's normal time-sharing policy (SCHED_OTHER), which never starves a
// thread: a busy program beside this one gets its fair share, not all of it. SCHED_IDLE
// would starve the thread whenever another program is busy, and a real-time policy would
// let a thread that polls starve the whole machine; neither is used.
enum class ThreadPriority {
    Normal,  // the nice value the program was started with
    // Nice kRaisedNice: a larger share than ordinary programs, and it is run sooner when it
    // wakes. Lowering the nice value needs CAP_SYS_NICE (or a matching RLIMIT_NICE); without
    // it the thread silently runs at Normal.
    Raised,
};

class BackgroundThread {
  public:
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;
    virtual ~BackgroundThread();  // waits for the thread

    // Starts the thread; does nothing when it was started before.
    void Start();

    // The priority the thread runs at; takes effect when the thread starts (a thread that
    // runs already keeps its priority). Default: Normal.
    void SetPriority(ThreadPriority priority);

    // Waits until Execute has returned (returns at once when the thread never started).
    void WaitFor();

    bool Started() const { return thread_.joinable() || finished_.load(); }
    bool Finished() const { return finished_.load(std::memory_order_acquire); }

  protected:
    BackgroundThread() = default;
    virtual void Execute() = 0;
    // Runs on the starting thread just before the new thread begins.
    virtual void BeforeStart() {}

  private:
    void Run();

    std::thread thread_;
    std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
    std::atomic<bool> finished_{false};
};

}  // namespace zebbo
