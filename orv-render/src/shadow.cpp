/*
 * Builds the soft shadow that lies under the recording as a black bitmap whose alpha is a blurred
 * rounded rectangle. key turns the layout into whole numbers, and build_bitmap works from those
 * alone, so equal keys give equal bitmaps and a result can be reused. The shape is drawn with a
 * wide margin, then its alpha goes through three rounds of row and column averaging.
 */
#include "orv/render/shadow.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "orv/render/compose.hpp"
#include "orv/render/render.hpp"
#include "raster.hpp"

namespace orv::render::shadow {

bool drawn(float shadow) { return shadow > 0.01f; }

uint32_t blur(float shadow, float W, float H) {
  // Follows the shorter canvas side: a shadow of 0.5 on 1920 x 1080 gives 37.8 before rounding.
  // The floor of 1 keeps the margin and the box radius from vanishing.
  return std::max<uint32_t>(round_u32((0.5f + shadow) * 0.035f * std::min(W, H)), 1);
}

uint8_t alpha(float shadow) {
  // Strength stops growing at 1, so the result tops out at 150. The cast drops the fraction: 0.33
  // gives 49.5 and becomes 49.
  const float v = clamp_f(std::min(shadow, 1.0f) * 150.0f, 0.0f, 255.0f);
  return static_cast<uint8_t>(v);
}

Key key(const ComposeState& s, const Geometry& g, float W, float H) {
  return {round_u32(g.s_w), round_u32(g.s_h), round_u32(g.radius), blur(s.shadow, W, H), alpha(s.shadow)};
}

// Half the blur at most, or 1, so three passes spread the shape by no more than 3 * b, the margin
// build_bitmap leaves around it.
uint32_t box_radius(uint32_t b) { return std::max<uint32_t>(b / 2, 1); }

namespace {

// One box pass along lines of length `len`, `count` lines; element i of line l sits at
// l * line_step + i * step. Reads `in`, writes `out`.
void box_pass(const std::vector<float>& in, std::vector<float>& out, std::size_t len, std::size_t count,
              std::size_t line_step, std::size_t step, uint32_t n) {
  const double inv = 1.0 / (2.0 * n + 1.0);
  const std::size_t last = len - 1;
  for (std::size_t l = 0; l < count; ++l) {
    const float* src = in.data() + l * line_step;
    float* dst = out.data() + l * line_step;
    double sum = n * double{src[0]};
    for (std::size_t k = 0; k <= n; ++k) sum += src[std::min<std::size_t>(k, last) * step];
    for (std::size_t i = 0; i < len; ++i) {
      dst[i * step] = static_cast<float>(sum * inv);
      sum += src[std::min<std::size_t>(i + n + 1, last) * step];
      sum -= src[(i >= n ? i - n : 0) * step];
    }
  }
}

// The columns pass walks rows in order, keeping one running sum per column.
void box_columns(const std::vector<float>& in, std::vector<float>& out, std::size_t w, std::size_t h, uint32_t n) {
  const double inv = 1.0 / (2.0 * n + 1.0);
  const std::size_t last = h - 1;
  std::vector<double> sum(w);
  for (std::size_t x = 0; x < w; ++x) sum[x] = n * double{in[x]};
  for (std::size_t k = 0; k <= n; ++k) {
    const float* row = in.data() + std::min<std::size_t>(k, last) * w;
    for (std::size_t x = 0; x < w; ++x) sum[x] += row[x];
  }
  for (std::size_t i = 0; i < h; ++i) {
    float* dst = out.data() + i * w;
    const float* add = in.data() + std::min<std::size_t>(i + n + 1, last) * w;
    const float* sub = in.data() + (i >= n ? i - n : 0) * w;
    for (std::size_t x = 0; x < w; ++x) {
      dst[x] = static_cast<float>(sum[x] * inv);
      sum[x] += add[x];
      sum[x] -= sub[x];
    }
  }
}

}  // namespace

Pixmap build_bitmap(const Key& key) {
  const uint64_t b = key.blur;
  const uint64_t ws = std::max<uint64_t>(key.width + 6 * b, 1), hs = std::max<uint64_t>(key.height + 6 * b, 1);
  // Sides are tested before the product, which keeps ws * hs within 64 bits. An oversized key
  // gives one clear pixel.
  if (ws > kMaxCanvasWidth || hs > kMaxCanvasWidth || ws * hs > kMaxPixels) return Pixmap{1, 1, {0, 0, 0, 0}};
  Pixmap out{static_cast<uint32_t>(ws), static_cast<uint32_t>(hs), std::vector<uint8_t>(ws * hs * 4, 0)};
  if (key.alpha == 0) return out;

  const float inset = static_cast<float>(3 * b);
  if (const auto path = rounded_rect_path(inset, inset, static_cast<float>(key.width), static_cast<float>(key.height),
                                          static_cast<float>(key.radius))) {
    const float a = key.alpha / 255.0f;
    detail::for_each_mask(*path, Transform{}, out.width, out.height, std::nullopt,
                          [&](const detail::MaskTile& m) { detail::composite_solid(out, m, 0, 0, 0, a); });
  }

  const std::size_t w = ws, h = hs, count = w * h;
  std::vector<float> v(count), tmp(count);
  // Only alpha is blurred: the colour is black, so its premultiplied channels are zero throughout.
  for (std::size_t i = 0; i < count; ++i) v[i] = out.data[i * 4 + 3];
  const uint32_t n = box_radius(key.blur);
  for (int pass = 0; pass < 3; ++pass) {
    // Rows go from v to tmp and columns back to v, so v holds the result after each round.
    // Repeating a box average brings it close to a Gaussian.
    box_pass(v, tmp, w, h, w, 1, n);
    box_columns(tmp, v, w, h, n);
  }
  for (std::size_t i = 0; i < count; ++i) {
    const float r = std::round(v[i]);
    out.data[i * 4 + 3] = static_cast<uint8_t>(std::clamp(r, 0.0f, 255.0f));
  }
  return out;
}

}  // namespace orv::render::shadow
