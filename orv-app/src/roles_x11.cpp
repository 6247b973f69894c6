// The area picker's native placement over X, on a connection of its own: the window is moved
// and resized to the display, stacked above and mapped; where the work area leaves part of the
// display to a panel of the window manager, it is made fullscreen as well.
#include <atomic>
#include <cstdlib>

#include "main_window_x11.hpp"
#include "orv/app/roles.hpp"

namespace lumivo::app {
namespace {

std::atomic<bool> g_fullscreen{false};  // set by place_over_display

void fullscreen_state(mainwin::Connection& x, std::uint32_t window, bool on) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = x.atom("_NET_WM_STATE");
  ev.data.data32[0] = on ? 1 : 0;  // add, remove
  ev.data.data32[1] = x.atom("_NET_WM_STATE_FULLSCREEN");
  ev.data.data32[3] = 1;  // a normal application
  xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

// Whether the work area of the current desktop leaves part of the rectangle out.
bool panel_keeps_part(mainwin::Connection& x, const orv::capture::DisplayInfo& d) {
  auto cookie = xcb_get_property(x.get(), 0, x.root(), x.atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 0, 4);
  auto* r = xcb_get_property_reply(x.get(), cookie, nullptr);
  if (r == nullptr) return false;
  bool out = false;
  if (r->format == 32 && xcb_get_property_value_length(r) >= 16) {
    auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    std::int64_t wx = v[0], wy = v[1], wr = wx + v[2], wb = wy + v[3];
    std::int64_t dr = std::int64_t{d.x} + d.width, db = std::int64_t{d.y} + d.height;
    // The part of the display inside the work area is smaller than the display.
    out = std::max<std::int64_t>(d.x, wx) > d.x || std::max<std::int64_t>(d.y, wy) > d.y || std::min(dr, wr) < dr ||
          std::min(db, wb) < db;
  }
  std::free(r);
  return out;
}

}  // namespace

void place_over_display(std::uint32_t window, const orv::capture::DisplayInfo& display) {
  if (display.width == 0 || display.height == 0) return;
  mainwin::Connection x;
  if (!x) return;
  xcb_map_window(x.get(), window);
  std::uint32_t values[5] = {static_cast<std::uint32_t>(display.x), static_cast<std::uint32_t>(display.y),
                             display.width, display.height, XCB_STACK_MODE_ABOVE};
  xcb_configure_window(x.get(), window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                           XCB_CONFIG_WINDOW_STACK_MODE,
                       values);
  if (panel_keeps_part(x, display)) {
    fullscreen_state(x, window, true);
    g_fullscreen = true;
  }
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

void leave_display_placement(std::uint32_t window) {
  if (!g_fullscreen.exchange(false)) return;
  mainwin::Connection x;
  if (!x) return;
  fullscreen_state(x, window, false);
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

}  // namespace lumivo::app
