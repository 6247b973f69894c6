#include <orv/core/events.hpp>
#include <orv/core/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include <fmt/format.h>

#include "scene_math.hpp"

namespace orv::core {
namespace {

// Sort key of a double in IEEE total order (-0.0 before +0.0, NaN at the ends).
inline std::int64_t total_key(double d) {
  auto b = std::bit_cast<std::int64_t>(d);
  return b ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(b >> 63) >> 1);
}

inline bool total_less(double a, double b) { return total_key(a) < total_key(b); }

template <class T>
void drop_before_zero(std::vector<T>& list) {
  std::erase_if(list, [](const T& e) { return !(e.t >= 0.0); });
}

template <class T>
void sort_by_time(std::vector<T>& list) {
  std::stable_sort(list.begin(), list.end(), [](const T& a, const T& b) { return total_less(a.t, b.t); });
}

}  // namespace

void InputLog::sort() {
  drop_before_zero(moves);
  drop_before_zero(clicks);
  drop_before_zero(keys);
  std::erase_if(typing, [](double t) { return !(t >= 0.0); });
  std::erase_if(scrolls, [](double t) { return !(t >= 0.0); });

  // The shape current at the first frame: the latest one reported before it.
  const ShapeChange* before = nullptr;
  for (const ShapeChange& s : shapes) {
    if (s.t < 0.0 && (!before || total_key(s.t) >= total_key(before->t))) before = &s;
  }
  std::optional<CursorKind> at_zero;
  if (before) at_zero = before->kind;
  drop_before_zero(shapes);
  if (at_zero) shapes.push_back(ShapeChange{+0.0, *at_zero});

  sort_by_time(moves);
  sort_by_time(clicks);
  sort_by_time(keys);
  std::stable_sort(typing.begin(), typing.end(), total_less);
  std::stable_sort(scrolls.begin(), scrolls.end(), total_less);
  sort_by_time(shapes);

  auto same_kind = [](const ShapeChange& a, const ShapeChange& b) { return a.kind == b.kind; };
  shapes.erase(std::unique(shapes.begin(), shapes.end(), same_kind), shapes.end());
}

namespace events {

std::optional<std::pair<float, float>> position_at(const InputLog& log, double t) {
  const auto& m = log.moves;
  if (m.empty() || std::isnan(t)) return std::nullopt;
  if (t <= m.front().t) return std::pair{m.front().x, m.front().y};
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
  std::erase_if(v, [](double x) { return std::isnan(x); });
  if (!std::is_sorted(v.begin(), v.end(), total_less)) std::sort(v.begin(), v.end(), total_less);
  return index;
}

std::optional<double> last_activity(const ActivityIndex& index, double t) {
  if (std::isnan(t)) return std::nullopt;
  const auto& v = index.times;
  // Numeric `t < x` agrees with the total order here: only +-0 differ, and they compare alike.
  auto it = std::upper_bound(v.begin(), v.end(), t, [](double t, double x) { return t < x; });
  if (it == v.begin()) return std::nullopt;
  return *(it - 1);
}

std::vector<std::pair<double, double>> idle_ranges(const InputLog& log, double end, double min_gap, double margin) {
  std::vector<double> times;
  times.reserve(log.moves.size() + log.clicks.size() + log.typing.size() + log.scrolls.size() + 2);
  times.push_back(0.0);
  for (const MouseMove& m : log.moves) times.push_back(m.t);
  for (const Click& c : log.clicks) times.push_back(c.t);
  times.insert(times.end(), log.typing.begin(), log.typing.end());
  times.insert(times.end(), log.scrolls.begin(), log.scrolls.end());
  times.push_back(end);
  std::sort(times.begin(), times.end(), total_less);

  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 1; i < times.size(); ++i) {
    const double a = times[i - 1];
    const double b = times[i];
    const double s = a + margin;
    const double e = b - margin;
    if (e > s && b - a > min_gap) out.emplace_back(s, e);
  }
  return out;
}

// ---- events.json ----

namespace {

constexpr std::array<std::string_view, 3> kButtonNames = {"Left", "Right", "Middle"};
constexpr std::array<std::string_view, 12> kCursorNames = {"Arrow",      "Text",       "Pointer",  "Crosshair",
                                                           "Move",       "ResizeEw",   "ResizeNs", "ResizeNwse",
                                                           "ResizeNesw", "NotAllowed", "Wait",     "Hidden"};

struct FiniteCheck {
  std::string bad;  // first non-finite field, as "moves[3].x"
  void f64(double v, std::string_view list, std::size_t i, std::string_view field) {
    if (bad.empty() && !std::isfinite(v)) bad = fmt::format("{}[{}]{}{}", list, i, field.empty() ? "" : ".", field);
  }
  void f32(float v, std::string_view list, std::size_t i, std::string_view field) {
    if (bad.empty() && !std::isfinite(v)) bad = fmt::format("{}[{}].{}", list, i, field);
  }
};

}  // namespace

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

namespace {

// Reads one record given as an object (members in text order, unknown keys skipped,
// duplicates refused) or as an array of its fields in order. Fields from `required` on
// may be absent and keep their value. read(i) reads field i's value.
template <std::size_t N, class ReadField>
bool read_record(json::Reader& r, std::string_view name, const std::array<std::string_view, N>& keys,
                 std::size_t required, std::string& key, ReadField&& read) {
  int c = r.peek();
  if (c == '[') {
    if (!r.begin_array(name)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!r.next_element()) {
        if (!r.ok()) return false;
        if (i < required) {
          return r.fail_in_array(
              fmt::format("invalid length {}, expected {} with {} element{}", i, name, N, N == 1 ? "" : "s"));
        }
        return r.end_array();
      }
      if (!read(i)) return false;
    }
    if (r.next_element()) {
      std::size_t total = N;
      do {
        if (!r.skip_value()) return false;
        ++total;
      } while (r.next_element());
      if (!r.ok()) return false;
      return r.fail_in_array(fmt::format("invalid length {}, expected fewer elements in array", total));
    }
    return r.end_array();
  }
  if (!r.begin_object(name)) return false;
  std::array<bool, N> seen{};
  while (r.next_key(key)) {
    std::size_t i = 0;
    while (i < N && keys[i] != key) ++i;
    if (i == N) {
      if (!r.colon() || !r.skip_value()) return false;
      continue;
    }
    if (seen[i]) return r.fail_in_object(fmt::format("duplicate field `{}`", keys[i]));
    seen[i] = true;
    if (!r.colon() || !read(i)) return false;
  }
  if (!r.ok()) return false;
  for (std::size_t i = 0; i < required; ++i) {
    if (!seen[i]) return r.fail_in_object(fmt::format("missing field `{}`", keys[i]));
  }
  return r.end_object();
}

template <class T, class ReadElement>
bool read_list(json::Reader& r, std::vector<T>& out, ReadElement&& read) {
  if (!r.begin_array("a sequence")) return false;
  while (r.next_element()) {
    T e{};
    if (!read(e)) return false;
    out.push_back(std::move(e));
  }
  return r.end_array();
}

template <class E, std::size_t N>
bool read_enum(json::Reader& r, const std::array<std::string_view, N>& names, E& out) {
  static const std::vector<std::string_view> list(names.begin(), names.end());
  std::size_t i = 0;
  if (!r.read_variant(list, i)) return false;
  out = static_cast<E>(i);
  return true;
}

struct LogReader {
  json::Reader r;
  std::string key;  // scratch for member keys

  static constexpr std::array<std::string_view, 6> kLogKeys = {"moves",  "clicks",  "keys",
                                                               "typing", "scrolls", "shapes"};
  static constexpr std::array<std::string_view, 3> kMoveKeys = {"t", "x", "y"};
  static constexpr std::array<std::string_view, 4> kClickKeys = {"t", "x", "y", "button"};
  static constexpr std::array<std::string_view, 6> kKeyKeys = {"t", "ctrl", "alt", "shift", "win", "key"};
  static constexpr std::array<std::string_view, 2> kShapeKeys = {"t", "kind"};

  bool move(MouseMove& m) {
    return read_record(r, "struct MouseMove", kMoveKeys, 3, key, [&](std::size_t i) {
      switch (i) {
        case 0:
          return r.read_f64(m.t);
        case 1:
          return r.read_f32(m.x);
        default:
          return r.read_f32(m.y);
      }
    });
  }

  bool click(Click& c) {
    return read_record(r, "struct Click", kClickKeys, 4, key, [&](std::size_t i) {
      switch (i) {
        case 0:
          return r.read_f64(c.t);
        case 1:
          return r.read_f32(c.x);
        case 2:
          return r.read_f32(c.y);
        default:
          return read_enum(r, kButtonNames, c.button);
      }
    });
  }

  bool combo(KeyCombo& k) {
    return read_record(r, "struct KeyCombo", kKeyKeys, 6, key, [&](std::size_t i) {
      switch (i) {
        case 0:
          return r.read_f64(k.t);
        case 1:
          return r.read_bool(k.ctrl);
        case 2:
          return r.read_bool(k.alt);
        case 3:
          return r.read_bool(k.shift);
        case 4:
          return r.read_bool(k.win);
        default:
          return r.read_string(k.key);
      }
    });
  }

  bool shape(ShapeChange& s) {
    return read_record(r, "struct ShapeChange", kShapeKeys, 2, key, [&](std::size_t i) {
      if (i == 0) return r.read_f64(s.t);
      return read_enum(r, kCursorNames, s.kind);
    });
  }

  bool log(InputLog& log) {
    auto times = [&](double& t) { return r.read_f64(t); };
    return read_record(r, "struct InputLog", kLogKeys, 4, key, [&](std::size_t i) {
      switch (i) {
        case 0:
          return read_list(r, log.moves, [&](MouseMove& m) { return move(m); });
        case 1:
          return read_list(r, log.clicks, [&](Click& c) { return click(c); });
        case 2:
          return read_list(r, log.keys, [&](KeyCombo& k) { return combo(k); });
        case 3:
          return read_list(r, log.typing, times);
        case 4:
          return read_list(r, log.scrolls, times);
        default:
          return read_list(r, log.shapes, [&](ShapeChange& s) { return shape(s); });
      }
    });
  }
};

}  // namespace

std::expected<InputLog, std::string> from_json(std::string_view text) {
  LogReader reader{json::Reader(text), {}};
  InputLog log;
  if (!reader.log(log) || !reader.r.finish()) return std::unexpected(reader.r.error());
  return log;
}

}  // namespace events
}  // namespace orv::core
