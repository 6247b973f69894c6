// The composition model both compositors draw: the per-frame inputs under the names the
// compositors use, the derived canvas quantities, the camera motion-blur sampling and the
// cursor images.
//
// All lengths are 32-bit floats: canvas pixels unless a name says otherwise. Nothing here
// touches pixels; the CPU compositor (render.hpp) and the GPU compositor build on it.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "orv/core/camera.hpp"
#include "orv/core/events.hpp"
#include "orv/core/records.hpp"
#include "orv/render/pixmap.hpp"

namespace orv::render {

// A click ripple: position in recording pixels, progress 0..1 over 0.45 s.
struct Ripple {
  core::Vec2 pos;
  float progress = 0.0f;
  friend bool operator==(const Ripple&, const Ripple&) = default;
};

// What one composition reads of a frame's state (compose_state fills it from a FrameState).
struct ComposeState {
  core::CameraSample camera;                     // centre in 0..1 of the canvas, zoom scale
  core::CameraSample camera_prev;                // the camera frame_interval earlier
  float frame_interval = 0.0f;                   // output seconds between camera_prev and camera
  float motion_blur = 0.0f;                      // 0 = off
  core::Rect screen_rect;                        // the recording on the canvas, 0..1 of the canvas
  core::Rect crop_rect{0.0f, 0.0f, 1.0f, 1.0f};  // the shown part, 0..1 of the recording
  std::uint32_t recording_width = 0;             // pixels; 0 is read as 1
  std::uint32_t recording_height = 0;
  float corner_radius = 0.0f;                    // fraction of min(W, H)
  float shadow = 0.0f;                           // drop-shadow strength
  std::string preset;                            // background preset name
  core::Rect clip_rect{0.0f, 0.0f, 1.0f, 1.0f};  // exactly (0, 0, 1, 1): no clip
  core::Vec2 stage_center{0.5f, 0.5f};
  float stage_scale = 1.0f;
  std::vector<Ripple> ripples;                  // oldest first
  core::Vec2 cursor_pos;                        // recording pixels
  std::optional<core::CursorKind> cursor_kind;  // none: no cursor
  float cursor_alpha = 0.0f;
  float click_pulse = 0.0f;
  core::Vec2 cursor_velocity;  // recording pixels per second
  float cursor_size = 1.0f;
  core::Rect webcam_rect;  // 0..1 of the canvas
  core::Rect webcam_uv;    // 0..1 of the camera image
  float webcam_radius = 0.0f;
  float webcam_shadow = 0.0f;
  float webcam_opacity = 0.0f;
  std::optional<bool> webcam_mirror;  // none: no webcam in this frame
  friend bool operator==(const ComposeState&, const ComposeState&) = default;
};

// The composition inputs of a frame state; the one conversion both compositors use.
ComposeState compose_state(const core::FrameState& state);

// ---- numbers ----

// v rounded half away from zero and converted saturating: NaN and negatives give 0,
// values beyond the range its largest value.
inline std::uint32_t round_u32(float v) {
  if (!(v > 0.0f)) return 0;
  const float r = std::round(v);
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
inline std::uint32_t floor_u32(float v) {
  if (!(v > 0.0f)) return 0;
  const float r = std::floor(v);
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
inline std::uint32_t ceil_u32(float v) {
  if (!(v > 0.0f)) return 0;
  const float r = std::ceil(v);
  if (r >= 4294967296.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}
// min(max(v, lo), hi) with NaN giving lo.
template <class T>
constexpr T clamp_f(T v, T lo, T hi) {
  if (!(v >= lo)) return lo;
  return v > hi ? hi : v;
}

// ---- derived canvas quantities ----

// The recording's placement on a W x H canvas, for a recording frame of w_r x h_r pixels.
struct Geometry {
  float s_x = 0, s_y = 0, s_w = 0, s_h = 0;  // screen rectangle, canvas pixels
  float k_x = 0, k_y = 0, k_w = 0, k_h = 0;  // crop, recording pixels
  float m_x = 0, m_y = 0;                    // canvas pixels per recording pixel
  float unit = 0;                            // V: canvas length of one 1080-line pixel
  float radius = 0;                          // r: corner radius, limited to half the smaller side
};
Geometry geometry(const ComposeState& s, float W, float H, float w_r, float h_r);

// A point in recording pixels (the cursor, a ripple) on the canvas, in canvas pixels.
core::Vec2 to_canvas(const ComposeState& s, core::Vec2 p, float W, float H);

// A ripple on the canvas: centre, radius R and strength a.
struct RippleShape {
  core::Vec2 center;
  float radius = 0;
  float strength = 0;
};
RippleShape ripple_shape(const ComposeState& s, const Ripple& r, const Geometry& g, float W, float H);

// The ring width of every ripple: 2.5 V.
inline float ripple_ring_width(const Geometry& g) { return 2.5f * g.unit; }

// Cursor size S in canvas pixels: (1 - 0.2 click_pulse) x 24 V x cursor_size.
float cursor_size_px(const ComposeState& s, const Geometry& g);

// True when the cursor leaves a motion trail: motion_blur > 0.01 and the canvas speed
// |cursor_velocity| x m_x above 900 pixels per second.
bool cursor_trail(const ComposeState& s, const Geometry& g);

// Trail copy j (6 down to 1) of the cursor at canvas position p.
core::Vec2 trail_position(const ComposeState& s, const Geometry& g, core::Vec2 p, int j);

// ---- camera motion blur ----

struct BlurSamples {
  std::uint32_t count = 1;  // n, 1 ... 14
  float shutter = 0.0f;     // phi, 0 ... 1
  friend bool operator==(const BlurSamples&, const BlurSamples&) = default;
};

// The number of camera samples averaged into a frame and the shutter fraction.
BlurSamples blur_samples(const ComposeState& s, float W, float H);

// The camera of sample k of n: camera_prev + (camera - camera_prev) x f_k.
core::CameraSample sample_camera(const ComposeState& s, BlurSamples b, std::uint32_t k);

// ---- background ----

// Whether the clip rectangle differs from the whole canvas (0, 0, 1, 1) exactly.
inline bool has_clip(const ComposeState& s) {
  const core::Rect& c = s.clip_rect;
  return !(c.x == 0.0f && c.y == 0.0f && c.w == 1.0f && c.h == 1.0f);
}

// ---- cursor images ----

inline constexpr int kCursorKinds = 11;  // Arrow ... Wait; Hidden has no image

// Size and hotspot of a kind's bitmap: 6 pixels per unit of the 32 x 32 art (Pointer
// 32 x 33); the hotspot lands on the cursor position.
struct CursorArt {
  float hotspot_x = 96.0f;
  float hotspot_y = 96.0f;
  std::uint32_t width = 192;
  std::uint32_t height = 192;
};
// none for Hidden.
std::optional<CursorArt> cursor_art(core::CursorKind kind);

// A cursor of size S is drawn at S / 102 canvas pixels per bitmap pixel (17 units of the art).
inline constexpr float kCursorSpan = 102.0f;

// The kind's cursor image, made on first use once per process (rasterize_cursor) and kept
// until the process ends; nullptr for Hidden or when the image could not be made.
const Pixmap* cursor_image(core::CursorKind kind);

// Test seam: fills the kind's slot with `image` when it has not been made yet; false when
// the slot was already made (first use or an earlier call). Never called by the program.
bool set_cursor_image_for_test(core::CursorKind kind, Pixmap image);

}  // namespace orv::render
