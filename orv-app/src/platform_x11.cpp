// The X11 CLIPBOARD owner: one connection and one unmapped window per copy, served by the
// thread `orv-clipboard` until another client takes the selection (or the server goes).
#include <xcb/xcb.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include <orv/base/thread.hpp>

#include "platform_system.hpp"

namespace lumivo::platform::sys {

namespace {

// With kOwnRetry this bounds the wait: the first attempt runs at once and the ten after it sleep 5
// ms each, so own_clipboard spends about 50 ms sleeping before it gives up.
constexpr int kOwnAttempts = 11;
constexpr auto kOwnRetry = std::chrono::milliseconds(5);

// xcb_connect returns an object even when connecting fails, and that object must be released too,
// so this deleter also covers the early error returns of own_clipboard.
struct Disconnect {
  void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, Disconnect>;

// xcb allocates replies and events with malloc, so they have to go back through free and not
// delete.
template <class T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;
template <class T>
Reply<T> reply(T* r) {
  return Reply<T>(r, &std::free);
}

// The values index both kAtomNames and Owner::atoms, so a new atom needs its string at the same
// position. kAtomCount stays last because it sizes the arrays.
enum Atom { kClipboard, kTargets, kTimestamp, kUriList, kGnomeFiles, kStamp, kAtomCount };
constexpr std::array<const char*, kAtomCount> kAtomNames{
    "CLIPBOARD", "TARGETS", "TIMESTAMP", "text/uri-list", "x-special/gnome-copied-files", "_ORV_CLIPBOARD_STAMP"};

// What the serving thread owns.
struct Owner {
  Connection conn;
  xcb_window_t window = 0;
  std::array<xcb_atom_t, kAtomCount> atoms{};
  xcb_timestamp_t since = 0;  // time of taking the selection
  std::string uri_list;
  std::string gnome_files;
};

// Sends the requests for all the atoms before it reads a reply, so the six lookups share one round
// trip. After a failed reply the loop still collects the rest, which leaves none queued on the
// connection.
bool intern_atoms(xcb_connection_t* c, std::array<xcb_atom_t, kAtomCount>& out) {
  std::array<xcb_intern_atom_cookie_t, kAtomCount> cookies{};
  for (int i = 0; i < kAtomCount; ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kAtomNames[i])), kAtomNames[i]);
  }
  bool ok = true;
  for (int i = 0; i < kAtomCount; ++i) {
    auto r = reply(xcb_intern_atom_reply(c, cookies[i], nullptr));
    if (r) {
      out[i] = r->atom;
    } else {
      ok = false;
    }
  }
  return ok;
}

// A current server time: the stamp of a PropertyNotify caused by an empty append.
std::optional<xcb_timestamp_t> server_time(xcb_connection_t* c, xcb_window_t w, xcb_atom_t stamp) {
  // Appending zero bytes leaves the property as it is, yet the server still reports a
  // PropertyNotify with its time. This depends on the window having been created with the property
  // change mask.
  xcb_change_property(c, XCB_PROP_MODE_APPEND, w, stamp, XCB_ATOM_STRING, 8, 0, nullptr);
  // Waiting for an event does not send buffered requests, so without the flush the loop below
  // could block on an event the server was not asked for.
  xcb_flush(c);
  while (auto ev = reply(xcb_wait_for_event(c))) {
    // The top bit marks events made by another client's SendEvent. Masking it makes 0x9C and 0x1C
    // both compare as PropertyNotify.
    if ((ev->response_type & 0x7F) != XCB_PROPERTY_NOTIFY) continue;
    const auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev.get());
    if (p->window == w && p->atom == stamp) return p->time;
  }
  return std::nullopt;
}

void change(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, std::uint8_t format,
            std::size_t count, const void* data) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, format, static_cast<std::uint32_t>(count), data);
}

// Stores the data in the requestor's property first and sends the SelectionNotify after it,
// because the requestor reads the property once notified. A refused request is still answered,
// with property None, so the client does not wait in vain.
void answer(const Owner& o, const xcb_selection_request_event_t& req) {
  xcb_connection_t* c = o.conn.get();
  const auto& a = o.atoms;
  // Clients from before ICCCM 2 name no property: the target is used.
  const xcb_atom_t property = req.property == XCB_NONE ? req.target : req.property;
  bool ok = true;
  if (req.selection != a[kClipboard]) {
    ok = false;
  } else if (req.target == a[kTargets]) {
    const std::array<xcb_atom_t, 4> targets{a[kTargets], a[kTimestamp], a[kUriList], a[kGnomeFiles]};
    change(c, req.requestor, property, XCB_ATOM_ATOM, 32, targets.size(), targets.data());
  } else if (req.target == a[kTimestamp]) {
    // The timestamp is a 32-bit value, so its address serves directly as one item of format 32.
    change(c, req.requestor, property, XCB_ATOM_INTEGER, 32, 1, &o.since);
  } else if (req.target == a[kUriList]) {
    change(c, req.requestor, property, req.target, 8, o.uri_list.size(), o.uri_list.data());
  } else if (req.target == a[kGnomeFiles]) {
    change(c, req.requestor, property, req.target, 8, o.gnome_files.size(), o.gnome_files.data());
  } else {
    ok = false;
  }
  xcb_selection_notify_event_t n{};
  n.response_type = XCB_SELECTION_NOTIFY;
  n.time = req.time;
  n.requestor = req.requestor;
  n.selection = req.selection;
  n.target = req.target;
  n.property = ok ? property : XCB_NONE;
  std::array<char, 32> event{};  // every X event is 32 bytes on the wire
  // The notify struct has 24 bytes while xcb_send_event reads 32, so it is copied into the zeroed
  // buffer first.
  std::memcpy(event.data(), &n, sizeof n);
  xcb_send_event(c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT, event.data());
  xcb_flush(c);
}

// Body of `orv-clipboard`.
void serve(Owner o) {
  xcb_connection_t* c = o.conn.get();
  // The wait yields null when the connection breaks, which ends the loop just as losing the
  // selection does. The connection itself closes when the owner, held by value, is destroyed on
  // return.
  while (auto ev = reply(xcb_wait_for_event(c))) {
    const auto type = ev->response_type & 0x7F;
    if (type == XCB_SELECTION_REQUEST) {
      answer(o, *reinterpret_cast<xcb_selection_request_event_t*>(ev.get()));
    } else if (type == XCB_SELECTION_CLEAR) {
      if (reinterpret_cast<xcb_selection_clear_event_t*>(ev.get())->selection == o.atoms[kClipboard]) break;
    }
  }
  xcb_destroy_window(c, o.window);
  xcb_flush(c);
}

}  // namespace

orv::Result<void> own_clipboard(std::string uri_list, std::string gnome_copied_files) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return orv::fail("no X display (DISPLAY is not set)");
  int screen_number = 0;
  Owner o;
  o.conn.reset(xcb_connect(nullptr, &screen_number));
  xcb_connection_t* c = o.conn.get();
  if (xcb_connection_has_error(c) != 0) return orv::fail("cannot connect to the X server");
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The screen number comes from DISPLAY: ":0.1" gives 1, so the iterator steps once. A number
  // past the last screen runs rem down to 0 and is reported below.
  for (int i = 0; i < screen_number && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) return orv::fail("X screen not found");
  if (!intern_atoms(c, o.atoms)) return orv::fail("X atoms not available");

  o.window = xcb_generate_id(c);
  const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, o.window, it.data->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);

  bool owned = false;
  for (int attempt = 0; attempt < kOwnAttempts && !owned; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kOwnRetry);
    // Each attempt takes a new stamp, since the server ignores a claim whose time is older than
    // the selection's last change.
    const auto now = server_time(c, o.window, o.atoms[kStamp]);
    if (!now) return orv::fail("X connection lost");
    o.since = *now;
    xcb_set_selection_owner(c, o.window, o.atoms[kClipboard], o.since);
    // Setting the owner has no reply of its own, so success is found by asking who owns the
    // selection now.
    auto r = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, o.atoms[kClipboard]), nullptr));
    owned = r && r->owner == o.window;
  }
  if (!owned) return orv::fail("another program keeps the clipboard");

  o.uri_list = std::move(uri_list);
  o.gnome_files = std::move(gnome_copied_files);
  try {
    // The connection, window and texts move into the thread together, so the caller shares nothing
    // with it afterwards. Requests that arrive before it runs wait on the connection.
    orv::base::spawn("orv-clipboard", serve, std::move(o)).detach();  // ends when the selection is taken
  } catch (const std::system_error& e) {
    return orv::fail(std::string("cannot start the clipboard thread: ") + e.what());
  }
  return {};
}

}  // namespace lumivo::platform::sys
