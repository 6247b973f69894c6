// UTF-8 decoding shared by the shell's text rules (file names, settings values).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumivo::utf8 {

inline constexpr char32_t kInvalid = 0xFFFFFFFF;

// The code point starting at s[i], advancing i past it. An ill-formed sequence (bad lead
// or continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short) gives
// kInvalid and advances i by one byte.
inline char32_t next(std::string_view s, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  std::size_t len = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kInvalid;
  }
  if (s.size() - i < len) {
    ++i;
    return kInvalid;
  }
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char b = byte(i + k);
    if ((b & 0xC0) != 0x80) {
      ++i;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return kInvalid;
  }
  i += len;
  return cp;
}

// True when the whole text is well-formed UTF-8.
inline bool valid(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (next(s, i) == kInvalid) return false;
  }
  return true;
}

}  // namespace lumivo::utf8
