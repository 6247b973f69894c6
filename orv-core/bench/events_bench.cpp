// events.json of a one-hour take: reading straight from the text against RapidJSON's DOM
// parse (full-precision numbers) and the value-tree parse of the same text, writing, and
// cursor-track-rate last_activity queries.
#include <rapidjson/document.h>
#include <orv/core/events.hpp>
#include <orv/core/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench_support.hpp"

using namespace orv::core;
using orv::bench::best_seconds;

// Builds a synthetic log, writes it to text, and feeds that one text to three readers whose best
// times are compared. The write has to run first because it fills the text that every reader
// takes. The last part asks for activity times through an index and by full scan. A peer that
// fails to parse aborts, while a log that reads back differently only prints a warning.
int main() {
  const InputLog log = orv::bench::one_hour_take({.keys = 500, .scrolls = 3000, .shapes = 1000});
  std::string text;
  const double write = best_seconds(3, [&] { text = *events::to_json(log); });
  const double mb = static_cast<double>(text.size()) / 1e6;

  // Best of 9 rounds, the three readers taking turns in each round.
  InputLog back;
  // Starting at 1e9 seconds lets the first round's time replace it through std::min.
  double read = 1e9, rapid = 1e9, tree = 1e9;
  auto time = [](double& best, auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  for (int round = 0; round < 9; ++round) {
    time(read, [&] { back = *events::from_json(text); });
    time(rapid, [&] {
      rapidjson::Document d;
      // The document lives inside the timed call, so freeing the DOM counts towards its time, as
      // freeing the value tree does below.
      d.Parse<rapidjson::kParseFullPrecisionFlag>(text.data(), text.size());
      if (d.HasParseError() || !d.IsObject()) std::abort();
    });
    time(tree, [&] {
      if (!json::parse(text)) std::abort();
    });
  }
  if (!(back == log)) std::printf("warning: read-back log differs\n");

  // The cursor track samples at 240 Hz over the whole take.
  const int samples = 3600 * 240;
  double sink = 0.0;
  const double indexed = best_seconds(3, [&] {
    // The index is built inside the timed call, so the figure covers the build plus 3600 * 240 =
    // 864,000 queries.
    const auto index = events::activity_index(log);
    for (int i = 0; i < samples; ++i) sink += events::last_activity(index, i / 240.0).value_or(0.0);
  });
  const int scan_samples = 200;
  const double scanned = best_seconds(1, [&] {
    // Steps of 18 s spread the 200 queries from 0 to 3582 s, so the scan is sampled across the
    // whole hour.
    for (int i = 0; i < scan_samples; ++i) sink += events::last_activity(log, i * 18.0).value_or(0.0);
  });
  // Scales 200 queries up to 864,000, a factor of 4320.
  const double scan_all = scanned / scan_samples * samples;

  std::printf("one-hour log: %zu moves, %zu clicks, %zu typing; events.json %.1f MB\n", log.moves.size(),
              log.clicks.size(), log.typing.size(), mb);
  std::printf("from_json:            %.3f s (%.0f MB/s)\n", read, mb / read);
  std::printf("RapidJSON DOM parse:  %.3f s (peer, full-precision numbers; from_json takes %.2fx its time)\n", rapid,
              read / rapid);
  std::printf("value-tree parse:     %.3f s (from_json takes %.2fx its time)\n", tree, read / tree);
  std::printf("to_json:              %.3f s (%.0f MB/s)\n", write, mb / write);
  std::printf("last_activity x%d at 240 Hz, index built once: %.3f s\n", samples, indexed);
  std::printf("same queries by full scan (extrapolated from %d): %.1f s (%.0fx the indexed time)\n", scan_samples,
              scan_all, scan_all / indexed);
  std::printf("(checksum %g)\n", sink);
  return 0;
}
