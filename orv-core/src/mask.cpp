#include <orv/core/mask.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "scene_math.hpp"

namespace orv::core::mask {
namespace {

using detail::clamp_nan_lo;

struct PixelRect {
  std::size_t x0, y0, x1, y1;
};

// Rounds a non-negative single-precision value half away from zero to an unsigned count.
std::uint32_t round_count(float v) {
  if (!(v > 0.0f)) return 0;
  float r = std::round(v);
  if (r >= 4294967295.0f) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(r);
}

std::size_t floor_index(float v) { return v > 0.0f ? static_cast<std::size_t>(std::floor(v)) : 0; }
std::size_t ceil_index(float v) { return v > 0.0f ? static_cast<std::size_t>(std::ceil(v)) : 0; }

// The mask rectangle grown outward to whole pixels; empty (x1 <= x0 or y1 <= y0) when
// nothing is covered.
PixelRect pixel_rect(const Rect& r, std::uint32_t width, std::uint32_t height) {
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);
  PixelRect p;
  p.x0 = floor_index(clamp_nan_lo(r.x, 0.0f, 1.0f) * fw);
  p.y0 = floor_index(clamp_nan_lo(r.y, 0.0f, 1.0f) * fh);
  p.x1 = std::min<std::size_t>(ceil_index(clamp_nan_lo(r.x + r.w, 0.0f, 1.0f) * fw), width);
  p.y1 = std::min<std::size_t>(ceil_index(clamp_nan_lo(r.y + r.h, 0.0f, 1.0f) * fh), height);
  return p;
}

void blur_line_pass(const float* src, float* dst, std::size_t width, std::size_t height, std::size_t r) {
  // Along rows: a running sum per row, four channels at a time.
  const float div = static_cast<float>(2 * r + 1);
  const std::size_t last = width - 1;
  for (std::size_t y = 0; y < height; ++y) {
    const float* in = src + y * width * 4;
    float* out = dst + y * width * 4;
    float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k <= 2 * r; ++k) {
      // j = k - r, clamped to the line
      std::size_t j = k < r ? 0 : std::min(k - r, last);
      for (int c = 0; c < 4; ++c) s[c] += in[j * 4 + c];
    }
    for (int c = 0; c < 4; ++c) out[c] = s[c] / div;
    for (std::size_t i = 0; i + 1 < width; ++i) {
      const std::size_t enter = std::min(i + r + 1, last);
      const std::size_t leave = i < r ? 0 : i - r;
      for (int c = 0; c < 4; ++c) {
        s[c] = (s[c] + in[enter * 4 + c]) - in[leave * 4 + c];
        out[(i + 1) * 4 + c] = s[c] / div;
      }
    }
  }
}

void blur_column_pass(const float* src, float* dst, std::size_t width, std::size_t height, std::size_t r,
                      std::vector<float>& sums) {
  // Along columns: one running sum per column and channel, advanced a row at a time so
  // that memory is read row by row.
  const float div = static_cast<float>(2 * r + 1);
  const std::size_t last = height - 1;
  const std::size_t row = width * 4;
  sums.assign(row, 0.0f);
  float* s = sums.data();
  for (std::size_t k = 0; k <= 2 * r; ++k) {
    std::size_t j = k < r ? 0 : std::min(k - r, last);
    const float* in = src + j * row;
    for (std::size_t c = 0; c < row; ++c) s[c] += in[c];
  }
  for (std::size_t c = 0; c < row; ++c) dst[c] = s[c] / div;
  for (std::size_t i = 0; i + 1 < height; ++i) {
    const float* enter = src + std::min(i + r + 1, last) * row;
    const float* leave = src + (i < r ? 0 : i - r) * row;
    float* out = dst + (i + 1) * row;
    for (std::size_t c = 0; c < row; ++c) {
      s[c] = (s[c] + enter[c]) - leave[c];
      out[c] = s[c] / div;
    }
  }
}

bool holds(std::size_t have, std::size_t width, std::size_t height, std::size_t per_pixel) {
  if (width == 0 || height == 0) return true;
  const std::size_t max = std::numeric_limits<std::size_t>::max();
  if (width > max / height || width * height > max / per_pixel) return false;
  return have >= width * height * per_pixel;
}

void apply_blur(std::uint8_t* frame, std::size_t width, std::size_t height, const PixelRect& p, float strength) {
  const std::size_t r = blur_radius(static_cast<std::uint32_t>(height), strength);
  const std::size_t margin = 3 * r;
  const std::size_t rx0 = p.x0 > margin ? p.x0 - margin : 0;
  const std::size_t ry0 = p.y0 > margin ? p.y0 - margin : 0;
  const std::size_t rx1 = std::min(p.x1 + margin, width);
  const std::size_t ry1 = std::min(p.y1 + margin, height);
  const std::size_t rw = rx1 - rx0, rh = ry1 - ry0;

  std::vector<float> a(rw * rh * 4), b(rw * rh * 4), sums;
  for (std::size_t y = 0; y < rh; ++y) {
    const std::uint8_t* in = frame + ((ry0 + y) * width + rx0) * 4;
    float* out = a.data() + y * rw * 4;
    for (std::size_t c = 0; c < rw * 4; ++c) out[c] = in[c];
  }
  for (int round = 0; round < 3; ++round) {
    blur_line_pass(a.data(), b.data(), rw, rh, r);
    blur_column_pass(b.data(), a.data(), rw, rh, r, sums);
  }
  for (std::size_t y = p.y0; y < p.y1; ++y) {
    const float* in = a.data() + ((y - ry0) * rw + (p.x0 - rx0)) * 4;
    std::uint8_t* out = frame + (y * width + p.x0) * 4;
    for (std::size_t c = 0; c < (p.x1 - p.x0) * 4; ++c)
      out[c] = static_cast<std::uint8_t>(clamp_nan_lo(std::round(in[c]), 0.0f, 255.0f));
  }
}

void apply_mosaic(std::uint8_t* frame, std::size_t width, std::size_t height, const PixelRect& p, float strength) {
  const std::size_t block = mosaic_block(static_cast<std::uint32_t>(height), strength);
  for (std::size_t by = p.y0; by < p.y1; by += block) {
    const std::size_t ey = std::min(by + block, p.y1);
    for (std::size_t bx = p.x0; bx < p.x1; bx += block) {
      const std::size_t ex = std::min(bx + block, p.x1);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      for (std::size_t y = by; y < ey; ++y) {
        const std::uint8_t* px = frame + (y * width + bx) * 4;
        for (std::size_t x = 0; x < ex - bx; ++x)
          for (int c = 0; c < 4; ++c) sum[c] += px[x * 4 + c];
      }
      const std::uint64_t count = (ey - by) * (ex - bx);
      std::uint8_t mean[4];
      for (int c = 0; c < 4; ++c) mean[c] = static_cast<std::uint8_t>(sum[c] / count);
      for (std::size_t y = by; y < ey; ++y) {
        std::uint8_t* px = frame + (y * width + bx) * 4;
        for (std::size_t x = 0; x < ex - bx; ++x)
          for (int c = 0; c < 4; ++c) px[x * 4 + c] = mean[c];
      }
    }
  }
}

}  // namespace

std::uint32_t blur_radius(std::uint32_t height, float strength) {
  const float s = clamp_nan_lo(strength, 0.0f, 1.0f);
  const std::uint32_t r = round_count((36.0f * s + 4.0f) * static_cast<float>(height) / 1080.0f);
  return std::max<std::uint32_t>(r, 2) / 2;
}

std::uint32_t mosaic_block(std::uint32_t height, float strength) {
  const float s = clamp_nan_lo(strength, 0.0f, 1.0f);
  return std::max<std::uint32_t>(round_count((42.0f * s + 6.0f) * static_cast<float>(height) / 1080.0f), 2);
}

void box_blur(std::span<const float> src, std::span<float> dst, std::size_t width, std::size_t height,
              std::uint32_t radius, Direction direction) {
  if (width == 0 || height == 0) return;
  if (!holds(src.size(), width, height, 4) || !holds(dst.size(), width, height, 4)) return;
  if (direction == Direction::Horizontal) {
    blur_line_pass(src.data(), dst.data(), width, height, radius);
  } else {
    std::vector<float> sums;
    blur_column_pass(src.data(), dst.data(), width, height, radius, sums);
  }
}

void apply(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, std::span<const Mask> masks,
           double t) {
  if (masks.empty() || !holds(frame.size(), width, height, 4)) return;
  for (const Mask& m : masks) {
    if (!(m.start <= t && t < m.end)) continue;
    const PixelRect p = pixel_rect(m.rect, width, height);
    if (p.x1 <= p.x0 || p.y1 <= p.y0) continue;
    const float s = clamp_nan_lo(m.strength, 0.0f, 1.0f);
    if (m.kind == MaskKind::Blur) {
      apply_blur(frame.data(), width, height, p, s);
    } else {
      apply_mosaic(frame.data(), width, height, p, s);
    }
  }
}

}  // namespace orv::core::mask
