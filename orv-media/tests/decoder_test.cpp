// The video decoder: size, matrix and seek rules, the fixed-point 4:2:0 conversion, and
// files made by the ffmpeg program.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <orv/media/decoder.hpp>

#include "media_support.hpp"

namespace orv::media {
namespace {

using test::TempDir;

// The height follows the width's ratio: 1440 * 1920 / 2560 = 1080. For 8000x2 it is 2 * 1920 /
// 8000 = 0.48, which is lifted to 2 so that a picture keeps a chroma row. The last case shows that
// this minimum holds for the height alone: a limit of 0 gives width 0.
TEST(DecoderRules, ScaledSize) {
  struct Case {
    std::uint32_t w, h, max_w, out_w, out_h;
  };
  const Case cases[] = {
      {2560, 1440, 1920, 1920, 1080},  // scaled down
      {1920, 1080, 1920, 1920, 1080},  // not wider than the limit: unchanged
      {1280, 720, 1920, 1280, 720},    //
      {8000, 2, 1920, 1920, 2},        // height rounds to 0, becomes 2
      {3001, 1001, 1921, 1920, 640},   // both made even (1001 * 1921 / 3001 = 640.8)
      {4000, 4000, 0, 0, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decoder::scaled_size(c.w, c.h, c.max_w), std::pair(c.out_w, c.out_h)) << c.w << "x" << c.h;
  }
}

// A known tag wins over the size, even where the size would choose the other matrix. Without a tag
// BT.601 needs both width <= 720 and height <= 576; 721x576 and 720x577 each break one bound and
// get BT.709.
TEST(DecoderRules, MatrixByTagAndSize) {
  struct Case {
    std::optional<YuvMatrix> tag;
    std::uint32_t w, h;
    YuvCoefficients want;
  };
  const Case cases[] = {
      {YuvMatrix::Bt709, 640, 480, kBt709}, {YuvMatrix::Bt601, 1920, 1080, kBt601}, {std::nullopt, 720, 576, kBt601},
      {std::nullopt, 721, 576, kBt709},     {std::nullopt, 720, 577, kBt709},       {std::nullopt, 320, 240, kBt601},
  };
  for (const auto& c : cases) EXPECT_EQ(decoder::coefficients_for(c.tag, c.w, c.h), c.want) << c.w << "x" << c.h;
}

// Positions count 100 ns units, so 1.5 s is 15,000,000. NaN and values beyond the 64-bit range
// need a rule of their own, because converting such a double to an integer is undefined in C++.
TEST(DecoderRules, SeekPosition) {
  EXPECT_EQ(decoder::seek_position(-3.0), 0);
  EXPECT_EQ(decoder::seek_position(std::nan("")), 0);
  EXPECT_EQ(decoder::seek_position(1.5), 15'000'000);
  // The product is 1,234,567.8; rounding would give 1,234,568.
  EXPECT_EQ(decoder::seek_position(0.12345678), 1'234'567);  // truncated
  EXPECT_EQ(decoder::seek_position(1e300), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(decoder::seek_position(std::numeric_limits<double>::infinity()), std::numeric_limits<std::int64_t>::max());
}

// ---- the fixed-point conversion ----

struct Pixel {
  // Plain ints rather than bytes: a uint8_t would print as a character in a failure message.
  int r, g, b, a;
  friend bool operator==(const Pixel&, const Pixel&) = default;
};
// gtest finds this operator by argument lookup and uses it to print the pixels of a failed
// comparison.
std::ostream& operator<<(std::ostream& os, const Pixel& p) {
  return os << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}
// Expects rows packed without padding. In a picture 5 wide, pixel (4, 1) starts at byte (1 * 5 +
// 4) * 4 = 36. The bounds are not checked, so callers compare the buffer size first where it
// matters.
Pixel at(const std::vector<std::uint8_t>& rgba, std::size_t width, std::size_t x, std::size_t y) {
  const std::uint8_t* p = rgba.data() + (y * width + x) * 4;
  return {p[0], p[1], p[2], p[3]};
}

// A uniform NV12 picture.
std::vector<std::uint8_t> nv12(const YuvCoefficients& c, int y, int u, int v, std::uint32_t w, std::uint32_t h,
                               std::size_t pitch) {
  std::vector<std::uint8_t> yp(pitch * h, static_cast<std::uint8_t>(y));
  // An odd height rounds up, since its last luma row still needs chroma: 3 rows use 2 chroma rows.
  std::vector<std::uint8_t> uv(pitch * ((h + 1) / 2));
  for (std::size_t i = 0; i + 1 < uv.size(); i += 2) {
    uv[i] = static_cast<std::uint8_t>(u);
    uv[i + 1] = static_cast<std::uint8_t>(v);
  }
  return decoder::nv12_to_rgba(c, yp, uv, pitch, w, h);
}

// Grey shows the fixed-point path: 76309 * 126 - 1188176 = 8426758, and shifting right by 16 gives
// 128. In the case beyond range, v = 255 pushes red over 255 and pulls green down to 187, while
// blue depends on u alone and stays at 255.
TEST(Nv12ToRgba, LevelsClampingAndMatrices) {
  struct Case {
    const char* name;
    YuvCoefficients c;
    int y, u, v;
    Pixel want;
    // Neutral colours must match exactly. The saturated ones allow 2 steps, because their Y, U and
    // V were themselves rounded to whole bytes.
    int tolerance;
  };
  const Case cases[] = {
      {"black", kBt709, 16, 128, 128, {0, 0, 0, 255}, 0},
      {"white", kBt709, 235, 128, 128, {255, 255, 255, 255}, 0},
      {"grey", kBt601, 126, 128, 128, {128, 128, 128, 255}, 0},
      {"below black clamps", kBt709, 0, 128, 128, {0, 0, 0, 255}, 0},
      {"above white clamps", kBt709, 255, 128, 128, {255, 255, 255, 255}, 0},
      {"red beyond range clamps", kBt709, 235, 128, 255, {255, 187, 255, 255}, 0},
      // Limited-range red of each standard comes back as red.
      {"BT.709 red", kBt709, 63, 102, 240, {255, 0, 0, 255}, 2},
      {"BT.601 red", kBt601, 81, 90, 240, {255, 0, 0, 255}, 2},
      {"BT.709 blue", kBt709, 32, 240, 118, {0, 0, 255, 255}, 2},
      {"BT.601 green", kBt601, 145, 54, 34, {0, 255, 0, 255}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto rgba = nv12(c.c, c.y, c.u, c.v, 4, 2, 4);
    ASSERT_EQ(rgba.size(), 4u * 2 * 4);
    // Eight pixels, four to a row: i = 5 is pixel (1, 1). Both rows share the single chroma row.
    for (std::size_t i = 0; i < 8; ++i) {
      const Pixel p = at(rgba, 4, i % 4, i / 4);
      EXPECT_NEAR(p.r, c.want.r, c.tolerance) << p;
      EXPECT_NEAR(p.g, c.want.g, c.tolerance) << p;
      EXPECT_NEAR(p.b, c.want.b, c.tolerance) << p;
      EXPECT_EQ(p.a, 255);
    }
  }
  // The two standards differ on the same bytes.
  EXPECT_NE(at(nv12(kBt709, 81, 90, 240, 2, 2, 2), 2, 0, 0), at(nv12(kBt601, 81, 90, 240, 2, 2, 2), 2, 0, 0));
}

TEST(Nv12ToRgba, PairsRowsPitchAndOddWidth) {
  // 5 x 3 with a pitch of 8: pairs share the chroma of their own column pair, rows share
  // it in twos, the odd last column stays 0.
  const std::size_t pitch = 8;
  const std::uint32_t w = 5, h = 3;
  // The filler 0xEE stays in the padding, luma bytes 5 to 7 and chroma bytes 4 to 7 of a row, so a
  // converter that ignored the pitch would pick up wrong values.
  std::vector<std::uint8_t> y(pitch * h, 0xEE), uv(pitch * 2, 0xEE);
  for (std::size_t row = 0; row < h; ++row) {
    for (std::size_t x = 0; x < w; ++x) y[row * pitch + x] = static_cast<std::uint8_t>(16 + 40 * x);
  }
  // Four different u values, so a pixel that takes its neighbour's pair or the other chroma row
  // gets a wrong blue. v stays at the neutral 128, which lets the expected values below leave out
  // the v terms.
  const int us[2][2] = {{90, 200}, {128, 60}};  // [chroma row][pair]
  for (int r = 0; r < 2; ++r) {
    for (int p = 0; p < 2; ++p) {
      uv[r * pitch + 2 * p] = static_cast<std::uint8_t>(us[r][p]);
      uv[r * pitch + 2 * p + 1] = 128;
    }
  }
  auto rgba = decoder::nv12_to_rgba(kBt709, y, uv, pitch, w, h);
  ASSERT_EQ(rgba.size(), std::size_t{w} * h * 4);
  const auto expect = [&](int luma, int u) {
    // 1188176 is 16 * 76309 - 32768: the black level is taken off and half a unit added, so the
    // shift rounds to nearest. Luma 56 gives 3085128 >> 16 = 47, where the exact value is about
    // 46.6.
    const std::int32_t l = 76309 * luma - 1188176;
    const int b = std::clamp((l + kBt709.b_u * (u - 128)) >> 16, 0, 255);
    const int g = std::clamp((l - kBt709.g_u * (u - 128)) >> 16, 0, 255);
    return Pixel{std::clamp(l >> 16, 0, 255), g, b, 255};
  };
  for (std::size_t row = 0; row < h; ++row) {
    for (std::size_t x = 0; x < 4; ++x) {
      // Row 2 is the odd last row and reads chroma row 1 by itself; columns 2 and 3 read pair 1.
      EXPECT_EQ(at(rgba, w, x, row), expect(16 + 40 * static_cast<int>(x), us[row / 2][x / 2])) << x << "," << row;
    }
    // Alpha is 0 as well: the column is left as the zeroed buffer had it, not painted black.
    EXPECT_EQ(at(rgba, w, 4, row), (Pixel{0, 0, 0, 0})) << "odd column, row " << row;
  }

  // Planar frames pair the same way.
  std::vector<std::uint8_t> u(4 * 2), v(4 * 2, 128);
  for (int r = 0; r < 2; ++r) {
    for (int p = 0; p < 2; ++p) u[r * 4 + p] = static_cast<std::uint8_t>(us[r][p]);
  }
  // Same luma and the same u values, now in separate planes with a chroma pitch of 4. The unused
  // bytes of u are 0 instead of 0xEE, so equal output also shows that neither filler is read.
  EXPECT_EQ(decoder::yuv420p_to_rgba(kBt709, y, pitch, u, v, 4, w, h), rgba);

  // Rows the planes do not hold stay 0; an empty picture is an empty buffer.
  auto short_planes = decoder::nv12_to_rgba(kBt709, std::span(y).first(pitch + 3), uv, pitch, w, h);
  // The luma span holds 11 bytes: row 0 in full and 3 of the 5 bytes of row 1. A row that is only
  // partly there is skipped whole, so even its first pixel stays 0.
  EXPECT_EQ(at(short_planes, w, 0, 1), (Pixel{0, 0, 0, 0}));
  EXPECT_EQ(at(short_planes, w, 0, 0), at(rgba, w, 0, 0));
  EXPECT_TRUE(decoder::nv12_to_rgba(kBt709, {}, {}, 0, 0, 16).empty());
}

TEST(Nv12ToRgba, LargeFrameMatchesRowByRow) {
  // 1920 x 1080 spans many 32-row chunks: each row equals the conversion of that row alone.
  const std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> y(std::size_t{w} * h), uv(std::size_t{w} * h / 2);
  // The shifted term keeps rows apart. With i * 31 alone a row of 1920 bytes moves the pattern by
  // 128 modulo 256, so the picture would repeat every two rows and a converter that read the wrong
  // row could still pass.
  for (std::size_t i = 0; i < y.size(); ++i) y[i] = static_cast<std::uint8_t>((i * 31) ^ (i >> 11));
  for (std::size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<std::uint8_t>((i * 17) ^ (i >> 9));
  auto all = decoder::nv12_to_rgba(kBt601, y, uv, w, w, h);
  // Rows 31 to 33 surround the first chunk edge. Row 1079 ends the last chunk, which is short:
  // 1080 = 33 * 32 + 24.
  for (std::uint32_t row : {0u, 31u, 32u, 33u, 700u, 1079u}) {
    // Chroma row row / 2 serves luma rows in twos, so row 33 is converted with chroma row 16. The
    // comparison holds only while chroma is not blended between rows.
    auto one = decoder::nv12_to_rgba(kBt601, std::span(y).subspan(std::size_t{row} * w, w),
                                     std::span(uv).subspan(std::size_t{row / 2} * w, w), w, w, 1);
    EXPECT_TRUE(std::equal(one.begin(), one.end(), all.begin() + std::ptrdiff_t{row} * w * 4)) << "row " << row;
  }
}

// ---- files ----

TEST(VideoDecoder, OpenScalesOnlyWiderPictures) {
  TempDir dir;
  struct Case {
    int w, h;
    std::uint32_t out_w, out_h;
  };
  for (const Case c : {Case{2560, 1440, 1920, 1080}, Case{1920, 1080, 1920, 1080}, Case{640, 360, 640, 360}}) {
    SCOPED_TRACE(c.w);
    const auto file = dir / "v.mp4";
    ASSERT_TRUE(test::make_video(file, c.w, c.h, 3));
    auto dec = VideoDecoder::open(file, true, 1920);
    ASSERT_TRUE(dec) << dec.error().message();
    EXPECT_EQ(dec->mode(), DecodeMode::Rgb32);
    EXPECT_EQ(dec->width(), c.out_w);
    EXPECT_EQ(dec->height(), c.out_h);
    // Four bytes per pixel of the scaled width, not the source width: 1920 gives 7680.
    EXPECT_EQ(dec->default_stride(), static_cast<std::int32_t>(c.out_w * 4));
    auto f = dec->next_frame();
    // Two layers are tested: the Result fails on an error, while an empty optional inside it means
    // the stream has ended. error() may be read only in the first case.
    ASSERT_TRUE(f && *f) << (f ? "no frame" : f.error().message());
    EXPECT_EQ((*f)->width, c.out_w);
    EXPECT_EQ((*f)->height, c.out_h);
    EXPECT_EQ((*f)->rgba.size(), std::size_t{c.out_w} * c.out_h * 4);
  }
}

TEST(VideoDecoder, CodedHeightBeyondThePictureAndBothModesAgree) {
  // H.264 codes 1080 rows as 1088; the decoder's picture is the 1080 shown. The bottom
  // band's colour proves the chroma plane is found below the padding.
  TempDir dir;
  const auto file = dir / "hd.mp4";
  // The picture is painted in RGB and then converted with the BT.709 matrix and limited range that
  // the stream is tagged with, so the probes below can expect the original colours. The band
  // covers rows 1040 to 1079.
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "color=c=0x3060C0:size=1920x1080:rate=60", "-vf",
                            "format=rgb24,drawbox=x=0:y=1040:w=1920:h=40:color=0xC04020:t=fill,"
                            "scale=out_color_matrix=bt709:out_range=tv",
                            "-frames:v", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                            "-colorspace", "bt709", "-color_range", "tv", file.string()}));
  auto nv = VideoDecoder::open_nv12(file);
  ASSERT_TRUE(nv) << nv.error().message();
  EXPECT_EQ(nv->mode(), DecodeMode::Nv12);
  EXPECT_EQ(nv->coefficients(), kBt709);
  // The probes index both frames with rows of 1920 pixels, so the limit of 0 must not scale this
  // one.
  auto rgb = VideoDecoder::open(file, false, 0);
  ASSERT_TRUE(rgb) << rgb.error().message();
  auto a = nv->next_frame();
  auto b = rgb->next_frame();
  ASSERT_TRUE(a && *a && b && *b);
  ASSERT_EQ((*a)->width, 1920u);
  ASSERT_EQ((*a)->height, 1080u);
  const struct {
    std::size_t x, y;
    Pixel want;
  } probes[] = {
      {100, 100, {0x30, 0x60, 0xC0, 255}}, {960, 1060, {0xC0, 0x40, 0x20, 255}}, {1919, 1079, {0xC0, 0x40, 0x20, 255}}};
  for (const auto& p : probes) {
    // Peels off the Result and then the optional to reach the frame. Both modes are held to the
    // same colours, with 3 steps left for rounding and lossy coding.
    for (const VideoFrame* f : {&**a, &**b}) {
      const Pixel got = at(f->rgba, 1920, p.x, p.y);
      EXPECT_NEAR(got.r, p.want.r, 3) << got << " at " << p.x << "," << p.y;
      EXPECT_NEAR(got.g, p.want.g, 3) << got << " at " << p.x << "," << p.y;
      EXPECT_NEAR(got.b, p.want.b, 3) << got << " at " << p.x << "," << p.y;
      EXPECT_EQ(got.a, 255);
    }
  }
}

TEST(VideoDecoder, MatrixFromTheStreamTagElseTheSize) {
  TempDir dir;
  struct Case {
    int w, h;
    const char* colorspace;  // nullptr: untagged
    YuvCoefficients want;
  };
  // 722 and 578 take the place of 721 and 577 in the rule test above, since 4:2:0 video files
  // generally need even sizes.
  const Case cases[] = {
      {640, 480, "bt709", kBt709},     {1280, 720, "bt470bg", kBt601}, {1280, 720, "smpte170m", kBt601},
      {720, 576, nullptr, kBt601},     {722, 576, nullptr, kBt709},    {640, 578, nullptr, kBt709},
      {1280, 720, "bt2020nc", kBt709},  // a tag naming neither: the size rule
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + (c.colorspace ? c.colorspace : "untagged"));
    const auto file = dir / "m.mp4";
    std::vector<std::string> extra;
    // An empty list leaves the stream untagged, which makes the size rule decide.
    if (c.colorspace) extra = {"-colorspace", c.colorspace};
    ASSERT_TRUE(test::make_video(file, c.w, c.h, 1, 30, extra));
    auto dec = VideoDecoder::open_nv12(file);
    ASSERT_TRUE(dec) << dec.error().message();
    EXPECT_EQ(dec->mode(), DecodeMode::Nv12);
    EXPECT_EQ(dec->coefficients(), c.want);
  }
  // A 4:4:4 stream stays in Rgb32 mode.
  const auto full = dir / "444.mp4";
  ASSERT_TRUE(test::make_video(full, 64, 64, 2, 30, {"-pix_fmt", "yuv444p"}));
  auto dec = VideoDecoder::open_nv12(full);
  ASSERT_TRUE(dec) << dec.error().message();
  // open_nv12 is a request, not a promise: it succeeds here in the other mode, so a caller has to
  // look at mode().
  EXPECT_EQ(dec->mode(), DecodeMode::Rgb32);
  auto f = dec->next_frame();
  ASSERT_TRUE(f && *f);
  EXPECT_EQ((*f)->rgba.size(), 64u * 64 * 4);
}

TEST(VideoDecoder, FrameAtTimesAndSeeking) {
  TempDir dir;
  const auto file = dir / "ten.mp4";
  ASSERT_TRUE(test::make_video(file, 64, 48, 10, 60));
  auto dec = VideoDecoder::open_nv12(file);
  ASSERT_TRUE(dec) << dec.error().message();
  EXPECT_NEAR(dec->duration(), 10.0 / 60, 0.002);
  const auto frame = [](const Result<std::optional<VideoFrame>>& r) {
    EXPECT_TRUE(r) << r.error().message();
    // Turns a time stamp back into a frame number at 60 frames per second, rounding away the
    // stamp's own error. -1 stands for both an error and the end of the stream.
    return r && *r ? std::lround((*r)->t * 60) : -1;
  };

  // Before the first frame: the first frame, nothing kept.
  std::optional<VideoFrame> cur;
  // The frame on show travels through the call: it is moved in and the one to show next comes
  // back, so the caller has to store the result before asking again.
  auto r = dec->frame_at(-1.0, std::move(cur));
  ASSERT_EQ(frame(r), 0);
  cur = std::move(*r);
  EXPECT_EQ(frame(dec->next_frame()), 1);  // nothing was pushed back

  // Frames 0 and 1 have been consumed, so the steps need a fresh start with no frame held over.
  ASSERT_TRUE(dec->seek(0.0));
  cur.reset();
  struct Step {
    double t;
    long want;
  };
  // 0.00005 s before a frame's time still gives that frame; the same time twice, the same frame.
  for (const Step s : {Step{0.0, 0}, Step{0.0166, 1}, Step{0.0166, 1}, Step{3.0 / 60 - 0.00005, 3}, Step{0.09, 5}}) {
    // 0.09 s lies between frame 5 (0.0833 s) and frame 6 (0.1 s). The times rise from step to
    // step, because frame_at walks forward from the current frame; going back takes a seek.
    r = dec->frame_at(s.t, std::move(cur));
    ASSERT_EQ(frame(r), s.want) << "t = " << s.t;
    cur = std::move(*r);
  }
  // Past the end: the last frame, and later calls hand back the frame passed in.
  r = dec->frame_at(100.0, std::move(cur));
  ASSERT_EQ(frame(r), 9);
  cur = std::move(*r);
  r = dec->frame_at(200.0, std::move(cur));
  ASSERT_EQ(frame(r), 9);
  EXPECT_FALSE(*dec->next_frame());
  EXPECT_FALSE(*dec->next_frame());  // still none until a seek

  // -3 and NaN seek to 0; a seek drops the pushed-back frame.
  for (double t : {-3.0, std::nan("")}) {
    ASSERT_TRUE(dec->seek(t));
    EXPECT_EQ(frame(dec->next_frame()), 0) << t;
  }
  ASSERT_TRUE(dec->seek(0.0));
  // Frame 2 (0.0333 s) has to be read to learn that frame 1 (0.0167 s) is still the right one at
  // 0.02 s.
  r = dec->frame_at(0.02, std::nullopt);  // frame 1 shown, frame 2 pushed back
  ASSERT_EQ(frame(r), 1);
  ASSERT_TRUE(dec->seek(0.1));
  // Where the seek lands depends on the key frames the encoder chose, so the test gives an upper
  // bound: 0.1 s is frame 6. Frame 2 would be the one pushed back before the seek.
  const long after = frame(dec->next_frame());
  EXPECT_LE(after, 6);  // from the key frame at or before 0.1 s
  EXPECT_NE(after, 2);
}

TEST(VideoDecoder, BadFilesGiveMediaErrors) {
  TempDir dir;
  const auto good = dir / "good.mp4";
  ASSERT_TRUE(test::make_video(good, 64, 64, 30));
  std::string bytes;
  {
    std::ifstream in(good, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  test::write_file(dir / "truncated.mp4", bytes.substr(0, bytes.size() / 2));
  std::string flipped = bytes;
  // Every 97th byte from one third onward is inverted. The length and the first third stay intact,
  // so unlike the truncated copy this file may still open.
  for (std::size_t i = flipped.size() / 3; i < flipped.size(); i += 97) flipped[i] = static_cast<char>(~flipped[i]);
  test::write_file(dir / "damaged.mp4", flipped);
  test::write_file(dir / "empty.mp4", "");
  test::write_file(dir / "text.mp4", "not a video\n");
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.2", dir.path.string() + "/sound.m4a"}));

  // missing.mp4 is never written. sound.m4a is a sound file that lacks only a video stream, which
  // gives the message checked after the loop.
  for (const char* name : {"missing.mp4", "empty.mp4", "text.mp4", "truncated.mp4", "sound.m4a"}) {
    SCOPED_TRACE(name);
    for (bool nv12 : {false, true}) {
      auto dec = nv12 ? VideoDecoder::open_nv12(dir / name) : VideoDecoder::open(dir / name, true, 1920);
      ASSERT_FALSE(dec);
      EXPECT_EQ(dec.error().kind(), MediaErrorKind::Platform) << dec.error().debug();
      EXPECT_TRUE(dec.error().message().starts_with("media error: ")) << dec.error().message();
    }
  }
  EXPECT_EQ(VideoDecoder::open_nv12(dir / "sound.m4a").error().message(), "media error: Stream not found");

  // Damage inside the stream: frames or an error, never a crash or an endless loop.
  auto dec = VideoDecoder::open_nv12(dir / "damaged.mp4");
  // Either outcome of opening is accepted; the reads are checked only if it succeeds.
  if (dec) {
    int reads = 0;
    // The source has 30 frames, so the cap of 100 turns an endless stream of frames into a failed
    // check instead of a hanging test.
    for (; reads < 100; ++reads) {
      auto f = dec->next_frame();
      if (!f || !*f) break;
      EXPECT_EQ((*f)->rgba.size(), 64u * 64 * 4);
    }
    EXPECT_LT(reads, 100);
  }
}

}  // namespace
}  // namespace orv::media
