#include <orv/core/events.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using orv::core::Click;
using orv::core::CursorKind;
using orv::core::InputLog;
using orv::core::KeyCombo;
using orv::core::MouseButton;
using orv::core::MouseMove;
using orv::core::ShapeChange;
namespace events = orv::core::events;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Shapes = std::vector<ShapeChange>;

TEST(InputLogSort, ShapesBeforeTheFirstFrameLeaveTheirLastKindAtZero) {
  struct Case {
    const char* name;
    Shapes in;
    Shapes out;
  };
  const Case cases[] = {
      {"0.5 merges into the entry at 0",
       {{-0.3, CursorKind::Text}, {-0.1, CursorKind::Arrow}, {0.5, CursorKind::Arrow}, {0.9, CursorKind::Text}},
       {{0.0, CursorKind::Arrow}, {0.9, CursorKind::Text}}},
      {"the later of equal times wins",
       {{-0.2, CursorKind::Wait}, {-0.2, CursorKind::Text}},
       {{0.0, CursorKind::Text}}},
      {"greatest negative time, not the last in the list",
       {{-0.1, CursorKind::Move}, {-0.5, CursorKind::Wait}},
       {{0.0, CursorKind::Move}}},
      {"appended entry lands after an existing one at 0",
       {{0.0, CursorKind::Text}, {-1.0, CursorKind::Arrow}},
       {{0.0, CursorKind::Text}, {0.0, CursorKind::Arrow}}},
      {"-0.0 is not before the first frame and sorts before +0.0",
       {{0.0, CursorKind::Text}, {-0.0, CursorKind::Wait}},
       {{-0.0, CursorKind::Wait}, {0.0, CursorKind::Text}}},
      {"no negative times: only NaN goes",
       {{2.0, CursorKind::Text}, {kNaN, CursorKind::Wait}, {1.0, CursorKind::Arrow}},
       {{1.0, CursorKind::Arrow}, {2.0, CursorKind::Text}}},
      {"NaN is no candidate for time 0",
       {{kNaN, CursorKind::Wait}, {-1.0, CursorKind::Text}},
       {{0.0, CursorKind::Text}}},
      {"runs of one kind keep their first entry",
       {{3.0, CursorKind::Text}, {1.0, CursorKind::Text}, {2.0, CursorKind::Text}, {4.0, CursorKind::Hidden}},
       {{1.0, CursorKind::Text}, {4.0, CursorKind::Hidden}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputLog log;
    log.shapes = c.in;
    log.sort();
    ASSERT_EQ(log.shapes.size(), c.out.size());
    for (std::size_t i = 0; i < c.out.size(); ++i) {
      EXPECT_EQ(log.shapes[i].kind, c.out[i].kind) << i;
      EXPECT_EQ(std::signbit(log.shapes[i].t), std::signbit(c.out[i].t)) << i;
      EXPECT_EQ(log.shapes[i].t, c.out[i].t) << i;
    }
  }
}

TEST(InputLogSort, DropsNegativeAndNaNTimesAndSortsStably) {
  InputLog log;
  log.moves = {{0.5, 1, 1}, {-0.01, 2, 2}, {0.0, 3, 3}, {0.5, 4, 4}, {kNaN, 5, 5}, {0.2, 6, 6}};
  log.clicks = {{-0.5, 0, 0, MouseButton::Left}, {1.0, 1, 1, MouseButton::Right}};
  log.keys = {{2.0, true, false, false, false, "B"},
              {-1.0, false, false, false, false, "X"},
              {1.0, false, true, false, false, "A"}};
  log.typing = {3.0, -0.0, kNaN, 1.0, -2.0};
  log.scrolls = {std::numeric_limits<double>::infinity(), 0.0};
  log.sort();

  EXPECT_EQ(log.moves, (std::vector<MouseMove>{{0.0, 3, 3}, {0.2, 6, 6}, {0.5, 1, 1}, {0.5, 4, 4}}));
  EXPECT_EQ(log.clicks, (std::vector<Click>{{1.0, 1, 1, MouseButton::Right}}));
  ASSERT_EQ(log.keys.size(), 2u);
  EXPECT_EQ(log.keys[0].key, "A");
  EXPECT_EQ(log.keys[1].key, "B");
  ASSERT_EQ(log.typing.size(), 3u);  // -0.0 stays: it is not below 0
  EXPECT_TRUE(std::signbit(log.typing[0]));
  EXPECT_EQ(log.typing[1], 1.0);
  EXPECT_EQ(log.typing[2], 3.0);
  EXPECT_EQ(log.scrolls, (std::vector<double>{0.0, std::numeric_limits<double>::infinity()}));
}

using Pos = std::optional<std::pair<float, float>>;

TEST(EventsPositionAt, InterpolatesBetweenMoves) {
  InputLog two;
  two.moves = {{1.0, 0, 0}, {2.0, 10, 20}};
  InputLog ties;
  ties.moves = {{0.5, 0, 0}, {1.0, 2, 2}, {1.0, 4, 4}, {2.0, 8, 8}};
  InputLog one;
  one.moves = {{3.0, 7, -9}};
  struct Case {
    const InputLog* log;
    double t;
    Pos pos;
  };
  const InputLog empty;
  const Case cases[] = {
      {&two, 0.5, std::pair{0.0f, 0.0f}},   {&two, 1.0, std::pair{0.0f, 0.0f}},
      {&two, 1.5, std::pair{5.0f, 10.0f}},  {&two, 2.0, std::pair{10.0f, 20.0f}},
      {&two, 9.0, std::pair{10.0f, 20.0f}}, {&two, -std::numeric_limits<double>::infinity(), std::pair{0.0f, 0.0f}},
      {&ties, 1.0, std::pair{4.0f, 4.0f}},  // the last move at that time
      {&ties, 1.5, std::pair{6.0f, 6.0f}},  {&one, 0.0, std::pair{7.0f, -9.0f}},
      {&one, 5.0, std::pair{7.0f, -9.0f}},  {&empty, 1.0, std::nullopt},
      {&two, kNaN, std::nullopt},           {&one, kNaN, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(events::position_at(*c.log, c.t), c.pos) << c.t;
}

TEST(EventsLastActivity, GreatestCountedTimeAtOrBefore) {
  InputLog log;
  log.typing = {2.9};
  log.keys = {{2.95, true, false, false, false, "C"}};
  log.shapes = {{2.97, CursorKind::Text}};
  log.moves = {{1.0, 0, 0}};
  log.clicks = {{0.5, 0, 0, MouseButton::Left}};
  log.scrolls = {4.0};
  struct Case {
    double t;
    std::optional<double> last;
  };
  const Case cases[] = {
      {3.0, 2.9}, {1.0, 1.0}, {0.99, 0.5}, {0.4, std::nullopt}, {4.0, 4.0}, {100.0, 4.0}, {kNaN, std::nullopt},
  };
  const auto index = events::activity_index(log);
  for (const Case& c : cases) {
    EXPECT_EQ(events::last_activity(log, c.t), c.last) << c.t;
    EXPECT_EQ(events::last_activity(index, c.t), c.last) << c.t;
  }
  EXPECT_EQ(events::last_activity(InputLog{}, 1.0), std::nullopt);
  EXPECT_EQ(events::last_activity(events::activity_index(InputLog{}), 1.0), std::nullopt);
}

TEST(EventsLastActivity, IndexMatchesTheScanOnUnsortedLists) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> time(-1.0, 10.0);
  InputLog log;
  for (int i = 0; i < 300; ++i) log.moves.push_back({time(rng), 0, 0});
  for (int i = 0; i < 50; ++i) log.clicks.push_back({time(rng), 0, 0, MouseButton::Left});
  for (int i = 0; i < 80; ++i) log.typing.push_back(time(rng));
  for (int i = 0; i < 40; ++i) log.scrolls.push_back(time(rng));
  log.typing.push_back(kNaN);
  log.moves.push_back({log.typing[3], 0, 0});  // a duplicate time
  const auto index = events::activity_index(log);
  for (int i = 0; i < 2000; ++i) {
    double t = time(rng) * 1.2;
    ASSERT_EQ(events::last_activity(index, t), events::last_activity(log, t)) << t;
  }
  for (double t : {log.moves[5].t, log.typing[3], -2.0, 20.0}) {
    EXPECT_EQ(events::last_activity(index, t), events::last_activity(log, t)) << t;
  }
}

using Ranges = std::vector<std::pair<double, double>>;

TEST(EventsIdleRanges, GapsLongerThanMinGapShrunkByMargin) {
  struct Case {
    const char* name;
    std::vector<double> typing;
    double end;
    Ranges out;
  };
  const Case cases[] = {
      {"empty log", {}, 10.0, {{0.4, 9.6}}},
      {"gap of exactly min_gap is not idle", {1.0, 3.0}, 3.0, {}},
      {"one gap", {1.0, 3.5}, 5.0, {{1.4, 3.1}}},
      {"events beyond end take part", {12.0}, 5.0, {{0.4, 4.6}, {5.4, 11.6}}},
      {"unsorted input", {8.0, 1.0}, 9.0, {{1.4, 7.6}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InputLog log;
    log.typing = c.typing;
    EXPECT_EQ(events::idle_ranges(log, c.end, 2.0, 0.4), c.out);
  }

  // Every counted list takes part; keys and shapes do not.
  InputLog mixed;
  mixed.moves = {{3.0, 0, 0}};
  mixed.clicks = {{6.0, 0, 0, MouseButton::Left}};
  mixed.scrolls = {9.0};
  mixed.keys = {{1.5, true, false, false, false, "C"}};
  mixed.shapes = {{4.5, CursorKind::Text}};
  EXPECT_EQ(events::idle_ranges(mixed, 12.0, 2.0, 0.4), (Ranges{{0.4, 2.6}, {3.4, 5.6}, {6.4, 8.6}, {9.4, 11.6}}));
  // A margin that swallows the gap leaves nothing.
  EXPECT_EQ(events::idle_ranges(InputLog{}, 3.0, 2.0, 1.5), Ranges{});
}

}  // namespace
