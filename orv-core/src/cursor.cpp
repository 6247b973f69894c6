/*
 * Resamples the recorded mouse moves at a fixed rate and runs them through a critically damped
 * spring, storing a position and a visibility per sample. The two forward readers advance together
 * with the sample loop, so they must be asked for times that never decrease. sample then reads the
 * finished track at a given time.
 */
#include <orv/core/cursor.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

#include "cursor_sample.hpp"
#include "scene_math.hpp"

namespace orv::core::cursor {
namespace {

// NaN is looked for separately because its comparisons are false, so is_sorted could miss it.
bool sorted_by_time(const std::vector<MouseMove>& moves) {
  if (std::any_of(moves.begin(), moves.end(), [](const MouseMove& m) { return std::isnan(m.t); })) return false;
  return std::is_sorted(moves.begin(), moves.end(), [](const MouseMove& a, const MouseMove& b) { return a.t < b.t; });
}

// events::position_at for times that never decrease, over moves in time order: the same
// interpolation, with the bisection replaced by a pointer that only moves forward.
class ForwardPosition {
 public:
  // Keeps a reference, so the moves must outlive this object. They must not be empty either, since
  // at() reads the first one.
  explicit ForwardPosition(const std::vector<MouseMove>& moves) : moves_(moves) {}

  std::pair<float, float> at(double t) {
    const MouseMove& first = moves_.front();
    if (t <= first.t) return {first.x, first.y};
    while (next_ < moves_.size() && moves_[next_].t <= t) ++next_;  // moves with time <= t
    if (next_ == moves_.size()) return {moves_.back().x, moves_.back().y};
    // next_ is at least 1 here, as t is past the first move. So a.t <= t < b.t, and the two times
    // differ.
    const MouseMove& a = moves_[next_ - 1];
    const MouseMove& b = moves_[next_];
    const float f = detail::time_fraction(t, a.t, b.t);
    return {detail::lerp_f32(a.x, b.x, f), detail::lerp_f32(a.y, b.y, f)};
  }

 private:
  const std::vector<MouseMove>& moves_;
  std::size_t next_ = 0;
};

// events::last_activity for times that never decrease: one pointer swept over the
// activity index.
class ForwardActivity {
 public:
  explicit ForwardActivity(const InputLog& log) : index_(events::activity_index(log)) {}

  std::optional<double> at(double t) {
    const auto& v = index_.times;
    while (next_ < v.size() && v[next_] <= t) ++next_;
    // Nothing has happened yet at this time.
    if (next_ == 0) return std::nullopt;
    return v[next_ - 1];
  }

 private:
  events::ActivityIndex index_;
  std::size_t next_ = 0;
};

}  // namespace

CursorTrack smooth_track(const InputLog& log, double duration, const CursorSettings& settings) {
  CursorTrack track;
  if (!(duration > 0.0) || log.moves.empty()) return track;
  std::size_t n = detail::sample_count(duration);
  if (n == 0) return track;
  const std::size_t count = n + 1;
  const double step = 1.0 / kSampleRate;

  // Smoothing 0.5 gives sigma 0.225 and omega of about 29.3. Zero smoothing would divide by zero,
  // so it is handled as an exact copy of the target.
  const double sigma = static_cast<double>(detail::clamp_nan_lo(settings.smoothing, 0.0f, 1.0f)) * 0.45;
  const bool exact = sigma == 0.0;
  const double omega = exact ? std::numeric_limits<double>::infinity() : 6.6 / sigma;
  const double decay = exact ? 0.0 : std::exp(-omega / kSampleRate);
  const double h = step;

  // The moves of a sorted log (every normalised one) are read by a forward pointer.
  std::optional<ForwardPosition> forward;
  if (sorted_by_time(log.moves)) forward.emplace(log.moves);
  auto position = [&](double t, std::pair<float, float> fallback) {
    if (forward) return forward->at(t);
    return events::position_at(log, t).value_or(fallback);
  };

  auto start = events::position_at(log, 0.0).value_or(std::pair<float, float>{0.0f, 0.0f});
  float tx = start.first, ty = start.second;  // target
  double px = tx, py = ty;                    // spring position
  double vx = 0.0, vy = 0.0;                  // spring velocity

  std::optional<ForwardActivity> activity;
  if (settings.hide_when_idle) activity.emplace(log);

  track.positions.reserve(count);
  track.visibility.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) * step;
    const auto c = position(t, std::pair<float, float>{tx, ty});
    if (!settings.remove_shake) {
      tx = c.first;
      ty = c.second;
    } else {
      float dx = c.first - tx, dy = c.second - ty;
      // The target ignores movement under 3 pixels: an offset of (2, 2) is about 2.83 and is
      // dropped, (2, 3) is taken over. Distance is measured from the last accepted target, so slow
      // movement still gets through once it adds up.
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
      // The closed-form solution for one step, which stays stable for a stiff spring too. a is
      // computed from the old offset and velocity, and both updates need it.
      double dx = px - tx, a = omega * dx + vx;
      px = (dx + a * h) * decay + tx;
      vx = (vx - omega * a * h) * decay;
      double dy = py - ty, b = omega * dy + vy;
      py = (dy + b * h) * decay + ty;
      vy = (vy - omega * b * h) * decay;
    }
    track.positions.push_back(Vec2{detail::to_f32(px), detail::to_f32(py)});

    float vis = 1.0f;
    if (activity) {
      if (auto last = activity->at(t)) {
        double idle = t - *last;
        // Full visibility for 1.5 s without activity, then a fade of 0.3 s: 1.65 s idle gives 0.5.
        if (idle > 1.5) vis = static_cast<float>(detail::clamp_nan_lo(1.0 - (idle - 1.5) / 0.3, 0.0, 1.0));
      }
    }
    track.visibility.push_back(vis);
  }
  return track;
}

std::optional<CursorSample> sample(const CursorTrack& track, double t) { return detail::sample_track(track, t); }

}  // namespace orv::core::cursor
