// The capture clock: signed 64-bit counts of 100-ns ticks of CLOCK_MONOTONIC, the base
// that PulseAudio's and V4L2's timestamps share. Readings are compared and subtracted;
// a difference in seconds is ticks / 10,000,000.0.
#pragma once

#include <cstdint>

namespace orv::capture::clock {

inline constexpr std::int64_t kTicksPerSecond = 10'000'000;

// The current reading. Never fails; no allocation and no lock.
std::int64_t now();

// Ticks from a counter value c at frequency f (counts per second; below 2 counts as 1):
// (c / f) * 10^7 + ((c mod f) * 10^7) / f in signed 64-bit arithmetic.
std::int64_t ticks_from_counter(std::int64_t c, std::int64_t f);

// Seconds between two readings.
inline double seconds_between(std::int64_t from_ticks, std::int64_t to_ticks) {
  return static_cast<double>(to_ticks - from_ticks) / static_cast<double>(kTicksPerSecond);
}

}  // namespace orv::capture::clock
