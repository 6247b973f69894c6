/*
 * Turns a microphone track into a louder, cleaner mono one, and measures how much speech a track
 * holds. Both paths first average the channels into floats in -1..1; process_mic then edits that
 * buffer in place and converts it back to 16 bits at the end. Filter and suppressor states live
 * inside a single call, so nothing carries over between signals. Block sizes and filter
 * coefficients are fixed for 48000 Hz, and no rate is checked here.
 */
#include "orv/core/voice.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "sample.hpp"
#include "suppressor.hpp"

namespace orv::core::voice {

namespace {

constexpr std::size_t frame = Suppressor::frame_size;
constexpr std::size_t block = 240;  // compressor and limiter blocks, 5 ms

// Frames run over n samples: ceil(n / 480) + 1, one for n = 0, so that the one-frame lag
// of the suppressor is flushed.
std::size_t suppressor_frames(std::size_t n) { return (n + 959) / frame; }

// Frame f of the signal in 16-bit scale, zero past the end.
void load_frame(std::span<const float> signal, std::size_t f, std::array<float, frame>& in) {
  for (std::size_t j = 0; j < frame; ++j) {
    const std::size_t k = f * frame + j;
    in[j] = k < signal.size() ? signal[k] * 32768.0f : 0.0f;
  }
}

// Second-order filter whose feedback terms are subtracted. Its history runs from sample to sample,
// so a signal needs its own instance, fed in order.
struct Biquad {
  double b0, b1, b2, a1, a2;
  double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0;

  double step(double x) {
    const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

}  // namespace

// Reading divides by 32768 but this multiplies by 32767, so -32768 becomes -1.0 and comes back as
// -32767.
std::vector<std::int16_t> to_i16(std::span<const float> samples) {
  std::vector<std::int16_t> out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), detail::to_i16_sample);
  return out;
}

std::vector<float> mono_mixdown(const AudioTrack& track) {
  // A channel count of 0 is read as 1 to avoid dividing by zero. An incomplete last frame is
  // dropped: 7 stereo samples give 3 frames.
  const std::size_t ch = std::max<std::size_t>(track.channels, 1);
  const std::size_t frames = track.samples.size() / ch;
  std::vector<float> out(frames);
  const std::int16_t* s = track.samples.data();
  for (std::size_t f = 0; f < frames; ++f) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < ch; ++c) sum += float(s[f * ch + c]);
    out[f] = sum / float(ch) * (1.0f / 32768.0f);
  }
  return out;
}

void high_pass(std::span<float> signal) {
  Biquad hp{0.9926225427561189, -1.9852450855122379, 0.9926225427561189, -1.9851906578962613, 0.9852995131282146};
  for (float& x : signal) x = static_cast<float>(hp.step(x));
}

void suppress_noise(std::vector<float>& signal) {
  const std::size_t n = signal.size();
  const std::size_t frames = suppressor_frames(n);
  Suppressor suppressor;
  std::array<float, frame> in{};
  std::array<float, frame> out{};
  // Output frame f holds input frame f - 1: frame 0 is dropped, frame f lands at f - 1.
  for (std::size_t f = 0; f < frames; ++f) {
    // Writes stay one frame behind this read, so the buffer can be overwritten in the same pass.
    // With n = 1000 there are 4 frames, and the last fills samples 960..999.
    load_frame(signal, f, in);
    suppressor.process_frame(in, out);
    if (f == 0) continue;
    const std::size_t base = (f - 1) * frame;
    for (std::size_t j = 0; j < frame && base + j < n; ++j) signal[base + j] = out[j] * (1.0f / 32768.0f);
  }
}

double speech_seconds(const AudioTrack& track) {
  const std::vector<float> signal = mono_mixdown(track);
  const std::size_t frames = suppressor_frames(signal.size());
  Suppressor suppressor;
  std::array<float, frame> in{};
  std::array<float, frame> out{};
  std::size_t count = 0;
  for (std::size_t f = 0; f < frames; ++f) {
    load_frame(signal, f, in);
    // The probability belongs to the frame just passed in, so unlike the audio it needs no shift.
    if (suppressor.process_frame(in, out) > 0.75f) ++count;
  }
  return double(count * frame) / 48000.0;
}

std::optional<float> loudness(std::span<const float> signal) {
  Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
  Biquad highpass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
  constexpr std::size_t chunk = 4800;

  std::vector<double> chunks;
  chunks.reserve(signal.size() / chunk + 1);
  for (std::size_t start = 0; start < signal.size(); start += chunk) {
    const std::size_t end = std::min(start + chunk, signal.size());
    double sum = 0.0;
    for (std::size_t i = start; i < end; ++i) {
      const double y = highpass.step(shelf.step(signal[i]));
      sum += y * y;
    }
    chunks.push_back(sum / double(chunk));  // a short last chunk counts as padded with silence
  }

  std::vector<double> blocks;
  if (chunks.size() >= 4) {
    blocks.reserve(chunks.size() - 3);
    for (std::size_t k = 0; k + 3 < chunks.size(); ++k) {
      // Each block spans 400 ms and starts 100 ms after the one before: 7 chunks give 4 blocks.
      blocks.push_back((chunks[k] + chunks[k + 1] + chunks[k + 2] + chunks[k + 3]) / 4.0);
    }
  } else {
    double sum = 0.0;
    for (const double p : chunks) sum += p;
    blocks.push_back(chunks.empty() ? 0.0 : sum / double(chunks.size()));
  }

  const std::optional<double> absolute = audio::gated_mean(blocks, -70.0);
  if (!absolute) return std::nullopt;
  // The second gate sits 10 dB below the first mean, but not under -70. A mean of 0.01 gives
  // -0.691 - 20 - 10 = -30.691.
  const double gate = std::max(-0.691 + 10.0 * std::log10(std::max(*absolute, 1e-12)) - 10.0, -70.0);
  const std::optional<double> relative = audio::gated_mean(blocks, gate);
  if (!relative) return std::nullopt;
  return static_cast<float>(-0.691 + 10.0 * std::log10(std::max(*relative, 1e-12)));
}

void normalize(std::span<float> signal, float target_lufs) {
  const std::optional<float> level = loudness(signal);
  if (!level) return;
  // Only a boost is capped, at 24 dB: a signal at -50 with target -16 gets a factor of about 15.8
  // instead of the full 34 dB.
  const float gain = std::pow(10.0f, std::min(target_lufs - *level, 24.0f) / 20.0f);
  for (float& x : signal) x *= gain;
}

void compress(std::span<float> signal) {
  float envelope = 0.0f;
  float previous = 1.0f;
  for (std::size_t start = 0; start < signal.size(); start += block) {
    const std::size_t len = std::min(block, signal.size() - start);
    double squares = 0.0;
    for (std::size_t j = 0; j < len; ++j) squares += double(signal[start + j]) * double(signal[start + j]);
    const float rms = static_cast<float>(std::sqrt(squares / double(len)));
    // Follows a rise quickly, half the distance per block, and a fall slowly, 6 % per block.
    envelope += (rms - envelope) * (rms > envelope ? 0.5f : 0.06f);
    const float level = 20.0f * std::log10(std::max(envelope, 1e-5f));
    // Two thirds of the excess over -26 dB is taken off: a level of -14 is 12 over and gets -8 dB,
    // a gain of about 0.4.
    const float gain = std::pow(10.0f, (std::max(level + 26.0f, 0.0f) * -0.6666666f) / 20.0f);
    for (std::size_t j = 0; j < len; ++j) {
      // The ramp starts at the previous block's gain, so the gain does not jump at the border.
      signal[start + j] *= previous + float(j) * (gain - previous) / float(len);
    }
    previous = gain;
  }
}

void limit(std::span<float> signal) {
  const std::size_t blocks = (signal.size() + block - 1) / block;
  if (blocks == 0) return;
  std::vector<float> gains(blocks);
  for (std::size_t k = 0; k < blocks; ++k) {
    float peak = 0.0f;
    const std::size_t end = std::min((k + 1) * block, signal.size());
    for (std::size_t i = k * block; i < end; ++i) {
      const float a = std::fabs(signal[i]);
      if (a > peak) peak = a;  // NaN compares false and is ignored
    }
    gains[k] = std::min(0.89f / std::max(peak, 1e-6f), 1.0f);
  }
  for (std::size_t k = 0; k < blocks; ++k) {
    const float before = gains[k == 0 ? 0 : k - 1];
    const float after = gains[k + 1 < blocks ? k + 1 : k];
    // Both ends of the ramp are at most this block's own gain, which holds its peak to 0.89, and
    // the end equals the next block's start. Gains 1, 0.5, 1 give a ramp down, a flat 0.5 and a
    // ramp up.
    const float s = std::min(before, gains[k]);
    const float e = std::min(gains[k], after);
    const std::size_t end = std::min((k + 1) * block, signal.size());
    for (std::size_t i = k * block; i < end; ++i) {
      signal[i] *= s + float(i - k * block) * (e - s) / float(block);
    }
  }
}

AudioTrack process_mic(const AudioTrack& track, MicMode mode) {
  if (mode == MicMode::Off) return track;
  std::vector<float> signal = mono_mixdown(track);
  high_pass(signal);
  switch (mode) {
    case MicMode::Off:
    case MicMode::Standard:
      normalize(signal, -16.0f);
      break;
    case MicMode::NoiseReduction:
      suppress_noise(signal);
      normalize(signal, -16.0f);
      break;
    case MicMode::Loud:
      // The compressor's threshold is absolute, so the level is set before it; compression changes
      // the loudness, hence the second pass.
      normalize(signal, -16.0f);
      compress(signal);
      normalize(signal, -13.0f);
      break;
  }
  // Runs last because normalize can push peaks beyond 1, which to_i16 would clip.
  limit(signal);
  AudioTrack out;
  out.channels = 1;
  out.samples = to_i16(signal);
  return out;
}

}  // namespace orv::core::voice
