// analytics-queue.jsonl text: loading never crashes, and the file written from the loaded
// events loads back to the same lines.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "orv/app/analytics.hpp"

namespace {

std::string lines(const std::deque<orv::core::json::Value>& events) {
  std::string out;
  orv::core::json::Writer w(false);
  for (const auto& e : events) {
    w.value(e);
    out += w.take();
    out += '\n';
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace lumivo::analytics;
  const auto events = parse_queue(std::string_view(reinterpret_cast<const char*>(data), size));
  const std::string text = lines(events);
  const auto again = parse_queue(text);
  if (again.size() != events.size() || lines(again) != text) std::abort();
  return 0;
}
