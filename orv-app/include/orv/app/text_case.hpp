// Unicode case folding for the search fields: full lower-casing through ICU with the root
// locale ("ÉCRAN" gives "écran", "ẞ" gives "ß"). Bytes that are not UTF-8 become U+FFFD
// first, so any title or process name can be searched.
#pragma once

#include <string>
#include <string_view>

namespace lumivo::text {

// The whole text lower-cased; invalid UTF-8 sequences become U+FFFD.
std::string to_lower(std::string_view text);

// The text without leading and trailing Unicode white space.
std::string_view trim_space(std::string_view text);

}  // namespace lumivo::text
