// The input log of a take (events.json) and the queries the editing core shares.
//
// Times are source seconds; positions are pixels of the captured area as 32-bit floats.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orv/base/error.hpp>

namespace orv::core {

enum class MouseButton : std::uint8_t { Left, Right, Middle };

enum class CursorKind : std::uint8_t {
  Arrow,
  Text,
  Pointer,
  Crosshair,
  Move,
  ResizeEw,
  ResizeNs,
  ResizeNwse,
  ResizeNesw,
  NotAllowed,
  Wait,
  Hidden,
};

struct MouseMove {
  double t = 0.0;
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const MouseMove&, const MouseMove&) = default;
};

struct Click {
  double t = 0.0;
  float x = 0.0f;
  float y = 0.0f;
  MouseButton button = MouseButton::Left;
  friend bool operator==(const Click&, const Click&) = default;
};

struct KeyCombo {
  double t = 0.0;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
  std::string key;  // key name ("C", "Tab", "F4", "Left")
  friend bool operator==(const KeyCombo&, const KeyCombo&) = default;
};

struct ShapeChange {
  double t = 0.0;
  CursorKind kind = CursorKind::Arrow;
  friend bool operator==(const ShapeChange&, const ShapeChange&) = default;
};

struct InputLog {
  std::vector<MouseMove> moves;
  std::vector<Click> clicks;
  std::vector<KeyCombo> keys;
  std::vector<double> typing;
  std::vector<double> scrolls;
  std::vector<ShapeChange> shapes;

  // Normalises the capture's raw log in place: drops negative and NaN times, keeps the
  // shape current at time 0, sorts every list stably by time, merges repeated shapes.
  void sort();

  friend bool operator==(const InputLog&, const InputLog&) = default;
};

namespace events {

// The pointer position at time t, interpolated between moves; nothing without moves
// or when t is NaN.
std::optional<std::pair<float, float>> position_at(const InputLog& log, double t);

// The greatest time <= t among moves, clicks, typing and scrolls; nothing when none is
// (or t is NaN). Scans every list; see ActivityIndex for repeated queries.
std::optional<double> last_activity(const InputLog& log, double t);

// The times of moves, clicks, typing and scrolls in one ascending list (IEEE total
// order, NaN left out), for many last_activity queries over one log: the cursor track
// builds it once. It is a copy and does not follow later changes of the log.
struct ActivityIndex {
  std::vector<double> times;
  friend bool operator==(const ActivityIndex&, const ActivityIndex&) = default;
};

ActivityIndex activity_index(const InputLog& log);

// The same result as last_activity(log, t) for the log the index was built from, by
// bisection.
std::optional<double> last_activity(const ActivityIndex& index, double t);

// Stretches without input: (a + margin, b - margin) for neighbouring times a, b of
// {0, moves, clicks, typing, scrolls, end} with b - a > min_gap; increasing order.
std::vector<std::pair<double, double>> idle_ranges(const InputLog& log, double end, double min_gap, double margin);

// events.json text of a log: compact JSON. Fails naming a non-finite float field.
orv::Result<std::string> to_json(const InputLog& log);

// Reads events.json text straight from the text. The error is the reader's message with
// its position ("missing field `typing` at line 1 column 42").
std::expected<InputLog, std::string> from_json(std::string_view text);

}  // namespace events
}  // namespace orv::core
