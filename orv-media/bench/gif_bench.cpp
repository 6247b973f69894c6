// The GIF encoder against the ffmpeg program on the same frames, in one run: a 10 s 720p
// 15 fps animation (30 distinct frames of testsrc2, cycled), one palette per frame, no
// dithering. Ours: from_rgba on the shared pool in batches of max(4, 2 x threads), frames
// written in order on this thread; also all of it, and the quantiser alone, on one thread. Theirs:
// palettegen=stats_mode=single and paletteuse=new=1:dither=none over the raw frames.
// Each side runs alternately; the best wall time counts.
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <orv/media/gif.hpp>

#include "../../orv-core/bench/bench_support.hpp"
#include "../tests/media_support.hpp"

namespace {

using namespace orv;
namespace fs = std::filesystem;
namespace gif = orv::media::gif;

constexpr int kRounds = 3;
constexpr std::uint16_t kW = 1280, kH = 720;
constexpr int kFps = 15, kFrames = 150, kDistinct = 30;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "gif_bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::vector<std::uint8_t>> load_frames(const fs::path& raw) {
  std::ifstream in(raw, std::ios::binary);
  std::vector<std::vector<std::uint8_t>> frames(kDistinct, std::vector<std::uint8_t>(std::size_t{kW} * kH * 4));
  for (auto& f : frames)
    if (!in.read(reinterpret_cast<char*>(f.data()), std::streamsize(f.size()))) die("short raw file");
  return frames;
}

// Hundredths of frame k at r frames per second: each second's delays add up to 100.
std::uint16_t delay_of(int k, int r) {
  const int h = r / 2, a = (k * 100 + h) / r, b = ((k + 1) * 100 + h) / r;
  return std::uint16_t(std::max(b - a, 2));
}

// threads 0: the pool's own count.
void ours(const std::vector<std::vector<std::uint8_t>>& frames, const fs::path& out, int threads = 0) {
  auto w = gif::Writer::create(out, kW, kH);
  if (!w) die(w.error().to_string());
  if (auto r = (*w)->put_loop(); !r) die(r.error().to_string());
  tbb::task_arena arena(threads > 0 ? threads : tbb::task_arena::automatic);
  const int batch = std::max(4, 2 * arena.max_concurrency());
  for (int done = 0; done < kFrames;) {
    const int n = std::min(batch, kFrames - done);
    std::vector<gif::GifFrame> got(static_cast<std::size_t>(n));
    arena.execute([&] {
      tbb::parallel_for(0, n, [&](int i) {
        auto f = gif::from_rgba(frames[std::size_t(done + i) % kDistinct], kW, kH, gif::kSpeed);
        if (!f) die(f.error().to_string());
        got[std::size_t(i)] = std::move(*f);
      });
    });
    for (int i = 0; i < n; ++i) {
      got[std::size_t(i)].delay_cs = delay_of(done + i, kFps);
      if (auto r = (*w)->put_frame(got[std::size_t(i)]); !r) die(r.error().to_string());
    }
    done += n;
  }
  if (auto r = std::move(**w).finish(); !r) die(r.error().to_string());
}

void theirs(const fs::path& raw, const fs::path& out) {
  const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
  if (!test::ffmpeg({"-f", "rawvideo", "-pix_fmt", "rgba", "-s", size, "-r", std::to_string(kFps), "-stream_loop",
                     std::to_string(kFrames / kDistinct - 1), "-i", raw.string(), "-filter_complex",
                     "split[a][b];[a]palettegen=stats_mode=single[p];[b][p]paletteuse=new=1:dither=none", "-loop", "0",
                     out.string()}))
    die("ffmpeg failed");
}

}  // namespace

int main() {
  test::TempDir dir;
  const fs::path raw = dir / "frames.rgba";
  if (!test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=15", "-frames:v", std::to_string(kDistinct),
                     "-f", "rawvideo", "-pix_fmt", "rgba", raw.string()}))
    die("making frames failed");
  const auto frames = load_frames(raw);

  // The quantiser alone, one thread.
  const double single = bench::best_seconds(3, [&] {
    for (const auto& f : frames)
      if (!gif::from_rgba(f, kW, kH, gif::kSpeed)) die("from_rgba");
  });
  std::printf("quantise 720p on one thread: %.1f ms per frame\n", single / kDistinct * 1000);

  double a = 1e30, b = 1e30;
  for (int i = 0; i < kRounds; ++i) {
    a = std::min(a, bench::best_seconds(1, [&] { ours(frames, dir / "ours.gif"); }));
    b = std::min(b, bench::best_seconds(1, [&] { theirs(raw, dir / "theirs.gif"); }));
  }
  const double one = bench::best_seconds(1, [&] { ours(frames, dir / "ours.gif", 1); });
  if (test::probe(dir / "ours.gif", "v:0", "stream=nb_read_frames", true) != std::to_string(kFrames))
    die("our file has the wrong frame count");
  if (test::probe(dir / "theirs.gif", "v:0", "stream=nb_read_frames", true) != std::to_string(kFrames))
    die("ffmpeg's file has the wrong frame count");
  std::printf(
      "10 s 720p 15 fps GIF, %d pool threads: lumivo %.3f s (%.1f fps), ffmpeg %.3f s (%.1f fps), ratio %.2f "
      "(aim at most 1.00)\n",
      tbb::info::default_concurrency(), a, kFrames / a, b, kFrames / b, a / b);
  std::printf("the same on one thread: lumivo %.3f s (%.1f fps), ratio %.2f against ffmpeg\n", one, kFrames / one,
              one / b);
  std::printf("file sizes: lumivo %ju bytes, ffmpeg %ju bytes\n", std::uintmax_t(fs::file_size(dir / "ours.gif")),
              std::uintmax_t(fs::file_size(dir / "theirs.gif")));
  return 0;
}
