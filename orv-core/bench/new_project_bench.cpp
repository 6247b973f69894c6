// new_from_recording on a synthetic one-hour take: about 430,000 moves, 2,000 clicks,
// 20,000 typing stamps. Prints the best and median of several runs, and beside it two
// peers measured here: copying the log, and the speed-up done by rebuilding the whole
// segment list once per range.
#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <orv/core/autozoom.hpp>
#include <orv/core/project.hpp>
#include <orv/core/timeline.hpp>

#include "../tests/timeline_reference.hpp"
#include "bench_support.hpp"

namespace {

using orv::core::ClipSegment;
using orv::core::InputLog;

using orv::bench::kHour;
using orv::bench::measure;
using orv::bench::Timing;

// Times project creation on one shared log, first through new_from_recording and then step by step
// with idle speed-up switched on. The peers follow: a plain copy of the log, and a rebuild of the
// segment list for each typing burst. The lambdas store their counts in variables shared across
// the measurements, so each count must be printed before a later measurement overwrites it.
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

}  // namespace

int main() {
  // Pointer pauses of 10 s about every minute; typing in 1,000 bursts of 20 keystrokes.
  const InputLog log =
      orv::bench::one_hour_take({.pause_every = 7'000, .typing_burst = 20, .keys = 500, .scrolls = 300});
  std::printf("take: %zu moves, %zu clicks, %zu typing, %zu keys, %zu scrolls\n", log.moves.size(), log.clicks.size(),
              log.typing.size(), log.keys.size(), log.scrolls.size());

  const int runs = 15;
  std::size_t zooms = 0, segments = 0;
  const Timing made = measure(runs, [&] {
    auto p = orv::core::project::new_from_recording("rec", "Recording", 0, hour_source(), log);
    zooms = p.edit.zooms.size();
    segments = p.edit.timeline.segments.size();
  });
  std::printf("new_from_recording (typing on, idle off): best %.2f ms, median %.2f ms; %zu zooms, %zu segments\n",
              made.best * 1e3, made.median * 1e3, zooms, segments);

  orv::core::SourceInfo src = hour_source();
  // Idle has to be set before apply_auto_speed, which is handed only the log and can learn of the
  // setting only from the project. The project is new in each run, so no run starts from the edits
  // of the one before.
  const Timing idle = measure(runs, [&] {
    orv::core::Project p;
    p.source = src;
    p.edit = orv::core::new_edit_state(src.duration);
    p.edit.auto_speed.idle = true;
    p.apply_auto_zooms(log);
    p.apply_auto_speed(log);
    segments = p.edit.timeline.segments.size();
  });
  std::size_t idle_count = 0;
  // Times the idle search by itself, to show its share of the run above.
  const Timing ranges =
      measure(runs, [&] { idle_count = orv::core::events::idle_ranges(log, kHour, 2.0, 0.4).size(); });
  std::printf(
      "the same with idle on: best %.2f ms, median %.2f ms; %zu segments; of which events::idle_ranges "
      "(%zu ranges) best %.2f ms\n",
      idle.best * 1e3, idle.median * 1e3, segments, idle_count, ranges.best * 1e3);

  const Timing copy = measure(runs, [&] {
    InputLog c = log;
    // Reading the copy's size keeps the copy in use. The zoom count was printed earlier, so
    // changing it here does no harm.
    zooms += c.moves.size() & 1;
  });
  std::printf("peer, copying the log: best %.2f ms; new_from_recording / copy = %.2f\n", copy.best * 1e3,
              made.best / copy.best);

  // The bursts are found once, outside the timing, so both methods get the same ranges and only
  // the speed change is measured.
  auto bursts = orv::core::autozoom::typing_bursts(log.typing);
  const Timing ours = measure(runs, [&] {
    // set_speed edits the timeline in place, so each run needs a new one with a single segment
    // over the hour.
    orv::core::Timeline t{{{0.0, kHour, 1.0}}};
    t.set_speed(bursts, 4.0);
    segments = t.segments.size();
  });
  const Timing rebuild = measure(5, [&] {
    segments = orv::core::reference::set_speed_by_rebuild({{0.0, kHour, 1.0}}, bursts, 4.0).size();
  });
  std::printf("set_speed of %zu bursts: best %.3f ms; a full rebuild per range %.2f ms (%.0fx)\n", bursts.size(),
              ours.best * 1e3, rebuild.best * 1e3, rebuild.best / ours.best);
  return 0;
}
