// The embedded drawings as the program rasterises them: the application icon, the line
// icons and, in one picture with the icon, the cursor art.
#include <gtest/gtest.h>
#include <stb_image.h>
#include <stb_image_write.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "orv/app/assets.hpp"
#include "orv/render/svg.hpp"

namespace {

namespace fs = std::filesystem;
using lumivo::assets::Icon;

// Channels are int rather than bytes, so a difference such as p.r - 0xE5 can go negative before
// std::abs takes it.
struct Rgba {
  int r, g, b, a;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// Rows are packed with no gap, four bytes a pixel: (32, 8) in a 64-wide picture starts at byte (8
// * 64 + 32) * 4 = 2176. Nothing checks the range, so callers assert the buffer first.
Rgba at(const std::vector<uint8_t>& px, uint32_t width, uint32_t x, uint32_t y) {
  const auto* p = &px[(std::size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

TEST(AppIcon, RasterisesAt64) {
  const auto icon = orv::render::rasterize_svg(lumivo::assets::app_icon_svg(), 64);
  ASSERT_TRUE(icon);
  ASSERT_EQ(icon->size(), 16'384u);
  EXPECT_EQ(at(*icon, 64, 32, 8), (Rgba{0xE5, 0x38, 0x2A, 255}));  // the disc above the arrow
  EXPECT_EQ(at(*icon, 64, 0, 0), (Rgba{0, 0, 0, 0}));
  EXPECT_EQ(at(*icon, 64, 32, 32), (Rgba{255, 255, 255, 255}));  // inside the arrow
  // The disc's anti-aliased edge keeps its colour once alpha is taken out.
  int edge = 0;
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) {
      const auto p = at(*icon, 64, x, y);
      // Opaque pixels are the interior, arrow included, so only the rim is left. Below alpha 64
      // rounding alone could exceed the tolerance: half a step in a premultiplied byte grows to
      // 0.5 * 255 / 64, about 2, once divided by alpha.
      if (p.a < 64 || p.a == 255) continue;
      ++edge;
      EXPECT_LE(std::abs(p.r - 0xE5), 2) << x << "," << y;
      EXPECT_LE(std::abs(p.g - 0x38), 2) << x << "," << y;
      EXPECT_LE(std::abs(p.b - 0x2A), 2) << x << "," << y;
    }
  // Without this count the loop would also pass on a disc with no soft edge at all.
  EXPECT_GT(edge, 40);
}

// Every icon is white artwork only, so that a tint colours it; the filled variants are filled.
TEST(LineIcons, AreWhiteOnly) {
  // The cast relies on the Icon values running from 0 to kIconCount - 1 without gaps.
  for (std::size_t i = 0; i < lumivo::assets::kIconCount; ++i) {
    const auto icon = static_cast<Icon>(i);
    SCOPED_TRACE(std::string(lumivo::assets::icon_name(icon)));
    const auto px = orv::render::rasterize_svg(lumivo::assets::icon_svg(icon), 24);
    ASSERT_TRUE(px);
    int drawn = 0;
    for (std::size_t p = 0; p < px->size(); p += 4) {
      if ((*px)[p + 3] == 0) continue;
      ++drawn;
      // Alpha is set to 255 on both sides, so only the colour is compared. That works because the
      // pixels hold straight alpha: a half-covered white pixel still reads 255, 255, 255.
      ASSERT_EQ((Rgba{(*px)[p], (*px)[p + 1], (*px)[p + 2], 255}), (Rgba{255, 255, 255, 255})) << "pixel " << p / 4;
    }
    EXPECT_GT(drawn, 20);
  }
  const auto alpha = [](Icon icon, uint32_t x, uint32_t y) {
    const auto px = orv::render::rasterize_svg(lumivo::assets::icon_svg(icon), 24);
    // -1 equals neither 0 nor 255, so a failed rasterisation fails every check below.
    return px ? at(*px, 24, x, y).a : -1;
  };
  EXPECT_EQ(alpha(Icon::PlayFill, 11, 12), 255);
  EXPECT_EQ(alpha(Icon::Play, 11, 12), 0);
  EXPECT_EQ(alpha(Icon::PauseFill, 7, 12), 255);
  EXPECT_EQ(alpha(Icon::Pause, 7, 12), 0);
  EXPECT_EQ(alpha(Icon::SquareFill, 12, 12), 255);
  EXPECT_EQ(alpha(Icon::Square, 12, 12), 0);
  EXPECT_EQ(alpha(Icon::RecordDot, 12, 12), 255);
  EXPECT_EQ(alpha(Icon::RecordDot, 12, 3), 0);
}

// The eleven cursors and the icon on one grey sheet, against the checked-in picture (written
// anew with ORV_UPDATE_GOLDEN=1).
TEST(SvgSheet, MatchesTheGoldenPicture) {
  constexpr int kCell = 200, kCols = 4, kRows = 3, kW = kCell * kCols, kH = kCell * kRows;
  std::vector<uint8_t> sheet(std::size_t{kW} * kH * 4);
  for (std::size_t p = 0; p < sheet.size(); p += 4) sheet[p] = sheet[p + 1] = sheet[p + 2] = 128, sheet[p + 3] = 255;
  // src: premultiplied RGBA.
  const auto put = [&](const std::vector<uint8_t>& src, uint32_t w, uint32_t h, int cell) {
    // Cells fill row by row. The 192-pixel icon in cell 11 (column 3, row 2) lands at x = 600 + 4,
    // y = 400 + 4. The cast to int keeps kCell - w from wrapping as unsigned.
    const int ox = cell % kCols * kCell + (kCell - static_cast<int>(w)) / 2;
    const int oy = cell / kCols * kCell + (kCell - static_cast<int>(h)) / 2;
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) {
        const auto* s = &src[(std::size_t{y} * w + x) * 4];
        auto* d = &sheet[(std::size_t(oy + y) * kW + ox + x) * 4];
        // Source-over, with + 127 to round to nearest. A source of 64 at alpha 128 over grey 128
        // gives 64 + (128 * 127 + 127) / 255 = 128. The sheet's own alpha stays 255.
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(s[c] + (d[c] * (255 - s[3]) + 127) / 255);
      }
  };
  for (int k = 0; k < 11; ++k) {
    const auto pm = orv::render::rasterize_cursor(static_cast<orv::core::CursorKind>(k));
    ASSERT_TRUE(pm) << k;
    put(pm->data, pm->width, pm->height, k);
  }
  auto icon = orv::render::rasterize_svg(lumivo::assets::app_icon_svg(), 192);
  ASSERT_TRUE(icon);
  // put expects premultiplied colour but rasterize_svg returns straight alpha, so it is converted
  // first: 229 at alpha 128 becomes 115.
  for (std::size_t p = 0; p < icon->size(); p += 4)
    for (int c = 0; c < 3; ++c) (*icon)[p + c] = static_cast<uint8_t>(((*icon)[p + c] * (*icon)[p + 3] + 127) / 255);
  put(*icon, 192, 192, 11);

  const auto golden = (fs::path(ORV_TEST_DATA_DIR) / "svg_sheet.png").string();
  if (std::getenv("ORV_UPDATE_GOLDEN")) {
    fs::create_directories(ORV_TEST_DATA_DIR);
    ASSERT_TRUE(stbi_write_png(golden.c_str(), kW, kH, 4, sheet.data(), kW * 4));
  }
  int w = 0, h = 0, n = 0;
  stbi_uc* want = stbi_load(golden.c_str(), &w, &h, &n, 4);
  ASSERT_NE(want, nullptr) << golden;
  // Both sizes must match before the loop below, which indexes want by the sheet's length.
  ASSERT_EQ(w, kW);
  ASSERT_EQ(h, kH);
  int worst = 0;
  for (std::size_t p = 0; p < sheet.size(); ++p) worst = std::max(worst, std::abs(sheet[p] - want[p]));
  stbi_image_free(want);
  EXPECT_LE(worst, 2);
}

}  // namespace
