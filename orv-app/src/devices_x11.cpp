#include "devices_x11.hpp"

#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "wm_x11.hpp"

namespace lumivo::devices::x11 {
namespace {

struct Handle {
  Display* display = nullptr;
  ::Window window = 0;
};

std::optional<Handle> handle(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (window == nullptr || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return Handle{info.info.x11.display, info.info.x11.window};
}

}  // namespace

std::vector<Row> rounded_rows(int side, int radius) {
  std::vector<Row> rows;
  radius = std::clamp(radius, 0, side / 2);
  for (int y = 0; y < side; ++y) {
    const int dy = y < radius ? radius - y : (y >= side - radius ? y - (side - radius) + 1 : 0);
    int inset = 0;
    if (dy > 0) {
      const double d = static_cast<double>(dy) - 0.5;  // from the row's middle
      inset = radius - static_cast<int>(std::lround(std::sqrt(static_cast<double>(radius) * radius - d * d)));
    }
    rows.push_back({inset, y, side - 2 * inset});
  }
  return rows;
}

void prepare_map_without_focus(SDL_Window* window) {
  auto h = handle(window);
  if (!h) return;
  long zero = 0;
  XChangeProperty(h->display, h->window, XInternAtom(h->display, "_NET_WM_USER_TIME", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&zero), 1);
  if (XWMHints* hints = XGetWMHints(h->display, h->window); hints != nullptr) {
    hints->flags |= InputHint;
    hints->input = False;
    XSetWMHints(h->display, h->window, hints);
    XFree(hints);
  }
  XFlush(h->display);
}

bool start_wm_move(SDL_Window* window, int x, int y) {
  auto h = handle(window);
  return h && wm::start_move(h->display, h->window, x, y);
}

bool set_rounded_shape(SDL_Window* window, int side, int radius) {
  auto h = handle(window);
  if (!h) return false;
  // A connection of its own for the one request; the window id is the server's.
  xcb_connection_t* c = xcb_connect(DisplayString(h->display), nullptr);
  if (xcb_connection_has_error(c) == 0) {
    std::vector<xcb_rectangle_t> rects;
    for (const Row& r : rounded_rows(side, radius))
      rects.push_back(
          {static_cast<std::int16_t>(r.x), static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.w), 1});
    // Checked, so the request is through before the connection closes.
    auto cookie = xcb_shape_rectangles_checked(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_YX_BANDED,
                                               static_cast<xcb_window_t>(h->window), 0, 0,
                                               static_cast<std::uint32_t>(rects.size()), rects.data());
    std::free(xcb_request_check(c, cookie));
  }
  xcb_disconnect(c);
  return true;
}

}  // namespace lumivo::devices::x11
