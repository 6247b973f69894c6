/*
 * Does the GPU compositor's work that needs no graphics context: error texts, the software adapter
 * switch, the uniform data of one frame and the size rules for uploads and read-back rows.
 * fill_frame turns a ComposeState and the texture sizes into a Frame, using the same geometry
 * helpers as compose.cpp, and shadow_key then reads that Frame, so both must come from the same
 * state. GpuErrorSink and the switch are shared state, guarded by a mutex and an atomic.
 */
#include "orv/render/gpu.hpp"

#include <fmt/format.h>

#include "orv/core/project.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace orv::render::gpu {

std::string GpuError::message() const { return fmt::format("graphics card: {}", text); }
std::string GpuError::debug() const {
  // The closing quote comes from the format string below; the text a"b becomes GpuError("a\"b").
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return fmt::format("GpuError({}\")", quoted);
}
Error GpuError::error() const { return Error(GpuErrorKind::Failed, message()); }

bool is_gpu_error(const Error& e) { return e.is(GpuErrorKind::Failed); }

void GpuErrorSink::report(std::string text) {
  std::lock_guard lock(mutex_);
  // The first text is kept, so follow-on errors do not hide the one that came first.
  if (!text_) text_ = std::move(text);
}

std::optional<std::string> GpuErrorSink::text() const {
  std::lock_guard lock(mutex_);
  return text_;
}

namespace {

std::atomic<bool> g_allow_software{false};

Vec4 camera_vec(const core::CameraSample& c) { return {c.x, c.y, c.scale, 0.0f}; }

}  // namespace

void allow_software_adapter(bool allow) { g_allow_software.store(allow); }
bool software_adapter_allowed() { return g_allow_software.load(); }

Frame fill_frame(const ComposeState& s, std::uint32_t Wu, std::uint32_t Hu, const Textures& t) {
  const auto W = static_cast<float>(Wu), H = static_cast<float>(Hu);
  const auto wt = static_cast<float>(t.recording_width), ht = static_cast<float>(t.recording_height);
  const Geometry g = geometry(s, W, H, wt, ht);
  Frame f{};

  const BlurSamples b = blur_samples(s, W, H);
  f.canvas = {W, H, static_cast<float>(std::max<std::uint32_t>(b.count, 1)), b.shutter};
  f.cam_prev = camera_vec(s.camera_prev);
  f.cam = camera_vec(s.camera);
  f.screen = {g.s_x, g.s_y, g.s_w, g.s_h};
  f.crop = {g.k_x, g.k_y, g.k_w, g.k_h};

  const auto stops = core::project::background_gradient(s.preset);
  const std::size_t n_stops = std::min<std::size_t>(stops.size(), kMaxStops);
  // A radius up to 0.5 counts as a plain rectangle, the same limit as in rounded_rect_path.
  f.counts.x = g.radius <= 0.5f ? 0.0f : g.radius;
  f.counts.y = shadow::drawn(s.shadow) ? 1.0f : 0.0f;
  f.counts.z = static_cast<float>(n_stops);

  const std::uint32_t blur = shadow::blur(s.shadow, W, H);
  const float bf = static_cast<float>(blur);
  // Whole-pixel sides as unsigned integers, then floats (kept in 64 bits: no wrap).
  const auto side = [&](float v) { return static_cast<float>(std::uint64_t{round_u32(v)} + 6 * std::uint64_t{blur}); };
  // The bitmap reaches 3b beyond the recording on each side and is moved down by 0.6b. With b = 38
  // it starts 114 pixels left of the recording and 91.2 above it, and a side of 1536 becomes 1764.
  f.shadow = {g.s_x - 3.0f * bf, g.s_y - 3.0f * bf + 0.6f * bf, side(g.s_w), side(g.s_h)};

  // Slots past the last stop repeat it; without stops the loop does not run, which also keeps
  // n_stops - 1 from wrapping.
  for (std::size_t i = 0; i < kMaxStops && n_stops > 0; ++i) {
    const core::Srgb8 c = stops[std::min(i, n_stops - 1)];
    f.stops[i] = {c.r / 255.0f, c.g / 255.0f, c.b / 255.0f, 1.0f};
  }

  const std::size_t n_ripples = std::min<std::size_t>(s.ripples.size(), kMaxRipples);
  // When there are too many ripples, the last kMaxRipples of the list are kept.
  const std::size_t first = s.ripples.size() - n_ripples;
  for (std::size_t j = 0; j < n_ripples; ++j) {
    const RippleShape r = ripple_shape(s, s.ripples[first + j], g, W, H);
    f.ripples[j] = {r.center.x, r.center.y, r.radius, r.strength};
  }
  f.counts.w = static_cast<float>(n_ripples);

  f.cursor.y = ripple_ring_width(g);
  // The unsigned comparison also refuses negative values, which cursor_art would otherwise answer
  // with its default art.
  const bool kind_ok = s.cursor_kind && static_cast<unsigned>(*s.cursor_kind) < unsigned{kCursorKinds};
  const auto art = kind_ok ? cursor_art(*s.cursor_kind) : std::nullopt;
  if (art) {
    const float S = cursor_size_px(s, g);
    const float alpha = clamp_f(s.cursor_alpha, 0.0f, 1.0f);
    const core::Vec2 p = to_canvas(s, s.cursor_pos, W, H);
    if (cursor_trail(s, g)) {
      // The farthest trail point goes into slot 0 and the nearest into slot 5, leaving slot 6 for
      // the cursor itself at full alpha.
      for (int j = 6; j >= 1; --j) {
        const core::Vec2 q = trail_position(s, g, p, j);
        f.cursors[6 - j] = {q.x, q.y, 0.12f * alpha, 0.0f};
      }
      f.cursors[6] = {p.x, p.y, alpha, 0.0f};
      f.cursor.x = 7.0f;
    } else {
      f.cursors[0] = {p.x, p.y, alpha, 0.0f};
      f.cursor.x = 1.0f;
    }
    if (!(S > 0.0f)) f.cursor.x = 0.0f;
    f.cursor.z = std::max(S / kCursorSpan, 0.000001f);
    f.cursor.w = static_cast<float>(static_cast<int>(*s.cursor_kind));
    f.cursor_art = {art->hotspot_x, art->hotspot_y, static_cast<float>(art->width), static_cast<float>(art->height)};
  }

  f.stage = {s.stage_center.x * W, s.stage_center.y * H, s.stage_scale, 0.0f};
  const core::Rect& c = s.clip_rect;
  // Stored as two corners, not as a size, and each edge is rounded by itself: x 0.1 and w 0.8 on
  // 1001 pixels give edges 100 and 901.
  f.clip = {std::round(c.x * W), std::round(c.y * H), std::round((c.x + c.w) * W), std::round((c.y + c.h) * H)};

  // The compositor starts with a 1 x 1 placeholder as camera texture, so a width below 2 means
  // there is no camera picture to show.
  if (s.webcam_mirror && t.webcam_width >= 2) {
    const core::Rect& r = s.webcam_rect;
    f.webcam = {r.x * W, r.y * H, r.w * W, r.h * H};
    f.webcam_uv = {s.webcam_uv.x, s.webcam_uv.y, s.webcam_uv.w, s.webcam_uv.h};
    f.webcam_look = {std::min(f.webcam.z, f.webcam.w) * s.webcam_radius, s.webcam_opacity,
                     *s.webcam_mirror ? 1.0f : 0.0f, 0.0f};
    const float m = std::min(W, H);
    f.webcam_shadow = {0.55f * clamp_f(s.webcam_shadow, 0.0f, 1.0f), 0.03f * m, 0.015f * m, 0.0f};
  }
  return f;
}

// Whole-pixel sides keep changes below a pixel from forcing a new bitmap. Alpha is cut to an
// integer: shadow 0.5 gives 75, and anything from 1 upwards gives 150.
shadow::Key shadow_key(const ComposeState& s, const Frame& f) {
  const float a = clamp_f(clamp_f(s.shadow, 0.0f, 1.0f) * 150.0f, 0.0f, 255.0f);
  return {round_u32(f.screen.z), round_u32(f.screen.w), round_u32(f.counts.x),
          shadow::blur(s.shadow, f.canvas.x, f.canvas.y), static_cast<std::uint8_t>(a)};
}

// Rounds a row up to a multiple of 256 bytes: 100 pixels take 400 bytes and are padded to 512.
std::size_t padded_row(std::uint32_t W) { return (std::size_t{W} * 4 + 255) / 256 * 256; }

bool upload_fits(std::uint32_t width, std::uint32_t height, std::size_t bytes, std::uint32_t limit) {
  if (width == 0 || height == 0 || width > limit || height > limit) return false;
  // The match must be exact, because the texture upload gets only a pointer and reads this many
  // bytes from it.
  const std::size_t want = std::size_t{width} * std::size_t{height} * 4;  // both sides within the limit
  return bytes == want;
}

}  // namespace orv::render::gpu
