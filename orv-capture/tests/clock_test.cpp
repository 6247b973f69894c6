#include <orv/capture/clock.hpp>

#include <gtest/gtest.h>

#include <time.h>

namespace clk = orv::capture::clock;

TEST(Clock, CounterFormula) {
  struct Case {
    std::int64_t c, f, ticks;
  } cases[] = {
      {123456789, 10'000'000, 123456789},  // the reading equals the counter
      {3'579'546, 3'579'545, 10'000'002},  // whole second plus the rounded-down remainder
      {5, 0, 50'000'000},                  // frequency below 2 counts as 1
      {5, 1, 50'000'000},
      {1'999'999'999, 1'000'000'000, 19'999'999},
  };
  for (const auto& c : cases) EXPECT_EQ(clk::ticks_from_counter(c.c, c.f), c.ticks) << c.c << " at " << c.f;
}

TEST(Clock, NowFollowsMonotonicTime) {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::int64_t before = ts.tv_sec * 10'000'000LL + ts.tv_nsec / 100;
  std::int64_t a = clk::now();
  std::int64_t b = clk::now();
  EXPECT_GE(a, before);
  EXPECT_LT(a - before, 10'000'000);  // within a second of the raw clock
  EXPECT_GE(b, a);
  EXPECT_DOUBLE_EQ(clk::seconds_between(0, 15'000'000), 1.5);
}
