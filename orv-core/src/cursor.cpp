#include <orv/core/cursor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "scene_math.hpp"

namespace orv::core::cursor {
namespace {

// The times events::last_activity looks at, sorted once so that the track can sweep them
// in time order instead of scanning every list for every sample.
std::vector<double> activity_times(const InputLog& log) {
  std::vector<double> times;
  times.reserve(log.moves.size() + log.clicks.size() + log.typing.size() + log.scrolls.size());
  for (const auto& m : log.moves) times.push_back(m.t);
  for (const auto& c : log.clicks) times.push_back(c.t);
  for (double t : log.typing) times.push_back(t);
  for (double t : log.scrolls) times.push_back(t);
  std::erase_if(times, [](double t) { return std::isnan(t); });
  std::sort(times.begin(), times.end());
  return times;
}

}  // namespace

CursorTrack smooth_track(const InputLog& log, double duration, const CursorSettings& settings) {
  CursorTrack track;
  if (!(duration > 0.0) || log.moves.empty()) return track;
  std::size_t n = detail::sample_count(duration);
  if (n == 0) return track;
  const std::size_t count = n + 1;
  const double step = 1.0 / kSampleRate;

  const double sigma = static_cast<double>(detail::clamp_nan_lo(settings.smoothing, 0.0f, 1.0f)) * 0.45;
  const bool exact = sigma == 0.0;
  const double omega = exact ? std::numeric_limits<double>::infinity() : 6.6 / sigma;
  const double decay = exact ? 0.0 : std::exp(-omega / kSampleRate);
  const double h = step;

  auto start = events::position_at(log, 0.0).value_or(std::pair<float, float>{0.0f, 0.0f});
  float tx = start.first, ty = start.second;  // target
  double px = tx, py = ty;                    // spring position
  double vx = 0.0, vy = 0.0;                  // spring velocity

  std::vector<double> activity;
  if (settings.hide_when_idle) activity = activity_times(log);
  std::size_t next_activity = 0;
  std::optional<double> last;

  track.positions.reserve(count);
  track.visibility.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) * step;
    auto c = events::position_at(log, t).value_or(std::pair<float, float>{tx, ty});
    if (!settings.remove_shake) {
      tx = c.first;
      ty = c.second;
    } else {
      float dx = c.first - tx, dy = c.second - ty;
      if (std::sqrt(dx * dx + dy * dy) >= 3.0f) {
        tx = c.first;
        ty = c.second;
      }
    }
    if (exact) {
      px = tx;
      py = ty;
      vx = vy = 0.0;
    } else {
      double dx = px - tx, a = omega * dx + vx;
      px = (dx + a * h) * decay + tx;
      vx = (vx - omega * a * h) * decay;
      double dy = py - ty, b = omega * dy + vy;
      py = (dy + b * h) * decay + ty;
      vy = (vy - omega * b * h) * decay;
    }
    track.positions.push_back(Vec2{static_cast<float>(px), static_cast<float>(py)});

    float vis = 1.0f;
    if (settings.hide_when_idle) {
      while (next_activity < activity.size() && activity[next_activity] <= t) last = activity[next_activity++];
      if (last) {
        double idle = t - *last;
        if (idle > 1.5) vis = static_cast<float>(detail::clamp_nan_lo(1.0 - (idle - 1.5) / 0.3, 0.0, 1.0));
      }
    }
    track.visibility.push_back(vis);
  }
  return track;
}

std::optional<CursorSample> sample(const CursorTrack& track, double t) {
  const std::size_t count = std::min(track.positions.size(), track.visibility.size());
  if (count == 0) return std::nullopt;
  const double last = static_cast<double>(count - 1);
  const double f = std::min(detail::max_nan_lo(t, 0.0) * kSampleRate, last);
  const double fi = std::floor(f);
  const auto i = static_cast<std::size_t>(fi);
  const std::size_t j = std::min(i + 1, count - 1);
  const auto w = static_cast<float>(f - fi);
  const Vec2 a = track.positions[i], b = track.positions[j];
  CursorSample s;
  s.position = Vec2{a.x + (b.x - a.x) * w, a.y + (b.y - a.y) * w};
  s.visibility = track.visibility[i] + (track.visibility[j] - track.visibility[i]) * w;
  return s;
}

}  // namespace orv::core::cursor
