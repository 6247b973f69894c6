/*
 * Flattens a core::FrameState into a ComposeState and works out the numbers a compositor draws
 * with: rectangles and scales in canvas pixels, ripple and cursor sizes, trail points and the
 * camera positions of a motion-blurred frame. The result of geometry feeds the ripple, cursor and
 * trail functions, so it is computed before them. These are plain calculations on their arguments;
 * the shared state is the process-wide table of cursor images, filled on first use.
 */
#include "orv/render/compose.hpp"

#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include "orv/render/svg.hpp"

namespace orv::render {

ComposeState compose_state(const core::FrameState& f) {
  ComposeState s;
  s.camera = f.camera;
  s.camera_prev = f.camera_prev;
  s.frame_interval = f.shutter;
  s.motion_blur = f.motion_blur;
  s.screen_rect = f.screen;
  s.crop_rect = f.crop;
  s.recording_width = f.source_width;
  s.recording_height = f.source_height;
  s.corner_radius = f.radius;
  s.shadow = f.shadow;
  s.preset = f.background_preset;
  s.clip_rect = f.clip;
  s.stage_center = f.stage_center;
  s.stage_scale = f.stage_scale;
  s.ripples.reserve(f.ripples.size());
  for (const auto& r : f.ripples) s.ripples.push_back({{r.x, r.y}, r.progress});
  if (f.cursor) {
    s.cursor_pos = f.cursor->position;
    s.cursor_kind = f.cursor->shape;
    s.cursor_alpha = f.cursor->visibility;
    s.click_pulse = f.cursor->click_pulse;
    s.cursor_velocity = f.cursor->velocity;
  }
  s.cursor_size = f.cursor_settings.size;
  if (f.bubble) {
    s.webcam_rect = f.bubble->rect;
    s.webcam_uv = f.bubble->shown;
    s.webcam_radius = f.bubble->radius;
    s.webcam_shadow = f.bubble->shadow;
    s.webcam_opacity = f.bubble->opacity;
    // Set only together with a bubble; fill_frame takes the presence of this optional as the sign
    // that there is one.
    s.webcam_mirror = f.bubble->mirror;
  }
  return s;
}

// The s_ values are canvas pixels, the k_ values recording pixels, and m_x, m_y canvas pixels per
// recording pixel. Screen width 0.8 on a 1920-wide canvas with an uncropped 1920-wide recording
// gives s_w = 1536 and m_x = 0.8. The crop sides must be non-zero, as both scales divide by them.
Geometry geometry(const ComposeState& s, float W, float H, float w_r, float h_r) {
  Geometry g;
  g.s_x = s.screen_rect.x * W;
  g.s_y = s.screen_rect.y * H;
  g.s_w = s.screen_rect.w * W;
  g.s_h = s.screen_rect.h * H;
  g.k_x = s.crop_rect.x * w_r;
  g.k_y = s.crop_rect.y * h_r;
  g.k_w = s.crop_rect.w * w_r;
  g.k_h = s.crop_rect.h * h_r;
  g.m_x = g.s_w / g.k_w;
  g.m_y = g.s_h / g.k_h;
  g.unit = std::max(h_r / 1080.0f, 0.5f) * g.m_y;
  // Capped at half the shorter side here, because rounded_rect_path does not limit its radius.
  g.radius = std::min(std::min(W, H) * s.corner_radius, 0.5f * std::min(g.s_w, g.s_h));
  return g;
}

// Recording pixels become a share of the crop, then a place in the screen rectangle: x = 960 of
// 1920, uncropped, with screen x 0.1 and w 0.8 lands on 500 of a 1000-wide canvas. Points outside
// the crop are not clamped.
core::Vec2 to_canvas(const ComposeState& s, core::Vec2 p, float W, float H) {
  const float rw = static_cast<float>(std::max<std::uint32_t>(s.recording_width, 1));
  const float rh = static_cast<float>(std::max<std::uint32_t>(s.recording_height, 1));
  const core::Rect& c = s.crop_rect;
  const core::Rect& r = s.screen_rect;
  return {((p.x / rw - c.x) / c.w * r.w + r.x) * W, ((p.y / rh - c.y) / c.h * r.h + r.y) * H};
}

RippleShape ripple_shape(const ComposeState& s, const Ripple& r, const Geometry& g, float W, float H) {
  RippleShape out;
  out.center = to_canvas(s, r.pos, W, H);
  out.radius = (26.0f * r.progress + 8.0f) * g.unit * std::max(s.cursor_size, 0.5f);
  // Progress must not exceed 1: a negative base with this exponent gives NaN.
  out.strength = std::pow(1.0f - r.progress, 1.5f);
  return out;
}

float cursor_size_px(const ComposeState& s, const Geometry& g) {
  return (1.0f - 0.2f * s.click_pulse) * 24.0f * g.unit * s.cursor_size;
}

bool cursor_trail(const ComposeState& s, const Geometry& g) {
  const float speed = std::hypot(s.cursor_velocity.x, s.cursor_velocity.y);
  return s.motion_blur > 0.01f && speed * g.m_x > 900.0f;
}

core::Vec2 trail_position(const ComposeState& s, const Geometry& g, core::Vec2 p, int j) {
  const float f = static_cast<float>(j) / 720.0f * s.motion_blur;
  return {p.x - s.cursor_velocity.x * f * g.m_x, p.y - s.cursor_velocity.y * f * g.m_y};
}

// Measures the camera's movement d in canvas pixels, turns it into a speed v on a 1080-pixel scale
// and derives the streak length e, sampled about every 1.5 pixels up to 14 times. At 1920x1080 and
// scale 1, a horizontal pan of 0.02 with motion_blur 0.5 over 1/60 s gives d = 38.4, v = 2304, e =
// 11.2: 9 samples, shutter 0.29.
BlurSamples blur_samples(const ComposeState& s, float W, float H) {
  const BlurSamples one{1, 0.0f};
  const float a = clamp_f(s.motion_blur, 0.0f, 1.0f);
  const auto& c = s.camera;
  const auto& p = s.camera_prev;
  const float pan = std::hypot(W * (p.x - c.x), H * (p.y - c.y));
  const float zoom = 0.5f * std::max(W, H) * std::fabs(p.scale - c.scale) / std::max(c.scale, 0.001f);
  const float d = c.scale * pan + zoom;
  if (a <= 0.0f) return one;
  const float u = 1080.0f / std::max(std::min(W, H), 1.0f);
  const float v = d * u / std::max(s.frame_interval, 0.001f);
  if (!(v >= 12.0f)) return one;  // NaN counts as still
  const float q = std::min(v / 1400.0f, 1.0f);
  const float e = q * q * 14.0f * (1.2f * a + 1.0f) * a / u;
  if (!(e >= 1.0f) || !(d >= 0.001f)) return one;
  const float n = std::min(std::ceil(e / 1.5f) + 1.0f, 14.0f);
  return {static_cast<std::uint32_t>(n), std::min(e / d, 1.0f)};
}

core::CameraSample sample_camera(const ComposeState& s, BlurSamples b, std::uint32_t k) {
  if (b.count <= 1) return s.camera;
  // The last sample has f = 1, the current camera; count 4 with shutter 0.4 gives 0.7, 0.8, 0.9
  // and 1.
  const float f = b.shutter * static_cast<float>(k + 1) / static_cast<float>(b.count) + (1.0f - b.shutter);
  const auto& c = s.camera;
  const auto& p = s.camera_prev;
  return {p.x + (c.x - p.x) * f, p.y + (c.y - p.y) * f, p.scale + (c.scale - p.scale) * f};
}

std::optional<CursorArt> cursor_art(core::CursorKind kind) {
  switch (kind) {
    case core::CursorKind::Hidden:
      return std::nullopt;
    case core::CursorKind::Arrow:
      return CursorArt{90.0f, 83.16f, 192, 192};
    case core::CursorKind::Pointer:
      return CursorArt{99.9f, 85.44f, 192, 198};
    default:
      return CursorArt{};
  }
}

namespace {

struct CursorSlot {
  std::once_flag once;
  std::optional<Pixmap> image;
};

CursorSlot* cursor_slot(core::CursorKind kind) {
  static std::array<CursorSlot, kCursorKinds> slots;
  const auto i = static_cast<std::size_t>(kind);
  return i < slots.size() ? &slots[i] : nullptr;
}

}  // namespace

const Pixmap* cursor_image(core::CursorKind kind) {
  CursorSlot* slot = cursor_slot(kind);
  if (!slot) return nullptr;
  // Concurrent callers wait for one rasterising. A failed one is remembered as an empty image and
  // not tried again, and the returned pointer stays valid because the slot is not written again.
  std::call_once(slot->once, [&] { slot->image = rasterize_cursor(kind); });
  return slot->image ? &*slot->image : nullptr;
}

bool set_cursor_image_for_test(core::CursorKind kind, Pixmap image) {
  CursorSlot* slot = cursor_slot(kind);
  if (!slot) return false;
  // Stays false when the slot was already filled, so a test image has to be set before the first
  // cursor_image call for its kind.
  bool took = false;
  std::call_once(slot->once, [&] {
    slot->image = std::move(image);
    took = true;
  });
  return took;
}

}  // namespace orv::render
