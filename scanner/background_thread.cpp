#include "scanner/background_thread.h"

#include <pthread.h>
#include <sched.h>

namespace zebbo {

BackgroundThread::~BackgroundThread() {
    WaitFor();
}

void BackgroundThread::Start() {
    if (thread_.joinable() || finished_.load()) return;
    BeforeStart();
    thread_ = std::thread([this] { Run(); });
}

void BackgroundThread::SetPriority(ThreadPriority priority) {
    priority_.store(priority);
}

void BackgroundThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundThread::Run() {
    // A thread inherits its creator's policy; a program started under another one (an idle
    // or batch policy) must not pass it on.
    sched_param param{};
    param.sched_priority = 0;
    (void)pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
    if (priority_.load() == ThreadPriority::Raised) (void)RaiseCallingThread();
    Execute();
    finished_.store(true, std::memory_order_release);
}

}  // namespace zebbo
