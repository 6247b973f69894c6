/*
 * Reads JSON text through a pull parser, builds two kinds of tree on it, and writes JSON back.
 * Reader moves one position through the text; its first failure stays in error_, and the container
 * and read calls then return false, so callers can chain them and look at the error once. parse
 * builds a Value that owns its strings, while Tree::parse fills flat arrays whose strings mostly
 * point into the source text, which must therefore outlive the Tree. Numbers are lexed into a
 * Number first, and the convert overloads then range-check it for the wanted type. Writer takes
 * calls in document order, a key before its value, and places the commas and indentation itself.
 */
#include <orv/core/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include <fmt/format.h>

namespace orv::core::json {
namespace {

// Bounds the recursion of skip_value and of both tree builders, which nest a call for each open
// container. enter() accepts 128 open levels and refuses the next.
constexpr int kMaxDepth = 128;

constexpr std::string_view kEofValue = "EOF while parsing a value";
constexpr std::string_view kEofList = "EOF while parsing a list";
constexpr std::string_view kEofObject = "EOF while parsing an object";
constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kExpectedColon = "expected `:`";
constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
constexpr std::string_view kExpectedIdent = "expected ident";
constexpr std::string_view kExpectedValue = "expected value";
constexpr std::string_view kInvalidEscape = "invalid escape";
constexpr std::string_view kInvalidNumber = "invalid number";
constexpr std::string_view kOutOfRange = "number out of range";
constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view kKeyMustBeString = "key must be a string";
constexpr std::string_view kLoneSurrogate = "lone leading surrogate in hex escape";
constexpr std::string_view kTrailingComma = "trailing comma";
constexpr std::string_view kTrailingChars = "trailing characters";
constexpr std::string_view kEndOfHexEscape = "unexpected end of hex escape";
constexpr std::string_view kRecursion = "recursion limit exceeded";

inline bool is_ws(unsigned char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
inline bool is_digit(unsigned char c) { return static_cast<unsigned>(c) - 48u < 10u; }

// Eight bytes of the text as one word, and tests on all eight at once.
inline std::uint64_t word_at(const char* p) {
  std::uint64_t w = 0;
  // memcpy reads from an unaligned address without breaking aliasing rules.
  std::memcpy(&w, p, sizeof w);
  return w;
}
// The multiplication repeats b in each of the eight bytes: bytes8(' ') is 0x2020202020202020.
constexpr std::uint64_t bytes8(unsigned char b) { return 0x0101010101010101ull * b; }
constexpr std::uint64_t kSpaces8 = bytes8(' ');
// Nonzero when some byte of w is below b (b <= 0x80): the top bit of each such byte is set.
// A borrow may mark bytes above the lowest such byte too, never one below it.
constexpr std::uint64_t any_byte_below(std::uint64_t w, unsigned char b) { return (w - bytes8(b)) & ~w & bytes8(0x80); }

// The end of the run of string bytes from i that need no handling: the first '"', '\\' or
// control byte at or after i, or n. high is set when the run holds a byte >= 0x80.
inline std::size_t plain_run(const char* s, std::size_t n, std::size_t i, bool& high) {
  // The word tests need the first character in the lowest byte, which holds on little-endian
  // machines; others use the byte loop below for the whole text.
  if constexpr (std::endian::native == std::endian::little) {
    while (n - i >= 8) {
      const std::uint64_t w = word_at(s + i);
      // Every byte below the lowest one marked is plain: a false mark only follows a true one.
      const std::uint64_t stop =
          any_byte_below(w, 0x20) | any_byte_below(w ^ bytes8('"'), 1) | any_byte_below(w ^ bytes8('\\'), 1);
      if (stop != 0) {
        // The lowest set bit belongs to the first stopping byte. For abc"defg the mark is bit 31,
        // and 31 / 8 = 3 is the offset of the quote.
        const int k = std::countr_zero(stop) / 8;
        // The mask keeps the k bytes before the stop, so a high byte behind the closing quote does
        // not count. k is at most 7, which keeps the shift below 64, and k = 0 gives an empty
        // mask.
        high |= (w & bytes8(0x80) & ((std::uint64_t{1} << (8 * k)) - 1)) != 0;
        return i + static_cast<std::size_t>(k);
      }
      high |= (w & bytes8(0x80)) != 0;
      i += 8;
    }
  }
  // Handles the last bytes, fewer than eight on little-endian machines, one at a time.
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '"' || c == '\\' || c < 0x20) break;
    high |= c >= 0x80;
  }
  return i;
}

// Returns -1 for a byte that is not a hex digit; lex_string reports that as an invalid escape.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Expects a code point up to 0x10FFFF that is no surrogate; lex_string refuses lone surrogates
// before calling it. 0x20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // Tests the bound before it reads, so a sequence cut off at the end is refused. The checks of
    // p[1] below rely on cont(1) having passed.
    auto cont = [&](std::ptrdiff_t i) { return p + i < end && (p[i] & 0xC0) == 0x80; };
    if (c >= 0xC2 && c <= 0xDF) {
      if (!cont(1)) return false;
      p += 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      if (!cont(1) || !cont(2)) return false;
      if (c == 0xE0 && p[1] < 0xA0) return false;  // overlong
      if (c == 0xED && p[1] > 0x9F) return false;  // surrogate
      p += 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      if (!cont(1) || !cont(2) || !cont(3)) return false;
      if (c == 0xF0 && p[1] < 0x90) return false;  // overlong
      if (c == 0xF4 && p[1] > 0x8F) return false;  // above U+10FFFF
      p += 4;
    } else {
      // Reached by a continuation byte with no lead, by C0 and C1, and by F5 and above.
      return false;
    }
  }
  return true;
}

// Shortest round-trip digits of v laid out in decimal or exponent form: a decimal point
// position kk (value = 0.DIGITS x 10^kk) in (min_kk, max_kk] prints in decimal.
template <class F>
void append_float(std::string& out, F v, int max_kk, int min_kk) {
  // The scientific text is split into digits and exponent, then laid out again. 1234.5 arrives as
  // 1.2345e+03: digits 12345, n = 5, exp = 3, so kk = 4 and the point goes after the fourth digit.
  // Expects a finite v, as the loops below assume digits.
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  const char* p = buf;
  const char* end = r.ptr;
  if (*p == '-') {
    out += '-';
    ++p;
  }
  char digits[32];
  int n = 0;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  ++p;  // 'e'
  bool exp_negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  int exp = 0;
  for (; p < end; ++p) exp = exp * 10 + (*p - '0');
  if (exp_negative) exp = -exp;
  const int kk = exp + 1;
  const int k = kk - n;
  if (k >= 0 && kk <= max_kk) {
    // Whole numbers: 1500 has digits 15 and kk = 4, so k = 2 zeros follow. The ".0" makes the text
    // read back as a float and not as an integer; zero comes out as 0.0.
    out.append(digits, n);
    out.append(k, '0');
    out += ".0";
  } else if (kk > 0 && kk <= max_kk) {
    // The point falls inside the digits: kk of them go before it, the other n - kk after it.
    out.append(digits, kk);
    out += '.';
    out.append(digits + kk, n - kk);
  } else if (kk > min_kk && kk <= 0) {
    // Below one, -kk zeros follow the point: 0.00125 has kk = -2 and prints as "0." + "00" +
    // "125".
    out += "0.";
    out.append(-kk, '0');
    out.append(digits, n);
  } else {
    // One digit before the point and the exponent kk - 1. A single digit gets no point, so 1e20
    // prints as 1e20 and 1.5e-7 keeps its fraction.
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, n - 1);
    }
    out += 'e';
    fmt::format_to(std::back_inserter(out), "{}", kk - 1);
  }
}

void append_f64(std::string& out, double v) { append_float(out, v, 16, -5); }
// For floats the switch comes at 1e13 above, and 1e-6 is still written in decimal while 1e-7 is
// not.
void append_f32(std::string& out, float v) { append_float(out, v, 13, -6); }

// The float as the "floating point `{}`" descriptions show it (non-finite included).
std::string float_text(double v) {
  // NaN and the infinities have no digits for append_float to lay out, so they are answered first.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string s;
  append_f64(s, v);
  return s;
}

// Length of the well-formed UTF-8 sequence at s[i] (lead byte >= 0x80), or 0 when it is
// ill-formed; then `bad` is the length of its maximal ill-formed prefix (at least 1).
std::size_t utf8_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t len = 0;
  // lo and hi narrow the second byte alone; later bytes use the full 80..BF range.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    if (c == 0xE0) lo = 0xA0;  // overlong
    if (c == 0xED) hi = 0x9F;  // surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    if (c == 0xF0) lo = 0x90;  // overlong
    if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
  }
  // The lead byte counts as bad from the start, and each accepted continuation adds one. E2 82
  // followed by 'a' returns 0 with bad = 2, so append_escaped replaces both bytes with a single
  // U+FFFD and goes on at the 'a'.
  bad = 1;
  if (len == 0) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if (i + k >= s.size()) return 0;
    const auto b = static_cast<unsigned char>(s[i + k]);
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return 0;
    ++bad;
  }
  return len;
}

// Text that is not UTF-8 is written with U+FFFD in place of each ill-formed sequence:
// the reader refuses such bytes, and a file it refuses must never be written.
void append_escaped(std::string& out, std::string_view s) {
  out += '"';
  // Start of the bytes not yet copied. Plain text is appended in one piece when something needs
  // replacing: for a"b, "a" is copied at the quote, run moves to 2, and the final append adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      std::size_t bad = 0;
      if (std::size_t len = utf8_sequence(s, i, bad)) {
        // The loop's ++i adds the last step, so i moves by len - 1 here and by bad - 1 below.
        i += len - 1;
        continue;
      }
      out.append(s.data() + run, i - run);
      out += "\xEF\xBF\xBD";
      i += bad - 1;
      run = i + 1;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

// a < b in byte order, as std::string_view compares them, with the first differing byte
// found in line (keys are short and mostly differ in their first byte).
inline bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would sort below ASCII, and
    // the binary search in Tree::find, which uses string_view order, would miss keys.
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}

// 10^22 is the largest power of ten that a double holds exactly, which is why lex_number uses this
// table for exponents from -22 to 22.
constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                             1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace

// A string as the descriptions quote it: in double quotes, with quotes, backslashes
// and control characters escaped.
std::string quote_debug(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    // U+0080..U+009F (C2 80..C2 9F) are control characters too.
    if (c == 0xC2 && i + 1 < s.size()) {
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", next);
        ++i;
        continue;
      }
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          fmt::format_to(std::back_inserter(out), "\\u{{{:x}}}", c);
        } else {
          // Bytes from 0x80 up that were not caught above are copied as they are, which keeps
          // multi-byte characters readable.
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

// ---- Reader ----

bool Reader::fail_at(std::string_view msg, std::size_t index) {
  // The first error wins. Callers unwinding after a failure may report again, and that later
  // message must not hide the cause.
  if (!error_.empty()) return false;
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = fmt::format("{} at line {} column {}", msg, line, index - line_start);
  return false;
}

bool Reader::fail(std::string_view msg) { return fail_at(msg, pos_); }

bool Reader::fail_in_object(std::string_view msg) {
  if (!ok()) return false;
  // Steps over the closing brace when it comes next, so the position in the message lies behind
  // the finished object.
  if (peek() == '}') ++pos_;
  return fail(msg);
}

bool Reader::fail_in_array(std::string_view msg) {
  if (!ok()) return false;
  // The same for arrays: a bracket that comes next is counted as consumed before the position is
  // taken.
  if (peek() == ']') ++pos_;
  return fail(msg);
}

// Moves pos_ to the next byte that is not whitespace and returns it without consuming it. -1 marks
// the end of the text; the cast to unsigned char keeps real bytes from being negative.
int Reader::peek_past_space() {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  while (pos_ < n) {
    if (n - pos_ >= 8 && word_at(s + pos_) == kSpaces8) {  // the indent of pretty text
      pos_ += 8;
      continue;
    }
    if (!is_ws(static_cast<unsigned char>(s[pos_]))) break;
    ++pos_;
  }
  return pos_ < n ? static_cast<unsigned char>(s[pos_]) : -1;
}

// Matches the rest of a literal whose first letter the caller has consumed, as "ull" after 'n'. A
// wrong byte is consumed before the failure, so the position includes it.
bool Reader::ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ == text_.size()) return fail_at(kEofValue, pos_);
    if (text_[pos_++] != expected) return fail_at(kExpectedIdent, pos_);
  }
  return true;
}

bool Reader::enter() {
  // Checked before anything changes, so a refused container stays unopened.
  if (depth_ >= kMaxDepth) return peek_fail(kRecursion);
  ++depth_;
  // Steps over the bracket that the caller has peeked at. first_ then tells separator() that no
  // comma is due before the first item.
  ++pos_;
  first_ = true;
  return true;
}

// Expects pos_ on the opening quote. The result points into the text if the string has no escapes,
// else into scratch_, where the next string with an escape overwrites it; callers that keep it
// longer must copy it.
bool Reader::lex_string(std::string_view& out) {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  ++pos_;  // opening quote
  std::size_t start = pos_;
  bool copied = false;
  bool high = false;
  for (;;) {
    pos_ = plain_run(s, n, pos_, high);
    if (pos_ == n) return fail_at(kEofString, pos_);
    char c = s[pos_];
    if (c == '"') {
      std::string_view sv;
      if (copied) {
        // Adds the plain bytes after the last escape; earlier pieces are in scratch_ already.
        scratch_.append(s + start, pos_ - start);
        sv = scratch_;
      } else {
        sv = text_.substr(start, pos_ - start);
      }
      ++pos_;
      // The UTF-8 check is needed just when a raw byte from 0x80 up was seen: ASCII passes by
      // itself, and escapes are encoded by append_utf8.
      if (high && !valid_utf8(sv)) return fail_at(kInvalidCodePoint, pos_);
      out = sv;
      return true;
    }
    if (c != '\\') {
      ++pos_;
      return fail_at(kControlChar, pos_);
    }
    if (!copied) {
      // Cleared at the first escape, not on entry, so a string without escapes leaves scratch_ and
      // views into it untouched.
      scratch_.clear();
      copied = true;
    }
    scratch_.append(s + start, pos_ - start);
    ++pos_;
    if (pos_ == n) return fail_at(kEofString, pos_);
    char e = s[pos_++];
    switch (e) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        auto hex4 = [&](std::uint32_t& v) {
          // Too few bytes for four digits counts as the end of the text, before their values are
          // looked at.
          if (pos_ + 4 > n) {
            pos_ = n;
            return fail_at(kEofString, pos_);
          }
          v = 0;
          for (int i = 0; i < 4; ++i) {
            int h = hex_value(static_cast<unsigned char>(s[pos_++]));
            if (h < 0) return fail_at(kInvalidEscape, pos_);
            v = (v << 4) | static_cast<std::uint32_t>(h);
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) return false;
        if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at(kLoneSurrogate, pos_);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          for (char want : {'\\', 'u'}) {
            if (pos_ == n) return fail_at(kEofString, pos_);
            if (s[pos_++] != want) return fail_at(kEndOfHexEscape, pos_);
          }
          std::uint32_t low = 0;
          if (!hex4(low)) return false;
          if (low < 0xDC00 || low > 0xDFFF) return fail_at(kLoneSurrogate, pos_);
          // Each half carries ten bits. D83D and DE00 give (0x3D << 10 | 0x200) + 0x10000 =
          // 0x1F600.
          cp = (((cp - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
        }
        append_utf8(scratch_, cp);
        break;
      }
      default:
        return fail_at(kInvalidEscape, pos_);
    }
    // The next plain run starts behind the escape, whose value is in scratch_ already.
    start = pos_;
  }
}

namespace {

// 10^k for k = 0..27, each exact in the 64-bit significand of long double (5^27 < 2^64).
constexpr std::array<long double, 28> kPow10Long = [] {
  std::array<long double, 28> p{};
  long double v = 1.0L;
  for (auto& e : p) {
    e = v;
    v *= 10.0L;
  }
  return p;
}();

// mant x 10^e10 rounded once to a double, for a mantissa of up to 19 digits and
// |e10| <= 27: both operands are exact in long double, so one operation rounds the
// quotient or product to 64 bits. Narrowing that to a double is correct unless it lies
// exactly on a midpoint between two doubles (its low 11 bits 0x400): then false.
bool extended_to_double(std::uint64_t mant, int e10, double& out) {
  // Other long double formats lack the 64-bit significand that the steps below depend on; false
  // sends the caller to std::from_chars.
  if constexpr (std::numeric_limits<long double>::digits != 64) {
    return false;
  } else {
    long double r = static_cast<long double>(mant);
    r = e10 < 0 ? r / kPow10Long[static_cast<std::size_t>(-e10)] : r * kPow10Long[static_cast<std::size_t>(e10)];
    // The x87 format keeps its 64-bit significand, integer bit included, in the low 8 bytes.
    std::uint64_t bits = 0;
    std::memcpy(&bits, &r, sizeof bits);
    if ((bits & 0x7FF) == 0x400) return false;
    // No overflow or subnormal can occur: with at most 19 digits and e10 within 27 the magnitude
    // lies between about 1e-27 and 1e46.
    out = static_cast<double>(r);
    return true;
  }
}

}  // namespace

// Expects pos_ on '-' or a digit. The token is scanned once while its digits are gathered, then
// turned into a number by the cheapest exact route, with std::from_chars as the last resort. With
// convert false the syntax is checked and the text kept, but as a rule no value is computed, so
// the caller must not use it.
bool Reader::lex_number(Number& num, bool convert) {
  const std::size_t n = text_.size();
  const char* s = text_.data();
  const std::size_t start = pos_;
  token_ = start;
  const bool negative = s[pos_] == '-';
  if (negative) ++pos_;
  if (pos_ == n) return fail_at(kEofValue, pos_);

  // The significant digits (integer and fraction, leading zeros left out) while 19 fit a
  // u64 exactly; `extra` counts those past the 19th.
  std::uint64_t mant = 0;
  int extra = 0;
  bool extra_nonzero = false;
  // The digits as they are scanned (wrapping past 19 digits, when they are taken again
  // below), and that value up to the last nonzero fraction digit: trailing zeros of the
  // fraction leave the number as it is, and without them 512.0 reads with no division.
  std::uint64_t acc = 0;
  std::uint64_t acc_sig = 0;
  int sig_frac_digits = 0;
  const std::size_t int_begin = pos_;
  unsigned char c = static_cast<unsigned char>(s[pos_]);
  if (c == '0') {
    ++pos_;
    // A leading zero must stand alone before the point or exponent: 0.5 is accepted, 05 is not.
    if (pos_ < n && is_digit(static_cast<unsigned char>(s[pos_]))) return peek_fail(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (pos_ < n && is_digit(static_cast<unsigned char>(s[pos_]))) {
      acc = acc * 10 + static_cast<unsigned>(s[pos_] - '0');
      ++pos_;
    }
  } else {
    ++pos_;
    return fail_at(kInvalidNumber, pos_);
  }
  acc_sig = acc;
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::size_t frac_begin = pos_, frac_end = pos_;
  if (pos_ < n && s[pos_] == '.') {
    is_float = true;
    ++pos_;
    frac_begin = pos_;
    int k = 0;
    while (pos_ < n && is_digit(static_cast<unsigned char>(s[pos_]))) {
      const auto d = static_cast<unsigned>(s[pos_] - '0');
      acc = acc * 10 + d;
      ++pos_;
      ++k;
      // For 1.50 acc ends at 150, but acc_sig stays 15 with one fraction digit, so the value is 15
      // / 10.
      if (d != 0) {
        acc_sig = acc;
        sig_frac_digits = k;
      }
    }
    if (pos_ == frac_begin) return peek_fail(pos_ < n ? kInvalidNumber : kEofValue);
    frac_end = pos_;
  }
  int frac_digits = 0;  // fraction digits taken into mant
  int int_extra = 0;    // integer digits past the 19th
  // The unsigned accumulator holds 19 digits without wrapping. Leading zeros count towards the
  // limit here, so 0.000... with many zeros takes the slower recount, which leaves them out.
  if ((int_end - int_begin) + (frac_end - frac_begin) <= 19) {
    mant = acc_sig;
    frac_digits = sig_frac_digits;
  } else {
    int digits = 0;
    auto digit = [&](unsigned d) {
      // Takes digits until 19 significant ones are in mant; a leading zero leaves mant at 0 and is
      // not counted. The result says whether the digit was taken, so the fraction loop adds up how
      // far mant has to be scaled down.
      if (digits < 19) {
        mant = mant * 10 + d;
        digits += mant != 0;
        return true;
      }
      ++extra;
      extra_nonzero |= d != 0;
      return false;
    };
    for (std::size_t i = int_begin; i < int_end; ++i) digit(static_cast<unsigned>(s[i] - '0'));
    // Saved before the fraction is scanned, because extra goes on counting there.
    int_extra = extra;
    for (std::size_t i = frac_begin; i < frac_end; ++i) frac_digits += digit(static_cast<unsigned>(s[i] - '0'));
  }
  // Tells a true zero from a large number, since a huge exponent is harmless on zero:
  // 0e99999999999 reads as 0, while 1e99999999999 is refused.
  const bool nonzero = mant != 0 || extra_nonzero;
  std::int64_t exp10 = 0;
  if (pos_ < n && (s[pos_] == 'e' || s[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_negative = false;
    if (pos_ < n && (s[pos_] == '+' || s[pos_] == '-')) {
      exp_negative = s[pos_] == '-';
      ++pos_;
    }
    if (pos_ == n) return fail_at(kEofValue, pos_);
    c = static_cast<unsigned char>(s[pos_++]);
    if (!is_digit(c)) return fail_at(kInvalidNumber, pos_);
    std::int32_t e = c - '0';
    bool exp_overflow = false;
    while (pos_ < n && is_digit(static_cast<unsigned char>(s[pos_]))) {
      int d = s[pos_++] - '0';
      if (exp_overflow) continue;
      // True when e * 10 + d would pass the largest int32, tested without overflowing: at
      // 214748364 a further 7 still fits and an 8 does not.
      if (e > (std::numeric_limits<std::int32_t>::max() - d) / 10) {
        if (!exp_negative && nonzero) return fail_at(kOutOfRange, pos_);
        // The remaining digits are still consumed, so the token ends where the number ends.
        exp_overflow = true;
      } else {
        e = e * 10 + d;
      }
    }
    // What gets here is zero or too small to represent, so the value is a zero that keeps its
    // sign.
    if (exp_overflow) {
      num.kind = Number::Kind::Float;
      num.f = negative ? -0.0 : 0.0;
      num.text = text_.substr(start, pos_ - start);
      return true;
    }
    exp10 = exp_negative ? -e : e;
  }
  num.text = text_.substr(start, pos_ - start);
  if (!convert) return true;

  if (!is_float) {
    // An integer of up to 20 digits may still fit a u64.
    std::uint64_t sig = mant;
    bool fits = int_extra == 0;
    if (int_extra == 1) {
      const auto last = static_cast<unsigned>(s[int_end - 1] - '0');
      // The 20th digit is appended with overflow checks: 18446744073709551615 fits, and
      // 18446744073709551616 goes on to be read as a float.
      fits = !__builtin_mul_overflow(sig, 10, &sig) && !__builtin_add_overflow(sig, last, &sig);  // 20 digits
    }
    if (fits) {
      if (!negative) {
        num.kind = Number::Kind::UInt;
        num.u = sig;
        return true;
      }
      // The magnitude may be 2^63, one more than the positive limit; subtracting from zero in
      // unsigned arithmetic gives the right bits for -9223372036854775808 with no signed overflow.
      if (sig != 0 && sig <= (std::uint64_t{1} << 63)) {
        num.kind = Number::Kind::Int;
        num.i = static_cast<std::int64_t>(0 - sig);
        return true;
      }
      // Integers have no negative zero, so "-0" becomes a float to keep its sign.
      if (sig == 0) {
        num.kind = Number::Kind::Float;
        num.f = -0.0;
        return true;
      }
    }
  }

  num.kind = Number::Kind::Float;
  // Holds when mant has the complete significand. 12.5e3 gives mant 125, one fraction digit and
  // exp10 = 3, so e10 = 2 and the value is 125 * 100.
  if (extra == 0) {
    const std::int64_t e10 = exp10 - frac_digits;
    // Integers up to 2^53 and powers of ten up to 10^22 are exact in a double, so a single
    // operation rounds once.
    if (mant <= (std::uint64_t{1} << 53) && e10 >= -22 && e10 <= 22) {
      // Both operands exact: one correctly rounded operation.
      double d = static_cast<double>(mant);
      d = e10 < 0 ? d / kPow10[-e10] : d * kPow10[e10];
      num.f = negative ? -d : d;
      return true;
    }
    double d = 0.0;
    if (mant != 0 && e10 >= -27 && e10 <= 27 && extended_to_double(mant, static_cast<int>(e10), d)) {
      num.f = negative ? -d : d;
      return true;
    }
  }
  double d = 0.0;
  // Parses the complete token, sign included, so the result needs no negation, unlike the routes
  // above.
  auto r = std::from_chars(s + start, s + pos_, d);
  if (r.ec == std::errc::result_out_of_range || (r.ec == std::errc{} && std::isinf(d))) {
    // Out of range: tiny magnitudes read as zero, large ones are refused.
    std::int64_t magnitude = 0;
    std::size_t i = int_begin;
    while (i < int_end && s[i] == '0') ++i;
    if (i < int_end) {
      // Power of ten of the first nonzero digit: 123 gives 2, and in the branch below 0.005 gives
      // -3. Only its sum with the exponent matters, to tell too large from too small: 1e400 is
      // refused, 1e-400 reads as 0.
      magnitude = static_cast<std::int64_t>(int_end - i) - 1;
    } else {
      std::size_t j = int_end + 1;
      while (j < pos_ && s[j] == '0') ++j;
      magnitude = -static_cast<std::int64_t>(j - int_end);
    }
    if (magnitude + exp10 >= 0) return fail_at(kOutOfRange, pos_);
    num.f = negative ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc{}) return fail_at(kInvalidNumber, pos_);
  num.f = d;
  return true;
}

// Opens an array after checking what comes next; the caller then loops on next_element() and
// closes with end_array(). what is the expectation named in the error if another type is found.
bool Reader::begin_array(std::string_view what) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c != '[') return invalid_type(what);
  return enter();
}

bool Reader::begin_object(std::string_view what) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c != '{') return invalid_type(what);
  return enter();
}

// Shared step between items. True means an item starts at c; false means the closing bracket is
// next, still unconsumed, or an error was recorded. For [1,2] the calls see 1, then step over the
// comma to 2, then stop at the bracket.
bool Reader::separator(int close, std::string_view eof, std::string_view expected, int& c) {
  if (!ok()) return false;
  c = peek();
  if (c == close) return false;
  const bool first = first_;
  // A comma before the first item is not consumed here, so [,1] goes on with c = ',' and fails
  // when the item itself is read.
  if (c == ',' && !first) {
    ++pos_;
    c = peek();
  } else if (c < 0) {
    return peek_fail(eof);
  } else if (!first) {
    return peek_fail(expected);
  }
  first_ = false;
  // A closing bracket seen without a comma has returned above, so here it can only follow one, as
  // in [1,].
  if (c == close) return peek_fail(kTrailingComma);
  return true;
}

bool Reader::next_element() {
  int c = 0;
  // False covers both the end and an error, so callers follow the loop with end_array(), which
  // fails again if an error was recorded.
  if (!separator(']', kEofList, kExpectedListCommaOrEnd, c)) return false;
  if (c < 0) return peek_fail(kEofValue);
  return true;
}

bool Reader::next_key(std::string& key) {
  int c = 0;
  if (!separator('}', kEofObject, kExpectedObjectCommaOrEnd, c)) return false;
  if (c == '"') {
    std::string_view sv;
    if (!lex_string(sv)) return false;
    // This overload copies the key, so it survives the strings read after it.
    key.assign(sv);
    return true;
  }
  if (c < 0) return peek_fail(kEofValue);
  return peek_fail(kKeyMustBeString);
}

bool Reader::next_key(std::string_view& key) {
  int c = 0;
  if (!separator('}', kEofObject, kExpectedObjectCommaOrEnd, c)) return false;
  // This overload returns the view from lex_string as it is: a key with escapes lies in scratch_
  // and must be copied before another escaped string is read.
  if (c == '"') return lex_string(key);
  if (c < 0) return peek_fail(kEofValue);
  return peek_fail(kKeyMustBeString);
}

bool Reader::colon() {
  if (!ok()) return false;
  int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  // Called between a key and its value; text that ends here is reported as an unfinished object.
  return peek_fail(c < 0 ? kEofObject : kExpectedColon);
}

bool Reader::end_array() {
  if (!ok()) return false;
  int c = peek();
  if (c == ']') {
    ++pos_;
    --depth_;
    // The closed container was itself an item of its parent, so the parent's next item needs a
    // comma. enter() set the flag to true, and it has to be put back.
    first_ = false;
    return true;
  }
  if (c < 0) return peek_fail(kEofList);
  if (c == ',') {
    ++pos_;
    // Tells a comma right before the bracket, as in [1,], from further elements that a caller
    // reading a fixed number of them left over.
    return peek_fail(peek() == ']' ? kTrailingComma : kTrailingChars);
  }
  return peek_fail(kTrailingChars);
}

bool Reader::end_object() {
  if (!ok()) return false;
  int c = peek();
  if (c == '}') {
    ++pos_;
    --depth_;
    first_ = false;
    return true;
  }
  if (c < 0) return peek_fail(kEofObject);
  // Reached when a caller stops before the end of the members: a comma and other text get
  // different messages.
  return peek_fail(c == ',' ? kTrailingComma : kTrailingChars);
}

// Builds "invalid type: ..., expected ...". Scalars are consumed first, so a broken literal or
// string reports its own error instead and the position lies behind the value. Arrays and objects
// are named without being read.
bool Reader::invalid_type(std::string_view what) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  std::string found;
  switch (c) {
    case 'n':
      ++pos_;
      if (!ident("ull")) return false;
      found = "null";
      break;
    case 't':
      ++pos_;
      if (!ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      ++pos_;
      if (!ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string_view sv;
      if (!lex_string(sv)) return false;
      found = "string " + quote_debug(sv);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default: {
      if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return peek_fail(kExpectedValue);
      Number num;
      if (!lex_number(num)) return false;
      found = describe(num);
    }
  }
  return fail(fmt::format("invalid type: {}, expected {}", found, what));
}

bool Reader::number_value(Number& num, std::string_view what) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  // A minus sign or digit is enough to try a number; bad syntax is then reported by lex_number,
  // other types by invalid_type.
  if (c == '-' || is_digit(static_cast<unsigned char>(c))) return lex_number(num);
  return invalid_type(what);
}

namespace {

// Whether d lies halfway between f, its narrowing, and the float on d's side of f. Both
// floats and their midpoint are exact as doubles; past the largest float the midpoint is
// the one a float with one more exponent step would have.
bool on_float_midpoint(double d, float f) {
  // The largest float is 2^128 - 2^104. Adding 2^103, half a step, gives the point from which
  // narrowing goes to infinity.
  constexpr double kTop = static_cast<double>(std::numeric_limits<float>::max()) + 0x1p103;
  if (std::isinf(f)) return std::fabs(d) == kTop;
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Picks the neighbour on d's side, since the tie can only be with that one.
  const float g = std::nextafter(f, d > static_cast<double>(f) ? kInf : -kInf);
  if (std::isinf(g)) return false;
  return d == (static_cast<double>(f) + static_cast<double>(g)) * 0.5;
}

}  // namespace

// Overloads of convert return nullopt on success and a message otherwise. This one accepts each
// kind; integers beyond 2^53 are rounded, so 9007199254740993 becomes 9007199254740992.
std::optional<std::string> convert(const Reader::Number& n, double& out) {
  switch (n.kind) {
    case Reader::Number::Kind::UInt:
      out = static_cast<double>(n.u);
      break;
    case Reader::Number::Kind::Int:
      out = static_cast<double>(n.i);
      break;
    case Reader::Number::Kind::Float:
      out = n.f;
      break;
  }
  return std::nullopt;
}

std::optional<std::string> convert(const Reader::Number& n, float& out) {
  switch (n.kind) {
    case Reader::Number::Kind::UInt:
      out = static_cast<float>(n.u);  // rounded once, from the integer itself
      break;
    case Reader::Number::Kind::Int:
      out = static_cast<float>(n.i);
      break;
    case Reader::Number::Kind::Float:
      out = static_cast<float>(n.f);
      // Retries just for an inexact value on a tie between floats, and only if the source text is
      // at hand. A Number with no text keeps the narrowed value.
      if (static_cast<double>(out) != n.f && on_float_midpoint(n.f, out) && !n.text.empty()) {
        // The double rounded the text onto a tie between two floats, where narrowing it
        // would round a second time: take the text's nearest float instead.
        float direct = 0.0f;
        auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), direct);
        out = r.ec == std::errc{} ? direct : std::numeric_limits<float>::infinity();
      }
      // A finite number beyond the float range would become an infinity that no save
      // could write back; one that rounds to the largest float is still taken.
      if (std::isinf(out) && std::isfinite(n.f)) return fmt::format("invalid value: {}, expected f32", describe(n));
      break;
  }
  return std::nullopt;
}

// Accepts nonnegative integers. A negative one is a wrong value, while a float is a wrong type
// even if it is whole, so 3.0 is refused.
std::optional<std::string> convert(const Reader::Number& n, std::uint64_t& out) {
  switch (n.kind) {
    case Reader::Number::Kind::UInt:
      out = n.u;
      return std::nullopt;
    case Reader::Number::Kind::Int:
      return fmt::format("invalid value: {}, expected u64", describe(n));
    case Reader::Number::Kind::Float:
      break;
  }
  return fmt::format("invalid type: {}, expected u64", describe(n));
}

std::optional<std::string> convert(const Reader::Number& n, std::uint32_t& out) {
  if (n.kind == Reader::Number::Kind::Float) return fmt::format("invalid type: {}, expected u32", describe(n));
  // Floats have returned above. The Int test must come before n.u is read, because for a negative
  // number the value is in n.i.
  if (n.kind == Reader::Number::Kind::Int || n.u > std::numeric_limits<std::uint32_t>::max()) {
    return fmt::format("invalid value: {}, expected u32", describe(n));
  }
  out = static_cast<std::uint32_t>(n.u);
  return std::nullopt;
}

std::optional<std::string> convert(const Reader::Number& n, std::int64_t& out) {
  switch (n.kind) {
    case Reader::Number::Kind::Int:
      out = n.i;
      return std::nullopt;
    case Reader::Number::Kind::UInt:
      // UInt covers numbers up to 2^64 - 1, so the upper half does not fit and would turn negative
      // if cast.
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fmt::format("invalid value: {}, expected i64", describe(n));
      }
      out = static_cast<std::int64_t>(n.u);
      return std::nullopt;
    case Reader::Number::Kind::Float:
      break;
  }
  return fmt::format("invalid type: {}, expected i64", describe(n));
}

namespace {

template <class T>
bool converted(Reader& r, Reader::Number& num, T& out) {
  // The number has been consumed by now, so the reported position is behind it.
  if (auto m = convert(num, out)) return r.fail(*m);
  return true;
}

}  // namespace

bool Reader::read_f64(double& out) {
  Number num;
  // The short circuit matters: convert may look at num only after it has been lexed successfully.
  // The other typed readers follow the same two steps.
  return number_value(num, "f64") && converted(*this, num, out);
}

bool Reader::read_f32(float& out) {
  Number num;
  return number_value(num, "f32") && converted(*this, num, out);
}

bool Reader::read_u64(std::uint64_t& out) {
  Number num;
  return number_value(num, "u64") && converted(*this, num, out);
}

bool Reader::read_u32(std::uint32_t& out) {
  Number num;
  return number_value(num, "u32") && converted(*this, num, out);
}

bool Reader::read_i64(std::int64_t& out) {
  Number num;
  return number_value(num, "i64") && converted(*this, num, out);
}

bool Reader::read_bool(bool& out) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c == 't') {
    ++pos_;
    // Set before the rest of the word is checked, so out is meaningful only if the call returns
    // true.
    out = true;
    return ident("rue");
  }
  if (c == 'f') {
    ++pos_;
    out = false;
    return ident("alse");
  }
  return invalid_type("a boolean");
}

bool Reader::read_string(std::string& out) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c != '"') return invalid_type("a string");
  std::string_view sv;
  if (!lex_string(sv)) return false;
  // Copies out of the view, so the result does not depend on scratch_ or the source text.
  out.assign(sv);
  return true;
}

namespace {

std::string expected_variants(std::span<const std::string_view> names) {
  // One name gives `a`, two give `a` or `b`, and three or more give one of `a`, `b`, `c`.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string s = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) s += ", ";
    s += fmt::format("`{}`", names[i]);
  }
  return s;
}

}  // namespace

std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return fmt::format("unknown variant `{}`, expected {}", name, expected_variants(names));
}

bool Reader::read_number(Number& out, std::string_view what) { return number_value(out, what); }

// The variant without a copy; the view follows the lifetime rule of lex_string.
bool Reader::read_string(std::string_view& out) {
  if (!ok()) return false;
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c != '"') return invalid_type("a string");
  return lex_string(out);
}

// Accepts a name in two forms, "x" or {"x": null}, and sets out to its index in names. A name that
// is not in the list fails with the list of choices.
bool Reader::read_variant(std::span<const std::string_view> names, std::size_t& out) {
  if (!ok()) return false;
  auto match = [&](std::string_view name) {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) {
        out = i;
        return true;
      }
    }
    return fail(unknown_variant(name, names));
  };
  int c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c == '"') {
    std::string_view sv;
    return lex_string(sv) && match(sv);
  }
  if (c != '{') return peek_fail(kExpectedValue);
  if (!enter()) return false;
  c = peek();
  if (c < 0) return peek_fail(kEofValue);
  if (c != '"') return invalid_type("variant identifier");
  std::string_view sv;
  if (!lex_string(sv) || !match(sv) || !colon()) return false;
  c = peek();
  if (c < 0) return peek_fail(kEofValue);
  // The names carry no data, so null is the one value accepted after the colon.
  if (c != 'n') return invalid_type("unit");
  ++pos_;
  if (!ident("ull")) return false;
  c = peek();
  if (c == '}') {
    ++pos_;
    // Undoes enter() by hand, because this path does not go through end_object(). One member is
    // allowed, so a comma fails below.
    --depth_;
    first_ = false;
    return true;
  }
  return fail_at(c < 0 ? kEofObject : kExpectedValue, pos_);
}

// Reads past one complete value and checks its syntax, with recursion for containers that enter()
// limits. Strings are lexed in full, so bad escapes in skipped parts are still errors.
bool Reader::skip_value() {
  if (!ok()) return false;
  int c = peek();
  switch (c) {
    case -1:
      return peek_fail(kEofValue);
    case 'n':
      ++pos_;
      return ident("ull");
    case 't':
      ++pos_;
      return ident("rue");
    case 'f':
      ++pos_;
      return ident("alse");
    case '"': {
      std::string_view sv;
      return lex_string(sv);
    }
    case '[':
      if (!enter()) return false;
      while (next_element()) {
        if (!skip_value()) return false;
      }
      return end_array();
    case '{': {
      if (!enter()) return false;
      std::string key;
      while (next_key(key)) {
        if (!colon() || !skip_value()) return false;
      }
      return end_object();
    }
    default: {
      if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return peek_fail(kExpectedValue);
      Number num;
      // check_skipped_ decides whether a skipped number is converted as well. Without conversion,
      // a number whose value is out of range can pass when its exponent alone is not too large to
      // count.
      return lex_number(num, check_skipped_);
    }
  }
}

// Call after the top-level value: whitespace may follow it, more text may not.
bool Reader::finish() {
  if (!ok()) return false;
  if (peek() >= 0) return peek_fail(kTrailingChars);
  return true;
}

// ---- the value tree ----

struct ValueParser {
  Reader& r;
  std::vector<Value> elements;  // elements of the open arrays, innermost last
  std::vector<Member> members;  // members of the open objects, innermost last

  // Fills out from the next value. On false it may be partly set, and the callers give up the
  // whole parse.
  bool value(Value& out) {
    int c = r.peek();
    switch (c) {
      case -1:
        return r.peek_fail(kEofValue);
      case 'n':
        ++r.pos_;
        out.data = Null{};
        return r.ident("ull");
      case 't':
        ++r.pos_;
        out.data = true;
        return r.ident("rue");
      case 'f':
        ++r.pos_;
        out.data = false;
        return r.ident("alse");
      case '"': {
        std::string_view sv;
        if (!r.lex_string(sv)) return false;
        // Copies the text, since sv may point into scratch_, which a later string reuses.
        out.data.emplace<std::string>(sv);
        return true;
      }
      case '[':
        return array(out);
      case '{':
        return object(out);
      default: {
        if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return r.peek_fail(kExpectedValue);
        Reader::Number num;
        if (!r.lex_number(num)) return false;
        switch (num.kind) {
          case Reader::Number::Kind::UInt:
            // The type assigned selects the variant's alternative, so the integer or float kind
            // found by the lexer is kept in the tree.
            out.data = num.u;
            break;
          case Reader::Number::Kind::Int:
            out.data = num.i;
            break;
          case Reader::Number::Kind::Float:
            out.data = num.f;
            break;
        }
        return true;
      }
    }
  }

  bool array(Value& out) {
    if (!r.enter()) return false;
    // Elements above base belong to this array. For [1,[2,3]] the inner array starts at base 1,
    // pushes 2 and 3, moves them out and shrinks the list back to 1 before it is added itself.
    const std::size_t base = elements.size();
    while (r.next_element()) {
      Value v;
      if (!value(v)) return false;
      elements.push_back(std::move(v));
    }
    if (!r.end_array()) return false;
    Array a;
    // The count is known at this point, so the array is allocated once at its exact size.
    a.reserve(elements.size() - base);
    std::move(elements.begin() + static_cast<std::ptrdiff_t>(base), elements.end(), std::back_inserter(a));
    elements.resize(base);
    out.data = std::move(a);
    return true;
  }

  bool object(Value& out) {
    if (!r.enter()) return false;
    const std::size_t base = members.size();
    std::string key;
    while (r.next_key(key)) {
      Member m;
      // The moved-from key is assigned anew by next_key before it is used again.
      m.key = std::move(key);
      if (!r.colon() || !value(m.value)) return false;
      members.push_back(std::move(m));
    }
    if (!r.end_object()) return false;
    auto first = members.begin() + static_cast<std::ptrdiff_t>(base);
    auto last = members.end();
    auto by_key = [](const Member& a, const Member& b) { return a.key < b.key; };
    // Small objects are sorted in place; both branches are stable, so equal keys stay in text
    // order, which the duplicate rule below depends on. The order by key is what Value::find
    // searches.
    if (last - first <= 16) {
      for (auto i = first; i != last; ++i) {  // stable insertion sort
        for (auto j = i; j != first && by_key(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
      }
    } else {
      std::stable_sort(first, last, by_key);
    }
    Object o;
    o.reserve(static_cast<std::size_t>(last - first));
    for (auto i = first; i != last; ++i) {
      // {"a":1,"b":2,"a":3} sorts to a:1, a:3, b:2; the first is skipped as its neighbour has the
      // same key, leaving a:3 and b:2.
      if (i + 1 != last && (i + 1)->key == i->key) continue;  // the later entry wins
      o.push_back(std::move(*i));
    }
    members.resize(base);
    out.data = std::move(o);
    return true;
  }
};

std::expected<Value, std::string> parse(std::string_view text) {
  Reader r(text);
  ValueParser p{r, {}, {}};
  Value v;
  // finish() makes text after the value an error, so a result stands for the complete input.
  if (!p.value(v) || !r.finish()) return std::unexpected(r.error());
  return v;
}

// Binary search, so the members must be sorted by key, as parse leaves them; an object filled by
// hand has to keep that order. Returns null for a missing key or a value that is no object. The
// pointer is valid while the object is unchanged.
const Value* Value::find(std::string_view key) const {
  const auto* o = std::get_if<Object>(&data);
  if (!o) return nullptr;
  auto it = std::lower_bound(o->begin(), o->end(), key, [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == o->end() || it->key != key) return nullptr;
  return &it->value;
}

std::string describe(const Reader::Number& n) {
  switch (n.kind) {
    case Reader::Number::Kind::UInt:
      return fmt::format("integer `{}`", n.u);
    case Reader::Number::Kind::Int:
      return fmt::format("integer `{}`", n.i);
    case Reader::Number::Kind::Float:
      break;
  }
  return fmt::format("floating point `{}`", float_text(n.f));
}

std::string describe_string(std::string_view s) { return "string " + quote_debug(s); }

// ---- Tree ----

struct Tree::Builder {
  Reader& r;
  Tree& t;
  std::vector<Member> open;  // members of the open objects, innermost last

  // Each node is filled in place: a scalar's before anything follows it, a container's
  // (whose children may move the nodes) once they are all read.
  bool value() {
    // Kept as an index, since children append to nodes_ and may move it, which would leave a
    // reference dangling.
    const auto at = static_cast<std::uint32_t>(t.nodes_.size());
    t.nodes_.emplace_back();
    int c = r.peek();
    switch (c) {
      case -1:
        return r.peek_fail(kEofValue);
      case 'n':
        ++r.pos_;
        t.nodes_[at].kind = Kind::Null;
        if (!r.ident("ull")) return false;
        break;
      case 't':
        ++r.pos_;
        t.nodes_[at].kind = Kind::True;
        if (!r.ident("rue")) return false;
        break;
      case 'f':
        ++r.pos_;
        t.nodes_[at].kind = Kind::False;
        if (!r.ident("alse")) return false;
        break;
      case '"': {
        Node& node = t.nodes_[at];
        node.kind = Kind::String;
        const std::size_t before = r.pos_;
        if (!r.lex_string(node.text)) return false;
        // A string without escapes starts right behind its opening quote, at before + 1. Another
        // address means scratch_, which must be copied before the next escaped string.
        if (node.text.data() != r.text_.data() + before + 1) {  // unescaped into scratch
          // Held through a unique_ptr so the characters stay in place when owned_ grows; a short
          // std::string stored directly could move along with its text.
          t.owned_.push_back(std::make_unique<std::string>(node.text));
          node.text = *t.owned_.back();
        }
        break;
      }
      case '[': {
        if (!r.enter()) return false;
        std::uint32_t size = 0;
        while (r.next_element()) {
          if (!value()) return false;
          ++size;
        }
        if (!r.end_array()) return false;
        Node& node = t.nodes_[at];
        node.kind = Kind::Array;
        node.size = size;
        break;
      }
      case '{': {
        if (!r.enter()) return false;
        const std::size_t base = open.size();
        std::string_view key;
        while (r.next_key(key)) {
          Member m;
          // A key outside the source text lies in scratch_. It is copied before its value is read,
          // because a string in there could overwrite it.
          if (key.data() < r.text_.data() || key.data() >= r.text_.data() + r.text_.size()) {
            t.owned_.push_back(std::make_unique<std::string>(key));
            key = *t.owned_.back();
          }
          m.key = key;
          // value() appends its node first, so the next free index is the one this member's value
          // will get.
          m.value = static_cast<std::uint32_t>(t.nodes_.size());
          if (!r.colon()) return false;
          // Pushed before the value is read; an object nested in it works above this entry and
          // shrinks open back to its own base.
          open.push_back(m);
          if (!value()) return false;
        }
        if (!r.end_object()) return false;
        auto first = open.begin() + static_cast<std::ptrdiff_t>(base);
        auto last = open.end();
        auto by_key = [](const Member& a, const Member& b) { return key_less(a.key, b.key); };
        if (last - first <= 16) {
          for (auto i = first; i != last; ++i) {  // stable insertion sort
            for (auto j = i; j != first && by_key(*j, *(j - 1)); --j) std::iter_swap(j, j - 1);
          }
        } else {
          std::stable_sort(first, last, by_key);
        }
        // Taken only now, after the children are in place, so the reference is current.
        Node& node = t.nodes_[at];
        node.kind = Kind::Object;
        // Objects nested inside have closed and stored their members already, so those of this
        // object lie in one unbroken range starting here.
        node.members = static_cast<std::uint32_t>(t.members_.size());
        for (auto i = first; i != last; ++i) {
          // Only the member entry is dropped; the nodes of the earlier value stay in nodes_, with
          // no member pointing to them.
          if (i + 1 != last && (i + 1)->key == i->key) continue;  // the later entry wins
          t.members_.push_back(*i);
          ++node.size;
        }
        open.resize(base);
        break;
      }
      default: {
        if (c != '-' && !is_digit(static_cast<unsigned char>(c))) return r.peek_fail(kExpectedValue);
        Node& node = t.nodes_[at];
        node.kind = Kind::Number;
        if (!r.lex_number(node.number)) return false;
        node.text = node.number.text;
      }
    }
    // One past the last descendant, hence where the next sibling starts. In [1,[2],3] the inner
    // array is node 2, its child node 3, and its end is 4, the node of the last element.
    t.nodes_[at].end = static_cast<std::uint32_t>(t.nodes_.size());
    return true;
  }
};

// The tree keeps views into text, so the caller must keep that text alive and unchanged for as
// long as the tree is used.
std::expected<Tree, std::string> Tree::parse(std::string_view text) {
  Reader r(text);
  Tree t;
  // Room up front for the nodes and members of a usual text (a project.json has one node
  // per 25 bytes and one member per 29), so the tree seldom moves while it grows.
  t.nodes_.reserve(text.size() / 16 + 1);
  t.members_.reserve(text.size() / 24 + 1);
  Builder b{r, t, {}};
  if (!b.value() || !r.finish()) return std::unexpected(r.error());
  return t;
}

// Returns the index of the value's node, or nullopt for a missing key or a node of another kind.
// The search relies on the member order built by key_less, which matches the comparison here.
std::optional<std::uint32_t> Tree::find(std::uint32_t object, std::string_view key) const {
  const Node& o = nodes_[object];
  if (o.kind != Kind::Object) return std::nullopt;
  const auto first = members_.begin() + o.members;
  const auto last = first + o.size;
  auto it = std::lower_bound(first, last, key, [](const Member& m, std::string_view k) { return m.key < k; });
  if (it == last || it->key != key) return std::nullopt;
  return it->value;
}

std::string Tree::describe(std::uint32_t i) const {
  const Node& n = nodes_[i];
  switch (n.kind) {
    case Kind::Null:
      return "null";
    case Kind::False:
      return "boolean `false`";
    case Kind::True:
      return "boolean `true`";
    case Kind::Number:
      return json::describe(n.number);
    case Kind::String:
      // Strings are shown in their unescaped form and quoted again by quote_debug.
      return describe_string(n.text);
    case Kind::Array:
      return "sequence";
    case Kind::Object:
      return "map";
  }
  return "null";
}

// Uses the same wording as Reader::invalid_type and Tree::describe, so a mismatch reads alike
// whether it is found while streaming or in a tree.
std::string describe(const Value& v) {
  struct Visitor {
    std::string operator()(Null) const { return "null"; }
    std::string operator()(bool b) const { return b ? "boolean `true`" : "boolean `false`"; }
    std::string operator()(std::uint64_t u) const { return fmt::format("integer `{}`", u); }
    std::string operator()(std::int64_t i) const { return fmt::format("integer `{}`", i); }
    std::string operator()(double d) const { return fmt::format("floating point `{}`", float_text(d)); }
    std::string operator()(const std::string& s) const { return "string " + quote_debug(s); }
    std::string operator()(const Array&) const { return "sequence"; }
    std::string operator()(const Object&) const { return "map"; }
  };
  return std::visit(Visitor{}, v.data);
}

std::string format_f64(double v) {
  // JSON has no spelling for NaN or infinity, so they become null, as in Writer::f64.
  if (!std::isfinite(v)) return "null";
  std::string s;
  append_f64(s, v);
  return s;
}

std::string format_f32(float v) {
  if (!std::isfinite(v)) return "null";
  std::string s;
  append_f32(s, v);
  return s;
}

// ---- Writer ----

void Writer::newline() {
  out_ += '\n';
  // Two spaces for each open level. The end calls pop their level first, which lines the closing
  // bracket up with the line that opened it.
  out_.append(stack_.size() * 2, ' ');
}

void Writer::before_value() {
  // A value behind a key stands on the key's line, and key() has already written the comma, so
  // nothing is added.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  // The top-level value has no neighbours and needs no separator.
  if (stack_.empty()) return;
  Level& l = stack_.back();
  // The comma goes before each item but the first of its level, so none is left over when the
  // container closes.
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (pretty_) newline();
}

void Writer::begin_object() {
  before_value();
  out_ += '{';
  // Starts the level as empty: its first item gets no comma, and closing it at once gives {} on
  // one line.
  stack_.push_back(Level{true, true});
}

void Writer::end_object() {
  // Needs an open level, as back() on an empty stack is undefined. The flag is read before the
  // level is popped.
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_ += '}';
}

void Writer::begin_array() {
  before_value();
  out_ += '[';
  stack_.push_back(Level{false, true});
}

void Writer::end_array() {
  bool empty = stack_.back().empty;
  stack_.pop_back();
  if (pretty_ && !empty) newline();
  out_ += ']';
}

// Must be called inside an open object and be followed by one value. It writes the comma itself
// and sets after_key_ so that before_value() does not write another.
void Writer::key(std::string_view k) {
  Level& l = stack_.back();
  if (!l.empty) out_ += ',';
  l.empty = false;
  if (pretty_) newline();
  append_escaped(out_, k);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
}

void Writer::null() {
  before_value();
  out_ += "null";
}

void Writer::boolean(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void Writer::u64(std::uint64_t v) {
  before_value();
  // 24 bytes are enough: the longest u64 has 20 digits, and the longest i64 has 19 and a sign.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::i64(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void Writer::f64(double v) {
  before_value();
  // A non-finite number is written as null, which read_f64 will not accept; a caller that must
  // read the number back has to check beforehand, as events::to_json does.
  if (std::isfinite(v)) {
    append_f64(out_, v);
  } else {
    out_ += "null";
  }
}

void Writer::f32(float v) {
  before_value();
  if (std::isfinite(v)) {
    append_f32(out_, v);
  } else {
    out_ += "null";
  }
}

void Writer::string(std::string_view v) {
  before_value();
  // Ill-formed UTF-8 is replaced on the way out, so such text does not read back byte for byte.
  append_escaped(out_, v);
}

void Writer::value(const Value& v) {
  struct Visitor {
    Writer& w;
    void operator()(Null) const { w.null(); }
    void operator()(bool b) const { w.boolean(b); }
    void operator()(std::uint64_t u) const { w.u64(u); }
    void operator()(std::int64_t i) const { w.i64(i); }
    void operator()(double d) const { w.f64(d); }
    void operator()(const std::string& s) const { w.string(s); }
    void operator()(const Array& a) const {
      w.begin_array();
      // Recurses through value(), so nesting is bounded by the tree itself and not by kMaxDepth. A
      // tree deeper than that limit can be written but not parsed again.
      for (const Value& e : a) w.value(e);
      w.end_array();
    }
    void operator()(const Object& o) const {
      w.begin_object();
      for (const Member& m : o) {
        w.key(m.key);
        w.value(m.value);
      }
      w.end_object();
    }
  };
  std::visit(Visitor{*this}, v.data);
}

std::string Writer::take() {
  std::string s = std::move(out_);
  // A moved-from string has unspecified content, so it is cleared for the next document. Levels
  // still open are dropped without being closed, so the end calls must come before take().
  out_.clear();
  stack_.clear();
  after_key_ = false;
  return s;
}

}  // namespace orv::core::json
