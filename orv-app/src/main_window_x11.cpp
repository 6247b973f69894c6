// The main window over X from threads other than the UI thread.
#include "main_window_x11.hpp"

#include <array>
#include <cstdlib>
#include <cstring>

namespace lumivo::mainwin {

// c_ is set last, once a screen is found, so each failure leaves the object false and the
// destructor with nothing to close.
Connection::Connection() {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  // xcb_connect returns an object even on failure, and that object must be disconnected too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen named in DISPLAY: ":0.1" gives screen 1, so one step. rem is 0 if the
  // server has no such screen.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return;
  }
  c_ = c;
  root_ = it.data->root;
}

Connection::~Connection() {
  if (c_ != nullptr) xcb_disconnect(c_);
}

// Creates the atom if the server does not know the name. Each call waits for a reply, and the
// connection must be open.
xcb_atom_t Connection::atom(const char* name) {
  auto cookie = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
  xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, cookie, nullptr);
  if (r == nullptr) return XCB_ATOM_NONE;
  xcb_atom_t a = r->atom;
  std::free(r);
  return a;
}

bool viewable(Connection& x, std::uint32_t window) {
  auto* r = xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), window), nullptr);
  // No reply comes for a window that no longer exists; it counts as not viewable.
  if (r == nullptr) return false;
  bool v = r->map_state == XCB_MAP_STATE_VIEWABLE;
  std::free(r);
  return v;
}

void show_without_activating(Connection& x, std::uint32_t window) {
  std::uint32_t zero = 0;
  // Must precede the map request, since the window manager looks at the property when the window
  // is mapped.
  xcb_change_property(x.get(), XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_USER_TIME"), XCB_ATOM_CARDINAL, 32, 1,
                      &zero);
  xcb_map_window(x.get(), window);
  // A round trip, so both requests reached the server.
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

namespace {

void client_message(Connection& x, std::uint32_t window, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  for (std::size_t i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
  // Sent to the root window with the substructure masks, which is how a window manager receives
  // requests; ev.window names the window meant.
  xcb_send_event(x.get(), 0, x.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
}

}  // namespace

void show_and_activate(Connection& x, std::uint32_t window) {
  xcb_map_window(x.get(), window);
  // 2: the request comes from a pager or tray on the user's behalf; time 0: now.
  client_message(x, window, x.atom("_NET_ACTIVE_WINDOW"), {2, XCB_CURRENT_TIME, 0, 0, 0});
  xcb_configure_window(x.get(), window, XCB_CONFIG_WINDOW_STACK_MODE,
                       std::array<std::uint32_t, 1>{XCB_STACK_MODE_ABOVE}.data());
  // xcb buffers requests; waiting for this reply sends them out and returns after the server has
  // handled them.
  std::free(xcb_get_input_focus_reply(x.get(), xcb_get_input_focus(x.get()), nullptr));
}

std::optional<std::uint32_t> active_window(Connection& x) {
  auto cookie = xcb_get_property(x.get(), 0, x.root(), x.atom("_NET_ACTIVE_WINDOW"), XCB_ATOM_WINDOW, 0, 1);
  auto* r = xcb_get_property_reply(x.get(), cookie, nullptr);
  if (r == nullptr) return std::nullopt;
  std::optional<std::uint32_t> out;
  // A missing property comes back with format 0 and no data, so the value is read only after this
  // check.
  if (r->format == 32 && xcb_get_property_value_length(r) >= 4) {
    std::uint32_t w = *static_cast<std::uint32_t*>(xcb_get_property_value(r));
    // Window 0 is how the property says that no window is active.
    if (w != 0) out = w;
  }
  std::free(r);
  return out;
}

}  // namespace lumivo::mainwin
