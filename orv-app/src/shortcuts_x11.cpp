// The shortcut manager over X: passive key grabs on the root window of a connection of its
// own, and the thread orv-hotkeys that waits on it and delivers the grabbed keys.
//
// A registration grabs every keycode of the key's keysym with the shortcut's modifiers under
// each Lock/NumLock combination, checked: BadAccess on any grab (another client holds it)
// refuses the registration and undoes the grabs already made. Detectable auto-repeat (XKB)
// turns a held key into presses without releases; presses of a key already down are dropped.
#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>

#include <X11/keysym.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
// xkb.h names a field `explicit`.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "orv/app/shortcuts.hpp"

namespace lumivo {
using namespace app;
namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// The keysym of a key number of the id encoding; 0 for an unknown number.
xcb_keysym_t keysym_of(std::uint16_t key) {
  switch (key) {
    case kKeyR:
      return XK_r;
    case kKeyO:
      return XK_o;
    case kKeyEscape:
      return XK_Escape;
    case kKeyF9:
      return XK_F9;
    case kKeyF10:
      return XK_F10;
    default:
      return 0;
  }
}

struct Grab {
  xcb_keycode_t keycode;
  std::uint16_t modifiers;  // Ctrl/Shift/Alt as X modifier bits, no Lock or NumLock
};

// Owns the connection, the stop eventfd and the thread. Callers register and unregister on their
// own threads while orv-hotkeys handles events; mutex_ covers what both sides change, and
// num_lock_ and alt_ need no lock because they are set only before the thread starts.
class X11ShortcutManager final : public ShortcutManager {
 public:
  X11ShortcutManager(xcb_connection_t* c, xcb_window_t root, int stop_fd, std::function<void(ShortcutEvent)> deliver)
      : c_(c), root_(root), stop_fd_(stop_fd), deliver_(std::move(deliver)) {
    symbols_ = xcb_key_symbols_alloc(c_);
    read_modifier_mapping();
    enable_detectable_repeat();
    // The thread starts last, since run needs symbols_ and alt_ as soon as an event arrives.
    thread_ = orv::base::spawn("orv-hotkeys", [this] { run(); });
  }

  ~X11ShortcutManager() override {
    // Writing to the eventfd wakes the poll in run. The join has to come before the frees, because
    // the thread may still be using symbols_ and c_ for an event in hand.
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(stop_fd_, &one, sizeof one);
    if (thread_.joinable()) thread_.join();
    xcb_key_symbols_free(symbols_);
    xcb_disconnect(c_);
    ::close(stop_fd_);
  }

  orv::Result<void> register_hotkey(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    // Registering an id twice succeeds without a second grab.
    if (grabs_.contains(id)) return {};
    xcb_keysym_t sym = keysym_of(hotkey_key(id));
    if (sym == 0) return orv::fail(fmt::format("unknown key number {}", hotkey_key(id)));
    std::uint16_t mods = x_modifiers(hotkey_modifiers(id));
    std::vector<xcb_keycode_t> codes;
    // The list is allocated by the call, ends with XCB_NO_SYMBOL and is null when no key carries
    // the keysym. Several keys may carry it, so all of them are grabbed.
    if (xcb_keycode_t* list = xcb_key_symbols_get_keycode(symbols_, sym)) {
      for (xcb_keycode_t* k = list; *k != XCB_NO_SYMBOL; ++k) codes.push_back(*k);
      std::free(list);
    }
    if (codes.empty()) return orv::fail("the key is not on the keyboard");
    std::vector<Grab> made;
    for (xcb_keycode_t code : codes) {
      // X matches a passive grab on the exact modifier state, so Ctrl alone would not fire with
      // NumLock on. Ctrl (0x04) with NumLock on 0x10 is grabbed as 0x04, 0x06, 0x14 and 0x16.
      for (std::uint16_t extra : lock_combinations()) {
        auto cookie = xcb_grab_key_checked(c_, 1, root_, mods | extra, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
        if (xcb_generic_error_t* err = xcb_request_check(c_, cookie)) {
          std::uint8_t code_of_error = err->error_code;
          std::free(err);
          // All or nothing: the grabs made for this id are released with the very masks they were
          // made with. The ungrabs are unchecked requests, so they need the flush to leave the
          // buffer now.
          for (const Grab& g : made) ungrab(g);
          xcb_flush(c_);
          if (code_of_error == XCB_ACCESS) return orv::fail("the key is grabbed by another client");
          return orv::fail(fmt::format("X error {} on the key grab", code_of_error));
        }
        made.push_back({code, static_cast<std::uint16_t>(mods | extra)});
      }
    }
    std::vector<Grab> plain;
    for (xcb_keycode_t code : codes) plain.push_back({code, mods});
    grabs_[id] = std::move(plain);
    return {};
  }

  void unregister_hotkey(std::uint32_t id) override {
    std::lock_guard lock(mutex_);
    auto it = grabs_.find(id);
    if (it == grabs_.end()) return;
    // Rebuilds the masks that register_hotkey used; they come out the same because num_lock_ does
    // not change after construction.
    for (const Grab& g : it->second)
      for (std::uint16_t extra : lock_combinations())
        ungrab({g.keycode, static_cast<std::uint16_t>(g.modifiers | extra)});
    grabs_.erase(it);
    xcb_flush(c_);
  }

 private:
  // With no NumLock on the keyboard num_lock_ is 0 and the list repeats itself as 0, Lock, 0,
  // Lock; grabbing a combination this client already holds just replaces its own grab.
  std::array<std::uint16_t, 4> lock_combinations() const {
    std::uint16_t lock = XCB_MOD_MASK_LOCK;
    return {0, lock, num_lock_, static_cast<std::uint16_t>(lock | num_lock_)};
  }

  void ungrab(const Grab& g) { xcb_ungrab_key(c_, g.keycode, root_, g.modifiers); }

  std::uint16_t x_modifiers(std::uint32_t bits) const {
    std::uint16_t m = 0;
    if (bits & kModCtrl) m |= XCB_MOD_MASK_CONTROL;
    if (bits & kModShift) m |= XCB_MOD_MASK_SHIFT;
    if (bits & kModAlt) m |= alt_;
    return m;
  }

  // The modifiers that NumLock and Alt sit on, from the server's mapping.
  void read_modifier_mapping() {
    auto* r = xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr);
    if (r == nullptr) return;
    xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(r);
    auto find = [&](xcb_keysym_t sym) -> std::uint16_t {
      xcb_keycode_t* list = xcb_key_symbols_get_keycode(symbols_, sym);
      if (list == nullptr) return 0;
      std::uint16_t mask = 0;
      // The reply is eight rows, Shift, Lock, Control and Mod1 to Mod5, of keycodes_per_modifier
      // entries each, with 0 for an empty slot. With four per row, a match at index 17 is in row
      // 17 / 4 = 4, which gives 1 << 4 = 0x10, Mod2.
      for (int mod = 0; mod < 8 && mask == 0; ++mod)
        for (int k = 0; k < r->keycodes_per_modifier; ++k) {
          xcb_keycode_t c = codes[mod * r->keycodes_per_modifier + k];
          for (xcb_keycode_t* l = list; c != 0 && *l != XCB_NO_SYMBOL; ++l)
            if (*l == c) mask = static_cast<std::uint16_t>(1u << mod);
        }
      std::free(list);
      return mask;
    };
    num_lock_ = find(XK_Num_Lock);
    if (std::uint16_t alt = find(XK_Alt_L)) alt_ = alt;
    std::free(r);
  }

  void enable_detectable_repeat() {
    // The extension has to be negotiated on the connection before other XKB requests are accepted.
    auto* use = xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, 1, 0), nullptr);
    bool ok = use != nullptr && use->supported;
    std::free(use);
    if (ok) {
      std::uint32_t flag = XCB_XKB_PER_CLIENT_FLAG_DETECTABLE_AUTO_REPEAT;
      auto* r = xcb_xkb_per_client_flags_reply(
          c_, xcb_xkb_per_client_flags(c_, XCB_XKB_ID_USE_CORE_KBD, flag, flag, 0, 0, 0), nullptr);
      ok = r != nullptr && (r->value & flag) != 0;
      std::free(r);
    }
    if (!ok) logger().debug("no detectable auto-repeat: held shortcuts repeat");
  }

  std::optional<std::uint32_t> id_of(xcb_keycode_t code, std::uint16_t state) {
    // Drops Lock, NumLock and the mouse button bits. With Alt on Mod1 the mask is 0x0D, so Ctrl
    // with NumLock, 0x14, becomes 0x04 and matches a grab stored as 0x04.
    std::uint16_t relevant = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | alt_;
    std::lock_guard lock(mutex_);
    for (const auto& [id, grabs] : grabs_)
      for (const Grab& g : grabs)
        if (g.keycode == code && g.modifiers == (state & relevant)) return id;
    return std::nullopt;
  }

  void handle(xcb_generic_event_t* e) {
    std::uint8_t type = e->response_type & 0x7F;
    if (type == XCB_KEY_PRESS) {
      auto* k = reinterpret_cast<xcb_key_press_event_t*>(e);
      if (!down_.insert(k->detail).second) return;  // an auto-repeat of a held key
      // id_of has released mutex_ by the time deliver_ runs, so the callback, which runs on this
      // thread, can register or unregister shortcuts without blocking on it.
      if (auto id = id_of(k->detail, k->state)) deliver_({*id, true});
    } else if (type == XCB_KEY_RELEASE) {
      auto* k = reinterpret_cast<xcb_key_release_event_t*>(e);
      // Erased before the lookup, so the next press counts as new even if the release matches no
      // shortcut.
      down_.erase(k->detail);
      if (auto id = id_of(k->detail, k->state)) deliver_({*id, false});
    } else if (type == XCB_MAPPING_NOTIFY) {
      auto* m = reinterpret_cast<xcb_mapping_notify_event_t*>(e);
      std::lock_guard lock(mutex_);
      xcb_refresh_keyboard_mapping(symbols_, m);
    }
  }

  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    for (;;) {
      // Drain first, then wait: events that xcb has already read while fetching a reply sit in its
      // queue and no longer make the fd readable.
      while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
        handle(e);
        std::free(e);
      }
      if (xcb_connection_has_error(c_)) {
        logger().warn("the shortcut connection to X broke: no global shortcuts");
        return;
      }
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
      if (fds[1].revents != 0) return;
    }
  }

  xcb_connection_t* c_;
  xcb_window_t root_;
  int stop_fd_;
  std::function<void(ShortcutEvent)> deliver_;
  xcb_key_symbols_t* symbols_ = nullptr;
  std::uint16_t num_lock_ = 0;
  std::uint16_t alt_ = XCB_MOD_MASK_1;
  std::mutex mutex_;  // grabs_ and symbols_ between the caller and orv-hotkeys
  std::map<std::uint32_t, std::vector<Grab>> grabs_;
  std::set<xcb_keycode_t> down_;  // orv-hotkeys only
  std::thread thread_;
};

}  // namespace

// Null means no X shortcuts: no DISPLAY, no connection, no such screen or no eventfd. On success
// the manager takes over the connection and the eventfd, and deliver is called on orv-hotkeys.
std::shared_ptr<ShortcutManager> x11_shortcut_manager(std::function<void(ShortcutEvent)> deliver) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return nullptr;
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display, &screen);
  // xcb_connect returns an object even on failure, and that object has to be released too.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (!it.rem || stop < 0) {
    if (stop >= 0) ::close(stop);
    xcb_disconnect(c);
    return nullptr;
  }
  return std::make_shared<X11ShortcutManager>(c, it.data->root, stop, std::move(deliver));
}

}  // namespace lumivo
