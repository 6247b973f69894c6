/*
 * Resamples decoded float audio by linear interpolation and averages block powers that pass a
 * loudness gate. load_track limits the channel count first, then resamples at track_rate_hz and
 * converts to 16-bit last, so interpolation works on floats. The functions share no state.
 */
#include "orv/core/audio.hpp"

#include <algorithm>
#include <cmath>

#include "sample.hpp"

namespace orv::core::audio {

DecodedAudio resample(const DecodedAudio& input, std::uint32_t rate, std::uint16_t channels) {
  DecodedAudio out;
  out.rate = rate;
  out.channels = channels;

  const std::size_t in_ch = std::max<std::size_t>(input.channels, 1);
  const std::size_t out_ch = channels < 2 ? 1 : channels;
  // Integer division drops an incomplete last frame.
  const std::size_t frames = input.samples.size() / in_ch;
  if (frames == 0) return out;

  // The length is rounded to whole frames: 3 frames from 48000 to 44100 Hz give 2.76, so 3. The
  // lower limit of 1 keeps an input rate of 0 from dividing by zero.
  const double wanted = std::round(double(rate) * double(frames) / double(std::max<std::uint32_t>(input.rate, 1)));
  const std::size_t out_frames = wanted > 0.0 ? static_cast<std::size_t>(wanted) : 0;
  const double step = double(input.rate) / double(std::max<std::uint32_t>(rate, 1));
  out.samples.resize(out_frames * out_ch);

  const float* in = input.samples.data();
  float* dst = out.samples.data();
  const bool downmix = in_ch >= 2 && in_ch != out_ch && out_ch == 1;

  // Value of input frame f on the channel that output channel c reads.
  auto value = [&](std::size_t f, std::size_t c) -> float {
    const float* frame = in + f * in_ch;
    if (downmix) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < in_ch; ++k) sum += frame[k];
      return sum / float(in_ch);
    }
    if (in_ch == 1) return frame[0];
    // Extra input channels are ignored, and extra output channels repeat the last input one.
    return frame[std::min(c, in_ch - 1)];
  };

  // At a fraction of 0 the value is p itself: the same for finite q, and a NaN or infinite
  // neighbour does not leak into a frame it does not reach.
  auto lerp = [](float p, float q, float frac) { return frac == 0.0f ? p : p + (q - p) * frac; };

  const std::size_t last = frames - 1;
  for (std::size_t k = 0; k < out_frames; ++k) {
    const double pos = double(k) * step;
    const std::size_t i0 = pos > 0.0 ? static_cast<std::size_t>(std::floor(pos)) : 0;
    const float frac = static_cast<float>(pos - double(i0));
    // Positions past the end hold the last frame. Doubling the rate of 2 frames reads 0, 0.5, 1
    // and 1.5, and the last finds f0 = f1 = 1.
    const std::size_t f0 = std::min(i0, last);
    const std::size_t f1 = std::min(i0 + 1, last);
    float* o = dst + k * out_ch;
    if (downmix || in_ch == 1) {
      const float p = value(f0, 0);
      const float q = value(f1, 0);
      const float v = lerp(p, q, frac);
      for (std::size_t c = 0; c < out_ch; ++c) o[c] = v;
    } else {
      for (std::size_t c = 0; c < out_ch; ++c) {
        const float p = value(f0, c);
        const float q = value(f1, c);
        o[c] = lerp(p, q, frac);
      }
    }
  }
  return out;
}

AudioTrack load_track(const DecodedAudio& input) {
  // 0 channels count as 1; 6 become 2, of which resample keeps the first two.
  const std::uint16_t ch = std::min<std::uint16_t>(std::max<std::uint16_t>(input.channels, 1), 2);
  const DecodedAudio res = resample(input, track_rate_hz, ch);
  AudioTrack track;
  track.channels = ch;
  track.samples.resize(res.samples.size());
  std::transform(res.samples.begin(), res.samples.end(), track.samples.begin(), detail::to_i16_sample);
  return track;
}

std::optional<double> gated_mean(std::span<const double> powers, double gate_lufs) {
  double sum = 0.0;
  std::size_t n = 0;
  for (const double p : powers) {
    // The floor of 1e-12 keeps the logarithm finite for silence. The gate compares loudness, but
    // the mean is taken over the powers themselves.
    if (-0.691 + 10.0 * std::log10(std::max(p, 1e-12)) > gate_lufs) {
      sum += p;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / double(n);
}

}  // namespace orv::core::audio
