/*
 * Checks that turning an input log into a cursor track, sampled 240 times a second, gives the
 * right positions and visibility, and that reading the track back at any time blends neighbouring
 * samples. The small helpers build settings and a simple log, which go through smooth_track and
 * then into sample or direct looks at the two vectors. Expected values come from hand-worked
 * tables, from the spring's formula, or from literal_track, a plain second rendition of the
 * algorithm. Many comparisons are exact, so the order and precision of the arithmetic here matter
 * as much as the formulas.
 */
#include <orv/core/cursor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orv::core;

CursorSettings settings(float smoothing, bool remove_shake = false, bool hide_when_idle = false) {
  CursorSettings s;
  s.smoothing = smoothing;
  s.remove_shake = remove_shake;
  s.hide_when_idle = hide_when_idle;
  return s;
}

// The pointer travels for one second to (240, 120), then a repeated position holds it there for
// another second, which gives a smoothed track time to settle.
InputLog line_log() {
  InputLog log;
  log.moves = {{0.0, 0.0f, 0.0f}, {1.0, 240.0f, 120.0f}, {2.0, 240.0f, 120.0f}};
  return log;
}

TEST(CursorTrack, EmptyWithoutMovesOrDuration) {
  InputLog no_moves;
  // The click carries a position of its own, yet only moves place the cursor, so a log with clicks
  // alone still gives an empty track.
  no_moves.clicks = {{1.0, 5, 5, MouseButton::Left}};
  EXPECT_TRUE(cursor::smooth_track(no_moves, 5.0, settings(0.6f)).positions.empty());
  for (double d : {0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()})
    EXPECT_TRUE(cursor::smooth_track(line_log(), d, settings(0.6f)).positions.empty()) << d;
  EXPECT_FALSE(cursor::sample(CursorTrack{}, 1.0));
  CursorTrack t = cursor::smooth_track(line_log(), 2.0, settings(0.6f));
  // Both ends are sampled: 2 s x 240 + 1 = 481. A duration off the grid rounds up, so 2.001 s
  // gives 480.24, then 481 intervals and 482 samples.
  EXPECT_EQ(t.positions.size(), 481u);
  EXPECT_EQ(t.visibility.size(), 481u);
  EXPECT_EQ(cursor::smooth_track(line_log(), 2.001, settings(0.6f)).positions.size(), 482u);
}

TEST(CursorTrack, NoSmoothingFollowsMovesExactly) {
  const InputLog log = line_log();
  // Negative and NaN smoothing must act as 0, where the track is the logged path itself with no
  // spring.
  for (float s : {0.0f, -0.5f, std::nanf("")}) {
    CursorTrack t = cursor::smooth_track(log, 2.0, settings(s));
    for (std::size_t i = 0; i < t.positions.size(); ++i) {
      // The time is the index times 1/240, not the index divided by 240. The two can differ in the
      // last bit, which could break the exact comparison below.
      auto p = *events::position_at(log, static_cast<double>(i) * (1.0 / 240.0));
      ASSERT_EQ(t.positions[i], (Vec2{p.first, p.second})) << "smoothing " << s << " sample " << i;
    }
  }
}

TEST(CursorTrack, MatchesInputLogQueriesOnRandomLogs) {
  // The track reads the log sample by sample; it must see what events::position_at and
  // events::last_activity give, with repeated move times, a move before time 0, gaps,
  // and activity lists out of order.
  std::mt19937 rng(99);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int iter = 0; iter < 20; ++iter) {
    InputLog log;
    // Odd logs start before time 0. Even ones start at 0.3 s, so their first samples come before
    // any move and must still have a position.
    double t = iter % 2 ? -0.2 : 0.3;
    for (int i = 0; i < 300; ++i) {
      log.moves.push_back({t, static_cast<float>(unit(rng) * 1000), static_cast<float>(unit(rng) * 1000)});
      const double r = unit(rng);
      // One step in five repeats the previous time, most are under 20 ms, and a tenth last up to 2
      // s, long enough for a complete idle fade.
      t += r < 0.2 ? 0.0 : r < 0.9 ? unit(rng) * 0.02 : unit(rng) * 2.0;
    }
    for (int i = 0; i < 10; ++i) log.typing.push_back(unit(rng) * (t + 2));
    for (int i = 0; i < 5; ++i) log.scrolls.push_back(unit(rng) * (t + 2));
    for (int i = 0; i < 5; ++i) log.clicks.push_back({unit(rng) * (t + 2), 1.0f, 1.0f, MouseButton::Left});
    const double duration = t + 3.0;
    CursorTrack track = cursor::smooth_track(log, duration, settings(0.0f, false, true));
    ASSERT_EQ(track.positions.size(), static_cast<std::size_t>(std::ceil(duration * 240)) + 1);
    for (std::size_t i = 0; i < track.positions.size(); ++i) {
      const double ti = static_cast<double>(i) * (1.0 / 240.0);
      const auto p = *events::position_at(log, ti);
      ASSERT_EQ(track.positions[i], (Vec2{p.first, p.second})) << "log " << iter << " sample " << i;
      float vis = 1.0f;
      // The cursor stays fully visible through 1.5 s of idleness, then fades linearly over 0.3 s:
      // idle for 1.65 s gives 1 - 0.15 / 0.3 = 0.5.
      if (auto l = events::last_activity(log, ti); l && ti - *l > 1.5)
        vis = static_cast<float>(std::clamp(1.0 - (ti - *l - 1.5) / 0.3, 0.0, 1.0));
      ASSERT_EQ(track.visibility[i], vis) << "log " << iter << " sample " << i;
    }
  }
}

TEST(CursorTrack, SpringLagsThenSettles) {
  const InputLog log = line_log();
  CursorTrack t = cursor::smooth_track(log, 2.0, settings(0.6f));
  // Behind the moving pointer, never overshooting the line, settled by the end.
  const Vec2 half = t.positions[120];
  // Sample 120 is at 0.5 s, when the pointer is halfway, at x = 120. A value above 0 also shows
  // that positions are interpolated between moves, as none is logged between 0 and 1 s.
  EXPECT_GT(half.x, 0.0f);
  EXPECT_LT(half.x, 120.0f);
  for (const auto& p : t.positions) EXPECT_LE(p.x, 240.0f + 1e-3f);
  EXPECT_NEAR(t.positions.back().x, 240.0f, 0.01f);
  EXPECT_NEAR(t.positions.back().y, 120.0f, 0.01f);
  // Smoothing above 1 behaves as 1.
  EXPECT_EQ(cursor::smooth_track(log, 2.0, settings(3.0f)), cursor::smooth_track(log, 2.0, settings(1.0f)));
  // Guards the check above: it would also pass if smoothing had no effect at all.
  EXPECT_NE(cursor::smooth_track(log, 2.0, settings(0.5f)), cursor::smooth_track(log, 2.0, settings(1.0f)));
}

TEST(CursorTrack, SpringIsCriticallyDampedAtTheSettingsRate) {
  // The pointer jumps by 100 px just after 0: every sample is the exact critically damped
  // response 100 - 100 (1 + w t) e^(-w t), with w = 6.6 / (0.45 x smoothing clamped to 1).
  InputLog log;
  // The jump falls between samples 0 and 1, so sample 0 still reads the old position and sample 1
  // is the first to chase the new one.
  log.moves = {{0.0, 0.0f, 50.0f}, {1e-6, 100.0f, 50.0f}};
  const struct {
    float smoothing;
    double omega;
  } cases[] = {
      {0.6f, 6.6 / (static_cast<double>(0.6f) * 0.45)},  // about 24.4 per second
      {1.0f, 6.6 / 0.45},                                // about 14.7 per second
      {2.5f, 6.6 / 0.45},
      {0.1f, 6.6 / (static_cast<double>(0.1f) * 0.45)},
  };
  for (const auto& c : cases) {
    CursorTrack t = cursor::smooth_track(log, 1.0, settings(c.smoothing));
    ASSERT_EQ(t.positions.size(), 241u);
    EXPECT_EQ(t.positions[0], (Vec2{0.0f, 50.0f})) << c.smoothing;
    for (std::size_t i : {1u, 2u, 5u, 12u, 24u, 60u, 120u, 240u}) {
      const double ti = static_cast<double>(i) / 240.0;
      // The sample that first sees the jump also advances the spring by one step, so sample i
      // holds i steps of response. At smoothing 0.6, sample 24 (0.1 s) has w t of about 2.44 and x
      // near 70.1.
      const double want = 100.0 - 100.0 * (1.0 + c.omega * ti) * std::exp(-c.omega * ti);
      EXPECT_NEAR(t.positions[i].x, want, 1e-3) << "smoothing " << c.smoothing << " sample " << i;
      EXPECT_EQ(t.positions[i].y, 50.0f) << "smoothing " << c.smoothing << " sample " << i;
    }
  }
}

TEST(CursorTrack, RemoveShakeIgnoresMovesUnderThreePixels) {
  // The threshold is straight-line distance and includes 3 itself. The diagonal case tells this
  // from a sum of the axes: 1.5 + 1.5 is 3, but the distance is about 2.12.
  const struct {
    const char* name;
    float dx, dy;
    bool moves;
  } cases[] = {
      {"tremor 2 px", 2.0f, 0.0f, false},
      {"diagonal 2.1 px", 1.5f, 1.5f, false},
      {"exactly 3 px", 3.0f, 0.0f, true},
      {"3 px up", 0.0f, -3.0f, true},
  };
  for (const auto& c : cases) {
    InputLog log;
    log.moves = {{0.0, 100.0f, 100.0f},
                 {0.5, 100.0f + c.dx, 100.0f + c.dy},
                 {1.0, 100.0f, 100.0f},
                 {1.5, 100.0f + c.dx, 100.0f + c.dy}};
    CursorTrack t = cursor::smooth_track(log, 2.0, settings(0.0f, true));
    const Vec2 end = t.positions.back();
    if (c.moves) {
      EXPECT_EQ(end, (Vec2{100.0f + c.dx, 100.0f + c.dy})) << c.name;
    } else {
      for (const auto& p : t.positions) ASSERT_EQ(p, (Vec2{100.0f, 100.0f})) << c.name;
    }
  }
}

TEST(CursorTrack, IdleFade) {
  InputLog log;
  log.moves = {{0.0, 10.0f, 10.0f}};
  // The pointer's move at 0 starts the first idle period and this key press ends it, so the fade
  // runs from 1.5 to 1.8 s and again from 4.5 to 4.8 s.
  log.typing = {3.0};
  CursorTrack t = cursor::smooth_track(log, 5.0, settings(0.6f, false, true));
  const struct {
    double t;
    float want;
  } cases[] = {
      {0.0, 1.0f}, {1.5, 1.0f},  {1.575, 0.75f}, {1.65, 0.5f},
      {1.8, 0.0f}, {2.5, 0.0f},  {3.0, 1.0f},  // the next event restores at once
      {4.5, 1.0f}, {4.65, 0.5f}, {5.0, 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(cursor::sample(t, c.t)->visibility, c.want, 1e-4) << c.t;
  // Index 720 is exactly 3.0 s. The sample before it is still hidden, so the cursor returns in a
  // single step with no fade-in.
  EXPECT_EQ(t.visibility[static_cast<std::size_t>(3.0 * 240)], 1.0f);
  EXPECT_LT(t.visibility[static_cast<std::size_t>(3.0 * 240) - 1], 0.001f);
  // Off: always visible. Before any activity: visible.
  for (float v : cursor::smooth_track(log, 5.0, settings(0.6f)).visibility) ASSERT_EQ(v, 1.0f);
  InputLog late;
  late.moves = {{4.0, 1.0f, 1.0f}};
  EXPECT_EQ(cursor::sample(cursor::smooth_track(late, 5.0, settings(0.0f, false, true)), 2.0)->visibility, 1.0f);
}

// The track's algorithm written out step by step, on the log queries themselves.
CursorTrack literal_track(const InputLog& log, double duration, const CursorSettings& cs) {
  CursorTrack out;
  if (duration <= 0.0 || log.moves.empty()) return out;
  const std::size_t n = static_cast<std::size_t>(std::ceil(duration * 240));
  const double sigma = std::min(std::max(cs.smoothing, 0.0f), 1.0f) * 0.45;
  const bool exact = sigma == 0.0;
  const double omega = exact ? INFINITY : 6.6 / sigma;
  const double e = std::exp(-omega / 240);
  const double h = 1.0 / 240;
  // The spring starts at rest on the pointer's position at time 0, so the track doesn't slide in
  // from the origin.
  const auto start = *events::position_at(log, 0.0);
  float T[2] = {start.first, start.second};
  double p[2] = {T[0], T[1]}, v[2] = {0.0, 0.0};
  for (std::size_t i = 0; i <= n; ++i) {
    const double ti = static_cast<double>(i) * (1.0 / 240);
    const auto got = events::position_at(log, ti);
    const float c[2] = {got ? got->first : T[0], got ? got->second : T[1]};
    const float dist = std::sqrt((c[0] - T[0]) * (c[0] - T[0]) + (c[1] - T[1]) * (c[1] - T[1]));
    // Distance is measured from the last accepted target, not the previous sample. Slow drift
    // therefore adds up and is followed once it reaches 3 px, while a tremor around one point
    // never moves the target.
    if (!cs.remove_shake || dist >= 3.0f) {
      T[0] = c[0];
      T[1] = c[1];
    }
    for (int k = 0; k < 2; ++k) {
      // Zero smoothing needs its own branch: omega is infinite there, and infinity times a zero
      // offset would turn the position into NaN.
      if (exact) {
        p[k] = T[k];
        v[k] = 0.0;
      } else {
        // This is the closed-form solution over one step with a fixed target, so it stays stable
        // for stiff springs such as smoothing 0.05, where omega is about 293. Both dx and a are
        // taken before p changes, because the velocity update needs the state from the start of
        // the step.
        const double dx = p[k] - T[k];
        const double a = omega * dx + v[k];
        p[k] = (dx + a * h) * e + T[k];
        v[k] = (v[k] - omega * a * h) * e;
      }
    }
    // Only the output is rounded to float. The state stays in double, so rounding doesn't build up
    // from sample to sample.
    out.positions.push_back(Vec2{static_cast<float>(p[0]), static_cast<float>(p[1])});
    float vis = 1.0f;
    if (cs.hide_when_idle) {
      if (auto l = events::last_activity(log, ti)) {
        const double idle = ti - *l;
        if (idle > 1.5) vis = static_cast<float>(std::min(std::max(1.0 - (idle - 1.5) / 0.3, 0.0), 1.0));
      }
    }
    out.visibility.push_back(vis);
  }
  return out;
}

TEST(CursorTrack, MatchesStepByStepRenditionOnRandomLogs) {
  // Every combination of the settings on jittery logs with pauses, small tremors and
  // activity of every kind; one log keeps its moves out of time order.
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  const float smoothings[] = {0.0f, 0.05f, 0.6f, 1.0f, 1.7f, -0.3f};
  for (int iter = 0; iter < 24; ++iter) {
    InputLog log;
    double t = unit(rng) * 0.5 - 0.1;
    float x = 500.0f, y = 400.0f;
    for (int i = 0; i < 400; ++i) {
      log.moves.push_back({t, x, y});
      const double r = unit(rng);
      const float step = r < 0.5 ? 2.5f : 40.0f;  // tremor or a real move
      x += static_cast<float>(unit(rng) * 2 - 1) * step;
      y += static_cast<float>(unit(rng) * 2 - 1) * step;
      t += r < 0.1 ? 0.0 : r < 0.95 ? unit(rng) * 0.01 : unit(rng) * 2.5;
    }
    // Swapping two moves breaks the time order in the last log only, and the track must still
    // agree with the log queries.
    if (iter == 23) std::swap(log.moves[10], log.moves[200]);
    for (int i = 0; i < 8; ++i) log.typing.push_back(unit(rng) * (t + 3));
    for (int i = 0; i < 4; ++i) log.scrolls.push_back(unit(rng) * (t + 3));
    for (int i = 0; i < 4; ++i) log.clicks.push_back({unit(rng) * (t + 3), x, y, MouseButton::Left});
    std::sort(log.typing.begin(), log.typing.end());
    // The random part of a sample interval puts the end off the grid, which exercises the rounding
    // up of the sample count.
    const double duration = t + 3.0 + unit(rng) / 240;
    // Six smoothings, two shake settings and two idle settings make 24 combinations, so the 24
    // logs cover each once. Changing the loop count or the list of smoothings breaks this.
    const CursorSettings cs = settings(smoothings[iter % 6], iter / 6 % 2 == 1, iter / 12 % 2 == 1);
    const CursorTrack got = cursor::smooth_track(log, duration, cs);
    const CursorTrack want = literal_track(log, duration, cs);
    ASSERT_EQ(got.positions.size(), want.positions.size()) << "log " << iter;
    for (std::size_t i = 0; i < want.positions.size(); ++i) {
      ASSERT_EQ(got.positions[i], want.positions[i]) << "log " << iter << " sample " << i;
      ASSERT_EQ(got.visibility[i], want.visibility[i]) << "log " << iter << " sample " << i;
    }
    // Reading it back: the linear blend of the two neighbours, weight in single precision.
    const auto last = static_cast<double>(want.positions.size() - 1);
    for (int k = 0; k < 50; ++k) {
      // Times run from 1 s before the start to about 1 s past the end, so clamping is tested on
      // both sides.
      const double at = unit(rng) * (duration + 2) - 1;
      const double f = std::min(std::max(at, 0.0) * 240, last);
      const auto i = static_cast<std::size_t>(std::floor(f));
      // At the last sample there is no right neighbour, so it blends with itself at weight 0.
      const std::size_t j = std::min<std::size_t>(i + 1, want.positions.size() - 1);
      const auto w = static_cast<float>(f - static_cast<double>(i));
      const Vec2 a = want.positions[i], b = want.positions[j];
      const auto s = cursor::sample(got, at);
      ASSERT_TRUE(s);
      EXPECT_EQ(s->position, (Vec2{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w})) << at;
      EXPECT_EQ(s->visibility, want.visibility[i] + (want.visibility[j] - want.visibility[i]) * w) << at;
    }
  }
}

TEST(CursorSample, InterpolatesAndClampsTime) {
  CursorTrack t;
  t.positions = {{0, 0}, {24, 48}, {48, 48}};
  t.visibility = {1.0f, 0.5f, 0.0f};
  // Halfway between the first two samples, 0.5 / 240 s gives (12, 24) and visibility 0.75. Times
  // outside the track take the nearest end, infinity reads the last sample and NaN the first.
  const struct {
    double t;
    Vec2 pos;
    float vis;
  } cases[] = {
      {-1.0, {0, 0}, 1.0f},        {0.0, {0, 0}, 1.0f},          {0.5 / 240, {12, 24}, 0.75f},
      {1.0 / 240, {24, 48}, 0.5f}, {1.5 / 240, {36, 48}, 0.25f}, {2.0 / 240, {48, 48}, 0.0f},
      {99.0, {48, 48}, 0.0f},      {std::nan(""), {0, 0}, 1.0f}, {INFINITY, {48, 48}, 0.0f},
  };
  for (const auto& c : cases) {
    auto s = cursor::sample(t, c.t);
    ASSERT_TRUE(s) << c.t;
    EXPECT_NEAR(s->position.x, c.pos.x, 1e-4) << c.t;
    EXPECT_NEAR(s->position.y, c.pos.y, 1e-4) << c.t;
    EXPECT_NEAR(s->visibility, c.vis, 1e-6) << c.t;
  }
}

}  // namespace
