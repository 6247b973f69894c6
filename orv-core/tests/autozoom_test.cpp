/*
 * Checks how recorded input becomes zoom segments. Typing times are first split into bursts;
 * clicks, key combinations and bursts then become points in time order, near points form a group,
 * and a group gives one zoom that spacing, scrolls and the recording's end may move, cut or drop.
 * The later tests apply the result to a project, where generated zooms replace earlier generated
 * ones, hand-made zooms stay, and ids come from a counter that only rises. Most cases sit exactly
 * on a limit or just past it, so a changed comparison shows up.
 */
#include <orv/core/autozoom.hpp>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace orv::core {
namespace {

using Ranges = std::vector<std::pair<double, double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Renders the zooms for failure messages, so a wrong count still shows what was generated.
std::string show(const std::vector<ZoomSegment>& zooms) {
  std::string out;
  for (const auto& z : zooms) out += fmt::format("[{} {}..{} f=({}, {})] ", z.id, z.start, z.end, z.focus.x, z.focus.y);
  return out;
}

// A gap above 0.8 s splits the key times, and a burst shorter than 1.0 s is thrown away. In {1.0,
// 1.5, 3.0, 3.5, 4.0, 4.2} the gap of 1.5 s splits; the first part lasts 0.5 s and goes, the
// second lasts 1.2 s and stays. With gaps of 0.9 s each key stands alone with length 0, so nothing
// is left.
TEST(Autozoom, TypingBursts) {
  // The fixtures below rely on these binary64 results.
  static_assert(1.8 - 1.0 == 0.8);
  static_assert(2.0 - 1.0 == 1.0);
  struct Case {
    std::vector<double> typing;
    Ranges want;
  };
  const Case cases[] = {
      {{}, {}},
      {{1.0}, {}},
      {{1.0, 1.5, 2.0, 2.5}, {{1.0, 2.5}}},
      {{1.0, 1.5, 3.0, 3.5, 4.0, 4.2}, {{3.0, 4.2}}},
      // A gap of exactly 0.8 does not split, a burst of exactly 1.0 s is taken.
      {{1.0, 1.8, 2.0}, {{1.0, 2.0}}},
      {{1.0, 1.8000000000000003, 2.0}, {}},
      {{0.0, 0.5, 0.9999999999999999}, {}},
      {{0.0, 0.9, 1.8, 2.7, 3.6}, {}},
      // Bursts in the middle and at the end are both taken.
      {{0.0, 0.5, 1.0, 5.0, 5.8, 6.6, 10.0}, {{0.0, 1.0}, {5.0, 6.6}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(autozoom::typing_bursts(c.typing), c.want) << fmt::format("{}", fmt::join(c.typing, " "));
  }
}

// The log builders of the cases below.
Click click(double t, float x = 500, float y = 250, MouseButton b = MouseButton::Left) { return Click{t, x, y, b}; }

// Leaves moves, keys and typing empty, so only the clicks can become points.
InputLog clicks(std::vector<Click> c, std::vector<double> scrolls = {}) {
  InputLog log;
  log.clicks = std::move(c);
  log.scrolls = std::move(scrolls);
  return log;
}

struct Want {
  double start;
  double end;
};

struct Case {
  const char* name;
  InputLog log;
  float sensitivity = 0.55f;
  double duration = 20.0;
  std::vector<Want> want;
};

// Frame 1000 x 500 and scale 2: a group may be 400 px wide and 200 px high.
TEST(Autozoom, Generate) {
  // A zoom runs from 0.6 s before its group's first point to 1.5 s after its last, so a click at 5
  // gives 4.4..6.5. A later scroll ends it 0.15 s after the scroll: 2.5 gives 2.65. A zoom must
  // start at least 2 s after the last kept one ends: clicks at 1 and 4 give 0.4..2.5 and 3.4..5.5,
  // the second moves to 4.5, has 1 s left and is dropped.
  const Case cases[] = {
      {"empty log", {}, 0.55f, 20, {}},
      {"lone click", clicks({click(5)}), 0.55f, 20, {{4.4, 6.5}}},
      {"lone click needs two points at low sensitivity", clicks({click(5)}), 0.2f, 20, {}},
      {"lone click near 0 stretched to 2 s", clicks({click(0.3)}), 0.55f, 20, {{0, 2}}},
      {"middle click ignored", clicks({click(5, 500, 250, MouseButton::Middle)}), 0.55f, 20, {}},
      {"double click is one point", clicks({click(5), click(5.1, 502, 250)}), 0.2f, 20, {}},
      {"far second click is a second point", clicks({click(5), click(5.1, 550, 250)}), 0.2f, 20, {{4.4, 6.6}}},
      {"dedup compares with the last kept click",
       clicks({click(5), click(5.1, 502), click(5.2, 504)}),
       0.2f,
       20,
       {{4.4, 6.7}}},
      {"slow second click is a second point", clicks({click(5), click(5.15, 502)}), 0.2f, 20, {{4.4, 6.65}}},
      // The largest gap is 2.6 - 1.2 * 0.55 = 1.94 s.
      {"gap within the limit", clicks({click(1), click(2.9)}), 0.55f, 20, {{0.4, 4.4}}},
      {"gap over the limit", clicks({click(1), click(3.0)}), 0.55f, 20, {{0.4, 2.5}}},
      {"gap limit at sensitivity 1", clicks({click(1), click(2.5)}), 1.0f, 20, {{0.4, 2.5}}},
      {"gap limit at sensitivity 0", clicks({click(1), click(3.6)}), 0.0f, 20, {{0.4, 4.9}}},
      // Sensitivity is clamped to 0..1 first: unclamped, these gaps would be 0.8 and 3.8 s.
      {"sensitivity above 1 counts as 1", clicks({click(1), click(2.3)}), 1.5f, 20, {{0.4, 3.8}}},
      {"sensitivity below 0 counts as 0", clicks({click(1), click(4.0)}), -1.0f, 20, {}},
      {"span of exactly 3 s", clicks({click(1), click(2), click(3), click(4)}), 0.55f, 20, {{0.4, 4.9}}},
      {"span over 3 s", clicks({click(1), click(2), click(3), click(4.5)}), 0.55f, 20, {{0.4, 4.5}}},
      {"extent of exactly 400 px", clicks({click(1, 100), click(1.5, 500)}), 0.2f, 20, {{0.4, 3.0}}},
      {"extent over 400 px", clicks({click(1, 100), click(1.5, 501)}), 0.2f, 20, {}},
      {"height over 200 px", clicks({click(1, 100, 0), click(1.5, 100, 201)}), 0.2f, 20, {}},
      {"scroll between two clicks", clicks({click(1), click(2)}, {1.5}), 0.2f, 20, {}},
      {"scroll at a click is not between", clicks({click(1), click(2)}, {1.0, 2.0}), 0.2f, 20, {{0.4, 3.5}}},
      {"scroll after the group cuts the zoom", clicks({click(1), click(2)}, {2.5}), 0.55f, 20, {{0.4, 2.65}}},
      {"scroll cut below 1 s drops it", clicks({click(1)}, {1.2}), 0.55f, 20, {}},
      {"scroll after the end leaves it", clicks({click(1)}, {2.5, 3.0}), 0.55f, 20, {{0.4, 2.5}}},
      // Sorted, 1.5 splits the clicks and cuts the first zoom; the second is spaced out.
      {"unsorted scrolls", clicks({click(1), click(2)}, {9.0, 2.5, 1.5}), 0.55f, 20, {{0.4, 1.65}}},
      // Groups [0..3], [4..7] (moved to 6.5, under 1.5 s left, dropped), [8, 9]: the
      // spacing counts from the last zoom kept.
      {"clicks every second",
       clicks({click(0), click(1), click(2), click(3), click(4), click(5), click(6), click(7), click(8), click(9)}),
       0.55f,
       20,
       {{0, 4.5}, {7.4, 10.5}}},
      {"spacing leaves under 1.5 s", clicks({click(1), click(4.0)}), 0.55f, 20, {{0.4, 2.5}}},
      {"spacing leaves exactly 1.5 s", clicks({click(1), click(4.0), click(4.5)}), 0.55f, 20, {{0.4, 2.5}, {4.5, 6.0}}},
      {"spacing leaves 2 s", clicks({click(1), click(4.0), click(5.0)}), 0.55f, 20, {{0.4, 2.5}, {4.5, 6.5}}},
      {"cut at the duration", clicks({click(9.5)}), 0.55f, 10, {{8.9, 10}}},
      {"under 1 s before the end dropped", clicks({click(9.7)}), 0.55f, 10, {}},
      {"click past the end", clicks({click(12)}), 0.55f, 10, {}},
      {"negative duration counts as 0", clicks({click(1)}), 0.55f, -5, {}},
      {"NaN duration counts as 0", clicks({click(1)}), 0.55f, kNaN, {}},
  };
  AutoZoomParams params{0.55f, 2.0f};
  for (const Case& c : cases) {
    params.sensitivity = c.sensitivity;
    // The last argument is the id given to the first zoom; these cases compare times only, and
    // ZoomFields checks the ids.
    auto zooms = autozoom::generate(c.log, 1000, 500, c.duration, params, 1);
    // Stops here on a wrong count, because the loop below indexes c.want by the position in zooms.
    ASSERT_EQ(zooms.size(), c.want.size()) << c.name << ": " << show(zooms);
    for (std::size_t i = 0; i < zooms.size(); ++i) {
      EXPECT_NEAR(zooms[i].start, c.want[i].start, 1e-12) << c.name << ": " << show(zooms);
      EXPECT_NEAR(zooms[i].end, c.want[i].end, 1e-12) << c.name << ": " << show(zooms);
    }
  }
}

TEST(Autozoom, ZoomFields) {
  // The first two clicks are 200 x 100 px apart and share a group centred on (200, 150), which
  // divided by 1000 x 500 gives the focus (0.2, 0.3). The right click at the frame's corner shows
  // that this button counts too and that a focus may lie on the edge.
  InputLog log = clicks({click(1, 100, 100), click(1.5, 300, 200), click(9, 1000, 0, MouseButton::Right)});
  auto zooms = autozoom::generate(log, 1000, 500, 20, AutoZoomParams{0.55f, 2.5f}, 7);
  ASSERT_EQ(zooms.size(), 2u) << show(zooms);
  // Scale 2.5: groups up to 320 x 160 px, so the first two clicks share one.
  EXPECT_EQ(zooms[0], (ZoomSegment{7, 0.4, 3.0, 2.5f, ZoomMode::Fixed, Vec2{0.2f, 0.3f}, true}));
  EXPECT_EQ(zooms[1].id, 8u);
  EXPECT_EQ(zooms[1].focus, (Vec2{1.0f, 0.0f}));

  // A frame of size 0 divides by 1; a scale below 1 bounds the group as 1 does.
  zooms = autozoom::generate(clicks({click(1, 3, 4)}), 0, 0, 20, AutoZoomParams{0.55f, 0.5f}, 1);
  ASSERT_EQ(zooms.size(), 1u) << show(zooms);
  // Pixels divided by 1 stay as they are, so the focus is not limited to 0..1 here.
  EXPECT_EQ(zooms[0].focus, (Vec2{3.0f, 4.0f}));
  EXPECT_EQ(zooms[0].scale, 0.5f);
  // The group limit is 0.8 x side / scale, with the scale taken as at least 1: 0.8 x 1000 / 1 =
  // 800 px. Clicks 801 px apart therefore split, and at sensitivity 0.2 a lone click gives no
  // zoom. A NaN scale is bounded the same way.
  for (float scale : {0.5f, std::numeric_limits<float>::quiet_NaN()}) {
    EXPECT_TRUE(
        autozoom::generate(clicks({click(1, 0), click(1.5, 801)}), 1000, 500, 20, AutoZoomParams{0.2f, scale}, 1)
            .empty());
  }
}

// Key combinations and typing bursts become points at the pointer position of their
// time; without moves they give nothing.
TEST(Autozoom, KeysAndTyping) {
  InputLog log;
  log.moves = {{0.0, 100, 100}, {2.0, 300, 100}};
  log.keys = {KeyCombo{1.0, true, false, false, false, "C"}};
  auto zooms = autozoom::generate(log, 1000, 500, 20, AutoZoomParams{0.55f, 2.0f}, 1);
  ASSERT_EQ(zooms.size(), 1u) << show(zooms);
  EXPECT_NEAR(zooms[0].start, 0.4, 1e-12);
  EXPECT_EQ(zooms[0].focus, (Vec2{0.2f, 0.2f}));  // halfway: (200, 100)

  InputLog typing;
  typing.moves = {{0.0, 500, 250}};
  // The burst lasts 5 s, yet the zoom ends at 5.5 s: a burst counts as one point at its first key,
  // 4.0, so the zoom is 4.0 - 0.6 to 4.0 + 1.5.
  for (int i = 0; i <= 10; ++i) typing.typing.push_back(4.0 + 0.5 * i);  // 4.0 .. 9.0
  zooms = autozoom::generate(typing, 1000, 500, 20, AutoZoomParams{0.55f, 2.0f}, 1);
  ASSERT_EQ(zooms.size(), 1u) << show(zooms);
  EXPECT_NEAR(zooms[0].start, 3.4, 1e-12);
  EXPECT_NEAR(zooms[0].end, 5.5, 1e-12);

  typing.typing = {4.0, 4.3, 4.6, 4.9};  // 0.9 s: no burst
  EXPECT_TRUE(autozoom::generate(typing, 1000, 500, 20, AutoZoomParams{0.55f, 2.0f}, 1).empty());

  // The copy keeps the key combination and gets a burst of exactly 1.0 s, so both kinds of point
  // would be there if a pointer position were known.
  InputLog no_moves = log;
  no_moves.moves.clear();
  no_moves.typing = {1.0, 1.5, 2.0};
  EXPECT_TRUE(autozoom::generate(no_moves, 1000, 500, 20, AutoZoomParams{0.55f, 2.0f}, 1).empty());
}

// Points from different lists are merged in time order before grouping.
TEST(Autozoom, PointsFromAllListsAreSortedByTime) {
  InputLog log;
  log.moves = {{0.0, 500, 250}};
  // The click is the latest point but comes from a different list than the earlier ones. From 3 to
  // 5 the gap is 2 s, over the limit of 1.94 s; its zoom 4.4..6.5 would have to start at 4.5 + 2 =
  // 6.5, where nothing is left.
  log.clicks = {click(5.0)};
  log.keys = {KeyCombo{1.0, false, false, false, false, "Tab"}, KeyCombo{2.0, false, false, false, false, "Enter"}};
  log.typing = {3.0, 3.5, 4.0};
  // Points 1, 2, 3 (typing) form one group; the click at 5 comes 2 s later, alone, and
  // the spacing drops its zoom.
  auto zooms = autozoom::generate(log, 1000, 500, 20, AutoZoomParams{0.55f, 2.0f}, 1);
  ASSERT_EQ(zooms.size(), 1u) << show(zooms);
  EXPECT_NEAR(zooms[0].start, 0.4, 1e-12);
  EXPECT_NEAR(zooms[0].end, 4.5, 1e-12);
}

// Uses the 1000 x 500 frame of the cases above. The autozoom_version of 2 is there to be replaced:
// applying generated zooms must set it to 4.
Project project_with(double duration, std::vector<ZoomSegment> zooms, std::uint64_t next_id) {
  Project p;
  p.source.width = 1000;
  p.source.height = 500;
  p.source.duration = duration;
  p.edit = new_edit_state(duration);
  p.edit.zooms = std::move(zooms);
  p.edit.next_zoom_id = next_id;
  p.edit.autozoom_version = 2;
  return p;
}

TEST(Autozoom, ApplyKeepsHandMadeZoomsAndNeverReusesIds) {
  // The last field tells the two apart: false marks a hand-made zoom, true a generated one that
  // the next run may remove.
  ZoomSegment hand{1, 5.0, 7.0, 2.0f, ZoomMode::FollowCursor, Vec2{0.5f, 0.5f}, false};
  ZoomSegment old_auto{2, 1.0, 3.0, 2.0f, ZoomMode::Fixed, Vec2{0.1f, 0.1f}, true};
  Project p = project_with(20, {hand, old_auto}, 3);
  InputLog log = clicks({click(3.0), click(12.0)});

  // Id 2 goes away with the old generated zoom but is not given out again. The clicks at 3 and 12
  // take 3 and 4 from next_zoom_id, and the list is ordered by start around the hand-made zoom at
  // 5.
  p.apply_auto_zooms(log);
  ASSERT_EQ(p.edit.zooms.size(), 3u) << show(p.edit.zooms);
  EXPECT_EQ(p.edit.zooms[0].id, 3u);
  EXPECT_NEAR(p.edit.zooms[0].start, 2.4, 1e-12);
  EXPECT_EQ(p.edit.zooms[1], hand);
  EXPECT_EQ(p.edit.zooms[2].id, 4u);
  EXPECT_EQ(p.edit.next_zoom_id, 5u);
  EXPECT_EQ(p.edit.autozoom_version, 4u);

  // The same log again still takes fresh ids, 5 and 6, so an id held from the first run cannot
  // point at a different zoom.
  p.apply_auto_zooms(log);
  ASSERT_EQ(p.edit.zooms.size(), 3u);
  EXPECT_EQ(p.edit.zooms[0].id, 5u);
  EXPECT_EQ(p.edit.zooms[1], hand);
  EXPECT_EQ(p.edit.zooms[2].id, 6u);
  EXPECT_EQ(p.edit.next_zoom_id, 7u);

  // An empty log removes the generated zooms without adding new ones, and the id counter keeps its
  // value.
  p.apply_auto_zooms(InputLog{});
  EXPECT_EQ(p.edit.zooms, std::vector<ZoomSegment>{hand});
  EXPECT_EQ(p.edit.next_zoom_id, 7u);
}

// The start is held to 0..duration, and the end to the duration: 8 + 5 in a recording of 10 gives
// 8..10. A NaN or negative length or duration counts as 0. A zoom left with no length, such as
// 10..10, is still stored and still uses up an id.
TEST(Autozoom, AddZoom) {
  struct Case {
    double start, length, duration;
    double want_start, want_end;
  };
  const Case cases[] = {
      {2, 3, 10, 2, 5},  {8, 5, 10, 8, 10},   {12, 3, 10, 10, 10}, {-1, 3, 10, 0, 3},  {kNaN, 3, 10, 0, 3},
      {2, -1, 10, 2, 2}, {2, kNaN, 10, 2, 2}, {2, 3, -5, 0, 0},    {2, 3, kNaN, 0, 0},
  };
  for (const Case& c : cases) {
    Project p = project_with(c.duration, {}, 9);
    // A new zoom takes its scale from the project's autozoom settings, so a value of 3 must come
    // back in the stored segment.
    p.edit.autozoom.scale = 3.0f;
    EXPECT_EQ(p.add_zoom(c.start, c.length), 9u);
    EXPECT_EQ(p.edit.next_zoom_id, 10u);
    ASSERT_EQ(p.edit.zooms.size(), 1u);
    EXPECT_EQ(p.edit.zooms[0],
              (ZoomSegment{9, c.want_start, c.want_end, 3.0f, ZoomMode::FollowCursor, Vec2{0.5f, 0.5f}, false}))
        << c.start << " + " << c.length << " in " << c.duration;
  }

  // Sorted by start, stably: an equal start goes behind the one already there.
  Project p = project_with(20, {}, 1);
  p.add_zoom(5, 1);
  p.add_zoom(2, 1);
  p.add_zoom(5, 2);
  ASSERT_EQ(p.edit.zooms.size(), 3u);
  EXPECT_EQ(p.edit.zooms[0].id, 2u);
  EXPECT_EQ(p.edit.zooms[1].id, 1u);
  EXPECT_EQ(p.edit.zooms[2].id, 3u);
}

}  // namespace
}  // namespace orv::core
