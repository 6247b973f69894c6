// Times the take-folder files of a one-hour take: save_events and load_events of a
// synthetic input log (430,000 moves, 2,000 clicks, 20,000 typing stamps), against a
// whole-text parse of the same file into a generic value, and save and load of a
// project with many edits, whose reading is set against RapidJSON's DOM parse
// (full-precision numbers) of the same text.
#include <orv/core/project.hpp>

#include <fmt/format.h>
#include <rapidjson/document.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench_support.hpp"

namespace {

using namespace orv::core;
using orv::bench::best_seconds;

// Works in a temporary folder: saves and loads the event log, then a project with thousands of
// edits, and sets each read against a general JSON parser given the same text. Each step needs the
// file left by the save before it. Every operation goes through this check, even inside the timed
// calls, so a failure ends the program with status 1 instead of yielding a time. The folder is
// removed at the end of a full run.
void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "project_bench: %s failed\n", what);
    std::exit(1);
  }
}

// Sizes the string from the file's length and fills it with one read; a short read counts as a
// failure.
std::string read_file(const std::filesystem::path& path) {
  std::string text(std::filesystem::file_size(path), '\0');
  std::FILE* f = std::fopen(path.c_str(), "rb");
  check(f != nullptr, "open");
  check(std::fread(text.data(), 1, text.size(), f) == text.size(), "read");
  std::fclose(f);
  return text;
}

}  // namespace

int main() {
  // mkdtemp writes the chosen name over the X characters, so this must be a writable array, and
  // the path can be built only after the call.
  char tmpl[] = "/tmp/orv-project-bench-XXXXXX";
  check(::mkdtemp(tmpl) != nullptr, "mkdtemp");
  const std::filesystem::path dir = tmpl;

  const InputLog log = orv::bench::one_hour_take({.keys = 300, .shapes = 500});
  double save_s = best_seconds(3, [&] { check(bool(project::save_events(dir, log)), "save_events"); });
  const auto size = std::filesystem::file_size(dir / "events.json");
  double load_s = best_seconds(5, [&] {
    // Only the number of moves is compared, which keeps the check cheap within the timed call.
    auto r = project::load_events(dir);
    check(r && r->moves.size() == log.moves.size(), "load_events");
  });
  const std::string text = read_file(dir / "events.json");
  // The text is already in memory here, while load_events also has to get it from disk.
  double parse_s = best_seconds(5, [&] { check(bool(json::parse(text)), "json::parse"); });

  fmt::print("events.json: {:.1f} MB\n", static_cast<double>(size) / 1e6);
  fmt::print("save_events: {:.3f} s ({:.0f} MB/s)\n", save_s, static_cast<double>(size) / 1e6 / save_s);
  fmt::print("load_events: {:.3f} s ({:.0f} MB/s)\n", load_s, static_cast<double>(size) / 1e6 / load_s);
  fmt::print("json::parse of the same text: {:.3f} s; load_events / parse = {:.2f}\n", parse_s, load_s / parse_s);

  Project p;
  p.id = "bench";
  p.source.video_file = "screen.mp4";
  p.edit = new_edit_state(3600.0);
  // Zooms and segments start every 1.8 s, so 2,000 of them span 3600 s. Zoom 1 runs from 1.8 to
  // 3.0 s, leaving 0.6 s before the next; segment speeds cycle through 1, 2, 3 and 4.
  for (int i = 0; i < 2000; ++i) {
    p.edit.zooms.push_back(
        {static_cast<std::uint64_t>(i), i * 1.8, i * 1.8 + 1.2, 2.0f, ZoomMode::FollowCursor, Vec2{0.5f, 0.5f}, true});
    p.edit.timeline.segments.push_back({i * 1.8, i * 1.8 + 1.8, 1.0 + i % 4});
  }
  // This untimed save creates the file, so every timed save below meets an existing one.
  check(bool(project::save(p, dir, 0)), "save");
  double psave_s = best_seconds(5, [&] { check(bool(project::save(p, dir, 0)), "save"); });
  const auto psize = std::filesystem::file_size(dir / "project.json");
  double pload_s = best_seconds(5, [&] { check(bool(project::load(dir)), "load"); });
  fmt::print("project.json with 2,000 zooms and segments: {:.2f} MB, save {:.2f} ms, load {:.2f} ms\n",
             static_cast<double>(psize) / 1e6, psave_s * 1e3, pload_s * 1e3);

  // Best of 9 rounds, the two readers taking turns in each round.
  const std::string ptext = read_file(dir / "project.json");
  double pread_s = 1e9, prapid_s = 1e9;
  auto time = [](double& best, auto&& fn) {
    const auto t0 = std::chrono::steady_clock::now();
    fn();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  };
  for (int round = 0; round < 9; ++round) {
    // Parses from memory, unlike the load above, so that both readers are timed without file
    // access.
    time(pread_s, [&] { check(bool(project::from_json(ptext)), "from_json"); });
    time(prapid_s, [&] {
      rapidjson::Document d;
      d.Parse<rapidjson::kParseFullPrecisionFlag>(ptext.data(), ptext.size());
      check(!d.HasParseError() && d.IsObject(), "RapidJSON parse");
    });
  }
  fmt::print(
      "project::from_json of that text: {:.2f} ms; RapidJSON DOM parse (peer, full precision): {:.2f} ms; "
      "from_json / RapidJSON = {:.2f}\n",
      pread_s * 1e3, prapid_s * 1e3, pread_s / prapid_s);

  std::error_code ec;
  // With an error_code argument, a failed removal does not throw after the results are printed.
  std::filesystem::remove_all(dir, ec);
  return 0;
}
