// settings.json text: parsing never crashes, and what parses writes back to a text that
// parses to the same preferences.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "orv/app/record_prefs.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivo::devices;
  const auto prefs = parse_record_prefs(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!prefs) return 0;
  const auto again = parse_record_prefs(record_prefs_json(*prefs));
  if (!again || !(*again == *prefs)) std::abort();
  return 0;
}
