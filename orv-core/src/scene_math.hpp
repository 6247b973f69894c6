// Small numeric helpers shared by the scene modules (cursor, camera, webcam, mask).
#pragma once

#include <cmath>
#include <cstddef>
#include <limits>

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

// A double as a float, saturating at the largest finite float: a finite value beyond the
// float range (and an infinity) gives +-3.4028235e38 instead of undefined behaviour. NaN
// stays NaN.
inline float to_f32(double v) {
  constexpr double kMax = std::numeric_limits<float>::max();
  if (v >= kMax) return std::numeric_limits<float>::max();
  if (v <= -kMax) return -std::numeric_limits<float>::max();
  return static_cast<float>(v);
}

// A double with an infinity saturated to the largest finite double.
inline double finite_or_max(double v) {
  constexpr double kMax = std::numeric_limits<double>::max();
  if (v > kMax) return kMax;
  if (v < -kMax) return -kMax;
  return v;
}

// a + (b - a) x f in single precision, as the tracks interpolate. Where that overflows
// (a and b near opposite ends of the float range) the same in double precision,
// saturated, so finite points give a finite point between them.
inline float lerp_f32(float a, float b, float f) {
  const float r = a + (b - a) * f;
  if (std::isfinite(r) || !std::isfinite(a) || !std::isfinite(b) || !std::isfinite(f)) return r;
  return to_f32(static_cast<double>(a) + (static_cast<double>(b) - a) * f);
}

// (t - a) / (b - a) as a float for a < b, without overflow for times near the ends of the
// double range; 1 when b - a is not above 0.
inline float time_fraction(double t, double a, double b) {
  const double dt = b - a;
  if (!(dt > 0.0)) return 1.0f;
  const double q = (t - a) / dt;
  if (std::isfinite(dt) && std::isfinite(q)) return static_cast<float>(q);
  return static_cast<float>((t * 0.5 - a * 0.5) / (b * 0.5 - a * 0.5));
}

}  // namespace orv::core::detail
