// A test client that takes drops: a top-level window on its own connection and thread,
// XdndAware version 5, that accepts every position, converts XdndSelection into
// text/uri-list on the drop and answers XdndFinished. Also the window that fills the middle
// of the screen in the end-to-end test, so that clicks never reach the root. Scripted
// otherwise: it can ask for another type, or never answer at all.
#pragma once

#include <xcb/xcb.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace lumivo::test {

// Plays the receiving end of an Xdnd drag, so that a test can watch what a drag source does. The
// constructor sets up the window and then starts a thread running serve(), which answers messages
// until the destructor stops it. A drop takes two steps: XdndDrop asks for the selection, and the
// SelectionNotify that follows stores the data and sends XdndFinished. Tests poll the accessors
// from their own thread, so the results are atomics or sit behind the mutex.
class DropTarget {
 public:
  struct Script {
    std::string ask = "text/uri-list";  // the type converted on the drop
    bool silent = false;                // no XdndStatus ever
  };
  DropTarget(int x, int y, int w, int h) : DropTarget(x, y, w, h, Script{}) {}
  DropTarget(int x, int y, int w, int h, Script script) : script_(std::move(script)) {
    c_ = xcb_connect(nullptr, nullptr);
    // On a failed connection no thread starts and window() stays 0; the destructor still releases
    // the connection object.
    if (xcb_connection_has_error(c_) != 0) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    for (std::size_t i = 0; i < kNames.size(); ++i) atoms_[i] = intern(kNames[i]);
    ask_ = intern(script_.ask.c_str());
    window_ = xcb_generate_id(c_);
    // The values must follow the order of the mask bits, back pixel before event mask. Client
    // messages and SelectionNotify need no mask to arrive.
    const std::uint32_t values[] = {0x2C2C2E, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    const std::uint32_t version = 5;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, atoms_[kAware], XCB_ATOM_ATOM, 32, 1, &version);
    const char title[] = "Drop target";
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, sizeof title - 1,
                        title);
    // WM_NORMAL_HINTS: the place and size are the user's (USPosition, USSize).
    std::array<std::uint32_t, 18> hints{};
    hints[0] = 1 | 2;
    hints[1] = static_cast<std::uint32_t>(x);
    hints[2] = static_cast<std::uint32_t>(y);
    hints[3] = static_cast<std::uint32_t>(w);
    hints[4] = static_cast<std::uint32_t>(h);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        hints.data());
    xcb_map_window(c_, window_);
    xcb_flush(c_);
    // Started last: the thread reads the atoms and the window id without a lock, so they must be
    // final by now.
    thread_ = std::thread([this] { serve(); });
  }
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;
  ~DropTarget() {
    stop_ = true;
    // The join comes before the disconnect because serve() uses the connection until it returns.
    if (thread_.joinable()) thread_.join();
    if (c_ != nullptr) xcb_disconnect(c_);
  }

  std::uint32_t window() const { return window_; }
  // These flags are never reset: each tells whether the event has happened at least once since
  // construction.
  bool entered() const { return entered_; }
  bool left() const { return left_; }
  bool refused() const { return refused_; }  // the conversion came back with property None
  // The text/uri-list delivered by the last drop.
  std::optional<std::string> delivered() {
    // Returns a copy made under the lock. It is empty until a conversion yields a property, and a
    // later refusal leaves the earlier text in place.
    std::lock_guard lock(mutex_);
    return delivered_;
  }

 private:
  // Indexes into atoms_, in the same order as kNames: kStatus is 3, and kNames[3] is "XdndStatus".
  // Change both together.
  enum { kAware, kEnter, kPosition, kStatus, kLeave, kDrop, kFinished, kSelection, kCopy, kUriList, kProperty };
  static constexpr std::array<const char*, 11> kNames{
      "XdndAware",    "XdndEnter",     "XdndPosition",   "XdndStatus",    "XdndLeave",     "XdndDrop",
      "XdndFinished", "XdndSelection", "XdndActionCopy", "text/uri-list", "_ORV_TEST_DROP"};

  xcb_atom_t intern(const char* name) {
    // The 0 makes the server create an atom that does not exist yet. A failed request gives
    // XCB_ATOM_NONE.
    auto* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    xcb_atom_t a = r != nullptr ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  void send(xcb_window_t to, xcb_atom_t type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = to;
    ev.type = type;
    for (std::size_t i = 0; i < 5; ++i) ev.data.data32[i] = data[i];
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(c_, 0, to, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c_);
  }

  void serve() {
    xcb_window_t source = 0;
    while (!stop_) {
      xcb_generic_event_t* ev = xcb_poll_for_event(c_);
      if (ev == nullptr) {
        if (xcb_connection_has_error(c_) != 0) return;
        // Polling rather than blocking lets the loop notice stop_ within about 5 ms when no events
        // come.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      // The top bit marks events sent by another client: a sent client message arrives as 161, and
      // 161 & 0x7F is 33, XCB_CLIENT_MESSAGE.
      const std::uint8_t kind = ev->response_type & 0x7F;
      if (kind == XCB_CLIENT_MESSAGE) {
        const auto* m = reinterpret_cast<const xcb_client_message_event_t*>(ev);
        const auto& d = m->data.data32;
        if (m->type == atoms_[kEnter]) {
          source = d[0];
          entered_ = true;
        } else if (m->type == atoms_[kPosition]) {
          // The 1 accepts the drop, and the empty rectangle asks for no area without further
          // position messages.
          if (!script_.silent) send(d[0], atoms_[kStatus], {window_, 1, 0, 0, atoms_[kCopy]});
        } else if (m->type == atoms_[kLeave]) {
          source = 0;
          left_ = true;
        } else if (m->type == atoms_[kDrop]) {
          source = d[0];
          // Uses the timestamp from the drop message; the answer arrives later as a
          // SelectionNotify.
          xcb_convert_selection(c_, window_, atoms_[kSelection], ask_, atoms_[kProperty], d[2]);
          xcb_flush(c_);
        }
      } else if (kind == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(ev);
        bool ok = false;
        if (n->property == XCB_ATOM_NONE) refused_ = true;
        if (n->property != XCB_ATOM_NONE) {
          // The 1 deletes the property once it is read whole. The length counts 32-bit units, so 1
          // << 20 allows 4 MiB.
          auto* r = xcb_get_property_reply(
              c_, xcb_get_property(c_, 1, window_, n->property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
          if (r != nullptr) {
            std::lock_guard lock(mutex_);
            delivered_ = std::string(static_cast<const char*>(xcb_get_property_value(r)),
                                     static_cast<std::size_t>(xcb_get_property_value_length(r)));
            ok = true;
          }
          std::free(r);
        }
        // A refused conversion is also answered, with success 0 and no action, so the source
        // learns that the drop has ended.
        if (source != 0) send(source, atoms_[kFinished], {window_, ok ? 1u : 0u, ok ? atoms_[kCopy] : 0, 0, 0});
        source = 0;
      }
      std::free(ev);
    }
  }

  Script script_;
  xcb_atom_t ask_ = 0;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  std::array<xcb_atom_t, 11> atoms_{};
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> entered_{false};
  std::atomic<bool> left_{false};
  std::atomic<bool> refused_{false};
  std::mutex mutex_;
  std::optional<std::string> delivered_;
};

}  // namespace lumivo::test
