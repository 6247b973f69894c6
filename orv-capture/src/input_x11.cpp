// X11 sources of the input capture.
//
// orv-input-hooks: its own xcb connection with XInput2 raw key, button and motion events
// selected on the root for all master devices. Raw events carry no position, so a button
// press or a burst of raw motion asks the server for the pointer, and the pointer is also
// polled every 10 ms because warped moves (XWarpPointer, XTEST absolute moves) produce no
// raw motion. Modifier state is tracked from the raw key events themselves, in order:
// asking the server later would miss a Ctrl released right after its key.
//
// orv-cursor-shape: XFixes GetCursorImageAndName every 15 ms; the cursor's name gives the
// kind, an image without a visible pixel is Hidden, an unnamed cursor is skipped.
#include <orv/base/log.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/input.hpp>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include "x11_connect.hpp"

namespace orv::capture::input {

namespace {

constexpr std::int64_t kPointerPollTicks = 10 * 10'000;  // 10 ms
constexpr auto kCursorPoll = std::chrono::milliseconds(15);

spdlog::logger& logger() { return orv::log::get("orv_capture::input"); }

// Closes the connection on every way out of a thread function, early returns included. It must
// outlive whatever uses the connection, such as the key symbols and the HookLoop.
struct Connection {
  xcb_connection_t* c = nullptr;
  ~Connection() {
    if (c) xcb_disconnect(c);
  }
};

// Owns an xcb reply. xcb hands replies over as malloc memory, so they go back through free; a
// failed request gives null, which tests false.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// Event loop of the hook thread. It borrows the connection and the key symbols, and only that one
// thread touches its state, so nothing here is locked.
class HookLoop {
 public:
  HookLoop(xcb_connection_t* c, xcb_window_t root, std::uint8_t xi_opcode, xcb_key_symbols_t* syms)
      : c_(c), root_(root), xi_opcode_(xi_opcode), syms_(syms) {}

  // Picks up modifiers that were already held when the capture began; otherwise a Ctrl pressed
  // earlier would be missing from the first combination. The keymap has one bit per keycode, and X
  // keycodes start at 8: keycode 37 is byte 4, bit 5.
  void init_state() {
    if (auto km = reply(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr))) {
      for (int code = 8; code < 256; ++code) {
        if (km->keys[code / 8] & (1u << (code % 8))) press_modifier(static_cast<xcb_keycode_t>(code), true);
      }
    }
    // Remembers the starting position without emitting it, so the first Move marks a real change.
    if (auto p = pointer()) last_pos_ = *p;
  }

  void run(int quit_fd) {
    const int xfd = xcb_get_file_descriptor(c_);
    std::int64_t next_poll = clock::now() + kPointerPollTicks;
    for (;;) {
      // Empties xcb's own queue before sleeping. Events read from the socket while waiting for a
      // reply sit in that queue, and poll() would not report them.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        handle(ev);
        std::free(ev);
      }
      // xcb_poll_for_event() returns null both for an empty queue and for a broken connection, so
      // the two are told apart here.
      if (xcb_connection_has_error(c_)) {
        logger().warn("input: the X connection was lost");
        return;
      }
      std::int64_t now = clock::now();
      // A burst of raw motion costs a single pointer query, stamped with the time of the burst's
      // first event.
      if (motion_pending_ || now >= next_poll) {
        poll_pointer(motion_pending_ ? motion_t_ : now);
        motion_pending_ = false;
        next_poll = now + kPointerPollTicks;
        continue;  // the round trip may have queued events
      }
      pollfd fds[2] = {{xfd, POLLIN, 0}, {quit_fd, POLLIN, 0}};
      // Converts ticks to milliseconds, rounded up: 25'000 ticks become 3 ms, not 2. Rounding down
      // would give a timeout of 0 in the last fraction of a millisecond and make the loop spin
      // until next_poll.
      int timeout_ms = static_cast<int>((next_poll - now + 9'999) / 10'000);
      // A poll() interrupted by a signal just leads to another round; any other failure ends the
      // loop.
      if (::poll(fds, 2, timeout_ms) < 0 && errno != EINTR) return;
      // The eventfd is never read, so it stays readable, and a quit posted before poll() began is
      // still seen.
      if (fds[1].revents & POLLIN) return;
    }
  }

 private:
  // A blocking round trip to the server, with the position in root window coordinates; nullopt
  // when the query fails.
  std::optional<std::pair<std::int32_t, std::int32_t>> pointer() {
    auto p = reply(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
    if (!p) return std::nullopt;
    return std::pair<std::int32_t, std::int32_t>{p->root_x, p->root_y};
  }

  // Emits a Move only when the position differs from the last one, so the 10 ms polling adds no
  // events for a resting pointer.
  void poll_pointer(std::int64_t t) {
    auto p = pointer();
    if (!p || p == last_pos_) return;
    last_pos_ = p;
    emit(InputEvent::Move{t, p->first, p->second});
  }

  // Column 0 is the keysym without Shift, so Shift+1 still resolves to the key "1" and not to the
  // character it types.
  std::uint16_t vk_of(xcb_keycode_t code) {
    return virtual_key(static_cast<std::uint32_t>(xcb_key_symbols_get_keysym(syms_, code, 0)));
  }

  // Records a modifier key's state; false when the key is no modifier.
  bool press_modifier(xcb_keycode_t code, bool down) {
    std::uint16_t vk = vk_of(code);
    if (!is_modifier(vk)) return false;
    // Stored per keycode rather than per modifier: with both Ctrl keys held, releasing one leaves
    // the other's entry, and Ctrl still counts as down.
    modifier_of_[code] = down ? vk : 0;
    return true;
  }

  Modifiers modifiers() const {
    Modifiers m;
    // Left and right variants merge into one flag; keycodes that are not held contain 0 and fall
    // through to the default.
    for (std::uint16_t vk : modifier_of_) {
      switch (vk) {
        case 0xA2:
        case 0xA3:
          m.ctrl = true;
          break;
        case 0xA4:
        case 0xA5:
          m.alt = true;
          break;
        case 0xA0:
        case 0xA1:
          m.shift = true;
          break;
        case 0x5B:
        case 0x5C:
          m.win = true;
          break;
        default:
          break;
      }
    }
    return m;
  }

  void handle(xcb_generic_event_t* ev) {
    // The top bit only marks events sent by another client with SendEvent, so it is masked off
    // before comparing.
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == XCB_MAPPING_NOTIFY) {
      // Without the refresh, vk_of() would keep using the old keysyms after a change of keyboard
      // layout.
      xcb_refresh_keyboard_mapping(syms_, reinterpret_cast<xcb_mapping_notify_event_t*>(ev));
      return;
    }
    if (type != XCB_GE_GENERIC) return;
    auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(ev);
    // Generic events are shared by all extensions, and event_type has a meaning only together with
    // the extension's opcode.
    if (ge->extension != xi_opcode_) return;
    switch (ge->event_type) {
      case XCB_INPUT_RAW_KEY_PRESS: {
        std::int64_t t = clock::now();
        auto* k = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ev);
        auto code = static_cast<xcb_keycode_t>(k->detail);
        // A modifier press only updates the state. Other keys are then judged against the
        // modifiers held at this point in the event stream.
        if (press_modifier(code, true)) return;
        if (auto e = key_event(vk_of(code), modifiers(), t)) emit(std::move(*e));
        return;
      }
      case XCB_INPUT_RAW_KEY_RELEASE: {
        auto* k = reinterpret_cast<xcb_input_raw_key_release_event_t*>(ev);
        // Releases matter only for modifiers; for other keys the call changes nothing.
        press_modifier(static_cast<xcb_keycode_t>(k->detail), false);
        return;
      }
      case XCB_INPUT_RAW_BUTTON_PRESS: {
        // Taken before pointer(), so that the round trip does not delay the click's time.
        std::int64_t t = clock::now();
        auto* b = reinterpret_cast<xcb_input_raw_button_press_event_t*>(ev);
        std::pair<std::int32_t, std::int32_t> at{0, 0};
        // Only real clicks need a position, so wheel buttons skip the query.
        if (b->detail >= 1 && b->detail <= 3) {
          if (auto p = pointer()) at = *p;
        }
        if (auto e = button_event(b->detail, at.first, at.second, t)) emit(std::move(*e));
        return;
      }
      case XCB_INPUT_RAW_MOTION:
        // Keeps the time of the first motion in a burst; later ones only leave the flag set.
        if (!motion_pending_) motion_t_ = clock::now();
        motion_pending_ = true;
        return;
      default:
        return;
    }
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  std::uint8_t xi_opcode_;
  xcb_key_symbols_t* syms_;
  std::array<std::uint16_t, 256> modifier_of_{};  // keycode -> virtual key of a held modifier
  std::optional<std::pair<std::int32_t, std::int32_t>> last_pos_;
  bool motion_pending_ = false;
  std::int64_t motion_t_ = 0;
};

// Opens the connection and selects the raw events; the reason when it cannot.
orv::Result<void> install(Connection& conn, xcb_window_t& root, std::uint8_t& xi_opcode) {
  int screen_number = 0;
  // Stored in conn at once, so that each error return below also closes the connection.
  conn.c = x11_connect(&screen_number);
  if (xcb_connection_has_error(conn.c)) return orv::fail("cannot connect to the X server");
  const xcb_setup_t* setup = xcb_get_setup(conn.c);
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
  // Walks to the screen chosen by the display setting; rem reaches 0 when there is no such screen.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) return orv::fail("no X screen");
  root = it.data->root;

  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.c, &xcb_input_id);
  if (!ext || !ext->present) return orv::fail("the X server has no XInput extension");
  xi_opcode = ext->major_opcode;
  // Asks for 2.2 and accepts any 2.x. From 2.1 on, raw events also arrive while another client
  // holds a grab.
  auto version = reply(xcb_input_xi_query_version_reply(conn.c, xcb_input_xi_query_version(conn.c, 2, 2), nullptr));
  if (!version || version->major_version < 2) return orv::fail("the X server has no XInput 2");

  // The request expects the mask words directly behind the header, so one word follows it here;
  // mask_len counts 4-byte units.
  struct {
    xcb_input_event_mask_t head;
    std::uint32_t mask;
  } mask{};
  mask.head.deviceid = XCB_INPUT_DEVICE_ALL_MASTER;
  mask.head.mask_len = 1;
  mask.mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE |
              XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
  // The checked form waits for the server's verdict, so a refusal becomes an error of start()
  // instead of a stray event in the loop.
  xcb_generic_error_t* err = xcb_request_check(conn.c, xcb_input_xi_select_events_checked(conn.c, root, 1, &mask.head));
  if (err) {
    std::free(err);
    return orv::fail("XInput2 raw event selection refused");
  }
  return {};
}

}  // namespace

// On success the quit descriptor goes to the receiver of ready, who must close it; on failure it
// is closed here. conn is declared first and so destroyed last, after the key symbols that depend
// on it.
void hook_thread(orv::Sender<orv::Result<int>> ready) {
  Connection conn;
  xcb_window_t root = 0;
  std::uint8_t xi_opcode = 0;
  int quit_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  auto installed = install(conn, root, xi_opcode);
  if (installed && quit_fd < 0) installed = orv::fail("eventfd failed");
  if (!installed) {
    logger().warn("input: {}", installed.error().to_string());
    if (quit_fd >= 0) ::close(quit_fd);
    ready.send(orv::fail("could not install input hooks"));
    return;
  }
  std::unique_ptr<xcb_key_symbols_t, decltype(&xcb_key_symbols_free)> syms(xcb_key_symbols_alloc(conn.c),
                                                                           &xcb_key_symbols_free);
  HookLoop loop(conn.c, root, xi_opcode, syms.get());
  // Runs before the answer is sent, so the held modifiers and the pointer position are known by
  // the time start() returns.
  loop.init_state();
  ready.send(quit_fd);
  // The answer has been given, so the sender is released now rather than when the loop ends.
  ready.reset();
  loop.run(quit_fd);
}

// An eventfd takes an 8-byte number and adds it to its counter, which makes the descriptor
// readable and wakes the hook loop. A negative descriptor means there is no loop to wake.
void post_quit(int quit_fd) {
  if (quit_fd < 0) return;
  std::uint64_t one = 1;
  (void)!::write(quit_fd, &one, sizeof one);
}

void close_quit(int quit_fd) {
  if (quit_fd >= 0) ::close(quit_fd);
}

// Uses a connection of its own, apart from the hook thread's. If the server or XFixes is not
// available it simply ends, and the take has no shape events. The shared pointer keeps the flag
// alive for as long as the thread needs it.
void cursor_shape_thread(std::shared_ptr<std::atomic<bool>> stop) {
  Connection conn;
  conn.c = x11_connect(nullptr);
  if (xcb_connection_has_error(conn.c)) return;
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn.c, &xcb_xfixes_id);
  if (!ext || !ext->present) return;
  auto version = reply(xcb_xfixes_query_version_reply(conn.c, xcb_xfixes_query_version(conn.c, 4, 0), nullptr));
  if (!version || version->major_version < 2) return;  // cursor names came with XFixes 2

  std::optional<orv::core::CursorKind> last;
  while (!stop->load()) {
    auto r = reply(
        xcb_xfixes_get_cursor_image_and_name_reply(conn.c, xcb_xfixes_get_cursor_image_and_name(conn.c), nullptr));
    if (r) {
      std::optional<orv::core::CursorKind> kind;
      const std::uint32_t* px = xcb_xfixes_get_cursor_image_and_name_cursor_image(r.get());
      const int n = xcb_xfixes_get_cursor_image_and_name_cursor_image_length(r.get());
      bool visible = false;
      // Pixels are ARGB with alpha in the top byte: 0x00ffffff is invisible, and a single pixel
      // with non-zero alpha is enough to stop the search.
      for (int i = 0; i < n && !visible; ++i) visible = (px[i] >> 24) != 0;
      if (!visible) {
        kind = orv::core::CursorKind::Hidden;
      } else {
        const char* name = xcb_xfixes_get_cursor_image_and_name_name(r.get());
        // The name in the reply is not null-terminated, so its length has to be passed along.
        kind = cursor_kind(std::string_view(name, xcb_xfixes_get_cursor_image_and_name_name_length(r.get())));
      }
      // Reports changes only. An unknown name leaves last as it was, so going from arrow to an
      // unknown cursor and back emits nothing.
      if (kind && kind != last) {
        emit(InputEvent::Shape{clock::now(), *kind});
        last = kind;
      }
    }
    std::this_thread::sleep_for(kCursorPoll);
  }
}

}  // namespace orv::capture::input
