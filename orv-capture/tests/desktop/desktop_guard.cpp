/*
 * Keeps the shared X desktop quiet between tests through a gtest listener that registers itself
 * before main. Around a test the listener opens a connection of its own: at the start it prints a
 * report and resets the desktop, at the end it polls for leftovers, turns what remains into a test
 * failure and resets again. The helpers keep no state and ask the server afresh on each call, so a
 * window may vanish between two queries, and a failed reply has to be handled wherever one is
 * read. Whether a window is foreign is decided by comparing the client part of its id with that of
 * the window manager.
 */
#include "desktop_guard.hpp"

#include <X11/keysym.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

namespace orv::test {
namespace {

// Owns a reply, which xcb allocates with malloc and leaves to the caller to free; copying is
// deleted because two owners would free it twice. The pointer is null when the request failed, so
// test the object before using ->.
template <class T>
struct Reply {
  T* p = nullptr;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// The predicate runs before the clock is looked at, so it is tried at least once whatever the
// limit. It is called about every 20 ms and must bear being repeated.
bool wait_until(const std::function<bool()>& pred, std::chrono::milliseconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A round trip: the reply can only arrive once the server has handled every earlier request on
// this connection, and waiting for it also flushes the output buffer. The focus itself is thrown
// away.
void sync(xcb_connection_t* c) { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

xcb_window_t root_of(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// The 1 asks for existing atoms only, so a lookup never creates one. An unknown name and a failed
// request both give XCB_ATOM_NONE.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  Reply r(
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// Reads at most 1024 32-bit values of any type, so lists of windows and plain numbers both work. A
// missing property, a failed request and another format all give an empty vector.
std::vector<std::uint32_t> cardinals(xcb_connection_t* c, xcb_window_t w, const char* name) {
  std::vector<std::uint32_t> out;
  xcb_atom_t a = intern(c, name);
  if (a == XCB_ATOM_NONE) return out;
  Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr));
  if (r && r->format == 32) {
    auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
    // The length is in bytes: 12 bytes are 3 values. They are copied because the reply is freed on
    // return.
    out.assign(v, v + xcb_get_property_value_length(r.p) / 4);
  }
  return out;
}

std::string text_property(xcb_connection_t* c, xcb_window_t w, xcb_atom_t a) {
  Reply r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, a, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr));
  if (!r || r->format != 8) return {};
  // The length is passed explicitly: property text need not end in a NUL and may hold some inside,
  // as WM_CLASS does.
  return {static_cast<const char*>(xcb_get_property_value(r.p)),
          static_cast<std::size_t>(xcb_get_property_value_length(r.p))};
}

// The name of a window or, for a frame of the window manager, of the client inside it.
std::string name_of(xcb_connection_t* c, xcb_window_t w, int depth = 0) {
  std::string n = text_property(c, w, intern(c, "_NET_WM_NAME"));
  if (n.empty()) n = text_property(c, w, XCB_ATOM_WM_NAME);
  if (n.empty()) {
    std::string cls = text_property(c, w, XCB_ATOM_WM_CLASS);
    // WM_CLASS holds two NUL-terminated strings, instance then class: "xterm\0XTerm\0" gives
    // "xterm".
    if (!cls.empty()) n = cls.substr(0, cls.find('\0'));
  }
  // Only the window first asked about looks at its children, so the search goes one level down and
  // no further.
  if (!n.empty() || depth > 0) return n;
  Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
  if (!tree) return {};
  xcb_window_t* kids = xcb_query_tree_children(tree.p);
  for (int i = xcb_query_tree_children_length(tree.p) - 1; i >= 0; --i) {
    std::string k = name_of(c, kids[i], depth + 1);
    if (!k.empty()) return k;
  }
  return {};
}

// Builds for example: 0x1400003 "xterm" 400x300+10+20 override-redirect pid 812. A part whose
// query fails is left out. The tests match this order of parts literally.
std::string describe(xcb_connection_t* c, xcb_window_t w) {
  if (w == XCB_NONE) return "none";
  std::string out = fmt::format("0x{:x}", w);
  std::string n = name_of(c, w);
  if (!n.empty()) out += fmt::format(" \"{}\"", n);
  Reply geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
  if (geo) out += fmt::format(" {}x{}+{}+{}", geo->width, geo->height, geo->x, geo->y);
  Reply attr(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  if (attr && attr->override_redirect) out += " override-redirect";
  auto pid = cardinals(c, w, "_NET_WM_PID");
  if (!pid.empty()) out += fmt::format(" pid {}", pid[0]);
  return out;
}

// The X client that created a resource: its id with the resource bits cleared.
std::uint32_t owner(xcb_connection_t* c, std::uint32_t id) { return id & ~xcb_get_setup(c)->resource_id_mask; }

// The window named by this root property was created by the window manager, so its id reveals the
// manager's client. Without the property there is no owner to compare with, and foreign_windows
// then counts every mapped top-level window.
std::optional<std::uint32_t> wm_owner(xcb_connection_t* c) {
  auto check = cardinals(c, root_of(c), "_NET_SUPPORTING_WM_CHECK");
  if (check.empty()) return std::nullopt;
  return owner(c, check[0]);
}

// X has no query for a grab, so this tries to take one: refusal means that another client holds
// it, and a failed reply counts as held too. A grab of c's own is not seen, and the probe would
// end it.
bool pointer_grabbed(xcb_connection_t* c) {
  Reply r(xcb_grab_pointer_reply(c,
                                 xcb_grab_pointer(c, 0, root_of(c), 0, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC,
                                                  XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                 nullptr));
  bool held = !r || r->status != XCB_GRAB_STATUS_SUCCESS;
  if (!held) xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
  // The ungrab must have reached the server before returning, or the probe's own grab could
  // swallow the input that follows.
  sync(c);
  return held;
}

bool keyboard_grabbed(xcb_connection_t* c) {
  Reply r(xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, root_of(c), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr));
  bool held = !r || r->status != XCB_GRAB_STATUS_SUCCESS;
  if (!held) xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
  sync(c);
  return held;
}

std::uint16_t buttons_down(xcb_connection_t* c) {
  Reply r(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_of(c)), nullptr));
  // Keeps the bits of buttons 1 to 5 and drops the modifiers in the low byte: button 1 with Shift
  // is 0x101 and gives 0x100.
  return r ? static_cast<std::uint16_t>(r->mask & 0x1f00) : 0;
}

std::vector<std::uint8_t> keys_down(xcb_connection_t* c) {
  std::vector<std::uint8_t> out;
  Reply r(xcb_query_keymap_reply(c, xcb_query_keymap(c), nullptr));
  if (!r) return out;
  // The keymap has one bit per keycode, and X keycodes start at 8. Keycode 38 is bit 6 of byte 4.
  for (int i = 8; i < 256; ++i)
    if ((r->keys[i / 8] >> (i % 8)) & 1) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

// A mapped window inside an unmapped parent still counts. A window already destroyed gives no
// reply and counts as unmapped, so stale ids drop out.
bool mapped(xcb_connection_t* c, xcb_window_t w) {
  Reply attr(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
  return attr && attr->map_state != XCB_MAP_STATE_UNMAPPED;
}

// Mapped windows of clients other than the window manager: the clients it manages and
// top-level windows of other clients (override-redirect ones included).
std::vector<xcb_window_t> foreign_windows(xcb_connection_t* c) {
  std::vector<xcb_window_t> out;
  auto wm = wm_owner(c);
  // Managed clients usually sit inside frames of the window manager, where the walk over the
  // root's children below would not meet them.
  for (std::uint32_t w : cardinals(c, root_of(c), "_NET_CLIENT_LIST"))
    if (mapped(c, w)) out.push_back(w);
  Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_of(c)), nullptr));
  if (tree) {
    xcb_window_t* kids = xcb_query_tree_children(tree.p);
    // Frames carry the manager's id and are skipped here. The search in out keeps a listed client
    // that is also a direct child of the root from appearing twice.
    for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i)
      if ((!wm || owner(c, kids[i]) != *wm) && mapped(c, kids[i]) &&
          std::find(out.begin(), out.end(), kids[i]) == out.end())
        out.push_back(kids[i]);
  }
  return out;
}

void fake_key(xcb_connection_t* c, std::uint8_t type, std::uint8_t code) {
  xcb_test_fake_input(c, type, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  sync(c);
}

// Returns the first keycode that produces the keysym, or 0, which is no valid keycode, when the
// keyboard has none.
std::uint8_t keycode(xcb_connection_t* c, xcb_keysym_t sym) {
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, sym);
  std::uint8_t code = codes != nullptr ? codes[0] : 0;
  std::free(codes);
  xcb_key_symbols_free(syms);
  return code;
}

}  // namespace

std::string desktop_report(xcb_connection_t* c) {
  std::string out;
  if (pointer_grabbed(c)) out += "pointer: grabbed by another client\n";
  if (keyboard_grabbed(c)) out += "keyboard: grabbed by another client\n";
  Reply ptr(xcb_query_pointer_reply(c, xcb_query_pointer(c, root_of(c)), nullptr));
  if (ptr)
    out += fmt::format("pointer at {},{} mask 0x{:x} over {}\n", ptr->root_x, ptr->root_y, ptr->mask,
                       describe(c, ptr->child));
  auto keys = keys_down(c);
  if (!keys.empty()) out += fmt::format("keys down: {}\n", fmt::join(keys, " "));
  Reply focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (focus)
    out += fmt::format("focus: {}\n",
                       focus->focus == XCB_INPUT_FOCUS_POINTER_ROOT ? "pointer-root" : describe(c, focus->focus));
  Reply tree(xcb_query_tree_reply(c, xcb_query_tree(c, root_of(c)), nullptr));
  if (tree) {
    xcb_window_t* kids = xcb_query_tree_children(tree.p);
    int shown = 0;
    // Children are listed bottom to top, so the walk starts at the end. Windows that are not
    // viewable don't use up one of the five places.
    for (int i = xcb_query_tree_children_length(tree.p) - 1; i >= 0 && shown < 5; --i) {
      Reply attr(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, kids[i]), nullptr));
      if (!attr || attr->map_state != XCB_MAP_STATE_VIEWABLE) continue;
      out += fmt::format("stack top {}: {}\n", shown++, describe(c, kids[i]));
    }
  }
  return out;
}

// Callers take the empty string as a quiet desktop, so only things a test must not leave may add a
// line; the position of the pointer and the focus stay out. The tests search for parts of these
// wordings.
std::string desktop_leftovers(xcb_connection_t* c) {
  std::string out;
  if (pointer_grabbed(c)) out += "the pointer is grabbed (a menu or a move of the window manager?)\n";
  if (keyboard_grabbed(c)) out += "the keyboard is grabbed\n";
  if (std::uint16_t b = buttons_down(c)) out += fmt::format("buttons down: mask 0x{:x}\n", b);
  auto keys = keys_down(c);
  if (!keys.empty()) out += fmt::format("keys down: {}\n", fmt::join(keys, " "));
  for (xcb_window_t w : foreign_windows(c)) out += fmt::format("a window is left: {}\n", describe(c, w));
  return out;
}

// The order matters: killing a client also ends its grabs, so Escape is needed just for those that
// remain, and the focus comes last because closing windows can leave it on None. The connection c
// must have no mapped window of its own, since foreign_windows would list it.
std::string reset_desktop(xcb_connection_t* c) {
  std::string done;
  // Buttons and keys left down (a test that ended between press and release).
  std::uint16_t mask = buttons_down(c);
  // Button b has the mask bit 0x100 << (b - 1): button 3 is 0x400.
  for (int b = 1; b <= 5; ++b)
    if (mask & (XCB_BUTTON_MASK_1 << (b - 1))) {
      xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<std::uint8_t>(b), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
      sync(c);
      done += fmt::format("released button {}\n", b);
    }
  for (std::uint8_t k : keys_down(c)) {
    fake_key(c, XCB_KEY_RELEASE, k);
    done += fmt::format("released key {}\n", k);
  }
  // Clients of an earlier test still on the desktop.
  std::vector<std::uint32_t> killed;
  for (xcb_window_t w : foreign_windows(c)) {
    std::uint32_t o = owner(c, w);
    // Killing by one window closes the whole client, so its further windows are skipped.
    if (std::find(killed.begin(), killed.end(), o) != killed.end()) continue;
    // Described before the kill, while the window can still be queried.
    done += fmt::format("closed the client of {}\n", describe(c, w));
    xcb_kill_client(c, w);
    killed.push_back(o);
  }
  sync(c);
  if (!killed.empty()) wait_until([&] { return foreign_windows(c).empty(); }, std::chrono::seconds(3));
  // A grab of the window manager (a menu, a move or resize) ends with Escape.
  std::uint8_t escape = keycode(c, XK_Escape);
  // At most ten rounds of about 300 ms, so a grab that doesn't react to Escape holds the reset up
  // for about 3 s.
  for (int i = 0; i < 10 && (pointer_grabbed(c) || keyboard_grabbed(c)); ++i) {
    if (i == 0) done += "a grab was held: Escape\n";
    fake_key(c, XCB_KEY_PRESS, escape);
    fake_key(c, XCB_KEY_RELEASE, escape);
    wait_until([&] { return !pointer_grabbed(c) && !keyboard_grabbed(c); }, std::chrono::milliseconds(300));
  }
  // A focus on None (its window died without a successor) drops every key.
  Reply focus(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  if (focus && focus->focus == XCB_NONE) {
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_INPUT_FOCUS_POINTER_ROOT, XCB_CURRENT_TIME);
    sync(c);
    done += "focus was None: pointer-root\n";
  }
  return done;
}

// window_ is set only once the window is viewable, so ok() covers a failed connection and a
// timeout alike. Position and size are narrowed to 16 bits.
ClickTarget::ClickTarget(int x, int y, int w, int h) {
  c_ = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c_)) return;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  xcb_window_t win = xcb_generate_id(c_);
  // The window takes the button events itself: none reaches the root and its menu.
  std::uint32_t values[] = {screen->white_pixel, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
  // The values must follow the mask bits from lowest to highest: back pixel, override-redirect,
  // event mask.
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, win, screen->root, static_cast<std::int16_t>(x),
                    static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c_, win);
  sync(c_);
  if (wait_until(
          [&] {
            Reply attr(xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, win), nullptr));
            return attr && attr->map_state == XCB_MAP_STATE_VIEWABLE;
          },
          std::chrono::seconds(5)))
    window_ = win;
}

// A click made before the call counts, as its events wait in the queue. The whole queue is drained
// at each poll, so two clicks already queued satisfy one call, not two.
bool ClickTarget::wait_click() {
  if (window_ == 0) return false;
  bool released = false;
  wait_until(
      [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
          // The top bit marks events sent by another client with SendEvent and is masked off
          // before comparing.
          released |= (e->response_type & 0x7f) == XCB_BUTTON_RELEASE;
          std::free(e);
        }
        return released;
      },
      std::chrono::seconds(10));
  return released;
}

ClickTarget::~ClickTarget() {
  // xcb_connect returns an object even when it fails, and that must be released too. Disconnecting
  // also destroys the window.
  if (c_ != nullptr) xcb_disconnect(c_);
}

namespace {

// Before each test: the desktop as found, put back to rest. After it: what the test left.
class DesktopGuard : public ::testing::EmptyTestEventListener {
  // Null without a DISPLAY or a reachable server, which makes the listener do nothing for tests
  // that need no desktop. Otherwise the caller disconnects.
  static xcb_connection_t* connect() {
    if (std::getenv("DISPLAY") == nullptr) return nullptr;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (!xcb_connection_has_error(c)) return c;
    xcb_disconnect(c);
    return nullptr;
  }
  void OnTestStart(const ::testing::TestInfo&) override {
    xcb_connection_t* c = connect();
    if (c == nullptr) return;
    std::string report = desktop_report(c);
    std::string done = reset_desktop(c);
    std::fprintf(stderr, "desktop before the test:\n%s", report.c_str());
    if (!done.empty())
      std::fprintf(stderr, "reset:\n%sdesktop after the reset:\n%s", done.c_str(), desktop_report(c).c_str());
    xcb_disconnect(c);
  }
  // Runs after the fixture's TearDown and destructor, so connections held by the fixture are
  // already closed and their windows don't count.
  void OnTestEnd(const ::testing::TestInfo&) override {
    xcb_connection_t* c = connect();
    if (c == nullptr) return;
    // The test's own programs and windows may take a moment to go.
    std::string left;
    // The assignment keeps the text of the last poll for the failure message. A quiet desktop ends
    // the wait at the first poll.
    wait_until([&] { return (left = desktop_leftovers(c)).empty(); }, std::chrono::seconds(5));
    if (!left.empty()) {
      ADD_FAILURE() << "the test left the desktop unquiet:\n" << left << "desktop:\n" << desktop_report(c);
      reset_desktop(c);
    }
    xcb_disconnect(c);
  }
};

// Initialising this constant appends the listener, so linking the object file is enough. gtest
// takes ownership of the listener and deletes it.
[[maybe_unused]] const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new DesktopGuard);
  return true;
}();

}  // namespace

}  // namespace orv::test
