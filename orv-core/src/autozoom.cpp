/*
 * Turns clicks, key combinations and typing bursts into automatic zooms and keeps a project's zoom
 * list in order. generate collects the input as timed points, groups those close in time and
 * place, then pads, trims and spaces each group into a segment. apply_auto_zooms swaps the result
 * in for the earlier automatic zooms, while add_zoom inserts a single manual one. Both take ids
 * from edit.next_zoom_id and leave edit.zooms sorted by start.
 */
#include <orv/core/autozoom.hpp>

#include <algorithm>
#include <cmath>

#include <orv/core/timeline.hpp>

namespace orv::core {

namespace {

constexpr double kDoubleClickTime = 0.15;      // a click this soon after the last kept one ...
constexpr double kDoubleClickDistance = 10.0;  // ... and this close to it (pixels) is dropped
// Longest time in seconds from a group's first point to its last.
constexpr double kGroupSpan = 3.0;
constexpr double kGroupExtent = 0.8;  // of the frame divided by the zoom scale
constexpr double kLeadIn = 0.6;
constexpr double kLeadOut = 1.5;
constexpr double kLongestZoom = 4.5;
constexpr double kShortestStretch = 2.0;  // a shorter zoom is stretched to this
constexpr double kShortestZoom = 1.0;     // a shorter zoom is dropped
constexpr double kScrollTail = 0.15;
constexpr double kSpacing = 2.0;
constexpr double kShortestSpaced = 1.5;  // a zoom moved by the spacing must keep this

struct Point {
  double t;
  float x;
  float y;
};

// A run of points with its time span and bounding box, in the pixel coordinates of the log.
struct Group {
  double first;
  double last;
  float min_x, max_x, min_y, max_y;
  std::size_t count;
};

// NaN sorts after every number, so the order stays strict and weak.
bool earlier(double a, double b) { return a < b || (!std::isnan(a) && std::isnan(b)); }

// Whether some scroll lies strictly between a and b.
bool scroll_between(const std::vector<double>& scrolls, double a, double b) {
  // The list must be sorted and free of NaN. upper_bound passes over a scroll exactly at a.
  auto it = std::upper_bound(scrolls.begin(), scrolls.end(), a);
  return it != scrolls.end() && *it < b;
}

}  // namespace

namespace autozoom {

// Expects times in ascending order. A burst runs from its first to its last keystroke, so a lone
// keystroke has length 0.
std::vector<std::pair<double, double>> typing_bursts(std::span<const double> typing) {
  std::vector<std::pair<double, double>> bursts;
  if (typing.size() < 2) return bursts;
  double start = typing[0];
  double prev = typing[0];
  for (std::size_t i = 1; i < typing.size(); ++i) {
    double t = typing[i];
    if (t - prev > kBurstGap) {
      if (prev - start >= kShortestBurst) bursts.emplace_back(start, prev);
      start = t;
    }
    prev = t;
  }
  // No gap follows the last burst, so it is closed here.
  if (prev - start >= kShortestBurst) bursts.emplace_back(start, prev);
  return bursts;
}

std::vector<ZoomSegment> generate(const InputLog& log, std::uint32_t width, std::uint32_t height, double duration,
                                  const AutoZoomParams& params, std::uint64_t first_id) {
  // The comparison is false for NaN, which therefore counts as 0, like a negative value.
  const double s = params.sensitivity >= 0.0f ? std::min(static_cast<double>(params.sensitivity), 1.0) : 0.0;
  const double z = params.scale >= 1.0f ? static_cast<double>(params.scale) : 1.0;
  // Higher sensitivity shortens the allowed pause: 2.6 s at 0, 2.0 s at 0.5, 1.4 s at 1.
  const double max_gap = 2.6 + (1.4 - 2.6) * s;
  // Below 0.3 a lone point makes no zoom.
  const std::size_t fewest = s < 0.3 ? 2 : 1;
  // A group must fit in 80% of the zoomed view: 1920 pixels at scale 2 allow 768.
  const double max_w = kGroupExtent * width / z;
  const double max_h = kGroupExtent * height / z;
  const double d = timeline::limit_duration(duration);

  std::vector<Point> points;
  points.reserve(log.clicks.size() + log.keys.size() + log.typing.size() / 8);

  const Click* kept = nullptr;
  for (const Click& c : log.clicks) {
    if (c.button == MouseButton::Middle) continue;
    if (kept) {
      double dx = static_cast<double>(c.x) - kept->x;
      double dy = static_cast<double>(c.y) - kept->y;
      // The test is against the last kept click, not the last seen. Of clicks at 0, 0.1 and 0.2 s
      // on one spot, the second is dropped and the third stays.
      if (c.t - kept->t < kDoubleClickTime && dx * dx + dy * dy < kDoubleClickDistance * kDoubleClickDistance) continue;
    }
    points.push_back({c.t, c.x, c.y});
    kept = &c;
  }
  for (const KeyCombo& k : log.keys) {
    // Keys carry no position, so the one position_at finds for that time is used; without one the
    // key is skipped.
    if (auto pos = events::position_at(log, k.t)) points.push_back({k.t, pos->first, pos->second});
  }
  for (auto [first, last] : typing_bursts(log.typing)) {
    // A burst counts as one point at its start, however long it lasts.
    if (auto pos = events::position_at(log, first)) points.push_back({first, pos->first, pos->second});
  }
  // NaN times would break the ordering that the sort below relies on.
  std::erase_if(points, [](const Point& p) { return std::isnan(p.t); });
  std::stable_sort(points.begin(), points.end(), [](const Point& a, const Point& b) { return a.t < b.t; });

  std::vector<double> scrolls = log.scrolls;
  std::erase_if(scrolls, [](double t) { return std::isnan(t); });
  std::sort(scrolls.begin(), scrolls.end());

  std::vector<Group> groups;
  for (const Point& p : points) {
    if (!groups.empty()) {
      Group& g = groups.back();
      float min_x = std::min(g.min_x, p.x), max_x = std::max(g.max_x, p.x);
      float min_y = std::min(g.min_y, p.y), max_y = std::max(g.max_y, p.y);
      // The widened box is tested before it is stored, so a refused point leaves the group
      // unchanged and opens a new one. With a pause limit of 2.6 s, points at 0, 2 and 3.5 s split
      // before the third, which exceeds the 3 s span.
      bool joins = p.t - g.last <= max_gap && !scroll_between(scrolls, g.last, p.t) && p.t - g.first <= kGroupSpan &&
                   static_cast<double>(max_x) - min_x <= max_w && static_cast<double>(max_y) - min_y <= max_h;
      if (joins) {
        g.last = p.t;
        g.min_x = min_x, g.max_x = max_x, g.min_y = min_y, g.max_y = max_y;
        ++g.count;
        continue;
      }
    }
    groups.push_back({p.t, p.t, p.x, p.x, p.y, p.y, 1});
  }

  std::vector<ZoomSegment> zooms;
  const double frame_w = std::max<std::uint32_t>(width, 1);
  const double frame_h = std::max<std::uint32_t>(height, 1);
  for (const Group& g : groups) {
    if (g.count < fewest) continue;
    double start = std::max(g.first - kLeadIn, 0.0);
    // A group from 5 to 6 s gives 4.4 to 7.5. One from 5 to 8 s ends at 8.9, held by the 4.5 s
    // limit.
    double end = std::min({g.last + kLeadOut, start + kLongestZoom, d});
    // This matters where the lead-in was cut at 0: a lone click at 0 s gives 0 to 1.5, stretched
    // to 2.0.
    if (end - start < kShortestStretch) end = std::min(start + kShortestStretch, d);
    auto scroll = std::upper_bound(scrolls.begin(), scrolls.end(), g.last);
    // A scroll moves the content away from the focus, so the zoom ends 0.15 s after it, but never
    // later than already planned.
    if (scroll != scrolls.end() && *scroll < end) end = std::min(end, *scroll + kScrollTail);
    // With a duration of 10 s, a click at 11 s gives start 10.4 and end 10, and is dropped here.
    if (!(end > start) || end - start < kShortestZoom) continue;
    if (!zooms.empty() && zooms.back().end + kSpacing > start) {
      // The earlier zoom keeps its place and the later one gives way. After an end at 7.5, a zoom
      // from 8.4 to 11.5 starts at 9.5 and stays; one ending at 10.5 would keep only 1 s and is
      // dropped.
      start = zooms.back().end + kSpacing;
      if (end - start < kShortestSpaced) continue;
    }
    ZoomSegment zoom;
    zoom.start = start;
    zoom.end = end;
    zoom.scale = params.scale;
    zoom.mode = ZoomMode::Fixed;
    // The focus is the centre of the bounding box, not the mean of the points. frame_w and frame_h
    // are at least 1, so an empty frame size does not divide by zero.
    zoom.focus = Vec2{static_cast<float>((static_cast<double>(g.min_x) + g.max_x) / 2.0 / frame_w),
                      static_cast<float>((static_cast<double>(g.min_y) + g.max_y) / 2.0 / frame_h)};
    zoom.auto_ = true;
    zooms.push_back(zoom);
  }
  // Numbering comes after all dropping, so ids are consecutive and the caller can advance its
  // counter by the list's size.
  for (std::size_t i = 0; i < zooms.size(); ++i) zooms[i].id = first_id + i;
  return zooms;
}

}  // namespace autozoom

void Project::apply_auto_zooms(const InputLog& events) {
  std::vector<ZoomSegment> generated =
      autozoom::generate(events, source.width, source.height, source.duration, edit.autozoom, edit.next_zoom_id);
  // With next id 5, three zooms take 5 to 7 and the counter moves to 8.
  edit.next_zoom_id += generated.size();
  std::erase_if(edit.zooms, [](const ZoomSegment& z) { return z.auto_; });
  edit.zooms.insert(edit.zooms.end(), generated.begin(), generated.end());
  // At equal starts, kept manual zooms stay ahead of generated ones.
  std::stable_sort(edit.zooms.begin(), edit.zooms.end(),
                   [](const ZoomSegment& a, const ZoomSegment& b) { return earlier(a.start, b.start); });
  edit.autozoom_version = autozoom::kVersion;
}

// A NaN or negative length gives a zoom of length 0 rather than one ending before it starts.
std::uint64_t Project::add_zoom(double start, double length) {
  const std::uint64_t id = edit.next_zoom_id;
  edit.next_zoom_id += 1;
  const double d = timeline::limit_duration(source.duration);
  // A negative or NaN start becomes 0. In a 10 s source, start 9 with length 3 gives 9 to 10, and
  // start 12 gives an empty zoom at 10.
  const double s = start >= 0.0 ? std::min(start, d) : 0.0;
  const double e = length >= 0.0 ? std::min(s + length, d) : s;
  ZoomSegment zoom;
  zoom.id = id;
  zoom.start = s;
  zoom.end = e;
  zoom.focus = Vec2{0.5f, 0.5f};
  zoom.scale = edit.autozoom.scale;
  zoom.mode = ZoomMode::FollowCursor;
  zoom.auto_ = false;
  edit.zooms.push_back(zoom);
  std::stable_sort(edit.zooms.begin(), edit.zooms.end(),
                   [](const ZoomSegment& a, const ZoomSegment& b) { return earlier(a.start, b.start); });
  return id;
}

}  // namespace orv::core
