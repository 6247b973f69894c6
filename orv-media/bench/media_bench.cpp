// The media layer against the ffmpeg program doing the same work, in one run:
//   decoding a 10 s 1080p60 H.264 file to RGBA (VideoDecoder::open_nv12 against
//   `ffmpeg -i f.mp4 -pix_fmt rgba -f null -`);
//   encoding 600 bottom-up BGRA 1080p frames with audio (Mp4Encoder against ffmpeg's
//   libx264 veryfast at the same bit rate with vflip and aac, fed through a pipe);
//   decoding 10 minutes of AAC (decode_audio_file against `ffmpeg -f f32le`).
// Each pair runs alternately; the best wall time of each side counts.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <numbers>
#include <orv/media/decoder.hpp>
#include <orv/media/encoder.hpp>

#include "../../orv-core/bench/bench_support.hpp"
#include "../tests/media_support.hpp"

namespace {

using namespace orv;
namespace fs = std::filesystem;

constexpr int kRounds = 3;
// 600 frames at 60 per second make the 10 s that the audio length and the report texts assume. The
// ffmpeg command lines spell out 1920x1080 and 60 as literals, so these constants and those
// strings must change together.
constexpr std::uint32_t kW = 1920, kH = 1080, kFps = 60, kFrames = 600;
constexpr std::uint32_t kBitrate = 14'930'000;  // 1080p60 at 0.12 bits per pixel and frame

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "media_bench: %s\n", what);
  std::exit(1);
}

// Runs ours and theirs alternately; the best of each.
std::pair<double, double> compare(const std::function<void()>& ours, const std::function<void()>& theirs) {
  // 1e30 s is longer than any real run, so the first round always replaces it.
  double a = 1e30, b = 1e30;
  // Taking turns within each round lets a slow change in machine load or clock speed reach both
  // sides instead of only the one that runs last.
  for (int i = 0; i < kRounds; ++i) {
    a = std::min(a, bench::best_seconds(1, ours));
    b = std::min(b, bench::best_seconds(1, theirs));
  }
  return {a, b};
}

// A ratio below 1 means our side was faster: 2.0 s against 2.5 s prints 0.80. The aim is only
// printed; missing it does not change the exit code.
void report(const char* what, std::pair<double, double> t, double aim) {
  std::printf("%s: lumivo %.3f s, ffmpeg %.3f s, ratio %.2f (aim at most %.2f)\n", what, t.first, t.second,
              t.first / t.second, aim);
  std::fflush(stdout);
}

// ---- video decoding ----

void decode_video(const fs::path& file) {
  auto dec = media::VideoDecoder::open_nv12(file);
  if (!dec) die(dec.error().message().c_str());
  // open_nv12 falls back to Rgb32 for streams that are not 8-bit 4:2:0, and then the time would
  // belong to the libswscale path.
  if (dec->mode() != media::DecodeMode::Nv12) die("not in NV12 mode");
  std::size_t frames = 0;
  for (;;) {
    auto f = dec->next_frame();
    if (!f) die(f.error().message().c_str());
    // The outer result carries a failure; an empty optional inside a good result is the end of the
    // stream.
    if (!*f) break;
    ++frames;
  }
  // A decoder that stopped early would otherwise win on time.
  if (frames != kFrames) die("wrong frame count");
}

// ---- encoding ----

// Bottom-up BGRA frames of a moving pattern, and 16-bit stereo audio of a tone.
struct Input {
  // 30 frames of 8,294,400 bytes take about 249 MB; holding all 600 would take about 5 GB.
  std::vector<std::vector<std::uint8_t>> frames;  // cycled
  std::vector<std::uint8_t> audio;                // 10 s
};

Input make_input() {
  Input in;
  for (int k = 0; k < 30; ++k) {
    std::vector<std::uint8_t> f(std::size_t{kW} * kH * 4);
    for (std::uint32_t y = 0; y < kH; ++y) {
      for (std::uint32_t x = 0; x < kW; ++x) {
        std::uint8_t* p = f.data() + (std::size_t{y} * kW + x) * 4;
        // The background shifts 12 pixels left per frame and the box 40 right. In the last frame,
        // k = 29, the box spans 1360 to 1659, still inside the width.
        const std::uint32_t sx = x + 12 * k, bx = 200 + 40 * k;
        const bool box = x >= bx && x < bx + 300 && y >= 400 && y < 700;
        // Blue and red may pass 255 and wrap in the cast: sx reaches 2267, and 2267 / 8 = 283 is
        // stored as 27. Green peaks at 215 + 40 = 255 and just fits.
        p[0] = static_cast<std::uint8_t>(box ? 40 : sx / 8);
        p[1] = static_cast<std::uint8_t>(box ? 200 : y / 5 + ((sx / 64 + y / 64) % 2) * 40);
        p[2] = static_cast<std::uint8_t>(box ? 240 : (sx + y) / 12);
        p[3] = 255;
      }
    }
    in.frames.push_back(std::move(f));
  }
  // 48000 * 600 / 60 = 480,000 sample frames, at 4 bytes each for two 16-bit channels.
  const std::size_t samples = std::size_t{48000} * kFrames / kFps;
  in.audio.resize(samples * 4);
  for (std::size_t i = 0; i < samples; ++i) {
    const auto v = static_cast<std::int16_t>(std::lround(9000 * std::sin(2 * std::numbers::pi * 440 * i / 48000.0)));
    for (int c = 0; c < 2; ++c) {
      // Low byte first, as both push_audio and ffmpeg's s16le expect, whatever the host's byte
      // order. Both channels get the same value.
      in.audio[i * 4 + c * 2] = static_cast<std::uint8_t>(v & 0xFF);
      in.audio[i * 4 + c * 2 + 1] = static_cast<std::uint8_t>((v >> 8) & 0xFF);
    }
  }
  return in;
}

void encode_ours(const Input& in, const fs::path& out) {
  auto enc = media::Mp4Encoder::create(out, {kW, kH, kFps, kBitrate, media::AudioSettings{48000, 2}});
  if (!enc) die(enc.error().message().c_str());
  // 800 sample frames, 3200 bytes, per video frame. 600 chunks use up the 1,920,000 bytes exactly,
  // so the last subspan ends at the end of the buffer; a rate that does not divide 48000 would
  // break this match.
  const std::size_t chunk = 48000 / kFps * 4;
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    if (!enc->push_video(in.frames[k % in.frames.size()])) die("push_video");
    if (!enc->push_audio(std::span(in.audio).subspan(k * chunk, chunk))) die("push_audio");
  }
  // finish waits for the worker, so the measured time includes the queued frames, the encoder
  // flush and completing the file.
  if (auto r = std::move(*enc).finish(); !r) die(r.error().message().c_str());
}

void encode_theirs(const Input& in, const fs::path& audio, const fs::path& out) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  // If the child kept a copy of the write end, ffmpeg would never see the end of its input and
  // would not exit.
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const pid_t pid = test::spawn(
      {"ffmpeg",   "-hide_banner", "-v",       "error",      "-y",        "-f",      "rawvideo",
       "-pix_fmt", "bgra",         "-s",       "1920x1080",  "-r",        "60",      "-i",
       "pipe:0",   "-f",           "s16le",    "-ar",        "48000",     "-ac",     "2",
       "-i",       audio.string(), "-vf",      "vflip",      "-pix_fmt",  "yuv420p", "-c:v",
       "libx264",  "-preset",      "veryfast", "-profile:v", "high",      "-b:v",    std::to_string(kBitrate),
       "-c:a",     "aac",          "-b:a",     "192k",       out.string()},
      environ, &actions);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's read end closed, a write fails once ffmpeg has gone, instead of blocking on
  // a full pipe.
  close(fds[0]);
  if (pid <= 0) die("ffmpeg did not start");
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    const auto& f = in.frames[k % in.frames.size()];
    // A frame is far larger than a pipe's buffer, and write may accept only part of it.
    for (std::size_t done = 0; done < f.size();) {
      const ssize_t n = write(fds[1], f.data() + done, f.size() - done);
      if (n <= 0) die("write to ffmpeg");
      done += static_cast<std::size_t>(n);
    }
  }
  // This ends ffmpeg's video input, so it must come before the wait, or both processes would wait
  // for each other.
  close(fds[1]);
  if (test::wait_exit(pid) != 0) die("ffmpeg failed");
}

}  // namespace

int main() {
  // Without this, ffmpeg exiting early would kill the bench by signal; now write returns -1 and
  // die reports it.
  std::signal(SIGPIPE, SIG_IGN);
  test::TempDir dir;
  std::printf("media bench: best of %d alternating runs each\n", kRounds);

  // Decoding.
  const fs::path video = dir / "hd.mp4";
  if (!test::ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=60", "-frames:v", std::to_string(kFrames),
                     "-c:v", "libx264", "-preset", "veryfast", "-b:v", std::to_string(kBitrate), "-pix_fmt", "yuv420p",
                     video.string()})) {
    die("could not make the video");
  }
  report("decode 10 s 1080p60 H.264 to RGBA",
         compare([&] { decode_video(video); },
                 [&] {
                   if (test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", video.string(), "-pix_fmt", "rgba", "-f",
                                  "null", "-"}) != 0) {
                     die("ffmpeg decode failed");
                   }
                 }),
         1.0);

  // Encoding.
  {
    // The block's scope frees the frames before the audio part starts.
    const Input in = make_input();
    const fs::path audio = dir / "audio.raw";
    test::write_file(audio, std::string(in.audio.begin(), in.audio.end()));
    report("encode 600 1080p BGRA frames with audio",
           compare([&] { encode_ours(in, dir / "ours.mp4"); }, [&] { encode_theirs(in, audio, dir / "theirs.mp4"); }),
           1.15);
    std::printf("  sizes: lumivo %.1f MB, ffmpeg %.1f MB\n", fs::file_size(dir / "ours.mp4") / 1e6,
                fs::file_size(dir / "theirs.mp4") / 1e6);
  }

  // Audio decoding.
  const fs::path music = dir / "music.m4a";
  if (!test::ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=600", "-f", "lavfi", "-i",
                     "anoisesrc=sample_rate=48000:duration=600:amplitude=0.1", "-filter_complex",
                     "[0][1]amerge=inputs=2", "-c:a", "aac", "-b:a", "192k", music.string()})) {
    die("could not make the music");
  }
  report("decode 10 min of AAC to 32-bit floats",
         compare(
             [&] {
               auto a = media::decoder::decode_audio_file(music);
               if (!a) die(a.error().message().c_str());
               // 57,600,000 floats for 600 s of stereo. This is a lower bound, so extra samples
               // from AAC's whole-frame padding pass.
               if (a->samples.size() < std::size_t{48000} * 600 * 2) die("too few samples");
             },
             [&] {
               if (test::run({"ffmpeg", "-nostdin", "-v", "error", "-i", music.string(), "-f", "f32le", "-y",
                              "/dev/null"}) != 0) {
                 die("ffmpeg audio failed");
               }
             }),
         1.2);
  return 0;
}
