// The suppressor over libwebrtc-audio-processing: its noise suppression cleans the frames
// and its speech probability, mapped by a calibration curve, is the voice probability.
//
// The library works on 10 ms chunks, which at 48000 Hz are our 480-sample frames. Its own
// delay (band splitting and the suppressor's overlap) is shorter than a frame; a delay line
// pads it to exactly one frame.
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <vector>

#include "orv/base/log.hpp"
#include "suppressor.hpp"

namespace orv::core::voice {

namespace {

// Samples by which the library's output lags its input at 48000 Hz.
constexpr std::size_t library_delay = 335;
constexpr std::size_t pad = Suppressor::frame_size - library_delay;

// The library's prior speech probability is smoothed over about ten frames and stays low
// through speech in noise. Measured on synthetic speech with pink and white noise at
// -36..-20 dBFS and on noise alone, a raw value of 0.3 separates spoken frames best
// (recall 0.89..0.99, a few frames of false alarm while the noise estimate settles), so
// the curve maps 0.3 to 0.75, linearly on either side.
constexpr float raw_at_threshold = 0.3f;

// Frames quieter than this RMS (16-bit scale, about -90 dBFS) hold no voice; the library
// starts from a prior of 0.5 and would report the first frames of digital silence as speech.
constexpr float silence_rms = 1.0f;

float calibrate(float raw) {
  const float p = std::clamp(raw, 0.0f, 1.0f);
  if (p <= raw_at_threshold) return 0.75f * p / raw_at_threshold;
  return 0.75f + 0.25f * (p - raw_at_threshold) / (1.0f - raw_at_threshold);
}

}  // namespace

struct Suppressor::Impl {
  std::unique_ptr<webrtc::AudioProcessing> apm;
  std::array<float, frame_size> chunk{};
  std::vector<float> line;  // ring delaying the output to exactly one frame
  std::size_t head = 0;
};

Suppressor::Suppressor() : impl_(std::make_unique<Impl>()) {
  webrtc::Config config;
  config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
  impl_->apm.reset(webrtc::AudioProcessing::Create(config));
  if (!impl_->apm) {
    // Without the library the frames pass unchanged, still one frame late.
    orv::log::get("orv_core::voice").warn("noise suppressor unavailable; audio passes unchanged");
    impl_->line.assign(frame_size, 0.0f);
    return;
  }
  impl_->line.assign(pad, 0.0f);
  webrtc::ProcessingConfig pc = {{
      webrtc::StreamConfig(48000, 1),
      webrtc::StreamConfig(48000, 1),
      webrtc::StreamConfig(48000, 1),
      webrtc::StreamConfig(48000, 1),
  }};
  impl_->apm->Initialize(pc);
  impl_->apm->noise_suppression()->set_level(webrtc::NoiseSuppression::kHigh);
  impl_->apm->noise_suppression()->Enable(true);
}

Suppressor::~Suppressor() = default;

float Suppressor::process_frame(std::span<const float, frame_size> in, std::span<float, frame_size> out) {
  Impl& s = *impl_;
  float probability = 0.0f;  // raw, before calibration
  double squares = 0.0;
  for (std::size_t i = 0; i < frame_size; ++i) {
    squares += double(in[i]) * double(in[i]);
    s.chunk[i] = in[i] * (1.0f / 32768.0f);
  }
  if (s.apm) {
    float* channel = s.chunk.data();
    const webrtc::StreamConfig mono(48000, 1);
    s.apm->ProcessStream(&channel, mono, mono, &channel);
    probability = s.apm->noise_suppression()->speech_probability();
  }
  const std::size_t n = s.line.size();
  for (std::size_t i = 0; i < frame_size; ++i) {
    const float v = s.chunk[i] * 32768.0f;
    if (n == 0) {
      out[i] = v;
    } else {
      out[i] = s.line[s.head];
      s.line[s.head] = v;
      s.head = s.head + 1 == n ? 0 : s.head + 1;
    }
  }
  if (squares < double(silence_rms) * double(silence_rms) * double(frame_size)) return 0.0f;
  return calibrate(probability);
}

}  // namespace orv::core::voice
