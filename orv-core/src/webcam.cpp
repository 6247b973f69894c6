/*
 * Decides where the screen and the camera bubble sit on the canvas at a given time. build_track
 * flattens the layout segments into a list of kind changes; layout_at looks up the entry for a
 * time, blends its geometry with earlier ones through transition, and adds the camera crop and
 * video time. Rectangles are fractions of the canvas, but geometry works in units of canvas height
 * and divides x values by the aspect. pos_from_drag inverts the overlay placement, and add_layout
 * inserts new segments into the edit.
 */
#include <orv/core/webcam.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene_math.hpp"

namespace orv::core {
namespace webcam {
namespace {

using detail::clamp_nan_lo;

float shape_aspect(WebcamShape shape) {
  switch (shape) {
    case WebcamShape::Square:
      return 1.0f;
    case WebcamShape::Classic:
      return 4.0f / 3.0f;
    case WebcamShape::Wide:
      return 16.0f / 9.0f;
    case WebcamShape::Tall:
      return 9.0f / 16.0f;
  }
  return 1.0f;
}

Rect lerp(const Rect& a, const Rect& b, float e) {
  return Rect{a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.w + (b.w - a.w) * e, a.h + (b.h - a.h) * e};
}

float lerp(float a, float b, float e) { return a + (b - a) * e; }

const Rect kFullCanvas{0.0f, 0.0f, 1.0f, 1.0f};

}  // namespace

WebcamTrack build_track(const WebcamView& view, const std::vector<LayoutSegment>& layouts, float canvas_aspect,
                        bool fill_frame, float camera_aspect, double camera_offset) {
  std::vector<LayoutSegment> segs;
  segs.reserve(layouts.size());
  for (const auto& s : layouts)
    if (s.end > s.start) segs.push_back(s);
  // No NaN start is left (end > start failed for it), so < orders them; -0 and 0 are equal
  // starts and keep their order.
  std::stable_sort(segs.begin(), segs.end(),
                   [](const LayoutSegment& a, const LayoutSegment& b) { return a.start < b.start; });

  std::vector<std::pair<double, LayoutKind>> timeline;
  // Starting at minus infinity gives times before the first segment an entry to fall in.
  timeline.emplace_back(-std::numeric_limits<double>::infinity(), LayoutKind::Overlay);
  for (std::size_t k = 0; k < segs.size(); ++k) {
    timeline.emplace_back(segs[k].start, segs[k].kind);
    // Goes back to Overlay only across a real gap: Camera 2..5 and Split 5.0005..8 give Overlay,
    // Camera at 2, Split at 5.0005 and Overlay at 8.
    if (k + 1 == segs.size() || segs[k + 1].start - segs[k].end > 0.001)
      timeline.emplace_back(segs[k].end, LayoutKind::Overlay);
  }

  WebcamTrack track;
  for (const auto& entry : timeline)
    if (track.kind_timeline.empty() || track.kind_timeline.back().second != entry.second)
      track.kind_timeline.push_back(entry);
  track.view = view;
  track.camera_offset = camera_offset;
  // Both aspects are used as divisors later, so neither may be 0 or NaN.
  track.canvas_aspect = detail::max_nan_lo(canvas_aspect, 0.01f);
  track.camera_aspect = detail::max_nan_lo(camera_aspect, 0.01f);
  track.fill_frame = fill_frame;
  return track;
}

LayoutGeometry geometry(const WebcamTrack& track, LayoutKind kind, float progress) {
  const WebcamView& v = track.view;
  const float d = track.canvas_aspect;
  // The margin is 4 % of the shorter side, in canvas heights: 0.04 on a 16:9 canvas, 0.0225 on
  // 9:16.
  const float m = 0.04f * std::min(d, 1.0f);
  // Without a visible camera these two layouts would leave their camera area empty.
  if (!v.visible && (kind == LayoutKind::Camera || kind == LayoutKind::Split)) kind = LayoutKind::Screen;

  LayoutGeometry g;
  g.clip = kFullCanvas;
  g.stage_center = Vec2{0.5f, 0.5f};
  g.stage_scale = 1.0f;

  if (kind == LayoutKind::Camera) {
    g.bubble = kFullCanvas;
    g.radius = 0.0f;
    g.shadow = 0.0f;
    g.opacity = 1.0f;
    return g;
  }
  if (kind == LayoutKind::Split) {
    g.radius = clamp_nan_lo(v.radius, 0.0f, 0.12f);
    g.shadow = v.shadow;
    g.opacity = 1.0f;
    if (d < 1.2f) {
      g.clip = Rect{0.0f, 0.0f, 1.0f, 0.5f};
      g.stage_center = Vec2{0.5f, 0.25f};
      g.bubble = Rect{m / d, 0.5f + 0.5f * m, (d - 2.0f * m) / d, 0.5f - 1.5f * m};
    } else {
      g.clip = Rect{0.0f, 0.0f, 0.62f, 1.0f};
      g.stage_center = Vec2{0.31f, 0.5f};
      g.stage_scale = track.fill_frame ? 1.0f : 0.66f;
      // On a 16:9 canvas the bubble runs from 0.63125 to 0.9775, half a margin from the stage and
      // a full one from the canvas edge.
      g.bubble = Rect{(0.62f * d + 0.5f * m) / d, m, (0.38f * d - 1.5f * m) / d, 1.0f - 2.0f * m};
    }
    return g;
  }

  // Overlay and Screen: the bubble at its position, shrunk while the camera is zoomed.
  float k = 1.0f;
  if (v.shrink_on_zoom)
    k = 1.0f + (clamp_nan_lo(v.zoomed_size, 0.2f, 1.0f) - 1.0f) * clamp_nan_lo(progress, 0.0f, 1.0f);
  const float a = shape_aspect(v.aspect);
  const float size = clamp_nan_lo(v.size, 0.05f, 1.0f);
  // The wanted size gives way to whichever limit is tighter, the height or the width between the
  // margins. The zoom shrink comes after, so it shows even when a limit applies.
  const float h = std::min({std::min(d, 1.0f) * size, 1.0f - 2.0f * m, (d - 2.0f * m) / a}) * k;
  const float w = a * h;
  const float px = clamp_nan_lo(v.pos.x, 0.0f, 1.0f);
  const float py = clamp_nan_lo(v.pos.y, 0.0f, 1.0f);
  // The position spreads over the free space only: 0 touches the left margin and 1 the right one,
  // whatever the bubble's size.
  const float x = m + (d - 2.0f * m - w) * px;
  const float y = m + (1.0f - 2.0f * m - h) * py;
  g.bubble = Rect{x / d, y, w / d, h};
  g.radius = clamp_nan_lo(v.radius, 0.0f, 0.5f);
  g.shadow = v.shadow;
  // Screen keeps the overlay's rectangle at opacity 0, so a change between the two fades the
  // bubble in place.
  g.opacity = (v.visible && kind == LayoutKind::Overlay) ? 1.0f : 0.0f;
  return g;
}

// Blends entry index with the state its predecessor had reached at time_i. That state may itself
// be mid-blend, so a change arriving during a transition continues from there without a jump.
// depth bounds the recursion; at 0 the entry's settled geometry is returned.
LayoutGeometry transition(const WebcamTrack& track, std::size_t index, double t, float progress, int depth) {
  if (track.kind_timeline.empty()) return geometry(track, LayoutKind::Overlay, progress);
  index = std::min(index, track.kind_timeline.size() - 1);
  const auto [time_i, kind_i] = track.kind_timeline[index];
  LayoutGeometry g = geometry(track, kind_i, progress);
  const double x = (t - time_i) / kTransition;
  if (depth > 0 && index > 0 && x < 1.0) {
    const LayoutGeometry p = transition(track, index - 1, time_i, progress, depth - 1);
    const float c = static_cast<float>(clamp_nan_lo(x, 0.0, 1.0));
    // Eases with zero slope at both ends: c = 0.25 gives about 0.10, c = 0.5 gives 0.5.
    const float e = c * c * c * (c * (6.0f * c - 15.0f) + 10.0f);
    LayoutGeometry r;
    r.bubble = lerp(p.bubble, g.bubble, e);
    r.clip = lerp(p.clip, g.clip, e);
    r.stage_center = Vec2{lerp(p.stage_center.x, g.stage_center.x, e), lerp(p.stage_center.y, g.stage_center.y, e)};
    r.stage_scale = lerp(p.stage_scale, g.stage_scale, e);
    r.radius = lerp(p.radius, g.radius, e);
    r.shadow = lerp(p.shadow, g.shadow, e);
    r.opacity = lerp(p.opacity, g.opacity, e);
    return r;
  }
  return g;
}

WebcamFrame layout_at(const WebcamTrack& track, double t, float progress) {
  const auto& kt = track.kind_timeline;
  auto it = std::upper_bound(kt.begin(), kt.end(), t,
                             [](double time, const std::pair<double, LayoutKind>& e) { return time < e.first; });
  const std::size_t i = it == kt.begin() ? 0 : static_cast<std::size_t>(it - kt.begin()) - 1;
  const LayoutGeometry g = transition(track, i, t, progress, 3);

  WebcamFrame frame;
  frame.clip = g.clip;
  frame.stage_center = g.stage_center;
  frame.stage_scale = g.stage_scale;
  if (g.opacity > 0.004f) {
    const WebcamView& v = track.view;
    const float d = track.canvas_aspect;
    const float ca = track.camera_aspect;
    const float l = g.bubble.w * d / std::max(g.bubble.h, 0.0001f);
    const float z = clamp_nan_lo(v.crop_zoom, 1.0f, 4.0f);
    float cw = 1.0f, ch = 1.0f;
    // Takes the largest part of the camera image with the bubble's aspect. A 16:9 camera in a
    // square bubble shows 0.5625 of its width and full height; a crop zoom of 2 halves both.
    if (ca > l) {
      cw = l / ca;
    } else {
      ch = ca / l;
    }
    cw /= z;
    ch /= z;
    WebcamBubble b;
    b.video_time = detail::finite_or_max(t - track.camera_offset - v.delay);  // offsets near the double range
    b.rect = g.bubble;
    // The clamp keeps the window inside the image when the crop centre lies near an edge.
    b.shown = Rect{clamp_nan_lo(v.crop_center.x - cw / 2.0f, 0.0f, 1.0f - cw),
                   clamp_nan_lo(v.crop_center.y - ch / 2.0f, 0.0f, 1.0f - ch), cw, ch};
    b.radius = g.radius;
    b.shadow = g.shadow;
    b.opacity = g.opacity;
    b.mirror = v.mirror;
    frame.bubble = b;
  }
  return frame;
}

// Takes the wanted bubble centre in canvas fractions and gives the pos that geometry would place
// there. Progress 0 measures the bubble without its zoom shrink.
Vec2 pos_from_drag(const WebcamTrack& track, float x, float y) {
  const LayoutGeometry g = geometry(track, LayoutKind::Overlay, 0.0f);
  const float d = track.canvas_aspect;
  const float m = 0.04f * std::min(d, 1.0f);
  const float w = g.bubble.w, h = g.bubble.h;
  const float mx = m / d;
  Vec2 pos;
  const float fx = 1.0f - 2.0f * mx - w;
  // With almost no room to move, the division would blow up, so the middle is used.
  pos.x = fx < 0.001f ? 0.5f : clamp_nan_lo((x - w / 2.0f - mx) / fx, 0.0f, 1.0f);
  const float fy = 1.0f - 2.0f * m - h;
  pos.y = fy < 0.001f ? 0.5f : clamp_nan_lo((y - h / 2.0f - m) / fy, 0.0f, 1.0f);
  return pos;
}

}  // namespace webcam

// Adds a segment at `at`, cut short at limit or the next segment's start, and returns false if
// `at` is already covered or under 0.3 remains. With length 3 at 4, a next start of 5 gives 4..5,
// while 4.2 is refused.
bool EditState::add_layout(double at, double length, double limit, LayoutKind kind) {
  for (const auto& s : layouts)
    if (s.start <= at && at < s.end) return false;
  double end = std::min(at + length, limit);
  for (const auto& s : layouts)
    if (s.start > at && s.start < end) end = s.start;
  // Written as a negation so that a NaN time or length is refused too.
  if (!(end - at >= 0.3)) return false;
  std::uint64_t id = 1;
  for (const auto& s : layouts) id = std::max(id, s.id + 1);
  layouts.push_back(LayoutSegment{id, at, end, kind});
  std::stable_sort(layouts.begin(), layouts.end(),
                   [](const LayoutSegment& a, const LayoutSegment& b) { return a.start < b.start; });
  return true;
}

}  // namespace orv::core
