/*
 * Blends a camera picture into a finished canvas as a rounded bubble with a soft shadow below it.
 * Control runs from draw, which checks the input, through prepare, which turns canvas fractions
 * into pixel measures once, to draw_rows, which shades the pixels. Parallel tasks share the bubble
 * and camera read-only and write separate rows, so they need no lock. The fourth byte of a canvas
 * pixel is left as it was.
 */
#include "orv/render/webcam.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <cmath>

#include "orv/render/compose.hpp"

namespace orv::render::webcam {

// Signed distance to the rounded rectangle's edge: negative inside, 0 on the edge, positive
// outside. For a 10 x 10 box at the origin with r = 2, the centre (5, 5) gives -5 and the point
// (12, 5) gives 2.
float rounded_distance(float px, float py, float x, float y, float w, float h, float r) {
  const float dx = std::fabs(px - (x + w / 2.0f)) - w / 2.0f + r;
  const float dy = std::fabs(py - (y + h / 2.0f)) - h / 2.0f + r;
  const float ox = std::max(dx, 0.0f), oy = std::max(dy, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(dx, dy), 0.0f) - r;
}

Bubble prepare(const ComposeState& s, uint32_t W, uint32_t H) {
  const float Wf = static_cast<float>(W), Hf = static_cast<float>(H);
  Bubble b;
  b.bx = s.webcam_rect.x * Wf;
  b.by = s.webcam_rect.y * Hf;
  b.bw = s.webcam_rect.w * Wf;
  b.bh = s.webcam_rect.h * Hf;
  // The radius is a fraction of the smaller side, so 0.5 on a 100 x 60 bubble gives 30 and fully
  // round ends.
  b.radius = std::min(b.bw, b.bh) * s.webcam_radius;
  b.opacity = s.webcam_opacity;
  b.shadow = 0.55f * clamp_f(s.webcam_shadow, 0.0f, 1.0f);
  b.softness = 0.03f * std::min(Wf, Hf);
  b.offset = 0.5f * b.softness;
  b.uv = s.webcam_uv;
  b.mirror = s.webcam_mirror.value_or(false);
  b.width = W;
  // The shadow fades out at one softness beyond its shifted outline, so this margin holds all of
  // it. With a smaller canvas side of 1080, softness is 32.4, offset 16.2 and margin 82.
  const float margin = 2.0f * b.softness + b.offset + 1.0f;
  b.x0 = floor_u32(b.bx - margin);
  b.x1 = std::min(ceil_u32(b.bx + b.bw + margin), W);
  b.y1 = std::min(ceil_u32(b.by + b.bh + margin), H);
  // The cap at y1 keeps the row range from running backwards when the bubble lies below the
  // canvas; blocked_range needs begin <= end.
  b.y0 = std::min(floor_u32(b.by - margin), b.y1);
  return b;
}

namespace {

// Index of the texel at floor(u) + add, clamped to 0 ... size - 1.
inline uint32_t texel(float fl, int add, uint32_t size) {
  // Clamping repeats the border texels: at u = -0.5 the floor is -1, and both neighbours become
  // texel 0. The size must be at least 1, or size - 1 wraps.
  const float v = clamp_f(fl + static_cast<float>(add), 0.0f, static_cast<float>(size - 1));
  return static_cast<uint32_t>(v);
}

inline uint8_t to_byte(float v) {
  const float r = std::round(v);
  // The clamp precedes the cast because converting an out-of-range float to an integer is
  // undefined.
  return static_cast<uint8_t>(clamp_f(r, 0.0f, 255.0f));
}

}  // namespace

// Shades whole canvas rows, the first of which is canvas row y. A camera picture that is empty or
// shorter than its size implies leaves the rows untouched.
void draw_rows(std::span<uint8_t> rows, uint32_t y, const Bubble& b, const Pixmap& camera) {
  const std::size_t row_bytes = std::size_t{b.width} * 4;
  if (row_bytes == 0 || camera.width == 0 || camera.height == 0 ||
      camera.data.size() < std::size_t{camera.width} * camera.height * 4)
    return;
  const std::size_t count = rows.size() / row_bytes;
  const uint32_t x1 = std::min(b.x1, b.width);
  const float wc = static_cast<float>(camera.width), hc = static_cast<float>(camera.height);
  const std::size_t cam_row = std::size_t{camera.width} * 4;
  for (std::size_t r = 0; r < count; ++r) {
    uint8_t* row = rows.data() + r * row_bytes;
    const float ay = static_cast<float>(y + r) + 0.5f;
    for (uint32_t x = b.x0; x < x1; ++x) {
      const float ax = static_cast<float>(x) + 0.5f;
      // Subtracting the offset from the pixel's y moves the shadow's outline down by that much.
      const float d_o = rounded_distance(ax, ay - b.offset, b.bx, b.by, b.bw, b.bh, b.radius);
      const float e = clamp_f(d_o / (2.0f * b.softness) + 0.5f, 0.0f, 1.0f);
      // Smoothstep turns e into a soft ramp. On the shadow's outline e is 0.5, so at full shadow
      // and opacity dark is 1 - 0.55 x 0.5 = 0.725.
      const float dark = 1.0f - b.shadow * b.opacity * (1.0f - e * e * (3.0f - 2.0f * e));
      const float d = rounded_distance(ax, ay, b.bx, b.by, b.bw, b.bh, b.radius);
      // Coverage ramps over one pixel across the edge: full at d = -0.5, half at 0, none at 0.5.
      const float c = clamp_f(0.5f - d, 0.0f, 1.0f) * b.opacity;
      float K[3] = {0.0f, 0.0f, 0.0f};
      if (c > 0.0f) {
        float tx = clamp_f((ax - b.bx) / b.bw, 0.0f, 1.0f);
        const float ty = clamp_f((ay - b.by) / b.bh, 0.0f, 1.0f);
        if (b.mirror) tx = 1.0f - tx;
        // Texel centres lie at half positions, so 0.5 is taken off before the floor. A u of 3.25
        // then mixes 0.75 of texel 3 with 0.25 of texel 4.
        const float u = (b.uv.x + tx * b.uv.w) * wc - 0.5f;
        const float v = (b.uv.y + ty * b.uv.h) * hc - 0.5f;
        const float fu0 = std::floor(u), fv0 = std::floor(v);
        const uint32_t i0 = texel(fu0, 0, camera.width), i1 = texel(fu0, 1, camera.width);
        const uint32_t j0 = texel(fv0, 0, camera.height), j1 = texel(fv0, 1, camera.height);
        const float fu = u - fu0, fv = v - fv0;
        const uint8_t* r0 = camera.data.data() + j0 * cam_row;
        const uint8_t* r1 = camera.data.data() + j1 * cam_row;
        for (int ch = 0; ch < 3; ++ch) {
          const float top = r0[i1 * 4 + ch] * fu + r0[i0 * 4 + ch] * (1.0f - fu);
          const float bottom = r1[i1 * 4 + ch] * fu + r1[i0 * 4 + ch] * (1.0f - fu);
          K[ch] = bottom * fv + top * (1.0f - fv);
        }
      }
      uint8_t* p = row + std::size_t{x} * 4;
      // With no coverage only the shadow acts: a channel of 200 under dark = 0.725 becomes 145.
      for (int ch = 0; ch < 3; ++ch) p[ch] = to_byte(K[ch] * c + p[ch] * dark * (1.0f - c));
    }
  }
}

void draw(Pixmap& out, const ComposeState& s, const Pixmap& camera) {
  // An empty webcam_mirror means the state has no bubble. The exact size check matters because the
  // row spans below are cut from the data unchecked.
  if (!s.webcam_mirror || out.width == 0 || out.data.size() != std::size_t{out.width} * out.height * 4) return;
  const Bubble b = prepare(s, out.width, out.height);
  // A bubble whose numbers are not finite is not drawn.
  for (float v : {b.bx, b.by, b.bw, b.bh, b.radius, b.opacity, b.uv.x, b.uv.y, b.uv.w, b.uv.h})
    if (!std::isfinite(v)) return;
  const std::size_t row = std::size_t{out.width} * 4;
  tbb::parallel_for(tbb::blocked_range<uint32_t>(b.y0, b.y1, 1), [&](const tbb::blocked_range<uint32_t>& r) {
    draw_rows(std::span(out.data.data() + r.begin() * row, r.size() * row), r.begin(), b, camera);
  });
}

}  // namespace orv::render::webcam
