// Every positive finite float through the text the writers give it and back through the
// readers' number rules: each must read back as itself. Spread over all cores (or
// ORV_SWEEP_THREADS threads); prints the count of floats that did not and the first few.
#include <fmt/format.h>
#include <orv/core/json.hpp>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace orv::core;

int main() {
  constexpr std::uint64_t kFirst = 0x00000001, kEnd = 0x7f800000;  // up to the largest float
  constexpr std::uint64_t kBlock = 1 << 20;
  unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  if (const char* env = std::getenv("ORV_SWEEP_THREADS")) threads = std::max(1, std::atoi(env));

  std::atomic<std::uint64_t> next{kFirst}, failures{0};
  std::mutex mutex;
  std::vector<std::string> examples;
  auto work = [&] {
    for (;;) {
      const std::uint64_t begin = next.fetch_add(kBlock);
      if (begin >= kEnd) return;
      const std::uint64_t end = std::min(begin + kBlock, kEnd);
      std::uint64_t bad = 0;
      for (std::uint64_t bits = begin; bits < end; ++bits) {
        const float v = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
        const std::string text = json::format_f32(v);
        json::Reader r(text);
        float back = 0.0f;
        if (r.read_f32(back) && r.finish() && std::bit_cast<std::uint32_t>(back) == bits) continue;
        ++bad;
        std::lock_guard lock(mutex);
        if (examples.size() < 10) {
          examples.push_back(
              fmt::format("0x{:08x} written {} read {}", bits, text,
                          r.ok() ? fmt::format("0x{:08x}", std::bit_cast<std::uint32_t>(back)) : r.error()));
        }
      }
      failures += bad;
    }
  };
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::printf(
      "f32 sweep: %llu positive finite floats written and read back on %u threads in %.1f s (%.0f ns each per "
      "thread)\n",
      static_cast<unsigned long long>(kEnd - kFirst), threads, s, s * 1e9 * threads / double(kEnd - kFirst));
  std::printf("floats that did not read back as themselves: %llu\n", static_cast<unsigned long long>(failures.load()));
  for (const auto& e : examples) std::printf("  %s\n", e.c_str());
  return failures == 0 ? 0 : 1;
}
