/*
 * Tests the camera from its easing curve up to whole frame states. Table tests pin single values
 * of the curve, the clamping helpers, the camera path and the scene. Property tests feed in random
 * or extreme projects and compare the results with slower, direct calculations written here:
 * brute_bezier, reference_path and the plain namespace. One test compares twelve rendered frames
 * with a stored text file. A path holds 240 samples a second plus the one at time 0, so the tests
 * find a sample by multiplying seconds by 240.
 */
#include <orv/core/camera.hpp>
#include <orv/core/project.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "scene_checks.hpp"

namespace {

using namespace orv::core;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The recording covers the whole 16:9 canvas uncropped, so a fraction of the recording is the same
// fraction of the canvas: pixel (480, 540) is (0.25, 0.5).
ScreenPlacement full_placement() {
  ScreenPlacement p;
  p.screen = Rect{0.0f, 0.0f, 1.0f, 1.0f};
  p.crop = Rect{0.0f, 0.0f, 1.0f, 1.0f};
  p.canvas_aspect = 16.0f / 9.0f;
  p.source_width = 1920;
  p.source_height = 1080;
  return p;
}

ZoomSegment fixed_zoom(double start, double end, float scale, Vec2 focus = {0.5f, 0.5f}) {
  ZoomSegment z;
  z.start = start;
  z.end = end;
  z.scale = scale;
  z.mode = ZoomMode::Fixed;
  z.focus = focus;
  return z;
}

// Runs the path with an empty cursor track and no fill, so the result depends on the zooms, the
// speed and the duration alone; without a cursor the dead zone of 0.5 has nothing to act on.
std::vector<CameraSample> path_of(const std::vector<ZoomSegment>& zooms, float speed, double duration) {
  return camera::simulate_path(zooms, CursorTrack{}, full_placement(), duration, CameraSettings{speed, 0.5f}, false);
}

float scale_at(const std::vector<CameraSample>& path, double t) {
  return path.at(static_cast<std::size_t>(std::llround(t * 240.0))).scale;
}

// Zero padding lets the default 1920 x 1080 recording fill a wide canvas edge to edge. The edit
// state is made for the same 10 s as the source, so its timeline covers the whole recording.
Project base_project(std::uint32_t w = 1920, std::uint32_t h = 1080) {
  Project p;
  p.source.width = w;
  p.source.height = h;
  p.source.duration = 10.0;
  p.edit = new_edit_state(10.0);
  p.edit.background.padding = 0.0f;
  return p;
}

// ---- cubic_bezier ----

// Solves X(u) = x by dense bisection and returns Y(u): an independent inverse.
double brute_bezier(double x1, double y1, double x2, double y2, double x) {
  // The X coordinate of a curve from (0, 0) to (1, 1). For x1 and x2 within 0..1 it does not fall
  // as u grows, and the bisection below relies on that.
  auto bx = [&](double u) { return 3 * x1 * (1 - u) * (1 - u) * u + 3 * x2 * (1 - u) * u * u + u * u * u; };
  double lo = 0, hi = 1;
  // Each pass halves the interval, so 200 passes go far beyond what a double can resolve and the
  // error that remains is rounding.
  for (int i = 0; i < 200; ++i) {
    double mid = (lo + hi) / 2;
    (bx(mid) < x ? lo : hi) = mid;
  }
  double u = (lo + hi) / 2;
  return 3 * y1 * (1 - u) * (1 - u) * u + 3 * y2 * (1 - u) * u * u + u * u * u;
}

TEST(CubicBezier, MatchesBruteForceInverse) {
  struct Curve {
    double x1, y1, x2, y2;
  };
  // The first two curves are the ones the camera uses, for pans and for zooming in and out. The
  // last, with control points on its ends, is the straight line Y = X.
  const Curve curves[] = {{0.1, 0, 0.2, 1}, {0.35, 0, 0.1, 1}, {0.42, 0, 0.58, 1}, {0.9, 0.1, 0.1, 0.9}, {0, 0, 1, 1}};
  for (const auto& c : curves) {
    for (int i = 0; i <= 200; ++i) {
      const double p = i / 200.0;
      EXPECT_NEAR(camera::cubic_bezier(c.x1, c.y1, c.x2, c.y2, p), brute_bezier(c.x1, c.y1, c.x2, c.y2, p), 2e-6)
          << "curve (" << c.x1 << ", " << c.y1 << ", " << c.x2 << ", " << c.y2 << ") at " << p;
    }
  }
}

TEST(CubicBezier, ClampsProgressAndNeverReturnsNaN) {
  // Progress below 0 or NaN counts as 0 and above 1 as 1, infinities included, so a caller may
  // pass an unchecked quotient of times.
  const struct {
    double p, want;
  } cases[] = {{-1.0, 0.0}, {0.0, 0.0}, {1.0, 1.0}, {7.0, 1.0}, {std::nan(""), 0.0}, {-INFINITY, 0.0}, {INFINITY, 1.0}};
  for (const auto& c : cases) EXPECT_NEAR(camera::cubic_bezier(0.35, 0, 0.1, 1, c.p), c.want, 1e-9) << c.p;
}

// ---- clamp_center, sanitize_crop ----

TEST(ClampCenter, KeepsViewInsideBounds) {
  // The view spans 1 / scale of the canvas, so its centre must stay 0.5 / scale away from each
  // edge. At scale 5 that is 0.1: inside the screen rectangle x may run from 0.3 to 0.7 and y from
  // 0.2 to 0.8, so (0.3, 0.15) becomes (0.3, 0.2).
  const Rect unit{0, 0, 1, 1};
  const Rect screen{0.2f, 0.1f, 0.6f, 0.8f};
  const struct {
    Vec2 c;
    float scale;
    Rect r;
    Vec2 want;
  } cases[] = {
      {{0.5f, 0.5f}, 1.0f, unit, {0.5f, 0.5f}},
      {{0.0f, 1.0f}, 2.0f, unit, {0.25f, 0.75f}},  // corner: the view stops at the edge
      {{0.9f, 0.3f}, 4.0f, unit, {0.875f, 0.3f}},
      {{0.1f, 0.1f}, 1.0f, screen, {0.5f, 0.5f}},  // view wider than the bounds: centred
      {{0.3f, 0.15f}, 5.0f, screen, {0.3f, 0.2f}},
      {{kNaN, kNaN}, 2.0f, unit, {0.25f, 0.25f}},  // NaN takes the lower bound
      {{kInf, -kInf}, 2.0f, unit, {0.75f, 0.25f}},
      {{0.3f, 0.3f}, kNaN, unit, {0.5f, 0.5f}},  // scale NaN counts as 0.001
      {{0.3f, 0.3f}, 0.0f, unit, {0.5f, 0.5f}},
  };
  for (const auto& c : cases) {
    Vec2 got = camera::clamp_center(c.c, c.scale, c.r);
    EXPECT_FLOAT_EQ(got.x, c.want.x) << c.c.x << "," << c.c.y << " @" << c.scale;
    EXPECT_FLOAT_EQ(got.y, c.want.y) << c.c.x << "," << c.c.y << " @" << c.scale;
  }
}

TEST(SanitizeCrop, ClampsSizeThenOrigin) {
  // The size is held to 0.1..1 first, because the limit of the origin is 1 minus the final size.
  // The width 0.05 becomes 0.1, and only then is x = 0.95 held to 1 - 0.1 = 0.9. With the origin
  // first, 0.95 + 0.1 would reach past the recording.
  const struct {
    Rect in, want;
  } cases[] = {
      {{0, 0, 1, 1}, {0, 0, 1, 1}},
      {{0.5f, 0.5f, 0.05f, 0.05f}, {0.5f, 0.5f, 0.1f, 0.1f}},
      {{0.95f, 0.99f, 0.05f, 0.2f}, {0.9f, 0.8f, 0.1f, 0.2f}},
      {{-3, -3, 5, 5}, {0, 0, 1, 1}},
      {{kNaN, kNaN, kNaN, kNaN}, {0, 0, 0.1f, 0.1f}},
      {{kInf, kInf, kInf, kInf}, {0, 0, 1, 1}},
      {{0.2f, 0.3f, -1, 0.5f}, {0.2f, 0.3f, 0.1f, 0.5f}},
  };
  for (const auto& c : cases) EXPECT_EQ(camera::sanitize_crop(c.in), c.want);
}

// ---- simulate_path ----

TEST(CameraPath, NoZoomsStaysCentred) {
  // 2 s x 240 samples, plus the one at time 0, make 481. A negative, NaN or infinite duration
  // leaves that single sample, and a duration of 0.001 s rounds 0.24 up to one more.
  auto path = path_of({}, 0.4f, 2.0);
  ASSERT_EQ(path.size(), 481u);
  for (const auto& s : path) EXPECT_EQ(s, (CameraSample{0.5f, 0.5f, 1.0f}));
  EXPECT_EQ(path_of({}, 0.4f, -3.0).size(), 1u);
  EXPECT_EQ(path_of({}, 0.4f, std::nan("")).size(), 1u);
  EXPECT_EQ(path_of({}, 0.4f, INFINITY).size(), 1u);
  EXPECT_EQ(path_of({}, 0.4f, 0.001).size(), 2u);
}

TEST(CameraPath, SingleZoomSchedule) {
  // Default speed: grows from 10 + 0.5 - 1.5225 = 8.9775 s, full from 10.5 s to 14 s,
  // gone at 14 + 1.015 = 15.015 s.
  auto path = path_of({fixed_zoom(10, 14, 2)}, 0.4f, 20.0);
  // At speed s an ease-out lasts d = (1.45 - s) x 1.015 / 1.05, which is 1.015 s at 0.4, and an
  // ease-in lasts 1.5 x d = 1.5225 s and ends 0.5 s after the zoom's start. The times sit one
  // sample on either side of each change: 8.975 s is sample 2154, still unzoomed, and 8.979167 s
  // is sample 2155, the first inside the ease.
  const struct {
    double t;
    const char* expect;  // "1": unzoomed, "2": full, "mid": between
  } cases[] = {
      {8.975, "1"}, {8.979167, "mid"}, {10.0, "mid"},    {10.4958, "mid"}, {10.5, "2"}, {12.0, "2"},
      {14.0, "2"},  {14.0042, "mid"},  {15.0125, "mid"}, {15.0167, "1"},   {19.0, "1"},
  };
  for (const auto& c : cases) {
    // The flat parts are compared exactly: outside its eases a zoom must give its own scale or 1,
    // not a value close to it.
    const float s = scale_at(path, c.t);
    const std::string e = c.expect;
    if (e == "1") {
      EXPECT_EQ(s, 1.0f) << c.t;
    } else if (e == "2") {
      EXPECT_EQ(s, 2.0f) << c.t;
    } else {
      EXPECT_GT(s, 1.0f) << c.t;
      EXPECT_LT(s, 2.0f) << c.t;
    }
  }
  // The fixed focus at the centre keeps the camera centred.
  for (const auto& s : path) {
    EXPECT_NEAR(s.x, 0.5f, 1e-6);
    EXPECT_NEAR(s.y, 0.5f, 1e-6);
  }
}

TEST(CameraPath, ChainsZoomsAtMostSixTenthsApart) {
  // Two 2x zooms on different points. Chained (at most 0.6 s apart, or overlapping) the
  // camera stays at 2x and pans from the first focus to the second over d = 1.015 s;
  // 0.61 s apart the first zooms out while the second zooms in.
  const struct {
    double gap;
    bool chained;
  } cases[] = {{0.6, true}, {0.61, false}, {0.0, true}, {-1.0, true}, {1.5, false}};
  for (const auto& c : cases) {
    // With a gap of -1 the second zoom starts at 3 s, while the first still runs. The pan then
    // still begins at the first zoom's end, 4 s, so the same times can be checked for each chained
    // gap.
    const double s2 = 4.0 + c.gap;
    auto path = path_of({fixed_zoom(2, 4, 2, {0.3f, 0.5f}), fixed_zoom(s2, 8, 2, {0.7f, 0.5f})}, 0.4f, 10.0);
    float lowest = 10.0f;
    // Looks from the end of the first zoom to the start of the second, where an unchained pair
    // dips. For overlapping zooms the range shrinks to the one sample at 4 s.
    for (int j = 4 * 240; j <= static_cast<int>(std::max(s2, 4.0) * 240); ++j) lowest = std::min(lowest, path[j].scale);
    if (c.chained) {
      EXPECT_EQ(lowest, 2.0f) << c.gap;
      for (double t : {4.0, 4.3, 4.6, 5.0, 5.015}) {
        // Takes the sample at or before t and evaluates the ease at that sample's own time, j /
        // 240, so the comparison carries no error from rounding t: 5.015 s reads sample 1203,
        // which lies at 5.0125 s.
        const std::size_t j = static_cast<std::size_t>(std::floor(t * 240));
        const double e = camera::cubic_bezier(0.1, 0, 0.2, 1, (j / 240.0 - 4.0) / 1.015);
        // At full weight the camera centre is the focus itself, so x goes from 0.3 to 0.7 along
        // the pan curve. Both lie within 0.25..0.75, where a 2x view needs no clamping.
        EXPECT_NEAR(path[j].x, 0.3 + 0.4 * e, 1e-5) << c.gap << " at " << t;
        EXPECT_EQ(path[j].scale, 2.0f) << c.gap << " at " << t;
      }
    } else {
      EXPECT_LT(lowest, 1.9f) << c.gap;
    }
    // 1.5 s after the later of the two moments, the pan of 1.015 s and the ease-in, which ends 0.5
    // s after the start, are both over, so chained and unchained pairs meet at the second focus.
    EXPECT_NEAR(path[static_cast<std::size_t>((std::max(s2, 4.0) + 1.5) * 240)].x, 0.7f, 1e-5) << c.gap;
  }
}

TEST(CameraPath, ChainedZoomKeepsFullWeightAfterItsPan) {
  // Camera speed 1 (d = 0.435 s): the pan from the first zoom ends at 2.435 s and the
  // hold at 2.5 s; the second zoom must not ease in again from there.
  auto path = path_of({fixed_zoom(1, 2, 2), fixed_zoom(2.5, 4, 3)}, 1.0f, 6.0);
  // On its own, the second zoom would ease in from 2.5 + 0.5 - 0.6525 = 2.3475 s until 3.0 s. The
  // times up to 2.75 s lie inside that span and must already show the full 3x.
  for (double t : {2.4375, 2.4958, 2.5, 2.6, 2.75, 3.0, 3.5, 4.0}) EXPECT_EQ(scale_at(path, t), 3.0f) << t;
  // The zoom-out is unchanged by the chaining: it starts at 4 s and lasts 0.435 s, so 4.2 s is
  // part-way and 4.5 s is back at 1.
  EXPECT_LT(scale_at(path, 4.2), 3.0f);
  EXPECT_EQ(scale_at(path, 4.5), 1.0f);
}

TEST(CameraPath, ShortZoomEasesInUntilHalfASecondAfterItsStart) {
  // A zoom of 0.2 s at the default speed: the ease-in runs to 10.5 s although the zoom
  // ends at 10.2 s; only from 10.5 s does the zoom-out weigh it.
  auto path = path_of({fixed_zoom(10, 10.2, 2)}, 0.4f, 12.0);
  const double d = 1.015;
  // For a lone 2x zoom the scale is 1 + weight. The third time is sample 2519, the last one before
  // 10.5 s, and its weight is computed from that sample's exact time, 2519 / 240.
  const struct {
    double t, weight;
  } cases[] = {
      {10.2, camera::cubic_bezier(0.35, 0, 0.1, 1, (10.2 - 8.9775) / (1.5 * d))},
      {10.3, camera::cubic_bezier(0.35, 0, 0.1, 1, (10.3 - 8.9775) / (1.5 * d))},
      {10.4958333, camera::cubic_bezier(0.35, 0, 0.1, 1, (2519 / 240.0 - 8.9775) / (1.5 * d))},
      {10.5, 1 - camera::cubic_bezier(0.35, 0, 0.1, 1, (10.5 - 10.2) / d)},
      {11.0, 1 - camera::cubic_bezier(0.35, 0, 0.1, 1, (11.0 - 10.2) / d)},
  };
  for (const auto& c : cases) EXPECT_NEAR(scale_at(path, c.t), 1.0 + c.weight, 1e-5) << c.t;
}

TEST(CameraPath, IgnoresEmptyZoomsAndClampsScale) {
  // A zoom that ends at or before its start is dropped before anything else looks at it; here one
  // has length 0 and one runs backwards.
  auto empty = path_of({fixed_zoom(1, 1, 3), fixed_zoom(3, 2, 3)}, 0.4f, 4.0);
  for (const auto& s : empty) EXPECT_EQ(s.scale, 1.0f);
  // A scale below 1 counts as 1, so the zoom cannot move the view out beyond the canvas. With a
  // NaN scale and focus the samples must equal those of an unzoomed path.
  auto below = path_of({fixed_zoom(1, 3, 0.5f)}, 0.4f, 4.0);
  for (const auto& s : below) EXPECT_EQ(s, (CameraSample{0.5f, 0.5f, 1.0f}));
  auto nan = path_of({fixed_zoom(1, 3, kNaN, {kNaN, kNaN})}, 0.4f, 4.0);
  for (const auto& s : nan) EXPECT_EQ(s, (CameraSample{0.5f, 0.5f, 1.0f}));
  // An infinite scale (1e39 read into a float) stays finite, alone, in a pan to a
  // chained zoom and blended with an overlapping one.
  const std::vector<std::vector<ZoomSegment>> huge{
      {fixed_zoom(1, 3, kInf)},
      {fixed_zoom(1, 2, kInf, {0.2f, 0.2f}), fixed_zoom(2.3, 3.5, 2, {0.8f, 0.8f})},
      {fixed_zoom(1, 2, 2), fixed_zoom(2.3, 3.5, kInf)},
      {fixed_zoom(1, 3, kInf), fixed_zoom(2, 4, 2)},
  };
  for (std::size_t k = 0; k < huge.size(); ++k) {
    for (const auto& s : path_of(huge[k], 0.4f, 5.0)) {
      // Checks that values are finite before comparing them: an infinite scale would pass the
      // lower bound on the next line.
      ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.scale)) << "case " << k;
      ASSERT_GE(s.scale, 1.0f) << "case " << k;
    }
  }
}

TEST(CameraPath, FixedZoomNearCornerStopsAtEdge) {
  // Unfilled: the view stays on the canvas; filled: on the recording.
  Project p = base_project();
  p.edit.aspect = AspectPreset::Square;  // the 16:9 recording is letterboxed
  p.edit.zooms = {fixed_zoom(1, 5, 2, {0.02f, 0.98f})};
  for (bool fill : {false, true}) {
    p.edit.fill_frame = fill;
    // On the square canvas the recording is 0.5625 high and starts at y = 0.21875. Unfilled, a 2x
    // view is 0.5 wide, so a focus near the bottom left corner is held at (0.25, 0.75). Filled,
    // the base scale is 1 / 0.5625 = 1.78 and the zoom multiplies it.
    Scene scene = camera::build_scene(p, InputLog{});
    const Rect r = fill ? scene.placement.screen : Rect{0, 0, 1, 1};
    // 3 s lies between the end of the ease-in, 1.5 s, and the end of the zoom, 5 s, so the camera
    // is at rest at full scale.
    const CameraSample s = scene.camera_path.at(3 * 240);
    const float half = 0.5f / s.scale;
    // Unfilled, the window meets the canvas corner; filled, the bottom of the recording
    // (the unzoomed view is as high as the recording and narrower).
    if (!fill) {
      EXPECT_NEAR(s.x - half, r.x, 1e-5);
    }
    EXPECT_GE(s.x - half, r.x);
    EXPECT_NEAR(s.y + half, r.y + r.h, 1e-5) << fill;
  }
}

TEST(CameraPath, FollowZoomWithoutCursorUsesFocus) {
  // A follow zoom falls back to its stored focus when the track has no positions, so the two modes
  // must give identical paths, not merely similar ones.
  ZoomSegment z = fixed_zoom(1, 5, 2, {0.25f, 0.25f});
  z.mode = ZoomMode::FollowCursor;
  auto follow = path_of({z}, 0.4f, 6.0);
  z.mode = ZoomMode::Fixed;
  auto fixed = path_of({z}, 0.4f, 6.0);
  EXPECT_EQ(follow, fixed);
  EXPECT_NEAR(follow[3 * 240].x, 0.25f, 1e-6);
  EXPECT_NEAR(follow[3 * 240].y, 0.25f, 1e-6);
}

TEST(CameraPath, SettingsOutsideRangeAreClamped) {
  const std::vector<ZoomSegment> zooms{fixed_zoom(1, 3, 2, {0.3f, 0.6f}), fixed_zoom(3.2, 5, 3, {0.7f, 0.2f})};
  // Speed is held to 0..1 and NaN counts as 0. The two zooms lie 0.2 s apart with different focus
  // points and scales, so eases and a pan all depend on the speed.
  EXPECT_EQ(path_of(zooms, 5.0f, 6.0), path_of(zooms, 1.0f, 6.0));
  EXPECT_EQ(path_of(zooms, -2.0f, 6.0), path_of(zooms, 0.0f, 6.0));
  EXPECT_EQ(path_of(zooms, kNaN, 6.0), path_of(zooms, 0.0f, 6.0));
  CursorTrack track;
  // A track has one position for each 1/240 s, the first at time 0, like the path: 6 s need 1441
  // entries. The pointer moves right by one pixel per sample, so it keeps leaving the dead zone.
  for (int i = 0; i <= 6 * 240; ++i) {
    track.positions.push_back(Vec2{static_cast<float>(i), 500.0f});
    track.visibility.push_back(1.0f);
  }
  ZoomSegment follow = fixed_zoom(0, 6, 2);
  follow.mode = ZoomMode::FollowCursor;
  auto with_dead_zone = [&](float dz) {
    return camera::simulate_path({follow}, track, full_placement(), 6.0, CameraSettings{0.4f, dz}, true);
  };
  EXPECT_EQ(with_dead_zone(3.0f), with_dead_zone(0.95f));
  // Shows that the dead zone changes this path at all; without that, the equality above would say
  // nothing about the limit of 0.95.
  EXPECT_NE(with_dead_zone(0.5f), with_dead_zone(0.95f));
}

TEST(CameraPath, FillFrameWithoutZoomsDriftsAfterCursor) {
  Project p = base_project();
  p.edit.aspect = AspectPreset::Vertical;
  p.edit.fill_frame = true;
  InputLog log;
  // The pointer crosses most of the recording in 2 s and then rests. With fill_frame the view is
  // narrower than the recording, so even without a zoom it has room to move after the pointer.
  log.moves = {{0.0, 100.0f, 540.0f}, {2.0, 1800.0f, 540.0f}};
  Scene scene = camera::build_scene(p, log);
  const Rect r = scene.placement.screen;
  float first = scene.camera_path.front().x, last = scene.camera_path.back().x;
  EXPECT_LT(first, last);
  for (const auto& s : scene.camera_path) {
    // With no zoom, the scale stays at the base scale for the whole path and only the centre
    // moves.
    EXPECT_FLOAT_EQ(s.scale, scene.fill_scale);
    const float half = 0.5f / s.scale;
    EXPECT_GE(s.x - half, r.x - 1e-5f);
    EXPECT_LE(s.x + half, r.x + r.w + 1e-5f);
  }
}

TEST(CameraPath, ZoomEndingBeforeItsPanIsNotChained) {
  // Chained, a second zoom that ends before the pan into it would end was entered
  // part-way through its zoom-out (2.000 -> 1.745 in one sample at 6.0167 s), and a zoom
  // inside another was passed over and then reached by a pan after the outer one (3.0 ->
  // 1.0 in one sample at 11.0167 s). Both pairs are weighed as unchained zooms.
  const struct {
    const char* what;
    std::vector<ZoomSegment> zooms;
    double from, to;  // where the old jump lay
  } cases[] = {
      {"second ends before its pan", {fixed_zoom(1, 5, 2), fixed_zoom(5.3, 5.8, 2)}, 5.9, 6.2},
      {"zoom inside another", {fixed_zoom(0, 10, 2), fixed_zoom(2, 4, 3)}, 2.0, 11.5},
  };
  for (const auto& c : cases) {
    const auto path = path_of(c.zooms, 0.4f, 14.0);
    float largest = 0.0f;
    // Looks at the whole path rather than at one moment, so a jump that moved elsewhere would be
    // found too.
    for (std::size_t j = 1; j < path.size(); ++j)
      largest = std::max(largest, std::abs(path[j].scale - path[j - 1].scale));
    EXPECT_LT(largest, 0.06f) << c.what;
    // Unchained, the weights of both zooms blend: a 3x zoom inside a 2x one shows between.
    if (c.zooms[1].scale == 3.0f) {
      // At 3 s both zooms have full weight, and the scale is their weighted mean, (2 + 3) / 2 =
      // 2.5. At 12 s the outer zoom, which ends at 10 s, has eased out completely.
      EXPECT_GT(scale_at(path, 3.0), 2.0f) << c.what;
      EXPECT_LT(scale_at(path, 3.0), 3.0f) << c.what;
      EXPECT_EQ(scale_at(path, 12.0), 1.0f) << c.what;
    } else {
      // At 5.5 s the first zoom is easing out and the second easing in. Both are 2x, so the scale
      // depends on the larger weight, which stays close to 1. The second is gone at 5.8 + 1.015 =
      // 6.815 s.
      EXPECT_GT(scale_at(path, 5.5), 1.95f) << c.what;
      EXPECT_EQ(scale_at(path, 7.0), 1.0f) << c.what;
    }
  }
}

// The largest change of scale between two samples that one plain zoom of `scale` makes
// at camera speed s: its ease-in, its ease-out or a pan, at their steepest.
double plain_ease_step(double scale, float speed) {
  const double s = std::clamp(static_cast<double>(speed), 0.0, 1.0);
  // The length in seconds of an ease-out or a pan at this speed, as the camera computes it; the
  // ease-in is half as long again.
  const double d = (1.45 - s) * 1.015 / 1.0499999999999998;
  double steepest = 0.0;
  const struct { double x1, x2, length; } eases[] = {{0.35, 0.1, 1.5 * d}, {0.35, 0.1, d}, {0.1, 0.2, d}};
  for (const auto& e : eases) {
    // One sample expressed as a share of the ease. Stepping through 20001 start positions finds
    // the steepest sample wherever the path's samples happen to fall on the curve.
    const double h = 1.0 / 240.0 / e.length;
    for (int i = 0; i <= 20000; ++i) {
      const double p = i / 20000.0;
      steepest = std::max(steepest, std::abs(camera::cubic_bezier(e.x1, 0, e.x2, 1, std::min(p + h, 1.0)) -
                                             camera::cubic_bezier(e.x1, 0, e.x2, 1, p)));
    }
  }
  // A full ease changes the scale by scale - 1, so that factor turns the steepest step of the
  // curve into a step of scale: at 3x it counts twice.
  return (scale - 1.0) * steepest;
}

TEST(CameraPath, ScaleNeverJumpsBetweenSamples) {
  // Random zoom lists, chained, nested and overlapping: from one sample to the next the
  // scale moves by no more than about what one plain ease of the largest zoom moves it.
  std::mt19937 rng(4242);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int iter = 0; iter < 300; ++iter) {
    const double duration = uni(4.0, 20.0);
    std::vector<ZoomSegment> zooms;
    float largest = 1.0f;
    // Draws 0 to 7 zooms; with none the path must stay flat.
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) {
      ZoomSegment z = fixed_zoom(uni(-1.0, duration), 0, static_cast<float>(uni(0.8, 4.0)),
                                 Vec2{static_cast<float>(uni(0, 1)), static_cast<float>(uni(0, 1))});
      // At least 0.5 s: a shorter zoom still eases in until half a second after its start
      // and then steps to its zoom-out (ShortZoomEasesInUntilHalfASecondAfterItsStart).
      z.end = z.start + (rng() % 3 == 0 ? uni(0.5, 0.8) : uni(0.5, 6.0));
      largest = std::max(largest, z.scale);
      zooms.push_back(z);
    }
    const float speed = static_cast<float>(uni(0.0, 1.0));
    const auto path = path_of(zooms, speed, duration);
    // Two zooms whose weights cross blend up to about 1.3 times as steep as one ease (5,000
    // lists measured); the jumps this guards against were 6 and 25 times the ease's step.
    const double bound = 1.5 * plain_ease_step(largest, speed) + 1e-4;
    for (std::size_t j = 1; j < path.size(); ++j) {
      // The lambda builds the text of the zoom list. The streamed part of an assertion runs only
      // on failure, so the many samples that pass cost nothing here.
      ASSERT_LE(std::abs(path[j].scale - path[j - 1].scale), bound) << [&] {
        std::ostringstream o;
        for (const auto& z : zooms) o << "[" << z.start << ", " << z.end << "]x" << z.scale << " ";
        return o.str();
      }() << "list " << iter << " at " << j / 240.0 << " s, speed " << speed;
    }
  }
}

// A plain per-sample transcription of the camera simulation: every zoom and every chained
// pair is looked at for every sample, with no sweep. The path must match it exactly.
std::vector<CameraSample> reference_path(const std::vector<ZoomSegment>& input, const CursorTrack& cursor,
                                         const ScreenPlacement& pl, double duration, const CameraSettings& cs,
                                         bool fill) {
  const double s = std::min(std::max(static_cast<double>(cs.speed), 0.0), 1.0);
  // The length of an ease-out and of a pan: 1.40 s at speed 0, 1.015 s at 0.4 and 0.435 s at 1.
  // The odd divisor is 1.45 - 0.4 as a double gives it, so at speed 0.4 the factor is exactly 1.
  const double d = (1.45 - s) * 1.015 / 1.0499999999999998;
  // A time constant for following the pointer, 0.045 s at speed 0 down to 0.015 s at speed 1. r1
  // and r2 are one sample divided by it; r2 uses a constant 1.6 times as long, so the base centre
  // trails behind the looked-at point.
  const double tau = 0.045 - 0.03 * s;
  const double r1 = (1.0 / 240) / std::max(tau, 0.001), r2 = (1.0 / 240) / std::max(1.6 * tau, 0.001);
  const double dz = std::min(std::max(static_cast<double>(cs.dead_zone), 0.0), 0.95);
  // Rounds up, so a partial last sample is covered. The main loop runs to n inclusive and gives n
  // + 1 samples.
  const std::size_t n = static_cast<std::size_t>(std::ceil(std::max(duration, 0.0) * 240));
  // With fill, the smallest scale at which the view fits inside the recording in both directions:
  // a screen 0.84 wide and 0.2658 high needs 1 / 0.2658 = 3.76.
  const float base = fill ? std::max({1.0f / pl.screen.w, 1.0f / pl.screen.h, 1.0f}) : 1.0f;
  const Rect R = fill ? pl.screen : Rect{0, 0, 1, 1};
  std::vector<ZoomSegment> zs;
  for (const auto& z : input)
    if (z.end > z.start) zs.push_back(z);
  // Sorted by start because chaining looks at neighbours in the list. The sort is stable, so zooms
  // with equal starts keep their stored order.
  std::stable_sort(zs.begin(), zs.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  const std::size_t nz = zs.size();
  auto chained = [&](std::size_t k) {
    // A pair is chained when the next zoom starts at most 0.6 s after this one ends and still
    // lasts when the pan, of length d, is over. With d = 1.015, a zoom ending at 4 s needs a
    // successor that starts by 4.6 s and ends after 5.015 s.
    if (!(k + 1 < nz && zs[k + 1].start - zs[k].end <= 0.6 && zs[k + 1].end > zs[k].end + d)) return false;
    // A third zoom that has weight during the pan, or during the hold up to the next start, breaks
    // the chain. Its weight begins 1.5 x d - 0.5 before its start and ends d after its end. A pan
    // sets the camera by itself, so that zoom's share would vanish and return in jumps.
    for (std::size_t j = 0; j < nz; ++j) {
      const bool weighs =
          zs[j].start + 0.5 - 1.5 * d < std::max(zs[k].end + d, zs[k + 1].start) && zs[j].end + d > zs[k].end;
      if (j != k && j != k + 1 && weighs) return false;
    }
    return true;
  };
  auto Z = [&](std::size_t k) { return static_cast<double>(std::max(zs[k].scale, 1.0f)); };
  // Turns recording pixels into canvas coordinates: first a fraction of the recording, then its
  // place in the crop, then on the screen rectangle. With crop x = 0.1, width 0.8 and screen x =
  // 0.08, width 0.84, pixel 960 of 1920 gives 0.08 + 0.4 / 0.8 x 0.84 = 0.5.
  auto canvas = [&](Vec2 px) {
    const float u = px.x / static_cast<float>(std::max<std::uint32_t>(pl.source_width, 1));
    const float v = px.y / static_cast<float>(std::max<std::uint32_t>(pl.source_height, 1));
    return Vec2{pl.screen.x + (u - pl.crop.x) / pl.crop.w * pl.screen.w,
                pl.screen.y + (v - pl.crop.y) / pl.crop.h * pl.screen.h};
  };
  auto towards = [](Vec2 a, Vec2 b, double r) {
    const double dx = static_cast<double>(b.x) - a.x, dy = static_cast<double>(b.y) - a.y;
    // The step grows with the distance: q rises from 0.1 at the target to 0.25 at a distance of
    // 0.15 or more. The power r scales it to one sample. At speed 0.4, r1 is 0.126, so one sample
    // covers about 1.3 percent of a very short way and 3.6 percent of a long one.
    const double q = 0.1 + 0.15 * std::min(std::sqrt(dx * dx + dy * dy) / 0.15, 1.0);
    const double alpha = 1.0 - std::pow(1.0 - q, r);
    return Vec2{static_cast<float>(a.x + dx * alpha), static_cast<float>(a.y + dy * alpha)};
  };
  // This state is carried from sample to sample and handed to camera::zoom_focus, which needs it
  // as of the current sample. The pointer and base centre are therefore updated first and the
  // zooms weighed afterwards.
  camera::PathState st;
  st.base_scale = base;
  st.placement = pl;
  st.has_cursor = !cursor.positions.empty();
  const auto c0 = cursor::sample(cursor, 0.0);
  // Starts on the pointer's first position, or on the canvas centre without a track, so the path
  // does not begin by travelling to the pointer.
  st.follow = st.look = c0 ? canvas(c0->position) : Vec2{0.5f, 0.5f};
  st.base_center = camera::clamp_center(fill ? st.follow : Vec2{0.5f, 0.5f}, base, R);
  float prev = base;
  std::vector<CameraSample> out;
  for (std::size_t j = 0; j <= n; ++j) {
    const double t = j / 240.0;
    if (auto c = cursor::sample(cursor, t)) {
      const Vec2 p = canvas(c->position);
      // Half the width of the dead zone in canvas units. It shrinks with the zoom, since the view
      // does: a dead zone of 0.5 at 2x gives 0.125. The scale of the previous sample is used
      // because the current one is not known until the zooms below are weighed.
      const double hz = 0.5 * dz / std::max(prev, 1.0f);
      for (auto [f, v] : {std::pair<float*, float>{&st.follow.x, p.x}, {&st.follow.y, p.y}}) {
        // The followed point moves only when the pointer leaves the zone, and only so far that the
        // pointer lies on its edge. With hz = 0.125 and the point at 0.5, a pointer at 0.7 pulls
        // it to 0.575.
        if (v > *f + hz) {
          *f = static_cast<float>(v - hz);
        } else if (*f - hz > v) {
          *f = static_cast<float>(v + hz);
        }
      }
      // The first sample takes the followed point as it is; later ones approach it step by step,
      // which smooths the corners the dead zone makes.
      st.look = j == 0 ? st.follow : towards(st.look, st.follow, r1);
    }
    // Only a filled frame lets the unzoomed view drift after the pointer; otherwise the base
    // centre keeps its starting value. It is clamped after each step, since the looked-at point
    // may lie too near an edge.
    if (fill && j > 0) st.base_center = towards(st.base_center, st.look, r2);
    st.base_center = camera::clamp_center(st.base_center, base, R);

    double zoom = 1, w = 0, fx = 0.5, fy = 0.5;
    bool decided = false;
    // Chained pairs come first. The first pair whose pan or hold covers t settles the sample, and
    // the weighing further down is skipped.
    for (std::size_t k = 0; k + 1 < nz && !decided; ++k) {
      if (!chained(k)) continue;
      const double e_k = zs[k].end;
      const Vec2 a = camera::zoom_focus(zs[k], st), b = camera::zoom_focus(zs[k + 1], st);
      // The pan starts when zoom k ends, even if the next zoom has begun before that, and moves
      // scale and focus along the same curve at full weight.
      if (e_k <= t && t <= e_k + d) {
        const double e = camera::cubic_bezier(0.1, 0, 0.2, 1, (t - e_k) / d);
        zoom = Z(k) + (Z(k + 1) - Z(k)) * e;
        fx = a.x + (static_cast<double>(b.x) - a.x) * e;
        fy = a.y + (static_cast<double>(b.y) - a.y) * e;
        w = 1;
        // Between the end of the pan and the start of the next zoom the camera already rests on
        // that zoom. This occurs when d is shorter than the gap, as with d = 0.435 and a gap of
        // 0.5 s.
        decided = true;
      } else if (e_k + d < t && t < zs[k + 1].start) {
        zoom = Z(k + 1);
        fx = b.x;
        fy = b.y;
        w = 1;
        decided = true;
      }
    }
    if (!decided) {
      double sum = 0, largest = 0, sz = 0, sx = 0, sy = 0;
      for (std::size_t k = 0; k < nz; ++k) {
        const double s_k = zs[k].start, e_k = zs[k].end;
        const bool from_prev = k > 0 && chained(k - 1);
        // A zoom chained to its successor has no weight after its end, where the pan takes over,
        // and the successor has none until the pan is over. Without these two lines an overlapping
        // successor would be weighed in while its predecessor still runs, and a zoom would be
        // counted again after its pan.
        if (chained(k) && t > e_k) continue;
        if (from_prev && zs[k - 1].end + d > t) continue;
        double wk;
        if (t > e_k + d) {
          wk = 0;
        } else if (from_prev) {
          wk = t <= e_k ? 1 : 1 - camera::cubic_bezier(0.35, 0, 0.1, 1, (t - e_k) / d);  // after its pan
        } else if (t < s_k + 0.5 - 1.5 * d) {
          wk = 0;
        } else if (t < s_k + 0.5) {
          // This branch comes before the test against the end of the zoom, so a zoom shorter than
          // 0.5 s keeps easing in past its own end, until 0.5 s after its start.
          wk = camera::cubic_bezier(0.35, 0, 0.1, 1, (t - (s_k + 0.5 - 1.5 * d)) / (1.5 * d));
        } else if (t <= e_k) {
          wk = 1;
        } else {
          wk = 1 - camera::cubic_bezier(0.35, 0, 0.1, 1, (t - e_k) / d);
        }
        if (!(wk > 0)) continue;
        const Vec2 f = camera::zoom_focus(zs[k], st);
        sum += wk;
        // Scale and focus are weighted means, but how far the camera goes in is set by the largest
        // single weight, not by the sum. Two zooms at full weight, 2x and 3x, give 2.5x at weight
        // 1, and the weight cannot pass 1.
        largest = std::max(largest, wk);
        sz += wk * Z(k);
        sx += wk * f.x;
        sy += wk * f.y;
      }
      if (sum > 0) {
        zoom = sz / sum;
        fx = sx / sum;
        fy = sy / sum;
        w = largest;
      }
    }
    // m runs from 1 at weight 0 to the zoom's scale at weight 1, and the base scale multiplies it:
    // half weight of a 3x zoom on a base of 2 gives m = 2 and S = 4.
    const double m = (zoom - 1) * w + 1, S = m * base;
    // At weight 0 the added term is 0 and the camera sits on the base centre. At weight 1 the term
    // becomes (focus - 0.5) / base, so with base 1 and a base centre of 0.5 the camera sits on the
    // focus.
    const Vec2 c{static_cast<float>(st.base_center.x + ((0.5 - 0.5 * m) - w * (0.5 - zoom * fx)) / S),
                 static_cast<float>(st.base_center.y + ((0.5 - 0.5 * m) - w * (0.5 - zoom * fy)) / S)};
    const Vec2 cc = camera::clamp_center(c, static_cast<float>(S), R);
    out.push_back(CameraSample{cc.x, cc.y, static_cast<float>(S)});
    // Kept for the dead zone of the next sample.
    prev = static_cast<float>(S);
  }
  return out;
}

TEST(CameraPath, MatchesPlainPerSampleSimulation) {
  std::mt19937 rng(777);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  for (int iter = 0; iter < 80; ++iter) {
    const double duration = uni(2.0, 14.0);
    std::vector<ZoomSegment> zooms;
    const int nz = static_cast<int>(rng() % 7);
    for (int k = 0; k < nz; ++k) {
      // Short, long, chained and overlapping zooms.
      ZoomSegment z = fixed_zoom(uni(-0.5, duration), 0, static_cast<float>(uni(0.8, 3.5)),
                                 Vec2{static_cast<float>(uni(-0.2, 1.2)), static_cast<float>(uni(-0.2, 1.2))});
      // One zoom in three lasts 0.05 to 0.5 s and meets the short ease-in. The others last from
      // -0.2 to 3 s, so some end before they start and must be ignored by both sides.
      z.end = z.start + (rng() % 3 == 0 ? uni(0.05, 0.5) : uni(-0.2, 3.0));
      if (rng() % 2) z.mode = ZoomMode::FollowCursor;
      zooms.push_back(z);
    }
    CursorTrack track;
    // About one project in four has no cursor track, which takes follow zooms through their
    // fallback to the stored focus.
    if (rng() % 4 != 0) {
      float x = 960, y = 540;
      for (std::size_t i = 0; i <= static_cast<std::size_t>(std::ceil(duration * 240)); ++i) {
        // The pointer jumps to a random place every quarter of a second and rests in between, so
        // the path shows both the reaction to a jump and the approach afterwards.
        if (i % 60 == 0) {
          x = static_cast<float>(uni(0, 1920));
          y = static_cast<float>(uni(0, 1080));
        }
        track.positions.push_back(Vec2{x, y});
        track.visibility.push_back(1.0f);
      }
    }
    ScreenPlacement pl = full_placement();
    const bool fill = rng() % 2;
    // Half of the projects use a cropped recording on a vertical canvas. Pixels, crop, screen and
    // canvas then differ, and a mix-up between them cannot cancel out.
    if (rng() % 2) {
      pl.canvas_aspect = 0.5625f;
      pl.screen = Rect{0.08f, 0.3671094f, 0.84f, 0.2657813f};
      pl.crop = Rect{0.1f, 0.05f, 0.8f, 0.9f};
    }
    // The speed range reaches below 0 and above 1 on purpose, so the clamping of the settings is
    // compared too.
    const CameraSettings cs{static_cast<float>(uni(-0.2, 1.2)), static_cast<float>(uni(0.0, 1.0))};
    const auto got = camera::simulate_path(zooms, track, pl, duration, cs, fill);
    const auto want = reference_path(zooms, track, pl, duration, cs, fill);
    ASSERT_EQ(got.size(), want.size()) << iter;
    for (std::size_t j = 0; j < got.size(); ++j) {
      ASSERT_NEAR(got[j].scale, want[j].scale, 1e-5f) << "project " << iter << " sample " << j;
      ASSERT_NEAR(got[j].x, want[j].x, 1e-5f) << "project " << iter << " sample " << j;
      ASSERT_NEAR(got[j].y, want[j].y, 1e-5f) << "project " << iter << " sample " << j;
    }
  }
}

// ---- build_scene geometry ----

TEST(BuildScene, CanvasAndPlacement) {
  // For the padded square, padding 0.08 leaves 1 - 2 x 0.08 = 0.84 of each side. The 16:9
  // recording takes the full width 0.84 and a height of 0.84 / 1.7778 = 0.4725, centred at y = (1
  // - 0.4725) / 2 = 0.26375. The padding is held to 0..0.45, so 0.6 still leaves a tenth of the
  // canvas. A recording of size 0 gives a square canvas.
  const struct {
    const char* name;
    std::uint32_t w, h;
    AspectPreset aspect;
    float padding;
    bool fill;
    Rect crop;
    float want_aspect;
    Rect want_screen;
    float want_fill;
  } cases[] = {
      {"source 1x1", 1, 1, AspectPreset::Source, 0.0f, false, {0, 0, 1, 1}, 1.0f, {0, 0, 1, 1}, 1.0f},
      {"square 16:9 padded",
       1920,
       1080,
       AspectPreset::Square,
       0.08f,
       false,
       {0, 0, 1, 1},
       1.0f,
       {0.08f, 0.26375f, 0.84f, 0.4725f},
       1.0f},
      {"padding 0.6 as 0.45",
       1080,
       1080,
       AspectPreset::Square,
       0.6f,
       false,
       {0, 0, 1, 1},
       1.0f,
       {0.45f, 0.45f, 0.1f, 0.1f},
       1.0f},
      {"negative padding",
       1920,
       1080,
       AspectPreset::Wide,
       -1.0f,
       false,
       {0, 0, 1, 1},
       16.0f / 9.0f,
       {0, 0, 1, 1},
       1.0f},
      {"fill vertical",
       1920,
       1080,
       AspectPreset::Vertical,
       0.08f,
       true,
       {0, 0, 1, 1},
       0.5625f,
       {0.08f, 0.3671094f, 0.84f, 0.2657813f},
       1.0f / 0.2657813f},
      {"source cropped",
       1920,
       1080,
       AspectPreset::Source,
       0.0f,
       false,
       {0.0f, 0.0f, 0.5f, 1.0f},
       960.0f / 1080.0f,
       {0, 0, 1, 1},
       1.0f},
      {"portrait", 1000, 1000, AspectPreset::Portrait, 0.0f, false, {0, 0, 1, 1}, 0.8f, {0, 0.1f, 1, 0.8f}, 1.0f},
      {"zero size", 0, 0, AspectPreset::Source, 0.0f, false, {0, 0, 1, 1}, 1.0f, {0, 0, 1, 1}, 1.0f},
  };
  for (const auto& c : cases) {
    Project p = base_project(c.w, c.h);
    p.edit.aspect = c.aspect;
    p.edit.background.padding = c.padding;
    p.edit.background.radius = 0.02f;
    p.edit.fill_frame = c.fill;
    p.edit.crop = c.crop;
    Scene s = camera::build_scene(p, InputLog{});
    EXPECT_FLOAT_EQ(s.placement.canvas_aspect, c.want_aspect) << c.name;
    EXPECT_NEAR(s.placement.screen.x, c.want_screen.x, 1e-5) << c.name;
    EXPECT_NEAR(s.placement.screen.y, c.want_screen.y, 1e-5) << c.name;
    EXPECT_NEAR(s.placement.screen.w, c.want_screen.w, 1e-5) << c.name;
    EXPECT_NEAR(s.placement.screen.h, c.want_screen.h, 1e-5) << c.name;
    EXPECT_NEAR(s.fill_scale, c.want_fill, 1e-4) << c.name;
    // The scene keeps the padding as stored, even -1 or 0.6; the limits apply only when the screen
    // rectangle is worked out.
    EXPECT_EQ(s.padding, c.padding) << c.name;
    // A filled frame has no rounded corners, whatever the stored radius says.
    EXPECT_EQ(s.radius, c.fill ? 0.0f : 0.02f) << c.name;
  }
}

TEST(BuildScene, CopiesClicksOnlyWithClickEffect) {
  Project p = base_project();
  InputLog log;
  log.clicks = {{1.0, 10, 10, MouseButton::Left}, {2.0, 20, 20, MouseButton::Middle}};
  log.shapes = {{0.0, CursorKind::Arrow}, {1.5, CursorKind::Text}};
  p.edit.cursor.click_effect = false;
  Scene off = camera::build_scene(p, log);
  EXPECT_TRUE(off.clicks.empty());
  // The click times stay even with the effect off, because the pulse of the cursor is computed
  // from them; only the positions for ripples are left out.
  EXPECT_EQ(off.click_times, (std::vector<double>{1.0, 2.0}));
  EXPECT_EQ(off.shapes, log.shapes);
  p.edit.cursor.click_effect = true;
  EXPECT_EQ(camera::build_scene(p, log).clicks, log.clicks);
  // A webcam track exists only when the source names a camera file. The settings alone do not
  // create one.
  EXPECT_FALSE(off.webcam);
  p.source.camera_file = "camera.mp4";
  EXPECT_TRUE(camera::build_scene(p, log).webcam);
}

// ---- state_at, frame_at ----

struct CursorFixture {
  // The tests change project or log first and then call scene(), which builds from the values of
  // that moment. The pointer drifts 40 px to the right in the first second and then rests, so
  // positions and velocities can be read off by hand.
  Project project = base_project();
  InputLog log;
  CursorFixture() {
    project.edit.cursor = CursorSettings{true, 1.0f, 0.0f, false, true, true};
    log.moves = {{0.0, 960.0f, 540.0f}, {1.0, 1000.0f, 540.0f}, {4.0, 1000.0f, 540.0f}};
    log.clicks = {{2.0, 500, 500, MouseButton::Left}, {2.2, 1900, 100, MouseButton::Middle}};
    log.shapes = {{0.0, CursorKind::Arrow}, {3.0, CursorKind::Hidden}, {3.5, CursorKind::Pointer}};
  }
  Scene scene() const { return camera::build_scene(project, log); }
};

TEST(StateAt, CursorPulseAndRipples) {
  CursorFixture f;
  Scene scene = f.scene();
  const float pi = std::numbers::pi_v<float>;
  // A pulse is sin(pi x age / 0.35) of the latest click and lasts 0.35 s; a ripple lasts 0.45 s,
  // and each click has its own. At 2.35 s the second click is 0.15 s old and sets the pulse, while
  // both ripples, aged 0.35 s and 0.15 s, still run.
  const struct {
    double t;
    bool cursor;
    float pulse;  // expected pulse when a cursor is drawn
    std::size_t ripples;
  } cases[] = {
      {0.5, true, 0.0f, 0},
      {2.0, true, 0.0f, 1},                           // at the click: sin(0)
      {2.175, true, 1.0f, 1},                         // the pulse peaks 0.175 s after
      {2.35, true, std::sin(pi * 0.15f / 0.35f), 2},  // the middle click pulses and ripples too
      {2.45, true, std::sin(pi * 0.25f / 0.35f), 1},  // 0.45 s after the first: its ripple is over
      {2.6, true, 0.0f, 1},                           // 0.4 s after the last click: no pulse
      {2.7, true, 0.0f, 0},
      {3.2, false, 0.0f, 0},  // Hidden shape
      {3.6, true, 0.0f, 0},   // Pointer
  };
  for (const auto& c : cases) {
    FrameState fs = camera::state_at(scene, c.t, c.t);
    // Stops on a mismatch, as the next check reads through the optional.
    ASSERT_EQ(fs.cursor.has_value(), c.cursor) << c.t;
    if (c.cursor) {
      EXPECT_NEAR(fs.cursor->click_pulse, c.pulse, 1e-5) << c.t;
    }
    EXPECT_EQ(fs.ripples.size(), c.ripples) << c.t;
  }
  EXPECT_EQ(camera::state_at(scene, 0.5, 0.5).cursor->shape, CursorKind::Arrow);
  EXPECT_EQ(camera::state_at(scene, 3.6, 3.6).cursor->shape, CursorKind::Pointer);
  FrameState at = camera::state_at(scene, 2.3, 2.3);
  ASSERT_EQ(at.ripples.size(), 2u);
  // The progress is the age over 0.45 s, computed in double and then cut to float. Written in the
  // same order here, it can be compared exactly.
  EXPECT_EQ(at.ripples[0], (Ripple{500, 500, static_cast<float>((2.3 - 2.0) / 0.45)}));
  EXPECT_EQ(at.ripples[1].x, 1900.0f);
}

TEST(StateAt, CursorVelocityOverLastSixtieth) {
  CursorFixture f;
  Scene scene = f.scene();
  FrameState fs = camera::state_at(scene, 0.5, 0.5);
  ASSERT_TRUE(fs.cursor);
  EXPECT_NEAR(fs.cursor->velocity.x, 40.0f, 0.05f);  // 40 px over 1 s
  EXPECT_NEAR(fs.cursor->velocity.y, 0.0f, 1e-4f);
  // At time 0 there is no earlier position: the look back of 1/60 s is held at 0, both samples are
  // the same and the velocity is zero.
  EXPECT_EQ(camera::state_at(scene, 0.0, 0.0).cursor->velocity, (Vec2{0.0f, 0.0f}));
}

TEST(StateAt, CursorAbsentButRipplesStay) {
  CursorFixture f;
  // Outside the crop: the cursor sits at x = 1000 / 1920 = 0.52; the click at 500 / 1920.
  f.project.edit.crop = Rect{0.0f, 0.0f, 0.5f, 1.0f};
  FrameState out = camera::state_at(f.scene(), 2.3, 2.3);
  EXPECT_FALSE(out.cursor);
  EXPECT_EQ(out.ripples.size(), 1u);  // the click at 1900 px is outside as well
  // Faded out while idle (last activity 4.0 s, gone from 5.8 s).
  FrameState idle = camera::state_at(CursorFixture{}.scene(), 5.9, 5.9);
  EXPECT_FALSE(idle.cursor);
  // Not visible at all.
  CursorFixture hidden;
  hidden.project.edit.cursor.visible = false;
  FrameState h = camera::state_at(hidden.scene(), 2.1, 2.1);
  EXPECT_FALSE(h.cursor);
  // Ripples depend on the click effect and the crop, not on whether a cursor is drawn.
  EXPECT_EQ(h.ripples.size(), 1u);
}

TEST(StateAt, CropBoundsCountAsInside) {
  // Crop (0.25, 0.25, 0.5, 0.5) of 1920x1080: pixels 480..1440 across, 270..810 down.
  const struct {
    float x, y;
    bool inside;
  } cases[] = {
      {480, 270, true},  {1440, 810, true},  {1440, 270, true}, {960, 540, true},
      {479, 540, false}, {1441, 540, false}, {960, 269, false}, {960, 811, false},
  };
  // The crop edges 0.25 and 0.75 and the quotients 480 / 1920, 1440 / 1920, 270 / 1080 and 810 /
  // 1080 are exact in binary, so the edge cases test the comparison itself and not rounding.
  for (const auto& c : cases) {
    Project p = base_project();
    p.edit.crop = Rect{0.25f, 0.25f, 0.5f, 0.5f};
    p.edit.cursor = CursorSettings{true, 1.0f, 0.0f, false, false, true};
    InputLog log;
    log.moves = {{0.0, c.x, c.y}, {2.0, c.x, c.y}};
    log.clicks = {{1.0, c.x, c.y, MouseButton::Left}};
    const FrameState fs = camera::state_at(camera::build_scene(p, log), 1.1, 1.1);
    EXPECT_EQ(fs.cursor.has_value(), c.inside) << c.x << "," << c.y;
    EXPECT_EQ(fs.ripples.size(), c.inside ? 1u : 0u) << c.x << "," << c.y;
  }
}

TEST(StateAt, ClickEffectOffKeepsPulseDropsRipples) {
  CursorFixture f;
  f.project.edit.cursor.click_effect = false;
  FrameState fs = camera::state_at(f.scene(), 2.1, 2.1);
  ASSERT_TRUE(fs.cursor);
  // 0.1 s after the click the pulse is sin(pi x 0.1 / 0.35), about 0.78.
  EXPECT_GT(fs.cursor->click_pulse, 0.5f);
  EXPECT_TRUE(fs.ripples.empty());
}

TEST(StateAt, WebcamBubbleShrinksWithZoomOverBaseScale) {
  // A 2x zoom from 2 s to 6 s with shrink_on_zoom (zoomed size 0.7): the bubble follows
  // progress = clamp(2 x (scale / fill_scale - 1), 0, 1), full at 1.5 x the base scale,
  // with or without fill_frame (whose base scale is above 1 on a vertical canvas).
  for (bool fill : {false, true}) {
    Project p = base_project();
    p.edit.aspect = fill ? AspectPreset::Vertical : AspectPreset::Wide;
    p.edit.fill_frame = fill;
    p.edit.zooms = {fixed_zoom(2, 6, 2)};
    p.edit.webcam.shrink_on_zoom = true;
    p.edit.webcam.zoomed_size = 0.7f;
    p.edit.webcam.size = 0.3f;
    p.source.camera_file = "camera.mp4";
    p.source.camera_size = {1280, 720};
    Scene scene = camera::build_scene(p, InputLog{});
    // The bubble's height is its size times the shorter side of the canvas, in units of the canvas
    // height: a vertical canvas is 0.5625 wide, so 0.3 becomes 0.169.
    const float h0 = fill ? 0.5625f * 0.3f : 0.3f;
    int partial = 0;
    for (int k = 0; k <= 60; ++k) {
      const double t = 0.5 + k * 0.05;
      const FrameState fs = camera::state_at(scene, t, t);
      ASSERT_TRUE(fs.bubble) << fill << " at " << t;
      // Dividing by the base scale leaves only the zoom's part. Without it, the filled vertical
      // canvas, with a base scale above 3, would shrink the bubble before any zoom began.
      const float m = fs.camera.scale / scene.fill_scale;
      const float progress = std::clamp(2.0f * (m - 1.0f), 0.0f, 1.0f);
      // Counts the frames in which the bubble is between its two sizes. The check after the loop
      // needs at least two, so the formula is known to have been tried on more than its end
      // points.
      partial += progress > 0.05f && progress < 0.95f;
      // The factor falls from 1 to the zoomed size of 0.7 as progress rises from 0 to 1.
      EXPECT_NEAR(fs.bubble->rect.h, h0 * (1.0f - 0.3f * progress), 1e-6) << fill << " at " << t;
    }
    EXPECT_GE(partial, 2) << fill;
    EXPECT_NEAR(camera::state_at(scene, 0.5, 0.5).bubble->rect.h, h0, 1e-6) << fill;
    EXPECT_NEAR(camera::state_at(scene, 4.0, 4.0).bubble->rect.h, 0.7f * h0, 1e-6) << fill;
  }
}

TEST(StateAt, EmptySceneGivesDefaults) {
  Scene scene;
  // A default scene has no camera path, cursor track or webcam, and the state must still be
  // complete: a centred camera, a full clip and a stage at rest.
  FrameState fs = camera::state_at(scene, 3.0, 2.0);
  EXPECT_EQ(fs.camera, (CameraSample{0.5f, 0.5f, 1.0f}));
  EXPECT_FALSE(fs.cursor);
  EXPECT_EQ(fs.clip, (Rect{0, 0, 1, 1}));
  EXPECT_EQ(fs.stage_center, (Vec2{0.5f, 0.5f}));
  EXPECT_EQ(fs.stage_scale, 1.0f);
  EXPECT_EQ(fs.shutter, 1.0f);
  // The shutter is the distance between the two times but at least 1/240 s, so equal times do not
  // give a shutter of zero.
  EXPECT_EQ(camera::state_at(scene, 3.0, 3.0).shutter, static_cast<float>(1.0 / 240.0));
}

TEST(FrameAt, MapsOutputTimeThroughTimeline) {
  Project p = base_project();
  // Output 0..4 s plays source 0..4 s; output 4..6 s plays source 6..10 s at double speed. Output
  // 5 is therefore 6 + (5 - 4) x 2 = 8, and output 4 already belongs to the second segment. The
  // end at 6 s has a small tolerance: 5e-10 s past it still gives the last frame, 2e-9 s gives
  // none.
  p.edit.timeline.segments = {{0, 4, 1}, {6, 10, 2}};
  p.edit.zooms = {fixed_zoom(6, 9, 2)};
  Scene scene = camera::build_scene(p, InputLog{});
  const struct {
    double t, shutter;
    bool some;
    double time;
    float shutter_field;
  } cases[] = {
      {0.0, 1.0 / 60, true, 0.0, 1.0f / 60},
      {5.0, 0.5, true, 8.0, 0.5f},
      {4.0, 0.1, true, 6.0, 0.1f},
      {6.0, 1.0 / 30, true, 10.0, 1.0f / 30},
      {6.0 + 5e-10, 1.0 / 30, true, 10.0, 1.0f / 30},
      {6.0 + 2e-9, 1.0 / 30, false, 0, 0},
      {-0.5, 1.0 / 30, false, 0, 0},
  };
  for (const auto& c : cases) {
    auto fs = camera::frame_at(scene, c.t, c.shutter);
    ASSERT_EQ(fs.has_value(), c.some) << c.t;
    if (!fs) continue;
    EXPECT_DOUBLE_EQ(fs->time, c.time) << c.t;
    // The reported shutter is in output seconds: 0.5 stays 0.5 although it covers 1 s of source at
    // double speed.
    EXPECT_EQ(fs->shutter, c.shutter_field) << c.t;
  }
  // The shutter start maps through the timeline too: output 5 - 0.5 is source 7.
  auto fs = camera::frame_at(scene, 5.0, 0.5);
  EXPECT_EQ(fs->camera, camera::state_at(scene, 8.0, 7.0).camera);
  EXPECT_EQ(fs->camera_prev, camera::state_at(scene, 7.0, 7.0).camera);
  auto first = camera::frame_at(scene, 0.0, 1.0 / 60);
  // The shutter of the first frame would start before 0. Its start is held at 0, so both camera
  // samples are equal and there is no motion to blur.
  EXPECT_EQ(first->camera_prev, first->camera);
}

TEST(SceneProperty, ExtremeFiniteInputGivesFiniteOutput) {
  // Moves and clicks at the ends of the float range, and a camera offset and delay near the
  // end of the double range: every number of the scene stays finite. (The pointer's jumps
  // used to overflow into 14,400 non-finite cursor samples of 14,401, and the bubble's
  // video time into +inf.)
  Project p = base_project();
  p.source.duration = 60.0;
  p.edit = new_edit_state(60.0);
  p.edit.cursor.smoothing = 0.6f;
  p.edit.zooms = {fixed_zoom(5, 20, 2), fixed_zoom(20.3, 40, 3)};
  p.edit.zooms[0].mode = ZoomMode::FollowCursor;
  p.source.camera_file = "camera.mp4";
  p.source.camera_size = {1280, 720};
  // The offset and the delay each fit in a double, but their sum does not. The bubble's video time
  // is expected to stop at the largest double, as checked below.
  p.source.camera_offset = -1.7e308;
  p.edit.webcam.delay = -1.7e308;
  InputLog log;
  for (int i = 0; i <= 60; ++i) {
    // The pointer swings between opposite ends of the float range once a second. One jump is
    // 6.8e38, about twice the largest float, so a plain float difference would overflow.
    const float x = i % 2 ? 3.4e38f : -3.4e38f;
    log.moves.push_back({static_cast<double>(i), x, -x});
    if (i % 7 == 0) log.clicks.push_back({i + 0.1, x, x, MouseButton::Left});
    if (i == 30) log.moves.push_back({30.0 + 1.0 / 240, 960.0f, 540.0f});  // in the frame for one sample
  }
  for (bool fill : {false, true}) {
    p.edit.fill_frame = fill;
    const Scene scene = camera::build_scene(p, log);
    ASSERT_EQ(scene.cursor_track.positions.size(), 14401u);
    EXPECT_TRUE(checks::finite(scene.cursor_track));
    for (const auto& s : scene.camera_path) ASSERT_TRUE(checks::finite(s));
    for (int k = 0; k <= 600; ++k) {
      // A shutter of 1e300 is a finite double but far beyond a float, which is what the frame
      // state stores; it has to be limited on the way.
      const auto fs = camera::frame_at(scene, k * 0.1, 1e300);
      ASSERT_TRUE(fs);
      ASSERT_TRUE(checks::finite(*fs)) << k;
      ASSERT_TRUE(fs->bubble);
      EXPECT_EQ(fs->bubble->video_time, std::numeric_limits<double>::max());
    }
    // Without smoothing the pointer really reaches (960, 540) in the one sample at 30 + 1/240 s.
    // It is inside the frame there, so a cursor is drawn and its velocity can be read.
    p.edit.cursor.smoothing = 0.0f;
    const Scene exact = camera::build_scene(p, log);
    const FrameState at = camera::state_at(exact, 30.0 + 1.0 / 240, 30.0);
    ASSERT_TRUE(at.cursor);
    EXPECT_TRUE(checks::finite(at));
    EXPECT_EQ(at.cursor->velocity.x, std::numeric_limits<float>::max());  // from -3.4e38 in 1/60 s
    // Restores the smoothing for the second pass of the loop, which builds its scene from the same
    // project.
    p.edit.cursor.smoothing = 0.6f;
  }
}

// ---- background presets ----

TEST(BackgroundGradient, ExactNamesElseAurora) {
  // Names match with their exact case: "Night" falls back to the aurora colours just as the empty
  // name does.
  const struct {
    const char* name;
    std::vector<Srgb8> want;
  } cases[] = {
      {"aurora", {{0x6e, 0x5b, 0xff}, {0x3d, 0x7b, 0xff}, {0x1f, 0xb5, 0xa6}}},
      {"sunset", {{0xff, 0x8a, 0x5b}, {0xe0, 0x45, 0x7b}}},
      {"lagoon", {{0x1f, 0xb5, 0xa6}, {0x2f, 0x6f, 0xe4}}},
      {"ember", {{0xf2, 0xb5, 0x3a}, {0xe5, 0x53, 0x3d}}},
      {"orchid", {{0xb0, 0x7c, 0xff}, {0xe3, 0x4c, 0x9a}}},
      {"forest", {{0x2e, 0x8b, 0x57}, {0x1f, 0xb5, 0xa6}}},
      {"indigo", {{0x3d, 0x7b, 0xff}, {0x6e, 0x5b, 0xff}}},
      {"peach", {{0xf4, 0x72, 0xb6}, {0xfb, 0x92, 0x3c}}},
      {"graphite", {{0x2e, 0x2e, 0x33}, {0x55, 0x55, 0x5c}}},
      {"candy", {{0xfd, 0xe6, 0x8a}, {0xf4, 0x72, 0xb6}}},
      {"night", {{0x16, 0x16, 0x1a}, {0x3b, 0x2a, 0x70}}},
      {"paper", {{0xe5, 0xe5, 0xea}, {0xae, 0xae, 0xb2}}},
      {"Night", {{0x6e, 0x5b, 0xff}, {0x3d, 0x7b, 0xff}, {0x1f, 0xb5, 0xa6}}},
      {"", {{0x6e, 0x5b, 0xff}, {0x3d, 0x7b, 0xff}, {0x1f, 0xb5, 0xa6}}},
  };
  for (const auto& c : cases) {
    auto stops = project::background_gradient(c.name);
    EXPECT_EQ(std::vector<Srgb8>(stops.begin(), stops.end()), c.want) << c.name;
  }
  int known = 0;
  for (const char* n : {"aurora", "sunset", "lagoon", "ember", "orchid", "forest", "indigo", "peach", "graphite",
                        "candy", "night", "paper"}) {
    known += project::background_gradient(n).size() >= 2;
    if (std::string(n) != "aurora") {
      // The unknown name "x" yields the aurora stops, so a different data pointer shows that the
      // name has an entry of its own even if its colours were equal.
      EXPECT_NE(project::background_gradient(n).data(), project::background_gradient("x").data()) << n;
    }
  }
  EXPECT_EQ(known, 12);
}

// ---- random projects ----

void expect_finite(const FrameState& fs, const std::string& where) {
  // Gathers the numbers in one list so that one loop tests them all; the index in the message
  // gives the position in this list. The cursor, ripples and bubble add theirs only when present,
  // so later indexes shift from frame to frame.
  std::vector<double> v{fs.time,
                        fs.camera.x,
                        fs.camera.y,
                        fs.camera.scale,
                        fs.camera_prev.x,
                        fs.camera_prev.y,
                        fs.camera_prev.scale,
                        fs.shutter,
                        fs.padding,
                        fs.radius,
                        fs.shadow,
                        fs.screen.x,
                        fs.screen.y,
                        fs.screen.w,
                        fs.screen.h,
                        fs.crop.x,
                        fs.crop.y,
                        fs.crop.w,
                        fs.crop.h,
                        fs.canvas_aspect,
                        fs.clip.x,
                        fs.clip.y,
                        fs.clip.w,
                        fs.clip.h,
                        fs.stage_center.x,
                        fs.stage_center.y,
                        fs.stage_scale};
  if (fs.cursor) {
    const auto& c = *fs.cursor;
    v.insert(v.end(), {c.position.x, c.position.y, c.visibility, c.click_pulse, c.velocity.x, c.velocity.y});
  }
  for (const auto& r : fs.ripples) v.insert(v.end(), {r.x, r.y, r.progress});
  if (fs.bubble) {
    const auto& b = *fs.bubble;
    v.insert(v.end(), {b.video_time, b.rect.x, b.rect.y, b.rect.w, b.rect.h, b.shown.x, b.shown.y, b.shown.w, b.shown.h,
                       b.radius, b.shadow, b.opacity});
  }
  // ASSERT needs a function returning void and leaves only this helper: the calling test is marked
  // failed but goes on with its next frame.
  for (std::size_t i = 0; i < v.size(); ++i) ASSERT_TRUE(std::isfinite(v[i])) << where << " value " << i;
}

TEST(SceneProperty, RandomProjectsStayInsideAndFinite) {
  std::mt19937 rng(12345);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  // Five draws in fourteen give an extreme value: NaN, plus or minus 1e30, zero or the largest
  // float. The rest come from the given range, which itself usually reaches past the valid one.
  auto wild = [&](float a, float b) -> float {
    switch (rng() % 14) {
      case 0:
        return kNaN;
      case 1:
        return 1e30f;
      case 2:
        return -1e30f;
      case 3:
        return 0.0f;
      case 4:
        return std::numeric_limits<float>::max();
      default:
        return static_cast<float>(uni(a, b));
    }
  };
  for (int iter = 0; iter < 60; ++iter) {
    Project p;
    // One side in four is 0 to 2 pixels, so divisions by the size of the recording are tried at
    // zero as well.
    p.source.width = static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 3 : 200 + rng() % 3000);
    p.source.height = static_cast<std::uint32_t>(rng() % 4 == 0 ? rng() % 3 : 200 + rng() % 2000);
    p.source.duration = uni(1.0, 12.0);
    p.edit = new_edit_state(p.source.duration);
    p.edit.aspect = static_cast<AspectPreset>(rng() % 5);
    p.edit.fill_frame = rng() % 2;
    p.edit.background.padding = wild(-0.2f, 0.7f);
    if (std::isnan(p.edit.background.padding)) p.edit.background.padding = 1e30f;  // copied as stored
    p.edit.crop = Rect{wild(-0.2f, 1.0f), wild(-0.2f, 1.0f), wild(0.0f, 1.2f), wild(0.0f, 1.2f)};
    p.edit.camera = CameraSettings{wild(-0.5f, 1.5f), wild(-0.5f, 1.5f)};
    p.edit.cursor.smoothing = wild(0.0f, 1.0f);
    p.edit.cursor.hide_when_idle = rng() % 2;
    p.edit.cursor.remove_shake = rng() % 2;
    const int nz = static_cast<int>(rng() % 6);
    for (int k = 0; k < nz; ++k) {
      ZoomSegment z;
      z.start = uni(-1.0, p.source.duration);
      // The length may be negative, so some of the zooms are empty and must be ignored.
      z.end = z.start + uni(-0.5, 3.0);
      z.scale = wild(0.5f, 4.0f);
      z.mode = rng() % 2 ? ZoomMode::Fixed : ZoomMode::FollowCursor;
      z.focus = Vec2{wild(-0.5f, 1.5f), wild(-0.5f, 1.5f)};
      p.edit.zooms.push_back(z);
    }
    if (rng() % 2) {
      p.source.camera_file = "camera.mp4";
      p.source.camera_size = {static_cast<std::uint32_t>(rng() % 1920), static_cast<std::uint32_t>(rng() % 1080)};
      p.edit.webcam.size = wild(0.0f, 1.5f);
      p.edit.webcam.pos = Vec2{wild(-0.5f, 1.5f), wild(-0.5f, 1.5f)};
      p.edit.webcam.crop_zoom = wild(0.0f, 5.0f);
      p.edit.webcam.crop_center = Vec2{wild(-0.5f, 1.5f), wild(-0.5f, 1.5f)};
      p.edit.webcam.zoomed_size = wild(0.0f, 1.5f);
      p.edit.webcam.radius = wild(-1.0f, 1.0f);
      p.edit.webcam.aspect = static_cast<WebcamShape>(rng() % 4);
      p.edit.webcam.visible = rng() % 4 != 0;
      for (int k = 0; k < 3; ++k)
        p.edit.layouts.push_back(LayoutSegment{static_cast<std::uint64_t>(k + 1), uni(0.0, p.source.duration),
                                               uni(0.0, p.source.duration), static_cast<LayoutKind>(rng() % 4)});
    }
    InputLog log;
    // Counts a zero side as one pixel, so moves and clicks still get places on an empty recording.
    const float w = static_cast<float>(std::max<std::uint32_t>(p.source.width, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(p.source.height, 1));
    for (double t = 0.0; t < p.source.duration; t += uni(0.001, 0.5))
      log.moves.push_back({t, static_cast<float>(uni(-0.2, 1.2)) * w, static_cast<float>(uni(-0.2, 1.2)) * h});
    for (int k = 0; k < 5; ++k)
      log.clicks.push_back({uni(0.0, p.source.duration), static_cast<float>(uni(0, 1)) * w,
                            static_cast<float>(uni(0, 1)) * h, MouseButton::Left});
    // The clicks were drawn in random order; sorting the log puts its lists in time order before
    // the scene is built.
    log.sort();

    Scene scene = camera::build_scene(p, log);
    const Rect r = p.edit.fill_frame ? scene.placement.screen : Rect{0, 0, 1, 1};
    const std::string where = "project " + std::to_string(iter);
    for (const auto& s : scene.camera_path) {
      ASSERT_TRUE(std::isfinite(s.x) && std::isfinite(s.y) && std::isfinite(s.scale)) << where;
      // Half the view's side. The same number serves both directions, since canvas coordinates run
      // from 0 to 1 across and down.
      const float half = 0.5f / s.scale;
      // Inside the bounds, or centred on them when the view is wider.
      for (auto [c, lo, size] : {std::tuple{s.x, r.x, r.w}, std::tuple{s.y, r.y, r.h}}) {
        // Where the view fits into the bounds, its edges must lie inside them; where it is wider,
        // no position would fit and it must be centred. The small allowance keeps a view of just
        // the same size from landing in the wrong branch through rounding.
        if (2 * half <= size + 1e-5f) {
          ASSERT_GE(c - half, lo - 1e-4f) << where;
          ASSERT_LE(c + half, lo + size + 1e-4f) << where;
        } else {
          ASSERT_NEAR(c, lo + size / 2, 1e-5f) << where;
        }
      }
    }
    const double out = p.edit.timeline.output_duration();
    for (int k = 0; k <= 40; ++k) {
      // The last step, k = 40, asks for the very end of the output, which must still give a frame.
      auto fs = camera::frame_at(scene, out * k / 40.0, 1.0 / 60);
      ASSERT_TRUE(fs) << where;
      expect_finite(*fs, where + " frame " + std::to_string(k));
    }
  }
}

}  // namespace

// ---- golden frame states of a small project ----

namespace golden {

// Uses many features at once: a cut with a double-speed part, a follow zoom that runs into the
// cut, a fixed zoom, a crop, a webcam with an offset and two layout changes. The output lasts 2 +
// 3 / 2 = 3.5 s. Any change to these values changes the stored text, which then has to be written
// again.
Project fixture_project() {
  Project p;
  p.id = "golden";
  p.source.width = 1280;
  p.source.height = 720;
  p.source.duration = 6.0;
  p.source.camera_file = "camera.mp4";
  p.source.camera_size = {640, 480};
  p.source.camera_offset = 0.1;
  p.edit = new_edit_state(6.0);
  p.edit.timeline.segments = {{0.0, 2.0, 1.0}, {3.0, 6.0, 2.0}};
  ZoomSegment follow;
  follow.id = 1;
  follow.start = 1.0;
  follow.end = 2.5;
  follow.scale = 2.0f;
  follow.mode = ZoomMode::FollowCursor;
  follow.focus = Vec2{0.5f, 0.5f};
  ZoomSegment fixed = fixed_zoom(3.5, 5.0, 1.8f, {0.7f, 0.3f});
  fixed.id = 2;
  p.edit.zooms = {follow, fixed};
  p.edit.crop = Rect{0.05f, 0.05f, 0.9f, 0.9f};
  p.edit.cursor = CursorSettings{true, 1.6f, 0.5f, true, true, true};
  p.edit.background = BackgroundSettings{"night", 0.08f, 0.02f, 0.6f};
  p.edit.motion_blur = 0.6f;
  p.edit.webcam.shrink_on_zoom = true;
  p.edit.layouts = {{1, 1.5, 2.0, LayoutKind::Camera}, {2, 4.0, 5.0, LayoutKind::Split}};
  return p;
}

InputLog fixture_log() {
  InputLog log;
  // The moves stop at 4 s in a recording of 6 s, so the later frames show a pointer at rest. The i
  // % 3 term adds a small jitter to the straight line.
  for (int i = 0; i <= 40; ++i) {
    const double t = i * 0.1;
    log.moves.push_back({t, static_cast<float>(200 + 20 * i + (i % 3)), static_cast<float>(300 + 60 * std::sin(t))});
  }
  log.clicks = {
      {0.5, 300, 330, MouseButton::Left}, {1.8, 560, 350, MouseButton::Right}, {4.2, 900, 250, MouseButton::Middle}};
  log.shapes = {{0.0, CursorKind::Arrow}, {4.5, CursorKind::Text}};
  return log;
}

// The order and the names are the format of the golden file, and the random comparison further
// down reads the same list. Flags and the cursor shape become numbers. A missing cursor or bubble
// shows as a 0 without the fields that would follow, so the list's length depends on the frame.
std::vector<std::pair<std::string, double>> flatten(const FrameState& f) {
  std::vector<std::pair<std::string, double>> v{
      {"time", f.time},
      {"camera.x", f.camera.x},
      {"camera.y", f.camera.y},
      {"camera.scale", f.camera.scale},
      {"camera_prev.x", f.camera_prev.x},
      {"camera_prev.y", f.camera_prev.y},
      {"camera_prev.scale", f.camera_prev.scale},
      {"shutter", f.shutter},
      {"motion_blur", f.motion_blur},
      {"padding", f.padding},
      {"radius", f.radius},
      {"shadow", f.shadow},
      {"screen.x", f.screen.x},
      {"screen.y", f.screen.y},
      {"screen.w", f.screen.w},
      {"screen.h", f.screen.h},
      {"canvas_aspect", f.canvas_aspect},
      {"clip.x", f.clip.x},
      {"clip.y", f.clip.y},
      {"clip.w", f.clip.w},
      {"clip.h", f.clip.h},
      {"stage_center.x", f.stage_center.x},
      {"stage_center.y", f.stage_center.y},
      {"stage_scale", f.stage_scale},
      {"cursor", f.cursor ? 1.0 : 0.0},
  };
  if (f.cursor) {
    const CursorFrame& c = *f.cursor;
    v.insert(v.end(), {{"cursor.x", c.position.x},
                       {"cursor.y", c.position.y},
                       {"cursor.visibility", c.visibility},
                       {"cursor.click_pulse", c.click_pulse},
                       {"cursor.velocity.x", c.velocity.x},
                       {"cursor.velocity.y", c.velocity.y},
                       {"cursor.shape", static_cast<double>(c.shape)}});
  }
  v.emplace_back("ripples", static_cast<double>(f.ripples.size()));
  for (const Ripple& r : f.ripples)
    v.insert(v.end(), {{"ripple.x", r.x}, {"ripple.y", r.y}, {"ripple.progress", r.progress}});
  v.emplace_back("bubble", f.bubble ? 1.0 : 0.0);
  if (f.bubble) {
    const WebcamBubble& b = *f.bubble;
    v.insert(v.end(), {{"bubble.video_time", b.video_time},
                       {"bubble.x", b.rect.x},
                       {"bubble.y", b.rect.y},
                       {"bubble.w", b.rect.w},
                       {"bubble.h", b.rect.h},
                       {"bubble.shown.x", b.shown.x},
                       {"bubble.shown.y", b.shown.y},
                       {"bubble.shown.w", b.shown.w},
                       {"bubble.shown.h", b.shown.h},
                       {"bubble.radius", b.radius},
                       {"bubble.shadow", b.shadow},
                       {"bubble.opacity", b.opacity},
                       {"bubble.mirror", b.mirror ? 1.0 : 0.0}});
  }
  return v;
}

std::string render(const Scene& scene) {
  std::ostringstream out;
  // Nine significant digits are enough to tell any two floats apart, so the text loses nothing
  // that the tolerance of the comparison could notice.
  out.precision(9);
  const double length = scene.timeline.output_duration();
  // Twelve frames spread evenly from the first moment to the very end: with 3.5 s of output, frame
  // 1 lies at 3.5 / 11 = 0.318 s.
  for (int k = 0; k < 12; ++k) {
    const double t = length * k / 11.0;
    auto fs = camera::frame_at(scene, t, 1.0 / 30.0);
    out << "frame " << t << "\n";
    if (!fs) {
      out << "none\n";
      continue;
    }
    for (const auto& [name, value] : flatten(*fs)) out << name << " " << value << "\n";
  }
  return out.str();
}

}  // namespace golden

TEST(FrameStateGolden, SmallProjectAtTwelveTimes) {
  const std::string path = std::string(ORV_TEST_DATA_DIR) + "/frame_state_golden.txt";
  const std::string got = golden::render(camera::build_scene(golden::fixture_project(), golden::fixture_log()));
  // With ORV_UPDATE_GOLDEN set, the test writes the current output to the file and is reported as
  // skipped, so a run that updates the file cannot be taken for a passed comparison.
  if (std::getenv("ORV_UPDATE_GOLDEN")) {
    std::ofstream(path) << got;
    GTEST_SKIP() << "wrote " << path;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path;
  std::stringstream want_text;
  want_text << in.rdbuf();
  std::istringstream want(want_text.str()), have(got);
  std::string wname, hname;
  double wv = 0, hv = 0;
  int line = 0;
  // Reads both texts in step, a name and then its value; "frame" lines have the same form, with
  // the time as value. A "none" line has no value, so the loop goes straight to the next name.
  // Names must match exactly, which catches a cursor, ripple or bubble that appears or vanishes.
  while (want >> wname) {
    ++line;
    ASSERT_TRUE(have >> hname) << "output ends before line " << line;
    ASSERT_EQ(hname, wname) << "line " << line;
    if (wname == "none") continue;
    ASSERT_TRUE(want >> wv && have >> hv) << "line " << line;
    // The tolerance is absolute up to 1 and relative above it: 1e-5 for a canvas fraction, but
    // 0.009 for a pointer at 900 px.
    EXPECT_NEAR(hv, wv, 1e-5 * std::max(1.0, std::abs(wv))) << wname << " at line " << line;
  }
  // A name left over means that the output has more lines than the file, which the loop alone
  // would not notice.
  EXPECT_FALSE(have >> hname) << "output longer than " << path;
}

// ---- scene geometry and frame state against a plain step-by-step reading ----

namespace {

namespace plain {

// Tests for NaN first, because comparisons with NaN are false and std::min and std::max would pass
// it on. NaN takes the lower limit.
float clampf(float v, float lo, float hi) {
  if (std::isnan(v)) return lo;
  return std::min(std::max(v, lo), hi);
}

struct Placement {
  Rect crop, screen;
  // A is the canvas aspect as computed and a is the same value held to at least 0.01. The geometry
  // divides by a, while the webcam track is built from A.
  float A = 0, a = 0, fill_scale = 1;
};

Placement place(const Project& p) {
  const EditState& e = p.edit;
  Placement out;
  // The size comes before the origin, whose upper limit is 1 minus the final size.
  const float cw = clampf(e.crop.w, 0.1f, 1), ch = clampf(e.crop.h, 0.1f, 1);
  out.crop = Rect{clampf(e.crop.x, 0, 1 - cw), clampf(e.crop.y, 0, 1 - ch), cw, ch};
  const float W = static_cast<float>(p.source.width), H = static_cast<float>(p.source.height);
  switch (e.aspect) {
    case AspectPreset::Wide:
      out.A = 1.7777778f;
      break;
    case AspectPreset::Vertical:
      out.A = 0.5625f;
      break;
    case AspectPreset::Square:
      out.A = 1.0f;
      break;
    case AspectPreset::Portrait:
      out.A = 0.8f;
      break;
    case AspectPreset::Source: {
      // The aspect of the source is that of the cropped pixels, rounded to whole pixels and at
      // least 2 a side: half of 1920 x 1080 gives 960 / 1080, and a 1 x 1 recording gives 2 / 2 =
      // 1.
      const float sw = std::max(W * out.crop.w, 0.0f), sh = std::max(H * out.crop.h, 0.0f);
      out.A = std::max(std::round(sw), 2.0f) / std::max(std::round(sh), 2.0f);
      break;
    }
  }
  const float a = out.a = std::max(out.A, 0.01f);
  const float pad = clampf(e.background.padding, 0, 0.45f);
  // Lengths here are in canvas heights, so the canvas is a wide and 1 high. The padding is taken
  // from the shorter side and removed at both ends: for a = 0.5625 and padding 0.08 the inset is
  // 0.09.
  const float inset = 2 * pad * std::min(a, 1.0f);
  const float aw = std::max(a - inset, 0.01f), ah = std::max(1 - inset, 0.01f);
  const float s = (std::max(W, 1.0f) * out.crop.w) / (std::max(H, 1.0f) * out.crop.h);
  // Tries the full width first. If the free area is wider than the recording, that height would
  // not fit, so the full height is used and the width follows from it.
  float w = aw, h = aw / s;
  if (aw / ah > s) {
    w = s * ah;
    h = ah;
  }
  // Centres the recording and divides the horizontal values by a, which turns canvas heights into
  // fractions of the width. The vertical values are fractions already.
  out.screen = Rect{(a - w) * 0.5f / a, (1 - h) * 0.5f, w / a, h};
  if (e.fill_frame) out.fill_scale = std::max(std::max(1 / out.screen.w, 1 / out.screen.h), 1.0f);
  return out;
}

bool in_crop(const Rect& crop, const Project& p, float x, float y) {
  // Pixels become fractions of the recording, with a side of 0 counted as 1. Both edges of the
  // crop count as inside.
  const float u = x / std::max(static_cast<float>(p.source.width), 1.0f);
  const float v = y / std::max(static_cast<float>(p.source.height), 1.0f);
  return crop.x <= u && u <= crop.x + crop.w && crop.y <= v && v <= crop.y + crop.h;
}

CameraSample path_at(const std::vector<CameraSample>& path, double time) {
  if (path.empty()) return CameraSample{0.5f, 0.5f, 1.0f};
  const double n = static_cast<double>(path.size());
  // Held to the first and last sample, so a time outside the path gives its end value. In between,
  // 1.25 samples mean a quarter of the way from sample 1 to sample 2; at the last sample both
  // indexes are equal.
  const double f = std::min(std::max(time, 0.0) * 240.0, n - 1);
  const auto i = static_cast<std::size_t>(std::floor(f));
  const std::size_t j = std::min(i + 1, path.size() - 1);
  const float u = static_cast<float>(f - static_cast<double>(i));
  const CameraSample &a = path[i], &b = path[j];
  return CameraSample{a.x + (b.x - a.x) * u, a.y + (b.y - a.y) * u, a.scale + (b.scale - a.scale) * u};
}

// The frame state at source time t (shutter from t_prev), read from the project and the
// scene's precomputed tracks, which are compared separately.
FrameState state(const Project& p, const InputLog& log, const Scene& scene, double t, double t_prev) {
  const Placement pl = place(p);
  const CursorSettings& cs = p.edit.cursor;
  FrameState f;
  if (cs.visible) {
    const auto s = cursor::sample(scene.cursor_track, t);
    CursorKind kind = CursorKind::Arrow;
    // Keeps the last shape that is not later than t, so the list has to be in time order. Before
    // the first entry the shape is the arrow.
    for (const auto& c : log.shapes)
      if (c.t <= t) kind = c.kind;
    if (s && kind != CursorKind::Hidden && in_crop(pl.crop, p, s->position.x, s->position.y) &&
        s->visibility > 0.001f) {
      // The position 1/60 s earlier, or at time 0 near the start. Multiplying the difference by 60
      // gives pixels per second.
      const auto before = cursor::sample(scene.cursor_track, std::max(t - 1.0 / 60.0, 0.0));
      const Vec2 q = before ? before->position : s->position;
      CursorFrame c;
      c.position = s->position;
      c.visibility = s->visibility;
      c.velocity = Vec2{(s->position.x - q.x) * 60, (s->position.y - q.y) * 60};
      c.shape = kind;
      std::optional<double> last;
      // The latest click sets the pulse, whichever button it was and wherever it lay, inside the
      // crop or not. Ripples, below, are limited to the crop.
      for (const auto& k : log.clicks)
        if (k.t <= t) last = k.t;
      if (last && t - *last < 0.35) c.click_pulse = static_cast<float>(std::sin(std::numbers::pi * (t - *last) / 0.35));
      f.cursor = c;
    }
  }
  if (cs.click_effect)
    for (const auto& k : log.clicks)
      if (t >= k.t && t - k.t < 0.45 && in_crop(pl.crop, p, k.x, k.y))
        f.ripples.push_back(Ripple{k.x, k.y, static_cast<float>((t - k.t) / 0.45)});
  // The progress of the bubble below is read from this camera sample, so the camera has to be
  // found first.
  f.camera = path_at(scene.camera_path, t);
  f.camera_prev = path_at(scene.camera_path, t_prev);
  // Without a camera file, clip and stage keep the defaults of a new FrameState. With one, the
  // caller has already checked that the scene holds a webcam track, so it can be read directly.
  if (p.source.camera_file) {
    // The bubble has its zoomed size from 1.5 times the base scale on: 2 x (1.5 - 1) = 1.
    const float progress = std::min(std::max(2 * (f.camera.scale / pl.fill_scale - 1), 0.0f), 1.0f);
    const WebcamFrame w = webcam::layout_at(*scene.webcam, t, progress);
    f.clip = w.clip;
    f.stage_center = w.stage_center;
    f.stage_scale = w.stage_scale;
    f.bubble = w.bubble;
  }
  f.time = t;
  // The distance is measured in source time here. The test replaces it with the shutter in output
  // time, which is what frame_at reports.
  f.shutter = static_cast<float>(std::max(std::abs(t - t_prev), 1.0 / 240.0));
  f.motion_blur = p.edit.motion_blur;
  f.cursor_settings = cs;
  f.background_preset = p.edit.background.preset;
  f.padding = p.edit.background.padding;
  f.radius = p.edit.fill_frame ? 0.0f : p.edit.background.radius;
  f.shadow = p.edit.background.shadow;
  f.screen = pl.screen;
  f.crop = pl.crop;
  f.canvas_aspect = pl.a;
  f.source_width = p.source.width;
  f.source_height = p.source.height;
  return f;
}

}  // namespace plain

TEST(SceneProperty, MatchesPlainReadingOnRandomProjects) {
  std::mt19937 rng(777);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  // Three draws in ten fall outside the range: NaN, one below the lower end or one above the
  // upper.
  auto pick = [&](float a, float b) -> float {
    switch (rng() % 10) {
      case 0:
        return kNaN;
      case 1:
        return a - 1.0f;
      case 2:
        return b + 1.0f;
      default:
        return static_cast<float>(uni(a, b));
    }
  };
  // The small and odd sizes reach the rounding and the lower limits of the source aspect; 2561 is
  // odd, so crops of it rarely end on whole pixels.
  const std::uint32_t sides[] = {0, 1, 2, 3, 640, 720, 1080, 1920, 2561, 3840};
  for (int iter = 0; iter < 80; ++iter) {
    Project p;
    p.source.width = sides[rng() % std::size(sides)];
    p.source.height = sides[rng() % std::size(sides)];
    p.source.duration = uni(1.0, 8.0);
    p.edit = new_edit_state(p.source.duration);
    // Half of the projects get a timeline with a hole from 0.3 to 0.5 of the duration and a speed
    // for each part, so output time and source time differ.
    if (rng() % 2) {
      const double d = p.source.duration;
      p.edit.timeline.segments = {{0.0, d * 0.3, uni(0.5, 3.0)}, {d * 0.5, d, uni(0.5, 3.0)}};
    }
    p.edit.aspect = static_cast<AspectPreset>(rng() % 5);
    p.edit.fill_frame = rng() % 2;
    p.edit.background = BackgroundSettings{rng() % 2 ? "paper" : "unknown", 0.0f, 0.02f, 0.3f};
    // Copied as stored, so a NaN would not compare equal: out-of-range values instead.
    p.edit.background.padding = static_cast<float>(uni(-0.2, 0.7));
    p.edit.crop = Rect{pick(0, 1), pick(0, 1), pick(0.1f, 1), pick(0.1f, 1)};
    p.edit.motion_blur = static_cast<float>(uni(0, 1));
    p.edit.cursor = CursorSettings{rng() % 5 != 0, 1.0f,           static_cast<float>(uni(0, 1)),
                                   rng() % 2 == 0, rng() % 2 == 0, rng() % 2 == 0};
    const int nz = static_cast<int>(rng() % 4);
    for (int k = 0; k < nz; ++k) {
      ZoomSegment z = fixed_zoom(uni(0, p.source.duration), 0, static_cast<float>(uni(1, 3)),
                                 Vec2{static_cast<float>(uni(0, 1)), static_cast<float>(uni(0, 1))});
      z.end = z.start + uni(0.5, 3.0);
      z.mode = rng() % 2 ? ZoomMode::Fixed : ZoomMode::FollowCursor;
      p.edit.zooms.push_back(z);
    }
    if (rng() % 3 != 0) {
      p.source.camera_file = "camera.mp4";
      p.source.camera_size = {sides[rng() % std::size(sides)], sides[rng() % std::size(sides)]};
      p.source.camera_offset = uni(-0.5, 0.5);
      p.edit.webcam.shrink_on_zoom = rng() % 2;
      for (int k = 0; k < 2; ++k) {
        const double start = uni(0, p.source.duration);
        p.edit.layouts.push_back(LayoutSegment{static_cast<std::uint64_t>(k + 1), start, start + uni(0.2, 2.0),
                                               static_cast<LayoutKind>(rng() % 4)});
      }
    }
    InputLog log;
    const float w = static_cast<float>(std::max<std::uint32_t>(p.source.width, 1));
    const float h = static_cast<float>(std::max<std::uint32_t>(p.source.height, 1));
    for (double t = 0.0; t < p.source.duration; t += uni(0.01, 0.6))
      log.moves.push_back({t, static_cast<float>(uni(-0.1, 1.1)) * w, static_cast<float>(uni(-0.1, 1.1)) * h});
    const int nc = static_cast<int>(rng() % 12);
    for (int k = 0; k < nc; ++k) {
      // Click times are multiples of 0.05 s, or 0 to 0.4 s after the click before. Equal times and
      // overlapping ripples therefore occur, and output times on the same grid can fall exactly on
      // a click.
      const double t = k > 0 && rng() % 3 == 0 ? log.clicks.back().t + 0.1 * static_cast<double>(rng() % 5)
                                               : 0.05 * static_cast<double>(rng() % 160);
      log.clicks.push_back({t, static_cast<float>(uni(0, 1)) * w, static_cast<float>(uni(0, 1)) * h,
                            static_cast<MouseButton>(rng() % 3)});
    }
    const CursorKind kinds[] = {CursorKind::Arrow, CursorKind::Text, CursorKind::Hidden, CursorKind::Pointer};
    for (int k = 0; k < 4; ++k) log.shapes.push_back({0.25 * static_cast<double>(rng() % 32), kinds[rng() % 4]});
    // The plain reading takes the last shape and the last click that it meets before t, so the
    // lists must be in time order.
    log.sort();

    const Scene scene = camera::build_scene(p, log);
    const std::string where = "project " + std::to_string(iter);
    const plain::Placement pl = plain::place(p);
    // The precomputed parts come from their own modules with the values given here.
    ASSERT_EQ(scene.cursor_track, cursor::smooth_track(log, p.source.duration, p.edit.cursor)) << where;
    ScreenPlacement sp{pl.screen, pl.crop, pl.a, p.source.width, p.source.height};
    ASSERT_EQ(scene.placement, sp) << where;
    ASSERT_EQ(scene.camera_path, camera::simulate_path(p.edit.zooms, scene.cursor_track, sp, p.source.duration,
                                                       p.edit.camera, p.edit.fill_frame))
        << where;
    if (p.source.camera_file) {
      const float cam = static_cast<float>(std::max<std::uint32_t>(p.source.camera_size.first, 1)) /
                        static_cast<float>(std::max<std::uint32_t>(p.source.camera_size.second, 1));
      // Takes pl.A, the aspect before its lower limit, unlike the placement above.
      ASSERT_EQ(scene.webcam, webcam::build_track(p.edit.webcam, p.edit.layouts, pl.A, p.edit.fill_frame, cam,
                                                  p.source.camera_offset))
          << where;
    } else {
      ASSERT_FALSE(scene.webcam) << where;
    }
    EXPECT_EQ(scene.fill_scale, pl.fill_scale) << where;

    const double out = p.edit.timeline.output_duration();
    for (int k = 0; k < 60; ++k) {
      // Output times on a grid that meets the clicks exactly, and random ones.
      const double t = k < 30 ? 0.05 * k : uni(-0.1, out + 0.1);
      const double shutter = k % 3 == 0 ? 1.0 / 60.0 : 1.0 / 30.0;
      const auto got = camera::frame_at(scene, t, shutter);
      const auto s1 = p.edit.timeline.to_source(t);
      ASSERT_EQ(got.has_value(), s1.has_value()) << where << " at " << t;
      if (!s1) continue;
      // The start of the shutter goes through the timeline on its own, so it may land in the
      // segment before. It is held at 0, and if it has no source time, the time of the frame is
      // used.
      const double s2 = p.edit.timeline.to_source(std::max(t - shutter, 0.0)).value_or(*s1);
      FrameState want = plain::state(p, log, scene, *s1, s2);
      // Replaces the distance in source time by the shutter asked for, as in FrameAt above: at
      // double speed 1/30 s of output covers 1/15 s of source.
      want.shutter = static_cast<float>(shutter);
      const auto have_values = golden::flatten(*got), want_values = golden::flatten(want);
      // The lists have equal length only if cursor, bubble and number of ripples agree; the loop
      // indexes both and must not run without that.
      ASSERT_EQ(have_values.size(), want_values.size()) << where << " at " << t;
      for (std::size_t n = 0; n < have_values.size(); ++n)
        EXPECT_EQ(have_values[n], want_values[n]) << where << " at " << t;
      // Compares the whole state as well, since the flattened list leaves out such fields as the
      // crop, the background preset and the cursor settings. The loop before it shows which value
      // differs.
      EXPECT_EQ(*got, want) << where << " at " << t;
    }
  }
}

}  // namespace
