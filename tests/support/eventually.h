// Waits until a condition holds, in wall time only so that a fault cannot hang a test: a
// test that waits for another thread asserts the result, never the time it took.
#pragma once

#include <chrono>
#include <thread>

namespace zebbo::testing {

template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace zebbo::testing
