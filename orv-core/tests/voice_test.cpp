#include "orv/core/voice.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "../src/suppressor.hpp"

extern char** environ;

namespace orv::core {
namespace {

namespace fs = std::filesystem;
constexpr double two_pi = 2.0 * std::numbers::pi;

// ---- signals and tools ----

std::vector<float> tone(double hz, float amplitude, double seconds) {
  std::vector<float> s(std::size_t(seconds * 48000.0));
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = amplitude * float(std::sin(two_pi * hz * double(i) / 48000.0));
  return s;
}

std::vector<float> white_noise(float rms, double seconds, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> s(std::size_t(seconds * 48000.0));
  for (float& x : s) x = dist(rng);
  return s;
}

// Pink-ish noise (Paul Kellet's economy filter), scaled to `rms`.
std::vector<float> pink_noise(float rms, double seconds, unsigned seed) {
  std::vector<float> s = white_noise(1.0f, seconds, seed);
  float b0 = 0, b1 = 0, b2 = 0;
  double sum = 0;
  for (float& x : s) {
    b0 = 0.99765f * b0 + x * 0.0990460f;
    b1 = 0.96300f * b1 + x * 0.2965164f;
    b2 = 0.57000f * b2 + x * 1.0526913f;
    x = b0 + b1 + b2 + x * 0.1848f;
    sum += double(x) * x;
  }
  const float scale = rms / float(std::sqrt(sum / double(s.size())));
  for (float& x : s) x *= scale;
  return s;
}

double rms_db(std::span<const float> s) {
  double sum = 0;
  for (float x : s) sum += double(x) * x;
  return 10.0 * std::log10(sum / double(std::max<std::size_t>(s.size(), 1)) + 1e-20);
}

AudioTrack mono_track(std::span<const float> s) { return {voice::to_i16(s), 1}; }

std::vector<float> as_float(const AudioTrack& t) {
  std::vector<float> out(t.samples.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = float(t.samples[i]) / 32768.0f;
  return out;
}

struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orv-voice-XXXXXX").string();
    path = mkdtemp(tmpl.data());
  }
  ~TempDir() { fs::remove_all(path); }
};

// Runs a program with an argument list, its output into `log`; the exit status, or -1 when
// it cannot be started.
int run(const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void write_wav(const fs::path& path, std::span<const float> s) {
  std::ofstream f(path, std::ios::binary);
  auto u32 = [&](std::uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t bytes = std::uint32_t(s.size() * 4);
  f.write("RIFF", 4), u32(36 + bytes), f.write("WAVEfmt ", 8), u32(16), u16(3), u16(1), u32(48000), u32(48000 * 4),
      u16(4), u16(32), f.write("data", 4), u32(bytes);
  f.write(reinterpret_cast<const char*>(s.data()), bytes);
}

// 16-bit PCM WAV as decoded audio.
DecodedAudio read_wav16(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(f)), {});
  DecodedAudio out;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    std::uint32_t size = 0;
    std::memcpy(&size, &bytes[at + 4], 4);
    const std::string id(&bytes[at], 4);
    at += 8;
    if (id == "fmt ") {
      std::memcpy(&out.channels, &bytes[at + 2], 2);
      std::memcpy(&out.rate, &bytes[at + 4], 4);
    } else if (id == "data") {
      const std::size_t n = std::min<std::size_t>(size, bytes.size() - at) / 2;
      for (std::size_t i = 0; i < n; ++i) {
        std::int16_t v = 0;
        std::memcpy(&v, &bytes[at + 2 * i], 2);
        out.samples.push_back(float(v) / 32768.0f);
      }
      break;
    }
    at += size + (size & 1);
  }
  return out;
}

// A spoken sentence at 48000 Hz (espeak-ng), or empty when espeak-ng is missing.
std::vector<float> speech() {
  TempDir dir;
  const fs::path wav = dir.path / "speech.wav";
  const std::string text =
      "The quick brown fox jumps over the lazy dog. We record the screen and the voice, then edit the take.";
  if (run({"espeak-ng", "-w", wav.string(), text}, dir.path / "log") != 0) return {};
  return audio::resample(read_wav16(wav), 48000, 1).samples;
}

// Seconds of 10 ms frames whose RMS is above -40 dBFS.
double voiced_seconds(std::span<const float> s) {
  std::size_t n = 0;
  for (std::size_t f = 0; f * 480 < s.size(); ++f) {
    if (rms_db(s.subspan(f * 480, std::min<std::size_t>(480, s.size() - f * 480))) > -40.0) ++n;
  }
  return double(n) / 100.0;
}

std::vector<float> added(std::span<const float> a, std::span<const float> b) {
  std::vector<float> s(a.begin(), a.end());
  for (std::size_t i = 0; i < s.size() && i < b.size(); ++i) s[i] += b[i];
  return s;
}

// ---- loudness ----

// FFmpeg's ebur128 filter on the signal, to three decimals.
std::optional<double> ffmpeg_loudness(std::span<const float> s) {
  TempDir dir;
  write_wav(dir.path / "x.wav", s);
  const fs::path meta = dir.path / "meta.txt";
  const int rc =
      run({"ffmpeg", "-nostdin", "-hide_banner", "-nostats", "-i", (dir.path / "x.wav").string(), "-af",
           "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I:file=" + meta.string(), "-f", "null", "-"},
          dir.path / "log");
  if (rc != 0) return std::nullopt;
  std::ifstream f(meta);
  std::optional<double> last;
  for (std::string line; std::getline(f, line);) {
    if (line.rfind("lavfi.r128.I=", 0) == 0) last = std::stod(line.substr(13));
  }
  return last;
}

TEST(VoiceLoudness, AgreesWithFfmpegEbur128) {
  const std::vector<float> spoken = speech();
  if (spoken.empty()) GTEST_SKIP() << "espeak-ng missing";
  std::vector<float> quiet_speech = spoken;
  for (float& x : quiet_speech) x *= 0.05f;
  struct Case {
    const char* what;
    std::vector<float> signal;
  } cases[] = {
      {"speech", spoken},
      {"quiet speech", quiet_speech},
      {"1 kHz tone", tone(1000, 0.1f, 4)},
      {"100 Hz tone", tone(100, 0.5f, 3)},
      {"white noise", white_noise(0.02f, 5, 1)},
      {"pink noise", pink_noise(0.3f, 5, 2)},
      {"speech over noise", added(spoken, pink_noise(0.01f, 7, 3))},
  };
  for (const Case& c : cases) {
    const std::optional<double> reference = ffmpeg_loudness(c.signal);
    if (!reference) GTEST_SKIP() << "ffmpeg missing";
    const std::optional<float> ours = voice::loudness(c.signal);
    ASSERT_TRUE(ours) << c.what;
    EXPECT_NEAR(*ours, *reference, 0.1) << c.what;
  }
}

TEST(VoiceLoudness, BlocksAndGates) {
  EXPECT_FALSE(voice::loudness({}));
  EXPECT_FALSE(voice::loudness(std::vector<float>(48000, 0.0f)));
  EXPECT_FALSE(voice::loudness(tone(1000, 1e-4f, 2)));  // about -83 LUFS, below the absolute gate

  // A full-scale 997 Hz sine reads -3.01 LUFS.
  EXPECT_NEAR(*voice::loudness(tone(997, 1.0f, 3)), -3.01, 0.02);
  EXPECT_NEAR(*voice::loudness(tone(997, 0.1f, 3)), -23.01, 0.02);

  // 0.3 s makes three full chunks and one block; 0.25 s has a half chunk that is divided by
  // 4800 all the same, so its one block holds 5/6 of the power.
  const float full = *voice::loudness(tone(997, 0.5f, 0.3));
  const float short_one = *voice::loudness(tone(997, 0.5f, 0.25));
  EXPECT_NEAR(short_one - full, 10.0 * std::log10(5.0 / 6.0), 0.02);
  EXPECT_NEAR(full, 20.0 * std::log10(0.5) - 3.01, 0.03);  // the mean of three chunks, not a quarter of their sum

  // The relative gate drops blocks 10 LU below the ungated mean: a loud second next to a
  // quiet one reads as the loud one alone.
  std::vector<float> mixed = tone(997, 0.5f, 3);
  const std::vector<float> soft = tone(997, 0.005f, 3);
  mixed.insert(mixed.end(), soft.begin(), soft.end());
  EXPECT_NEAR(*voice::loudness(mixed), *voice::loudness(tone(997, 0.5f, 3)), 0.3);
}

// ---- chain steps ----

TEST(VoiceChain, HighPassResponse) {
  struct Case {
    double hz;
    double gain_db;
    double tolerance;
  } cases[] = {{20, -24.1, 0.3}, {80, -3.01, 0.05}, {1000, 0.0, 0.02}, {10000, 0.0, 0.02}};
  for (const Case& c : cases) {
    std::vector<float> s = tone(c.hz, 0.5f, 2);
    voice::high_pass(s);
    const std::span<const float> settled = std::span<const float>(s).subspan(48000);
    EXPECT_NEAR(rms_db(settled) - rms_db(std::span<const float>(tone(c.hz, 0.5f, 2)).subspan(48000)), c.gain_db,
                c.tolerance)
        << c.hz << " Hz";
  }
  std::vector<float> dc(48000, 0.5f);
  voice::high_pass(dc);
  EXPECT_LT(std::fabs(dc.back()), 1e-4f);
}

TEST(VoiceChain, NormalizeGainLimits) {
  struct Case {
    float input_lufs;
    float target;
    float expected_lufs;
  } cases[] = {
      {-50, -16, -26},  // +24 dB at most
      {-6, -16, -16},   // turned down by 10 dB
      {-30, -13, -13},
  };
  for (const Case& c : cases) {
    // A 997 Hz sine reads 20 log10(a) - 3.01 LUFS.
    std::vector<float> s = tone(997, std::pow(10.0f, (c.input_lufs + 3.01f) / 20.0f), 2);
    voice::normalize(s, c.target);
    EXPECT_NEAR(*voice::loudness(s), c.expected_lufs, 0.05) << c.input_lufs;
  }
  std::vector<float> silence(4800, 0.0f);
  voice::normalize(silence, -16);
  EXPECT_EQ(silence, std::vector<float>(4800, 0.0f));
}

TEST(VoiceChain, CompressorGainAboveThreshold) {
  // A steady level: the envelope settles on it, and the gain with it.
  struct Case {
    float level_db;
    float gain_db;
  } cases[] = {{-14, -8}, {-20, -4}, {-26, 0}, {-40, 0}};
  for (const Case& c : cases) {
    const float v = std::pow(10.0f, c.level_db / 20.0f);
    std::vector<float> s(240 * 200, v);
    voice::compress(s);
    EXPECT_NEAR(20.0f * std::log10(s.back() / v), c.gain_db, 0.01) << c.level_db;
    if (c.gain_db == 0) {
      EXPECT_EQ(s, std::vector<float>(s.size(), v)) << c.level_db;
    }
  }
  // The gain ramps within a block: the first block starts from 1 and heads for its own gain.
  std::vector<float> loud(480, 0.5f);
  voice::compress(loud);
  EXPECT_EQ(loud[0], 0.5f);
  EXPECT_LT(loud[239], loud[0]);
}

TEST(VoiceChain, CompressorEnvelopeAttackAndRelease) {
  // Gain of an envelope e (dBFS): 3:1 above -26.
  auto gain_db = [](double e_db) { return std::max(e_db + 26.0, 0.0) * -2.0 / 3.0; };
  // Loud blocks whose first envelope step (half way from 0) lands on -14 dBFS.
  const float v = 2.0f * std::pow(10.0f, -14.0f / 20.0f);
  std::vector<float> s(240 * 40, v);
  const float w = 0.01f;  // then a quiet stretch: the envelope releases slowly
  s.resize(240 * 60, w);
  voice::compress(s);
  const double v_db = 20.0 * std::log10(double(v));
  // Block k starts at the gain of block k - 1: attack 0.5 toward each block's RMS.
  EXPECT_NEAR(20.0 * std::log10(s[240] / v), -8.0, 0.01);
  EXPECT_NEAR(20.0 * std::log10(s[480] / v), gain_db(v_db + 20.0 * std::log10(0.75)), 0.01);
  EXPECT_NEAR(20.0 * std::log10(s[720] / v), gain_db(v_db + 20.0 * std::log10(0.875)), 0.01);
  // Release 0.06 per block from (almost) v toward w.
  double e = v;
  for (int k = 40; k < 45; ++k) e += (w - e) * 0.06;
  EXPECT_NEAR(20.0 * std::log10(s[240 * 45] / w), gain_db(20.0 * std::log10(e)), 0.01);
}

TEST(VoiceChain, LimiterAroundAPeak) {
  std::vector<float> s(5 * 240, 0.1f);
  s[2 * 240 + 100] = 1.78f;  // block 2: gain 0.89 / 1.78 = 0.5
  voice::limit(s);
  for (std::size_t j = 0; j < 240; ++j) {
    EXPECT_FLOAT_EQ(s[j], 0.1f) << j;                                            // block 0: gains 1 -> 1
    EXPECT_FLOAT_EQ(s[240 + j], 0.1f * (1.0f - 0.5f * float(j) / 240.0f)) << j;  // ramps toward 0.5
    if (j != 100) {
      EXPECT_LE(s[480 + j], 0.05f + 1e-7f) << j;  // 0.5 all through
    }
    EXPECT_FLOAT_EQ(s[720 + j], 0.1f * (0.5f + 0.5f * float(j) / 240.0f)) << j;  // back from 0.5
  }
  EXPECT_FLOAT_EQ(s[2 * 240 + 100], 0.89f);

  // A short last block keeps the divisor 240; NaN is no peak; zeros stay zeros.
  std::vector<float> tail(240 + 10, 0.1f);
  tail[5] = std::numeric_limits<float>::quiet_NaN();
  tail[245] = 1.78f;
  voice::limit(tail);
  EXPECT_FLOAT_EQ(tail[240 + 9], 0.1f * (0.5f + 0.0f * 9.0f / 240.0f));
  EXPECT_FLOAT_EQ(tail[239], 0.1f * (1.0f - 0.5f * 239.0f / 240.0f));
  std::vector<float> zeros(1000, 0.0f);
  voice::limit(zeros);
  EXPECT_EQ(zeros, std::vector<float>(1000, 0.0f));
}

TEST(VoiceChain, MonoMixdown) {
  EXPECT_EQ(voice::mono_mixdown({{16384, -16384, 8192, 8192, 1}, 2}), (std::vector<float>{0.0f, 0.25f}));
  EXPECT_EQ(voice::mono_mixdown({{-32768, 16384}, 1}), (std::vector<float>{-1.0f, 0.5f}));
  EXPECT_EQ(voice::mono_mixdown({{16384, 8192}, 0}), (std::vector<float>{0.5f, 0.25f}));
}

// ---- process_mic ----

TEST(VoiceProcessMic, ShapeOfTheResult) {
  const AudioTrack stereo{voice::to_i16(added(tone(440, 0.3f, 1.01), {})), 2};
  const AudioTrack empty{{}, 2};
  const AudioTrack silence{std::vector<std::int16_t>(9600, 0), 2};
  EXPECT_EQ(voice::process_mic(stereo, MicMode::Off), stereo);
  EXPECT_EQ(voice::process_mic(empty, MicMode::Off), empty);
  for (MicMode mode : {MicMode::Standard, MicMode::NoiseReduction, MicMode::Loud}) {
    const AudioTrack out = voice::process_mic(stereo, mode);
    EXPECT_EQ(out.channels, 1u) << int(mode);
    EXPECT_EQ(out.samples.size(), audio::frames(stereo)) << int(mode);
    EXPECT_EQ(voice::process_mic(empty, mode), (AudioTrack{{}, 1})) << int(mode);
    EXPECT_EQ(voice::process_mic(silence, mode), (AudioTrack{std::vector<std::int16_t>(4800, 0), 1})) << int(mode);
  }
}

TEST(VoiceProcessMic, LoudnessOfEachChain) {
  // A steady tone: nothing for the limiter to catch, so each chain lands on its target.
  const AudioTrack steady = mono_track(tone(997, 0.05f, 3));  // -29 LUFS
  EXPECT_NEAR(*voice::loudness(as_float(voice::process_mic(steady, MicMode::Standard))), -16.0, 0.05);
  EXPECT_NEAR(*voice::loudness(as_float(voice::process_mic(steady, MicMode::Loud))), -13.0, 0.05);

  // Speech: its peaks meet the limiter, which only ever turns down.
  std::vector<float> s = speech();
  if (s.empty()) GTEST_SKIP() << "espeak-ng missing";
  for (float& x : s) x *= 0.1f;
  const AudioTrack in = mono_track(s);
  struct Case {
    MicMode mode;
    float lufs;
  } cases[] = {{MicMode::Standard, -16}, {MicMode::NoiseReduction, -16}, {MicMode::Loud, -13}};
  for (const Case& c : cases) {
    const std::vector<float> out = as_float(voice::process_mic(in, c.mode));
    const float level = *voice::loudness(out);
    EXPECT_LE(level, c.lufs + 0.05f) << int(c.mode);
    EXPECT_GE(level, c.lufs - 2.5f) << int(c.mode);
    float peak = 0;
    for (float x : out) peak = std::max(peak, std::fabs(x));
    EXPECT_LE(peak, 0.8901f) << int(c.mode);
  }
}

// ---- the noise suppressor ----

TEST(VoiceSuppressor, OutputIsAlignedWithItsInput) {
  const std::vector<float> s = speech();
  if (s.empty()) GTEST_SKIP() << "espeak-ng missing";
  std::vector<float> in = s;
  voice::high_pass(in);
  std::vector<float> out = in;
  voice::suppress_noise(out);
  ASSERT_EQ(out.size(), in.size());
  int best = 0;
  double best_value = -1e300;
  for (int lag = -600; lag <= 600; ++lag) {
    double c = 0;
    for (std::size_t i = 600; i + 600 < in.size(); ++i) c += double(in[i]) * out[std::size_t(int(i) + lag)];
    if (c > best_value) best_value = c, best = lag;
  }
  EXPECT_EQ(best, 0);

  const AudioTrack processed = voice::process_mic(mono_track(s), MicMode::NoiseReduction);
  EXPECT_EQ(processed.samples.size(), s.size());
}

TEST(VoiceSuppressor, NoiseOnlyStretchesDrop) {
  const std::vector<float> s = speech();
  if (s.empty()) GTEST_SKIP() << "espeak-ng missing";
  // One second of noise, the sentence, one second of noise.
  std::vector<float> clean(48000, 0.0f);
  clean.insert(clean.end(), s.begin(), s.end());
  clean.resize(clean.size() + 48000, 0.0f);
  struct Case {
    const char* what;
    std::vector<float> noise;
  } cases[] = {
      {"pink -30 dBFS", pink_noise(0.03f, double(clean.size()) / 48000.0 + 0.1, 4)},
      {"white -40 dBFS", white_noise(0.01f, double(clean.size()) / 48000.0 + 0.1, 5)},
  };
  for (const Case& c : cases) {
    const AudioTrack in = mono_track(added(clean, c.noise));
    const std::vector<float> standard = as_float(voice::process_mic(in, MicMode::Standard));
    const std::vector<float> reduced = as_float(voice::process_mic(in, MicMode::NoiseReduction));
    // Both are normalised to the same loudness; compare the noise between them.
    const auto lead = [](const std::vector<float>& v) { return std::span<const float>(v).subspan(24000, 19200); };
    const auto tail = [](const std::vector<float>& v) { return std::span<const float>(v).last(43200); };
    EXPECT_LE(rms_db(lead(reduced)), rms_db(lead(standard)) - 6.0) << c.what;
    EXPECT_LE(rms_db(tail(reduced)), rms_db(tail(standard)) - 6.0) << c.what;
  }
}

TEST(VoiceSuppressor, ProbabilityTracksSpokenFrames) {
  const std::vector<float> s = speech();
  if (s.empty()) GTEST_SKIP() << "espeak-ng missing";
  // Spoken frames: those where the clean sentence is above `floor_db`. Frames found should
  // hold speech (above -40 dBFS); the spoken frames to find are those above the added noise.
  auto spoken = [&](double floor_db) {
    std::vector<bool> out;
    for (std::size_t f = 0; f * 480 < s.size(); ++f) {
      out.push_back(rms_db(std::span<const float>(s).subspan(f * 480, std::min<std::size_t>(480, s.size() - f * 480))) >
                    floor_db);
    }
    return out;
  };
  // Frames whose voice probability is above 0.75, one per 480 samples.
  auto voiced = [](std::span<const float> signal) {
    voice::Suppressor suppressor;
    std::array<float, 480> in{};
    std::array<float, 480> out{};
    std::vector<bool> above;
    for (std::size_t f = 0; f * 480 < signal.size(); ++f) {
      for (std::size_t j = 0; j < 480; ++j) in[j] = f * 480 + j < signal.size() ? signal[f * 480 + j] * 32768.0f : 0;
      above.push_back(suppressor.process_frame(in, out) > 0.75f);
    }
    return above;
  };
  struct Case {
    const char* what;
    std::vector<float> signal;
    double floor_db;
    double recall;     // of the frames above floor_db, found
    double precision;  // of the frames found, above -40 dBFS
  } cases[] = {
      // Measured: 0.92 / 0.94, 0.86 / 0.85, 0.79 / 0.87, 0.91 / 0.82, 0.88 / 0.86.
      {"clean", s, -40, 0.88, 0.9},
      {"pink -36 dBFS", added(s, pink_noise(0.015f, 7, 10)), -36, 0.8, 0.78},
      {"pink -30 dBFS", added(s, pink_noise(0.03f, 7, 11)), -30, 0.72, 0.8},
      {"white -40 dBFS", added(s, white_noise(0.01f, 7, 12)), -40, 0.85, 0.75},
      {"white -30 dBFS", added(s, white_noise(0.03f, 7, 12)), -30, 0.8, 0.8},
  };
  for (const Case& c : cases) {
    const std::vector<bool> audible = spoken(c.floor_db);
    const std::vector<bool> any = spoken(-40);
    const std::vector<bool> above = voiced(c.signal);
    std::size_t hit = 0, total = 0, found = 0, right = 0;
    for (std::size_t f = 0; f < audible.size(); ++f) {
      hit += audible[f] && above[f];
      total += audible[f];
      found += above[f];
      right += any[f] && above[f];
    }
    EXPECT_GE(double(hit) / double(total), c.recall) << c.what;
    EXPECT_GE(double(right) / double(std::max<std::size_t>(found, 1)), c.precision) << c.what;
  }
  // Noise alone: only the few frames while the noise estimate settles.
  for (const auto& noise : {pink_noise(0.03f, 6, 13), white_noise(0.05f, 6, 14), pink_noise(0.2f, 6, 15)}) {
    const std::vector<bool> above = voiced(noise);
    EXPECT_LE(std::count(above.begin(), above.end(), true), 6);
  }
}

TEST(VoiceSuppressor, SpeechSeconds) {
  const std::vector<float> s = speech();
  if (s.empty()) GTEST_SKIP() << "espeak-ng missing";
  const double voiced = voiced_seconds(s);
  ASSERT_GT(voiced, 3.0);
  struct Case {
    const char* what;
    std::vector<float> signal;
    double at_least;
    double at_most;
  } cases[] = {
      {"clean sentence", s, 0.8 * voiced, 10},
      {"sentence in pink noise", added(s, pink_noise(0.03f, 7, 6)), 0.8 * voiced, 10},
      {"sentence in white noise", added(s, white_noise(0.01f, 7, 7)), 0.8 * voiced, 10},
      {"pink noise alone", pink_noise(0.03f, 6, 8), 0, 0.1},
      {"loud white noise alone", white_noise(0.1f, 6, 9), 0, 0.1},
      {"hum alone", tone(50, 0.05f, 6), 0, 0.1},
      {"silence", std::vector<float>(48000, 0.0f), 0, 0},
      {"empty", {}, 0, 0},
  };
  for (const Case& c : cases) {
    const double seconds = voice::speech_seconds(mono_track(c.signal));
    EXPECT_GE(seconds, c.at_least) << c.what;
    EXPECT_LE(seconds, c.at_most) << c.what;
    EXPECT_DOUBLE_EQ(seconds, std::round(seconds * 100.0) / 100.0) << c.what;
  }
  // Stereo tracks are measured on their mixdown.
  std::vector<std::int16_t> both;
  for (std::int16_t v : mono_track(s).samples) both.insert(both.end(), {v, v});
  EXPECT_DOUBLE_EQ(voice::speech_seconds({both, 2}), voice::speech_seconds(mono_track(s)));
}

}  // namespace
}  // namespace orv::core
