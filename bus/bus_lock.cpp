#include "bus/bus_lock.h"

namespace zebbo {

void BusMutex::lock() {
    std::unique_lock guard(mutex_);
    const std::uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return nowServing_ == ticket; });
}

bool BusMutex::try_lock() {
    std::lock_guard guard(mutex_);
    if (nextTicket_ != nowServing_) return false;
    ++nextTicket_;
    return true;
}

void BusMutex::unlock() {
    {
        std::lock_guard guard(mutex_);
        ++nowServing_;
    }
    turn_.notify_all();
}

BusMutex& BusLock() {
    static BusMutex lock;
    return lock;
}

}  // namespace zebbo
