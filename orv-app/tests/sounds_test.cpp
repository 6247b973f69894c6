/*
 * Checks how a track becomes waveform peaks and how the sounds of a take are loaded from its
 * folder. The waveform tests build small tracks in memory whose peaks can be worked out by hand.
 * The SoundsTake tests write real WAV files, call load_sounds and compare the microphone with the
 * same processing done directly. What links one load to the next is the folder: a processed
 * microphone is stored there under a name that depends on the mode, and a later load reads it
 * back. Several tests therefore compare the list of files as well as the samples.
 */
#include "orv/app/sounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <thread>

#include <orv/core/audio.hpp>
#include <orv/core/voice.hpp>
#include <orv/media/decoder.hpp>

#include "app_test_support.hpp"
#include "log_capture.hpp"
#include "take_fixture.hpp"

namespace lumivo {
namespace {

namespace core = orv::core;
namespace decoder = orv::media::decoder;
namespace fs = std::filesystem;

core::SharedTrack shared(core::AudioTrack t) { return std::make_shared<const core::AudioTrack>(std::move(t)); }

// A mono track of `peaks` chunks, chunk i holding the sample value i + 1 once.
core::AudioTrack counted_chunks(std::size_t peaks) {
  core::AudioTrack t;
  t.channels = 1;
  t.samples.assign(peaks * sounds::kPeakFrames, 0);
  // A different value in each chunk lets a test tell which peaks were dropped, not just how many.
  // The value has to fit 16 bits, which limits `peaks` to 32767.
  for (std::size_t i = 0; i < peaks; ++i) t.samples[i * sounds::kPeakFrames + 7] = static_cast<std::int16_t>(i + 1);
  return t;
}

TEST(Waveform, OffsetsShiftThePeaks) {
  struct Case {
    double offset;
    std::size_t zeros;    // leading zero peaks
    std::size_t dropped;  // peaks dropped from the front
  };
  // There are 20 peaks a second, so 0.5 s puts 10 zeros in front, and -0.12 s is -2.4 peaks, which
  // rounds to 2 dropped. 0.024 s is 0.48 peaks and rounds to none. NaN counts as no offset.
  const Case cases[] = {
      {0.5, 10, 0},  {-0.12, 0, 2},  {0.025, 1, 0},                         // 0.5 peaks round away from zero
      {0.024, 0, 0}, {-0.025, 0, 1}, {std::nan(""), 0, 0}, {-100.0, 0, 5},  // more than there are: all of them
  };
  const auto track = shared(counted_chunks(5));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    const auto w = sounds::waveform(std::pair{track, c.offset});
    ASSERT_EQ(w.size(), 5 + c.zeros - c.dropped);
    for (std::size_t i = 0; i < c.zeros; ++i) EXPECT_EQ(w[i], 0.0f);
    for (std::size_t i = c.zeros; i < w.size(); ++i) {
      // With two peaks dropped, w[0] is the third chunk, 3 / 32768; with ten zeros in front, w[10]
      // is the first, 1 / 32768.
      EXPECT_EQ(w[i], static_cast<float>(i - c.zeros + c.dropped + 1) / 32768.0f);
    }
  }
}

// The cap bounds the memory that a broken offset could claim, infinity included. The track's own
// peaks still follow the zeros. A huge negative offset needs no cap, as it can only drop what is
// there.
TEST(Waveform, HugeOffsetsAreCappedAtOneDay) {
  const auto track = shared(counted_chunks(2));
  for (double offset : {1e12, std::numeric_limits<double>::infinity(), 86400.0 * 3}) {
    const auto w = sounds::waveform(std::pair{track, offset});
    ASSERT_EQ(w.size(), sounds::kMaxLeadPeaks + 2) << offset;
    EXPECT_EQ(w[sounds::kMaxLeadPeaks - 1], 0.0f);
    EXPECT_EQ(w[sounds::kMaxLeadPeaks], 1.0f / 32768.0f);
  }
  EXPECT_TRUE(sounds::waveform(std::pair{track, -1e300}).empty());
}

TEST(Waveform, PeaksOfChunks) {
  core::AudioTrack t;
  t.channels = 2;
  // chunk 0 silent, chunk 1 holds -32768 in its right channel, chunk 2 (short) 16384
  t.samples.assign(2 * (2 * sounds::kPeakFrames + 10), 0);
  // Samples are interleaved, so the index is 2 * frame + channel. A peak is the largest magnitude
  // over both channels divided by 32768. The magnitude of -32768 does not fit in 16 bits, so it
  // must be taken in a wider type to give 1.0.
  t.samples[2 * (sounds::kPeakFrames + 5) + 1] = -32768;
  t.samples[2 * (2 * sounds::kPeakFrames + 9)] = 16384;
  const auto w = sounds::waveform(std::pair{shared(t), 0.0});
  EXPECT_EQ(w, (std::vector<float>{0.0f, 1.0f, 0.5f}));
  EXPECT_TRUE(sounds::waveform(std::nullopt).empty());
}

// A take folder with a microphone of one 440 Hz burst, and its project.
struct SoundsTake : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "take";
  core::Project project;

  void SetUp() override {
    fs::create_directories(dir);
    ASSERT_TRUE(decoder::write_wav(dir / "mic.wav", test::tone_track(1.0, 1, 440.0, 0.5, {{0.3, 0.6}})));
    project.source.mic_file = "mic.wav";
    project.source.mic_offset = 0.25;
    project.edit.mic_mode = core::MicMode::Standard;
  }
  // The reference result: reads and processes the recording directly, without going through
  // load_sounds or a cache. It needs mic.wav to be present.
  core::AudioTrack processed(core::MicMode mode) {
    auto raw = decoder::read_wav(dir / "mic.wav");
    return core::voice::process_mic(core::audio::load_track(*raw), mode);
  }
  std::vector<std::string> files() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted for comparison.
    // Directories and leftover temporary files are listed too, which lets an exact comparison
    // reveal them.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Both names a cache could have hold text that is no WAV. The result must come from the recording,
// and the folder must be the same afterwards.
TEST_F(SoundsTake, OffNeverTouchesACache) {
  project.edit.mic_mode = core::MicMode::Off;
  test::write_text(dir / "mic-standard.wav", "not a wav");
  test::write_text(dir / "mic-off.wav", "not a wav");
  const auto before = files();
  const auto s = sounds::load_sounds(dir, project);
  ASSERT_TRUE(s.mic);
  EXPECT_EQ(*s.mic->first, processed(core::MicMode::Off));
  EXPECT_EQ(s.mic->second, 0.25);
  EXPECT_EQ(files(), before);
  EXPECT_EQ(test::read_text(dir / "mic-standard.wav"), "not a wav");
  EXPECT_EQ(s.mic_wave.size(), 20u + 5u);  // 1 s of peaks after 0.25 s of zeros
  EXPECT_TRUE(s.system_wave.empty());
  EXPECT_FALSE(s.system);
  EXPECT_FALSE(s.music);
}

TEST_F(SoundsTake, StandardCacheIsWrittenThenTrusted) {
  const auto first = sounds::load_sounds(dir, project);
  ASSERT_TRUE(first.mic);
  const auto expected = processed(core::MicMode::Standard);
  EXPECT_EQ(*first.mic->first, expected);
  EXPECT_EQ(files(), (std::vector<std::string>{"mic-standard.wav", "mic.wav"}));

  // A planted cache is returned as it is, not compared with the recording.
  core::AudioTrack planted;
  // 0.1 s of a constant value, which cannot be mistaken for the processed one-second tone.
  planted.channels = 1;
  planted.samples.assign(4800, 1234);
  ASSERT_TRUE(decoder::write_wav(dir / "mic-standard.wav", planted));
  const auto second = sounds::load_sounds(dir, project);
  ASSERT_TRUE(second.mic);
  EXPECT_EQ(*second.mic->first, planted);

  // Deleted: processed and written again, 16-bit PCM at 48 kHz.
  fs::remove(dir / "mic-standard.wav");
  const auto third = sounds::load_sounds(dir, project);
  EXPECT_EQ(*third.mic->first, expected);
  const auto bytes = test::read_text(dir / "mic-standard.wav").value_or("");
  ASSERT_GE(bytes.size(), 44u);
  // Reads a little-endian 16-bit field of the WAV header. The sample rate takes four bytes, so it
  // is checked as two halves: 48000 fits in the low one and the high one is 0.
  const auto u16 = [&](std::size_t at) {
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
  };
  EXPECT_EQ(u16(20), 1);  // PCM
  EXPECT_EQ(u16(22), 1);  // channels of the processed track
  EXPECT_EQ(u16(24), 48000 & 0xFFFF);
  EXPECT_EQ(u16(26), 48000 >> 16);
  EXPECT_EQ(u16(34), 16);  // bits
  auto reread = decoder::read_wav(dir / "mic-standard.wav");
  ASSERT_TRUE(reread);
  EXPECT_EQ(core::audio::load_track(*reread), expected);
}

// The mode is part of the file name, so changing the level neither reuses nor removes the cache of
// another level.
TEST_F(SoundsTake, EachLevelHasItsOwnCache) {
  project.edit.mic_mode = core::MicMode::Loud;
  sounds::load_sounds(dir, project);
  project.edit.mic_mode = core::MicMode::NoiseReduction;
  sounds::load_sounds(dir, project);
  EXPECT_EQ(files(), (std::vector<std::string>{"mic-loud.wav", "mic-noise-reduction.wav", "mic.wav"}));
}

TEST_F(SoundsTake, TwoLoadsAtOnceLeaveAValidCacheAndNoTemporaryFile) {
  const auto expected = processed(core::MicMode::Standard);
  for (int round = 0; round < 3; ++round) {
    // Without this the later rounds would find a finished cache and the two threads would no
    // longer both have to process and write.
    fs::remove(dir / "mic-standard.wav");
    core::ProjectSounds a, b;
    std::thread t1([&] { a = sounds::load_sounds(dir, project); });
    std::thread t2([&] { b = sounds::load_sounds(dir, project); });
    // Both threads must have ended before a, b and the folder are looked at. Until then they share
    // only dir and project, which they read.
    t1.join();
    t2.join();
    ASSERT_TRUE(a.mic && b.mic);
    EXPECT_EQ(*a.mic->first, expected);
    EXPECT_EQ(*b.mic->first, expected);
    EXPECT_EQ(files(), (std::vector<std::string>{"mic-standard.wav", "mic.wav"}));
    auto cache = decoder::read_wav(dir / "mic-standard.wav");
    ASSERT_TRUE(cache);
    EXPECT_EQ(core::audio::load_track(*cache), expected);
  }
}

TEST_F(SoundsTake, ACacheThatCannotBeWrittenIsSilentlyMissing) {
  // A directory under the cache's name: the rename fails, the temporary file goes.
  fs::create_directory(dir / "mic-standard.wav");
  // Captures from debug level up, so even a quiet message about the failed write would fail the
  // test.
  test::TargetLog log("lumivo::sounds", spdlog::level::debug);
  const auto s = sounds::load_sounds(dir, project);
  ASSERT_TRUE(s.mic);
  EXPECT_EQ(*s.mic->first, processed(core::MicMode::Standard));
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(files(), (std::vector<std::string>{"mic-standard.wav", "mic.wav"}));
}

// Each track fails by itself: a missing microphone does not stop the other two from being tried,
// and the warnings come in the order microphone, system, music. Only the start of each line is
// compared, as the rest is the detail of the error.
TEST_F(SoundsTake, UnreadableTracksWarnAndAreLeftOut) {
  project.source.mic_file = "gone.wav";
  project.source.system_file = "system.wav";
  test::write_text(dir / "system.wav", "RIFF garbage");
  project.edit.music = core::Music{"music-20260101-120000.mp3", "Song", 1.0f, false};
  test::TargetLog log("lumivo::sounds");
  const auto s = sounds::load_sounds(dir, project);
  EXPECT_FALSE(s.mic);
  EXPECT_FALSE(s.system);
  EXPECT_FALSE(s.music);
  EXPECT_TRUE(s.mic_wave.empty());
  EXPECT_TRUE(s.system_wave.empty());
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("warning skipping gone.wav: audio file error: ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("warning skipping system.wav: audio file error: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("warning music music-20260101-120000.mp3: ")) << lines[2];
}

TEST_F(SoundsTake, MusicAndSystemAudioLoad) {
  project.edit.mic_mode = core::MicMode::Off;
  project.source.system_file = "system.wav";
  project.source.system_offset = -0.1;
  ASSERT_TRUE(decoder::write_wav(dir / "system.wav", test::tone_track(1.0, 2, 880.0, 0.2, {{0.0, 1.0}})));
  ASSERT_TRUE(decoder::write_wav(dir / "music.wav", test::tone_track(0.5, 2, 220.0, 0.3, {{0.0, 0.5}})));
  project.edit.music = core::Music{"music.wav", "Song", 1.0f, false};
  const auto s = sounds::load_sounds(dir, project);
  ASSERT_TRUE(s.system);
  EXPECT_EQ(s.system->second, -0.1);
  EXPECT_EQ(s.system->first->channels, 2u);
  // The offset of -0.1 s drops two of the 20 peaks from the waveform only; the track is returned
  // with its offset beside it.
  EXPECT_EQ(s.system_wave.size(), 20u - 2u);
  ASSERT_TRUE(s.music);
  // Half a second at 48 kHz, counted in frames, so the two channels do not double it.
  EXPECT_EQ(core::audio::frames(*s.music), 24000u);
}

}  // namespace
}  // namespace lumivo
