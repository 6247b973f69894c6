// cursor::sample as an inline function, for the per-sample loops of the camera path.
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>

#include <orv/core/cursor.hpp>

#include "scene_math.hpp"

namespace orv::core::detail {

// Interpolates between the samples on either side of t: f = 2.4 blends samples 2 and 3 with weight
// 0.4. The shorter of the two arrays sets the count, so both indices are valid in each. Times past
// the end hold the last sample; an empty track gives no value.
inline std::optional<CursorSample> sample_track(const CursorTrack& track, double t) {
  const std::size_t count = std::min(track.positions.size(), track.visibility.size());
  if (count == 0) return std::nullopt;
  const double last = static_cast<double>(count - 1);
  const double f = std::min(max_nan_lo(t, 0.0) * cursor::kSampleRate, last);
  const double fi = std::floor(f);
  const auto i = static_cast<std::size_t>(fi);
  const std::size_t j = std::min(i + 1, count - 1);
  const auto w = static_cast<float>(f - fi);
  const Vec2 a = track.positions[i], b = track.positions[j];
  CursorSample s;
  s.position = Vec2{lerp_f32(a.x, b.x, w), lerp_f32(a.y, b.y, w)};
  s.visibility = track.visibility[i] + (track.visibility[j] - track.visibility[i]) * w;
  return s;
}

}  // namespace orv::core::detail
