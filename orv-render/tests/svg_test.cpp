/*
 * Tests the SVG rasterizer and the cursor art drawn through it. Small inline documents go through
 * raster, which returns a square straight-alpha RGBA buffer or nothing, and pixel reads single
 * results back. The cursor functions return a Pixmap instead, sized from the document at six
 * pixels per unit and premultiplied. Refused input shows up as an empty optional in both paths.
 * The later tests run over kKinds, checking names, sizes, hotspots and that concurrent rendering
 * gives the same bytes as serial rendering.
 */
#include "orv/render/svg.hpp"

#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using orv::core::CursorKind;
using orv::render::Pixmap;

// The span only views the characters, so the string behind it must outlive every use of the span.
std::span<const uint8_t> bytes(std::string_view s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// The result is n x n pixels whatever the document's proportions, four bytes each, or nothing when
// the document or n is refused.
std::optional<std::vector<uint8_t>> raster(std::string_view svg, uint32_t n) {
  return orv::render::rasterize_svg(bytes(svg), n);
}

// The width is in pixels, not bytes: (1, 3) in a 4 wide image starts at byte (3 * 4 + 1) * 4 = 52.
// Nothing checks the range, so callers confirm that the raster exists first.
std::array<uint8_t, 4> pixel(const std::vector<uint8_t>& rgba, uint32_t width, uint32_t x, uint32_t y) {
  const auto* p = &rgba[(std::size_t{y} * width + x) * 4];
  return {p[0], p[1], p[2], p[3]};
}

// Also the valid base from which most of the malformed documents below are cut or extended, so it
// has to stay acceptable by itself.
const std::string kRed4 =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><rect width="4" height="4" fill="#f00"/></svg>)";

// kRed4 compressed with gzip: librsvg would inflate it.
const std::vector<uint8_t> kRed4Gzip = {
    0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x03, 0x6d, 0x8c, 0x49, 0x0e, 0x80, 0x20, 0x0c,
    0x00, 0xbf, 0x42, 0xea, 0x9d, 0x36, 0xea, 0xc9, 0x00, 0x9f, 0x51, 0xb6, 0x04, 0x97, 0x40, 0x63, 0x7d,
    0xbe, 0x72, 0xf7, 0x36, 0xc9, 0x4c, 0xc6, 0xb4, 0x3b, 0xaa, 0x67, 0x2f, 0x47, 0xb3, 0x90, 0x98, 0xaf,
    0x05, 0x51, 0x44, 0xb4, 0x4c, 0xfa, 0xac, 0x11, 0x47, 0x22, 0xc2, 0xaf, 0x00, 0x25, 0x79, 0xe3, 0x64,
    0x61, 0x06, 0x95, 0x7c, 0x8e, 0x89, 0x3b, 0x3a, 0x53, 0xfd, 0xca, 0xbf, 0x4a, 0x85, 0x5c, 0x8a, 0x85,
    0x21, 0x10, 0x01, 0x3a, 0xd3, 0x1f, 0xee, 0x05, 0x4e, 0x72, 0xc3, 0x95, 0x6b, 0x00, 0x00, 0x00,
};

TEST(Svg, DrawsAtTheAskedSize) {
  const auto red = raster(kRed4, 8);
  ASSERT_TRUE(red);
  ASSERT_EQ(red->size(), 8u * 8 * 4);
  for (uint32_t y = 0; y < 8; ++y)
    for (uint32_t x = 0; x < 8; ++x) EXPECT_EQ(pixel(*red, 8, x, y), (std::array<uint8_t, 4>{255, 0, 0, 255}));

  // Without width and height the view box gives the size.
  const auto box =
      raster(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 2 2"><rect width="1" height="2"/></svg>)", 4);
  ASSERT_TRUE(box);
  // Two units across 4 pixels give a scale of 2, so the one-unit rectangle covers columns 0 and 1
  // and column 2 is the first clear one. With no fill given, SVG paints black.
  EXPECT_EQ(pixel(*box, 4, 1, 3), (std::array<uint8_t, 4>{0, 0, 0, 255}));
  EXPECT_EQ(pixel(*box, 4, 2, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// The width's scale applies to both axes and nothing is centred: a wide document leaves the
// rows under it clear, a tall one is cut at the bottom.
TEST(Svg, ScalesByTheWidthWithoutCentring) {
  // The scale is 64 / 512 = 1/8, so the 256 units of height fill rows 0 to 31.
  const auto wide = raster(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="512" height="256"><rect width="512" height="256" fill="#00f"/></svg>)",
      64);
  ASSERT_TRUE(wide);
  for (uint32_t y = 0; y < 64; ++y)
    for (uint32_t x = 0; x < 64; ++x) ASSERT_EQ(pixel(*wide, 64, x, y)[3], y < 32 ? 255 : 0) << x << "," << y;

  // At 64 / 256 = 1/4 the rectangle's top edge at 256 lands on row 64, one past the last row.
  // Fitting the whole height or centring it would bring part of it into view.
  const auto tall = raster(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="256" height="512"><rect y="256" width="256" height="256"/></svg>)",
      64);
  ASSERT_TRUE(tall);
  EXPECT_TRUE(std::all_of(tall->begin(), tall->end(), [](uint8_t b) { return b == 0; }));
}

// A half-transparent pixel comes out with straight alpha: premultiplied (128, 0, 0, 128) is
// (255, 0, 0, 128); clear pixels are all zero.
TEST(Svg, GivesStraightAlpha) {
  const auto half = raster(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="1"><rect width="1" height="1" fill="#f00" fill-opacity="0.502"/><rect x="1" width="1" height="1" fill="#fff" fill-opacity="0"/></svg>)",
      2);
  ASSERT_TRUE(half);
  // 0.502 * 255 rounds to alpha 128, and dividing the stored red by that alpha restores 255.
  EXPECT_EQ(pixel(*half, 2, 0, 0), (std::array<uint8_t, 4>{255, 0, 0, 128}));
  // The white fill must not survive at zero alpha, where there is nothing to divide by.
  EXPECT_EQ(pixel(*half, 2, 1, 0), (std::array<uint8_t, 4>{0, 0, 0, 0}));
  const auto faint = raster(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="1" height="1"><rect width="1" height="1" fill="#808040" fill-opacity="0.25"/></svg>)",
      1);
  ASSERT_TRUE(faint);
  const auto p = pixel(*faint, 1, 0, 0);
  EXPECT_EQ(p[3], 64);
  // At alpha 64 one step of a premultiplied byte is worth 255 / 64, about 4, after the division,
  // so the original colour returns only to within that much: 128 is stored as about 32, which
  // gives back 127 or 128.
  EXPECT_NEAR(p[0], 128, 4);
  EXPECT_NEAR(p[1], 128, 4);
  EXPECT_NEAR(p[2], 64, 4);
}

TEST(Svg, RefusesBadInput) {
  // The 0xe9 byte is correct under the declared encoding, so this document is refused although it
  // is consistent with its own declaration.
  std::string latin1 = R"(<?xml version="1.0" encoding="ISO-8859-1"?>)" + kRed4;
  latin1.insert(latin1.find("<rect"), "<title>caf\xe9</title>");
  // Each row spoils one thing, either the document or n. The last rows keep a good document and
  // vary n: 536,870,912 pixels of four bytes make a row of 2^31 bytes, one more than a signed
  // 32-bit int holds, and 32,768 is one past cairo's largest image side.
  const struct {
    std::string_view name;
    std::string svg;
    uint32_t n;
  } cases[] = {
      {"gzip", std::string(kRed4Gzip.begin(), kRed4Gzip.end()), 8},
      {"declared Latin-1", latin1, 8},
      {"invalid UTF-8", kRed4.substr(0, 20) + "\xff" + kRed4.substr(20), 8},
      {"NUL byte", kRed4 + std::string(1, '\0'), 8},
      {"empty", "", 8},
      {"not XML", "hello", 8},
      {"truncated", kRed4.substr(0, kRed4.size() / 2), 8},
      {"no size", R"(<svg xmlns="http://www.w3.org/2000/svg"><rect width="4" height="4"/></svg>)", 8},
      {"width 0", R"(<svg xmlns="http://www.w3.org/2000/svg" width="0" height="4"/>)", 8},
      {"height 0", R"(<svg xmlns="http://www.w3.org/2000/svg" width="4" height="0"/>)", 8},
      {"negative box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 -4 4"/>)", 8},
      {"NaN width", R"(<svg xmlns="http://www.w3.org/2000/svg" width="NaN" height="4"/>)", 8},
      {"NaN box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 NaN 4"/>)", 8},
      {"huge width", R"(<svg xmlns="http://www.w3.org/2000/svg" width="1e30" height="4"/>)", 8},
      {"infinite box", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1e400 4"/>)", 8},
      {"n = 0", kRed4, 0},
      {"n past the widest canvas", kRed4, 536'870'912},
      {"n cairo refuses", kRed4, 32'768},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(raster(c.svg, c.n)) << c.name;
    // The cursor path takes no n, so rows that are wrong only in n would succeed there and are
    // left out.
    if (c.n == 8) {
      EXPECT_FALSE(orv::render::rasterize_cursor_svg(bytes(c.svg))) << c.name;
    }
  }
  // The unmodified document still draws, which ties the refusals above to the change made in each
  // row.
  EXPECT_TRUE(raster(kRed4, 8));
}

// The cursor rule rounds each side of the document times 6 up, and refuses a side cairo
// cannot hold.
TEST(Svg, CursorRuleSizes) {
  const auto doc = [](std::string_view w, std::string_view h) {
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::string(w) + "\" height=\"" + std::string(h) +
           "\"><rect width=\"100%\" height=\"100%\"/></svg>";
  };
  // Sides are rounded up after scaling: 2.05 * 6 = 12.3 gives 13, and 0.1 * 6 = 0.6 still gives
  // one pixel. The limit falls between 5461 * 6 = 32766 and 5462 * 6 = 32772, since cairo stops at
  // 32767.
  const struct {
    std::string_view w, h;
    uint32_t width, height;  // 0: none
  } cases[] = {
      {"32", "33", 192, 198},  {"32", "32", 192, 192}, {"0.1", "0.1", 1, 1}, {"2.05", "1", 13, 6},
      {"5461", "1", 32766, 6}, {"5462", "1", 0, 0},    {"1", "5462", 0, 0},  {"1e30", "1", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.w) + " x " + std::string(c.h));
    const auto text = doc(c.w, c.h);
    const auto pm = orv::render::rasterize_cursor_svg(bytes(text));
    if (c.width == 0) {
      EXPECT_FALSE(pm);
      continue;
    }
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->width, c.width);
    EXPECT_EQ(pm->height, c.height);
    // This is the alpha of the top left pixel. The 0.1 unit document covers its only pixel in
    // part, so the check asks for more than zero and not for 255.
    EXPECT_GT(pm->data[3], 0);  // the drawing is there
  }
}

// A document has no base file: it reaches neither a file nor a URL.
TEST(Svg, ReadsNoOtherFile) {
  // The process id keeps test processes running at the same time out of each other's directory.
  const auto dir = fs::temp_directory_path() / ("orv-svg-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const auto png = (dir / "red.png").string();
  // Every byte is 255, an opaque white image, so a single pixel loaded from it would show as
  // nonzero output.
  const std::vector<uint8_t> red(4 * 4 * 4, 255);
  ASSERT_TRUE(stbi_write_png(png.c_str(), 4, 4, 4, red.data(), 16));
  const auto other = (dir / "other.svg").string();
  {
    std::FILE* f = std::fopen(other.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(kRed4.c_str(), f);
    std::fclose(f);
  }
  const std::string head =
      R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="4" height="4">)";
  const std::string docs[] = {
      head + "<image width=\"4\" height=\"4\" href=\"file://" + png + "\"/></svg>",
      head + "<image width=\"4\" height=\"4\" xlink:href=\"" + png + "\"/></svg>",
      head + "<use href=\"file://" + other + "#r\"/></svg>",
      head + "<image width=\"4\" height=\"4\" href=\"https://127.0.0.1:9/red.png\"/></svg>",
  };
  for (const auto& doc : docs) {
    const auto out = raster(doc, 4);
    // Refusing the document and drawing nothing for the reference are both accepted; only visible
    // content fails.
    EXPECT_TRUE(!out || std::all_of(out->begin(), out->end(), [](uint8_t b) { return b == 0; })) << doc;
  }
  fs::remove_all(dir);
}

// --- Cursor art ---

constexpr CursorKind kKinds[] = {CursorKind::Arrow,      CursorKind::Text,       CursorKind::Pointer,
                                 CursorKind::Crosshair,  CursorKind::Move,       CursorKind::ResizeEw,
                                 CursorKind::ResizeNs,   CursorKind::ResizeNwse, CursorKind::ResizeNesw,
                                 CursorKind::NotAllowed, CursorKind::Wait};

TEST(Cursors, HaveTheirSizesAndNames) {
  // Matched to kKinds by index, so both lists must keep the same order and length.
  const std::string_view names[] = {"arrow",     "text",        "pointer",     "crosshair",   "move", "resize-ew",
                                    "resize-ns", "resize-nwse", "resize-nesw", "not-allowed", "wait"};
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    const auto kind = kKinds[i];
    SCOPED_TRACE(std::string(names[i]));
    EXPECT_EQ(orv::render::cursor_name(kind), names[i]);
    EXPECT_FALSE(orv::render::cursor_document(kind).empty());
    const auto pm = orv::render::rasterize_cursor(kind);
    ASSERT_TRUE(pm);
    EXPECT_EQ(pm->width, 192u);
    // The pointer's document is 33 units high and the others 32, which gives 33 * 6 = 198 and 32 *
    // 6 = 192.
    EXPECT_EQ(pm->height, kind == CursorKind::Pointer ? 198u : 192u);
    EXPECT_EQ(pm->data.size(), std::size_t{pm->width} * pm->height * 4);
    // Premultiplied: no channel above its alpha.
    for (std::size_t p = 0; p < pm->data.size(); p += 4)
      ASSERT_TRUE(pm->data[p] <= pm->data[p + 3] && pm->data[p + 1] <= pm->data[p + 3] &&
                  pm->data[p + 2] <= pm->data[p + 3]);
  }
  EXPECT_FALSE(orv::render::rasterize_cursor(CursorKind::Hidden));
  EXPECT_TRUE(orv::render::cursor_document(CursorKind::Hidden).empty());
  EXPECT_TRUE(orv::render::cursor_name(CursorKind::Hidden).empty());
  // A value outside the enumerators must also end in an empty result.
  EXPECT_FALSE(orv::render::rasterize_cursor(static_cast<CursorKind>(200)));
}

// The art sits on the hotspots the compositors use: the arrow's tip and the pointing finger
// at the top, every other shape centred on (96, 96).
TEST(Cursors, ArtSitsOnItsHotspot) {
  for (const auto kind : kKinds) {
    SCOPED_TRACE(std::string(orv::render::cursor_name(kind)));
    const auto pm = orv::render::rasterize_cursor(kind);
    ASSERT_TRUE(pm);
    // The box starts inverted so that the first pixel found sets all four sides. x1 and y1 are
    // exclusive, which makes x1 - x0 a width in pixels.
    uint32_t x0 = pm->width, y0 = pm->height, x1 = 0, y1 = 0;
    double top_x = -1, top_y = -1;
    for (uint32_t y = 0; y < pm->height; ++y)
      for (uint32_t x = 0; x < pm->width; ++x) {
        // Pixels under half opacity are skipped, so soft edges do not widen the box or move the
        // tip.
        if (pm->data[(std::size_t{y} * pm->width + x) * 4 + 3] < 128) continue;
        // Rows are scanned from the top, so the first hit is the leftmost pixel of the highest
        // row; adding 0.5 takes its centre.
        if (top_y < 0) top_x = x + 0.5, top_y = y + 0.5;
        x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
      }
    // Stopping here also protects the unsigned differences below, which would wrap on a box that
    // was never filled.
    ASSERT_GE(top_y, 0) << "nothing opaque";
    // About 17 units (102 pixels) long, the span the cursor size maps to, outline included.
    if (kind != CursorKind::ResizeNwse && kind != CursorKind::ResizeNesw) {
      // The box measures along the axes, so a diagonal arrow of the same length would come out
      // shorter; those two kinds are left out.
      EXPECT_NEAR(std::max(x1 - x0, y1 - y0), 106, 8);
    }
    if (kind == CursorKind::Arrow || kind == CursorKind::Pointer) {
      // Hotspots in bitmap pixels, six to a document unit: the arrow's 90 is unit 15. The
      // tolerance of 6 below is therefore one unit.
      const double hx = kind == CursorKind::Arrow ? 90 : 99.9, hy = kind == CursorKind::Arrow ? 83.16 : 85.44;
      EXPECT_LE(std::hypot(top_x - hx, top_y - hy), 6.0) << top_x << "," << top_y;
    } else {
      EXPECT_NEAR((x0 + x1) / 2.0, 96, 6);
      EXPECT_NEAR((y0 + y1) / 2.0, 96, 6);
    }
  }
}

TEST(Cursors, ThreadsGiveTheSerialBytes) {
  // parallel gets its full size up front, so each thread assigns its own element and the vector
  // never reallocates under them.
  std::vector<std::optional<Pixmap>> serial, parallel(std::size(kKinds));
  for (const auto kind : kKinds) serial.push_back(orv::render::rasterize_cursor(kind));
  {
    // Leaving this scope destroys the jthreads, which joins them, so all results are written
    // before the comparison reads them.
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < std::size(kKinds); ++i)
      threads.emplace_back([&, i] { parallel[i] = orv::render::rasterize_cursor(kKinds[i]); });
  }
  for (std::size_t i = 0; i < std::size(kKinds); ++i) {
    ASSERT_TRUE(serial[i] && parallel[i]);
    EXPECT_EQ(serial[i]->data, parallel[i]->data) << orv::render::cursor_name(kKinds[i]);
  }
}

}  // namespace
