// A plain Timeline::set_speed: the whole segment list rebuilt once per range, in order,
// with none of the real one's shortcuts. The tests compare set_speed with it; the
// benchmark times it as a peer.
#pragma once

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include <orv/core/records.hpp>
#include <orv/core/timeline.hpp>

namespace orv::core::reference {

inline std::vector<ClipSegment> set_speed_by_rebuild(std::vector<ClipSegment> segs,
                                                     std::span<const std::pair<double, double>> ranges, double speed) {
  const double v = std::min(16.0, std::max(0.25, speed));
  for (auto [a, b] : ranges) {
    std::vector<ClipSegment> out;
    out.reserve(segs.size() + 2);
    for (const ClipSegment& c : segs) {
      const double f = c.src_start, g = c.src_end, h = c.speed;
      const double m = std::max(a, f), l = std::min(b, g);
      if (!(l - m >= 0.05) || !timeline::is_normal_speed(h)) {
        out.push_back(c);
        continue;
      }
      double p = f;
      if (m - f >= 0.05) {
        out.push_back({f, m, h});
        p = m;
      }
      if (g - l >= 0.05) {
        out.push_back({p, l, v});
        out.push_back({l, g, h});
      } else {
        out.push_back({p, g, v});
      }
    }
    segs = std::move(out);
  }
  return segs;
}

}  // namespace orv::core::reference
