#include <orv/core/timeline.hpp>

#include <orv/core/json.hpp>
#include <orv/core/project.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "timeline_reference.hpp"

namespace orv::core {
namespace {

using Segs = std::vector<ClipSegment>;
using Ranges = std::vector<std::pair<double, double>>;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

Timeline tl(Segs s) { return Timeline{std::move(s)}; }

std::string show(const std::optional<double>& v) { return v ? fmt::format("{}", *v) : "none"; }

std::string show(const Segs& segs) {
  std::string out;
  for (const auto& s : segs) out += fmt::format("{{{}, {}, {}}} ", s.src_start, s.src_end, s.speed);
  return out;
}

TEST(Timeline, OutputDuration) {
  struct Case {
    Segs segs;
    double want;
  };
  const Case cases[] = {
      {{}, 0.0},
      {{{0, 10, 1}}, 10.0},
      {{{0, 4, 1}, {6, 10, 2}}, 6.0},
      {{{0, 0, 1}}, 0.0},
      {{{0, 3, 1}, {3, 6, 4}, {6, 10, 1}}, 7.75},
  };
  for (const auto& c : cases) EXPECT_EQ(tl(c.segs).output_duration(), c.want) << show(c.segs);
}

// Output -> source at and around boundaries: the later segment wins, the end tolerance
// maps to the last src_end, a small negative time maps to the start.
TEST(Timeline, ToSourceBoundaries) {
  const Timeline one = tl({{0, 10, 1}});
  const Timeline cut = tl({{0, 4, 1}, {6, 10, 2}});
  const Timeline zero = tl({{0, 0, 1}});
  struct Case {
    const Timeline* t;
    double out;
    std::optional<double> want;
  };
  const Case cases[] = {
      {&one, 5, 5},
      {&one, 10, 10},
      {&one, 10 + 1e-10, 10},
      {&one, 10 + 2e-9, std::nullopt},
      {&one, 10.5, std::nullopt},
      {&one, -0.5, std::nullopt},
      {&one, -1e-10, 0},
      {&one, kNaN, std::nullopt},
      {&cut, 4, 6},
      {&cut, 5, 8},
      {&cut, 6, 10},
      {&cut, 3.999, 3.999},
      {&zero, 0, 0},
      {&zero, 1e-10, 0},
      {&zero, 1e-3, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(show(c.t->to_source(c.out)), show(c.want)) << show(c.t->segments) << "at " << c.out;
  }
  EXPECT_FALSE(Timeline{}.to_source(0).has_value());
}

TEST(Timeline, ToOutput) {
  const Timeline cut = tl({{0, 4, 1}, {6, 10, 2}});
  struct Case {
    double src;
    std::optional<double> want;
  };
  const Case cases[] = {
      {8, 5},
      {4, 4},
      {6, 4},
      {5, std::nullopt},
      {0, 0},
      {10, 6},
      {-1, std::nullopt},
      {10.1, std::nullopt},
      {kNaN, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(show(cut.to_output(c.src)), show(c.want)) << "source " << c.src;
}

TEST(Timeline, SplitAt) {
  struct Case {
    Segs segs;
    double t;
    bool want;
    Segs after;
  };
  const Case cases[] = {
      {{{0, 10, 1}}, 5, true, {{0, 5, 1}, {5, 10, 1}}},
      {{{0, 10, 1}}, 0.03, false, {{0, 10, 1}}},
      {{{0, 10, 1}}, 9.96, false, {{0, 10, 1}}},
      {{{0, 10, 1}}, 0.05, true, {{0, 0.05, 1}, {0.05, 10, 1}}},
      {{{0, 10, 1}}, 10, false, {{0, 10, 1}}},
      {{{0, 10, 1}}, 10.5, false, {{0, 10, 1}}},
      {{{0, 10, 1}}, -1, false, {{0, 10, 1}}},
      {{{0, 10, 1}}, kNaN, false, {{0, 10, 1}}},
      {{{0, 4, 1}, {6, 10, 2}}, 5, true, {{0, 4, 1}, {6, 8, 2}, {8, 10, 2}}},
      // At the boundary the later segment is found, whose first piece would be empty.
      {{{0, 4, 1}, {6, 10, 2}}, 4, false, {{0, 4, 1}, {6, 10, 2}}},
      {{}, 0, false, {}},
  };
  for (const auto& c : cases) {
    Timeline t = tl(c.segs);
    double before = t.output_duration();
    EXPECT_EQ(t.split_at(c.t), c.want) << show(c.segs) << "at " << c.t;
    EXPECT_EQ(t.segments, c.after) << show(t.segments);
    EXPECT_DOUBLE_EQ(t.output_duration(), before);
  }
}

TEST(Timeline, SetSpeed) {
  struct Case {
    Segs segs;
    Ranges ranges;
    double speed;
    Segs want;
  };
  const Case cases[] = {
      {{{0, 10, 1}}, {{2, 5}}, 4, {{0, 2, 1}, {2, 5, 4}, {5, 10, 1}}},
      {{{0, 10, 1}}, {{0.03, 5}}, 4, {{0, 5, 4}, {5, 10, 1}}},
      {{{0, 10, 1}}, {{2, 9.98}}, 4, {{0, 2, 1}, {2, 10, 4}}},
      {{{0, 10, 1}}, {{2, 2.04}}, 4, {{0, 10, 1}}},
      {{{0, 10, 1}}, {{-5, 20}}, 4, {{0, 10, 4}}},
      {{{0, 10, 1}}, {{5, 2}}, 4, {{0, 10, 1}}},
      {{{0, 10, 1}}, {}, 4, {{0, 10, 1}}},
      {{{0, 10, 1}}, {{2, 5}}, 100, {{0, 2, 1}, {2, 5, 16}, {5, 10, 1}}},
      {{{0, 10, 1}}, {{2, 5}}, 0.1, {{0, 2, 1}, {2, 5, 0.25}, {5, 10, 1}}},
      {{{0, 10, 1}}, {{2, 5}}, -kInf, {{0, 2, 1}, {2, 5, 0.25}, {5, 10, 1}}},
      {{{0, 10, 1}}, {{2, 5}}, kNaN, {{0, 10, 1}}},
      {{{0, 10, 1}}, {{kNaN, 5}, {2, kNaN}}, 4, {{0, 10, 1}}},
      // Overlapping ranges: the first one wins, neighbours of equal speed stay apart.
      {{{0, 10, 1}}, {{2, 5}, {4, 8}}, 4, {{0, 2, 1}, {2, 5, 4}, {5, 8, 4}, {8, 10, 1}}},
      {{{0, 10, 1}}, {{4, 8}, {2, 5}}, 4, {{0, 2, 1}, {2, 4, 4}, {4, 8, 4}, {8, 10, 1}}},
      // Mixed segments: a sped-up segment is left alone, a cut stays a cut.
      {{{0, 10, 2}}, {{2, 5}}, 4, {{0, 10, 2}}},
      {{{0, 4, 1}, {4, 6, 2}, {6, 10, 1}}, {{3, 7}}, 8, {{0, 3, 1}, {3, 4, 8}, {4, 6, 2}, {6, 7, 8}, {7, 10, 1}}},
      {{{0, 4, 1}, {6, 10, 1}}, {{3, 7}}, 4, {{0, 3, 1}, {3, 4, 4}, {6, 7, 4}, {7, 10, 1}}},
      // Speed 1 + epsilon counts as normal; 1 + 2 epsilon does not.
      {{{0, 10, 1 + 2.220446049250313e-16}},
       {{2, 5}},
       4,
       {{0, 2, 1 + 2.220446049250313e-16}, {2, 5, 4}, {5, 10, 1 + 2.220446049250313e-16}}},
      {{{0, 10, 1 + 4.440892098500626e-16}}, {{2, 5}}, 4, {{0, 10, 1 + 4.440892098500626e-16}}},
      // Several ranges on one segment, in order.
      {{{0, 20, 1}},
       {{1, 2}, {5, 6}, {10, 12}},
       4,
       {{0, 1, 1}, {1, 2, 4}, {2, 5, 1}, {5, 6, 4}, {6, 10, 1}, {10, 12, 4}, {12, 20, 1}}},
      // A range at speed 1 leaves normal-speed pieces that a later range can split.
      {{{0, 10, 1}}, {{2, 8}, {4, 5}}, 1, {{0, 2, 1}, {2, 4, 1}, {4, 5, 1}, {5, 8, 1}, {8, 10, 1}}},
  };
  for (const auto& c : cases) {
    Timeline t = tl(c.segs);
    t.set_speed(c.ranges, c.speed);
    EXPECT_EQ(t.segments, c.want) << "from " << show(c.segs) << "got " << show(t.segments);
  }
}

TEST(Timeline, Reset) {
  struct Case {
    Segs segs;
    double duration;
    Segs want;
  };
  const Case cases[] = {
      {{{0, 2, 1}, {2, 5, 4}, {5, 8, 4}, {8, 10, 1}}, 10, {{0, 10, 1}}},
      {{{0, 4, 1}, {6, 10, 2}}, 10, {{0, 4, 1}, {6, 10, 1}}},
      {{{0, 10, 1}}, 9, {{0, 9, 1}}},
      {{}, 10, {}},
      // Joins within the merge tolerance only.
      {{{0, 2, 1}, {2 + 5e-10, 5, 4}}, 10, {{0, 5, 1}}},
      {{{0, 2, 1}, {2 + 1e-8, 5, 4}}, 10, {{0, 2, 1}, {2 + 1e-8, 5, 1}}},
      // A joined segment is limited to the duration too.
      {{{0, 2, 1}, {2, 5, 4}}, 3, {{0, 3, 1}}},
      // A limit never moves src_end below src_start; a bad duration counts as 0.
      {{{0, 0, 1}}, -3, {{0, 0, 1}}},
      {{{0, 10, 1}}, -3, {{0, 0, 1}}},
      {{{0, 10, 1}}, kNaN, {{0, 0, 1}}},
      {{{0, 4, 1}, {6, 10, 1}}, 5, {{0, 4, 1}, {6, 6, 1}}},
      {{{0, 10, 1}}, kInf, {{0, 10, 1}}},
  };
  for (const auto& c : cases) {
    Timeline t = tl(c.segs);
    t.reset(c.duration);
    EXPECT_EQ(t.segments, c.want) << "from " << show(c.segs) << "duration " << c.duration << " got "
                                  << show(t.segments);
  }
}

// Segments a file may hold: none of them adds output time or shows anything, and no
// operation turns them into NaN or loops on them.
TEST(Timeline, BadSegmentsShowNothing) {
  const double big = std::numeric_limits<double>::max();
  const ClipSegment bad[] = {
      {0, 5, 0},    {0, 5, -1},    {0, 5, kNaN}, {0, 5, kInf},   {5, 2, 1},      {kNaN, 5, 1},
      {0, kNaN, 1}, {-kInf, 5, 1}, {0, kInf, 1}, {-big, big, 1}, {0, big, 0.25}, {0, 1, 1e-310},
  };
  for (const ClipSegment& b : bad) {
    SCOPED_TRACE(show(Segs{b}));
    EXPECT_FALSE(timeline::output_length(b).has_value());
    Timeline t = tl({{0, 4, 1}, b, {6, 10, 2}});
    EXPECT_EQ(t.output_duration(), 6.0);
    EXPECT_EQ(show(t.to_source(4)), "6");
    EXPECT_EQ(show(t.to_source(6)), "10");
    EXPECT_EQ(show(t.to_output(8)), "5");
    EXPECT_EQ(show(t.to_output(3)), "3");

    Timeline alone = tl({b});
    EXPECT_EQ(alone.output_duration(), 0.0);
    EXPECT_FALSE(alone.to_source(0).has_value());
    EXPECT_FALSE(alone.split_at(0));
    alone.set_speed(Ranges{{-kInf, kInf}, {1, 3}}, 4);
    ASSERT_EQ(alone.segments.size(), 1u);  // untouched
    alone.reset(10);
    ASSERT_EQ(alone.segments.size(), 1u);
    EXPECT_FALSE(std::isnan(alone.output_duration()));
  }
  // Lengths that overflow only when summed: the later one is passed over.
  Timeline sum = tl({{0, big, 1}, {0, big, 1}, {0, 1, 1}});
  EXPECT_EQ(sum.output_duration(), big + 1);
  EXPECT_TRUE(std::isfinite(sum.output_duration()));
}

// Segments like these come from project.json as written: the timeline reads, and every
// operation on it stays finite, counting only the sound segments.
TEST(Timeline, BadSegmentsFromAFileLoad) {
  auto v =
      json::parse(R"({"segments": [[0, 4, 1], [4, 6, 0], [6, 8, -2], [9, 7, 1], [0, 1e308, 1e-300], [8, 10, 2]]})");
  ASSERT_TRUE(v);
  auto t = project::read_value<Timeline>(*v);
  ASSERT_TRUE(t) << t.error();
  ASSERT_EQ(t->segments.size(), 6u);
  EXPECT_EQ(t->output_duration(), 5.0);
  EXPECT_EQ(show(t->to_source(4.5)), "9");
  EXPECT_EQ(show(t->to_output(9)), "4.5");
  EXPECT_TRUE(t->split_at(4.5));
  t->set_speed(Ranges{{0, 20}}, 4);
  EXPECT_TRUE(std::isfinite(t->output_duration()));
  t->reset(10);
  EXPECT_TRUE(std::isfinite(t->output_duration()));
}

using reference::set_speed_by_rebuild;

// set_speed works segment by segment and finds the pieces a range meets by bisection;
// on random timelines (cuts, touching segments, sped-up ones, pieces near 0.05 s) and
// random ranges (overlapping, reversed, past the ends, on a 0.05 s grid to hit the
// limits exactly) it gives what the rebuild per range gives, over repeated calls.
TEST(Timeline, SetSpeedMatchesRebuildPerRange) {
  std::mt19937_64 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 3000; ++round) {
    const bool grid = round % 2 == 0;
    auto snap = [&](double x) { return grid ? std::round(x * 20) / 20 : x; };
    Segs segs;
    double src = snap(2 * unit(rng));
    for (int k = 0, n = 1 + static_cast<int>(rng() % 5); k < n; ++k) {
      double len = snap(rng() % 4 == 0 ? 0.12 * unit(rng) : 5 * unit(rng));
      segs.push_back({src, src + len, rng() % 3 == 0 ? 2.0 : 1.0});
      src = snap(src + len + (rng() % 2 == 0 ? 0.0 : 2 * unit(rng)));
    }
    Timeline t = tl(segs);
    Segs want = segs;
    for (double speed : {rng() % 2 == 0 ? 4.0 : 1.0, 8.0}) {
      Ranges ranges;
      for (int k = 0, n = static_cast<int>(rng() % 5); k < n; ++k) {
        double a = snap(1.2 * src * unit(rng) - 0.5);
        double b = snap(rng() % 6 == 0 ? a + 0.05 : a + 4 * (unit(rng) - 0.1));
        ranges.emplace_back(a, b);
      }
      t.set_speed(ranges, speed);
      want = set_speed_by_rebuild(want, ranges, speed);
      ASSERT_EQ(t.segments, want) << "from " << show(segs) << "got " << show(t.segments);
    }
  }
}

// Reset leaves a bad segment on its own: it neither continues a neighbour nor is continued.
TEST(Timeline, ResetDoesNotJoinBadSegments) {
  Timeline t = tl({{0, 2, 1}, {2, kNaN, 1}, {5, 3, 1}, {3, 6, 1}});
  t.reset(10);
  ASSERT_EQ(t.segments.size(), 4u);
  EXPECT_EQ(t.segments[0], (ClipSegment{0, 2, 1}));
  EXPECT_TRUE(std::isnan(t.segments[1].src_end));
  EXPECT_EQ(t.segments[2], (ClipSegment{5, 3, 1}));
  EXPECT_EQ(t.segments[3], (ClipSegment{3, 6, 1}));
  EXPECT_EQ(t.output_duration(), 5.0);
}

// Random valid timelines: output_duration is the sum of the segments' lengths, and
// output -> source -> output is the identity inside every segment, its first instant
// included (the later segment wins there, and a touching earlier one ends at that time).
TEST(Timeline, MappingRoundTripsOnRandomTimelines) {
  std::mt19937_64 rng(1234);
  std::uniform_real_distribution<double> len(0.06, 30.0), gap(0.0, 5.0), unit(0.0, 1.0);
  const double speeds[] = {1, 2, 4, 8, 0.25, 16, 1.5};
  for (int round = 0; round < 200; ++round) {
    Timeline t;
    double src = gap(rng);
    int n = 1 + static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      double l = len(rng);
      t.segments.push_back({src, src + l, speeds[rng() % std::size(speeds)]});
      src += l + (rng() % 3 == 0 ? 0.0 : gap(rng));
    }
    double sum = 0.0;
    for (const auto& s : t.segments) sum += (s.src_end - s.src_start) / s.speed;
    ASSERT_EQ(t.output_duration(), sum);

    double start = 0.0;
    for (const auto& s : t.segments) {
      double end = start + (s.src_end - s.src_start) / s.speed;
      for (int k = 0; k < 21; ++k) {
        // The first sample is the segment's own first instant, a boundary.
        double out = k == 0 ? start : start + (end - start) * unit(rng);
        if (out >= end) continue;
        std::optional<double> source = t.to_source(out);
        ASSERT_TRUE(source.has_value());
        ASSERT_GE(*source, s.src_start);
        ASSERT_LE(*source, s.src_end);
        std::optional<double> back = t.to_output(*source);
        ASSERT_TRUE(back.has_value());
        ASSERT_NEAR(*back, out, 1e-9) << show(t.segments);
      }
      start = end;
    }
    std::optional<double> at_end = t.to_source(sum);
    ASSERT_TRUE(at_end.has_value());
    ASSERT_NEAR(*at_end, t.segments.back().src_end, 1e-9);
    ASSERT_FALSE(t.to_source(sum + 2e-9).has_value());
  }
}

}  // namespace
}  // namespace orv::core
