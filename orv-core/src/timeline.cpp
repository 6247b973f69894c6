#include <orv/core/timeline.hpp>

#include <algorithm>
#include <cmath>
#include <limits>

namespace orv::core {

namespace timeline {

bool is_normal_speed(double speed) { return std::abs(speed - 1.0) <= std::numeric_limits<double>::epsilon(); }

std::optional<double> output_length(const ClipSegment& c) {
  if (!std::isfinite(c.src_start) || !std::isfinite(c.src_end) || !(c.src_end >= c.src_start)) return std::nullopt;
  if (!std::isfinite(c.speed) || !(c.speed > 0.0)) return std::nullopt;
  double len = (c.src_end - c.src_start) / c.speed;
  if (!std::isfinite(len)) return std::nullopt;
  return len;
}

double limit_duration(double duration) { return duration >= 0.0 ? duration : 0.0; }

}  // namespace timeline

namespace {

using timeline::kEndTolerance;
using timeline::kMergeTolerance;
using timeline::kSmallestPiece;

// Calls fn(index, start, end) for every segment that shows something, with its output
// interval; stops when fn returns true. A segment that would carry the running end past
// the largest double is passed over like one that shows nothing. Returns the total.
template <class Fn>
double walk(const std::vector<ClipSegment>& segments, Fn&& fn) {
  double start = 0.0;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    std::optional<double> len = timeline::output_length(segments[i]);
    if (!len) continue;
    double end = start + *len;
    if (!std::isfinite(end)) continue;
    if (fn(i, start, end)) return end;
    start = end;
  }
  return start;
}

struct Hit {
  std::size_t index;
  double start;  // output start of the segment
};

// The segment under output time t: the first one ending after t, else the last one when
// t lies within the end tolerance of the total; nothing before the start or past it.
std::optional<Hit> find(const std::vector<ClipSegment>& segments, double t) {
  std::optional<Hit> hit;
  std::optional<Hit> last;
  double total = walk(segments, [&](std::size_t i, double start, double end) {
    if (end > t) {
      hit = Hit{i, start};
      return true;
    }
    last = Hit{i, start};
    return false;
  });
  if (!hit) {
    if (!last || !(t <= total + kEndTolerance)) return std::nullopt;
    hit = last;
  }
  if (t < hit->start - kEndTolerance) return std::nullopt;
  return hit;
}

// Source time at output time t inside segment c starting at output `start`, not limited.
double source_at(const ClipSegment& c, double start, double t) {
  return c.src_start + std::max(t - start, 0.0) * c.speed;
}

// src_end limited to the duration d (already made usable), never below src_start.
double limit_end(const ClipSegment& c, double d) {
  if (c.src_end > d) return std::max(d, c.src_start);
  return c.src_end;
}

bool bounds_ok(const ClipSegment& c) {
  return std::isfinite(c.src_start) && std::isfinite(c.src_end) && c.src_end >= c.src_start;
}

// Applies one range to `pieces`, the contiguous, increasing pieces of one segment.
void speed_up_range(std::vector<ClipSegment>& pieces, double a, double b, double v) {
  // Only pieces with positive overlap can change: g > a and f < b.
  auto first = std::partition_point(pieces.begin(), pieces.end(), [&](const ClipSegment& p) { return p.src_end <= a; });
  auto last = first;
  while (last != pieces.end() && last->src_start < b) ++last;
  if (first == last) return;

  std::vector<ClipSegment> out;
  out.reserve(static_cast<std::size_t>(last - first) + 2);
  bool changed = false;
  for (auto it = first; it != last; ++it) {
    const ClipSegment seg = *it;
    const double f = seg.src_start, g = seg.src_end, h = seg.speed;
    const double m = std::max(a, f), l = std::min(b, g);
    if (!(l - m >= kSmallestPiece) || !timeline::is_normal_speed(h)) {
      out.push_back(seg);
      continue;
    }
    changed = true;
    double p = f;
    if (m - f >= kSmallestPiece) {
      out.push_back({f, m, h});
      p = m;
    }
    if (g - l >= kSmallestPiece) {
      out.push_back({p, l, v});
      out.push_back({l, g, h});
    } else {
      out.push_back({p, g, v});
    }
  }
  if (!changed) return;
  auto pos = pieces.erase(first, last);
  pieces.insert(pos, out.begin(), out.end());
}

}  // namespace

double Timeline::output_duration() const {
  return walk(segments, [](std::size_t, double, double) { return false; });
}

std::optional<double> Timeline::to_source(double t) const {
  std::optional<Hit> hit = find(segments, t);
  if (!hit) return std::nullopt;
  const ClipSegment& c = segments[hit->index];
  return std::min(source_at(c, hit->start, t), c.src_end);
}

std::optional<double> Timeline::to_output(double s) const {
  std::optional<double> out;
  walk(segments, [&](std::size_t i, double start, double) {
    const ClipSegment& c = segments[i];
    if (c.src_start <= s && s <= c.src_end) {
      out = start + (s - c.src_start) / c.speed;
      return true;
    }
    return false;
  });
  return out;
}

bool Timeline::split_at(double t) {
  std::optional<Hit> hit = find(segments, t);
  if (!hit) return false;
  ClipSegment& c = segments[hit->index];
  double s = source_at(c, hit->start, t);
  if (!(s - c.src_start >= kSmallestPiece) || !(c.src_end - s >= kSmallestPiece)) return false;
  ClipSegment tail{s, c.src_end, c.speed};
  c.src_end = s;
  segments.insert(segments.begin() + static_cast<std::ptrdiff_t>(hit->index) + 1, tail);
  return true;
}

// Each segment changes independently of the others, so the ranges are applied to one
// segment at a time. Its pieces stay contiguous and increasing, which lets a range find
// the pieces it meets by bisection instead of rebuilding the whole list per range.
void Timeline::set_speed(std::span<const std::pair<double, double>> ranges, double speed) {
  if (ranges.empty() || std::isnan(speed)) return;
  const double v = std::min(timeline::kMaxSpeed, std::max(timeline::kMinSpeed, speed));

  std::vector<ClipSegment> result;
  result.reserve(segments.size() + 2 * ranges.size());
  std::vector<ClipSegment> pieces;
  for (const ClipSegment& seg : segments) {
    if (!timeline::output_length(seg)) {
      result.push_back(seg);
      continue;
    }
    pieces.assign(1, seg);
    for (auto [a, b] : ranges) {
      if (std::isnan(a) || std::isnan(b)) continue;
      // A range that overlaps the whole segment by less than the smallest piece
      // overlaps each of its pieces by less.
      if (!(std::min(b, seg.src_end) - std::max(a, seg.src_start) >= kSmallestPiece)) continue;
      speed_up_range(pieces, a, b, v);
    }
    result.insert(result.end(), pieces.begin(), pieces.end());
  }
  segments = std::move(result);
}

void Timeline::reset(double duration) {
  const double d = timeline::limit_duration(duration);
  std::vector<ClipSegment> result;
  result.reserve(segments.size());
  bool last_ok = false;  // whether the last entry may be continued
  for (const ClipSegment& seg : segments) {
    bool ok = bounds_ok(seg);
    if (ok && last_ok && std::abs(seg.src_start - result.back().src_end) <= kMergeTolerance) {
      ClipSegment& back = result.back();
      back.src_end = limit_end({back.src_start, seg.src_end, 1.0}, d);
      continue;
    }
    result.push_back({seg.src_start, limit_end(seg, d), 1.0});
    last_ok = ok;
  }
  segments = std::move(result);
}

}  // namespace orv::core
