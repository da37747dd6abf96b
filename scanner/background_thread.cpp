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

void BackgroundThread::SetIdlePriority() {
    idle_.store(true);
    if (thread_.joinable()) ApplyPriority(thread_.native_handle());
}

void BackgroundThread::WaitFor() {
    if (thread_.joinable()) thread_.join();
}

void BackgroundThread::Run() {
    if (idle_.load()) ApplyPriority(pthread_self());
    Execute();
    finished_.store(true, std::memory_order_release);
}

void BackgroundThread::ApplyPriority(pthread_t thread) {
    sched_param param{};
    param.sched_priority = 0;
    // Lowering a thread to SCHED_IDLE needs no privilege; should the system refuse anyway,
    // the thread simply keeps its normal priority.
    (void)pthread_setschedparam(thread, SCHED_IDLE, &param);
}

}  // namespace zebbo
