// The UI test harness: whole-program runs of lumivo, real X input, screenshots against
// checked-in goldens. For the desktop tests of every screen (under scripts/desktop-harness).
//
//   test::Lumivo app({"--some-arg"});             // fresh HOME, ORV_LIBRARY, log and state files
//   ASSERT_TRUE(app.wait_state([](const auto& s) { return s.window != 0; }));
//   test::X x;  x.click(app.state().window, 100, 40);        // XTEST, window-relative
//   EXPECT_TRUE(test::matches_golden(test::screenshot(window), "home"));
//   EXPECT_EQ(app.stop(), 0);                     // SIGTERM; exit 0 within 5 s
//
// Waits poll (every 20 ms, up to 10 s) the state file or the log; no sleep decides a result.
// The comparator passes when at most 0.1 % of the pixels differ by more than 4 in a channel;
// a failure writes actual, expected and diff PNGs under build/test-screenshots/. With
// ORV_UPDATE_GOLDEN=1 the golden is rewritten instead (look at it before committing).
#pragma once

#include <sys/types.h>
#include <xcb/xcb.h>
#include <orv/core/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumivo::test {

namespace fs = std::filesystem;

// Polls pred every 20 ms until it holds or `limit` passed.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit = std::chrono::seconds(10));

// A fresh folder removed at the end.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// What the state hook wrote last, parsed.
struct State {
  std::uint64_t frame = 0;
  std::string mode;
  std::uint32_t window = 0;  // 0 while none
  orv::core::json::Value json;
};

// A child process started with an argument list (no shell) and an environment.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env);
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // SIGKILL when still running
  pid_t pid() const { return pid_; }
  bool running();
  // SIGTERM, then waits up to `limit` for the exit: the exit code, 128 + signal for a
  // signal, or -1 when it did not end in time (it is then killed).
  int stop(std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// The lumivo program on the test desktop with its own HOME, ORV_LIBRARY, ORV_LOG_FILE,
// ORV_TEST_STATE and SPDLOG_LEVEL=info; `env` adds or replaces variables, and
// ORV_TEST_PROGRAM in it names another program to run (lumivo-doubles).
class Lumivo {
 public:
  explicit Lumivo(std::vector<std::string> args = {}, std::map<std::string, std::string> env = {});
  ~Lumivo();

  const fs::path& home() const { return home_; }
  const fs::path& library() const { return library_; }
  const fs::path& log_file() const { return log_; }
  pid_t pid() const { return process_->pid(); }

  std::optional<State> state() const;
  bool wait_state(const std::function<bool(const State&)>& pred) const;
  std::string log() const;
  bool wait_log(const std::string& text) const;
  // Waits for the first state with a window and returns the window (0 when none came).
  std::uint32_t wait_window() const;
  int stop() { return process_->stop(); }
  bool running() { return process_->running(); }

 private:
  TempFolder root_;
  fs::path home_, library_, log_, state_;
  std::unique_ptr<Process> process_;
};

struct Geometry {
  int x = 0, y = 0;  // the window's inside on the root
  int w = 0, h = 0;
};

// One xcb connection to the test desktop with XTEST input. Points are window-relative.
class X {
 public:
  X();
  ~X();
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return root_; }

  Geometry geometry(std::uint32_t window);
  std::optional<std::string> property_text(std::uint32_t window, const char* name);
  // The largest image of _NET_WM_ICON: width, height and ARGB pixels.
  std::optional<std::tuple<std::uint32_t, std::uint32_t, std::vector<std::uint32_t>>> icon(std::uint32_t window);

  void move(std::uint32_t window, int x, int y);
  void press(int button = 1);
  void release(int button = 1);
  void click(std::uint32_t window, int x, int y);
  // Presses (and releases) a key by keysym, holding the modifiers' keysyms around it.
  void key(std::uint32_t keysym, const std::vector<std::uint32_t>& modifiers = {});
  void key_down(std::uint32_t keysym);
  void key_up(std::uint32_t keysym);
  void sync();

 private:
  std::uint8_t keycode(std::uint32_t keysym);
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Runs a program with an argument list and waits; its exit code (-1 when it cannot start).
int run_program(const std::vector<std::string>& argv);

// Straight RGBA pixels, rows top first.
struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;
  std::array<std::uint8_t, 4> at(int x, int y) const;
};

std::optional<Image> load_png(const fs::path& path);
bool save_png(const fs::path& path, const Image& image);
// `import -window <id>` of the window's inside.
std::optional<Image> screenshot(std::uint32_t window);
Image crop(const Image& image, int x, int y, int w, int h);

struct Comparison {
  bool same_size = false;
  std::size_t differing = 0;  // pixels with a channel off by more than the tolerance
  std::size_t total = 0;
  bool passes() const;  // same size and at most 0.1 % differing
  Image diff;           // differing pixels red on a dimmed copy of the expected image
};
Comparison compare(const Image& actual, const Image& expected, int tolerance = 4);

// Compares with orv-app/tests/golden/<name>.png (or rewrites it under ORV_UPDATE_GOLDEN=1).
::testing::AssertionResult matches_golden(const Image& actual, const std::string& name);

// The colour of one pixel as #RRGGBB.
std::string hex(const std::array<std::uint8_t, 4>& rgba);

}  // namespace lumivo::test
