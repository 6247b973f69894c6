// Audio tracks: decoded audio of any rate and channel count turned into the one track
// format every sound of the program uses (48000 Hz, interleaved signed 16-bit, one or
// two channels).
//
// All functions are pure: they read their inputs, allocate their result and keep no
// state. None of them fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orv::core {

// Audio as a decoder delivers it.
struct DecodedAudio {
  std::vector<float> samples;  // interleaved by channel; nominally -1..1, outside allowed
  std::uint32_t rate = 0;      // samples per second per channel
  std::uint16_t channels = 0;  // as decoded; 0 counts as 1 wherever a count divides
  friend bool operator==(const DecodedAudio&, const DecodedAudio&) = default;
};

// A loaded track at 48000 Hz (the rate is not stored). Immutable once made and shared by
// its holders through SharedTrack. A sample v reads as v / 32768.
struct AudioTrack {
  std::vector<std::int16_t> samples;  // interleaved by channel
  std::size_t channels = 1;           // 1 or 2
  friend bool operator==(const AudioTrack&, const AudioTrack&) = default;
};

using SharedTrack = std::shared_ptr<const AudioTrack>;

inline constexpr std::uint32_t track_rate_hz = 48000;

namespace audio {

// Whole frames of the track: samples / channels (0 channels count as 1).
inline std::size_t frames(const AudioTrack& track) {
  return track.samples.size() / (track.channels == 0 ? 1 : track.channels);
}

// `input` resampled linearly to `rate` Hz and mapped to `channels` channels (below 2 means
// mono). The result carries exactly the requested rate and channel values; it is empty
// when the input holds no whole frame.
DecodedAudio resample(const DecodedAudio& input, std::uint32_t rate, std::uint16_t channels);

// `input` as a 48000 Hz track with min(max(channels, 1), 2) channels, in 16 bits.
AudioTrack load_track(const DecodedAudio& input);

// The mean of the powers of the blocks whose loudness -0.691 + 10 log10(max(power, 1e-12))
// lies strictly above `gate_lufs`; nothing when no block does.
std::optional<double> gated_mean(std::span<const double> powers, double gate_lufs);

}  // namespace audio

}  // namespace orv::core
