// Audio benchmarks: the mix of one hour of output (plan plus windows of 1024 frames, as
// the player's callback asks for them) and voice processing of one hour of microphone in
// each mode. Figures are times and multiples of real time; the peer is a plain pass that
// copies the microphone into a stereo buffer, measured in the same process.
//
//   orv-core-audio_bench [minutes]   (default 60)
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

#include "orv/core/mixer.hpp"
#include "orv/core/voice.hpp"

#include "bench_support.hpp"

using namespace orv::core;
using orv::bench::best_seconds;

namespace {

// Speech-like sound: syllables of a voiced harmonic tone (120-220 Hz) of 80-300 ms with
// pauses, over a faint noise floor.
std::vector<std::int16_t> voice_like(std::size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> uni(0.0, 1.0);
  std::normal_distribution<double> floor_noise(0.0, 60.0);
  std::vector<std::int16_t> s(frames);
  std::size_t i = 0;
  while (i < frames) {
    const std::size_t pause = std::size_t(48000 * (0.03 + 0.4 * uni(rng) * uni(rng)));
    for (std::size_t k = 0; k < pause && i < frames; ++k, ++i) s[i] = std::int16_t(floor_noise(rng));
    const std::size_t len = std::size_t(48000 * (0.08 + 0.22 * uni(rng)));
    const double f0 = 120 + 100 * uni(rng);
    for (std::size_t k = 0; k < len && i < frames; ++k, ++i) {
      const double t = double(k) / 48000.0;
      const double env = std::sin(std::numbers::pi * double(k) / double(len));
      double v = 0;
      for (int h = 1; h <= 8; ++h) v += std::sin(2 * std::numbers::pi * f0 * h * t) / h;
      s[i] = std::int16_t(std::clamp(4000.0 * env * v + floor_noise(rng), -32768.0, 32767.0));
    }
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
  const double duration = minutes * 60.0;
  const std::size_t frames = std::size_t(duration * 48000.0);
  std::printf("audio bench over %.0f s of audio\n", duration);

  const auto mic = std::make_shared<const AudioTrack>(AudioTrack{voice_like(frames + 48000, 1), 1});

  // ---- mix ----
  {
    std::mt19937 rng(7);
    std::vector<std::int16_t> sys(2 * (frames + 48000));
    std::uniform_int_distribution<int> d(-3000, 3000);
    for (auto& x : sys) x = std::int16_t(d(rng));
    std::vector<std::int16_t> music(2 * 48000 * 180);
    for (auto& x : music) x = std::int16_t(d(rng));

    // The recording runs 10 % longer than the output: 60 segments with cuts between them,
    // two of them sped up.
    EditState edit;
    const double piece = duration * 1.1 / 60.0;
    for (int k = 0; k < 60; ++k) {
      const double a = k * piece;
      edit.timeline.segments.push_back({a, a + piece / 1.1, k % 25 == 3 ? 2.0 : 1.0});
    }
    edit.music = Music{"music.mp3", "music", 0.5f, true};
    edit.click_sound = true;
    ProjectSounds sounds;
    sounds.mic = {mic, 0.12};
    sounds.system = {std::make_shared<const AudioTrack>(AudioTrack{std::move(sys), 2}), 0.05};
    sounds.music = std::make_shared<const AudioTrack>(AudioTrack{std::move(music), 2});
    // 2000 clicks, all inside kept segments.
    std::vector<double> clicks(2000);
    std::uniform_int_distribution<std::size_t> which(0, edit.timeline.segments.size() - 1);
    std::uniform_real_distribution<double> within(0.0, 1.0);
    for (double& c : clicks) {
      const ClipSegment& seg = edit.timeline.segments[which(rng)];
      c = seg.src_start + within(rng) * (seg.src_end - seg.src_start);
    }

    MixPlan plan;
    const double plan_s = best_seconds(1, [&] { plan = mixer::build_plan(edit, sounds, clicks); });

    std::vector<float> window(2 * 1024);
    double checksum = 0;
    const double mix_s = best_seconds(1, [&] {
      for (std::uint64_t at = 0; at < plan.length; at += 1024) {
        mixer::mix(plan, at, window);
        checksum += window[0];
      }
    });

    // Peer: copy the microphone into stereo windows of the same size.
    double peer_sum = 0;
    const double peer_s = best_seconds(1, [&] {
      for (std::uint64_t at = 0; at < plan.length; at += 1024) {
        for (std::size_t i = 0; i < 1024; ++i) {
          const float v = float(mic->samples[std::min<std::uint64_t>(at + i, frames - 1)]) / 32768.0f;
          window[2 * i] = v;
          window[2 * i + 1] = v;
        }
        peer_sum += window[0];
      }
    });

    const double out_s = double(plan.length) / 48000.0;
    std::size_t moving = 0;
    for (const DuckRun& r : plan.duck) moving += r.gains.size();
    std::printf("build_plan: %.3f s (%zu segments, %zu clicks, %llu duck blocks, %zu held in runs)\n", plan_s,
                plan.segments.size(), plan.clicks.size(), static_cast<unsigned long long>(plan.duck_blocks), moving);
    std::printf("mix %.0f s of output: %.3f s, plan + mix %.0fx real time (aim 500x)\n", out_s, mix_s,
                out_s / (plan_s + mix_s));
    std::printf("peer stereo copy: %.3f s; mix / peer = %.1f  [checksums %g %g]\n", peer_s, mix_s / peer_s, checksum,
                peer_sum);
  }

  // ---- voice processing ----
  {
    const AudioTrack track{
        std::vector<std::int16_t>(mic->samples.begin(), mic->samples.begin() + std::ptrdiff_t(frames)), 1};
    double off_s = 0;
    for (MicMode mode : {MicMode::Off, MicMode::Standard, MicMode::NoiseReduction, MicMode::Loud}) {
      AudioTrack out;
      const double s = best_seconds(1, [&] { out = voice::process_mic(track, mode); });
      if (mode == MicMode::Off) off_s = s;
      static const char* names[] = {"Off", "Standard", "NoiseReduction", "Loud"};
      std::printf("process_mic %-14s %.2f s, %.0fx real time%s, time / Off = %.0f  [%zu samples]\n", names[int(mode)],
                  s, duration / s, mode == MicMode::NoiseReduction ? " (aim 100x)" : "", s / std::max(off_s, 1e-9),
                  out.samples.size());
    }
    double speech = 0;
    const double s = best_seconds(1, [&] { speech = voice::speech_seconds(track); });
    std::printf("speech_seconds: %.2f s, %.0fx real time (%.0f s of speech found)\n", s, duration / s, speech);
  }
  return 0;
}
