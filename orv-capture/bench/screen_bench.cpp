// Screen recording against ffmpeg's x11grab on the same display, in one run:
//   build/orv-capture/orv-capture-screen_bench [seconds]
// (without DISPLAY it starts itself under scripts/desktop-harness)
// Prints frames written / frames due and CPU seconds for both, then the seek time in the
// finished (fragmented) file against the same stream remuxed into a plain MP4.
#include <orv/capture/clock.hpp>
#include <orv/capture/screen.hpp>
#include "bench_support.hpp"

#include <fmt/format.h>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

// Handed to posix_spawnp so that the child gets this process's environment, with DISPLAY in it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace orv::capture;

// Counts all threads of this process, so encoding done on other threads here is included; child
// processes are not.
double process_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Has an arbitrary zero point, so only differences between two calls mean anything.
double wall_seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv to its end; the child's CPU seconds, or a negative value when it failed.
double run_child(std::vector<std::string> argv) {
  // The pointers refer to the strings in argv, which is a by-value parameter and outlives the
  // spawn. The list must end in a null pointer.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // Looks the program up in PATH and reports failure through its return value, not errno.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  // wait4 gives the usage of just this child. An end by signal or a non-zero exit status counts as
  // failure, so a broken run never yields a CPU time.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Video frames in a file (packets of stream 0).
long count_frames(const fs::path& path) {
  // Counts packets without decoding them, and gives -1 when the file cannot be opened.
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return -1;
  long n = 0;
  AVPacket* pkt = av_packet_alloc();
  while (av_read_frame(fmt, pkt) >= 0) {
    n += pkt->stream_index == 0 ? 1 : 0;
    // Each packet read holds a reference to its data, which must be released before the next read.
    av_packet_unref(pkt);
  }
  av_packet_free(&pkt);
  avformat_close_input(&fmt);
  return n;
}

// Copies the stream into a plain (not fragmented) MP4.
bool remux_plain(const fs::path& in, const fs::path& out) {
  AVFormatContext* src = nullptr;
  if (avformat_open_input(&src, in.c_str(), nullptr, nullptr) < 0) return false;
  avformat_find_stream_info(src, nullptr);
  AVFormatContext* dst = nullptr;
  avformat_alloc_output_context2(&dst, nullptr, "mp4", out.c_str());
  AVStream* st = avformat_new_stream(dst, nullptr);
  avcodec_parameters_copy(st->codecpar, src->streams[0]->codecpar);
  // Zero lets the MP4 muxer choose the tag itself instead of taking over the one from the source
  // file.
  st->codecpar->codec_tag = 0;
  // Only a wish: avformat_write_header may pick another time base, which is why each packet below
  // is rescaled to the stream's current value.
  st->time_base = src->streams[0]->time_base;
  // The order counts, as the header goes through the opened file. If either step fails, the copy
  // loop and the trailer are skipped and only the clean-up runs.
  bool ok = avio_open(&dst->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(dst, nullptr) >= 0;
  AVPacket* pkt = av_packet_alloc();
  while (ok && av_read_frame(src, pkt) >= 0) {
    if (pkt->stream_index == 0) {
      av_packet_rescale_ts(pkt, src->streams[0]->time_base, st->time_base);
      pkt->stream_index = 0;
      ok = av_interleaved_write_frame(dst, pkt) >= 0;
    }
    av_packet_unref(pkt);
  }
  // The trailer writes the index of a plain MP4, without which the file cannot be played, so it
  // has to come before the output is closed.
  ok = ok && av_write_trailer(dst) >= 0;
  av_packet_free(&pkt);
  avio_closep(&dst->pb);
  avformat_free_context(dst);
  avformat_close_input(&src);
  return ok;
}

// An open video file with its decoder, for timing opens and seeks.
struct Player {
  AVFormatContext* fmt = nullptr;
  AVCodecContext* ctx = nullptr;
  AVStream* st = nullptr;

  explicit Player(const fs::path& path) {
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(fmt, nullptr);
    st = fmt->streams[0];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    ctx = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    // With one thread, frame threading adds no delay of several packets before the first frame
    // comes out.
    ctx->thread_count = 1;
    avcodec_open2(ctx, dec, nullptr);
  }
  ~Player() {
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
  }

  // Seeks to `fraction` of the duration and decodes up to the frame there.
  void seek(double fraction) {
    // The duration counts in AV_TIME_BASE units. Half of a 10 s file gives 5 s, then 5,000,000
    // microseconds; in a stream time base of 1/15360 the target is 76,800.
    const double target_s = static_cast<double>(fmt->duration) / AV_TIME_BASE * fraction;
    const std::int64_t target =
        av_rescale_q(static_cast<std::int64_t>(target_s * 1e6), AVRational{1, 1'000'000}, st->time_base);
    // Lands on a keyframe at or before the target, since decoding can only start there; the loop
    // below then decodes forward to the target.
    av_seek_frame(fmt, st->index, target, AVSEEK_FLAG_BACKWARD);
    // Drops frames and references left from the previous position, which would otherwise mix with
    // the new ones.
    avcodec_flush_buffers(ctx);
    AVPacket* pkt = av_packet_alloc();
    AVFrame* f = av_frame_alloc();
    // Set once a decoded frame's time is at or past the target; the loop also stops when the file
    // ends first.
    bool reached = false;
    while (!reached && av_read_frame(fmt, pkt) >= 0) {
      if (pkt->stream_index == st->index && avcodec_send_packet(ctx, pkt) >= 0) {
        while (avcodec_receive_frame(ctx, f) == 0) reached = reached || f->best_effort_timestamp >= target;
      }
      av_packet_unref(pkt);
    }
    av_frame_free(&f);
    av_packet_free(&pkt);
  }
};

struct SeekTimes {
  double open_ms = 0;
  double seek_ms = 0;
};

// Mean open time over `opens` opens and mean seek time over the targets, in milliseconds.
SeekTimes time_seeks(const fs::path& path, const std::vector<double>& targets, int opens) {
  SeekTimes t;
  for (int i = 0; i < opens; ++i) {
    const double start = wall_seconds();
    // Opening, stream probing and decoder set-up all happen in this constructor. The time is taken
    // before the player is destroyed, so closing is not counted.
    Player p(path);
    t.open_ms += (wall_seconds() - start) * 1000.0 / opens;
  }
  // One player serves all seeks, so that the cost of opening stays out of the seek time.
  Player p(path);
  for (double f : targets) {
    const double start = wall_seconds();
    p.seek(f);
    t.seek_ms += (wall_seconds() - start) * 1000.0 / static_cast<double>(targets.size());
  }
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  constexpr std::uint32_t kFps = 60;
  if (!orv::bench::on_test_desktop(ORV_DESKTOP_HARNESS, argc, argv, "screen_bench")) return 0;
  setenv("ORV_SOFTWARE_ENCODER", "1", 1);
  const fs::path dir = fs::temp_directory_path() / fmt::format("orv-screen-bench-{}", ::getpid());
  fs::create_directories(dir);

  auto displays = screen::list_displays();
  if (!displays || displays->empty()) {
    std::printf("screen_bench: no display\n");
    return 1;
  }
  const DisplayInfo d = displays->front();

  // Lumivo's capture.
  const fs::path ours = dir / "screen.mp4";
  ScreenHandler h;
  h.output_path = ours;
  h.fps = kFps;
  h.pacing = screen::make_pacing(kFps);
  h.fixed_size = true;
  // Clears the lowest bit, so a width of 1367 becomes 1366: video with halved chroma needs even
  // sizes.
  h.width = d.width & ~1u;
  h.height = d.height & ~1u;
  // Taken before the capture starts and read again after the file is finished, so set-up and the
  // encoder's last work count, as they do in the whole-process figure for ffmpeg.
  const double cpu0 = process_cpu_seconds();
  // The handler is moved away here; from now on its state is reached through capture->handler().
  auto capture = screen::start_capture(CaptureItem{CaptureItem::Kind::Display, d, 0}, std::move(h));
  if (!capture) {
    std::printf("screen_bench: %s\n", capture.error().to_string().c_str());
    return 1;
  }
  auto shared = capture->handler();
  // Zero means that no frame has arrived yet. The recording time runs from the first frame, so
  // start-up delay does not count as lost frames.
  std::int64_t first = 0;
  while ((first = shared->handler.first_frame->load()) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Ticks are 100 ns long, so 10 seconds add 100,000,000.
  const std::int64_t stop_tick = first + std::int64_t{seconds} * clock::kTicksPerSecond;
  while (clock::now() < stop_tick) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // Capture stops before the writer is finished, and its result is checked together with that of
  // finish().
  auto stopped = capture->stop();
  std::int64_t written = 0;
  {
    std::lock_guard lock(shared->mutex);
    if (!shared->handler.writer) {
      std::printf("screen_bench: no writer: %s\n", shared->handler.error.value_or("?").c_str());
      return 1;
    }
    // Read before the writer is moved from for finish().
    written = shared->handler.writer->frames_written();
    auto finished = std::move(*shared->handler.writer).finish(true, stop_tick);
    if (!stopped || !finished) {
      std::printf("screen_bench: recording failed\n");
      return 1;
    }
  }
  const double our_cpu = process_cpu_seconds() - cpu0;
  // Frames on the grid from the first frame to the stop, both ends included; ffmpeg's -t
  // excludes the end.
  const long due = static_cast<long>(seconds) * kFps + 1;
  // For 10 seconds that is 601 frames here and 600 for ffmpeg.
  const long their_due = due - 1;

  // ffmpeg on the same screen.
  const fs::path theirs = dir / "ffmpeg.mp4";
  // Runs after our own recording has ended, so the two do not compete for the processor. A
  // negative result means that ffmpeg is missing or failed, and the report then leaves out its
  // figures.
  const double their_cpu =
      run_child({"ffmpeg", "-v", "error", "-y", "-f", "x11grab", "-framerate", "60", "-video_size",
                 fmt::format("{}x{}", d.width, d.height), "-i", std::getenv("DISPLAY"), "-c:v", "libx264", "-preset",
                 "veryfast", "-t", std::to_string(seconds), theirs.string()});
  const long their_frames = count_frames(theirs);

  std::printf("screen capture %ux%u at %u fps for %d s\n", d.width, d.height, kFps, seconds);
  std::printf("  lumivo: frames written / due %ld / %ld (%.1f %%), CPU %.2f s (%.2f ms a frame)\n",
              static_cast<long>(written), due, 100.0 * static_cast<double>(written) / static_cast<double>(due), our_cpu,
              our_cpu * 1000.0 / static_cast<double>(std::max<std::int64_t>(written, 1)));
  if (their_cpu >= 0) {
    std::printf("  ffmpeg: frames written / due %ld / %ld (%.1f %%), CPU %.2f s (%.2f ms a frame)\n", their_frames,
                their_due, 100.0 * static_cast<double>(their_frames) / static_cast<double>(their_due), their_cpu,
                their_cpu * 1000.0 / static_cast<double>(std::max(their_frames, 1L)));
    // Compares the cost per written frame, so that dropping frames does not look like saving CPU.
    // The lower bound of 1 avoids a division by zero when nothing was written.
    const double ratio = (our_cpu / static_cast<double>(std::max<std::int64_t>(written, 1))) /
                         (their_cpu / static_cast<double>(std::max(their_frames, 1L)));
    std::printf("  CPU per frame, lumivo / ffmpeg: %.2f\n", ratio);
  } else {
    std::printf("  ffmpeg: did not run\n");
  }

  // Seeking in the finished fragmented file against a plain MP4 of the same stream.
  const fs::path plain = dir / "plain.mp4";
  if (remux_plain(ours, plain)) {
    // The fixed seed repeats the same targets on each run, and both files get the same list.
    std::mt19937 rng(7);
    // Stops at 0.95 of the duration so that targets keep clear of the file's end, where no later
    // frame might be left to reach.
    std::uniform_real_distribution<double> where(0.0, 0.95);
    std::vector<double> targets(100);
    for (double& f : targets) f = where(rng);
    // Alternating rounds, so that load changes of the machine hit both files.
    SeekTimes frag, flat;
    for (int round = 0; round < 4; ++round) {
      const SeekTimes a = time_seeks(ours, targets, 5);
      const SeekTimes b = time_seeks(plain, targets, 5);
      // Each round's means count for a quarter, so the sums are the means over the four rounds.
      frag.open_ms += a.open_ms / 4, frag.seek_ms += a.seek_ms / 4;
      flat.open_ms += b.open_ms / 4, flat.seek_ms += b.seek_ms / 4;
    }
    std::printf(
        "  open: fragmented %.2f ms, plain %.2f ms; seek + decode to the frame (mean of %zu): "
        "fragmented %.2f ms, plain %.2f ms, ratio %.2f\n",
        frag.open_ms, flat.open_ms, targets.size(), frag.seek_ms, flat.seek_ms, frag.seek_ms / flat.seek_ms);
  }
  fs::remove_all(dir);
  return 0;
}
