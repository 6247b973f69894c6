// new_from_recording on a synthetic one-hour take: about 430,000 moves, 2,000 clicks,
// 20,000 typing stamps. Prints the best and median of several runs, and beside it two
// peers measured here: copying the log, and the speed-up done by rebuilding the whole
// segment list once per range.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include <orv/core/autozoom.hpp>
#include <orv/core/project.hpp>
#include <orv/core/timeline.hpp>

namespace {

using orv::core::ClipSegment;
using orv::core::InputLog;

constexpr double kHour = 3600.0;

InputLog synthetic_take() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  InputLog log;

  // Pointer moves at about 145 Hz with a wandering position, and a 10 s pause about
  // every minute.
  const int moves = 430'000, per_pause = 7'000;
  const double pause = 10.0, step = (kHour - pause * (moves / per_pause + 1)) / moves;
  log.moves.reserve(moves);
  float x = 960, y = 540;
  double t = 0.0;
  for (int i = 0; i < moves; ++i) {
    x = std::clamp(x + static_cast<float>(std::round((unit(rng) - 0.5) * 20)), 0.0f, 1919.0f);
    y = std::clamp(y + static_cast<float>(std::round((unit(rng) - 0.5) * 20)), 0.0f, 1079.0f);
    log.moves.push_back({t, x, y});
    t += i % per_pause == per_pause - 1 ? pause : step;
  }
  // Clicks spread over the hour, some of them double clicks.
  for (int i = 0; i < 2'000; ++i) {
    double t = kHour * (i + unit(rng) * 0.5) / 2'000;
    auto pos = orv::core::events::position_at(log, t);
    auto button = i % 10 == 0 ? orv::core::MouseButton::Right : orv::core::MouseButton::Left;
    log.clicks.push_back({t, pos->first, pos->second, button});
  }
  // 1,000 typing bursts of 20 keystrokes 0.055..0.075 s apart, one every 3.6 s.
  for (int b = 0; b < 1'000; ++b) {
    double k_t = kHour * b / 1'000 + 0.5 * unit(rng);
    for (int k = 0; k < 20; ++k) {
      log.typing.push_back(k_t);
      k_t += 0.055 + 0.02 * unit(rng);
    }
  }
  for (int i = 0; i < 500; ++i) log.keys.push_back({kHour * (i + 0.3) / 500, true, false, false, false, "C"});
  for (int i = 0; i < 300; ++i) log.scrolls.push_back(kHour * (i + 0.7) / 300);
  return log;
}

orv::core::SourceInfo hour_source() {
  orv::core::SourceInfo s;
  s.video_file = "screen.mp4";
  s.width = 1920;
  s.height = 1080;
  s.fps = 60;
  s.duration = kHour;
  s.source_name = "Display 1";
  return s;
}

// The speed-up as a full rebuild of the segment list for every range.
void set_speed_rebuild(std::vector<ClipSegment>& segments, const std::vector<std::pair<double, double>>& ranges,
                       double speed) {
  const double v = std::min(16.0, std::max(0.25, speed));
  for (auto [a, b] : ranges) {
    std::vector<ClipSegment> out;
    out.reserve(segments.size() + 2);
    for (const ClipSegment& c : segments) {
      double f = c.src_start, g = c.src_end, h = c.speed;
      double m = std::max(a, f), l = std::min(b, g);
      if (!(l - m >= 0.05) || !orv::core::timeline::is_normal_speed(h)) {
        out.push_back(c);
        continue;
      }
      double p = f;
      if (m - f >= 0.05) {
        out.push_back({f, m, h});
        p = m;
      }
      if (g - l >= 0.05) {
        out.push_back({p, l, v});
        out.push_back({l, g, h});
      } else {
        out.push_back({p, g, v});
      }
    }
    segments = std::move(out);
  }
}

struct Figures {
  double best_ms;
  double median_ms;
};

template <class Fn>
Figures measure(int runs, Fn&& fn) {
  std::vector<double> ms;
  for (int i = 0; i < runs; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    fn();
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main() {
  const InputLog log = synthetic_take();
  std::printf("take: %zu moves, %zu clicks, %zu typing, %zu keys, %zu scrolls\n", log.moves.size(), log.clicks.size(),
              log.typing.size(), log.keys.size(), log.scrolls.size());

  const int runs = 15;
  std::size_t zooms = 0, segments = 0;
  Figures made = measure(runs, [&] {
    auto p = orv::core::project::new_from_recording("rec", "Recording", 0, hour_source(), log);
    zooms = p.edit.zooms.size();
    segments = p.edit.timeline.segments.size();
  });
  std::printf("new_from_recording (typing on, idle off): best %.2f ms, median %.2f ms; %zu zooms, %zu segments\n",
              made.best_ms, made.median_ms, zooms, segments);

  orv::core::SourceInfo src = hour_source();
  Figures idle = measure(runs, [&] {
    orv::core::Project p;
    p.source = src;
    p.edit = orv::core::new_edit_state(src.duration);
    p.edit.auto_speed.idle = true;
    p.apply_auto_zooms(log);
    p.apply_auto_speed(log);
    segments = p.edit.timeline.segments.size();
  });
  std::size_t idle_count = 0;
  Figures ranges = measure(runs, [&] { idle_count = orv::core::events::idle_ranges(log, kHour, 2.0, 0.4).size(); });
  std::printf(
      "the same with idle on: best %.2f ms, median %.2f ms; %zu segments; of which events::idle_ranges "
      "(%zu ranges) best %.2f ms\n",
      idle.best_ms, idle.median_ms, segments, idle_count, ranges.best_ms);

  Figures copy = measure(runs, [&] {
    InputLog c = log;
    zooms += c.moves.size() & 1;
  });
  std::printf("peer, copying the log: best %.2f ms; new_from_recording / copy = %.2f\n", copy.best_ms,
              made.best_ms / copy.best_ms);

  auto bursts = orv::core::autozoom::typing_bursts(log.typing);
  Figures ours = measure(runs, [&] {
    orv::core::Timeline t{{{0.0, kHour, 1.0}}};
    t.set_speed(bursts, 4.0);
    segments = t.segments.size();
  });
  Figures rebuild = measure(5, [&] {
    std::vector<ClipSegment> s{{0.0, kHour, 1.0}};
    set_speed_rebuild(s, bursts, 4.0);
    segments = s.size();
  });
  std::printf("set_speed of %zu bursts: best %.3f ms; a full rebuild per range %.2f ms (%.0fx)\n", bursts.size(),
              ours.best_ms, rebuild.best_ms, rebuild.best_ms / ours.best_ms);
  return 0;
}
