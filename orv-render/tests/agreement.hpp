// How closely two pictures of the same composition agree, and the bar the GPU compositor
// meets against the CPU one: 99 % of pixels within 4 levels per channel, mean under 1.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "orv/render/pixmap.hpp"

namespace orv::render::testing {

struct Agreement {
  double within = 0;  // fraction of pixels with every channel within 4 levels
  double mean = 0;    // mean absolute difference per channel
  int max = 0;
  bool good() const { return within >= 0.99 && mean < 1.0; }
};

// Over the colour channels; pictures of different sizes agree nowhere.
inline Agreement agreement(const Pixmap& a, const Pixmap& b) {
  Agreement out;
  if (a.data.size() != b.data.size() || a.data.empty()) return {0, 255, 255};
  std::size_t good = 0, pixels = a.data.size() / 4;
  double sum = 0;
  for (std::size_t i = 0; i < pixels; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int d = std::abs(int(a.data[i * 4 + c]) - int(b.data[i * 4 + c]));
      worst = std::max(worst, d);
      sum += d;
    }
    out.max = std::max(out.max, worst);
    if (worst <= 4) ++good;
  }
  out.within = double(good) / double(pixels);
  out.mean = sum / double(pixels * 3);
  return out;
}

}  // namespace orv::render::testing
