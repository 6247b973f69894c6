// The screenshot comparator of the UI harness.
#include <gtest/gtest.h>

#include "harness.hpp"

namespace {

using lumivo::test::compare;
using lumivo::test::Image;

// Sets all four channels to the same value, alpha included.
Image flat(int w, int h, std::uint8_t v) {
  return {w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, v)};
}

// Two limits work together: a channel may be off by 4 before its pixel counts as different, and
// one pixel in a thousand may differ.
TEST(ScreenshotCompare, ToleranceAndShare) {
  Image expected = flat(100, 100, 100);  // 10,000 pixels: 10 may differ
  Image actual = expected;
  // Steps of 37 pixels keep the ten changes in ten separate pixels.
  for (int i = 0; i < 10; ++i) actual.rgba[static_cast<std::size_t>(i) * 4 * 37] = 200;
  auto c = compare(actual, expected);
  EXPECT_EQ(c.differing, 10u);
  EXPECT_TRUE(c.passes());
  actual.rgba[11 * 4 * 37 + 2] = 95;  // an 11th pixel, off by 5 in one channel
  c = compare(actual, expected);
  EXPECT_EQ(c.differing, 11u);
  EXPECT_FALSE(c.passes());
  // The diff image paints differing pixels red and dims matching ones to a quarter, 100 to 25.
  EXPECT_EQ(c.diff.at(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(c.diff.at(1, 0), (std::array<std::uint8_t, 4>{25, 25, 25, 255}));
  // Off by 4 everywhere still matches.
  Image close = flat(100, 100, 104);
  EXPECT_TRUE(compare(close, expected).passes());
  EXPECT_EQ(compare(close, expected).differing, 0u);
}

TEST(ScreenshotCompare, SizeMustMatch) {
  EXPECT_FALSE(compare(flat(10, 10, 0), flat(10, 11, 0)).passes());
  // Both images hold 110 pixels, so comparing buffer lengths alone would miss this.
  EXPECT_FALSE(compare(flat(11, 10, 0), flat(10, 11, 0)).passes());
  EXPECT_TRUE(compare(flat(0, 0, 0), flat(0, 0, 0)).passes());
}

TEST(ScreenshotCompare, PngRoundTripAndCrop) {
  lumivo::test::TempFolder dir("png");
  Image img = flat(3, 2, 0);
  // Makes pixel (1, 0) opaque red; the others stay fully transparent, so alpha must survive the
  // file too.
  img.rgba[4] = 255;
  img.rgba[7] = 255;
  ASSERT_TRUE(lumivo::test::save_png(dir.path() / "a.png", img));
  auto back = lumivo::test::load_png(dir.path() / "a.png");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->rgba, img.rgba);
  // The crop is three rows high, one more than the image.
  Image part = lumivo::test::crop(img, 1, 0, 2, 3);
  EXPECT_EQ(part.at(0, 0), (std::array<std::uint8_t, 4>{255, 0, 0, 255}));
  EXPECT_EQ(part.at(1, 2), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));  // outside: clear
  EXPECT_EQ(lumivo::test::hex({0x1C, 0x1C, 0x1E, 255}), "#1C1C1E");
}

}  // namespace
