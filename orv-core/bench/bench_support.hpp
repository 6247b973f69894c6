// What the orv-core benchmark programs share: wall-clock timing of repeated runs and the
// input log of a synthetic one-hour take.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <orv/core/events.hpp>

namespace orv::bench {

inline constexpr double kHour = 3600.0;

// Without a display, runs this program again under the test desktop `harness` and returns
// false (the caller then ends with 0); true when a display is there.
inline bool on_test_desktop(const char* harness, int argc, char** argv, const char* name) {
  if (std::getenv("DISPLAY") != nullptr) return true;
  std::fflush(stdout);
  std::vector<char*> args = {const_cast<char*>(harness), argv[0]};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execv(args[0], args.data());
  std::printf("%s: needs the test desktop: scripts/desktop-harness %s\n", name, argv[0]);
  return false;
}

// Wall seconds of the fastest and the median of several runs.
struct Timing {
  double best = 0.0;
  double median = 0.0;
};

// Runs fn `runs` times (at least once) and times each run.
template <class Fn>
Timing measure(int runs, Fn&& fn) {
  std::vector<double> seconds;
  for (int i = 0; i < std::max(runs, 1); ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(seconds.begin(), seconds.end());
  return {seconds.front(), seconds[seconds.size() / 2]};
}

// Wall seconds of the fastest of `runs` runs of fn.
template <class Fn>
double best_seconds(int runs, Fn&& fn) {
  return measure(runs, fn).best;
}

// Counts and rhythm of a take's input, the part that differs between benches. The rest is
// fixed: the pointer wanders over a 1920x1080 screen in whole pixels, up to 10 px per move;
// every tenth click is a right click, all at the pointer; shapes alternate Arrow and Text
// from time 0.
struct TakeShape {
  int moves = 430'000;  // spread evenly over the hour, apart from the pauses
  int pause_every = 0;  // moves between 10 s pointer pauses; 0: no pauses
  int clicks = 2'000;
  int typing = 20'000;   // keystroke stamps
  int typing_burst = 1;  // keystrokes per burst, 55..75 ms apart; 1: one stamp per slot
  int keys = 0;          // Ctrl+C combos
  int scrolls = 0;
  int shapes = 0;
};

// The sorted input log of one hour of recording shaped as asked; the same for the same shape.
inline core::InputLog one_hour_take(const TakeShape& shape = {}) {
  using namespace orv::core;
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  InputLog log;

  const double pause_s = 10.0;
  const int pauses = shape.pause_every > 0 ? shape.moves / shape.pause_every : 0;
  const double step_s = shape.moves > 0 ? (kHour - pause_s * (pauses > 0 ? pauses + 1 : 0)) / shape.moves : 0.0;
  log.moves.reserve(static_cast<std::size_t>(std::max(shape.moves, 0)));
  float x = 960.0f, y = 540.0f;
  double t = 0.0;
  for (int i = 0; i < shape.moves; ++i) {
    x = std::clamp(x + static_cast<float>(std::round((unit(rng) - 0.5) * 20)), 0.0f, 1919.0f);
    y = std::clamp(y + static_cast<float>(std::round((unit(rng) - 0.5) * 20)), 0.0f, 1079.0f);
    log.moves.push_back({t, x, y});
    const bool pause = shape.pause_every > 0 && i % shape.pause_every == shape.pause_every - 1;
    t += pause ? pause_s : step_s;
  }

  for (int i = 0; i < shape.clicks; ++i) {
    const double at = kHour * (i + unit(rng) * 0.5) / shape.clicks;
    const auto pos = events::position_at(log, at).value_or(std::pair{960.0f, 540.0f});
    log.clicks.push_back({at, pos.first, pos.second, i % 10 == 0 ? MouseButton::Right : MouseButton::Left});
  }

  // A burst starts up to 0.5 s (at most a quarter of its slot) into its slot.
  const int burst = std::max(shape.typing_burst, 1);
  const int bursts = shape.typing / burst;
  for (int b = 0; b < bursts; ++b) {
    const double slot_s = kHour / bursts;
    double at = kHour * b / bursts + std::min(0.5, slot_s / 4) * unit(rng);
    for (int k = 0; k < burst; ++k) {
      log.typing.push_back(at);
      at += 0.055 + 0.02 * unit(rng);
    }
  }

  for (int i = 0; i < shape.keys; ++i)
    log.keys.push_back({kHour * (i + 0.3) / shape.keys, true, false, false, false, "C"});
  for (int i = 0; i < shape.scrolls; ++i) log.scrolls.push_back(kHour * (i + 0.7) / shape.scrolls);
  for (int i = 0; i < shape.shapes; ++i)
    log.shapes.push_back({kHour * i / shape.shapes, i % 2 ? CursorKind::Text : CursorKind::Arrow});
  log.sort();
  return log;
}

}  // namespace orv::bench
