// Keeps the two users of the bus apart: the scanner thread holds the lock for one scan,
// the user-interface thread holds it around CloseComPort and TestConnection. The bus
// layer itself takes no lock.
//
//   {
//       std::lock_guard bus(zebbo::BusLock());
//       if (portReady) zebbo::CloseComPort();
//   }
//
// The lock is handed out in order of asking, so the scanner, which asks again at once after
// each scan, cannot keep the user-interface thread waiting for more than the scan under way.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace zebbo {

// A first-come first-served mutex (usable with std::lock_guard and std::unique_lock).
class BusMutex {
  public:
    void lock();
    bool try_lock();
    void unlock();

  private:
    std::mutex mutex_;
    std::condition_variable turn_;
    std::uint64_t nextTicket_ = 0;
    std::uint64_t nowServing_ = 0;
};

BusMutex& BusLock();

}  // namespace zebbo
