/*
 * Paints a frame into an RGBA pixmap from a recording, an optional webcam image and a
 * ComposeState, and holds the size checks, byte-order conversion, transforms and paths that go
 * with it. draw_composition either draws the layers once or averages several draws taken with
 * different cameras, and then adds the webcam. Each draw goes through draw_layers, which builds
 * one canvas-to-target transform and hands it to the background, shadow, recording, ripples and
 * cursor in that order, each painted over the ones before. The Renderer keeps the last shadow
 * bitmap between calls, behind a mutex.
 */
#include "orv/render/render.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "orv/render/webcam.hpp"
#include "raster.hpp"

namespace orv::render {

std::optional<Pixmap> pixmap_from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
  if (width == 0 || height == 0 || width > kMaxCanvasWidth) return std::nullopt;
  // 536870911 * 4 * 4294967295 fits in 64 bits.
  const uint64_t want = uint64_t{width} * uint64_t{height} * 4;
  // The length must match exactly, so code that walks the pixmap by its width and height stays
  // inside the data.
  if (rgba.size() != want) return std::nullopt;
  return Pixmap{width, height, std::move(rgba)};
}

std::string InvalidSize::message() const { return fmt::format("invalid canvas size {}x{}", width, height); }
std::string InvalidSize::debug() const { return fmt::format("InvalidSize({}, {})", width, height); }
Error InvalidSize::error() const { return Error(RenderError::InvalidSize, message()); }

Result<Pixmap> make_canvas(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > kMaxCanvasWidth) return fail(InvalidSize{width, height}.error());
  return Pixmap{width, height, std::vector<uint8_t>(std::size_t{width} * height * 4, 0)};
}

// Rows are written bottom-up, with red and blue swapped and alpha forced to 255. When the input
// holds fewer than `height` full rows, the rows it lacks stay zero at the start of the output,
// because input row y lands on output row height - 1 - y.
std::vector<uint8_t> to_bgra_flipped(std::span<const uint8_t> rgba, uint32_t width, uint32_t height) {
  const std::size_t row = std::size_t{width} * 4;
  std::vector<uint8_t> out(row * height, 0);
  // A zero width must leave here, since the next line divides by row.
  if (row == 0) return out;
  const std::size_t rows = std::min<std::size_t>(height, rgba.size() / row);
  for (std::size_t y = 0; y < rows; ++y) {
    const uint8_t* in = rgba.data() + y * row;
    uint8_t* o = out.data() + (height - 1 - y) * row;
    for (std::size_t x = 0; x < row; x += 4) {
      uint32_t p;
      std::memcpy(&p, in + x, 4);
      // The word is read little-endian, so bytes 10 20 30 40 (hex) load as 0x40302010. Green stays
      // in place, 0x10 moves up and 0x30 moves down, giving 0xFF102030, which is stored as 30 20
      // 10 FF.
      p = (p & 0x0000FF00u) | ((p & 0xFFu) << 16) | ((p >> 16) & 0xFFu) | 0xFF000000u;
      std::memcpy(o + x, &p, 4);
    }
  }
  return out;
}

// ---- geometry ----

Transform Transform::then(const Transform& n) const {
  return {n.xx * xx + n.xy * yx, n.yx * xx + n.yy * yx,        n.xx * xy + n.xy * yy,
          n.yx * xy + n.yy * yy, n.xx * x0 + n.xy * y0 + n.x0, n.yx * x0 + n.yy * y0 + n.y0};
}

std::optional<Transform> Transform::inverse() const {
  const double det = xx * yy - xy * yx;
  if (!std::isfinite(det) || det == 0.0) return std::nullopt;
  Transform r{yy / det, -yx / det, -xy / det, xx / det, 0, 0};
  r.x0 = -(r.xx * x0 + r.xy * y0);
  r.y0 = -(r.yx * x0 + r.yy * y0);
  // A tiny but non-zero determinant can still overflow the divisions, so the result is checked as
  // well as det.
  if (!r.finite()) return std::nullopt;
  return r;
}

bool Transform::finite() const {
  return std::isfinite(xx) && std::isfinite(yx) && std::isfinite(xy) && std::isfinite(yy) && std::isfinite(x0) &&
         std::isfinite(y0);
}

// Camera first, then stage. The camera step brings the point (c.x, c.y), given as fractions of the
// canvas, to its centre: with W = 1000, z = 2 and c.x = 0.25 the offset is 0, and x = 250 lands on
// 500. The stage step then shrinks or grows that view by k and puts its centre at stage_center.
Transform canvas_transform(const ComposeState& s, core::CameraSample c, float W, float H) {
  const float z = c.scale;
  const Transform camera =
      Transform::scale(z, z).then(Transform::translate((0.5f - z * c.x) * W, (0.5f - z * c.y) * H));
  const float k = s.stage_scale;
  const Transform stage = Transform::scale(k, k).then(
      Transform::translate((s.stage_center.x - k / 2.0f) * W, (s.stage_center.y - k / 2.0f) * H));
  return camera.then(stage);
}

namespace {

bool finite_all(std::initializer_list<double> v) {
  return std::all_of(v.begin(), v.end(), [](double d) { return std::isfinite(d); });
}

Path::Element el(Path::Op op, double a = 0, double b = 0, double c = 0, double d = 0, double e = 0, double f = 0) {
  return {op, {a, b, c, d, e, f}};
}

bool finite_path(const Path& p) {
  for (const auto& e : p.elements)
    for (double v : e.pts)
      if (!std::isfinite(v)) return false;
  return true;
}

}  // namespace

// Returns none when a coordinate is not finite. The sum x + w is tested too in the plain branch,
// as it is what the path really uses. A NaN radius fails the first comparison, takes the rounded
// branch and is caught by finite_path.
std::optional<Path> rounded_rect_path(float xf, float yf, float wf, float hf, float rf) {
  const double x = xf, y = yf, w = wf, h = hf, r = rf;
  using Op = Path::Op;
  Path p;
  if (rf <= 0.5f) {
    if (!finite_all({x, y, w, h, x + w, y + h}) || w < 0 || h < 0) return std::nullopt;
    p.elements = {el(Op::Move, x, y), el(Op::Line, x + w, y), el(Op::Line, x + w, y + h), el(Op::Line, x, y + h),
                  el(Op::Close)};
    return p;
  }
  // The usual factor for approximating a quarter circle with one cubic: the control points sit k
  // along the tangents from the ends of the arc.
  const double k = 0.5522848 * r;
  p.elements = {
      el(Op::Move, x + r, y),
      el(Op::Line, x + w - r, y),
      el(Op::Cubic, x + w - r + k, y, x + w, y + r - k, x + w, y + r),
      el(Op::Line, x + w, y + h - r),
      el(Op::Cubic, x + w, y + h - r + k, x + w - r + k, y + h, x + w - r, y + h),
      el(Op::Line, x + r, y + h),
      el(Op::Cubic, x + r - k, y + h, x, y + h - r + k, x, y + h - r),
      el(Op::Line, x, y + r),
      el(Op::Cubic, x, y + r - k, x + r - k, y, x + r, y),
      el(Op::Close),
  };
  if (!finite_path(p)) return std::nullopt;
  return p;
}

std::optional<Path> circle_path(float cxf, float cyf, float rf) {
  // Written as a negation so that a NaN radius is refused along with zero and negative ones.
  if (!(rf > 0.0f)) return std::nullopt;
  const double cx = cxf, cy = cyf, r = rf, k = 0.5522848 * r;
  using Op = Path::Op;
  Path p;
  p.elements = {
      el(Op::Move, cx + r, cy),
      el(Op::Cubic, cx + r, cy + k, cx + k, cy + r, cx, cy + r),
      el(Op::Cubic, cx - k, cy + r, cx - r, cy + k, cx - r, cy),
      el(Op::Cubic, cx - r, cy - k, cx - k, cy - r, cx, cy - r),
      el(Op::Cubic, cx + k, cy - r, cx + r, cy - k, cx + r, cy),
      el(Op::Close),
  };
  if (!finite_path(p)) return std::nullopt;
  return p;
}

// ---- the compositor ----

namespace {

bool valid(const Pixmap& p) {
  return p.width > 0 && p.height > 0 && p.data.size() == std::size_t{p.width} * p.height * 4;
}

// An opacity that is not a finite value within 0..1 paints nothing.
float paint_opacity(float a) { return a >= 0.0f && a <= 1.0f ? a : 0.0f; }

}  // namespace

void fill_black(Pixmap& p) {
  const std::size_t n = p.data.size() / 4;
  uint8_t* d = p.data.data();
  const uint32_t black = 0xFF000000u;
  for (std::size_t i = 0; i < n; ++i) std::memcpy(d + i * 4, &black, 4);
}

// The lock is held through the build, so threads that ask for the same key at once wait for one
// build instead of each making their own. Only one bitmap is kept; a caller's shared_ptr keeps its
// bitmap alive after another key replaces it.
std::shared_ptr<const Pixmap> Renderer::shadow_bitmap(const shadow::Key& key) const {
  std::lock_guard lock(mutex_);
  if (!key_ || *key_ != key || !bitmap_) {
    // Dropping the old bitmap first lets its memory go before the new one is allocated, unless a
    // caller still holds it. If the build throws, bitmap_ stays null and the next call builds
    // again, whatever key_ says.
    bitmap_.reset();
    bitmap_ = std::make_shared<const Pixmap>(shadow::build_bitmap(key));
    key_ = key;
    builds_.fetch_add(1);
  }
  return bitmap_;
}

void Renderer::draw_composition(const Pixmap& recording, const Pixmap* webcam, const core::FrameState& state,
                                Pixmap& out) const {
  draw_composition(recording, webcam, compose_state(state), out);
}

void Renderer::draw_composition(const Pixmap& recording, const Pixmap* webcam, const ComposeState& s,
                                Pixmap& out) const {
  if (!valid(out)) return;
  const auto W = static_cast<float>(out.width), H = static_cast<float>(out.height);
  const BlurSamples b = blur_samples(s, W, H);
  if (b.count < 2) {
    fill_black(out);
    draw_layers(*this, recording, s, s.camera, out);
  } else if (out.width <= kMaxCanvasWidth) {
    Pixmap sample{out.width, out.height, std::vector<uint8_t>(out.data.size(), 0)};
    fill_black(out);
    // Each sample is a full draw on fresh black with its own camera. Step k = 0 replaces out
    // entirely and later steps keep it at the mean so far: byte values 100, 200 and 90 give 100,
    // 150 and 130. The samples must therefore run in order from 0 without gaps.
    for (uint32_t k = 0; k < b.count; ++k) {
      fill_black(sample);
      draw_layers(*this, recording, s, sample_camera(s, b, k), sample);
      detail::average_into(out, sample, k);
    }
  }
  // Drawn once, after the averaging, so the camera blur does not touch the webcam picture.
  if (webcam && s.webcam_mirror) webcam::draw(out, s, *webcam);
}

void draw_layers(const Renderer& renderer, const Pixmap& recording, const ComposeState& s, core::CameraSample camera,
                 Pixmap& target) {
  if (!valid(target)) return;
  const auto W = static_cast<float>(target.width), H = static_cast<float>(target.height);
  const Transform T = canvas_transform(s, camera, W, H);
  layer::background(target, s, T);
  std::vector<uint8_t> copy;
  // Taken after the background and before everything else, so that clip_restore can bring back
  // plain background outside the clip rectangle.
  if (has_clip(s)) copy = layer::clip_copy(target);
  const Geometry g = geometry(s, W, H, static_cast<float>(recording.width), static_cast<float>(recording.height));
  layer::shadow(renderer, target, s, g, T);
  layer::recording(target, recording, s, g, T, camera.scale);
  layer::ripples(target, s, g, T);
  layer::cursor(target, s, g, T);
  if (has_clip(s)) layer::clip_restore(target, s, copy);
}

void draw_cursor(Pixmap& target, const Transform& T, float x, float y, float size, float opacity,
                 core::CursorKind kind) {
  if (kind == core::CursorKind::Hidden) return;
  const Pixmap* image = cursor_image(kind);
  const auto art = cursor_art(kind);
  if (!image || !art || !(size > 0.0f)) return;
  const float a = clamp_f(opacity, 0.0f, 1.0f);
  if (a <= 0.001f) return;
  const double k = size / kCursorSpan;
  // The hotspot moves to the origin before scaling, so it stays on (x, y) at any size. T comes
  // last because x, y and size are in canvas units.
  const Transform place = Transform::translate(-art->hotspot_x, -art->hotspot_y)
                              .then(Transform::scale(k, k))
                              .then(Transform::translate(x, y))
                              .then(T);
  detail::draw_image(target, *image, place, detail::Filter::Bilinear, a);
}

namespace layer {

void background(Pixmap& target, const ComposeState& s, const Transform& T) {
  detail::fill_background(target, T, static_cast<float>(target.width), static_cast<float>(target.height),
                          core::project::background_gradient(s.preset));
}

void shadow(const Renderer& renderer, Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T) {
  if (!shadow::drawn(s.shadow)) return;
  const float W = static_cast<float>(target.width), H = static_cast<float>(target.height);
  const shadow::Key key = shadow::key(s, g, W, H);
  // A bitmap far larger than the canvas comes only from numbers beyond their range (a
  // screen rectangle many canvases wide): it would take seconds and gigabytes to build.
  const uint64_t side = 6 * uint64_t{key.blur};
  const uint64_t pixels = (key.width + side) * (key.height + side);
  if (pixels > kMaxShadowCanvases * target.width * target.height + kShadowSlack) return;
  const float b = static_cast<float>(key.blur);
  // The bitmap has a margin of 3 * blur on each side, which is taken off here to line the shape up
  // with the screen rectangle. The extra 0.6 * b drops the shadow: with b = 10 the bitmap starts
  // 30 left of s_x but only 24 above s_y.
  const float x = g.s_x - 3.0f * b, y = g.s_y - 3.0f * b + 0.6f * b;
  if (!std::isfinite(x) || !std::isfinite(y)) return;
  const auto bitmap = renderer.shadow_bitmap(key);
  detail::draw_image(target, *bitmap, Transform::translate(x, y).then(T), detail::Filter::Bilinear, 1.0f);
}

void recording(Pixmap& target, const Pixmap& rec, const ComposeState&, const Geometry& g, const Transform& T, float z) {
  if (!valid(rec)) return;
  const auto path = rounded_rect_path(g.s_x, g.s_y, g.s_w, g.s_h, g.radius);
  if (!path) return;
  // Maps recording pixels to target pixels so that source point (k_x, k_y) falls on the screen
  // corner (s_x, s_y). With s_x = 100, k_x = 40 and m_x = 0.5 the offset is 80, and 40 * 0.5 + 80
  // = 100. The compositor needs the inverse, as it looks up a source position for each output
  // pixel.
  const Transform pattern =
      Transform::scale(g.m_x, g.m_y).then(Transform::translate(g.s_x - g.k_x * g.m_x, g.s_y - g.k_y * g.m_y)).then(T);
  const auto to_source = pattern.inverse();
  if (!pattern.finite() || !to_source) return;
  // The bicubic loop is used only for real enlargement: z = 1.5 with m_x = 0.8 gives 1.2 and takes
  // it, while a scale of about 1 or less stays bilinear.
  const bool bicubic = z * g.m_x > 1.01f;
  detail::for_each_mask(*path, T, target.width, target.height, std::nullopt, [&](const detail::MaskTile& m) {
    if (bicubic) {
      detail::composite_bicubic(target, m, rec, *to_source);
    } else {
      detail::composite_pattern(target, m, rec, *to_source, detail::Filter::Bilinear);
    }
  });
}

void ripples(Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T) {
  const float W = static_cast<float>(target.width), H = static_cast<float>(target.height);
  const double ring = ripple_ring_width(g);
  for (const Ripple& r : s.ripples) {
    const RippleShape shape = ripple_shape(s, r, g, W, H);
    const auto path = circle_path(shape.center.x, shape.center.y, shape.radius);
    if (!path) continue;
    // Colours are premultiplied, so passing the opacity as all four channels paints white. A
    // strength of 0.5 gives a disc at 0.09 and a ring at 0.425; the ring is stroked along the same
    // path after the fill, so it lies on top.
    const float fill = paint_opacity(0.18f * shape.strength);
    const float ring_opacity = paint_opacity(0.85f * shape.strength);
    if (fill > 0.0f) {
      detail::for_each_mask(*path, T, target.width, target.height, std::nullopt, [&](const detail::MaskTile& m) {
        detail::composite_solid(target, m, fill, fill, fill, fill);
      });
    }
    if (ring_opacity > 0.0f) {
      detail::for_each_mask(*path, T, target.width, target.height, ring, [&](const detail::MaskTile& m) {
        detail::composite_solid(target, m, ring_opacity, ring_opacity, ring_opacity, ring_opacity);
      });
    }
  }
}

void cursor(Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T) {
  if (!s.cursor_kind) return;
  const float W = static_cast<float>(target.width), H = static_cast<float>(target.height);
  const float S = cursor_size_px(s, g);
  const core::Vec2 p = to_canvas(s, s.cursor_pos, W, H);
  if (cursor_trail(s, g)) {
    const float trail = 0.12f * clamp_f(s.cursor_alpha, 0.0f, 1.0f);
    // Higher j goes first, so copies with a lower j cover them, and the cursor itself is drawn
    // last over the whole trail.
    for (int j = 6; j >= 1; --j) {
      const core::Vec2 q = trail_position(s, g, p, j);
      draw_cursor(target, T, q.x, q.y, S, trail, *s.cursor_kind);
    }
  }
  draw_cursor(target, T, p.x, p.y, S, s.cursor_alpha, *s.cursor_kind);
}

std::vector<uint8_t> clip_copy(const Pixmap& target) { return target.data; }

// Puts back the copied pixels outside the clip rectangle and leaves the inside as drawn. The copy
// must come from this same target, since both are walked with the target's row length.
void clip_restore(Pixmap& target, const ComposeState& s, const std::vector<uint8_t>& copy) {
  const core::Rect& c = s.clip_rect;
  const float W = static_cast<float>(target.width), H = static_cast<float>(target.height);
  const uint32_t top = round_u32(c.y * H), bottom = round_u32((c.h + c.y) * H);
  const std::size_t row = std::size_t{target.width} * 4;
  // Byte offsets held to the row length, so a rectangle reaching past the right edge cannot push a
  // copy out of the row. With a width of 100, c.x = 0.1 and c.w = 0.5, bytes 0 to 40 and 240 to
  // 400 of a row are restored.
  const std::size_t left = std::min<std::size_t>(std::size_t{round_u32(c.x * W)} * 4, row);
  const std::size_t right = std::min<std::size_t>(std::size_t{round_u32((c.w + c.x) * W)} * 4, row);
  const std::size_t rows = row ? std::min(target.data.size(), copy.size()) / row : 0;
  for (std::size_t y = 0; y < rows; ++y) {
    uint8_t* dst = target.data.data() + y * row;
    const uint8_t* src = copy.data() + y * row;
    if (y < top || y >= bottom) {
      std::memcpy(dst, src, row);
    } else {
      std::memcpy(dst, src, left);
      std::memcpy(dst + right, src + right, row - right);
    }
  }
}

}  // namespace layer
}  // namespace orv::render
