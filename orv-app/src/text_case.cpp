// Lower-casing and white-space trimming over ICU's UTF-16 case mapping.
#include "orv/app/text_case.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <vector>

namespace lumivo::text {
namespace {

constexpr UChar32 kReplacement = 0xFFFD;

std::u16string to_utf16(std::string_view text) {
  std::u16string out(text.size() + 1, u'\0');
  std::int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8WithSub(reinterpret_cast<UChar*>(out.data()), static_cast<std::int32_t>(out.size()), &len, text.data(),
                       static_cast<std::int32_t>(text.size()), kReplacement, nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

std::string to_utf8(const std::u16string& text) {
  std::string out(text.size() * 3 + 1, '\0');
  std::int32_t len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), static_cast<std::int32_t>(out.size()), &len,
                     reinterpret_cast<const UChar*>(text.data()), static_cast<std::int32_t>(text.size()), kReplacement,
                     nullptr, &err);
  if (U_FAILURE(err)) return {};
  out.resize(static_cast<std::size_t>(len));
  return out;
}

}  // namespace

std::string to_lower(std::string_view text) {
  const std::u16string wide = to_utf16(text);
  if (wide.empty()) return {};
  // Lower-casing may lengthen the text (İ gives i + combining dot): ask for the size first.
  std::u16string lower(wide.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode err = U_ZERO_ERROR;
    const std::int32_t len =
        u_strToLower(reinterpret_cast<UChar*>(lower.data()), static_cast<std::int32_t>(lower.size()),
                     reinterpret_cast<const UChar*>(wide.data()), static_cast<std::int32_t>(wide.size()), "", &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      lower.assign(static_cast<std::size_t>(len) + 1, u'\0');
      continue;
    }
    if (U_FAILURE(err)) return {};
    lower.resize(static_cast<std::size_t>(len));
    return to_utf8(lower);
  }
  return {};
}

std::string_view trim_space(std::string_view text) {
  // Code points are read with the replacement rule of to_lower; only white space is cut.
  auto is_space_at = [&](std::size_t i, std::size_t& next) {
    UChar32 c = 0;
    std::int32_t pos = static_cast<std::int32_t>(i);
    U8_NEXT(text.data(), pos, static_cast<std::int32_t>(text.size()), c);
    next = static_cast<std::size_t>(pos);
    return c >= 0 && u_isUWhiteSpace(c);
  };
  std::size_t start = 0;
  std::size_t next = 0;
  while (start < text.size() && is_space_at(start, next)) start = next;
  // From the back: find the last code point that is not white space.
  std::size_t end = start;
  for (std::size_t i = start; i < text.size(); i = next) {
    if (!is_space_at(i, next)) end = next;
  }
  return text.substr(start, end - start);
}

}  // namespace lumivo::text
