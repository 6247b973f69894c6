// Helpers of the desktop tests: child processes started with an argument list, ffprobe
// answers, and decoded pixels.
#pragma once

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

extern char** environ;

namespace orv::test {

// A child process whose standard output the test reads; killed when dropped.
class Child {
 public:
  explicit Child(const std::vector<std::string>& argv) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    out_ = fds[0];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    kill(SIGKILL);
    if (out_ >= 0) close(out_);
  }

  bool started() const { return pid_ > 0; }

  // Waits until the child printed a line equal to `line`.
  bool wait_for_line(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        const std::string got = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (got == line) return true;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      buffer_.append(buf, static_cast<std::size_t>(n));
    }
  }

  // Sends `sig` and reaps the child.
  void kill(int sig) {
    if (pid_ <= 0) return;
    ::kill(pid_, sig);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// ffprobe's key=value answers for the first video stream and the format.
inline std::map<std::string, std::string> ffprobe(const std::string& path) {
  std::map<std::string, std::string> out;
  int fds[2];
  if (pipe(fds) != 0) return out;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  std::vector<std::string> argv = {"ffprobe",
                                   "-v",
                                   "error",
                                   "-select_streams",
                                   "v:0",
                                   "-count_frames",
                                   "-show_entries",
                                   "stream=codec_name,profile,width,height,nb_read_frames:format=duration",
                                   "-of",
                                   "default=noprint_wrappers=1",
                                   path};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "ffprobe", &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  if (rc == 0) {
    char buf[512];
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid, &status, 0);
  }
  close(fds[0]);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto nl = text.find('\n', pos);
    const std::string line = text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

struct Yuv {
  int y = -1, u = -1, v = -1;
};

// The YUV values at (x, y) of decoded frame `index` (the last one when there are fewer).
inline std::optional<Yuv> decoded_pixel(const std::string& path, int index, int x, int y) {
  AVFormatContext* fmt = nullptr;
  if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) return std::nullopt;
  std::optional<Yuv> out;
  if (avformat_find_stream_info(fmt, nullptr) >= 0 && fmt->nb_streams > 0) {
    AVStream* st = fmt->streams[0];
    const AVCodec* dec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* ctx = avcodec_alloc_context3(dec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    if (avcodec_open2(ctx, dec, nullptr) >= 0) {
      AVPacket* pkt = av_packet_alloc();
      AVFrame* f = av_frame_alloc();
      int n = 0;
      bool done = false;
      auto take = [&] {
        while (!done && avcodec_receive_frame(ctx, f) == 0) {
          if (f->format == AV_PIX_FMT_YUV420P && x < f->width && y < f->height) {
            out = Yuv{f->data[0][y * f->linesize[0] + x], f->data[1][(y / 2) * f->linesize[1] + x / 2],
                      f->data[2][(y / 2) * f->linesize[2] + x / 2]};
          }
          if (n++ == index) done = true;
        }
      };
      while (!done && av_read_frame(fmt, pkt) >= 0) {
        if (pkt->stream_index == st->index) avcodec_send_packet(ctx, pkt);
        av_packet_unref(pkt);
        take();
      }
      if (!done) {
        avcodec_send_packet(ctx, nullptr);
        take();
      }
      av_frame_free(&f);
      av_packet_free(&pkt);
    }
    avcodec_free_context(&ctx);
  }
  avformat_close_input(&fmt);
  return out;
}

// BT.709 limited-range YUV of an sRGB colour, as the writer produces it.
inline Yuv bt709(int r, int g, int b) {
  const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  const double u = (b - y) / 1.8556;
  const double v = (r - y) / 1.5748;
  return Yuv{static_cast<int>(16 + y * 219 / 255 + 0.5), static_cast<int>(128 + u * 224 / 255 + 0.5),
             static_cast<int>(128 + v * 224 / 255 + 0.5)};
}

}  // namespace orv::test
