/*
 * Checks the camera helpers on tables and buffers made in memory, so no device is opened. The
 * cases follow a frame's way through them: a native format is scored and chosen, its NV12 rows are
 * packed, and the packed picture is scaled down to an RGBA preview. The test pattern and the
 * mapping from errno values to errors are checked apart from that path. Tests share no state and
 * can run in any order.
 */
#include <orv/capture/camera.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

namespace cam = orv::capture::camera;
using orv::capture::CameraError;
using orv::capture::CameraErrorKind;

namespace {

// The size is set in each format built here, so a case without one has to spell out the
// NativeFormat itself.
cam::NativeFormat fmt(std::uint32_t w, std::uint32_t h, std::optional<std::pair<std::uint32_t, std::uint32_t>> rate) {
  return {std::pair{w, h}, rate};
}

}  // namespace

TEST(CameraFormat, ScoreTable) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  struct Case {
    cam::NativeFormat f;
    std::uint32_t target;
    // Penalties add up and the lowest score wins. 1080 lines against 720 cost 360 * 30 = 10'800,
    // and 480 lines cost 240 * 10 = 2'400. The distance from 30 fps costs 2 a frame, so 15 fps
    // gives 100'000 + 2 * 15 = 100'030.
    std::optional<std::int64_t> score;
  } cases[] = {
      {fmt(1280, 720, R{{30, 1}}), 720, 0},
      {fmt(1920, 1080, R{{30, 1}}), 720, 10'800},  // above the target: 30 a line
      {fmt(640, 480, R{{30, 1}}), 720, 2'400},     // below: 10 a line
      {fmt(1280, 720, R{{15, 1}}), 720, 100'030},  // slow rate
      {fmt(1280, 720, std::nullopt), 720, 0},      // no rate counts as 30
      {fmt(1280, 720, R{{30, 0}}), 720, 0},        // denominator 0 counts as 1
      {fmt(1280, 720, R{{60, 1}}), 720, 60},
      {fmt(1280, 720, R{{30000, 1001}}), 720, 0},       // 29.97: 2 * 0.03 truncates to 0
      {fmt(1280, 720, R{{25, 1}}), 720, 10},            // at least 23: no penalty
      {fmt(720, 720, R{{30, 1}}), 720, 500},            // narrower than 4:3
      {fmt(960, 720, R{{30, 1}}), 720, 0},              // exactly 4:3
      {{std::nullopt, R{{30, 1}}}, 720, std::nullopt},  // no frame size: skipped
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cam::format_score(c.f, c.target), c.score)
        << c.f.size->first << "x" << c.f.size->second << " target " << c.target;
  }
}

TEST(CameraFormat, ChoiceKeepsLowestAndEarlierOnTies) {
  using R = std::optional<std::pair<std::uint32_t, std::uint32_t>>;
  // These score 10'800, 2'400, 100'030, 0 and 0, so entries 3 and 4 tie and the earlier one must
  // win.
  std::vector<cam::NativeFormat> f = {fmt(1920, 1080, R{{30, 1}}), fmt(640, 480, R{{30, 1}}),
                                      fmt(1280, 720, R{{15, 1}}), fmt(1280, 720, R{{30, 1}}),
                                      fmt(1280, 720, R{{30, 1}})};
  EXPECT_EQ(cam::choose_format(f, 720), 3u);
  f.erase(f.begin() + 3, f.end());
  EXPECT_EQ(cam::choose_format(f, 720), 1u);  // 15 fps loses to every 30 fps type
  std::vector<cam::NativeFormat> none = {{std::nullopt, std::nullopt}};
  // With no format that can be scored the result is empty, not index 0.
  EXPECT_EQ(cam::choose_format(none, 720), std::nullopt);
}

TEST(CameraNv12, PaddedPitchAndOddSize) {
  // A 6x4 picture stored with rows of 8 bytes.
  const std::uint32_t aw = 6, ah = 4, pitch = 8;
  // pack_nv12 is given no pitch, only the buffer and the sizes. Here 48 bytes over 4 * 3 / 2 = 6
  // rows make 8 bytes a row.
  std::vector<std::uint8_t> src(pitch * ah * 3 / 2);
  // Each byte holds its own offset, so an output byte tells which source byte it came from.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<std::uint8_t>(i);
  // The filler 0xEE (238) is above the highest source value, 47, so a byte left unwritten cannot
  // pass for a copied one.
  std::vector<std::uint8_t> out(6 * 4 * 3 / 2, 0xEE);
  cam::pack_nv12(src, aw, ah, 6, 4, out);
  for (std::uint32_t r = 0; r < 4; ++r) {
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(out[r * 6 + x], r * pitch + x) << "luma " << r << "," << x;
  }
  // Source chroma starts after ah full rows of pitch bytes, at 32, while packed chroma starts at 6
  // * 4 = 24.
  for (std::uint32_t r = 0; r < 2; ++r) {
    for (std::uint32_t x = 0; x < 6; ++x) EXPECT_EQ(out[24 + r * 6 + x], (ah + r) * pitch + x) << "chroma " << r;
  }

  // A 1279x719 type packs into 1278x718 reading at the unpadded pitch 1279.
  std::vector<std::uint8_t> odd(1279 * 719 * 3 / 2);
  // The period 251 does not divide the pitch, so neighbouring offsets differ: offset 1279 holds
  // 24, and a wrong pitch of 1278 would read 23.
  for (std::size_t i = 0; i < odd.size(); ++i) odd[i] = static_cast<std::uint8_t>(i % 251);
  std::vector<std::uint8_t> packed(1278 * 718 * 3 / 2);
  cam::pack_nv12(odd, 1279, 719, 1278, 718, packed);
  EXPECT_EQ(packed[1278], odd[1279]);                           // row 1 starts at the pitch
  EXPECT_EQ(packed[1278 * 718 + 1278], odd[(719 + 1) * 1279]);  // chroma row 1 after AH rows
}

TEST(CameraNv12, RowsPastTheBufferAreGrey) {
  // A short buffer: only the first two luma rows are there.
  std::vector<std::uint8_t> src(4 * 2, 7);
  std::vector<std::uint8_t> out(4 * 4 * 3 / 2, 0);
  cam::pack_nv12(src, 4, 4, 4, 4, out);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(out[i], 7);
  // The 16 bytes left are luma rows 2 and 3 and both chroma rows; 128 is also the neutral chroma
  // value.
  for (std::size_t i = 8; i < out.size(); ++i) EXPECT_EQ(out[i], 128) << i;
}

TEST(CameraPreview, YuvToRgbTable) {
  struct Case {
    std::uint8_t y, u, v;
    // The rows fit r = 1.164 * (y - 16) + 1.79 * (v - 128), with the fraction cut off. For (81,
    // 90, 200) that is 75.66 + 128.88 = 204.54, stored as 204.
    std::array<std::uint8_t, 4> rgba;
  } cases[] = {
      {16, 128, 128, {0, 0, 0, 255}},         // video black
      {235, 128, 128, {254, 254, 254, 255}},  // 219 * 1.164 = 254.9 truncates
      {255, 128, 128, {255, 255, 255, 255}},  // clamps
      {0, 128, 128, {0, 0, 0, 255}},          // below black clamps to 0
      {81, 90, 200, {204, 45, 0, 255}},       // red: 204.54, 45.48, -4.52
      {41, 200, 110, {0, 23, 181, 255}},      // blue: -3.12, 23.52, 181.02
      {128, 60, 60, {8, 180, 0, 255}},        // green: 8.65, 180.69, -13.11
  };
  for (const auto& c : cases) {
    // Without the casts the stream would print these bytes as characters.
    EXPECT_EQ(cam::yuv_to_rgba(c.y, c.u, c.v), c.rgba) << int(c.y) << "," << int(c.u) << "," << int(c.v);
  }
}

TEST(CameraPreview, SizeAndSampling) {
  // Width is capped at 480 and height follows in proportion: 1080 * 480 / 1920 = 270. A smaller
  // picture keeps its size.
  EXPECT_EQ(cam::preview_size(1920, 1080), (std::pair<std::uint32_t, std::uint32_t>{480, 270}));
  EXPECT_EQ(cam::preview_size(320, 240), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(cam::preview_size(640, 480), (std::pair<std::uint32_t, std::uint32_t>{480, 360}));
  EXPECT_EQ(cam::preview_size(1920, 2), (std::pair<std::uint32_t, std::uint32_t>{480, 1}));  // at least 1 high

  // 960x4 to 480x2: every second column and row; chroma from the even column of its pair.
  const std::uint32_t w = 960, h = 4;
  std::vector<std::uint8_t> nv12(w * h * 3 / 2, 128);
  for (std::uint32_t y = 0; y < h; ++y) {
    // The largest value is 16 + 199 + 30 = 245, so nothing wraps in a byte.
    for (std::uint32_t x = 0; x < w; ++x) nv12[y * w + x] = static_cast<std::uint8_t>(16 + (x % 200) + y * 10);
  }
  nv12[w * h + w + 2] = 240;  // chroma row 1 (luma rows 2, 3), pair at column 2: U
  auto f = cam::make_preview(nv12, w, h, 7);
  ASSERT_EQ(f.width, 480u);
  ASSERT_EQ(f.height, 2u);
  EXPECT_EQ(f.seq, 7u);
  // The size has to be asserted before px is used, because px indexes the vector without a bounds
  // check.
  ASSERT_EQ(f.rgba.size(), 480u * 2 * 4);
  auto px = [&](std::uint32_t x, std::uint32_t y) {
    return std::array<std::uint8_t, 4>{f.rgba[(y * 480 + x) * 4], f.rgba[(y * 480 + x) * 4 + 1],
                                       f.rgba[(y * 480 + x) * 4 + 2], f.rgba[(y * 480 + x) * 4 + 3]};
  };
  EXPECT_EQ(px(3, 0), cam::yuv_to_rgba(16 + 6, 128, 128));       // source (6, 0)
  EXPECT_EQ(px(1, 1), cam::yuv_to_rgba(16 + 2 + 20, 240, 128));  // source (2, 2), U from chroma row 1
}

TEST(CameraTestPattern, BoxPlaceAndLuma) {
  std::vector<std::uint8_t> f(1280 * 720 * 3 / 2);
  struct Case {
    std::uint64_t i;
    // x0 is the box's left luma column, 9 * i modulo 1080, so frame 119 gives 1071 and frame 120
    // starts again at 0. cx is x0 rounded down to even, where a U, V pair begins.
    std::uint32_t x0, cx;
  } cases[] = {{0, 0, 0}, {30, 270, 270}, {119, 1071, 1070}, {120, 0, 0}, {61, 549, 548}};
  for (const auto& c : cases) {
    cam::draw_test_pattern(c.i, f);
    EXPECT_EQ(cam::test_box_x(c.i), c.x0) << c.i;
    EXPECT_EQ(f[300 * 1280 + c.x0], 210) << c.i;
    EXPECT_EQ(f[300 * 1280 + c.x0 + 199], 210) << c.i;
    // At x0 = 0 the row has no pixel to the left of the box.
    if (c.x0 > 0) {
      EXPECT_EQ(f[300 * 1280 + c.x0 - 1], 70) << c.i;
    }
    // Rows 259 and 460 lie just outside, so the box covers luma rows 260 to 459 and chroma rows
    // 130 to 229.
    EXPECT_EQ(f[259 * 1280 + c.x0], 70) << c.i;
    EXPECT_EQ(f[460 * 1280 + c.x0], 70) << c.i;
    const std::size_t chroma = 1280 * 720;
    EXPECT_EQ(f[chroma + 130 * 1280 + c.cx], 100) << c.i;
    // An odd offset from cx lands on V, which is 160 in the box, while even offsets hold U, 100.
    EXPECT_EQ(f[chroma + 229 * 1280 + c.cx + 199], 160) << c.i;
    EXPECT_EQ(f[chroma + 230 * 1280 + c.cx], 128) << c.i;
    EXPECT_EQ(f[chroma + 130 * 1280 + c.cx + 200], 128) << c.i;
  }
}

TEST(CameraError, FromErrnoAndDebugForm) {
  struct Case {
    int err;
    CameraErrorKind kind;
    // Only Other carries a text in its debug form; for EIO it is the C library's message for that
    // errno.
    std::string debug;
  } cases[] = {
      {EACCES, CameraErrorKind::Denied, "Denied"},
      {EPERM, CameraErrorKind::Denied, "Denied"},
      {EBUSY, CameraErrorKind::Busy, "Busy"},
      {ENOENT, CameraErrorKind::Missing, "Missing"},
      {ENODEV, CameraErrorKind::Missing, "Missing"},
      {ENXIO, CameraErrorKind::Missing, "Missing"},
      {EIO, CameraErrorKind::Other, "Other(\"Input/output error\")"},
  };
  for (const auto& c : cases) {
    auto e = cam::error_from_errno(c.err);
    EXPECT_EQ(e.kind, c.kind) << c.err;
    EXPECT_EQ(e.debug_string(), c.debug) << c.err;
  }
  // Quotes inside the text come out escaped with a backslash.
  EXPECT_EQ((CameraError{CameraErrorKind::Other, "say \"hi\""}).debug_string(), "Other(\"say \\\"hi\\\"\")");
}
