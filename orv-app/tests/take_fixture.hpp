// Take folders for the export tests: a screen video whose every frame shows its index as
// 16 black or white blocks, an optional webcam video, a microphone track with 440 Hz
// bursts, a system track, events.json with moves and clicks, and project.json made the way
// a finished take makes it (project::new_from_recording).
//
//   TakeSpec spec;                                    // 320 x 180, 30 fps, 2 s
//   spec.clicks = {{1.0, 100, 50}};
//   auto project = make_take(dir, spec);              // writes the folder
//   int k = frame_index(frame.rgba, frame.width, frame.height);   // the blocks read back
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <orv/core/audio.hpp>
#include <orv/core/events.hpp>
#include <orv/core/project.hpp>
#include <orv/core/records.hpp>
#include <orv/media/decoder.hpp>

#include "../../orv-capture/tests/test_support.hpp"

namespace lumivo::test {

struct TakeSpec {
  std::uint32_t width = 320;
  std::uint32_t height = 180;
  std::uint32_t fps = 30;
  double seconds = 2.0;
  std::string preset = "ultrafast";  // libx264 preset of screen.mp4
  // microphone: mono, 440 Hz at half scale inside the bursts (seconds of the mic file)
  bool mic = true;
  std::vector<std::pair<double, double>> mic_bursts{{0.5, 0.7}};
  double mic_offset = 0.0;
  // system audio: stereo, a tone of this frequency at 0.2 scale (0: silence)
  bool system = true;
  double system_tone_hz = 0.0;
  double system_offset = 0.0;
  // webcam video (lavfi testsrc2)
  bool camera = false;
  std::uint32_t camera_width = 160;
  std::uint32_t camera_height = 120;
  double camera_offset = 0.0;
  orv::core::InputLog input;  // events.json
};

inline constexpr int kBlocks = 16;  // 4 x 4, bit b of the index in block b (row by row)

// The RGB frame of index k: block b white when bit b of k is set.
inline void draw_blocks(std::vector<std::uint8_t>& rgb, std::uint32_t width, std::uint32_t height, std::uint32_t k) {
  rgb.assign(std::size_t{width} * height * 3, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint32_t by = std::min<std::uint32_t>(3, y * 4 / height);
    for (std::uint32_t x = 0; x < width; ++x) {
      const std::uint32_t bx = std::min<std::uint32_t>(3, x * 4 / width);
      if ((k >> (by * 4 + bx)) & 1u) {
        std::uint8_t* p = &rgb[(std::size_t{y} * width + x) * 3];
        p[0] = p[1] = p[2] = 255;
      }
    }
  }
}

// The index shown by the blocks of an RGBA picture (or of its region x0, y0, w, h).
inline int frame_index(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                       std::optional<std::array<std::uint32_t, 4>> region = std::nullopt) {
  const auto [x0, y0, w, h] = region.value_or(std::array<std::uint32_t, 4>{0, 0, width, height});
  int k = 0;
  for (int b = 0; b < kBlocks; ++b) {
    const std::uint32_t x = x0 + (2 * static_cast<std::uint32_t>(b % 4) + 1) * w / 8;
    const std::uint32_t y = y0 + (2 * static_cast<std::uint32_t>(b / 4) + 1) * h / 8;
    const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
    if ((p[0] + p[1] + p[2]) / 3 > 127) k |= 1 << b;
  }
  return k;
}

// Runs ffmpeg with `args`, feeding `write(fd)` to its standard input; true when both
// succeeded.
template <class Write>
bool ffmpeg_with_input(const std::vector<std::string>& args, Write&& write) {
  std::vector<std::string> all = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  all.insert(all.end(), args.begin(), args.end());
  // -nostdin only stops ffmpeg reading keys; the input "-" is still its standard input.
  int fds[2];
  if (pipe(fds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const pid_t pid = orv::test::spawn(all, environ, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  ::signal(SIGPIPE, SIG_IGN);
  const bool wrote = pid > 0 && write(fds[1]);
  close(fds[1]);
  return orv::test::wait_exit(pid) == 0 && wrote;
}

inline bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// screen.mp4 of `frames` block frames.
inline bool make_block_video(const std::filesystem::path& out, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps, std::uint32_t frames, const std::string& preset) {
  return ffmpeg_with_input(
      {"-f", "rawvideo", "-pix_fmt", "rgb24", "-s", fmt::format("{}x{}", width, height), "-r", std::to_string(fps),
       "-i", "-", "-c:v", "libx264", "-preset", preset, "-pix_fmt", "yuv420p", out.string()},
      [&](int fd) {
        std::vector<std::uint8_t> rgb;
        for (std::uint32_t k = 0; k < frames; ++k) {
          draw_blocks(rgb, width, height, k);
          if (!write_all(fd, rgb.data(), rgb.size())) return false;
        }
        return true;
      });
}

// A 48 kHz track of `seconds` with a sine of `hz` at `amplitude` inside the spans.
inline orv::core::AudioTrack tone_track(double seconds, std::size_t channels, double hz, double amplitude,
                                        const std::vector<std::pair<double, double>>& spans) {
  orv::core::AudioTrack t;
  t.channels = channels;
  const auto frames = static_cast<std::size_t>(std::llround(seconds * 48000.0));
  t.samples.assign(frames * channels, 0);
  for (const auto& [a, b] : spans) {
    for (auto i = static_cast<std::size_t>(std::max(0.0, a) * 48000.0); i < frames && i < b * 48000.0; ++i) {
      const auto v =
          static_cast<std::int16_t>(std::lround(amplitude * 32767.0 * std::sin(2 * M_PI * hz * i / 48000.0)));
      for (std::size_t c = 0; c < channels; ++c) t.samples[i * channels + c] = v;
    }
  }
  return t;
}

// Writes the take folder and returns its project (also saved as project.json).
inline std::optional<orv::core::Project> make_take(const std::filesystem::path& dir, const TakeSpec& spec) {
  namespace core = orv::core;
  std::filesystem::create_directories(dir);
  const auto frames = static_cast<std::uint32_t>(std::llround(spec.seconds * spec.fps));
  if (!make_block_video(dir / "screen.mp4", spec.width, spec.height, spec.fps, frames, spec.preset))
    return std::nullopt;

  core::SourceInfo src;
  src.video_file = "screen.mp4";
  src.width = spec.width;
  src.height = spec.height;
  src.fps = spec.fps;
  src.duration = static_cast<double>(frames) / spec.fps;
  src.source_name = "Test display";
  if (spec.mic) {
    if (!orv::media::decoder::write_wav(dir / "mic.wav", tone_track(spec.seconds, 1, 440.0, 0.5, spec.mic_bursts)))
      return std::nullopt;
    src.mic_file = "mic.wav";
    src.mic_offset = spec.mic_offset;
  }
  if (spec.system) {
    const double hz = spec.system_tone_hz;
    auto track = tone_track(spec.seconds, 2, hz, hz > 0 ? 0.2 : 0.0, {{0.0, spec.seconds}});
    if (!orv::media::decoder::write_wav(dir / "system.wav", track)) return std::nullopt;
    src.system_file = "system.wav";
    src.system_offset = spec.system_offset;
  }
  if (spec.camera) {
    const std::vector<std::string> args = {
        "ffmpeg",
        "-nostdin",
        "-hide_banner",
        "-loglevel",
        "error",
        "-y",
        "-f",
        "lavfi",
        "-i",
        fmt::format("testsrc2=size={}x{}:rate=30:duration={}", spec.camera_width, spec.camera_height, spec.seconds),
        "-c:v",
        "libx264",
        "-preset",
        "ultrafast",
        "-pix_fmt",
        "yuv420p",
        (dir / "camera.mp4").string()};
    if (orv::test::run(args) != 0) return std::nullopt;
    src.camera_file = "camera.mp4";
    src.camera_offset = spec.camera_offset;
    src.camera_size = {spec.camera_width, spec.camera_height};
  }

  if (!core::project::save_events(dir, spec.input)) return std::nullopt;
  core::Project p = core::project::new_from_recording(dir.stem().string(), "Recording", 1767225600, src, spec.input);
  if (!core::project::save(p, dir, 1)) return std::nullopt;
  return p;
}

// Plain composition for tests that read the blocks back: no padding, corners, shadow,
// cursor, zooms or motion blur, so the recording fills a canvas of its own aspect.
inline void plain_look(orv::core::Project& p) {
  p.edit.background.padding = 0.0f;
  p.edit.background.radius = 0.0f;
  p.edit.background.shadow = 0.0f;
  p.edit.cursor.visible = false;
  p.edit.cursor.click_effect = false;
  p.edit.zooms.clear();
  p.edit.motion_blur = 0.0f;
}

}  // namespace lumivo::test
