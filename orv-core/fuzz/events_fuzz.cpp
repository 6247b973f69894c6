// Reads arbitrary bytes as events.json; a log that reads must write and read back equal,
// and the queries must hold up on it as read (unsorted, any values).
#include <orv/core/events.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string_view>

using namespace orv::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto log = events::from_json(text);
  if (!log) {
    if (log.error().find(" at line ") == std::string::npos) std::abort();
    return 0;
  }
  auto written = events::to_json(*log);
  if (written) {
    auto back = events::from_json(*written);
    if (!back || !(*back == *log)) std::abort();
  }
  const auto index = events::activity_index(*log);
  for (double t : {-1.0, 0.0, 0.5, 3.0, 1e9, std::nan("")}) {
    (void)events::position_at(*log, t);
    if (events::last_activity(index, t) != events::last_activity(*log, t)) std::abort();
  }
  (void)events::idle_ranges(*log, 10.0, 2.0, 0.4);
  InputLog sorted = *log;
  sorted.sort();
  for (const auto& m : sorted.moves) {
    if (!(m.t >= 0.0)) std::abort();
  }
  return 0;
}
