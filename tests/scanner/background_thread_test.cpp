// The thread class under the scanner: created running or suspended, idle priority, and a
// destructor that waits for the thread.
#include "scanner/background_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace zebbo {
namespace {

class Probe : public BackgroundThread {
  public:
    Probe(bool createSuspended, bool idle, std::atomic<bool>* done = nullptr) : done_(done) {
        if (idle) SetIdlePriority();
        if (!createSuspended) Start();
    }
    ~Probe() override { WaitFor(); }

    std::atomic<int> policy{-1};
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};

  protected:
    void Execute() override {
        int p = -1;
        sched_param param{};
        pthread_getschedparam(pthread_self(), &p, &param);
        policy.store(p);
        while (!release.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ran.store(true);
        if (done_) done_->store(true);
    }

  private:
    std::atomic<bool>* done_;
};

// Whether this system lets a thread lower itself to SCHED_IDLE at all.
bool IdlePriorityAvailable() {
    bool ok = false;
    std::thread([&] {
        sched_param param{};
        ok = pthread_setschedparam(pthread_self(), SCHED_IDLE, &param) == 0;
    }).join();
    return ok;
}

TEST(BackgroundThreadTest, RunsAtIdlePriorityAndTheDestructorWaits) {
    const int idle = IdlePriorityAvailable() ? SCHED_IDLE : SCHED_OTHER;
    std::atomic<bool> done{false};
    {
        Probe probe(false, true, &done);
        probe.release.store(true);
        while (probe.policy.load() == -1) std::this_thread::yield();
        EXPECT_EQ(probe.policy.load(), idle);
        EXPECT_TRUE(probe.Started());
    }
    EXPECT_TRUE(done.load()) << "the destructor returned before Execute";

    Probe check(false, false);
    check.release.store(true);
    check.WaitFor();
    EXPECT_TRUE(check.ran.load());
    EXPECT_TRUE(check.Finished());
    EXPECT_EQ(check.policy.load(), SCHED_OTHER);
}

TEST(BackgroundThreadTest, ASuspendedThreadRunsOnlyOnceStarted) {
    Probe probe(true, true);
    EXPECT_FALSE(probe.Started());
    probe.release.store(true);
    probe.Start();
    probe.Start();  // a second start does nothing
    probe.WaitFor();
    EXPECT_TRUE(probe.ran.load());
    EXPECT_EQ(probe.policy.load(), IdlePriorityAvailable() ? SCHED_IDLE : SCHED_OTHER);
}

TEST(BackgroundThreadTest, ANeverStartedThreadIsDestroyedAtOnce) {
    Probe probe(true, false);
    EXPECT_FALSE(probe.Finished());
}

}  // namespace
}  // namespace zebbo
