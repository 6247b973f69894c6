// A test client: one window filled with a solid colour by the X server.
//   orv-test-window --title T --rgb RRGGBB --geometry WxH+X+Y [--override]
//                   [--resize WxH --after-ms N]
// Prints "ready" once the window is mapped and "resized" after a resize, then waits
// until it is killed.
#include <xcb/xcb.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace {

// Asks the server for the number behind a name and waits for the reply. The 0 argument
// (only_if_exists) makes the server create an atom it doesn't know yet. A failed request gives
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r != nullptr ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  // The caller owns an xcb reply and releases it with free, which also accepts the null of a
  // failed request.
  std::free(r);
  return a;
}

// Format 8 means the length counts bytes. The terminating NUL is not sent, but NULs inside the
// text are, which WM_CLASS depends on.
void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type, const std::string& text) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, prop, type, 8, static_cast<std::uint32_t>(text.size()), text.data());
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "orv test window";
  unsigned rgb = 0xFF0000;
  int w = 320, h = 240, x = 0, y = 0;
  int resize_w = 0, resize_h = 0, after_ms = 0;
  bool override_redirect = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // An option given as the last argument gets an empty value here rather than a read past the
    // end of argv.
    const char* next = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--title") {
      title = next, ++i;
    } else if (a == "--rgb") {
      rgb = static_cast<unsigned>(std::strtoul(next, nullptr, 16)), ++i;
    } else if (a == "--geometry") {
      // sscanf fills the fields in order and stops at the first mismatch, so "640x480" sets w and
      // h and leaves x and y at their defaults.
      std::sscanf(next, "%dx%d+%d+%d", &w, &h, &x, &y), ++i;
    } else if (a == "--resize") {
      std::sscanf(next, "%dx%d", &resize_w, &resize_h), ++i;
    } else if (a == "--after-ms") {
      after_ms = std::atoi(next), ++i;
    } else if (a == "--override") {
      override_redirect = true;
    }
  }

  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (xcb_connection_has_error(c) != 0) {
    std::fprintf(stderr, "cannot connect to the X server\n");
    return 1;
  }
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t win = xcb_generate_id(c);
  // The values must follow the order of their mask bits: back pixel, override-redirect, event
  // mask. The colour goes in as a raw pixel value, without a colormap lookup. Override-redirect 1
  // keeps the window manager from handling the window.
  const std::uint32_t values[] = {rgb, override_redirect ? 1u : 0u,
                                  XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  // The properties are set before the window is mapped, so a window manager finds them when it
  // first handles the window.
  set_text(c, win, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, title);
  set_text(c, win, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), title);
  // WM_CLASS is two strings, instance then class, each ended by a NUL. The NULs are appended as
  // characters because a literal's own terminator is not copied into a std::string.
  const std::string wm_class = std::string("orv-test-window") + '\0' + "OrvTestWindow" + '\0';
  set_text(c, win, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
  const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, win, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(c, win);
  xcb_flush(c);

  bool ready = false;
  auto mapped_at = std::chrono::steady_clock::now();
  // A width of 0 means no resize was asked for, so it counts as already done.
  bool resized = resize_w == 0;
  for (;;) {
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit only marks events sent by another client; without the mask such an event would
      // not match its type.
      const auto type = ev->response_type & 0x7F;
      if (!ready && (type == XCB_EXPOSE || type == XCB_MAP_NOTIFY)) {
        ready = true;
        mapped_at = std::chrono::steady_clock::now();
        std::printf("ready\n");
        std::fflush(stdout);
      }
      std::free(ev);
    }
    // xcb_poll_for_event also returns null when the connection is lost, so without this check the
    // loop would go on forever after the server is gone.
    if (xcb_connection_has_error(c) != 0) return 1;
    // The delay runs from the first map or expose event, not from program start. The loop sleeps
    // 10 ms a turn, so the resize can come slightly later than asked.
    if (ready && !resized && std::chrono::steady_clock::now() - mapped_at >= std::chrono::milliseconds(after_ms)) {
      const std::uint32_t size[] = {static_cast<std::uint32_t>(resize_w), static_cast<std::uint32_t>(resize_h)};
      xcb_configure_window(c, win, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
      xcb_flush(c);
      resized = true;
      std::printf("resized\n");
      std::fflush(stdout);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
