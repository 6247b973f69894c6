// Per-call cost of the two calls that run all the time: analytics::track_event from four
// threads at once (peer: the same threads sending a ready-made event on a plain channel)
// and devices::save_changed_prefs on a frame where nothing changed (peer: comparing the
// two preference records).
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "orv/app/analytics.hpp"
#include "orv/app/devices.hpp"

namespace json = orv::core::json;
using namespace lumivo;
using orv::bench::best_seconds;

namespace {

constexpr int kThreads = 4;
constexpr int kEventsPerThread = 200'000;
constexpr int kFrames = 5'000'000;

// Runs body(i) kEventsPerThread times on each of kThreads threads while one thread drains
// rx; the wall seconds per call of one thread.
template <class Body>
double per_call_on_threads(orv::Receiver<analytics::AnalyticsMsg>& rx, Body body) {
  const double s = best_seconds(5, [&] {
    std::thread drain([&] {
      for (long n = 0; n < long{kThreads} * kEventsPerThread; ++n) rx.recv();
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t) {
      producers.emplace_back([&] {
        for (int i = 0; i < kEventsPerThread; ++i) body(i);
      });
    }
    for (auto& p : producers) p.join();
    drain.join();
  });
  return s / kEventsPerThread;
}

}  // namespace

int main() {
  auto [tx, rx] = orv::channel<analytics::AnalyticsMsg>();
  const orv::Sender<analytics::AnalyticsMsg> peer_tx = tx;
  analytics::install_sender(tx);
  analytics::set_enabled(true);

  const double track =
      per_call_on_threads(rx, [](int) { analytics::track(analytics::quick_share(analytics::QuickShareAction::Copy)); });
  const json::Value ready = analytics::make_event("quick_share", analytics::quick_share({}).props, 1);
  const double plain = per_call_on_threads(rx, [&](int) { peer_tx.send(ready); });
  std::printf(
      "track_event from %d threads: %.3f us per call (aim < 5 us); plain channel send of a copy %.3f us: %.2fx\n",
      kThreads, track * 1e6, plain * 1e6, track / plain);

  const std::vector<std::string> mics{"Built-in Audio", "USB Microphone"};
  RecordPrefs prefs;
  prefs.mic = "USB Microphone";
  prefs.camera = "/dev/v4l/by-id/usb-Camera-video-index0";
  RecordPrefs saved = prefs;
  const std::filesystem::path dir = "/nonexistent-library";  // never written: nothing changes
  volatile bool sink = false;
  const double save = best_seconds(5,
                                   [&] {
                                     for (int i = 0; i < kFrames; ++i) {
                                       sink = devices::save_changed_prefs(dir, mics, prefs, saved);
                                     }
                                   }) /
                      kFrames;
  const double compare = best_seconds(5,
                                      [&] {
                                        for (int i = 0; i < kFrames; ++i) sink = prefs == saved;
                                      }) /
                         kFrames;
  std::printf("save_changed_prefs, nothing changed: %.1f ns per call (aim < 1 us); record comparison %.1f ns: %.2fx\n",
              save * 1e9, compare * 1e9, save / compare);
  return 0;
}
