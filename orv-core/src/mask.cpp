#include <orv/core/mask.hpp>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Four channels of one pixel as one SIMD value (GCC/Clang vector extension): each lane
// gets exactly the single-precision operation a scalar loop would do.
typedef float Px __attribute__((vector_size(16)));

inline Px load(const float* p) {
  Px v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, Px v) { std::memcpy(p, &v, sizeof v); }

// Two pixels at once for the row-wide loops; AVX machines get a build of them that does
// the eight lanes in one instruction (same lane-wise results).
// The helpers are always inlined, so no 32-byte vector ever crosses a call between code
// built for different instruction sets (hence no AVX argument-passing note).
#pragma GCC diagnostic ignored "-Wpsabi"
typedef float Px2 __attribute__((vector_size(32)));

__attribute__((always_inline)) inline Px2 load2(const float* p) {
  Px2 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
__attribute__((always_inline)) inline void store2(float* p, Px2 v) { std::memcpy(p, &v, sizeof v); }

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define ORV_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define ORV_SIMD_CLONES
#endif

// s = (s + enter) - leave; dst = s / div over n floats (n a multiple of 4).
ORV_SIMD_CLONES void vertical_step(float* s, const float* enter, const float* leave, float* dst, std::size_t n,
                                   float div) {
  const Px2 d2 = {div, div, div, div, div, div, div, div};
  std::size_t c = 0;
  for (; c + 8 <= n; c += 8) {
    const Px2 v = (load2(s + c) + load2(enter + c)) - load2(leave + c);
    store2(s + c, v);
    store2(dst + c, v / d2);
  }
  const Px d = {div, div, div, div};
  for (; c < n; c += 4) {
    const Px v = (load(s + c) + load(enter + c)) - load(leave + c);
    store(s + c, v);
    store(dst + c, v / d);
  }
}

// s += in over n floats.
ORV_SIMD_CLONES void vertical_add(float* s, const float* in, std::size_t n) {
  std::size_t c = 0;
  for (; c + 8 <= n; c += 8) store2(s + c, load2(s + c) + load2(in + c));
  for (; c < n; c += 4) store(s + c, load(s + c) + load(in + c));
}

ORV_SIMD_CLONES void divide_row(const float* s, float* dst, std::size_t n, float div) {
  const Px2 d2 = {div, div, div, div, div, div, div, div};
  std::size_t c = 0;
  for (; c + 8 <= n; c += 8) store2(dst + c, load2(s + c) / d2);
  const Px d = {div, div, div, div};
  for (; c < n; c += 4) store(dst + c, load(s + c) / d);
}

// round(v) half away from zero, clamped to 0..255 (NaN to 0), over n values.
void floats_to_bytes(const float* in, std::uint8_t* out, std::size_t n) {
  std::size_t c = 0;
#if defined(__SSE2__)
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(255.0f), half = _mm_set1_ps(0.5f);
  auto one = [&](const float* p) {
    // maxps returns its second operand when a lane is NaN: a NaN lane gives 0.
    const __m128 v = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(p), zero), top);
    const __m128i whole = _mm_cvttps_epi32(v);
    const __m128i up = _mm_castps_si128(_mm_cmpge_ps(_mm_sub_ps(v, _mm_cvtepi32_ps(whole)), half));
    return _mm_sub_epi32(whole, up);
  };
  for (; c + 16 <= n; c += 16) {
    const __m128i a = _mm_packs_epi32(one(in + c), one(in + c + 4));
    const __m128i b = _mm_packs_epi32(one(in + c + 8), one(in + c + 12));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(a, b));
  }
#endif
  for (; c < n; ++c) {
    const float v = clamp_nan_lo(in[c], 0.0f, 255.0f);
    const auto whole = static_cast<std::uint32_t>(v);
    out[c] = static_cast<std::uint8_t>(whole + (v - static_cast<float>(whole) >= 0.5f ? 1u : 0u));
  }
}

// Bytes to floats over n values.
void bytes_to_floats(const std::uint8_t* in, float* out, std::size_t n) {
  std::size_t c = 0;
#if defined(__SSE2__)
  const __m128i z = _mm_setzero_si128();
  for (; c + 16 <= n; c += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + c));
    const __m128i lo = _mm_unpacklo_epi8(b, z), hi = _mm_unpackhi_epi8(b, z);
    _mm_storeu_ps(out + c, _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, z)));
    _mm_storeu_ps(out + c + 4, _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, z)));
    _mm_storeu_ps(out + c + 8, _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, z)));
    _mm_storeu_ps(out + c + 12, _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, z)));
  }
#endif
  for (; c < n; ++c) out[c] = in[c];
}

// The three rounds of horizontal and vertical box passes over the working region, run
// as one stream of rows: each round keeps only the rows of its horizontal pass that its
// vertical window still needs, so the region is read once and never held in floats as a
// whole. Every value goes through the same operations in the same order as the plain
// passes above (box_blur), so the result is identical to them.
class BlurStream {
 public:
  static constexpr int kRounds = 3;
  static constexpr std::size_t kBatch = 8;  // rows per horizontal batch, for independent sums

  BlurStream(const std::uint8_t* frame, std::size_t stride_px, std::size_t rx0, std::size_t ry0, std::size_t rw,
             std::size_t rh, std::size_t r)
      : frame_(frame),
        stride_(stride_px * 4),
        rx0_(rx0),
        ry0_(ry0),
        rw_(rw),
        rh_(rh),
        r_(r),
        div_(static_cast<float>(2 * r + 1)),
        ring_rows_(2 * r + 2 + kBatch),
        row_(rw * 4) {
    for (auto& st : rounds_) {
      st.ring.reset(new float[ring_rows_ * row_]);
      st.sums.reset(new float[row_]);
      st.batch.reset(new float[kBatch * row_]);
    }
  }

  // Computes the next output row of the last round into dst (rw x 4 floats).
  void next_row(float* dst) { emit_vertical(kRounds - 1, dst); }

 private:
  struct Round {
    std::unique_ptr<float[]> ring;   // horizontal-pass rows, row y in slot y % ring_rows_
    std::unique_ptr<float[]> sums;   // running column sums of the vertical pass
    std::unique_ptr<float[]> batch;  // input rows of the next horizontal batch
    std::size_t h_rows = 0;          // horizontal rows produced
    std::size_t v_next = 0;          // next vertical row to emit
  };

  float* ring_row(Round& st, std::size_t y) { return st.ring.get() + (y % ring_rows_) * row_; }

  // Produces horizontal rows of round k until row `upto` exists.
  void ensure_horizontal(int k, std::size_t upto) {
    Round& st = rounds_[k];
    while (st.h_rows <= upto) {
      const std::size_t y0 = st.h_rows;
      const std::size_t count = std::min(kBatch, rh_ - y0);
      const float* in[kBatch];
      float* out[kBatch];
      for (std::size_t b = 0; b < count; ++b) {
        float* row = st.batch.get() + b * row_;
        if (k == 0) {
          bytes_to_floats(frame_ + (ry0_ + y0 + b) * stride_ + rx0_ * 4, row, row_);
        } else {
          emit_vertical(k - 1, row);
        }
        in[b] = row;
        out[b] = ring_row(st, y0 + b);
      }
      horizontal(in, out, count);
      st.h_rows += count;
    }
  }

  // Box pass along `count` rows at once; the rows' sums are independent, so they run
  // side by side.
  void horizontal(const float* const* in, float* const* out, std::size_t count) {
    const std::size_t last = rw_ - 1;
    Px s[kBatch];
    for (std::size_t b = 0; b < count; ++b) s[b] = Px{0.0f, 0.0f, 0.0f, 0.0f};
    for (std::size_t k = 0; k <= 2 * r_; ++k) {
      const std::size_t j = (k < r_ ? 0 : std::min(k - r_, last)) * 4;
      for (std::size_t b = 0; b < count; ++b) s[b] += load(in[b] + j);
    }
    // The running sums go to the output rows first and are divided row by row after.
    for (std::size_t b = 0; b < count; ++b) store(out[b], s[b]);
    if (count == kBatch) {
      for (std::size_t i = 0; i + 1 < rw_; ++i) {
        const std::size_t enter = std::min(i + r_ + 1, last) * 4;
        const std::size_t leave = (i < r_ ? 0 : i - r_) * 4;
        const std::size_t at = (i + 1) * 4;
        // Unrolled, the eight sums and row pointers stay in registers.
#pragma GCC unroll 8
        for (std::size_t b = 0; b < kBatch; ++b) {
          s[b] = (s[b] + load(in[b] + enter)) - load(in[b] + leave);
          store(out[b] + at, s[b]);
        }
      }
    } else {
      for (std::size_t i = 0; i + 1 < rw_; ++i) {
        const std::size_t enter = std::min(i + r_ + 1, last) * 4;
        const std::size_t leave = (i < r_ ? 0 : i - r_) * 4;
        const std::size_t at = (i + 1) * 4;
        for (std::size_t b = 0; b < count; ++b) {
          s[b] = (s[b] + load(in[b] + enter)) - load(in[b] + leave);
          store(out[b] + at, s[b]);
        }
      }
    }
    for (std::size_t b = 0; b < count; ++b) divide_row(out[b], out[b], row_, div_);
  }

  // Emits the next row of round k's vertical pass into dst.
  void emit_vertical(int k, float* dst) {
    Round& st = rounds_[k];
    const std::size_t o = st.v_next++;
    const std::size_t last = rh_ - 1;
    ensure_horizontal(k, std::min(o + r_, last));
    float* s = st.sums.get();
    if (o == 0) {
      std::fill(s, s + row_, 0.0f);
      for (std::size_t k2 = 0; k2 <= 2 * r_; ++k2) {
        const float* in = ring_row(st, k2 < r_ ? 0 : std::min(k2 - r_, last));
        vertical_add(s, in, row_);
      }
      divide_row(s, dst, row_, div_);
    } else {
      const float* enter = ring_row(st, std::min(o + r_, last));
      const float* leave = ring_row(st, o < r_ + 1 ? 0 : o - r_ - 1);
      vertical_step(s, enter, leave, dst, row_, div_);
    }
  }

  const std::uint8_t* frame_;
  std::size_t stride_;  // bytes per frame row
  std::size_t rx0_, ry0_, rw_, rh_, r_;
  float div_;
  std::size_t ring_rows_;
  std::size_t row_;  // floats per region row
  Round rounds_[kRounds];
};

void apply_blur(std::uint8_t* frame, std::size_t width, std::size_t height, const PixelRect& p, float strength) {
  const std::size_t r = blur_radius(static_cast<std::uint32_t>(height), strength);
  const std::size_t margin = 3 * r;
  const std::size_t rx0 = p.x0 > margin ? p.x0 - margin : 0;
  const std::size_t ry0 = p.y0 > margin ? p.y0 - margin : 0;
  const std::size_t rx1 = std::min(p.x1 + margin, width);
  const std::size_t ry1 = std::min(p.y1 + margin, height);
  const std::size_t rw = rx1 - rx0, rh = ry1 - ry0;

  // Rows above the rectangle are computed (their sums feed the rows below) but only the
  // rectangle is written back. The stream has read frame row y before it emits output
  // row y and never reads it again, so each row can be written back as it comes out.
  BlurStream stream(frame, width, rx0, ry0, rw, rh, r);
  std::unique_ptr<float[]> row(new float[rw * 4]);
  for (std::size_t y = 0; y < rh && ry0 + y < p.y1; ++y) {
    stream.next_row(row.get());
    const std::size_t fy = ry0 + y;
    if (fy < p.y0) continue;
    const float* in = row.get() + (p.x0 - rx0) * 4;
    std::uint8_t* out = frame + (fy * width + p.x0) * 4;
    floats_to_bytes(in, out, (p.x1 - p.x0) * 4);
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
