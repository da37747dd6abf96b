// The thread class under the scanner: created running or suspended, the priority it runs at
// (and what happens when a raised one is refused), and a destructor that waits for the
// thread.
#include "scanner/background_thread.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace zebbo {
namespace {

// The policy and nice value of the calling thread.
struct Scheduling {
    int policy = -1;
    int nice = 99;
};

Scheduling ThisThread() {
    Scheduling s;
    sched_param param{};
    pthread_getschedparam(pthread_self(), &s.policy, &param);
    s.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    return s;
}

class Probe : public BackgroundThread {
  public:
    Probe(bool createSuspended, ThreadPriority priority, std::atomic<bool>* done = nullptr)
        : done_(done) {
        SetPriority(priority);
        if (!createSuspended) Start();
    }
    ~Probe() override { WaitFor(); }

    std::atomic<int> policy{-1};
    std::atomic<int> nice{99};
    std::atomic<bool> ran{false};
    std::atomic<bool> release{false};

  protected:
    void Execute() override {
        const Scheduling s = ThisThread();
        nice.store(s.nice);
        policy.store(s.policy);
        while (!release.load()) std::this_thread::yield();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ran.store(true);
        if (done_) done_->store(true);
    }

  private:
    std::atomic<bool>* done_;
};

// Runs f on a thread of its own, so that what f changes about its thread stays there.
void OnAThreadOfItsOwn(const std::function<void()>& f) {
    std::thread(f).join();
}

// Whether this process may lower a thread's nice value to kRaisedNice.
bool RaisingAllowed() {
    bool ok = false;
    OnAThreadOfItsOwn(
        [&] { ok = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice) == 0; });
    return ok;
}

// Takes CAP_SYS_NICE out of the calling thread's effective capabilities (threads it creates
// inherit that); false when the system refuses.
bool DropNiceCapabilityOfThisThread() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
    return syscall(SYS_capset, &header, data) == 0;
}

Probe* Released(Probe* probe) {
    probe->release.store(true);
    while (probe->policy.load() == -1) std::this_thread::yield();
    return probe;
}

TEST(BackgroundThreadTest, NormalPriorityAndTheDestructorWaits) {
    std::atomic<bool> done{false};
    {
        Probe probe(false, ThreadPriority::Normal, &done);
        Released(&probe);
        EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
        EXPECT_EQ(probe.nice.load(), ThisThread().nice) << "the nice value it was created with";
        EXPECT_TRUE(probe.Started());
    }
    EXPECT_TRUE(done.load()) << "the destructor returned before Execute";
}

TEST(BackgroundThreadTest, RaisedPriorityIsANiceValueNeverAnotherPolicy) {
    Probe probe(false, ThreadPriority::Raised);
    Released(&probe);
    probe.WaitFor();
    EXPECT_TRUE(probe.ran.load());
    EXPECT_TRUE(probe.Finished());
    EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
    EXPECT_EQ(probe.nice.load(), RaisingAllowed() ? kRaisedNice : ThisThread().nice);
}

// Without the right to raise it the thread runs at normal priority, silently.
TEST(BackgroundThreadTest, ARefusedRaiseLeavesNormalPriority) {
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_NICE, &previous), 0);
    rlimit none = previous;
    none.rlim_cur = 0;  // no nice value below the one a thread has
    ASSERT_EQ(setrlimit(RLIMIT_NICE, &none), 0);
    OnAThreadOfItsOwn([] {
        ASSERT_TRUE(DropNiceCapabilityOfThisThread());
        ASSERT_NE(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kRaisedNice), 0)
            << "the system still lets this thread raise its priority";
        const int creatorNice = ThisThread().nice;
        Probe probe(false, ThreadPriority::Raised);
        Released(&probe);
        probe.WaitFor();
        EXPECT_TRUE(probe.ran.load());
        EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
        EXPECT_EQ(probe.nice.load(), creatorNice);
    });
    EXPECT_EQ(setrlimit(RLIMIT_NICE, &previous), 0);
}

// A program started under the batch policy does not pass it on to the thread.
TEST(BackgroundThreadTest, TheCreatorsPolicyIsNotInherited) {
    OnAThreadOfItsOwn([] {
        sched_param param{};
        ASSERT_EQ(pthread_setschedparam(pthread_self(), SCHED_BATCH, &param), 0);
        Probe probe(false, ThreadPriority::Normal);
        Released(&probe);
        EXPECT_EQ(probe.policy.load(), SCHED_OTHER);
    });
}

TEST(BackgroundThreadTest, ASuspendedThreadRunsOnlyOnceStarted) {
    Probe probe(true, ThreadPriority::Raised);
    EXPECT_FALSE(probe.Started());
    probe.release.store(true);
    probe.Start();
    probe.Start();  // a second start does nothing
    probe.WaitFor();
    EXPECT_TRUE(probe.ran.load());
    EXPECT_EQ(probe.nice.load(), RaisingAllowed() ? kRaisedNice : ThisThread().nice);
}

TEST(BackgroundThreadTest, ANeverStartedThreadIsDestroyedAtOnce) {
    Probe probe(true, ThreadPriority::Normal);
    EXPECT_FALSE(probe.Finished());
}

}  // namespace
}  // namespace zebbo
