// A minimal thread class: a thread that runs the virtual Execute of a derived class.
//
// Created running or suspended: a derived class's constructor calls Start() at its end
// unless it was asked to create the thread suspended (a thread must not start in the base
// constructor, before the derived object that Execute belongs to exists); a suspended one
// is started later with Start(). When Execute returns the thread ends and the object stays.
// The destructor waits for the thread to end; a derived class whose Execute uses its own
// members calls WaitFor() first in its destructor.
#pragma once

#include <pthread.h>

#include <atomic>
#include <thread>

namespace zebbo {

class BackgroundThread {
  public:
    BackgroundThread(const BackgroundThread&) = delete;
    BackgroundThread& operator=(const BackgroundThread&) = delete;
    virtual ~BackgroundThread();  // waits for the thread

    // Starts the thread; does nothing when it was started before.
    void Start();

    // Runs the thread at idle priority (SCHED_IDLE): it gets the processor only when nothing
    // else wants it. Takes effect at once, or when the thread starts. A refusal by the system
    // is ignored; the thread then runs at normal priority.
    void SetIdlePriority();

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
    static void ApplyPriority(pthread_t thread);

    std::thread thread_;
    std::atomic<bool> idle_{false};
    std::atomic<bool> finished_{false};
};

}  // namespace zebbo
