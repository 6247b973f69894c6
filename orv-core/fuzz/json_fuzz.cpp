// Parses arbitrary bytes; a parsed value must write and parse back to itself.
#include <orv/core/json.hpp>

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace json = orv::core::json;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto v = json::parse(text);
  if (!v) {
    if (v.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  for (bool pretty : {false, true}) {
    json::Writer w(pretty);
    w.value(*v);
    auto back = json::parse(w.take());
    // NaN cannot come from text, so the value tree compares equal to itself.
    if (!back || !(*back == *v)) std::abort();
  }
  (void)json::describe(*v);
  return 0;
}
