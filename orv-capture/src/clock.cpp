#include <orv/capture/clock.hpp>

#include <time.h>

namespace orv::capture::clock {

std::int64_t ticks_from_counter(std::int64_t c, std::int64_t f) {
  if (f < 2) f = 1;
  return (c / f) * kTicksPerSecond + ((c % f) * kTicksPerSecond) / f;
}

std::int64_t now() {
  // CLOCK_MONOTONIC counts nanoseconds: the counter at a frequency of 10^9.
  timespec ts{};
  std::int64_t c = 0;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) == 0) {
    c = static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }
  return ticks_from_counter(c, 1'000'000'000);
}

}  // namespace orv::capture::clock
