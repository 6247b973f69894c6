// Timeline operations on arbitrary segments, times and ranges: every call returns, and
// no output length or mapped time is NaN or infinite.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include <orv/core/timeline.hpp>

namespace {

// Turns the fuzzer's bytes into a timeline, then into a run of queries and edits on it. The first
// byte caps the segment count; Reader hands out the rest as raw doubles, NaN and infinities
// included. A failed check aborts, which the fuzzer reports as a crash.
struct Reader {
  const std::uint8_t* data;
  std::size_t size;
  bool more() const { return size >= sizeof(double); }
  double next() {
    double v = 0.0;
    // With under 8 bytes left this yields 0.0 and consumes nothing, so an operation cut short
    // still runs, on zeros.
    if (size >= sizeof v) {
      std::memcpy(&v, data, sizeof v);
      data += sizeof v;
      size -= sizeof v;
    }
    return v;
  }
};

void check(bool ok) {
  if (!ok) std::abort();
}

void check_timeline(const orv::core::Timeline& t) {
  double d = t.output_duration();
  check(std::isfinite(d) && d >= 0.0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t count = data[0] % 16;
  Reader r{data + 1, size - 1};
  orv::core::Timeline t;
  for (int i = 0; i < count && r.more(); ++i) t.segments.push_back({r.next(), r.next(), r.next()});
  check_timeline(t);
  while (r.more()) {
    double op = r.next();
    // Converting NaN or infinity to int is undefined, hence the test; finite values fold into
    // 0..4, so -7.5 gives 2.
    int which = std::isfinite(op) ? static_cast<int>(std::fmod(std::abs(op), 5.0)) : 0;
    double x = r.next();
    switch (which) {
      case 0:
        if (auto s = t.to_source(x)) check(std::isfinite(*s));
        break;
      case 1:
        if (auto o = t.to_output(x)) check(std::isfinite(*o));
        break;
      case 2:
        t.split_at(x);
        break;
      case 3: {
        std::vector<std::pair<double, double>> ranges{{x, r.next()}, {r.next(), r.next()}};
        t.set_speed(ranges, r.next());
        break;
      }
      case 4:
        t.reset(x);
        break;
    }
    check_timeline(t);
    // Bounds the work one input can cause through a growing segment list.
    if (t.segments.size() > 4096) return 0;
  }
  return 0;
}
