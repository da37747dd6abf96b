// The simulator's time: nanoseconds since the machine started, as a signed 64-bit count.
#pragma once

#include <cstdint>
#include <limits>

namespace zebbo::sim {

inline constexpr std::int64_t kMicrosecond = 1000;
inline constexpr std::int64_t kMillisecond = 1000 * kMicrosecond;
// The time of an event that will never come.
inline constexpr std::int64_t kForever = std::numeric_limits<std::int64_t>::max();

}  // namespace zebbo::sim
