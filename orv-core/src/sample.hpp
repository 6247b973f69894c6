// The 16-bit sample conversion shared by track loading and the export's output.
#pragma once

#include <cmath>
#include <cstdint>

namespace orv::core::detail {

// clamp(x, -1, 1) x 32767 in single precision, rounded half away from zero; NaN gives 0.
inline std::int16_t to_i16_sample(float x) {
  if (std::isnan(x)) return 0;
  const float c = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);
  const float r = std::round(c * 32767.0f);
  return static_cast<std::int16_t>(r);  // |r| <= 32767 after the clamp
}

}  // namespace orv::core::detail
