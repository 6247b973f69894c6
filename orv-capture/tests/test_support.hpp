// Helpers shared by the capture tests: programs started with an argument list, and MP4
// files written by the capture code decoded back.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

extern char** environ;

namespace orv::test {

// Starts a program with an argument list (searched on PATH); its process id, or -1.
inline pid_t spawn(const std::vector<std::string>& args, char** envp = environ,
                   const posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (argv[0] == nullptr || posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp) != 0) return -1;
  return pid;
}

// Waits for a child; its exit code, or -1 when it did not exit normally.
inline int wait_exit(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a program and waits for it; its exit code, or -1.
inline int run(const std::vector<std::string>& args) { return wait_exit(spawn(args)); }

// Runs a program and returns what it printed on standard output when it exited with 0.
inline std::optional<std::string> output_of(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  const pid_t pid = spawn(args, environ, &actions);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  if (pid > 0) {
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  }
  close(fds[0]);
  if (wait_exit(pid) != 0) return std::nullopt;
  return text;
}

// The bytes of a file (empty when it cannot be read), and a file of `bytes`.
inline std::vector<std::uint8_t> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void write_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

struct Box {
  std::size_t at = 0, size = 0;
  std::string type;
};

// The top-level boxes of MP4 bytes (32-bit sizes), up to the first that runs past the end.
inline std::vector<Box> top_level_boxes(const std::vector<std::uint8_t>& mp4) {
  std::vector<Box> boxes;
  for (std::size_t at = 0; at + 8 <= mp4.size();) {
    const std::size_t size =
        std::size_t{mp4[at]} << 24 | std::size_t{mp4[at + 1]} << 16 | std::size_t{mp4[at + 2]} << 8 | mp4[at + 3];
    if (size < 8 || at + size > mp4.size()) break;
    boxes.push_back({at, size, std::string(reinterpret_cast<const char*>(&mp4[at + 4]), 4)});
    at += size;
  }
  return boxes;
}

struct DecodedFrame {
  std::int64_t pts_ticks = 0;  // 100-ns units
  bool key = false;
  int y = -1, u = -1, v = -1;  // at the sample point; -1 outside the frame or not yuv420p
};

struct DecodedVideo {
  bool opened = false;  // the file opened and its video stream decoded
  std::string codec;
  int profile = 0;
  int width = 0, height = 0;
  AVColorSpace colorspace = AVCOL_SPC_UNSPECIFIED;
  AVColorRange range = AVCOL_RANGE_UNSPECIFIED;
  std::vector<DecodedFrame> frames;
  std::vector<std::uint8_t> luma;  // width * height of frame `keep_luma`, when there is one
};

// Decodes every frame of the first video stream, sampling YUV at (sx, sy) and keeping the
// luma plane of frame `keep_luma` (counting from 0; -1 keeps none).
inline DecodedVideo decode_video(const std::filesystem::path& path, int sx = 0, int sy = 0, int keep_luma = -1) {
  DecodedVideo out;
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return out;
  int stream = -1;
  if (avformat_find_stream_info(fmt, nullptr) >= 0) {
    stream = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  }
  AVCodecContext* ctx = nullptr;
  if (stream >= 0) {
    const AVStream* st = fmt->streams[stream];
    const AVCodecParameters* par = st->codecpar;
    out.codec = avcodec_get_name(par->codec_id);
    out.profile = par->profile;
    out.width = par->width;
    out.height = par->height;
    out.colorspace = par->color_space;
    out.range = par->color_range;
    const AVCodec* dec = avcodec_find_decoder(par->codec_id);
    ctx = dec != nullptr ? avcodec_alloc_context3(dec) : nullptr;
    if (ctx != nullptr && avcodec_parameters_to_context(ctx, par) >= 0 && avcodec_open2(ctx, dec, nullptr) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      AVFrame* f = av_frame_alloc();
      auto take = [&] {
        while (avcodec_receive_frame(ctx, f) == 0) {
          DecodedFrame d;
          d.pts_ticks = av_rescale_q(f->best_effort_timestamp, st->time_base, AVRational{1, 10'000'000});
          d.key = f->key_frame != 0;
          if (f->format == AV_PIX_FMT_YUV420P && sx >= 0 && sy >= 0 && sx < f->width && sy < f->height) {
            d.y = f->data[0][sy * f->linesize[0] + sx];
            d.u = f->data[1][(sy / 2) * f->linesize[1] + sx / 2];
            d.v = f->data[2][(sy / 2) * f->linesize[2] + sx / 2];
          }
          if (static_cast<int>(out.frames.size()) == keep_luma) {
            out.luma.resize(static_cast<std::size_t>(f->width) * f->height);
            for (int y = 0; y < f->height; ++y) {
              std::copy_n(f->data[0] + static_cast<std::ptrdiff_t>(y) * f->linesize[0], f->width,
                          out.luma.begin() + static_cast<std::ptrdiff_t>(y) * f->width);
            }
          }
          out.frames.push_back(d);
          av_frame_unref(f);
        }
      };
      while (av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == stream) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        take();
      }
      avcodec_send_packet(ctx, nullptr);
      take();
      av_frame_free(&f);
      av_packet_free(&pkt);
      out.opened = true;
    }
  }
  avcodec_free_context(&ctx);
  avformat_close_input(&fmt);
  return out;
}

}  // namespace orv::test
