// What several desktop tests do alike: a user's click, reading a file, WM_STATE, a pixel of
// a screenshot, the keyboard focus, and what ffprobe and a PNG header say of a take's files.
#pragma once

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "../../../orv-capture/tests/test_support.hpp"
#include "harness.hpp"
#include "x_window.hpp"

namespace lumivo::test {

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ICCCM WM_STATE of the window: 1 normal, 3 iconic, 0 withdrawn or none.
inline std::uint32_t wm_state(X& x, std::uint32_t window) {
  xcb_atom_t a = atom(x, "WM_STATE");
  auto* r = xcb_get_property_reply(x.connection(), xcb_get_property(x.connection(), 0, window, a, a, 0, 2), nullptr);
  std::uint32_t v = 0;
  if (r && xcb_get_property_value_length(r) >= 4) v = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
  std::free(r);
  return v;
}

// A user's click: the pointer rests on the point, the button is held for a moment.
inline void user_click(X& x, std::uint32_t window, int px, int py, int button = 1) {
  x.move(window, px, py);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  x.press(button);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  x.release(button);
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

// Clicks until done() holds, at most three times: the first click on a window just mapped
// can reach the window manager (its focus click) instead of the program.
inline bool click_until(X& x, std::uint32_t window, int px, int py, const std::function<bool()>& done, int button = 1) {
  for (int i = 0; i < 3; ++i) {
    user_click(x, window, px, py, button);
    if (wait_until(done, std::chrono::seconds(3))) return true;
  }
  return false;
}

inline bool pixel_is(std::uint32_t window, int px, int py, const std::string& colour) {
  auto shot = screenshot(window);
  return shot && hex(shot->at(px, py)) == colour;
}

// Width and height from a PNG's header; (0, 0) when it is none.
inline std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  unsigned char h[24] = {};
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (!in || h[1] != 'P' || h[2] != 'N' || h[3] != 'G') return {0, 0};
  auto be = [&](int o) {
    return std::uint32_t(h[o]) << 24 | std::uint32_t(h[o + 1]) << 16 | std::uint32_t(h[o + 2]) << 8 | h[o + 3];
  };
  return {be(16), be(20)};
}

// Grabs need the keyboard focus somewhere and no client holding the keyboard: X drops key
// events while the focus is None (as after the focused window went away).
inline void focus_window(std::uint32_t window) {
  X x;
  ASSERT_TRUE(free_keyboard(x)) << "the keyboard stays grabbed";
  ASSERT_TRUE(wait_until([&] { return xdotool({"windowfocus", "--sync", std::to_string(window)}) == 0; }));
}

// ffprobe's entries of one stream of the file, as CSV.
inline std::string probe(const std::filesystem::path& file, const char* stream, const char* entries) {
  return orv::test::output_of({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries", entries, "-of",
                               "csv=p=0", file.string()})
      .value_or("<ffprobe failed>");
}

}  // namespace lumivo::test
