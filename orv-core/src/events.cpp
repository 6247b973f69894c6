/*
 * Puts a recorded input log in order, answers time queries on it and converts it to and from JSON.
 * InputLog::sort establishes the state that position_at relies on: no times below zero and lists
 * ascending by time. The two last_activity forms trade work: one scans the raw log per call, the
 * other does a binary search in the merged list that activity_index builds once. Moves, clicks,
 * typing and scrolls count as activity; keys and shapes do not. to_json refuses a log that holds a
 * non-finite number, and from_json returns the log as it was read, without calling sort().
 */
#include <orv/core/events.hpp>
#include <orv/core/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "record_io.hpp"
#include "scene_math.hpp"

namespace orv::core {
namespace {

// Sort key of a double in IEEE total order (-0.0 before +0.0, NaN at the ends).
inline std::int64_t total_key(double d) {
  // For a negative value b >> 63 is all ones, and the unsigned shift leaves 0x7FFF..., so the xor
  // flips the bits below the sign and larger magnitudes get lower keys. -0.0 (0x8000...) becomes
  // -1, just below the key 0 of +0.0; positive values keep their bits.
  auto b = std::bit_cast<std::int64_t>(d);
  return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

template <class T>
void drop_before_zero(std::vector<T>& list) {
  // The negated test also drops NaN, which t < 0.0 would keep. -0.0 passes as >= 0.0 and stays.
  std::erase_if(list, [](const T& e) { return !(e.t >= 0.0); });
}

template <class T>
void sort_by_time(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return total_less(a.t, b.t); });
}

}  // namespace

// Must run before position_at is used on the log. The shape in force at time zero is picked first,
// because dropping the negative times would lose it.
void InputLog::sort() {
  drop_before_zero(moves);
  drop_before_zero(clicks);
  drop_before_zero(keys);
  std::erase_if(typing, [](double t) { return !(t >= 0.0); });
  std::erase_if(scrolls, [](double t) { return !(t >= 0.0); });

  // The shape current at the first frame: the latest one reported before it.
  const ShapeChange* before = nullptr;
  for (const ShapeChange& s : shapes) {
    // Works on an unsorted list; >= lets the later entry win when two have the same time. With
    // shapes at -2.0, -0.5 and 3.0, the one at -0.5 is chosen.
    if (s.t < 0.0 && (!before || total_key(s.t) >= total_key(before->t))) before = &s;
  }
  std::optional<CursorKind> at_zero;
  // Copies the kind now: erasing from shapes moves its elements, so the pointer must not be used
  // afterwards.
  if (before) at_zero = before->kind;
  drop_before_zero(shapes);
  if (at_zero) shapes.push_back(ShapeChange{+0.0, *at_zero});

  sort_by_time(moves);
  sort_by_time(clicks);
  sort_by_time(keys);
  std::stable_sort(typing.begin(), typing.end(), total_less);
  std::stable_sort(scrolls.begin(), scrolls.end(), total_less);
  sort_by_time(shapes);

  // std::unique compares neighbours, so this has to follow the sort. Of a run with the same kind
  // the earliest entry stays, and each remaining entry is a real change.
  auto same_kind = [](const ShapeChange& a, const ShapeChange& b) { return a.kind == b.kind; };
  shapes.erase(std::unique(shapes.begin(), shapes.end(), same_kind), shapes.end());
}

namespace events {

// Needs moves sorted by time. A time before the first move or after the last one gives that move's
// position; an empty list or a NaN time gives nullopt.
std::optional<std::pair<float, float>> position_at(const InputLog& log, double t) {
  const auto& m = log.moves;
  if (m.empty() || std::isnan(t)) return std::nullopt;
  if (t <= m.front().t) return std::pair{m.front().x, m.front().y};
  // Finds the first move later than t. The checks around it rule out begin() and end(), so a.t <=
  // t < b.t and the gap is never zero. Among moves with equal times, a is the last one.
  auto it = std::upper_bound(m.begin(), m.end(), t, [](double t, const MouseMove& e) { return t < e.t; });
  if (it == m.end()) return std::pair{m.back().x, m.back().y};
  const MouseMove& a = *(it - 1);
  const MouseMove& b = *it;
  const float f = detail::time_fraction(t, a.t, b.t);
  return std::pair{detail::lerp_f32(a.x, b.x, f), detail::lerp_f32(a.y, b.y, f)};
}

std::optional<double> last_activity(const InputLog& log, double t) {
  std::optional<double> best;
  auto consider = [&](double x) {
    // x <= t is false when either side is NaN, so NaN entries are passed over and a NaN t yields
    // nullopt.
    if (x <= t && (!best || total_less(*best, x))) best = x;
  };
  for (const MouseMove& m : log.moves) consider(m.t);
  for (const Click& c : log.clicks) consider(c.t);
  for (double x : log.typing) consider(x);
  for (double x : log.scrolls) consider(x);
  return best;
}

ActivityIndex activity_index(const InputLog& log) {
  ActivityIndex index;
  auto& v = index.times;
  v.reserve(log.moves.size() + log.clicks.size() + log.typing.size() + log.scrolls.size());
  for (const MouseMove& m : log.moves) v.push_back(m.t);
  for (const Click& c : log.clicks) v.push_back(c.t);
  v.insert(v.end(), log.typing.begin(), log.typing.end());
  v.insert(v.end(), log.scrolls.begin(), log.scrolls.end());
  // NaN has to go: it would break the ordering that the binary search in last_activity needs.
  std::erase_if(v, [](double x) { return std::isnan(x); });
  // Skips the sort when the joined lists are already in order, as when a sorted log has entries in
  // just one of them.
  if (!std::is_sorted(v.begin(), v.end(), total_less)) std::sort(v.begin(), v.end(), total_less);
  return index;
}

std::optional<double> last_activity(const ActivityIndex& index, double t) {
  // Without this check a NaN t would compare false with each entry, and the search would return
  // the last time of the index.
  if (std::isnan(t)) return std::nullopt;
  const auto& v = index.times;
  // Numeric `t < x` agrees with the total order here: only +-0 differ, and they compare alike.
  auto it = std::upper_bound(v.begin(), v.end(), t, [](double t, double x) { return t < x; });
  if (it == v.begin()) return std::nullopt;
  return *(it - 1);
}

// Takes the gaps between neighbouring activity times, with 0 and end added as borders, and trims
// margin from both sides. For activity at 4, end 10, min_gap 2 and margin 0.5 the result is (0.5,
// 3.5) and (4.5, 9.5).
std::vector<std::pair<double, double>> idle_ranges(const InputLog& log, double end, double min_gap, double margin) {
  std::vector<double> times;
  times.reserve(log.moves.size() + log.clicks.size() + log.typing.size() + log.scrolls.size() + 2);
  times.push_back(0.0);
  for (const MouseMove& m : log.moves) times.push_back(m.t);
  for (const Click& c : log.clicks) times.push_back(c.t);
  times.insert(times.end(), log.typing.begin(), log.typing.end());
  times.insert(times.end(), log.scrolls.begin(), log.scrolls.end());
  times.push_back(end);
  // The times were gathered list by list, so they are sorted here; the log itself need not be.
  std::sort(times.begin(), times.end(), total_less);

  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double a = times[i - 1];
    const double b = times[i];
    const double s = a + margin;
    const double e = b - margin;
    // The gap is measured before trimming and must exceed min_gap strictly. The first test drops
    // gaps that the margins use up: a gap of 3 with margin 2 would end before it starts.
    if (e > s && b - a > min_gap) out.emplace_back(s, e);
  }
  return out;
}

// ---- events.json ----

namespace {

constexpr const auto& kButtonNames = record_io::Enum<MouseButton>::names;
constexpr const auto& kCursorNames = record_io::Enum<CursorKind>::names;

struct FiniteCheck {
  std::string bad;  // first non-finite field, as "moves[3].x"
  void f64(double v, std::string_view list, std::size_t i, std::string_view field) {
    // Later findings leave bad alone, so the message names the first one. An empty field leaves
    // out the dot, giving "typing[2]" for a list of plain numbers.
    if (bad.empty() && !std::isfinite(v)) bad = fmt::format("{}[{}]{}{}", list, i, field.empty() ? "" : ".", field);
  }
  void f32(float v, std::string_view list, std::size_t i, std::string_view field) {
    if (bad.empty() && !std::isfinite(v)) bad = fmt::format("{}[{}].{}", list, i, field);
  }
};

}  // namespace

// Checks the whole log before writing: Writer puts null in place of a non-finite number, which
// would lose the value without an error.
orv::Result<std::string> to_json(const InputLog& log) {
  FiniteCheck check;
  for (std::size_t i = 0; i < log.moves.size(); ++i) {
    check.f64(log.moves[i].t, "moves", i, "t");
    check.f32(log.moves[i].x, "moves", i, "x");
    check.f32(log.moves[i].y, "moves", i, "y");
  }
  for (std::size_t i = 0; i < log.clicks.size(); ++i) {
    check.f64(log.clicks[i].t, "clicks", i, "t");
    check.f32(log.clicks[i].x, "clicks", i, "x");
    check.f32(log.clicks[i].y, "clicks", i, "y");
  }
  for (std::size_t i = 0; i < log.keys.size(); ++i) check.f64(log.keys[i].t, "keys", i, "t");
  for (std::size_t i = 0; i < log.typing.size(); ++i) check.f64(log.typing[i], "typing", i, "");
  for (std::size_t i = 0; i < log.scrolls.size(); ++i) check.f64(log.scrolls[i], "scrolls", i, "");
  for (std::size_t i = 0; i < log.shapes.size(); ++i) check.f64(log.shapes[i].t, "shapes", i, "t");
  if (!check.bad.empty()) return orv::fail(fmt::format("{} is not a finite number", check.bad));

  json::Writer w(false);
  w.begin_object();
  w.key("moves");
  w.begin_array();
  for (const MouseMove& m : log.moves) {
    w.begin_object();
    w.key("t");
    w.f64(m.t);
    w.key("x");
    w.f32(m.x);
    w.key("y");
    w.f32(m.y);
    w.end_object();
  }
  w.end_array();
  w.key("clicks");
  w.begin_array();
  for (const Click& c : log.clicks) {
    w.begin_object();
    w.key("t");
    w.f64(c.t);
    w.key("x");
    w.f32(c.x);
    w.key("y");
    w.f32(c.y);
    w.key("button");
    // The enumerator's value is the index, so the name table must keep the order of the enum.
    w.string(kButtonNames.at(static_cast<std::size_t>(c.button)));
    w.end_object();
  }
  w.end_array();
  w.key("keys");
  w.begin_array();
  for (const KeyCombo& k : log.keys) {
    w.begin_object();
    w.key("t");
    w.f64(k.t);
    w.key("ctrl");
    w.boolean(k.ctrl);
    w.key("alt");
    w.boolean(k.alt);
    w.key("shift");
    w.boolean(k.shift);
    w.key("win");
    w.boolean(k.win);
    w.key("key");
    w.string(k.key);
    w.end_object();
  }
  w.end_array();
  w.key("typing");
  w.begin_array();
  for (double t : log.typing) w.f64(t);
  w.end_array();
  w.key("scrolls");
  w.begin_array();
  for (double t : log.scrolls) w.f64(t);
  w.end_array();
  w.key("shapes");
  w.begin_array();
  for (const ShapeChange& s : log.shapes) {
    w.begin_object();
    w.key("t");
    w.f64(s.t);
    w.key("kind");
    w.string(kCursorNames.at(static_cast<std::size_t>(s.kind)));
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return w.take();
}

std::expected<InputLog, std::string> from_json(std::string_view text) {
  record_io::TextSource in(text);
  InputLog log;
  // Both the record and the end of the input must be accepted; otherwise the source's error is
  // returned and the partly filled log is dropped.
  if (!record_io::read(in, log) || !in.finish()) return std::unexpected(in.error());
  return log;
}

}  // namespace events
}  // namespace orv::core
