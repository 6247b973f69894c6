// Whether every number a scene puts out is finite: shared by the scene tests and the
// scene fuzz target.
#pragma once

#include <cmath>

#include <orv/core/camera.hpp>

namespace orv::core::checks {

// Answers whether a value holds no NaN or infinity, through one overload set that ends in
// std::isfinite. Struct overloads test their fields one by one and stop at the first bad one.
// These are plain functions, so an overload must be declared above the ones that call it.
inline bool finite(float v) { return std::isfinite(v); }
inline bool finite(double v) { return std::isfinite(v); }
inline bool finite(const Vec2& v) { return finite(v.x) && finite(v.y); }
inline bool finite(const Rect& r) { return finite(r.x) && finite(r.y) && finite(r.w) && finite(r.h); }
inline bool finite(const CameraSample& s) { return finite(s.x) && finite(s.y) && finite(s.scale); }

// Empty position and visibility lists pass; their lengths are not compared.
inline bool finite(const CursorTrack& track) {
  for (const Vec2& p : track.positions)
    if (!finite(p)) return false;
  for (float v : track.visibility)
    if (!finite(v)) return false;
  return true;
}

// Fields are named by hand, so a new number in FrameState goes unchecked until it is added here.
inline bool finite(const FrameState& fs) {
  if (!finite(fs.time) || !finite(fs.camera) || !finite(fs.camera_prev) || !finite(fs.shutter)) return false;
  if (!finite(fs.clip) || !finite(fs.stage_center) || !finite(fs.stage_scale) || !finite(fs.screen)) return false;
  // An absent cursor counts as finite; the test also guards the dereference.
  if (fs.cursor) {
    const CursorFrame& c = *fs.cursor;
    if (!finite(c.position) || !finite(c.velocity) || !finite(c.visibility) || !finite(c.click_pulse)) return false;
  }
  for (const Ripple& r : fs.ripples)
    if (!finite(r.x) || !finite(r.y) || !finite(r.progress)) return false;
  if (fs.bubble) {
    const WebcamBubble& b = *fs.bubble;
    if (!finite(b.video_time) || !finite(b.rect) || !finite(b.shown) || !finite(b.radius) || !finite(b.shadow) ||
        !finite(b.opacity))
      return false;
  }
  return true;
}

}  // namespace orv::core::checks
