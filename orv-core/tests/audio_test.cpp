/*
 * Checks the resampler, the conversion to 16-bit tracks and the gated mean against values worked
 * out by hand. Most tests walk a table of cases. The resampling tests take rate, frame count, read
 * position and channel mapping apart, mostly with a ramp whose output values tell where in the
 * input they were read. The load tests then check that load_track ends at 48000 Hz with one or two
 * channels, using the same 16-bit values as voice::to_i16.
 */
#include "orv/core/audio.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "orv/core/voice.hpp"

namespace orv::core {
namespace {

// A mono input whose value is its frame index, to read positions back from the output.
DecodedAudio ramp(std::uint32_t rate, std::size_t frames) {
  // Floats hold whole numbers exactly up to 2^24, far above the 48000 frames used here, so a held
  // or untouched frame can be compared with EXPECT_EQ.
  DecodedAudio in{std::vector<float>(frames), rate, 1};
  for (std::size_t i = 0; i < frames; ++i) in.samples[i] = float(i);
  return in;
}

// The expected count is in_frames x out_rate / in_rate, rounded: 3 x 48000 / 32000 = 4.5 gives 5,
// and 10 frames at rate 0 give 10 x 48000 / 1 = 480000.
TEST(AudioResample, FrameCounts) {
  struct Case {
    std::uint32_t in_rate;
    std::size_t in_frames;
    std::uint32_t out_rate;
    std::size_t out_frames;
  } cases[] = {
      {44100, 44100, 48000, 48000}, {16000, 16000, 48000, 48000},
      {48000, 48000, 44100, 44100}, {44100, 1, 48000, 1},  // 1.088 rounds to 1
      {32000, 3, 48000, 5},                                // 4.5 rounds away from zero
      {0, 10, 48000, 480000},                              // rate 0 divides as 1
      {48000, 0, 48000, 0},
  };
  for (const Case& c : cases) {
    const DecodedAudio out = audio::resample(ramp(c.in_rate, c.in_frames), c.out_rate, 1);
    EXPECT_EQ(out.samples.size(), c.out_frames) << c.in_rate << " Hz, " << c.in_frames << " frames";
    EXPECT_EQ(out.rate, c.out_rate);
  }
}

TEST(AudioResample, PositionsOfOutputFrames) {
  // 44100 -> 48000: output k lies at k x 0.91875; frame 47999 at 44099.08 holds the last frame.
  const DecodedAudio up = audio::resample(ramp(44100, 44100), 48000, 1);
  ASSERT_EQ(up.samples.size(), 48000u);
  EXPECT_FLOAT_EQ(up.samples[1], 0.91875f);
  // Output 47998 lies at 47998 x 0.91875 = 44098.1625. Neighbouring floats are about 0.004 apart
  // there, hence the tolerance of 0.01.
  EXPECT_NEAR(up.samples[47998], 44098.16f, 0.01f);
  EXPECT_EQ(up.samples[47999], 44099.0f);

  // 16000 -> 48000: three outputs per input with fractions 0, 1/3, 2/3.
  const DecodedAudio third = audio::resample(ramp(16000, 16000), 48000, 1);
  ASSERT_EQ(third.samples.size(), 48000u);
  // Frame 15998 is the last one with a successor to interpolate towards; outputs from 3 x 15999 =
  // 47997 on have only the last frame left.
  for (std::size_t i : {0u, 1u, 7000u, 15998u}) {
    EXPECT_FLOAT_EQ(third.samples[3 * i], float(i)) << i;
    EXPECT_NEAR(third.samples[3 * i + 1], float(i) + 1.0f / 3.0f, 1e-3) << i;
    EXPECT_NEAR(third.samples[3 * i + 2], float(i) + 2.0f / 3.0f, 1e-3) << i;
  }
  EXPECT_EQ(third.samples[47999], 15999.0f);  // past the last input frame it is held
}

TEST(AudioResample, EmptyInputKeepsRequestedFormat) {
  // The second and third inputs hold samples but no whole frame: one sample for two channels, two
  // samples for six.
  const DecodedAudio cases[] = {{{}, 44100, 2}, {{0.5f}, 44100, 2}, {{0.1f, 0.2f}, 48000, 6}};
  for (const DecodedAudio& in : cases) {
    const DecodedAudio out = audio::resample(in, 22050, 3);
    EXPECT_TRUE(out.samples.empty());
    EXPECT_EQ(out.rate, 22050u);
    EXPECT_EQ(out.channels, 3u);
  }
}

TEST(AudioResample, ChannelMapping) {
  // Two frames at 48000 Hz, so the values pass through unchanged.
  struct Case {
    const char* what;
    DecodedAudio in;
    std::uint16_t channels;
    std::vector<float> expected;
  } cases[] = {
      {"stereo kept", {{1, 2, 3, 4}, 48000, 2}, 2, {1, 2, 3, 4}},
      {"stereo to mono averages", {{1, 2, 3, 6}, 48000, 2}, 1, {1.5f, 4.5f}},
      {"three channels to mono", {{1, 2, 6, 3, 3, 3}, 48000, 3}, 1, {3, 3}},
      {"mono to stereo doubles", {{1, 2}, 48000, 1}, 2, {1, 1, 2, 2}},
      {"zero channels is mono", {{1, 2}, 48000, 0}, 2, {1, 1, 2, 2}},
      {"six channels keep the first two", {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}, 48000, 6}, 2, {1, 2, 7, 8}},
      {"stereo to four repeats the last", {{1, 2, 3, 4}, 48000, 2}, 4, {1, 2, 2, 2, 3, 4, 4, 4}},
      {"requested 0 is mono", {{1, 3, 5, 7}, 48000, 2}, 0, {2, 6}},
      {"trailing partial frame ignored", {{1, 2, 3, 4, 5}, 48000, 2}, 2, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio::resample(c.in, 48000, c.channels).samples, c.expected) << c.what;
  }

  // The mixdown happens before interpolation: halfway between (1+3)/2 and (5+7)/2.
  const DecodedAudio half = audio::resample({{1, 3, 5, 7}, 24000, 2}, 48000, 1);
  // Doubling the rate turns two frames into four and puts output 1 at input position 0.5.
  ASSERT_EQ(half.samples.size(), 4u);
  EXPECT_FLOAT_EQ(half.samples[1], 4.0f);
}

// Values are scaled by 32767 and rounded, halves away from zero: 0.5 gives 16383.5 and so 16384,
// and 0.2 gives 6553.4 and so 6553.
TEST(AudioLoadTrack, ChannelsAndConversion) {
  struct Case {
    const char* what;
    DecodedAudio in;
    std::size_t channels;
    std::vector<std::int16_t> expected;
  } cases[] = {
      {"mono", {{0.5f, -0.5f}, 48000, 1}, 1, {16384, -16384}},
      {"zero channels load as mono", {{1.0f, -1.0f}, 48000, 0}, 1, {32767, -32767}},
      {"stereo", {{0.25f, -0.25f}, 48000, 2}, 2, {8192, -8192}},
      {"six channels load as stereo", {{0.1f, 0.2f, 0.9f, 0.9f, 0.9f, 0.9f}, 48000, 6}, 2, {3277, 6553}},
      {"empty", {{}, 44100, 2}, 2, {}},
  };
  for (const Case& c : cases) {
    const AudioTrack t = audio::load_track(c.in);
    EXPECT_EQ(t.channels, c.channels) << c.what;
    EXPECT_EQ(t.samples, c.expected) << c.what;
  }
  // One second at 44100 Hz comes back as 48000 frames, so load_track resamples as well as
  // converting.
  EXPECT_EQ(audio::frames(audio::load_track(ramp(44100, 44100))), 48000u);
}

// Input is held to -1..1 before scaling, so the lowest result is -32767 and -32768 does not occur.
// NaN becomes 0.
TEST(AudioConversion, SixteenBitValues) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> in = {1.0f, -1.0f, 1.7f, -3.0f, 0.5f, -0.5f, 0.0f, nan, inf, -inf, 1.0f / 32767.0f};
  const std::vector<std::int16_t> expected = {32767, -32767, 32767, -32767, 16384, -16384, 0, 0, 32767, -32767, 1};
  EXPECT_EQ(voice::to_i16(in), expected);
  EXPECT_EQ(audio::load_track({in, 48000, 1}).samples, expected);
}

// The mean is taken over the powers themselves. With the gate at -4.0, 0.5 reads about -3.70 and
// passes, giving (1.0 + 0.5) / 2 = 0.75; when no block passes, the result is empty.
TEST(AudioGatedMean, BlocksStrictlyAboveTheGate) {
  // A power p has loudness -0.691 + 10 log10(p); 1e-7 reads -70.691, 1e-6 reads -60.691.
  struct Case {
    std::vector<double> powers;
    double gate;
    std::optional<double> expected;
  } cases[] = {
      {{}, -70, std::nullopt},         {{0.0, 1e-7}, -70, std::nullopt},
      {{1e-6, 1e-7, 3e-6}, -70, 2e-6}, {{1.0, 0.5}, -0.691, std::nullopt},  // 1.0 sits on the gate, not above it
      {{1.0, 0.5}, -4.0, 0.75},
  };
  for (const Case& c : cases) {
    const std::optional<double> m = audio::gated_mean(c.powers, c.gate);
    ASSERT_EQ(m.has_value(), c.expected.has_value()) << c.gate;
    if (m) {
      EXPECT_DOUBLE_EQ(*m, *c.expected);
    }
  }
}

}  // namespace
}  // namespace orv::core
