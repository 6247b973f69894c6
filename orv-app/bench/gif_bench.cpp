// The GIF export of a 10 s 720p take at 15 fps on the CPU compositor against the ffmpeg
// program making a GIF of the same recording's frames at the same size and rate, one
// palette per frame and no dithering; then the thumbnail of a 1080p take against ffmpeg
// writing that frame as a 640 x 360 PNG. One run, one process.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <orv/core/project.hpp>
#include <orv/media/decoder.hpp>
#include <orv/media/gif.hpp>

#include "../../orv-media/tests/media_support.hpp"
#include "../tests/app_test_support.hpp"
#include "../tests/log_capture.hpp"
#include "../tests/take_fixture.hpp"
#include "bench_support.hpp"
#include "orv/app/export_job.hpp"
#include "orv/app/export_mp4.hpp"
#include "orv/app/export_thumb.hpp"

namespace {

namespace core = orv::core;
namespace fs = std::filesystem;
namespace ex = lumivo::export_;

// Puts the shared options ahead of the caller's, so they come before the first input. The -y
// matters because the timed runs write the same output file again, and -nostdin keeps ffmpeg from
// waiting on the terminal.
std::vector<std::string> ffmpeg(std::vector<std::string> rest) {
  std::vector<std::string> a = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  a.insert(a.end(), rest.begin(), rest.end());
  return a;
}

// Callers dereference a result straight after the check that leads here, so this must not return.
[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gif_bench: %s\n", what.c_str());
  std::exit(1);
}

// Builds a silent take whose cursor path has 100 points a second, both ends included: 10 s gives
// 1001 moves. The swing is 0.35 of each side around the centre, so at a width of 1280 x stays
// between 192 and 1088 and never leaves the picture.
lumivo::test::TakeSpec moving_take(std::uint32_t w, std::uint32_t h, double seconds) {
  lumivo::test::TakeSpec spec;
  spec.width = w, spec.height = h, spec.seconds = seconds;
  spec.mic = spec.system = false;
  for (int i = 0; i <= int(seconds * 100); ++i) {
    const double t = i * 0.01;
    spec.input.moves.push_back({t, static_cast<float>(w / 2 + w * 0.35 * std::sin(t * 0.7)),
                                static_cast<float>(h / 2 + h * 0.35 * std::sin(t * 1.1))});
  }
  for (double t : {2.0, 2.4, 7.1}) spec.input.clicks.push_back({t, w / 2.0f, h / 2.0f, core::MouseButton::Left});
  return spec;
}

void gif_export(const fs::path& root) {
  const fs::path dir = root / "take720";
  const auto spec = moving_take(1280, 720, 10.0);
  auto made = lumivo::test::make_take(dir, spec);
  if (!made) die("the 720p take could not be made");
  core::Project p = *made;
  p.apply_auto_zooms(spec.input);

  // Has to exist before the export runs, since the summary line is searched for in its text
  // afterwards.
  lumivo::test::TargetLog lines("lumivo::export");
  ::setenv("ORV_CPU_EXPORT", "1", 1);

  const fs::path out = root / "Exports" / "bench.gif";
  const std::atomic<bool> no{false};
  const ex::ExportSettings settings{720, 15, ex::ExportQuality::Social, ex::ExportFormat::Gif};
  // Starts above any real time, so the first run always replaces it and the faster of the two runs
  // is kept.
  double ours = 1e30;
  for (int i = 0; i < 2; ++i) {
    ours = std::min(ours, orv::bench::best_seconds(1, [&] {
                      if (auto r = ex::export_to_file(dir, p, spec.input, settings, out, {}, no); !r)
                        die(r.error().to_string());
                    }));
  }
  double theirs = 1e30;
  for (int i = 0; i < 2; ++i) {
    theirs = std::min(theirs, orv::bench::best_seconds(1, [&] {
                        // The scaled frames are split in two: one branch makes a palette from each
                        // single frame, the other is drawn with it, and new=1 makes paletteuse
                        // take a fresh palette for every frame.
                        if (orv::test::run(ffmpeg({"-i", (dir / "screen.mp4").string(), "-filter_complex",
                                                   "fps=15,scale=1280:720,split[a][b];[a]palettegen=stats_mode="
                                                   "single[p];[b][p]paletteuse=new=1:dither=none",
                                                   "-loop", "0", (root / "peer.gif").string()})) != 0)
                          die("ffmpeg failed");
                      }));
  }
  const std::string frames = orv::test::probe(out, "v:0", "stream=nb_read_frames", true);
  // 10 s at 15 fps is 150 frames. The frame rates printed below divide by that number, so a
  // different count ends the run.
  if (frames != "150") die("the export has " + frames + " frames");

  // The quantiser alone on one composed-size frame of the recording, one thread.
  auto dec = orv::media::VideoDecoder::open_nv12(dir / "screen.mp4");
  if (!dec) die("open");
  auto frame = dec->frame_at(3.0, std::nullopt);
  // Two checks: the call itself may fail, or it may succeed and hold no frame.
  if (!frame || !*frame) die("frame");
  const double q = orv::bench::best_seconds(5, [&] {
    if (!orv::media::gif::from_rgba((*frame)->rgba, 1280, 720, orv::media::gif::kSpeed)) die("from_rgba");
  });

  std::string totals = "(no summary line)";
  std::smatch m;
  // The match results point into this string, so it needs a name that outlives them. Both exports
  // log to it and the search stops at the first match, so the totals shown are those of the first
  // run.
  const std::string text = lines.text();
  if (std::regex_search(text, m, std::regex("frames \\d+x\\d+ on the CPU: (.*)"))) totals = m[1];
  fmt::print(
      "GIF 10 s 720p 15 fps on the CPU, {} pool threads: lumivo {:.2f} s ({:.1f} fps), ffmpeg {:.2f} s "
      "({:.1f} fps), lumivo / ffmpeg = {:.2f} (aim at most 1.00)\n",
      ex::pool_threads(), ours, 150 / ours, theirs, 150 / theirs, ours / theirs);
  fmt::print("  exporter: {}; quantise one 720p frame on one thread {:.1f} ms\n", totals, q * 1000);
  fmt::print("  file sizes: lumivo {} bytes, ffmpeg {} bytes\n", fs::file_size(out), fs::file_size(root / "peer.gif"));
}

void thumbnail(const fs::path& root) {
  const fs::path dir = root / "take1080";
  const auto spec = moving_take(1920, 1080, 10.0);
  auto made = lumivo::test::make_take(dir, spec);
  if (!made) die("the 1080p take could not be made");
  const core::Project p = *made;
  const double ours = orv::bench::best_seconds(5, [&] {
    if (auto r = ex::make_thumbnail(dir, p, spec.input); !r) die(r.error().to_string());
  });
  const double theirs = orv::bench::best_seconds(5, [&] {
    // Given before -i, -ss seeks in the input, so ffmpeg does not decode the whole two seconds
    // ahead of the frame. The peer's time includes starting the program.
    if (orv::test::run(ffmpeg({"-ss", "2", "-i", (dir / "screen.mp4").string(), "-frames:v", "1", "-vf",
                               "scale=640:360", (root / "peer.png").string()})) != 0)
      die("ffmpeg failed");
  });
  fmt::print(
      "thumbnail of a 10 s 1080p take (frame at 2 s): lumivo {:.1f} ms (aim under 200 ms), ffmpeg frame to "
      "PNG {:.1f} ms, lumivo / ffmpeg = {:.2f}\n",
      ours * 1000, theirs * 1000, ours / theirs);
}

}  // namespace

int main() {
  lumivo::test::TempDir tmp;
  // Sets ORV_CPU_EXPORT for the whole process, so it is still set when the thumbnail is timed.
  // Each step keeps its take in its own subdirectory of tmp.
  gif_export(tmp.path());
  thumbnail(tmp.path());
  return 0;
}
