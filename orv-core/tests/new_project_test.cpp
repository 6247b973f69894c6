/*
 * Checks the edit state a freshly recorded take starts with, and how automatic speed rebuilds a
 * timeline from an input log. The tests build logs by hand, pass them to new_from_recording or
 * apply_auto_speed, and compare the resulting segments, zooms and counters with fixed values.
 * Segments are triples of source start, source end and speed, in seconds of the recording. The
 * expected numbers pin down margins and limits, so a change to those has to be mirrored here.
 */
#include <orv/core/project.hpp>

#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orv::core {
namespace {

using Segs = std::vector<ClipSegment>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string show(const Segs& segs) {
  std::string out;
  for (const auto& s : segs) out += fmt::format("{{{}, {}, {}}} ", s.src_start, s.src_end, s.speed);
  return out;
}

// Only the duration varies. The frame size stays 1920 by 1080 because the zoom test divides
// pointer positions by it.
SourceInfo source(double duration) {
  SourceInfo s;
  s.video_file = "screen.mp4";
  s.width = 1920;
  s.height = 1080;
  s.fps = 60;
  s.duration = duration;
  s.mic_file = "mic.wav";
  s.source_name = "Display 1";
  return s;
}

TEST(AutoSpeed, Apply) {
  struct Case {
    const char* name;
    Segs segs;
    AutoSpeed speed;
    InputLog log;
    Segs want;
  };
  InputLog idle_log;
  // Fast idle stretches keep 0.4 s clear on both sides: moves at 1.0 and 5.0 give 1.4 to 4.6, and
  // the take's end at 10 gives 5.4 to 9.6.
  idle_log.moves = {{1.0, 0, 0}, {5.0, 0, 0}};
  InputLog burst;
  burst.typing = {1.0, 1.5, 2.0, 2.5};
  InputLog split_bursts;
  // Two bursts parted by the gap from 1.5 to 3.0: the first has two keys over 0.5 s and stays at
  // speed 1, the second runs from 3.0 to 4.2 and is sped up.
  split_bursts.typing = {1.0, 1.5, 3.0, 3.5, 4.0, 4.2};
  InputLog lone;
  lone.typing = {3.0};

  const Case cases[] = {
      {"typing burst", {{0, 10, 1}}, {true, 4, false, 8}, burst, {{0, 1, 1}, {1, 2.5, 4}, {2.5, 10, 1}}},
      {"short first burst dropped",
       {{0, 10, 1}},
       {true, 4, false, 8},
       split_bursts,
       {{0, 3, 1}, {3, 4.2, 4}, {4.2, 10, 1}}},
      {"lone keystroke", {{0, 10, 1}}, {true, 4, false, 8}, lone, {{0, 10, 1}}},
      {"typing speed limited to 16",
       {{0, 10, 1}},
       {true, 40, false, 8},
       burst,
       {{0, 1, 1}, {1, 2.5, 16}, {2.5, 10, 1}}},
      {"typing off", {{0, 10, 1}}, {false, 4, false, 8}, burst, {{0, 10, 1}}},
      {"idle",
       {{0, 10, 1}},
       {false, 4, true, 8},
       idle_log,
       {{0, 1.4, 1}, {1.4, 4.6, 8}, {4.6, 5.4, 1}, {5.4, 9.6, 8}, {9.6, 10, 1}}},
      {"typing and idle",
       {{0, 10, 1}},
       {true, 4, true, 8},
       burst,
       {{0, 1, 1}, {1, 2.5, 4}, {2.5, 2.9, 1}, {2.9, 9.6, 8}, {9.6, 10, 1}}},
      {"both off only resets", {{0, 4, 1}, {6, 10, 2}}, {false, 4, false, 8}, burst, {{0, 4, 1}, {6, 10, 1}}},
      // Earlier speeds and splits are discarded before the burst is sped up; cuts stay.
      {"starts from the reset timeline",
       {{0, 1.2, 1}, {1.2, 2, 8}, {2, 4, 1}, {6, 10, 2}},
       {true, 4, false, 8},
       burst,
       {{0, 1, 1}, {1, 2.5, 4}, {2.5, 4, 1}, {6, 10, 1}}},
  };
  for (const Case& c : cases) {
    Project p;
    p.source = source(10);
    p.edit = new_edit_state(10);
    p.edit.timeline.segments = c.segs;
    p.edit.auto_speed = c.speed;
    p.apply_auto_speed(c.log);
    EXPECT_EQ(p.edit.timeline.segments, c.want) << c.name << ": " << show(p.edit.timeline.segments);
    Timeline once = p.edit.timeline;
    // The input is now already split and sped up, so this holds only if earlier speeds are reset
    // before new ones are laid down.
    p.apply_auto_speed(c.log);
    EXPECT_EQ(p.edit.timeline, once) << c.name << ": a second run changes the timeline";
  }
}

TEST(NewProject, KeepsWhatItIsGiven) {
  Project p = project::new_from_recording("rec-20260101-120000", "Recording 1 Jan", 1767268800, source(10), {});
  EXPECT_EQ(p.version, 1u);
  EXPECT_EQ(p.id, "rec-20260101-120000");
  EXPECT_EQ(p.name, "Recording 1 Jan");
  EXPECT_EQ(p.created_unix, 1767268800);
  EXPECT_EQ(p.source, source(10));
  // An empty log: the new-project values with no zooms, speed 1 throughout.
  EXPECT_EQ(p.edit, new_edit_state(10));
  EXPECT_TRUE(p.edit.zooms.empty());
  EXPECT_EQ(p.edit.next_zoom_id, 1u);
  EXPECT_EQ(p.edit.autozoom_version, 4u);
  EXPECT_EQ(p.edit.timeline.segments, (Segs{{0, 10, 1}}));
}

// Durations a take may report: the clip never ends before it starts, whatever the log.
TEST(NewProject, DegenerateDurations) {
  InputLog log;
  log.moves = {{0.5, 10, 10}};
  log.clicks = {Click{0.5, 10, 10, MouseButton::Left}};
  // A four-key burst like this is sped up in a 10 s take, so the single empty segment below comes
  // from the duration and not from a quiet log.
  log.typing = {0.0, 0.5, 1.0, 1.5};
  for (double d : {0.0, -3.0, kNaN}) {
    Project p = project::new_from_recording("id", "name", 0, source(d), log);
    EXPECT_EQ(p.edit.timeline.segments, (Segs{{0, 0, 1}})) << "duration " << d;
    EXPECT_TRUE(p.edit.zooms.empty()) << "duration " << d;
    EXPECT_EQ(p.edit.next_zoom_id, 1u);
    EXPECT_EQ(p.edit.timeline.output_duration(), 0.0);
  }
}

// A 10 s take with moves and keystrokes every 0.5 s from 3 s to 6 s.
TEST(NewProject, TenSecondTake) {
  InputLog log;
  for (int i = 0; i <= 6; ++i) {
    double t = 3.0 + 0.5 * i;
    log.moves.push_back({t, 400.0f + 10.0f * i, 300.0f});
    log.typing.push_back(t);
  }
  Project p = project::new_from_recording("id", "name", 0, source(10), log);
  ASSERT_EQ(p.edit.zooms.size(), 1u);
  const ZoomSegment& z = p.edit.zooms[0];
  EXPECT_EQ(z.id, 1u);
  EXPECT_NEAR(z.start, 2.4, 1e-12);
  EXPECT_NEAR(z.end, 4.5, 1e-12);
  EXPECT_TRUE(z.auto_);
  EXPECT_EQ(z.mode, ZoomMode::Fixed);
  EXPECT_EQ(z.scale, 2.0f);
  // The focus is the first move, x 400, as a share of the frame width. The mean of the seven
  // positions would be 430.
  EXPECT_FLOAT_EQ(z.focus.x, 400.0f / 1920.0f);
  EXPECT_FLOAT_EQ(z.focus.y, 300.0f / 1080.0f);
  EXPECT_EQ(p.edit.next_zoom_id, 2u);
  EXPECT_EQ(p.edit.autozoom_version, 4u);
  EXPECT_EQ(p.edit.timeline.segments, (Segs{{0, 3, 1}, {3, 6, 4}, {6, 10, 1}}));
}

}  // namespace
}  // namespace orv::core
