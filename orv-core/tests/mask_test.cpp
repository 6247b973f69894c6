/*
 * Checks mask::apply, the two size functions and mask::box_blur against slow reference code kept
 * here. ref_apply turns each active mask into a pixel rectangle and hands it to ref_blur or
 * ref_mosaic, and ref_blur in turn runs ref_box over a float copy of the region. The random and
 * blur tests run library and reference on copies of one noise frame and demand equal bytes, so the
 * reference must keep the same order of float operations as the library. Further tests use
 * hand-worked tables for sizes, covered columns and block means, and check that unusable buffers
 * stay as they were.
 */
#include <orv/core/mask.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orv::core;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The fixed seed makes every run see the same bytes. The fourth channel is noise too, so a blur
// that skipped it would show up.
std::vector<std::uint8_t> noise_frame(std::uint32_t w, std::uint32_t h, unsigned seed = 7) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> f(static_cast<std::size_t>(w) * h * 4);
  for (auto& b : f) b = static_cast<std::uint8_t>(rng());
  return f;
}

// The default time range is 0 to 10, so a test that passes no times can apply the mask at 0.0 or
// 1.0 and find it active.
Mask mask_of(Rect r, MaskKind kind, float strength, double start = 0.0, double end = 10.0) {
  Mask m;
  m.id = 1;
  m.start = start;
  m.end = end;
  m.rect = r;
  m.kind = kind;
  m.strength = strength;
  return m;
}

// ---- a direct rendition of the blur, one pixel and one clamp at a time ----

struct Ref {
  // The size of the copied region, not of the frame. Callers subtract the region's origin before
  // indexing.
  std::size_t w, h;
  std::vector<float> px;  // 4 floats per pixel
  float& at(std::size_t x, std::size_t y, int c) { return px[(y * w + x) * 4 + c]; }
};

// Averages 2r+1 samples along one axis by sliding a sum instead of adding each window afresh.
// Float rounding then depends on where a line starts and on the order of additions, which is why
// the reference slides in the same way.
void ref_box(Ref& src, Ref& dst, std::size_t r, bool horizontal) {
  const std::size_t lines = horizontal ? src.h : src.w;
  // Signed, because window positions run below 0 before they are clamped.
  const long n = static_cast<long>(horizontal ? src.w : src.h);
  // Positions off either end read the nearest end sample, so the edge pixel counts several times
  // and the divisor stays 2r+1.
  auto clampi = [n](long j) { return static_cast<std::size_t>(std::clamp(j, 0L, n - 1)); };
  // Swaps the roles of x and y, so the one loop below serves rows and columns alike.
  auto get = [&](std::size_t line, std::size_t i, int c) -> float& {
    return horizontal ? src.at(i, line, c) : src.at(line, i, c);
  };
  auto put = [&](std::size_t line, std::size_t i, int c) -> float& {
    return horizontal ? dst.at(i, line, c) : dst.at(line, i, c);
  };
  const long R = static_cast<long>(r);
  const float div = static_cast<float>(2 * r + 1);
  for (std::size_t line = 0; line < lines; ++line) {
    for (int c = 0; c < 4; ++c) {
      float sum = 0.0f;
      // The first window is added up in full. With r = 1 and samples 0, 3, 6 it is 0 + 0 + 3, a
      // mean of 1.
      for (long j = -R; j <= R; ++j) sum += get(line, clampi(j), c);
      put(line, 0, c) = sum / div;
      // Each step writes sample i + 1, so the loop stops one short of the end; a line of one
      // sample takes no step.
      for (long i = 0; i + 1 < n; ++i) {
        // The entering sample is added before the leaving one is subtracted, as two roundings.
        // Merging or swapping them could change the last bits and break the exact comparison. For
        // 0, 3, 6, 9, 12 and r = 1 the first step gives 3 + 6 - 0 = 9, a mean of 3.
        sum = sum + get(line, clampi(i + R + 1), c);
        sum = sum - get(line, clampi(i - R), c);
        put(line, static_cast<std::size_t>(i + 1), c) = sum / div;
      }
    }
  }
}

void ref_blur(std::vector<std::uint8_t>& frame, std::size_t w, std::size_t h, std::size_t x0, std::size_t y0,
              std::size_t x1, std::size_t y1, std::size_t r) {
  // Three rounds reach r pixels further each, so a pixel on the rectangle's edge depends on source
  // pixels up to 3r away.
  const std::size_t m = 3 * r;
  // Compared before subtracting because the values are unsigned: a rectangle near the top or left
  // would wrap to a huge start.
  const std::size_t rx0 = x0 >= m ? x0 - m : 0, ry0 = y0 >= m ? y0 - m : 0;
  const std::size_t rx1 = std::min(x1 + m, w), ry1 = std::min(y1 + m, h);
  // b copies the size from a, which is initialised first in this declaration; both pixel arrays
  // are still empty here.
  Ref a{rx1 - rx0, ry1 - ry0, {}}, b = a;
  a.px.resize(a.w * a.h * 4);
  b.px.resize(a.px.size());
  // The region is copied before anything is written, so the rounds work on floats and lose nothing
  // to rounding in between.
  for (std::size_t y = 0; y < a.h; ++y)
    for (std::size_t x = 0; x < a.w; ++x)
      for (int c = 0; c < 4; ++c) a.at(x, y, c) = frame[((ry0 + y) * w + rx0 + x) * 4 + c];
  // Each round goes from a to b and back, so the result always ends in a.
  for (int round = 0; round < 3; ++round) {
    ref_box(a, b, r, true);
    ref_box(b, a, r, false);
  }
  // Only the rectangle is written back and the blurred margin is dropped. The clamp catches sums
  // that drifted slightly outside 0..255.
  for (std::size_t y = y0; y < y1; ++y)
    for (std::size_t x = x0; x < x1; ++x)
      for (int c = 0; c < 4; ++c)
        frame[(y * w + x) * 4 + c] =
            static_cast<std::uint8_t>(std::clamp(std::round(a.at(x - rx0, y - ry0, c)), 0.0f, 255.0f));
}

void ref_mosaic(std::vector<std::uint8_t>& frame, std::size_t w, std::size_t x0, std::size_t y0, std::size_t x1,
                std::size_t y1, std::size_t block) {
  for (std::size_t by = y0; by < y1; by += block)
    for (std::size_t bx = x0; bx < x1; bx += block) {
      // Blocks start at the rectangle's corner, not the frame's, and those at the right and bottom
      // are cut short.
      const std::size_t ey = std::min(by + block, y1), ex = std::min(bx + block, x1);
      for (int c = 0; c < 4; ++c) {
        unsigned long sum = 0;
        for (std::size_t y = by; y < ey; ++y)
          for (std::size_t x = bx; x < ex; ++x) sum += frame[(y * w + x) * 4 + c];
        // Integer division drops the fraction, and a cut block divides by its own pixel count.
        const auto mean = static_cast<std::uint8_t>(sum / ((ey - by) * (ex - bx)));
        // Writing in place is fine because blocks do not overlap: no later block reads these
        // pixels.
        for (std::size_t y = by; y < ey; ++y)
          for (std::size_t x = bx; x < ex; ++x) frame[(y * w + x) * 4 + c] = mean;
      }
    }
}

// The whole of mask::apply written out: activity, the pixel rectangle in single
// precision with NaN as 0, the sizes from the strength and the frame height.
void ref_apply(std::vector<std::uint8_t>& frame, std::uint32_t w, std::uint32_t h, const std::vector<Mask>& masks,
               double t) {
  // NaN needs its own test: min and max in this argument order would pass it on, and converting it
  // to an integer is undefined.
  auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::min(std::max(v, 0.0f), 1.0f); };
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  // Masks run in list order on the same frame, so a later one reads what an earlier one wrote.
  for (const Mask& m : masks) {
    // The start counts and the end does not. Written as a negated condition, it also skips the
    // mask when the time is NaN.
    if (!(m.start <= t && t < m.end)) continue;
    // The start rounds down and the end rounds up, so a partly covered pixel is included. At width
    // 128, x = 0.505 gives 64.64 and starts at column 64.
    const auto x0 = static_cast<std::size_t>(std::floor(clamp01(m.rect.x) * fw));
    const auto y0 = static_cast<std::size_t>(std::floor(clamp01(m.rect.y) * fh));
    // Origin and size are added before clamping, so a rectangle starting at -0.2 with width 0.5
    // ends at 0.3, not 0.5. A NaN sum ends at 0 and leaves nothing to cover.
    const auto x1 = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(clamp01(m.rect.x + m.rect.w) * fw)), w);
    const auto y1 = std::min<std::size_t>(static_cast<std::size_t>(std::ceil(clamp01(m.rect.y + m.rect.h) * fh)), h);
    if (x1 <= x0 || y1 <= y0) continue;
    const float st = clamp01(m.strength);
    if (m.kind == MaskKind::Blur) {
      // This is a diameter, halved in the call below, with a radius of at least 1. For 720 lines
      // at strength 1 it is 40 * 720 / 1080 = 26.67, rounded to 27, which halves to 13.
      const auto r = static_cast<std::uint32_t>(std::round((36 * st + 4) * fh / 1080.0f));
      ref_blur(frame, w, h, x0, y0, x1, y1, std::max(r, 2u) / 2);
    } else {
      const auto block = static_cast<std::uint32_t>(std::round((42 * st + 6) * fh / 1080.0f));
      ref_mosaic(frame, w, x0, y0, x1, y1, std::max(block, 2u));
    }
  }
}

TEST(MaskApply, MatchesDirectReferenceOnRandomMasks) {
  // Random mask lists over random frame sizes: rectangles partly or wholly outside the
  // frame, degenerate or NaN, strengths outside 0..1, both kinds, overlapping, some
  // starting or ending at the time asked.
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  // With 40 rounds over 7 heights, each height comes up at least five times. Tall frames are kept
  // to 90 columns, which bounds the work of the slow reference.
  const std::uint32_t heights[] = {1, 9, 60, 131, 240, 720, 1080};
  int changed = 0;
  for (int iter = 0; iter < 40; ++iter) {
    const std::uint32_t h = heights[iter % 7];
    const std::uint32_t w = 1 + rng() % (h >= 720 ? 90 : 200);
    std::vector<Mask> masks;
    const int count = 1 + static_cast<int>(rng() % 3);
    for (int k = 0; k < count; ++k) {
      // Origins fall between -0.2 and 1.2 and sizes between -0.05 and 0.95, so some rectangles
      // miss the frame or have a negative size.
      Rect r{unit(rng) * 1.4f - 0.2f, unit(rng) * 1.4f - 0.2f, unit(rng) - 0.05f, unit(rng) - 0.05f};
      if (rng() % 10 == 0) r.x = kNaN;
      if (rng() % 10 == 0) r.h = kNaN;
      if (rng() % 8 == 0) r.w = 0.0f;
      const MaskKind kind = rng() % 2 ? MaskKind::Blur : MaskKind::Mosaic;
      const double start = rng() % 3 == 0 ? 2.0 : 0.0;
      masks.push_back(mask_of(r, kind, unit(rng) * 1.6f - 0.3f, start, start + 2.0));
    }
    const double t = rng() % 3 == 0 ? 2.0 : 1.0;  // at 2 the masks from 0 have just ended
    auto frame = noise_frame(w, h, static_cast<unsigned>(iter));
    auto want = frame;
    ref_apply(want, w, h, masks, t);
    // Must come before the library call, while frame still holds the original noise.
    changed += want != frame;
    mask::apply(frame, w, h, masks, t);
    ASSERT_EQ(frame, want) << "case " << iter << ": " << w << "x" << h;
  }
  EXPECT_GT(changed, 12);  // a good share of the lists hide something
}

TEST(MaskSizes, ScaleWithFrameHeight) {
  // Worked row: 1080 lines at 0.5 give a block of 42 * 0.5 + 6 = 27 and a diameter of 36 * 0.5 + 4
  // = 22, so radius 11. At very small heights the floors of 2 and 1 take over, and strengths
  // outside 0..1 or NaN count as the nearest end or as 0.
  const struct {
    std::uint32_t height;
    float strength;
    std::uint32_t block, radius;
  } cases[] = {
      {1080, 0.0f, 6, 2},   {1080, 0.5f, 27, 11}, {1080, 1.0f, 48, 20}, {720, 1.0f, 32, 13},
      {2160, 1.0f, 96, 40}, {100, 0.0f, 2, 1},    {1080, -1.0f, 6, 2},  {1080, 3.0f, 48, 20},
      {1080, kNaN, 6, 2},   {0, 1.0f, 2, 1},      {1, 1.0f, 2, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask::mosaic_block(c.height, c.strength), c.block) << c.height << " @ " << c.strength;
    EXPECT_EQ(mask::blur_radius(c.height, c.strength), c.radius) << c.height << " @ " << c.strength;
  }
}

TEST(MaskBlur, MatchesDirectReferenceBitForBit) {
  const struct {
    std::uint32_t w, h;
    Rect rect;
    float strength;
  } cases[] = {
      {160, 100, {0.3f, 0.3f, 0.4f, 0.4f}, 1.0f},    // radius 1 at 100 lines
      {320, 240, {0.1f, 0.2f, 0.5f, 0.3f}, 1.0f},    // radius 4, margin inside the frame
      {320, 240, {0.0f, 0.0f, 1.0f, 1.0f}, 0.5f},    // whole frame, margin clipped
      {300, 1080, {0.9f, 0.95f, 0.5f, 0.5f}, 1.0f},  // radius 20 near the corner, region narrower than the window
      {64, 2160, {0.2f, 0.4f, 0.3f, 0.01f}, 0.3f},  {7, 5, {0.0f, 0.0f, 1.0f, 1.0f}, 0.0f},
      {20, 1080, {0.25f, 0.5f, 0.5f, 0.1f}, 1.0f},  // window of 41 on a 20-pixel row
  };
  for (const auto& c : cases) {
    auto frame = noise_frame(c.w, c.h);
    auto want = frame;
    const std::size_t x0 = static_cast<std::size_t>(std::floor(c.rect.x * c.w));
    const std::size_t y0 = static_cast<std::size_t>(std::floor(c.rect.y * c.h));
    // The origins in the table lie within 0..1, so only the far edge needs limiting here.
    const std::size_t x1 =
        std::min<std::size_t>(static_cast<std::size_t>(std::ceil(std::min(c.rect.x + c.rect.w, 1.0f) * c.w)), c.w);
    const std::size_t y1 =
        std::min<std::size_t>(static_cast<std::size_t>(std::ceil(std::min(c.rect.y + c.rect.h, 1.0f) * c.h)), c.h);
    // The radius comes from the library, so this test covers the blur alone; MaskSizes checks the
    // radius.
    ref_blur(want, c.w, c.h, x0, y0, x1, y1, mask::blur_radius(c.h, c.strength));
    const Mask m = mask_of(c.rect, MaskKind::Blur, c.strength);
    mask::apply(frame, c.w, c.h, std::span(&m, 1), 1.0);
    ASSERT_EQ(frame, want) << c.w << "x" << c.h;
  }
}

TEST(MaskBlur, OnlyRectangleIsWrittenAndOverlapCompounds) {
  const std::uint32_t w = 120, h = 100;
  const auto orig = noise_frame(w, h);
  auto frame = orig;
  const Mask m = mask_of({0.25f, 0.25f, 0.5f, 0.5f}, MaskKind::Blur, 1.0f);
  mask::apply(frame, w, h, std::span(&m, 1), 0.0);
  std::size_t changed_inside = 0;
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      // 0.25 and 0.75 of 120 by 100 give columns 30 to 89 and rows 25 to 74.
      const bool inside = x >= 30 && x < 90 && y >= 25 && y < 75;
      for (int c = 0; c < 4; ++c) {
        const std::size_t i = (static_cast<std::size_t>(y) * w + x) * 4 + c;
        if (!inside) {
          ASSERT_EQ(frame[i], orig[i]) << x << "," << y;
        }
        changed_inside += inside && frame[i] != orig[i];
      }
    }
  // At least half of the 12000 bytes inside must differ; a few may round back to their old value.
  EXPECT_GT(changed_inside, 60u * 50 * 4 / 2);
  // Two identical masks blur twice: the same as applying one mask twice.
  auto twice = orig;
  const Mask both[] = {m, m};
  mask::apply(twice, w, h, both, 0.0);
  auto again = frame;
  mask::apply(again, w, h, std::span(&m, 1), 0.0);
  EXPECT_EQ(twice, again);
  // Shows that the second of two equal masks is not skipped as a duplicate.
  EXPECT_NE(twice, frame);
}

TEST(MaskMosaic, BlocksFromTopLeftCutAtEdges) {
  // 1080 lines at strength 1: 48-px blocks. A rectangle 50 px wide (columns 16..66)
  // holds one column of 48-px blocks and one of 2-px blocks; rows 135..203 one row of
  // 48-px blocks and one of 20-px blocks.
  const std::uint32_t w = 256, h = 1080;
  auto frame = noise_frame(w, h);
  const auto orig = frame;
  // The columns are exact fractions of 256. The rows end at 0.1875 * 1080 = 202.5, which rounds up
  // to 203.
  const Mask m = mask_of({16.0f / w, 0.125f, 50.0f / w, 0.0625f}, MaskKind::Mosaic, 1.0f);
  mask::apply(frame, w, h, std::span(&m, 1), 0.0);
  auto px = [&](const std::vector<std::uint8_t>& f, std::size_t x, std::size_t y, int c) {
    return f[(y * w + x) * 4 + c];
  };
  struct Block {
    std::size_t x0, y0, x1, y1;
  };
  const Block blocks[] = {{16, 135, 64, 183}, {64, 135, 66, 183}, {16, 183, 64, 203}, {64, 183, 66, 203}};
  for (const auto& b : blocks) {
    for (int c = 0; c < 4; ++c) {
      std::uint64_t sum = 0;
      for (std::size_t y = b.y0; y < b.y1; ++y)
        for (std::size_t x = b.x0; x < b.x1; ++x) sum += px(orig, x, y, c);
      // Taken from the untouched copy, since the frame already holds the averages.
      const auto mean = static_cast<std::uint8_t>(sum / ((b.y1 - b.y0) * (b.x1 - b.x0)));
      for (std::size_t y = b.y0; y < b.y1; ++y)
        for (std::size_t x = b.x0; x < b.x1; ++x) ASSERT_EQ(px(frame, x, y, c), mean) << x << "," << y;
    }
  }
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x)
      if (x < 16 || x >= 66 || y < 135 || y >= 203) {
        ASSERT_EQ(px(frame, x, y, 0), px(orig, x, y, 0)) << x << "," << y;
      }
}

TEST(MaskApply, WhatIsCoveredAndWhen) {
  const std::uint32_t w = 128, h = 50;
  const struct {
    const char* name;
    Mask mask;
    double t;
    long changed_columns;  // columns touched, -1 for "some"
  } cases[] = {
      {"start = t applies", mask_of({0.125f, 0.0f, 0.25f, 1.0f}, MaskKind::Mosaic, 0.0f, 2.0, 3.0), 2.0, 32},
      {"end = t does not", mask_of({0.125f, 0.0f, 0.25f, 1.0f}, MaskKind::Mosaic, 0.0f, 2.0, 3.0), 3.0, 0},
      {"outside the frame", mask_of({1.2f, 0.0f, 0.5f, 1.0f}, MaskKind::Mosaic, 0.0f), 1.0, 0},
      {"past the edge is clipped", mask_of({0.875f, 0.0f, 0.5f, 1.0f}, MaskKind::Mosaic, 0.0f), 1.0, 16},
      {"width 0.0001 covers a column", mask_of({0.505f, 0.0f, 0.0001f, 1.0f}, MaskKind::Mosaic, 0.0f), 1.0, 1},
      {"width 0 inside a pixel", mask_of({0.505f, 0.0f, 0.0f, 1.0f}, MaskKind::Mosaic, 0.0f), 1.0, 1},
      {"width 0 on a boundary", mask_of({0.5f, 0.0f, 0.0f, 1.0f}, MaskKind::Mosaic, 0.0f), 1.0, 0},
      {"NaN rectangle", mask_of({kNaN, kNaN, kNaN, kNaN}, MaskKind::Blur, 1.0f), 1.0, 0},
      {"NaN origin counts as 0", mask_of({kNaN, 0.0f, 0.1f, 1.0f}, MaskKind::Blur, kNaN), 1.0, 0},
      {"huge rectangle", mask_of({-1e30f, -1e30f, 1e38f, 1e38f}, MaskKind::Mosaic, 1e30f), 1.0, 128},
      {"negative size", mask_of({0.5f, 0.5f, -0.2f, -0.2f}, MaskKind::Blur, 1.0f), 1.0, 0},
      {"NaN time", mask_of({0.0f, 0.0f, 1.0f, 1.0f}, MaskKind::Mosaic, 1.0f), std::nan(""), 0},
  };
  // A frame where every pixel differs from its neighbours, so any averaging shows.
  std::vector<std::uint8_t> orig(static_cast<std::size_t>(w) * h * 4);
  // Columns alternate by 200 and rows by 50. A 2x2 block holds 0, 200, 50 and 250 and averages to
  // 125, and a one-column block of 0 and 50 gives 25, so averaging changes every covered pixel.
  for (std::size_t i = 0; i < orig.size(); ++i)
    orig[i] = static_cast<std::uint8_t>((i / 4 % 2) * 200 + (i / 4 / w % 2) * 50);
  for (const auto& c : cases) {
    auto frame = orig;
    mask::apply(frame, w, h, std::span(&c.mask, 1), c.t);
    long columns = 0;
    for (std::uint32_t x = 0; x < w; ++x) {
      bool touched = false;
      // One channel is enough, because the pattern gives all four bytes of a pixel the same value.
      for (std::uint32_t y = 0; y < h; ++y) touched |= frame[(y * w + x) * 4] != orig[(y * w + x) * 4];
      columns += touched;
    }
    EXPECT_EQ(columns, c.changed_columns) << c.name;
  }
}

TEST(MaskApply, ShortOrEmptyBuffersAreLeftAlone) {
  const Mask m = mask_of({0.0f, 0.0f, 1.0f, 1.0f}, MaskKind::Blur, 1.0f);
  auto frame = noise_frame(10, 10);
  const auto orig = frame;
  // One byte less than 10 x 10 x 4. The view shares the frame's memory, so any write through it
  // would show in the comparison.
  std::span<std::uint8_t> short_view(frame.data(), frame.size() - 1);
  mask::apply(short_view, 10, 10, std::span(&m, 1), 1.0);
  EXPECT_EQ(frame, orig);
  mask::apply(frame, 10, 10, {}, 1.0);
  EXPECT_EQ(frame, orig);
  // Sizes whose byte count overflows are refused, not wrapped around.
  mask::apply(frame, 0xFFFFFFFFu, 0xFFFFFFFFu, std::span(&m, 1), 1.0);
  EXPECT_EQ(frame, orig);
  std::vector<std::uint8_t> none;
  // These calls only have to return; there are no bytes to compare.
  mask::apply(none, 0, 0, std::span(&m, 1), 1.0);
  mask::apply(none, 0, 1080, std::span(&m, 1), 1.0);
}

TEST(BoxBlur, MeanOfWindowWithRepeatedEdges) {
  // One row of 5 pixels, radius 1: the edges repeat.
  std::vector<float> src, dst(20, -1.0f);
  // Adding the channel number gives each channel its own values, so mixing up channels would show.
  for (float v : {0.0f, 3.0f, 6.0f, 9.0f, 12.0f})
    for (int c = 0; c < 4; ++c) src.push_back(v + c);
  mask::box_blur(src, dst, 5, 1, 1, mask::Direction::Horizontal);
  // The ends are (0 + 0 + 3) / 3 = 1 and (9 + 12 + 12) / 3 = 11.
  const float want[] = {1.0f, 3.0f, 6.0f, 9.0f, 11.0f};
  for (int i = 0; i < 5; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_FLOAT_EQ(dst[i * 4 + c], want[i] + c) << i;
  // The same line as a column.
  std::vector<float> col(20, -1.0f);
  mask::box_blur(src, col, 1, 5, 1, mask::Direction::Vertical);
  // Exact equality holds only if both directions add the samples in the same order.
  EXPECT_EQ(col, dst);
  // Too short a buffer: untouched.
  std::vector<float> small(8, -1.0f);
  // The target holds 2 pixels where 5 are needed, so nothing may be written, not even the part
  // that fits.
  mask::box_blur(src, small, 5, 1, 1, mask::Direction::Horizontal);
  EXPECT_EQ(small, std::vector<float>(8, -1.0f));
}

}  // namespace
