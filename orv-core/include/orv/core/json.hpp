// The project's JSON engine: a generic value, a parser with positioned syntax errors,
// a streaming reader for files read straight from their text, and pretty and compact
// writers with the number and escape rules of the project files.
//
// Call order: parse() a whole text into a Value, or walk a text with Reader; build
// output with Writer and take() the text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orv::core::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;  // ascending byte order of keys, one entry per key (the later one)

struct Null {
  friend bool operator==(Null, Null) = default;
};

struct Value {
  // Integers that fit u64 are UInt, other negative integers that fit i64 are Int,
  // every other number (fraction, exponent, out of range) is a double.
  std::variant<Null, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> data;

  bool is_null() const { return std::holds_alternative<Null>(data); }
  // The member's value, or nullptr when this is not an object or has no such key.
  const Value* find(std::string_view key) const;

  friend bool operator==(const Value&, const Value&) = default;
};

struct Member {
  std::string key;
  Value value;
  friend bool operator==(const Member&, const Member&) = default;
};

// Parses a whole JSON text: nesting up to 128 levels, only whitespace after the value.
// The error is the message with its position: "expected value at line 1 column 1".
std::expected<Value, std::string> parse(std::string_view text);

// The description of a value in "invalid type: {}" messages: "null", "boolean `true`",
// "integer `5`", "floating point `2.5`", "string \"a\"", "sequence", "map".
std::string describe(const Value& v);

// Shortest decimal text that reads back to the same value at the type's width; a whole
// value keeps ".0"; very large and small magnitudes use exponent form (1e21, 1.5e-7).
// Non-finite values give "null".
std::string format_f64(double v);
std::string format_f32(float v);

// Builds JSON text. Pretty: two-space indent, one member or element per line, "[]" and
// "{}" when empty, no line break at the end. Compact: no whitespace at all.
class Writer {
 public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  void key(std::string_view k);  // inside an object, before each value
  void null();
  void boolean(bool v);
  void u64(std::uint64_t v);
  void i64(std::int64_t v);
  void f64(double v);  // non-finite: null
  void f32(float v);   // non-finite: null
  void string(std::string_view v);
  void value(const Value& v);

  // The text written so far; the writer is empty afterwards.
  std::string take();

 private:
  void before_value();
  void newline();
  struct Level {
    bool object = false;
    bool empty = true;
  };
  bool pretty_;
  bool after_key_ = false;
  std::vector<Level> stack_;
  std::string out_;
};

}  // namespace orv::core::json
