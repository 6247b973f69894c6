// The speech noise suppressor behind voice processing (voice_webrtc.cpp).
//
// Frames are exactly frame_size samples at 48000 Hz in 16-bit scale (floats around
// -32768..32767). The output lags the input by exactly one frame: call f gives back the
// cleaned frame f - 1 (the first call, the state's initial silence). Each call returns the
// probability (0..1) that the frame just passed in holds voice.
//
// One state per signal: make a fresh Suppressor for every signal processed. Not
// thread-safe; a state is used by one thread at a time.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace orv::core::voice {

class Suppressor {
 public:
  static constexpr std::size_t frame_size = 480;

  Suppressor();
  ~Suppressor();
  Suppressor(const Suppressor&) = delete;
  Suppressor& operator=(const Suppressor&) = delete;

  // Cleans `in` into `out` (one frame later) and returns the voice probability of `in`.
  float process_frame(std::span<const float, frame_size> in, std::span<float, frame_size> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orv::core::voice
