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
#include <memory>
#include <optional>
#include <span>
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

// Reads a text token by token, for records taken straight from the text (members in
// text order, every error with its position). The first failure sticks: every call
// after it returns false, and error() holds the message with " at line {} column {}".
//
// Call order for an object: begin_object(), then while next_key(k): colon() and one
// value (a read_* call, a nested begin_*, or skip_value()); then end_object(). Arrays
// alike with begin_array(), next_element(), end_array(). finish() after the top value.
// Containers nest up to 128 levels ("recursion limit exceeded"), skipped values too.
class Reader {
 public:
  struct Number {
    enum class Kind : std::uint8_t { UInt, Int, Float } kind = Kind::UInt;
    std::uint64_t u = 0;    // UInt
    std::int64_t i = 0;     // Int (negative)
    double f = 0.0;         // Float: the text rounded once to a double
    std::string_view text;  // the number as written, for rounding it once to a float
  };

  // With check_skipped, skip_value() converts the numbers it passes over as a read would,
  // so a skipped "1e400" fails ("number out of range") as it does in parse().
  explicit Reader(std::string_view text, bool check_skipped = false) : text_(text), check_skipped_(check_skipped) {}

  // Skips whitespace; the next byte (left in place), or -1 at the end of the text.
  int peek() {
    if (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c > ' ') return c;  // no whitespace to skip
    }
    return peek_past_space();
  }

  // '[' or '{' expected: otherwise "invalid type: {}, expected {what}".
  bool begin_array(std::string_view what);
  bool begin_object(std::string_view what);
  // True with an element ready; false at ']' / '}' (left in place) or on failure.
  bool next_element();
  bool next_key(std::string& key);
  // The key as a view, valid until the next token is read.
  bool next_key(std::string_view& key);
  bool colon();
  // Consume the closing ']' / '}' that next_element / next_key stopped at.
  bool end_array();
  bool end_object();

  // Numbers: integers or not ("invalid type: {}, expected f64"); f32 also refuses a
  // finite value beyond its range ("invalid value: floating point `1e39`, expected f32").
  bool read_f64(double& out);
  bool read_f32(float& out);
  bool read_u64(std::uint64_t& out);
  bool read_i64(std::int64_t& out);
  bool read_u32(std::uint32_t& out);
  bool read_bool(bool& out);
  bool read_string(std::string& out);
  // A variant name: a string, or an object with one member whose value is null. out is
  // the index into names; "unknown variant `{}`, expected {}" otherwise; any other
  // value fails with a syntax message ("expected value").
  bool read_variant(std::span<const std::string_view> names, std::size_t& out);
  // Any number, else "invalid type: {}, expected {what}".
  bool read_number(Number& out, std::string_view what);
  // A string as a view, valid until the next token is read.
  bool read_string(std::string_view& out);
  bool skip_value();
  // Only whitespace may follow: "trailing characters".
  bool finish();

  // Fails with msg at the current position. Inside an object or array (after next_key
  // or next_element returned), its closing bracket is taken first when it comes next,
  // so record errors stand after the record as in the value they end.
  bool fail(std::string_view msg);
  bool fail_in_object(std::string_view msg);
  bool fail_in_array(std::string_view msg);
  // "invalid type: {found}, expected {what}" for the value that comes next.
  bool invalid_type(std::string_view what);

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t offset() const { return pos_; }

 private:
  friend struct ValueParser;
  friend class Tree;
  bool fail_at(std::string_view msg, std::size_t index);
  int peek_past_space();
  bool peek_fail(std::string_view msg) { return fail_at(msg, pos_ + 1 <= text_.size() ? pos_ + 1 : text_.size()); }
  bool ident(std::string_view rest);
  bool lex_number(Number& n, bool convert = true);
  bool lex_string(std::string_view& out);
  bool enter();
  // Steps over the ',' before the next element or member of the open container, into c
  // the byte that follows; false at the container's end `close` or on an error.
  bool separator(int close, std::string_view eof, std::string_view expected, int& c);
  bool number_value(Number& n, std::string_view what);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t token_ = 0;  // start of the last number lexed
  bool check_skipped_ = false;
  int depth_ = 0;
  // The innermost open container has no member/element read yet. Once one of its
  // children closes, it has read that child, so leaving a container clears it.
  bool first_ = false;
  std::string scratch_;
  std::string error_;
};

// "integer `5`", "floating point `2.5`" for a number as Reader lexes it.
std::string describe(const Reader::Number& n);
// "string \"a\"" for a string: in quotes, with quotes, backslashes and control
// characters escaped.
std::string describe_string(std::string_view s);
// The text alone, quoted and escaped the same way (the debug form of error payloads).
std::string quote_debug(std::string_view s);

// "unknown variant `{name}`, expected {the names}": "`Only`", "`Mosaic` or `Blur`",
// "one of `Off`, `Standard`, `NoiseReduction`, `Loud`".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);

// A lexed number at a field's width: nothing when it fits, else the refusal text
// ("invalid type: floating point `2.5`, expected u64", "invalid value: integer `-1`,
// expected u32"). Every reader of records converts its numbers through these, so a
// number reads alike from any file. A float field takes any number; a 32-bit float is
// rounded once, from the text, and one beyond the float range is refused.
std::optional<std::string> convert(const Reader::Number& n, double& out);
std::optional<std::string> convert(const Reader::Number& n, float& out);
std::optional<std::string> convert(const Reader::Number& n, std::uint64_t& out);
std::optional<std::string> convert(const Reader::Number& n, std::uint32_t& out);
std::optional<std::string> convert(const Reader::Number& n, std::int64_t& out);

// A parsed text that keeps each number as written: the value tree records are read from
// when a file is read as a whole. Nodes are numbered in text order; an array's elements
// follow it, each after the whole of the one before; an object's members are also listed
// in ascending byte order of their keys, one entry per key (the later one). Strings and
// numbers are views into the text (escaped strings into the tree), so the text must
// outlive the tree.
class Tree {
 public:
  enum class Kind : std::uint8_t { Null, False, True, Number, String, Array, Object };
  struct Node {
    Kind kind = Kind::Null;
    std::uint32_t size = 0;     // elements or members
    std::uint32_t end = 0;      // the node after this one's subtree
    std::uint32_t members = 0;  // Object: its first entry in member()
    std::string_view text;      // String: the content; Number: as written
    Reader::Number number;      // Number
  };
  struct Member {
    std::string_view key;
    std::uint32_t value = 0;  // node
  };

  // Parses a whole text under the rules of parse(); the error as parse() gives it.
  static std::expected<Tree, std::string> parse(std::string_view text);

  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  const Member& member(std::uint32_t i) const { return members_[i]; }
  // The node of an object's member `key`, or nothing.
  std::optional<std::uint32_t> find(std::uint32_t object, std::string_view key) const;
  // "null", "boolean `true`", ... as describe() gives for the same value.
  std::string describe(std::uint32_t i) const;

 private:
  struct Builder;
  std::vector<Node> nodes_;
  std::vector<Member> members_;
  std::vector<std::unique_ptr<std::string>> owned_;  // unescaped strings
};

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
  void f64(double v);               // non-finite: null
  void f32(float v);                // non-finite: null
  void string(std::string_view v);  // ill-formed UTF-8: U+FFFD per bad sequence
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
