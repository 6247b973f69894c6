/*
 * Turns a project's edit settings and input log into a scene once, then reads the state of single
 * frames from it. build_scene places the recording on the canvas, smooths the cursor and runs
 * simulate_path, which has to step forward from time zero because the follow point, look target
 * and base centre carry over from sample to sample. state_at and frame_at take the finished scene
 * as const and look values up in it, so times may be asked for in any order. Cursor positions are
 * in source pixels until cursor_on_canvas converts them; camera centres are fractions of the
 * canvas.
 */
#include <orv/core/camera.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <compare>
#include <limits>
#include <numbers>

#include "cursor_sample.hpp"
#include "scene_math.hpp"

namespace orv::core {
namespace camera {
namespace {

using detail::clamp_nan_lo;
using detail::max_nan_lo;

// Camera samples per second. simulate_path writes sample j for time j / 240 s and sample_path
// reads with the same factor, so both have to use this constant.
constexpr double kRate = 240.0;
// Longest pause in seconds between the end of one zoom and the start of the next that may still
// become a pan.
constexpr double kChainGap = 0.6;

// A total order over doubles that gives even NaN and the two zeros a fixed place, so it meets what
// std::stable_sort demands of a comparison.
bool before(double a, double b) { return std::strong_order(a, b) < 0; }

// A point of the recording (normalised over the source frame) on the canvas.
// Far outside the frame the point saturates at the float range instead of overflowing.
Vec2 to_canvas(const ScreenPlacement& p, float u, float v) {
  // Maps one axis from the crop to the screen rectangle. With the crop at 0.25 and 0.5 wide, and
  // the screen at 0.1 and 0.8 wide, 0.5 becomes 0.1 + 0.25 / 0.5 * 0.8 = 0.5. crop_size is a
  // divisor, so the crop has to have gone through sanitize_crop, which keeps it at 0.1 or more.
  auto axis = [](float at, float origin, float crop_at, float crop_size, float size) {
    const float r = origin + (at - crop_at) / crop_size * size;
    // A non-finite input passes through as it is; the double calculation is for finite inputs
    // whose float result overflowed.
    if (std::isfinite(r) || !std::isfinite(at)) return r;
    return detail::to_f32(origin + (static_cast<double>(at) - crop_at) / crop_size * size);
  };
  return Vec2{axis(u, p.screen.x, p.crop.x, p.crop.w, p.screen.w), axis(v, p.screen.y, p.crop.y, p.crop.h, p.screen.h)};
}

Vec2 cursor_on_canvas(const ScreenPlacement& p, Vec2 px) {
  // A source size of 0 counts as 1, which keeps the division below defined.
  const float w = static_cast<float>(std::max<std::uint32_t>(p.source_width, 1));
  const float h = static_cast<float>(std::max<std::uint32_t>(p.source_height, 1));
  return to_canvas(p, px.x / w, px.y / h);
}

// A position in source pixels lies inside the crop, bounds included.
bool inside_crop(const ScreenPlacement& p, float x, float y) {
  const float u = x / static_cast<float>(std::max<std::uint32_t>(p.source_width, 1));
  const float v = y / static_cast<float>(std::max<std::uint32_t>(p.source_height, 1));
  // A NaN coordinate fails these comparisons, so it counts as outside.
  return p.crop.x <= u && u <= p.crop.x + p.crop.w && p.crop.y <= v && v <= p.crop.y + p.crop.h;
}

// 1 - (1 - q)^r with q = 0.1 + 0.15 x min(dist / 0.15, 1) from the distance between two
// points, as the follow filters use. The power is taken once for the two ends of the
// range (the points together, or 0.15 or more apart), where q is the same every time.
class FollowRate {
 public:
  // r is the length of one step relative to the filter's time constant. With r = 1 the rate is 0.1
  // for points together and 0.25 for points 0.15 or more apart; a smaller r gives a smaller part
  // of that, so the motion depends on time and not on the number of steps.
  explicit FollowRate(double r) : r_(r), still_(alpha(0.0)), far_(alpha(1.0)) {}

  double operator()(Vec2 a, Vec2 b) const {
    const double dx = static_cast<double>(a.x) - b.x, dy = static_cast<double>(a.y) - b.y;
    const double dist = std::sqrt(dx * dx + dy * dy);
    const double ratio = dist / 0.15;
    if (ratio >= 1.0) return far_;
    if (ratio == 0.0) return still_;
    return alpha(ratio);
  }

 private:
  double alpha(double ratio) const { return 1.0 - std::pow(1.0 - (0.1 + 0.15 * std::min(ratio, 1.0)), r_); }
  // r_ has to stay declared first: members are initialised in this order, and alpha() reads r_
  // while still_ and far_ are being set.
  double r_, still_, far_;
};

// Moves the fraction alpha of the way: from 0.2 towards 0.6 with alpha 0.25 gives 0.3. The
// difference is taken in double so that two far-apart floats don't overflow.
Vec2 step_towards(Vec2 from, Vec2 to, double alpha) {
  return Vec2{detail::to_f32(from.x + (static_cast<double>(to.x) - from.x) * alpha),
              detail::to_f32(from.y + (static_cast<double>(to.y) - from.y) * alpha)};
}

// Linear interpolation between neighbouring path samples. Time 0.01 s gives f = 2.4, so samples 2
// and 3 are blended with weight 0.4. Times past the end hold the last sample, and an empty path
// gives a default CameraSample.
CameraSample sample_path(const std::vector<CameraSample>& path, double time) {
  if (path.empty()) return CameraSample{};
  const double last = static_cast<double>(path.size() - 1);
  const double f = std::min(max_nan_lo(time, 0.0) * kRate, last);
  const double fi = std::floor(f);
  const auto i = static_cast<std::size_t>(fi);
  // At the last sample i + 1 would run off the end; j then equals i and the weight is 0.
  const std::size_t j = std::min(i + 1, path.size() - 1);
  const auto w = static_cast<float>(f - fi);
  const CameraSample& a = path[i];
  const CameraSample& b = path[j];
  return CameraSample{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w, a.scale + (b.scale - a.scale) * w};
}

// Keeps the visible window inside r. The window is 1 / scale wide, so at scale 2 over 0..1 the
// centre is held within 0.25..0.75. The lower limit on scale prevents a division by zero.
inline Vec2 clamp_view(Vec2 c, float scale, const Rect& r) {
  const float half = 0.5f / max_nan_lo(scale, 0.001f);
  auto axis = [half](float v, float origin, float size) {
    const float lo = origin + half, hi = origin + size - half;
    // The window is larger than the rectangle, so no position fits and the rectangle is centred in
    // it.
    if (lo > hi) return origin + size * 0.5f;
    return clamp_nan_lo(v, lo, hi);
  };
  return Vec2{axis(c.x, r.x, r.w), axis(c.y, r.y, r.h)};
}

// One usable zoom during simulate_path. segment points into the caller's zoom list, so that list
// must stay unchanged and alive while these exist.
struct Zoom {
  double start, end;
  float scale;  // max(scale, 1), an infinite one taken as the largest float
  const ZoomSegment* segment;
};

}  // namespace

// The size is limited first, because the corner's range depends on it: x = 0.8 with w = 0.5 is
// pulled back to x = 0.5, so the rectangle ends at 1.
Rect sanitize_crop(const Rect& r) {
  const float w = clamp_nan_lo(r.w, 0.1f, 1.0f);
  const float h = clamp_nan_lo(r.h, 0.1f, 1.0f);
  return Rect{clamp_nan_lo(r.x, 0.0f, 1.0f - w), clamp_nan_lo(r.y, 0.0f, 1.0f - h), w, h};
}

// Easing curve through (0, 0) and (1, 1) with two control points. It finds the curve parameter u
// whose x equals p, then returns y at that u. x1 and x2 should lie in 0..1: x then never falls as
// u grows, which the bisection needs.
double cubic_bezier(double x1, double y1, double x2, double y2, double p) {
  const double x = clamp_nan_lo(p, 0.0, 1.0);
  auto bx = [&](double u) { return 3 * x1 * (1 - u) * (1 - u) * u + 3 * x2 * (1 - u) * u * u + u * u * u; };
  auto dbx = [&](double u) { return 3 * x1 * (1 - u) * (1 - u) + 6 * (x2 - x1) * (1 - u) * u + 3 * (1 - x2) * u * u; };
  double u = x;
  // Newton steps get close quickly. They stop when the slope is almost flat, since dividing by it
  // would throw u far away.
  for (int k = 0; k < 8; ++k) {
    const double err = bx(u) - x;
    const double slope = dbx(u);
    if (std::abs(err) < 1e-7 || std::abs(slope) < 1e-7) break;
    u = clamp_nan_lo(u - err / slope, 0.0, 1.0);
  }
  double lo = 0.0, hi = 1.0;
  // Bisection finishes the cases Newton left unsolved. It begins at Newton's u, so a solved case
  // leaves at the first test.
  for (int k = 0; k < 20; ++k) {
    const double xu = bx(u);
    if (std::abs(xu - x) < 1e-7) break;
    if (x > xu) {
      lo = u;
    } else {
      hi = u;
    }
    u = (lo + hi) / 2;
  }
  return 3 * y1 * (1 - u) * (1 - u) * u + 3 * y2 * (1 - u) * u * u + u * u * u;
}

Vec2 clamp_center(Vec2 c, float scale, const Rect& r) { return clamp_view(c, scale, r); }

// Gives the zoom's target in coordinates of the unzoomed base view, where 0.5 is the middle. The
// result keeps half a zoomed window away from the edges: at zoom 2 a target at 0.9 becomes 0.75. A
// follow zoom without cursor data uses its fixed focus point.
Vec2 zoom_focus(const ZoomSegment& zoom, const PathState& s) {
  Vec2 p = (zoom.mode == ZoomMode::FollowCursor && s.has_cursor) ? s.look
                                                                 : to_canvas(s.placement, zoom.focus.x, zoom.focus.y);
  const float z = max_nan_lo(zoom.scale, 1.0f);
  const float half = std::min(0.5f / z, 0.5f);
  return Vec2{clamp_nan_lo(s.base_scale * (p.x - s.base_center.x) + 0.5f, half, 1.0f - half),
              clamp_nan_lo(s.base_scale * (p.y - s.base_center.y) + 0.5f, half, 1.0f - half)};
}

std::vector<CameraSample> simulate_path(const std::vector<ZoomSegment>& zooms, const CursorTrack& cursor,
                                        const ScreenPlacement& placement, double duration,
                                        const CameraSettings& settings, bool fill_frame) {
  // Constants of the settings.
  const double s = static_cast<double>(clamp_nan_lo(settings.speed, 0.0f, 1.0f));
  // A higher speed shortens the moves: d is about 1.40 s at speed 0 and 0.435 s at speed 1, and a
  // zoom-in takes half as long again.
  const double d = (1.45 - s) * 1.015 / 1.0499999999999998;  // zoom-out and pan duration
  const double zoom_in = 1.5 * d;
  // Time constant of the look filter, 0.045 s at speed 0 down to 0.015 s at speed 1. The base
  // centre uses 1.6 times this, so it trails behind the look target.
  const double tau = 0.045 - 0.03 * s;
  const double r1 = (1.0 / kRate) / std::max(tau, 0.001);
  const double r2 = (1.0 / kRate) / std::max(1.6 * tau, 0.001);
  const double dz = static_cast<double>(clamp_nan_lo(settings.dead_zone, 0.0f, 0.95f));

  const std::size_t n = detail::sample_count(duration);
  // Under fill_frame the view has to stay on the recording itself; otherwise it may use the whole
  // canvas.
  const Rect bounds = fill_frame ? placement.screen : Rect{0.0f, 0.0f, 1.0f, 1.0f};
  // The smallest scale at which the recording covers the canvas on both axes. A screen 0.8 wide
  // and 0.5 high needs 1 / 0.5 = 2.
  const float base = fill_frame ? std::max({1.0f / placement.screen.w, 1.0f / placement.screen.h, 1.0f}) : 1.0f;

  std::vector<Zoom> zs;
  // Zooms without length, and those with a NaN time, fail the test and are dropped, so the code
  // below can rely on end being after start.
  for (const auto& z : zooms)
    if (z.end > z.start)
      zs.push_back(Zoom{z.start, z.end, std::min(max_nan_lo(z.scale, 1.0f), std::numeric_limits<float>::max()), &z});
  // The sweeps and the early break below depend on start order. Zooms with equal starts keep their
  // order in the list.
  std::stable_sort(zs.begin(), zs.end(), [](const Zoom& a, const Zoom& b) { return before(a.start, b.start); });
  const std::size_t nz = zs.size();
  // chained[k]: zoom k runs on into zoom k + 1 (a pan instead of zooming out and in). A pan
  // and its hold decide the camera alone, so a pair is chained only when that hands over
  // smoothly: zoom k + 1 outlasts the pan into it (one that ends sooner, or lies inside
  // zoom k, would be left part-way through its zoom-out) and no other zoom weighs on the
  // camera while the pan and the hold last. Otherwise both are weighed as plain zooms.
  std::vector<char> chained(nz, 0);
  for (std::size_t k = 0; k + 1 < nz; ++k) {
    // With d = 0.435, a zoom ending at 3.0 and one starting at 3.5 are 0.5 s apart. The pan runs
    // from 3.0 to 3.435 and the hold to 3.5, so the second zoom has to end after 3.435.
    if (!(zs[k + 1].start - zs[k].end <= kChainGap && zs[k + 1].end > zs[k].end + d)) continue;
    const double from = zs[k].end, to = std::max(zs[k].end + d, zs[k + 1].start);
    bool alone = true;
    for (std::size_t j = 0; j < nz && alone; ++j) {
      if (j == k || j == k + 1) continue;
      if (zs[j].start + 0.5 - zoom_in >= to) break;  // this one and every later one start after
      // An earlier zoom is harmless once its zoom-out, d seconds after its end, is over when the
      // pan begins.
      alone = !(zs[j].end + d > from);
    }
    chained[k] = alone;
  }

  // Pairs in order of the end of their first zoom, for the sweep below.
  std::vector<std::size_t> pairs_by_end;
  for (std::size_t k = 0; k + 1 < nz; ++k)
    if (chained[k]) pairs_by_end.push_back(k);
  std::stable_sort(pairs_by_end.begin(), pairs_by_end.end(),
                   [&](std::size_t a, std::size_t b) { return before(zs[a].end, zs[b].end); });

  const FollowRate follow_rate(r1), base_rate(r2);
  PathState st;
  st.base_scale = base;
  st.placement = placement;
  st.has_cursor = !cursor.positions.empty();
  {
    // The filters start on the cursor's first position, so the camera doesn't drift in from the
    // middle. Without a cursor they start at the centre.
    auto c0 = detail::sample_track(cursor, 0.0);
    Vec2 start = c0 ? cursor_on_canvas(placement, c0->position) : Vec2{0.5f, 0.5f};
    st.follow = st.look = start;
    st.base_center = clamp_view(fill_frame ? start : Vec2{0.5f, 0.5f}, base, bounds);
  }
  // The dead zone needs a scale before this sample's own is known in step 4, so it uses the one
  // from the sample before.
  float prev_scale = base;

  // Zooms and chained pairs whose time window has been entered and not yet left, in
  // order of their index: only those can weigh on a sample.
  std::vector<std::size_t> live_zooms, live_pairs;
  std::size_t next_zoom = 0, next_pair = 0;

  std::vector<CameraSample> path;
  path.reserve(n + 1);
  for (std::size_t j = 0; j <= n; ++j) {
    // Computed from the index and not summed up, so rounding errors don't build up over a long
    // recording.
    const double t = static_cast<double>(j) / kRate;

    // 1. Follow the cursor through the dead zone.
    if (auto cs = detail::sample_track(cursor, t)) {
      const Vec2 c = cursor_on_canvas(placement, cs->position);
      // Half the dead zone in canvas units. Dividing by the scale keeps its share of the visible
      // view constant: a dead zone of 0.4 at scale 2 gives 0.1.
      const double hz = 0.5 * dz / std::max(prev_scale, 1.0f);
      // Moves the follow point just far enough to put the cursor on the edge of the zone. With hz
      // = 0.1, a point at 0.5 and a cursor at 0.7 give 0.6; a cursor at 0.55 leaves it alone.
      auto dead = [hz](float& f, float v) {
        if (v > f + hz) {
          f = detail::to_f32(v - hz);
        } else if (f - hz > v) {
          f = detail::to_f32(v + hz);
        }
      };
      dead(st.follow.x, c.x);
      dead(st.follow.y, c.y);
      if (j == 0) {
        st.look = st.follow;
      } else {
        st.look = step_towards(st.look, st.follow, follow_rate(st.follow, st.look));
      }
    }

    // 2. The base centre drifts after the look target under fill_frame.
    if (fill_frame && j > 0) st.base_center = step_towards(st.base_center, st.look, base_rate(st.base_center, st.look));
    // This comes before step 3 because zoom_focus measures its targets from base_center.
    st.base_center = clamp_view(st.base_center, base, bounds);

    // 3. Zoom state.
    while (next_pair < pairs_by_end.size() && zs[pairs_by_end[next_pair]].end <= t) {
      // Pairs arrive in order of end time but are stored by index, because the first matching pair
      // in the loop below decides the camera.
      live_pairs.insert(std::upper_bound(live_pairs.begin(), live_pairs.end(), pairs_by_end[next_pair]),
                        pairs_by_end[next_pair]);
      ++next_pair;
    }
    // A pair is finished when its pan is over and the second zoom has started; from then on that
    // zoom is weighed by itself.
    std::erase_if(live_pairs, [&](std::size_t k) { return t > zs[k].end + d && !(t < zs[k + 1].start); });
    while (next_zoom < nz && zs[next_zoom].start + 0.5 - zoom_in <= t) live_zooms.push_back(next_zoom++);
    // A zoom enters before its start, so that its ease-in is complete 0.5 s after it, and stays
    // until its zoom-out has ended.
    std::erase_if(live_zooms, [&](std::size_t k) { return t > zs[k].end + d; });

    // These defaults mean no zoom: step 4 then gives exactly the base scale and base centre.
    double zoom = 1.0, weight = 0.0;
    double fx = 0.5, fy = 0.5;
    bool decided = false;
    for (std::size_t k : live_pairs) {
      const double ek = zs[k].end;
      // The pan blends scale and focus from zoom k to zoom k + 1 at full weight. Both targets are
      // worked out anew at each sample, since a follow target moves during the pan.
      if (ek <= t && t <= ek + d) {
        const double e = cubic_bezier(0.1, 0.0, 0.2, 1.0, (t - ek) / d);
        const Vec2 fa = zoom_focus(*zs[k].segment, st), fb = zoom_focus(*zs[k + 1].segment, st);
        zoom = zs[k].scale + (static_cast<double>(zs[k + 1].scale) - zs[k].scale) * e;
        fx = fa.x + (static_cast<double>(fb.x) - fa.x) * e;
        fy = fa.y + (static_cast<double>(fb.y) - fa.y) * e;
        weight = 1.0;
        decided = true;
        break;
      }
      // The hold: the pan has arrived before the next zoom starts, so the camera waits there at
      // that zoom's full scale.
      if (ek + d < t && t < zs[k + 1].start) {
        const Vec2 fb = zoom_focus(*zs[k + 1].segment, st);
        zoom = zs[k + 1].scale;
        fx = fb.x;
        fy = fb.y;
        weight = 1.0;
        decided = true;
        break;
      }
    }
    if (!decided) {
      double sum = 0.0, largest = 0.0;
      std::size_t used = 0;
      // Up to eight live zooms fit on the stack, which spares a heap allocation per sample.
      double weights_buf[8];
      std::vector<double> weights_big;
      double* weights = weights_buf;
      if (live_zooms.size() > 8) {
        weights_big.resize(live_zooms.size());
        weights = weights_big.data();
      }
      for (std::size_t idx = 0; idx < live_zooms.size(); ++idx) {
        const std::size_t k = live_zooms[idx];
        const Zoom& z = zs[k];
        const bool to_next = k + 1 < nz && chained[k];
        const bool from_prev = k > 0 && chained[k - 1];
        double w = 0.0;
        // A chained zoom has no zoom-out of its own, and no weight before the pan into it is done.
        // Without this test it would fade while the pair already controls the camera.
        if (!(to_next && t > z.end) && !(from_prev && zs[k - 1].end + d > t)) {
          if (t > z.end + d || (!from_prev && t < z.start + 0.5 - zoom_in)) {
            w = 0.0;
          } else if (!from_prev && t < z.start + 0.5) {
            // The ease-in runs on to start + 0.5 s even when the zoom ends sooner.
            w = cubic_bezier(0.35, 0.0, 0.1, 1.0, (t - (z.start + 0.5 - zoom_in)) / zoom_in);
          } else if (t <= z.end) {
            // A zoom reached by a pan is already at full weight when the pan ends.
            w = 1.0;
          } else {
            // The zoom-out mirrors the zoom-in curve, falling from 1 at the zoom's end to 0 after
            // d seconds.
            w = 1.0 - cubic_bezier(0.35, 0.0, 0.1, 1.0, (t - z.end) / d);
          }
        }
        weights[idx] = w;
        if (w > 0.0) {
          sum += w;
          largest = std::max(largest, w);
          ++used;
        }
      }
      if (used > 0) {
        // Overlapping zooms are averaged by their share of the total weight, but the strength is
        // the largest single weight, so it can't exceed 1. Scale 2 at weight 1 and scale 4 at
        // weight 0.5 have shares 2/3 and 1/3: the zoom is about 2.67 with weight 1.
        zoom = 0.0;
        fx = fy = 0.0;
        for (std::size_t idx = 0; idx < live_zooms.size(); ++idx) {
          if (!(weights[idx] > 0.0)) continue;
          const std::size_t k = live_zooms[idx];
          const Vec2 f = zoom_focus(*zs[k].segment, st);
          const double share = weights[idx] / sum;
          zoom += share * zs[k].scale;
          fx += share * f.x;
          fy += share * f.y;
        }
        weight = largest;
      }
    }

    // 4. Blend the unzoomed view around B with the full zoom onto f.
    const double m = (zoom - 1.0) * weight + 1.0;
    const double scale = m * base;
    // At weight 0 this is the base centre, at weight 1 the focus. With base 1, centre 0.5, zoom 2
    // and fx = 0.75, m is 2 and the offset is (-0.5 + 1) / 2 = 0.25, giving 0.75.
    const double cx = st.base_center.x + ((0.5 - 0.5 * m) - weight * (0.5 - zoom * fx)) / scale;
    const double cy = st.base_center.y + ((0.5 - 0.5 * m) - weight * (0.5 - zoom * fy)) / scale;
    // A huge zoom scale from a hand-edited file stays finite.
    const auto fs = static_cast<float>(std::min(scale, static_cast<double>(std::numeric_limits<float>::max())));
    const Vec2 centre = clamp_view(Vec2{static_cast<float>(cx), static_cast<float>(cy)}, fs, bounds);
    path.push_back(CameraSample{centre.x, centre.y, fs});
    prev_scale = fs;
  }
  return path;
}

// The order matters: simulate_path reads the placement and the smoothed cursor track, so both are
// completed before it is called.
Scene build_scene(const Project& project, const InputLog& log) {
  const EditState& e = project.edit;
  const SourceInfo& src = project.source;
  Scene scene;
  const Rect crop = sanitize_crop(e.crop);
  const std::uint32_t W = src.width, H = src.height;

  float aspect = 16.0f / 9.0f;
  switch (e.aspect) {
    case AspectPreset::Wide:
      aspect = 16.0f / 9.0f;
      break;
    case AspectPreset::Vertical:
      aspect = 0.5625f;
      break;
    case AspectPreset::Square:
      aspect = 1.0f;
      break;
    case AspectPreset::Portrait:
      aspect = 0.8f;
      break;
    case AspectPreset::Source: {
      // Uses the cropped size in whole pixels, at least 2. A 1920 x 1080 source cropped to half
      // its width gives 960 / 1080.
      const float sw = std::max(std::round(max_nan_lo(static_cast<float>(W) * crop.w, 0.0f)), 2.0f);
      const float sh = std::max(std::round(max_nan_lo(static_cast<float>(H) * crop.h, 0.0f)), 2.0f);
      aspect = sw / sh;
      break;
    }
  }
  const float a = max_nan_lo(aspect, 0.01f);

  const float pad = clamp_nan_lo(e.background.padding, 0.0f, 0.45f);
  // Sizes here are in units of the canvas height, so the canvas is a wide and 1 high. The margin
  // is taken from the shorter side and is equal on both axes: 0.1 padding at 16:9 removes 0.2 from
  // each.
  const float inset = 2.0f * pad * std::min(a, 1.0f);
  const float aw = max_nan_lo(a - inset, 0.01f);
  const float ah = max_nan_lo(1.0f - inset, 0.01f);
  const float s = (static_cast<float>(std::max<std::uint32_t>(W, 1)) * crop.w) /
                  (static_cast<float>(std::max<std::uint32_t>(H, 1)) * crop.h);
  float w = 0.0f, h = 0.0f;
  // Fits the recording inside the padded area without distortion. If the area is wider than the
  // recording the height sets the size, otherwise the width does.
  if (aw / ah > s) {
    w = s * ah;
    h = ah;
  } else {
    w = aw;
    h = aw / s;
  }
  ScreenPlacement& pl = scene.placement;
  // Dividing x and width by a turns them into fractions of the canvas width; y and height already
  // are fractions of its height.
  pl.screen = Rect{(a - w) * 0.5f / a, (1.0f - h) * 0.5f, w / a, h};
  pl.crop = crop;
  pl.canvas_aspect = a;
  pl.source_width = W;
  pl.source_height = H;

  // Has to match the base scale in simulate_path: state_at divides the camera scale by it to tell
  // how far the view is zoomed.
  scene.fill_scale = e.fill_frame ? std::max({1.0f / pl.screen.w, 1.0f / pl.screen.h, 1.0f}) : 1.0f;
  scene.timeline = e.timeline;
  scene.cursor_track = cursor::smooth_track(log, src.duration, e.cursor);
  scene.camera_path = simulate_path(e.zooms, scene.cursor_track, pl, src.duration, e.camera, e.fill_frame);
  if (src.camera_file) {
    const float cam = static_cast<float>(std::max<std::uint32_t>(src.camera_size.first, 1)) /
                      static_cast<float>(std::max<std::uint32_t>(src.camera_size.second, 1));
    scene.webcam = webcam::build_track(e.webcam, e.layouts, aspect, e.fill_frame, cam, src.camera_offset);
  }

  // Clicks and shapes in time order (as the sorted log holds them) for the binary
  // searches of state_at; a click without a time never shows.
  for (const auto& c : log.clicks) {
    // NaN has to go before the sorts below, because < is not a valid ordering with it.
    if (std::isnan(c.t)) continue;
    // Kept even when click_effect is off, since the cursor's click pulse reads these times.
    scene.click_times.push_back(c.t);
    if (e.cursor.click_effect) scene.clicks.push_back(c);
  }
  std::sort(scene.click_times.begin(), scene.click_times.end());
  std::stable_sort(scene.clicks.begin(), scene.clicks.end(), [](const Click& x, const Click& y) { return x.t < y.t; });
  for (const auto& sh : log.shapes)
    if (!std::isnan(sh.t)) scene.shapes.push_back(sh);
  std::stable_sort(scene.shapes.begin(), scene.shapes.end(),
                   [](const ShapeChange& x, const ShapeChange& y) { return x.t < y.t; });

  scene.background_preset = e.background.preset;
  scene.padding = e.background.padding;
  scene.radius = e.fill_frame ? 0.0f : e.background.radius;
  scene.shadow = e.background.shadow;
  scene.cursor_settings = e.cursor;
  scene.motion_blur = e.motion_blur;
  return scene;
}

// Both times are in source time. t_prev gives the earlier camera position that goes with the
// frame, and affects nothing else but the shutter.
FrameState state_at(const Scene& scene, double t, double t_prev) {
  FrameState fs;
  const ScreenPlacement& pl = scene.placement;

  if (scene.cursor_settings.visible) {
    // The lambda is called at once, so that a return skips just the cursor and the rest of the
    // frame is still filled in.
    [&] {
      auto s = cursor::sample(scene.cursor_track, t);
      if (!s) return;
      CursorKind kind = CursorKind::Arrow;
      // Finds the last shape change at or before t. Before the first change the cursor is an
      // arrow.
      auto sh = std::upper_bound(scene.shapes.begin(), scene.shapes.end(), t,
                                 [](double v, const ShapeChange& c) { return v < c.t; });
      if (sh != scene.shapes.begin()) kind = std::prev(sh)->kind;
      if (kind == CursorKind::Hidden) return;
      if (!inside_crop(pl, s->position.x, s->position.y)) return;
      // The position 1/60 s earlier; the factor 60 in speed turns the difference into source
      // pixels per second.
      const auto prev = cursor::sample(scene.cursor_track, max_nan_lo(t - 1.0 / 60.0, 0.0));
      const Vec2 p = prev ? prev->position : s->position;
      CursorFrame cf;
      cf.position = s->position;
      cf.visibility = s->visibility;
      // Saturated where positions at opposite ends of the float range would overflow.
      auto speed = [](float now, float before) {
        const float v = (now - before) * 60.0f;
        if (std::isfinite(v) || !std::isfinite(now) || !std::isfinite(before)) return v;
        return detail::to_f32((static_cast<double>(now) - before) * 60.0);
      };
      cf.velocity = Vec2{speed(s->position.x, p.x), speed(s->position.y, p.y)};
      cf.shape = kind;
      auto ct = std::upper_bound(scene.click_times.begin(), scene.click_times.end(), t);
      if (ct != scene.click_times.begin()) {
        const double dt = t - *std::prev(ct);
        // Half a sine wave after the latest click: 0 at the click, 1 after 0.175 s and 0 again at
        // 0.35 s.
        if (dt < 0.35) cf.click_pulse = static_cast<float>(std::sin(std::numbers::pi * dt / 0.35));
      }
      if (!(s->visibility > 0.001f)) return;
      fs.cursor = cf;
    }();
  }

  // Ripples: the clicks are in time order, so the visible ones form one run.
  auto first =
      std::partition_point(scene.clicks.begin(), scene.clicks.end(), [t](const Click& c) { return t - c.t >= 0.45; });
  // Starts at the first click younger than 0.45 s and stops at the first one after t. A click at
  // 2.0 seen at 2.09 has progress 0.2.
  for (auto it = first; it != scene.clicks.end() && t >= it->t; ++it) {
    if (t - it->t < 0.45 && inside_crop(pl, it->x, it->y))
      fs.ripples.push_back(Ripple{it->x, it->y, static_cast<float>((t - it->t) / 0.45)});
  }

  fs.camera = sample_path(scene.camera_path, t);
  fs.camera_prev = sample_path(scene.camera_path, t_prev);

  if (scene.webcam) {
    // Runs from 0 in the unzoomed view to 1 at 1.5 times its scale; 1.25 times gives 0.5.
    const float progress = clamp_nan_lo(2.0f * (fs.camera.scale / scene.fill_scale - 1.0f), 0.0f, 1.0f);
    WebcamFrame wf = webcam::layout_at(*scene.webcam, t, progress);
    fs.clip = wf.clip;
    fs.stage_center = wf.stage_center;
    fs.stage_scale = wf.stage_scale;
    fs.bubble = wf.bubble;
  }

  fs.time = t;
  // The lower limit keeps the shutter above zero when both times are equal.
  fs.shutter = detail::to_f32(std::max(std::abs(t - t_prev), 1.0 / 240.0));
  fs.motion_blur = scene.motion_blur;
  fs.cursor_settings = scene.cursor_settings;
  fs.background_preset = scene.background_preset;
  fs.padding = scene.padding;
  fs.radius = scene.radius;
  fs.shadow = scene.shadow;
  fs.screen = pl.screen;
  fs.crop = pl.crop;
  fs.canvas_aspect = pl.canvas_aspect;
  fs.source_width = pl.source_width;
  fs.source_height = pl.source_height;
  return fs;
}

// t is a time on the edited timeline. If it maps to no source time there is no frame.
std::optional<FrameState> frame_at(const Scene& scene, double t, double shutter) {
  const auto s1 = scene.timeline.to_source(t);
  if (!s1) return std::nullopt;
  const double t2 = max_nan_lo(t - shutter, 0.0);
  // Where the shutter's opening maps to no source time, the frame's own time is used, so both
  // camera samples agree.
  const double s2 = scene.timeline.to_source(t2).value_or(*s1);
  FrameState fs = state_at(scene, *s1, s2);
  // Replaces the value state_at derived from the distance between the source times with the
  // requested one.
  fs.shutter = detail::to_f32(shutter);
  return fs;
}

}  // namespace camera

}  // namespace orv::core
