/*
 * Checks how a shadow key becomes a blurred alpha bitmap and how the numbers for a key follow from
 * a strength and two side lengths. build_bitmap is probed at chosen pixels for size, fade and
 * corner shape, then given keys too large to build. The scalar helpers come last, and the
 * saturated blur they can return is among those oversized keys.
 */
#include "orv/render/shadow.hpp"

#include <limits>

#include "orv/render/render.hpp"
#include "support.hpp"

namespace orv::render {
namespace {

using testing::px;

uint8_t alpha_at(const Pixmap& p, uint32_t x, uint32_t y) { return px(p, x, y)[3]; }

TEST(ShadowBitmap, SizesAndAlphaOfTheKey) {
  struct Case {
    shadow::Key key;
    uint32_t w, h;
    uint8_t centre;
  };
  // Each side grows by three times the fourth key number at both ends: 400 + 2 * 3 * 20 = 520, and
  // an empty 0 x 0 key still gives 6 x 6.
  const Case cases[] = {
      {{400, 300, 0, 20, 150}, 520, 420, 150},
      {{100, 50, 0, 20, 150}, 220, 170, 149},  // the blur reaches across the short side
      {{400, 300, 40, 20, 0}, 520, 420, 0},
      {{0, 0, 0, 1, 255}, 6, 6, 0},
  };
  for (const auto& c : cases) {
    const Pixmap p = shadow::build_bitmap(c.key);
    ASSERT_EQ(p.width, c.w);
    ASSERT_EQ(p.height, c.h);
    EXPECT_EQ(alpha_at(p, c.w / 2, c.h / 2), c.centre) << c.w;
    // The fade must reach zero by the outermost pixels, or the shadow would end in a visible
    // straight edge.
    for (const auto& [x, y] : {std::pair{0u, 0u},
                               {c.w - 1, 0u},
                               {0u, c.h - 1},
                               {c.w - 1, c.h - 1},
                               {c.w / 2, 0u},
                               {0u, c.h / 2},
                               {c.w - 1, c.h / 2},
                               {c.w / 2, c.h - 1}})
      EXPECT_EQ(alpha_at(p, x, y), 0) << c.w << " at " << x << "," << y;
    for (std::size_t i = 0; i < p.data.size(); i += 4) {
      ASSERT_EQ(p.data[i], 0);
      ASSERT_EQ(p.data[i + 1], 0);
      ASSERT_EQ(p.data[i + 2], 0);
    }
  }
}

TEST(ShadowBitmap, RoundedKeyDiffersFromSquareOnlyNearCorners) {
  const Pixmap square = shadow::build_bitmap({200, 100, 0, 4, 200});
  const Pixmap round = shadow::build_bitmap({200, 100, 30, 4, 200});
  EXPECT_EQ(alpha_at(square, 112, 62), alpha_at(round, 112, 62));     // centre
  // The rectangle starts 3 * 4 = 12 pixels in, so (14, 14) is inside the square corner but about 9
  // pixels outside the arc of radius 30.
  EXPECT_GT(alpha_at(square, 14, 14), alpha_at(round, 14, 14) + 50);  // a corner of the rectangle
}

TEST(ShadowBitmap, HugeKeysGiveOneTransparentPixel) {
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  // Widths whose sum wraps in 32 bits, sides beyond the row limit and bitmaps of
  // gigabytes are not built.
  for (const shadow::Key k : {shadow::Key{100, 100, 0, max, 150}, shadow::Key{max, 10, 0, 1, 150},
                              shadow::Key{10, kMaxCanvasWidth, 0, 1, 150}, shadow::Key{40000, 40000, 0, 10, 150}}) {
    const Pixmap p = shadow::build_bitmap(k);
    EXPECT_EQ(p.width, 1u);
    EXPECT_EQ(p.height, 1u);
    EXPECT_EQ(p.data, std::vector<uint8_t>(4, 0));
  }
}

TEST(ShadowKey, NumbersOfTheState) {
  struct Case {
    uint32_t b;
    uint32_t n;
  };
  // Half of b rounded down, but at least 1, fits all five cases.
  for (const auto& c : {Case{1, 1}, Case{2, 1}, Case{3, 1}, Case{4, 2}, Case{40, 20}})
    EXPECT_EQ(shadow::box_radius(c.b), c.n) << c.b;
  EXPECT_FALSE(shadow::drawn(0.01f));
  EXPECT_TRUE(shadow::drawn(0.02f));
  // 0.02 on 1920 x 1080: b = round(0.52 x 37.8) = 20, a = 3 (0.02 x 150 in 32 bits).
  EXPECT_EQ(shadow::blur(0.02f, 1920.0f, 1080.0f), 20u);
  EXPECT_EQ(shadow::alpha(0.02f), 3);
  EXPECT_EQ(shadow::alpha(5.0f), 150);
  EXPECT_EQ(shadow::alpha(-1.0f), 0);
  // Converting NaN or an out-of-range float to an integer is undefined in C++, so such inputs need
  // results of their own.
  EXPECT_EQ(shadow::alpha(std::numeric_limits<float>::quiet_NaN()), 0);
  EXPECT_EQ(shadow::blur(-3.0f, 100.0f, 100.0f), 1u);
  EXPECT_EQ(shadow::blur(1e30f, 100.0f, 100.0f), std::numeric_limits<uint32_t>::max());
}

}  // namespace
}  // namespace orv::render
