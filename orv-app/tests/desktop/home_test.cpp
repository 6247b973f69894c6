// The home column and the capture bar of the real program on the test desktop: the
// column's picture, its options written to settings.json, the window list and the take of
// a window, the record shortcut's change, the bar and its window menu.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <orv/core/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

std::uint32_t wm_state(X& x, std::uint32_t window) {
  xcb_atom_t a = atom(x.connection(), "WM_STATE");
  auto* r = xcb_get_property_reply(x.connection(), xcb_get_property(x.connection(), 0, window, a, a, 0, 2), nullptr);
  std::uint32_t v = 0;
  if (r && xcb_get_property_value_length(r) >= 4) v = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
  free(r);
  return v;
}

bool wait_shot(std::uint32_t window, const std::function<bool(const Image&)>& pred) {
  return wait_until([&] {
    auto shot = screenshot(window);
    return shot && pred(*shot);
  });
}

void click(X& x, std::uint32_t window, int px, int py) {
  x.move(window, px, py);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  x.press();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  x.release();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

[[maybe_unused]] int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return run_program(args);
}

const json::Value* field(const State& s, const char* key) { return s.json.find(key); }

[[maybe_unused]] std::optional<std::uint64_t> number(const State& s, const char* key) {
  const auto* v = field(s, key);
  if (!v) return std::nullopt;
  if (const auto* n = std::get_if<double>(&v->data)) return static_cast<std::uint64_t>(*n);
  if (const auto* n = std::get_if<std::int64_t>(&v->data)) return static_cast<std::uint64_t>(*n);
  if (const auto* n = std::get_if<std::uint64_t>(&v->data)) return *n;
  return std::nullopt;
}

// A library with settings.json: microphone off, so no live meter.
struct Library {
  TempFolder dir{"home-library"};
  Library() {
    write_file(dir.path() / "settings.json",
               R"({"use_mic": false, "mic": null, "system_audio": true, "use_camera": false, "camera": null,)"
               R"( "camera_height": 1080, "countdown": true, "fps": 60})");
  }
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["ORV_LIBRARY"] = dir.path().string();
    return more;
  }
};

// Waits until the home column is drawn.
bool home_drawn(X& x, std::uint32_t window) {
  if (!wait_until([&] { return wm_state(x, window) == 1; })) return false;
  return wait_shot(window, [](const Image& i) { return hex(i.at(5, 5)) == "#232325"; });
}

TEST(HomeColumn, MatchesItsPicture) {
  Library lib;
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(home_drawn(x, window));
  x.move(window, 700, 400);  // nothing hovered in the column
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  ASSERT_EQ(shot->width, 1200);
  ASSERT_EQ(shot->height, 780);
  EXPECT_TRUE(matches_golden(crop(*shot, 0, 0, 400, 746), "home-column"));
  EXPECT_EQ(app.stop(), 0);
}

// Points of the column in the 1200 x 780 window.
constexpr int kCameraSwitchX = 345, kCameraRowY = 374;
constexpr int kFps30X = 288, kFpsY = 494;

TEST(HomeColumn, CameraSwitchAndFrameRateAreSaved) {
  Library lib;
  Lumivo app({}, lib.env({{"ORV_FAKE_CAMERA", "1"}}));
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(home_drawn(x, window));
  click(x, window, kCameraSwitchX, kCameraRowY);
  ASSERT_TRUE(app.wait_state([](const State& s) {
    const auto* p = field(s, "prefs");
    const auto* v = p ? p->find("use_camera") : nullptr;
    return v && std::holds_alternative<bool>(v->data) && std::get<bool>(v->data);
  })) << app.log();
  EXPECT_TRUE(wait_until([&] {
    return read_file(lib.dir.path() / "settings.json").find("\"use_camera\": true") != std::string::npos;
  })) << read_file(lib.dir.path() / "settings.json");
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(crop(*shot, 28, kCameraRowY - 20, 344, 40), "home-camera-row"));
  click(x, window, kFps30X, kFpsY);
  EXPECT_TRUE(wait_until([&] {
    return read_file(lib.dir.path() / "settings.json").find("\"fps\": 30") != std::string::npos;
  })) << read_file(lib.dir.path() / "settings.json");
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
