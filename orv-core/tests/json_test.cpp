/*
 * Checks the JSON layer at three levels: parsing text into a value tree, formatting and writing
 * values, and typed reads straight from the text. Parsing and writing are tested against each
 * other as well as against fixed text, so a change to number or string output has to stay readable
 * by the parser. Errors are compared as whole strings with line and column, which makes wording
 * and position part of the contract. Typed reads go through one helper that turns either outcome
 * into a string, so values and errors share one table.
 */
#include <orv/core/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace json = orv::core::json;

namespace {

// Returns a marker when the text parses, so input that is wrongly accepted fails as an ordinary
// text mismatch, and nothing asks for the error of a successful result.
std::string parse_error(std::string_view text) {
  auto r = json::parse(text);
  return r ? std::string("<parsed>") : r.error();
}

TEST(JsonParse, SyntaxErrorsCarryMessageAndPosition) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // An offending byte is counted in the column, while an early end reports the last byte read: "[1
  // 2]" fails on the 2 at column 4, and "[1" ends at column 2. A line feed starts a new line at
  // column 0, which is where a raw line feed inside a string is reported. Malformed UTF-8 is only
  // reported after the closing quote, so the single bad byte gives column 3. In the last case the
  // two bytes of é both count; counting characters would give column 9 instead of 10.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"x", "expected value at line 1 column 1"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[,1]", "expected value at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"{\"a\":}", "expected value at line 1 column 6"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"{\"a\":1}x", "trailing characters at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"trUe", "expected ident at line 1 column 3"},
      // strings
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"\"\\", "EOF while parsing a string at line 1 column 2"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12G4\"", "invalid escape at line 1 column 6"},
      {"\"\\uDC00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\uD800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\uD800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\uD800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xc0\xaf\"", "invalid unicode code point at line 1 column 4"},      // overlong '/'
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},  // UTF-8 surrogate
      {"\"\xe2\x82\"", "invalid unicode code point at line 1 column 4"},      // cut sequence
      // numbers
      {"01", "invalid number at line 1 column 2"},
      {"-01", "invalid number at line 1 column 3"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ea", "invalid number at line 1 column 3"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"[1.7976931348623159e308]", "number out of range at line 1 column 23"},
      {"1e99999999999", "number out of range at line 1 column 12"},
      {"+1", "expected value at line 1 column 1"},
      {".5", "expected value at line 1 column 1"},
      // lines count line feeds; columns count bytes of the line
      {"[\n1,\n]", "trailing comma at line 3 column 1"},
      {"[1,\n  x]", "expected value at line 2 column 3"},
      {"{\r\n\t\"\xc3\xa9\": 1 2}", "expected `,` or `}` at line 2 column 10"},
  };
  for (const Case& c : cases) {
    // Several texts hold control or malformed bytes, or nothing at all, so the input is attached
    // to the failure as well as the two messages.
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_error(c.text), c.error);
  }
}

// Arrays and objects draw on the same depth count. 128 open levels are accepted, and the bracket
// that would open the 129th is the one reported.
TEST(JsonParse, NestingStopsAfter128Levels) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(json::parse(ok).has_value());
  std::string objects;
  for (int i = 0; i < 128; ++i) objects += "{\"a\":";
  objects += "1" + std::string(128, '}');
  EXPECT_TRUE(json::parse(objects).has_value());

  // The position is that of the opening bracket, so the limit applies on the way in, before the
  // closing brackets are seen.
  EXPECT_EQ(parse_error(std::string(129, '[') + std::string(129, ']')),
            "recursion limit exceeded at line 1 column 129");
  // Deep input far past the limit fails at the same place without using the stack.
  EXPECT_EQ(parse_error(std::string(1'000'000, '[')), "recursion limit exceeded at line 1 column 129");
  // The 127 arrays and the object reach level 128 at column 128. The key and colon take columns
  // 129 to 132, and the inner bracket at 133 goes over the limit.
  EXPECT_EQ(parse_error(std::string(127, '[') + "{\"a\":[1]}"), "recursion limit exceeded at line 1 column 133");
}

// An integer without a sign is stored as unsigned 64-bit and a negative one as signed 64-bit.
// Anything with a fraction or exponent, or too large for those types, becomes a double. So 2^64 -
// 1 stays exact, while 2^64 is a double.
TEST(JsonParse, NumbersKeepTheirKind) {
  using V = decltype(json::Value::data);
  struct Case {
    std::string_view text;
    V value;
  };
  // Overflow and underflow differ: 1e400 is an error in the table of syntax errors, but 1e-400
  // quietly becomes 0.0. A zero stays zero however large its exponent. 9007199254740993.0 is 2^53
  // + 1, halfway between two doubles, and goes to the even one.
  const Case cases[] = {
      {"0", std::uint64_t{0}},
      {"42", std::uint64_t{42}},
      {"18446744073709551615", std::numeric_limits<std::uint64_t>::max()},
      {"18446744073709551616", 18446744073709551616.0},
      {"-1", std::int64_t{-1}},
      {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
      {"-9223372036854775809", -9223372036854775809.0},
      {"1.0", 1.0},
      {"1e2", 100.0},
      {"1E+2", 100.0},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"0.30000000000000004", 0.30000000000000004},
      {"1.7976931348623157e308", 1.7976931348623157e308},
      {"1.7976931348623157E+308", 1.7976931348623157e308},
      {"49.4065645841246544e-325", 4.9e-324},
      {"4.9e-324", 4.9e-324},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"9007199254740993.0", 9007199254740992.0},  // ties to even
      {"1e-400", 0.0},
      {"0e99999999999", 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << v.error();
    // Variants compare equal only when they hold the same alternative, so 1.0 stored as an integer
    // would fail here. Checking the index on its own tells a wrong kind from a wrong value.
    EXPECT_EQ(v->data.index(), c.value.index());
    EXPECT_EQ(v->data, c.value);
  }
  // "-0" is a float, and negative zero
  for (std::string_view t : {"-0", "-0.0", "-1e-400"}) {
    auto v = json::parse(t);
    ASSERT_TRUE(v);
    // An integer type cannot hold negative zero, so "-0" has to become a double to keep its sign.
    // The sign also survives underflow, as -1e-400 shows.
    ASSERT_TRUE(std::holds_alternative<double>(v->data)) << t;
    EXPECT_TRUE(std::signbit(std::get<double>(v->data))) << t;
  }
}

TEST(JsonParse, ObjectsKeepTheLaterKeyInByteOrder) {
  auto v = json::parse(R"({"b":1,"a":2,"b":3,"B":4,"\u0061":5})");
  ASSERT_TRUE(v) << v.error();
  const auto& o = std::get<json::Object>(v->data);
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].key, "B");
  EXPECT_EQ(o[1].key, "a");
  EXPECT_EQ(o[1].value.data, json::Value{std::uint64_t{5}}.data);
  EXPECT_EQ(o[2].key, "b");
  EXPECT_EQ(o[2].value.data, json::Value{std::uint64_t{3}}.data);
  ASSERT_NE(v->find("b"), nullptr);
  EXPECT_EQ(v->find("b")->data, json::Value{std::uint64_t{3}}.data);
  EXPECT_EQ(v->find("c"), nullptr);

  // Many members out of order take the same rule.
  std::string big = "{";
  // Counting down from 99 gives each of the 50 keys twice, in no sorted order, and the second
  // value is the smaller one. Whoever keeps the first value instead of the later one is caught by
  // this.
  for (int i = 99; i >= 0; --i) big += "\"k" + std::to_string(i % 50) + "\":" + std::to_string(i) + ",";
  // Turns the comma left by the last round into the closing brace; a trailing comma would not
  // parse.
  big.back() = '}';
  auto b = json::parse(big);
  ASSERT_TRUE(b);
  const auto& bo = std::get<json::Object>(b->data);
  ASSERT_EQ(bo.size(), 50u);
  // Byte order is not numeric order: "k10" comes before "k2".
  EXPECT_TRUE(std::is_sorted(bo.begin(), bo.end(), [](auto& x, auto& y) { return x.key < y.key; }));
  EXPECT_EQ(b->find("k7")->data, json::Value{std::uint64_t{7}}.data);  // 57 came first, 7 later
}

TEST(JsonParse, StringsDecodeEscapes) {
  auto v = json::parse(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC", "\ud83d\ude00", "é€"])");
  ASSERT_TRUE(v) << v.error();
  const auto& a = std::get<json::Array>(v->data);
  EXPECT_EQ(std::get<std::string>(a[0].data), "\"\\/\b\f\n\r\t");
  EXPECT_EQ(std::get<std::string>(a[1].data), "\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(std::get<std::string>(a[2].data), "\xf0\x9f\x98\x80");
  EXPECT_EQ(std::get<std::string>(a[3].data), "é€");
  EXPECT_TRUE(json::parse(" \t\r\n{} \t\r\n"));
}

TEST(JsonDescribe, ValuesAsMessagesShowThem) {
  struct Case {
    std::string_view text;
    std::string_view description;
  };
  const Case cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"2.5", "floating point `2.5`"},
      {"1e21", "floating point `1e21`"},
      {"2", "integer `2`"},
      {"2.0", "floating point `2.0`"},
      {"-0", "floating point `-0.0`"},
      {R"("a\"b\\c\nd\u0001")", R"(string "a\"b\\c\nd\u{1}")"},
      // C1 controls (U+0080..U+009F) and DEL are escaped; U+00A0 and other letters are not.
      {R"("\u007f\u0080x\u009f\u00a0\u00e9")", "string \"\\u{7f}\\u{80}x\\u{9f}\u00a0\u00e9\""},
      {"\"\xc2\x85\xc2\xa0\"", "string \"\\u{85}\xc2\xa0\""},
      {"[]", "sequence"},
      {"{}", "map"},
  };
  for (const Case& c : cases) {
    auto v = json::parse(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(json::describe(*v), c.description) << c.text;
  }
}

TEST(JsonFormat, FloatsAreShortestAtTheirWidth) {
  struct Case {
    double value;
    std::string_view text;
  };
  // The digits are the fewest that read back to the same double. Plain notation covers 1e-5 up to
  // 1e15, and the exponent form starts at 1e-6 and 1e16. Whole numbers keep ".0", so they are read
  // back as doubles and not as integers. Non-finite values become null.
  const Case f64_cases[] = {
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {2.5, "2.5"},
      {-123.456, "-123.456"},
      {0.30000000000000004, "0.30000000000000004"},
      {100000.0, "100000.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {static_cast<double>(0.6f), "0.6000000238418579"},
      {std::nan(""), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : f64_cases) EXPECT_EQ(json::format_f64(c.value), c.text) << c.text;

  struct Case32 {
    float value;
    std::string_view text;
  };
  // A float needs fewer digits than the same value widened: 0.6f is "0.6" here but
  // "0.6000000238418579" as a double. The switch to exponents also lies elsewhere, with 1e12 and
  // 1e-6 still plain and 1e13 and 1e-7 not.
  const Case32 f32_cases[] = {
      {0.6f, "0.6"},
      {0.3f, "0.3"},
      {2.0f, "2.0"},
      {-0.0f, "-0.0"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},
      {1e13f, "1e13"},
      {1e-6f, "0.000001"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {3.4028235e38f, "3.4028235e38"},
      {std::numeric_limits<float>::infinity(), "null"},
  };
  for (const Case32& c : f32_cases) EXPECT_EQ(json::format_f32(c.value), c.text) << c.text;
}

TEST(JsonFormat, FloatsReadBackExactly) {
  // The generator below only shifts and XORs its state, so it must start from something other than
  // 0 or it would return 0 forever. The fixed start makes each run test the same numbers.
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int i = 0; i < 20000; ++i) {
    // Using raw bits as a number spreads the samples over all exponents, including very small
    // values, which a uniform range would hardly ever reach.
    double d = std::bit_cast<double>(next());
    // NaN and infinity are written as null, which parses to a value without a double in it, so
    // they are left out of the comparison.
    if (!std::isfinite(d)) continue;
    auto v = json::parse(json::format_f64(d));
    ASSERT_TRUE(v) << json::format_f64(d);
    ASSERT_EQ(std::get<double>(v->data), d) << json::format_f64(d);
    float f = std::bit_cast<float>(static_cast<std::uint32_t>(next()));
    if (!std::isfinite(f)) continue;
    auto w = json::parse(json::format_f32(f));
    ASSERT_TRUE(w);
    ASSERT_EQ(static_cast<float>(std::get<double>(w->data)), f) << json::format_f32(f);
  }
}

// Gives the writer tests a tree with empty containers, nesting, an escaped quote and each kind of
// number. The text is fixed and valid, so the result is used unchecked. Because parsing sorts
// members, "f" comes out before "t" although the text has them the other way round.
json::Value sample() {
  auto v = json::parse(R"({"list":[1,-2,2.5,[],{}],"name":"a\"b","none":null,"obj":{"t":true,"f":false}})");
  return *v;
}

TEST(JsonWriter, LayoutsPrettyAndCompact) {
  json::Writer compact(false);
  compact.value(sample());
  EXPECT_EQ(compact.take(), R"({"list":[1,-2,2.5,[],{}],"name":"a\"b","none":null,"obj":{"f":false,"t":true}})");

  json::Writer pretty(true);
  pretty.value(sample());
  // Pretty output indents by two spaces per level and puts one space after the colon, but empty
  // arrays and objects stay on one line even here.
  EXPECT_EQ(pretty.take(),
            "{\n"
            "  \"list\": [\n"
            "    1,\n"
            "    -2,\n"
            "    2.5,\n"
            "    [],\n"
            "    {}\n"
            "  ],\n"
            "  \"name\": \"a\\\"b\",\n"
            "  \"none\": null,\n"
            "  \"obj\": {\n"
            "    \"f\": false,\n"
            "    \"t\": true\n"
            "  }\n"
            "}");

  // Opening an array must not write a line break yet, since the writer cannot know whether an
  // element will follow. An array closed at once has to give "[]" in pretty mode too.
  json::Writer w(true);
  w.begin_array();
  w.end_array();
  EXPECT_EQ(w.take(), "[]");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  json::Writer w(false);
  w.string("q\" b\\ /\b\f\n\r\t\x01\x1f\x7f é €");
  EXPECT_EQ(w.take(), "\"q\\\" b\\\\ /\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é €\"");
}

TEST(JsonWriter, TextThatIsNotUtf8IsWrittenSoItReadsBack) {
  // Each ill-formed sequence (its longest ill-formed prefix) becomes one U+FFFD.
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  // How many replacements appear depends on how far a sequence could still have been valid. E2 82
  // is a good start cut off by the x, so two bytes give one replacement. C0 can never start a
  // character and AF cannot stand alone, so they give two; ED may not be followed by A0, so the
  // surrogate gives three. When adding cases, mind that a C++ hex escape swallows any hex digits
  // that follow it.
  const Case cases[] = {
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf"},
      {"caf\xe9", "caf\xef\xbf\xbd"},                                            // Latin-1
      {"\x80x", "\xef\xbf\xbdx"},                                                // lone continuation
      {"\xe2\x82x", "\xef\xbf\xbdx"},                                            // cut sequence
      {"a\xf0\x9f\x98", "a\xef\xbf\xbd"},                                        // cut at the end
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},                                  // overlong
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},                  // surrogate
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},  // above U+10FFFF
      {"\xff\"\n", "\xef\xbf\xbd\\\"\\n"},                                       // escapes still apply
  };
  for (const Case& c : cases) {
    // Printing the input through the test library makes bytes visible that are not valid text.
    SCOPED_TRACE(testing::PrintToString(std::string(c.in)));
    json::Writer w(false);
    w.string(c.in);
    const std::string text = w.take();
    EXPECT_EQ(text, "\"" + std::string(c.out) + "\"");
    // The parser rejects malformed UTF-8, so copying the bytes unchanged would produce output it
    // could not read back.
    auto back = json::parse(text);
    ASSERT_TRUE(back) << back.error();
  }
}

TEST(JsonWriter, NumbersAndRoundTrip) {
  json::Writer w(false);
  w.begin_array();
  w.u64(std::numeric_limits<std::uint64_t>::max());
  w.i64(std::numeric_limits<std::int64_t>::min());
  w.f64(2.0);
  w.f32(0.6f);
  // Unlike the event log's writer, which refuses such numbers with an error, this one writes null
  // and carries on, so the array keeps its length.
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.f32(std::numeric_limits<float>::infinity());
  w.end_array();
  EXPECT_EQ(w.take(), "[18446744073709551615,-9223372036854775808,2.0,0.6,null,null]");

  // Both layouts have to parse to the same tree, so whitespace is the only thing in which they may
  // differ.
  for (bool pretty : {false, true}) {
    json::Writer out(pretty);
    out.value(sample());
    auto back = json::parse(out.take());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, sample());
  }
}

// One typed read of a whole text: the value printed, or the error.
template <class T, class Read>
std::string read_one(std::string_view text, Read read) {
  // The reader keeps the error itself, and each read only reports success or failure. That is why
  // both failures on the next lines can be answered from one place.
  json::Reader r(text);
  T v{};
  // The order matters: finish runs only after a successful read and then rejects anything but
  // whitespace behind the value, as for the second string in "a" "b".
  if (!read(r, v) || !r.finish()) return r.error();
  if constexpr (std::is_same_v<T, std::string>) {
    // The leading "=" keeps a string value from being mistaken for an error message with the same
    // text.
    return "=" + v;
  } else {
    // Numbers go through std::to_string, so floats show six decimals, which is why 1e-50 appears
    // as 0.000000, and a bool is promoted to int and shows as 0 or 1.
    return "=" + std::to_string(v);
  }
}

TEST(JsonReader, TypedReadsCheckRangesAndKinds) {
  auto u32 = [](json::Reader& r, std::uint32_t& v) { return r.read_u32(v); };
  auto u64 = [](json::Reader& r, std::uint64_t& v) { return r.read_u64(v); };
  auto i64 = [](json::Reader& r, std::int64_t& v) { return r.read_i64(v); };
  auto f32 = [](json::Reader& r, float& v) { return r.read_f32(v); };
  auto f64 = [](json::Reader& r, double& v) { return r.read_f64(v); };
  auto boolean = [](json::Reader& r, bool& v) { return r.read_bool(v); };
  auto text = [](json::Reader& r, std::string& v) { return r.read_string(v); };
  struct Case {
    std::string got;
    std::string_view want;
  };
  // A number of the right kind but outside the range is an invalid value; the wrong kind is an
  // invalid type. 4294967296 is an integer too large for u32, so it is a value error, while 1e2 is
  // a type error although it equals 100. An integer just past the 64-bit range has already become
  // floating point, so it too counts as a wrong type. For f32 the integer 2 is accepted, 3.5e38 is
  // refused, and 1e-50 becomes 0.
  const Case cases[] = {
      {read_one<std::uint32_t>("4294967295", u32), "=4294967295"},
      {read_one<std::uint32_t>("4294967296", u32),
       "invalid value: integer `4294967296`, expected u32 at line 1 column 10"},
      {read_one<std::uint32_t>("-1", u32), "invalid value: integer `-1`, expected u32 at line 1 column 2"},
      {read_one<std::uint32_t>("1.0", u32), "invalid type: floating point `1.0`, expected u32 at line 1 column 3"},
      {read_one<std::uint32_t>("1e2", u32), "invalid type: floating point `100.0`, expected u32 at line 1 column 3"},
      {read_one<std::uint64_t>("18446744073709551615", u64), "=18446744073709551615"},
      {read_one<std::uint64_t>("18446744073709551616", u64),
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 20"},
      {read_one<std::uint64_t>(" -1 ", u64), "invalid value: integer `-1`, expected u64 at line 1 column 3"},
      {read_one<std::uint64_t>("-0", u64), "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {read_one<std::uint64_t>("\"7\"", u64), "invalid type: string \"7\", expected u64 at line 1 column 3"},
      {read_one<std::uint64_t>("", u64), "EOF while parsing a value at line 1 column 0"},
      {read_one<std::int64_t>("-9223372036854775808", i64), "=-9223372036854775808"},
      {read_one<std::int64_t>("9223372036854775807", i64), "=9223372036854775807"},
      {read_one<std::int64_t>("9223372036854775808", i64),
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {read_one<float>("2", f32), "=2.000000"},
      {read_one<float>("3.4e38", f32), "=339999995214436424907732413799364296704.000000"},
      {read_one<float>("3.5e38", f32), "invalid value: floating point `3.5e38`, expected f32 at line 1 column 6"},
      {read_one<float>("-1e39", f32), "invalid value: floating point `-1e39`, expected f32 at line 1 column 5"},
      {read_one<float>("1e-50", f32), "=0.000000"},
      {read_one<float>("true", f32), "invalid type: boolean `true`, expected f32 at line 1 column 4"},
      {read_one<double>("{}", f64), "invalid type: map, expected f64 at line 1 column 0"},
      {read_one<double>("-", f64), "EOF while parsing a value at line 1 column 1"},
      {read_one<bool>("false", boolean), "=0"},
      {read_one<bool>("fals", boolean), "EOF while parsing a value at line 1 column 4"},
      {read_one<bool>("0", boolean), "invalid type: integer `0`, expected a boolean at line 1 column 1"},
      {read_one<std::string>(R"("a\u00e9")", text), "=a\xc3\xa9"},
      {read_one<std::string>("null", text), "invalid type: null, expected a string at line 1 column 4"},
      {read_one<std::string>("[1]", text), "invalid type: sequence, expected a string at line 1 column 0"},
      {read_one<std::string>(R"("a" "b")", text), "trailing characters at line 1 column 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(JsonReader, VariantsNameTheirChoices) {
  // One, two and four names are needed because the message changes with the count: a single name,
  // two joined by "or", or a list after "one of".
  const std::vector<std::string_view> one = {"Only"};
  const std::vector<std::string_view> two = {"Mosaic", "Blur"};
  const std::vector<std::string_view> four = {"Off", "Standard", "NoiseReduction", "Loud"};
  auto variant = [](const std::vector<std::string_view>& names) {
    // The returned lambda refers to the list of names without copying it, so the list must live
    // until the read is done. The vectors above last for the whole test.
    return [&names](json::Reader& r, std::size_t& v) { return r.read_variant(names, v); };
  };
  struct Case {
    std::string got;
    std::string_view want;
  };
  // The result is the position of the name in the list, so "Blur" gives 1, and case matters. The
  // object form takes exactly one key with null as its value. The name is checked as soon as the
  // key has been read: {"Nope":null} fails at column 7, the closing quote, before the null is
  // looked at. A second key is refused at column 12, right after the first null.
  const Case cases[] = {
      {read_one<std::size_t>(R"("Blur")", variant(two)), "=1"},
      {read_one<std::size_t>(R"({"Blur":null})", variant(two)), "=1"},
      {read_one<std::size_t>(R"( { "Blur" : null } )", variant(two)), "=1"},
      {read_one<std::size_t>(R"("blur")", variant(two)),
       "unknown variant `blur`, expected `Mosaic` or `Blur` at line 1 column 6"},
      {read_one<std::size_t>(R"("x")", variant(one)), "unknown variant `x`, expected `Only` at line 1 column 3"},
      {read_one<std::size_t>(R"("Wide")", variant(four)),
       "unknown variant `Wide`, expected one of `Off`, `Standard`, `NoiseReduction`, `Loud` at line 1 column 6"},
      {read_one<std::size_t>(R"({"Blur":1})", variant(two)),
       "invalid type: integer `1`, expected unit at line 1 column 9"},
      {read_one<std::size_t>(R"({"Blur"})", variant(two)), "expected `:` at line 1 column 8"},
      {read_one<std::size_t>(R"({"Blur":null)", variant(two)), "EOF while parsing an object at line 1 column 12"},
      {read_one<std::size_t>(R"({"Blur":null,"Mosaic":null})", variant(two)), "expected value at line 1 column 12"},
      {read_one<std::size_t>(R"({"Nope":null})", variant(two)),
       "unknown variant `Nope`, expected `Mosaic` or `Blur` at line 1 column 7"},
      {read_one<std::size_t>(R"({})", variant(two)), "expected value at line 1 column 2"},
      {read_one<std::size_t>(R"(1)", variant(two)), "expected value at line 1 column 1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
