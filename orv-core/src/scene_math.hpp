// Small numeric helpers shared by the scene modules (cursor, camera, webcam, mask).
#pragma once

#include <cmath>
#include <cstddef>

namespace orv::core::detail {

// min(max(v, lo), hi), except that a NaN gives lo: a value read from a hand-edited file
// never passes a clamp as NaN.
template <class T>
constexpr T clamp_nan_lo(T v, T lo, T hi) {
  if (!(v >= lo)) return lo;
  if (v > hi) return hi;
  return v;
}

// max(v, lo) with NaN giving lo.
template <class T>
constexpr T max_nan_lo(T v, T lo) {
  return v >= lo ? v : lo;
}

// Samples ceil(duration x 240) of a 240 Hz track, counted safely: 0 for a duration that
// is not finite or not above 0, and at most a day of samples.
inline std::size_t sample_count(double duration) {
  constexpr double kMaxSamples = 240.0 * 86400.0;
  if (!(duration > 0.0) || !std::isfinite(duration)) return 0;
  double n = std::ceil(duration * 240.0);
  if (n > kMaxSamples) n = kMaxSamples;
  return static_cast<std::size_t>(n);
}

}  // namespace orv::core::detail
