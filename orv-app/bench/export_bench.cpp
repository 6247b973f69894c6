// The MP4 export of a 20 s 1080p60 take on the CPU compositor against the libx264 limit of
// the same output: the ffmpeg program re-encoding the exported file's frames with libx264
// and AAC at the exporter's settings, less ffmpeg's decode-only time of that file.
//
// The parent runs the measurement twice in child processes: pinned to 8 cores (taskset -c
// 0-7) and on every core, so the thread pool sizes itself to each.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <orv/core/project.hpp>

#include "../tests/log_capture.hpp"
#include "../tests/take_fixture.hpp"
#include "orv/app/export_job.hpp"
#include "orv/app/export_mp4.hpp"
#include "orv/app/sounds.hpp"

namespace {

namespace core = orv::core;
namespace fs = std::filesystem;
using lumivo::export_::ExportFormat;
using lumivo::export_::ExportQuality;
using lumivo::export_::ExportSettings;

double seconds_of(const std::vector<std::string>& args) {
  const auto t0 = std::chrono::steady_clock::now();
  if (orv::test::run(args) != 0) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

std::vector<std::string> ffmpeg(std::vector<std::string> rest) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

int child() {
  const fs::path root = fs::temp_directory_path() / fmt::format("orv-export-bench-{}", ::getpid());
  const fs::path dir = root / "rec-bench.orvproj";
  lumivo::test::TakeSpec spec;
  spec.width = 1920;
  spec.height = 1080;
  spec.fps = 60;
  spec.seconds = 20.0;
  spec.mic_bursts = {{1.0, 2.0}, {5.0, 7.5}, {12.0, 13.0}, {16.0, 18.0}};
  spec.system_tone_hz = 330.0;
  for (int i = 0; i <= 2000; ++i) {
    const double t = i * 0.01;
    spec.input.moves.push_back(
        {t, static_cast<float>(960 + 700 * std::sin(t * 0.7)), static_cast<float>(540 + 400 * std::sin(t * 1.1))});
  }
  for (double t : {2.0, 2.4, 3.1, 11.0, 11.5, 12.2}) {
    spec.input.clicks.push_back({t, static_cast<float>(960 + 700 * std::sin(t * 0.7)),
                                 static_cast<float>(540 + 400 * std::sin(t * 1.1)), core::MouseButton::Left});
  }
  auto made = lumivo::test::make_take(dir, spec);
  if (!made) {
    std::fprintf(stderr, "export_bench: the take could not be made\n");
    return 1;
  }
  core::Project p = *made;
  // Edits: the automatic zooms (two bursts of clicks), a cut, a 2x segment, a blur mask,
  // shadow and corners.
  p.apply_auto_zooms(spec.input);
  p.edit.timeline.segments = {{0.0, 8.0, 1.0}, {9.0, 14.0, 2.0}, {14.0, 20.0, 1.0}};
  p.edit.masks = {core::Mask{1, 4.0, 16.0, {0.6f, 0.1f, 0.3f, 0.2f}, core::MaskKind::Blur, 0.7f}};
  p.edit.background.shadow = 0.6f;
  p.edit.background.radius = 0.012f;
  p.edit.mic_mode = core::MicMode::Standard;

  // The exporter's own totals, from its info line.
  lumivo::test::TargetLog lines("lumivo::export");
  ::setenv("ORV_CPU_EXPORT", "1", 1);

  const fs::path out = root / "Exports" / "bench.mp4";
  const ExportSettings settings{1080, 60, ExportQuality::Social, ExportFormat::Mp4};
  const std::atomic<bool> no{false};
  lumivo::sounds::load_sounds(dir, p);  // the microphone cache, as after the first load
  const auto t0 = std::chrono::steady_clock::now();
  auto done = lumivo::export_::export_to_file(dir, p, spec.input, settings, out, {}, no);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!done) {
    std::fprintf(stderr, "export_bench: %s\n", done.error().to_string().c_str());
    return 1;
  }
  const double length = lumivo::export_::edited_length(p.edit.timeline);
  const auto size = lumivo::export_::output_size(p, 1080);
  const std::uint32_t rate = lumivo::export_::bit_rate(size.width, size.height, 60, ExportQuality::Social);

  // The peer: libx264 veryfast at the same bit rate and AAC 192 kbit/s from the exported
  // file, less the decode alone.
  const double decode_only = seconds_of(ffmpeg({"-i", out.string(), "-f", "null", "-"}));
  const double reencode = seconds_of(ffmpeg({"-i",
                                             out.string(),
                                             "-c:v",
                                             "libx264",
                                             "-preset",
                                             "veryfast",
                                             "-profile:v",
                                             "high",
                                             "-b:v",
                                             std::to_string(rate),
                                             "-pix_fmt",
                                             "yuv420p",
                                             "-c:a",
                                             "aac",
                                             "-b:a",
                                             "192k",
                                             "-ar",
                                             "48000",
                                             "-ac",
                                             "2",
                                             (root / "peer.mp4").string()}));
  const double x264 = reencode - decode_only;

  std::string totals = "(no summary line)";
  std::smatch m;
  const std::string text = lines.text();
  if (std::regex_search(text, m, std::regex("frames \\d+x\\d+ on the CPU: (.*)"))) totals = m[1];
  fmt::print("  threads {}: export {:.2f} s for {:.1f} s of output, {:.2f}x real time; {}\n",
             lumivo::export_::pool_threads(), wall, length, length / wall, totals);
  fmt::print("  libx264 peer {:.2f} s (re-encode {:.2f} s less decode {:.2f} s): export / peer = {:.2f}\n", x264,
             reencode, decode_only, wall / x264);
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == "--child") return child();
  const std::string self = fs::canonical("/proc/self/exe").string();
  const unsigned cores = std::thread::hardware_concurrency();
  fmt::print("export_bench: 20 s 1080p60 take, 1080p60 Social on the CPU compositor ({} cores here)\n", cores);
  int rc = 0;
  if (cores > 8) {
    fmt::print("on 8 cores (taskset -c 0-7):\n");
    std::fflush(stdout);
    rc |= orv::test::run({"taskset", "-c", "0-7", self, "--child"});
  }
  fmt::print("on all cores:\n");
  std::fflush(stdout);
  rc |= orv::test::run({self, "--child"});
  return rc == 0 ? 0 : 1;
}
