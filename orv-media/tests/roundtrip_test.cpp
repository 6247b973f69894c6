// Encoder and decoder together: three seconds of known colours and a 1 kHz tone through
// Mp4Encoder, read back by ffprobe, VideoDecoder and decode_audio_file.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <orv/media/decoder.hpp>
#include <orv/media/encoder.hpp>

#include "media_support.hpp"

namespace orv::media {
namespace {

// The literals further down hang on these: 800 audio samples per picture is 48000 / kFps, 180
// frames is kFps * kSeconds, and 144000 is 48000 * kSeconds. A change here has to be carried into
// them.
constexpr std::uint32_t kW = 640, kH = 360, kFps = 60;
constexpr int kSeconds = 3;

struct Rgb {
  int r, g, b;
};
// Quadrant colours of each second: top left, top right, bottom left, bottom right.
const Rgb kColours[kSeconds][4] = {
    {{200, 40, 40}, {40, 180, 60}, {50, 60, 200}, {230, 230, 230}},
    {{40, 40, 40}, {220, 200, 60}, {60, 200, 200}, {180, 60, 170}},
    {{128, 128, 128}, {90, 30, 150}, {240, 140, 40}, {20, 100, 40}},
};

// The second's picture as BGRA, rows bottom first.
std::vector<std::uint8_t> picture(int second) {
  std::vector<std::uint8_t> f(std::size_t{kW} * kH * 4);
  for (std::uint32_t row = 0; row < kH; ++row) {
    const std::uint32_t y = kH - 1 - row;  // the row's place from the top
    for (std::uint32_t x = 0; x < kW; ++x) {
      // Bit 1 of the index picks the half from the top, bit 0 the side: x = 400, y = 100 gives 0 +
      // 1, top right.
      const Rgb& c = kColours[second][(y >= kH / 2 ? 2 : 0) + (x >= kW / 2 ? 1 : 0)];
      std::uint8_t* p = f.data() + (std::size_t{row} * kW + x) * 4;
      p[0] = static_cast<std::uint8_t>(c.b);
      p[1] = static_cast<std::uint8_t>(c.g);
      p[2] = static_cast<std::uint8_t>(c.r);
      p[3] = 255;
    }
  }
  return f;
}

// Power of `hz` in the samples of one channel (Goertzel).
double goertzel(const std::vector<float>& s, std::size_t channels, double hz, double rate) {
  // Stepping by `channels` reads just the first channel of interleaved samples. For 1000 Hz at
  // 48000 the factor is 2 cos(7.5 degrees), about 1.983.
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / rate);
  double a = 0, b = 0;
  for (std::size_t i = 0; i < s.size(); i += channels) {
    const double c = s[i] + k * a - b;
    b = a;
    a = c;
  }
  // The result is not divided by the length, so it is only good for comparing frequencies over the
  // same samples.
  return a * a + b * b - k * a * b;
}

TEST(RoundTrip, ColoursAndToneThroughTheEncoder) {
  test::TempDir dir;
  const auto file = dir / "round.mp4";
  auto enc = Mp4Encoder::create(file, {kW, kH, kFps, 3'000'000, AudioSettings{48000, 2}});
  ASSERT_TRUE(enc) << enc.error().message();
  // Counts on across frames: a period is 48 samples and 800 is no multiple of it, so starting
  // again at each frame would make the tone jump.
  std::uint64_t sample = 0;
  for (int second = 0; second < kSeconds; ++second) {
    const auto frame = picture(second);
    // Each pass pushes one picture and the 1/60 second of sound that belongs to it, so both
    // streams advance together.
    for (std::uint32_t k = 0; k < kFps; ++k) {
      ASSERT_TRUE(enc->push_video(frame));
      std::vector<std::uint8_t> audio(800 * 4);
      for (std::size_t i = 0; i < 800; ++i, ++sample) {
        const auto v =
            static_cast<std::int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * 1000 * sample / 48000.0)));
        for (int c = 0; c < 2; ++c) {
          // Low byte first, the same value in both channels: -2 becomes FE FF twice.
          audio[i * 4 + c * 2] = static_cast<std::uint8_t>(v & 0xFF);
          audio[i * 4 + c * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
        }
      }
      ASSERT_TRUE(enc->push_audio(audio));
    }
  }
  auto done = std::move(*enc).finish();
  ASSERT_TRUE(done) << done.error().message();

  EXPECT_EQ(test::probe(file, "v:0", "stream=codec_name,profile"), "h264\nHigh");
  EXPECT_EQ(test::probe(file, "v:0", "stream=r_frame_rate,avg_frame_rate"), "60/1\n60/1");
  EXPECT_EQ(test::probe(file, "v:0", "stream=nb_read_frames", true), "180");
  // ffprobe prints the fields in its own order, not in the order asked for.
  EXPECT_EQ(test::probe(file, "v:0", "stream=color_space,color_range,sample_aspect_ratio"), "1:1\ntv\nbt709");
  EXPECT_EQ(test::probe(file, "a:0", "stream=codec_name,sample_rate,channels"), "aac\n48000\n2");

  auto dec = VideoDecoder::open_nv12(file);
  ASSERT_TRUE(dec) << dec.error().message();
  EXPECT_EQ(dec->mode(), DecodeMode::Nv12);
  EXPECT_NEAR(dec->duration(), 3.0, 0.05);
  int frames = 0;
  for (;; ++frames) {
    auto f = dec->next_frame();
    ASSERT_TRUE(f) << f.error().message();
    // An empty result without an error is the end of the stream, and `frames` then holds the
    // number of pictures read.
    if (!*f) break;
    ASSERT_EQ((*f)->width, kW);
    ASSERT_EQ((*f)->height, kH);
    EXPECT_NEAR((*f)->t, frames / 60.0, 1e-6);
    // Frames 30, 90 and 150 lie far from the colour changes at 60 and 120.
    if (frames % 60 != 30) continue;  // the middle of each second
    for (int q = 0; q < 4; ++q) {
      // The quadrant's centre, away from edges that lossy coding blurs: q = 3 gives x = 480, y =
      // 270. Rows count from the top here, unlike the encoder's input.
      const std::size_t x = (q % 2) * kW / 2 + kW / 4, y = (q / 2) * kH / 2 + kH / 4;
      const std::uint8_t* p = (*f)->rgba.data() + (y * kW + x) * 4;
      const Rgb& want = kColours[frames / 60][q];
      EXPECT_NEAR(p[0], want.r, 3) << "frame " << frames << " quadrant " << q;
      EXPECT_NEAR(p[1], want.g, 3) << "frame " << frames << " quadrant " << q;
      EXPECT_NEAR(p[2], want.b, 3) << "frame " << frames << " quadrant " << q;
      EXPECT_EQ(p[3], 255);
    }
  }
  EXPECT_EQ(frames, 180);

  auto sound = decoder::decode_audio_file(file);
  ASSERT_TRUE(sound) << sound.error().message();
  EXPECT_EQ(sound->rate, 48000u);
  EXPECT_EQ(sound->channels, 2u);
  const double length = static_cast<double>(sound->samples.size()) / 2;
  // AAC codes blocks of 1024 samples, so the length may be off by up to one block.
  EXPECT_NEAR(length, 144000.0, 1024.0);
  const double tone = goertzel(sound->samples, 2, 1000, 48000);
  for (double other : {500.0, 1500.0, 3000.0}) EXPECT_GT(tone, 1000 * goertzel(sound->samples, 2, other, 48000));
  // Level: 12000 / 32768 of full scale.
  double sum = 0;
  // Both channels count. A sine's RMS is its peak over the square root of two: 0.366 / 1.414 is
  // about 0.259.
  for (float v : sound->samples) sum += double(v) * v;
  EXPECT_NEAR(std::sqrt(sum / sound->samples.size()), 12000.0 / 32768 / std::sqrt(2.0), 0.01);
}

}  // namespace
}  // namespace orv::media
