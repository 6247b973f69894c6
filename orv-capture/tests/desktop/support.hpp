// Helpers of the desktop tests: child processes whose output a test reads, ffprobe
// answers, and decoded pixels.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "../test_support.hpp"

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
    pid_ = spawn(argv, environ, &actions);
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

// An X server of the test's own (Xvfb on a display it picks), for takes that need another
// depth or an X server that dies; killed when dropped.
class OwnXServer {
 public:
  // `screen` as Xvfb's -screen 0 takes it: "1280x720x24".
  explicit OwnXServer(const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The read end first: it may be fd 3 itself (once an earlier server's pipe was closed).
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_ =
        spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"}, environ, &actions);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    for (char c; poll(&p, 1, 15'000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n';) number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  OwnXServer(const OwnXServer&) = delete;
  OwnXServer& operator=(const OwnXServer&) = delete;
  ~OwnXServer() { kill(); }

  // ":N", or empty when the server did not start.
  const std::string& display() const { return display_; }

  // Ends the server at once (SIGKILL), as when it crashes.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// A tmpfs of `bytes` mounted on a fresh folder, unmounted when dropped; mounted() is false
// where this process may not mount (not root).
class SmallTmpfs {
 public:
  SmallTmpfs(const std::filesystem::path& dir, std::uint64_t bytes) : dir_(dir) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
  }
  SmallTmpfs(const SmallTmpfs&) = delete;
  SmallTmpfs& operator=(const SmallTmpfs&) = delete;
  ~SmallTmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  bool mounted() const { return mounted_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  bool mounted_ = false;
};

// ffprobe's key=value answers for the first video stream and the format.
inline std::map<std::string, std::string> ffprobe(const std::string& path) {
  std::map<std::string, std::string> out;
  const std::string text =
      output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                 "stream=codec_name,profile,width,height,nb_read_frames:format=duration", "-of",
                 "default=noprint_wrappers=1", path})
          .value_or("");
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
  const DecodedVideo video = decode_video(path, x, y);
  if (video.frames.empty()) return std::nullopt;
  const DecodedFrame& f =
      video.frames[std::min<std::size_t>(static_cast<std::size_t>(std::max(index, 0)), video.frames.size() - 1)];
  if (f.y < 0) return std::nullopt;
  return Yuv{f.y, f.u, f.v};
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
