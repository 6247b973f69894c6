// The GIF encoder: the quantiser's output, the file's bytes, readers of the file, and
// failing files.

// First, so the media errors' own Result alias is in sight before the encoder's header.
#include <orv/media/media_error.hpp>

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <cmath>
#include <orv/core/project.hpp>
#include <orv/media/gif.hpp>
#include <random>

#include "media_support.hpp"

namespace orv::media::gif {
namespace {

using test::TempDir;
using Bytes = std::vector<std::uint8_t>;

// Every file sees the encoder's results as orv::Result, whatever it included first: a
// caller that read them as media Results wrote past a smaller object.
static_assert(std::is_same_v<decltype(from_rgba({}, 1, 1)), orv::Result<GifFrame>>);
static_assert(std::is_same_v<decltype(Writer::create({}, 1, 1)), orv::Result<std::unique_ptr<Writer>>>);

Bytes read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Diagonal blend through the colour stops, like a background gradient.
Bytes gradient(int w, int h, std::span<const core::Srgb8> stops) {
  Bytes px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double t = (double(x) / (w - 1) + double(y) / (h - 1)) / 2 * double(stops.size() - 1);
      const std::size_t i = std::min(std::size_t(t), stops.size() - 2);
      const double f = t - double(i);
      std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
      auto mix = [&](std::uint8_t a, std::uint8_t b) { return std::uint8_t(std::lround(a + (b - a) * f)); };
      p[0] = mix(stops[i].r, stops[i + 1].r);
      p[1] = mix(stops[i].g, stops[i + 1].g);
      p[2] = mix(stops[i].b, stops[i + 1].b);
      p[3] = 255;
    }
  return px;
}

Bytes noise(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes px(std::size_t(w) * h * 4);
  for (auto& b : px) b = std::uint8_t(rng());
  return px;
}

// The frame's colours per pixel against the RGBA input.
double psnr(const GifFrame& f, const Bytes& rgba) {
  double se = 0;
  for (std::size_t i = 0; i < f.indices.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(f.palette[f.indices[i] * 3 + c]) - rgba[i * 4 + c];
      se += d * d;
    }
  const double mse = se / double(f.indices.size() * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

GifFrame convert(const Bytes& px, int w, int h) {
  auto f = from_rgba(px, std::uint16_t(w), std::uint16_t(h));
  EXPECT_TRUE(f) << f.error().to_string();
  return f ? *f : GifFrame{};
}

TEST(GifQuantiser, SameFrameSameOutput) {
  for (const Bytes& px : {noise(320, 180, 1), gradient(320, 180, core::project::background_gradient("aurora"))}) {
    GifFrame a = convert(px, 320, 180), b = convert(px, 320, 180);
    EXPECT_EQ(a.palette, b.palette);
    EXPECT_EQ(a.indices, b.indices);
    EXPECT_EQ(a.palette.size(), kColours * 3);
    EXPECT_EQ(a.indices.size(), 320u * 180u);
    // Opaque, drawn over, no delay until the writer's caller sets one.
    EXPECT_FALSE(a.transparent);
    EXPECT_EQ(a.disposal, kDisposeKeep);
    EXPECT_EQ(a.delay_cs, 0);
  }
}

TEST(GifQuantiser, SixteenFlatColoursWithinFourLevels) {
  // A 4 x 4 grid of 80 x 45 blocks, each its own colour, alpha ignored.
  const int w = 320, h = 180;
  std::array<std::array<std::uint8_t, 3>, 16> colours;
  for (int i = 0; i < 16; ++i)
    colours[i] = {std::uint8_t((i * 97 + 13) % 256), std::uint8_t((i * 53 + 200) % 256), std::uint8_t((i * 181) % 256)};
  Bytes px(std::size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const auto& c = colours[(y / 45) * 4 + x / 80];
      std::uint8_t* p = px.data() + (std::size_t(y) * w + x) * 4;
      p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = std::uint8_t(x);
    }
  GifFrame f = convert(px, w, h);
  int worst = 0;
  for (std::size_t i = 0; i < f.indices.size(); ++i)
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(f.palette[f.indices[i] * 3 + c] - px[i * 4 + c]));
  EXPECT_LE(worst, 4);
}

TEST(GifQuantiser, IndexFindsNearestColour) {
  // The green-index search against every palette entry, by the sum of channel distances.
  const Bytes px = noise(160, 90, 5);
  Bytes rgb;
  for (std::size_t i = 0; i < px.size(); i += 4) rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
  const NeuQuant nq(rgb, kSpeed);
  const Bytes pal = nq.palette();
  std::mt19937 rng(9);
  for (int n = 0; n < 5000; ++n) {
    const std::uint8_t c[3] = {std::uint8_t(rng()), std::uint8_t(rng()), std::uint8_t(rng())};
    auto dist = [&](std::size_t k) {
      return std::abs(pal[k * 3] - c[0]) + std::abs(pal[k * 3 + 1] - c[1]) + std::abs(pal[k * 3 + 2] - c[2]);
    };
    int best = 1 << 30;
    for (std::size_t k = 0; k < kColours; ++k) best = std::min(best, dist(k));
    ASSERT_EQ(dist(nq.index_of(c[0], c[1], c[2])), best) << int(c[0]) << " " << int(c[1]) << " " << int(c[2]);
  }
}

TEST(GifQuantiser, PsnrOfGradientAndBusyPicture) {
  const Bytes aurora = gradient(640, 360, core::project::background_gradient("aurora"));
  const double smooth = psnr(convert(aurora, 640, 360), aurora);
  RecordProperty("aurora_psnr_db", std::to_string(smooth));
  std::printf("PSNR aurora 640x360: %.2f dB\n", smooth);
  EXPECT_GE(smooth, 35.0);

  // A busy test picture with text, ramps and saturated colours.
  TempDir dir;
  ASSERT_TRUE(test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360", "-frames:v", "1", "-f", "rawvideo",
                            "-pix_fmt", "rgba", (dir / "f.rgba").string()}));
  const Bytes busy = read_all(dir / "f.rgba");
  ASSERT_EQ(busy.size(), 640u * 360u * 4u);
  const double b = psnr(convert(busy, 640, 360), busy);
  std::printf("PSNR testsrc2 640x360: %.2f dB\n", b);
  EXPECT_GE(b, 28.0);
}

TEST(GifQuantiser, SmallAndBadInput) {
  // Below the sampling threshold every pixel is learnt, but a few samples train the network
  // only a little: a sane frame, not a close one.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{2, 2}, std::pair{7, 3}, std::pair{30, 20}}) {
    Bytes px = noise(w, h, 7);
    GifFrame f = convert(px, w, h);
    EXPECT_EQ(f.indices.size(), std::size_t(w) * h);
    EXPECT_GE(psnr(f, px), 12.0) << w << "x" << h;
  }
  Bytes px = noise(4, 4, 1);
  auto empty = from_rgba(px, 0, 4);
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().is(GifError::Input));
  auto short_input = from_rgba(std::span(px).first(63), 4, 4);
  ASSERT_FALSE(short_input);
  EXPECT_EQ(short_input.error().to_string(), "63 bytes for a 4x4 RGBA frame of 64");
  // Any speed is clamped, and 1 (every pixel) still gives a palette.
  EXPECT_TRUE(from_rgba(px, 4, 4, 0));
  EXPECT_TRUE(from_rgba(px, 4, 4, 1000));
}

// ---- the file ----

// Writes frames of w x h noise with the given delays; the frames written are returned.
std::vector<GifFrame> write_gif(const std::filesystem::path& p, int w, int h, std::vector<std::uint16_t> delays) {
  std::vector<GifFrame> frames;
  auto out = Writer::create(p, std::uint16_t(w), std::uint16_t(h));
  EXPECT_TRUE(out) << out.error().to_string();
  if (!out) return frames;
  EXPECT_TRUE((*out)->put_loop());
  for (std::size_t k = 0; k < delays.size(); ++k) {
    GifFrame f = convert(noise(w, h, unsigned(k)), w, h);
    f.delay_cs = delays[k];
    auto r = (*out)->put_frame(f);
    EXPECT_TRUE(r) << r.error().to_string();
    frames.push_back(std::move(f));
  }
  auto done = std::move(**out).finish();
  EXPECT_TRUE(done) << done.error().to_string();
  return frames;
}

TEST(GifFile, BytesInOrder) {
  TempDir dir;
  const int w = 300, h = 20;  // noise: LZW data of many full sub-blocks
  const std::vector<std::uint16_t> delays = {7, 6, 7};
  write_gif(dir / "a.gif", w, h, delays);
  const Bytes b = read_all(dir / "a.gif");
  ASSERT_GT(b.size(), 13u);
  std::size_t at = 0;
  auto take = [&](std::size_t n) {
    EXPECT_LE(at + n, b.size());
    Bytes out(b.begin() + std::ptrdiff_t(std::min(at, b.size())),
              b.begin() + std::ptrdiff_t(std::min(at + n, b.size())));
    at += n;
    return out;
  };
  EXPECT_EQ(take(6), Bytes({'G', 'I', 'F', '8', '9', 'a'}));
  EXPECT_EQ(take(7), Bytes({44, 1, 20, 0, 0x80, 0, 0}));  // 300 x 20 little-endian, 2-entry table
  EXPECT_EQ(take(6), Bytes(6, 0));
  const Bytes netscape = {0x21, 0xFF, 0x0B, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0};
  EXPECT_EQ(take(netscape.size()), netscape);
  for (std::uint16_t delay : delays) {
    SCOPED_TRACE(delay);
    // Control extension: do not dispose, no transparency.
    EXPECT_EQ(take(8), Bytes({0x21, 0xF9, 4, 0x04, std::uint8_t(delay), 0, 0, 0}));
    // Descriptor over the canvas, a local table of 256 entries.
    EXPECT_EQ(take(10), Bytes({0x2C, 0, 0, 0, 0, 44, 1, 20, 0, 0x87}));
    take(256 * 3);
    EXPECT_EQ(take(1), Bytes({8}));  // LZW minimum code size
    int blocks = 0;
    for (;;) {
      Bytes len = take(1);
      if (len.empty() || len[0] == 0) break;
      ++blocks;
      take(len[0]);  // a length byte caps a sub-block at 255
    }
    EXPECT_GT(blocks, 1);
  }
  EXPECT_EQ(take(1), Bytes({0x3B}));
  EXPECT_EQ(at, b.size());
}

TEST(GifFile, ReadersAgree) {
  TempDir dir;
  const int w = 64, h = 48;
  const std::vector<GifFrame> frames = write_gif(dir / "a.gif", w, h, {7, 6, 7, 7, 6});

  int err = 0;
  GifFileType* in = DGifOpenFileName((dir / "a.gif").c_str(), &err);
  ASSERT_NE(in, nullptr) << GifErrorString(err);
  ASSERT_EQ(DGifSlurp(in), GIF_OK) << GifErrorString(in->Error);
  EXPECT_EQ(in->SWidth, w);
  EXPECT_EQ(in->SHeight, h);
  ASSERT_EQ(in->ImageCount, 5);
  for (int k = 0; k < in->ImageCount; ++k) {
    const SavedImage& img = in->SavedImages[k];
    ASSERT_NE(img.ImageDesc.ColorMap, nullptr);
    EXPECT_EQ(img.ImageDesc.ColorMap->ColorCount, 256);
    EXPECT_TRUE(std::equal(frames[k].indices.begin(), frames[k].indices.end(), img.RasterBits)) << k;
    GraphicsControlBlock gcb;
    ASSERT_EQ(DGifSavedExtensionToGCB(in, k, &gcb), GIF_OK);
    EXPECT_EQ(gcb.DelayTime, frames[k].delay_cs);
    EXPECT_EQ(gcb.DisposalMode, DISPOSE_DO_NOT);
    EXPECT_EQ(gcb.TransparentColor, NO_TRANSPARENT_COLOR);
  }
  DGifCloseFile(in, &err);

  EXPECT_EQ(test::probe(dir / "a.gif", "v:0", "stream=codec_name,width,height,nb_read_frames", true), "gif\n64\n48\n5");
}

TEST(GifFile, FailuresAreReported) {
  TempDir dir;
  // No folder: the system's text.
  auto none = Writer::create(dir / "missing" / "a.gif", 4, 4);
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().is(GifError::Io));
  EXPECT_EQ(none.error().to_string(), "No such file or directory");

  // A full disk: a small file fails only when the buffer is written out at the end; a large
  // frame fails on the way, and that failure sticks.
  for (int side : {4, 200}) {
    SCOPED_TRACE(side);
    auto out = Writer::create("/dev/full", std::uint16_t(side), std::uint16_t(side));
    ASSERT_TRUE(out);
    EXPECT_TRUE((*out)->put_loop());
    auto r = (*out)->put_frame(convert(noise(side, side, 3), side, side));
    EXPECT_EQ(bool(r), side == 4);
    if (!r) {
      EXPECT_EQ((*out)->put_frame(convert(noise(side, side, 3), side, side)).error(), r.error());
    }
    auto done = std::move(**out).finish();
    ASSERT_FALSE(done);
    EXPECT_TRUE(done.error().is(GifError::Io));
    EXPECT_EQ(done.error().to_string(), "No space left on device");
  }

  // Frames that do not fit the canvas.
  auto out = Writer::create(dir / "b.gif", 8, 8);
  ASSERT_TRUE(out);
  GifFrame good = convert(noise(8, 8, 1), 8, 8);
  GifFrame wrong_size = convert(noise(8, 4, 1), 8, 4);
  GifFrame odd_palette = good;
  odd_palette.palette.resize(3 * 100);
  GifFrame few_indices = good;
  few_indices.indices.pop_back();
  for (const GifFrame* f : {&wrong_size, &odd_palette, &few_indices}) {
    auto r = (*out)->put_frame(*f);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(GifError::Input)) << r.error().to_string();
  }
  // Refused frames write nothing: the file stays whole.
  EXPECT_TRUE((*out)->put_frame(good));
  EXPECT_TRUE(std::move(**out).finish());
  int err = 0;
  GifFileType* in = DGifOpenFileName((dir / "b.gif").c_str(), &err);
  ASSERT_NE(in, nullptr);
  EXPECT_EQ(DGifSlurp(in), GIF_OK);
  EXPECT_EQ(in->ImageCount, 1);
  DGifCloseFile(in, &err);
}

TEST(GifFile, ReleasedWriterLeavesReadableFile) {
  TempDir dir;
  {
    auto out = Writer::create(dir / "a.gif", 16, 16);
    ASSERT_TRUE(out);
    ASSERT_TRUE((*out)->put_loop());
    ASSERT_TRUE((*out)->put_frame(convert(noise(16, 16, 2), 16, 16)));
  }
  const Bytes b = read_all(dir / "a.gif");
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.back(), 0x3B);
  EXPECT_EQ(test::probe(dir / "a.gif", "v:0", "stream=nb_read_frames", true), "1");
}

}  // namespace
}  // namespace orv::media::gif
