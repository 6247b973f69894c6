// TEMPORARY: stands in for the input-log queries until events.cpp lands; removed then.
#include <orv/core/events.hpp>

#include <algorithm>
#include <cmath>

namespace orv::core::events {

std::optional<std::pair<float, float>> position_at(const InputLog& log, double t) {
  const auto& m = log.moves;
  if (m.empty() || std::isnan(t)) return std::nullopt;
  if (t <= m.front().t) return std::pair{m.front().x, m.front().y};
  // Requires moves sorted by time; then a.t <= t < b.t holds below, since times outside the list
  // have returned already.
  auto it = std::upper_bound(m.begin(), m.end(), t, [](double v, const MouseMove& e) { return v < e.t; });
  if (it == m.end()) return std::pair{m.back().x, m.back().y};
  const MouseMove& a = *std::prev(it);
  const MouseMove& b = *it;
  const double dt = b.t - a.t;
  // Share of the way from a to b. For moves at 1.0 with x 10 and at 3.0 with x 20, t = 1.5 gives
  // 0.25 and x = 12.5.
  const float f = dt > 0 ? static_cast<float>((t - a.t) / dt) : 1.0f;
  return std::pair{a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f};
}

// Looks at each entry, so the lists may be in arbitrary order; nullopt means nothing happened up
// to t.
std::optional<double> last_activity(const InputLog& log, double t) {
  std::optional<double> best;
  auto take = [&](double v) {
    if (v <= t && (!best || v > *best)) best = v;
  };
  for (const auto& e : log.moves) take(e.t);
  for (const auto& e : log.clicks) take(e.t);
  for (double v : log.typing) take(v);
  for (double v : log.scrolls) take(v);
  return best;
}

}  // namespace orv::core::events
