/*
 * Checks the input event log from three sides: how sorting cleans its lists, what the time queries
 * answer, and how the log turns into JSON text and back. Many tests are a table of cases walked by
 * one loop, with the case's name, time or text added to a failure. Sorting and the queries are
 * checked on logs built by hand, while the JSON tests feed written text back into the reader and
 * compare whole logs. Error texts are compared in full, so their wording and column numbers are
 * part of the contract. No state passes from one test to another.
 */
#include <orv/core/events.hpp>

#include <gtest/gtest.h>

#include <bit>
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

// NaN equals nothing, not even itself, so a list that holds one never equals another list. The
// cases therefore expect it to be dropped, to give no result or to be refused, and never put it in
// an expected list.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using Shapes = std::vector<ShapeChange>;

// Entries below time 0 collapse into a single one at 0, which carries the kind in force when the
// first frame appears. In the first case -0.1 is the greatest negative time, so Arrow moves to 0;
// the Arrow at 0.5 then changes nothing and is dropped, and Text at 0.9 stays.
TEST(InputLogSort, ShapesBeforeTheFirstFrameLeaveTheirLastKindAtZero) {
  struct Case {
    const char* name;
    Shapes in;
    Shapes out;
  };
  // The cases pin the order of the steps. The entry for time 0 goes to the end of the list before
  // a stable sort, so it follows an entry already at 0, and it therefore decides the kind from
  // there on. Runs of one kind are merged only after sorting: Text at 3, 1 and 2 becomes the
  // single entry at 1.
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
      // The sign needs a check of its own because -0.0 == 0.0, so comparing the times would pass
      // even if the two zeros had changed places.
      EXPECT_EQ(std::signbit(log.shapes[i].t), std::signbit(c.out[i].t)) << i;
      EXPECT_EQ(log.shapes[i].t, c.out[i].t) << i;
    }
  }
}

// The other lists have no carry-over to time 0: entries below 0 or at NaN simply go. The two moves
// at 0.5 have different positions, (1,1) and (4,4), so the expected list also shows that equal
// times keep their input order.
TEST(InputLogSort, DropsNegativeAndNaNTimesAndSortsStably) {
  InputLog log;
  log.moves = {{0.5, 1, 1}, {-0.01, 2, 2}, {0.0, 3, 3}, {0.5, 4, 4}, {kNaN, 5, 5}, {0.2, 6, 6}};
  log.clicks = {{-0.5, 0, 0, MouseButton::Left}, {1.0, 1, 1, MouseButton::Right}};
  log.keys = {{2.0, true, false, false, false, "B"},
              {-1.0, false, false, false, false, "X"},
              {1.0, false, true, false, false, "A"}};
  log.typing = {3.0, -0.0, kNaN, 1.0, -2.0};
  // Infinity is neither below 0 nor NaN, so sorting keeps it and puts it last. It is only refused
  // later, when the log is written as JSON.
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

// Outside the recorded span the position is held at the nearest end; inside, it is linear between
// the moves on either side. For two at 1.5, half of the second from 1.0 to 2.0 has passed, so
// (0,0) to (10,20) gives (5,10). An empty log and a NaN time give no position.
TEST(EventsPositionAt, InterpolatesBetweenMoves) {
  InputLog two;
  two.moves = {{1.0, 0, 0}, {2.0, 10, 20}};
  InputLog ties;
  ties.moves = {{0.5, 0, 0}, {1.0, 2, 2}, {1.0, 4, 4}, {2.0, 8, 8}};
  InputLog one;
  one.moves = {{3.0, 7, -9}};
  struct Case {
    // The cases point at the logs declared in this test instead of copying them, so those logs
    // must outlive the table.
    const InputLog* log;
    double t;
    Pos pos;
  };
  const InputLog empty;
  // With two moves at 1.0, the last one counts. The interval after it then runs from (4,4) at 1.0
  // to (8,8) at 2.0, giving (6,6) at 1.5, and no division by the zero length between the tied
  // moves can occur.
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

// Typing, moves, clicks and scrolls count as activity, while keys and shapes do not. The key at
// 2.95 and the shape at 2.97 lie closer to 3.0 than the typing at 2.9, so the answer 2.9 shows
// that both are ignored. The limit is inclusive: asking at 1.0 finds the move at 1.0, and asking
// at 0.99 falls back to the click at 0.5.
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
  // The same question can be put to the log itself or to an index built from it once. Both must
  // give the same answer for every case, including no value for NaN and for times before the first
  // event.
  const auto index = events::activity_index(log);
  for (const Case& c : cases) {
    EXPECT_EQ(events::last_activity(log, c.t), c.last) << c.t;
    EXPECT_EQ(events::last_activity(index, c.t), c.last) << c.t;
  }
  EXPECT_EQ(events::last_activity(InputLog{}, 1.0), std::nullopt);
  EXPECT_EQ(events::last_activity(events::activity_index(InputLog{}), 1.0), std::nullopt);
}

// The log is deliberately left unsorted, so neither the index nor the scan may rely on sort having
// run. The scan serves as the reference for the index. No expected number is written down, because
// the values that a standard distribution draws can differ between library implementations.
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
    // The factor stretches the queries to about -1.2 up to 12, past both ends of the event times,
    // so the cases with no earlier event and with all events earlier come up too.
    double t = time(rng) * 1.2;
    ASSERT_EQ(events::last_activity(index, t), events::last_activity(log, t)) << t;
  }
  // Random queries practically never hit an event time exactly. These use two stored times, one of
  // them present in both typing and moves, to test the inclusive limit, plus one time below and
  // one above all events.
  for (double t : {log.moves[5].t, log.typing[3], -2.0, 20.0}) {
    EXPECT_EQ(events::last_activity(index, t), events::last_activity(log, t)) << t;
  }
}

using Ranges = std::vector<std::pair<double, double>>;

// The start at 0 and the given end act as events of their own, so silence at either edge counts as
// a gap. Only gaps strictly longer than 2.0 are kept, and each loses 0.4 at both ends. For typing
// at 1.0 and 3.5 with end 5.0, the gaps are 1.0, 2.5 and 1.5, which leaves 1.4 to 3.1.
TEST(EventsIdleRanges, GapsLongerThanMinGapShrunkByMargin) {
  struct Case {
    const char* name;
    std::vector<double> typing;
    double end;
    Ranges out;
  };
  // An event past the end does not replace the end as a border: with typing at 12 and end 5 the
  // points are 0, 5 and 12, hence two ranges. The expected values are compared exactly, without a
  // tolerance.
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
  // The counted events cut 0 to 12 into four gaps of 3. If the key at 1.5 or the shape at 4.5
  // counted, it would split its gap into halves of 1.5, too short to be idle, and a range would be
  // missing.
  EXPECT_EQ(events::idle_ranges(mixed, 12.0, 2.0, 0.4), (Ranges{{0.4, 2.6}, {3.4, 5.6}, {6.4, 8.6}, {9.4, 11.6}}));
  // A margin that swallows the gap leaves nothing.
  EXPECT_EQ(events::idle_ranges(InputLog{}, 3.0, 2.0, 1.5), Ranges{});
}

// ---- events.json ----

constexpr std::string_view kExample =
    R"({"moves":[{"t":0.25,"x":12.0,"y":40.0}],"clicks":[],"keys":[{"t":1.5,"ctrl":true,"alt":false,"shift":false,)"
    R"("win":false,"key":"C"}],"typing":[],"scrolls":[],"shapes":[]})";

// Fixes the text byte for byte: the order of the lists and fields, no spaces, whole numbers
// written with ".0", and empty lists written out instead of left out.
TEST(EventsJson, WritesTheCompactFile) {
  InputLog log;
  log.moves = {{0.25, 12.0f, 40.0f}};
  log.keys = {{1.5, true, false, false, false, "C"}};
  auto text = events::to_json(log);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, kExample);
  EXPECT_EQ(events::from_json(*text), log);

  InputLog empty;
  EXPECT_EQ(*events::to_json(empty), R"({"moves":[],"clicks":[],"keys":[],"typing":[],"scrolls":[],"shapes":[]})");
}

// Builds a log that is hard to write and read back exactly: whole and fractional positions, every
// button and cursor kind, and key names with a quote, a backslash, a line feed and a non-ASCII
// letter. Values inside braces are evaluated left to right, so the order of the draws is fixed.
InputLog random_log(std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> time(0.0, 3600.0);
  std::uniform_real_distribution<float> px(-4000.0f, 4000.0f);
  InputLog log;
  for (int i = 0; i < 200; ++i) log.moves.push_back({time(rng), std::round(px(rng)), px(rng)});
  for (int i = 0; i < 20; ++i) log.clicks.push_back({time(rng), px(rng), px(rng), MouseButton(rng() % 3)});
  for (int i = 0; i < 20; ++i) {
    log.keys.push_back({time(rng), rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0,
                        i % 3 == 0   ? "F4"
                        : i % 3 == 1 ? "\"q\\\n\xc3\xa9"
                                     : "Left"});
  }
  for (int i = 0; i < 50; ++i) log.typing.push_back(time(rng));
  // The factor makes the times a few millionths at most, small enough to need the exponent form;
  // the first entry covers a plain 0.
  for (int i = 0; i < 30; ++i) log.scrolls.push_back(i == 0 ? 0.0 : time(rng) * 1e-9);
  for (int i = 0; i < 12; ++i) log.shapes.push_back({time(rng), CursorKind(i)});
  // The largest finite float and the smallest one above 0, followed by the smallest double above
  // 0, cover the ends of both number ranges.
  log.moves.push_back({1e21, 3.4028235e38f, 1e-45f});
  log.typing.push_back(5e-324);
  return log;
}

TEST(EventsJson, RoundTripsEveryValueExactly) {
  for (std::uint64_t seed : {1u, 2u, 3u}) {
    InputLog log = random_log(seed);
    auto text = events::to_json(log);
    ASSERT_TRUE(text);
    // Some key names contain a line feed, so this also shows that it is written as an escape and
    // not as a raw byte.
    EXPECT_EQ(text->find_first_of(" \t\r\n"), std::string::npos);
    auto back = events::from_json(*text);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, log);
    // Comparing the text again catches what comparing logs cannot, such as a zero that lost its
    // sign.
    EXPECT_EQ(*events::to_json(*back), *text);
  }
}

TEST(EventsJson, PositionsRoundOnceToTheNearestFloat) {
  // Just above the midpoint between 1 and the next float; its nearest double is the
  // midpoint itself, which a narrowing would round down to 1.
  auto r = events::from_json(R"({"moves":[{"t":0,"x":1.00000005960464477539062501,"y":1.00000005960464477539062499}],)"
                             R"("clicks":[],"keys":[],"typing":[]})");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->moves[0].x, std::nextafter(1.0f, 2.0f));
  EXPECT_EQ(r->moves[0].y, 1.0f);

  // A float whose shortest text lies on the double that is a tie between two floats.
  InputLog log;
  // The two floats are neighbours, the first with an odd last bit and the second with an even one.
  // Reading the first one's text as a double and then narrowing would resolve the tie to the even
  // neighbour and turn x into y, so positions must be read straight to float.
  log.moves = {{0.0, std::bit_cast<float>(0x15ae43fdu), std::bit_cast<float>(0x15ae43feu)}};
  auto text = events::to_json(log);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("7.038531e-26"), std::string::npos) << *text;
  auto back = events::from_json(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->moves[0].x), 0x15ae43fdu);
  EXPECT_EQ(std::bit_cast<std::uint32_t>(back->moves[0].y), 0x15ae43feu);
}

// JSON has no spelling for NaN or infinity, so writing fails as a whole. The message leads to the
// value: list, index and, for records, the field.
TEST(EventsJson, RefusesToWriteNonFiniteNumbers) {
  InputLog log;
  log.moves = {{0.0, 1, 1}, {1.0, 2, std::numeric_limits<float>::infinity()}};
  auto r = events::to_json(log);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "moves[1].y is not a finite number");
  InputLog typing;
  typing.typing = {1.0, kNaN};
  ASSERT_FALSE(events::to_json(typing));
  EXPECT_EQ(events::to_json(typing).error().message(), "typing[1] is not a finite number");
}

TEST(EventsJson, ReadsEveryAcceptedForm) {
  InputLog move_only;
  move_only.moves = {{1.0, 2.0f, 3.0f}};
  InputLog click;
  click.clicks = {{1.0, 2.0f, 3.0f, MouseButton::Right}};
  InputLog shape;
  shape.shapes = {{0.5, CursorKind::ResizeNesw}};
  InputLog lists;
  lists.typing = {1.0, 2.5};
  lists.scrolls = {3.0};
  struct Case {
    std::string_view text;
    InputLog log;
  };
  const Case cases[] = {
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[]})", InputLog{}},
      {R"({"typing":[],"keys":[],"clicks":[],"moves":[],"version":{"a":[1,{"b":null}]}})", InputLog{}},
      {R"([[],[],[],[]])", InputLog{}},
      {R"([[[1,2,3]],[],[],[]])", move_only},
      {R"({"moves":[{"y":3,"note":"x","x":2,"t":1}],"clicks":[],"keys":[],"typing":[]})", move_only},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":"Right"}],"keys":[],"typing":[]})", click},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":{"Right":null}}],"keys":[],"typing":[]})", click},
      {R"({"moves":[],"clicks":[[1,2,3,"Right"]],"keys":[],"typing":[]})", click},
      {R"([[],[],[],[],[],[{"kind":"ResizeNesw","t":0.5}]])", shape},
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[1,2.5],"scrolls":[3e0]})", lists},
      {" {\n  \"moves\" : [ ] ,\r\n\t\"clicks\":[],\"keys\":[],\"typing\":[1, 25e-1],\"scrolls\":[3]\n} \n", lists},
      {R"({"\u006doves":[],"clicks":[],"keys":[],"typing":[]})", InputLog{}},
  };
  for (const Case& c : cases) {
    auto r = events::from_json(c.text);
    ASSERT_TRUE(r) << c.text << ": " << r.error();
    EXPECT_EQ(*r, c.log) << c.text;
  }
}

TEST(EventsJson, ErrorsCarryTheirPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // A column is the number of bytes of the line read when the error is raised. A missing field
  // shows only at the closing brace, hence column 34 for the 34-byte text without typing, and the
  // first missing field in declaration order is named. A duplicate is reported right after its
  // key. A wrong scalar is reported after it has been read, but a wrong array or object before its
  // opening bracket: column 9 for the map given as moves. Reading stops at the first error, so
  // many texts can end unclosed.
  const Case cases[] = {
      // the log itself
      {"", "EOF while parsing a value at line 1 column 0"},
      {"5", "invalid type: integer `5`, expected struct InputLog at line 1 column 1"},
      {"null", "invalid type: null, expected struct InputLog at line 1 column 4"},
      {R"({"moves":[],"clicks":[],"keys":[]})", "missing field `typing` at line 1 column 34"},
      {R"({"keys":[],"scrolls":[]})", "missing field `moves` at line 1 column 24"},
      {R"({"moves":[],"moves":[]})", "duplicate field `moves` at line 1 column 19"},
      {R"({"moves":[] ,"moves" :[]})", "duplicate field `moves` at line 1 column 21"},
      {R"([[],[],[]])", "invalid length 3, expected struct InputLog with 6 elements at line 1 column 10"},
      {R"([[],[],[],[],[],[],[]])", "invalid length 7, expected fewer elements in array at line 1 column 22"},
      {R"({"moves":{}})", "invalid type: map, expected a sequence at line 1 column 9"},
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[]}x)", "trailing characters at line 1 column 47"},
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[]},)", "trailing characters at line 1 column 47"},
      {R"({"moves":[)", "EOF while parsing a list at line 1 column 10"},
      {R"({"moves":[] "clicks":[]})", "expected `,` or `}` at line 1 column 13"},
      // element records
      {R"({"moves":[{"t":1,"x":2}])", "missing field `y` at line 1 column 23"},
      {R"({"moves":[{"t":1,"t":2}])", "duplicate field `t` at line 1 column 20"},
      {R"({"moves":[[1,2]])", "invalid length 2, expected struct MouseMove with 3 elements at line 1 column 15"},
      {R"({"moves":[[1,2,3,4]])", "invalid length 4, expected fewer elements in array at line 1 column 19"},
      {R"({"moves":[{"t":"a"}])", "invalid type: string \"a\", expected f64 at line 1 column 18"},
      {R"({"moves":[{"t":null}])", "invalid type: null, expected f64 at line 1 column 19"},
      {R"({"moves":[{"t":[]}])", "invalid type: sequence, expected f64 at line 1 column 15"},
      {R"({"moves":[{"t":1,"x":1e39}])", "invalid value: floating point `1e39`, expected f32 at line 1 column 25"},
      {R"({"moves":[5])", "invalid type: integer `5`, expected struct MouseMove at line 1 column 11"},
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[1,"a"]})",
       "invalid type: string \"a\", expected f64 at line 1 column 49"},
      {R"({"moves":[],"clicks":[],"keys":[{"t":1,"ctrl":1}])",
       "invalid type: integer `1`, expected a boolean at line 1 column 47"},
      {R"({"moves":[],"clicks":[],"keys":[[1,true,false,false,false,5]])",
       "invalid type: integer `5`, expected a string at line 1 column 59"},
      // enumerations
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":"Up"}])",
       "unknown variant `Up`, expected one of `Left`, `Right`, `Middle` at line 1 column 54"},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":{"Right":1}}])",
       "invalid type: integer `1`, expected unit at line 1 column 60"},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":5}])", "expected value at line 1 column 51"},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":{}}])", "expected value at line 1 column 52"},
      {R"({"moves":[],"clicks":[{"t":1,"x":2,"y":3,"button":{"Left":null,"Right":null}}])",
       "expected value at line 1 column 62"},
      {R"({"moves":[],"clicks":[],"keys":[],"typing":[],"shapes":[{"t":0,"kind":"arrow"}])",
       "unknown variant `arrow`, expected one of `Arrow`, `Text`, `Pointer`, `Crosshair`, `Move`, `ResizeEw`, "
       "`ResizeNs`, `ResizeNwse`, `ResizeNesw`, `NotAllowed`, `Wait`, `Hidden` at line 1 column 77"},
      // positions across lines
      {"{\n  \"moves\": [\n    {\"t\": 1, \"x\": 2}\n  ]\n}", "missing field `y` at line 3 column 20"},
      {"{\"moves\":[],\n\"clicks\":[],\n\"keys\":[],\n\"typing\":[]\n,\"moves\":[]}",
       "duplicate field `moves` at line 5 column 8"},
  };
  for (const Case& c : cases) {
    auto r = events::from_json(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
}

}  // namespace
