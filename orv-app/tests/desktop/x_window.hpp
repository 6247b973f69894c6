// What the window manager says of a window, read over the harness's X connection, and xdotool.
#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "harness.hpp"

namespace lumivo::test {

inline int xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "/usr/bin/xdotool");
  return run_program(args);
}

inline xcb_atom_t atom(X& x, const char* name) {
  auto* a = xcb_intern_atom_reply(
      x.connection(), xcb_intern_atom(x.connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t out = a != nullptr ? a->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  std::free(a);
  return out;
}

// The 32-bit values of a property of `window`.
inline std::vector<std::uint32_t> property32(X& x, std::uint32_t window, const char* name) {
  auto* r = xcb_get_property_reply(
      x.connection(), xcb_get_property(x.connection(), 0, window, atom(x, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
      nullptr);
  std::vector<std::uint32_t> out;
  if (r != nullptr && r->format == 32) {
    auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  std::free(r);
  return out;
}

inline std::optional<std::uint32_t> active_window(X& x) {
  auto v = property32(x, x.root(), "_NET_ACTIVE_WINDOW");
  if (v.empty()) return std::nullopt;
  return v[0];
}

inline bool viewable(X& x, std::uint32_t window) {
  auto* r = xcb_get_window_attributes_reply(x.connection(), xcb_get_window_attributes(x.connection(), window), nullptr);
  bool v = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return v;
}

// Whether _NET_WM_STATE of `window` holds the state `name`.
inline bool has_state(X& x, std::uint32_t window, const char* name) {
  xcb_atom_t a = atom(x, name);
  for (std::uint32_t s : property32(x, window, "_NET_WM_STATE"))
    if (s == a) return true;
  return false;
}

// Whether some client holds an active grab of the keyboard (a window manager's open menu
// does): a test client's own grab is then refused.
inline bool keyboard_grabbed(X& x) {
  auto* r = xcb_grab_keyboard_reply(
      x.connection(),
      xcb_grab_keyboard(x.connection(), 0, x.root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr);
  bool grabbed = r == nullptr || r->status != XCB_GRAB_STATUS_SUCCESS;
  std::free(r);
  if (!grabbed) xcb_ungrab_keyboard(x.connection(), XCB_CURRENT_TIME);
  x.sync();
  return grabbed;
}

// Closes what holds the keyboard (Escape closes jwm's menus); false when it stays grabbed.
inline bool free_keyboard(X& x) {
  for (int i = 0; i < 20; ++i) {
    if (!keyboard_grabbed(x)) return true;
    xdotool({"key", "Escape"});
  }
  return !keyboard_grabbed(x);
}

}  // namespace lumivo::test
