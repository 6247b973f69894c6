// The main window as other threads see it over X: visible or not, shown without taking the
// focus, shown and activated. Each caller uses a connection of its own; no SDL call here.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <optional>

namespace lumivo::mainwin {

// A connection to $DISPLAY; false when there is none.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  explicit operator bool() const { return c_ != nullptr; }
  xcb_connection_t* get() const { return c_; }
  xcb_window_t root() const { return root_; }
  xcb_atom_t atom(const char* name);

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t root_ = 0;
};

// Whether the window is mapped and viewable.
bool viewable(Connection& x, std::uint32_t window);

// Maps the window with _NET_WM_USER_TIME 0, so the window manager leaves the focus where it is.
void show_without_activating(Connection& x, std::uint32_t window);

// Maps the window (a map de-iconifies it), asks the window manager to activate it
// (_NET_ACTIVE_WINDOW, source 2: a pager or tray acting for the user) and raises it.
void show_and_activate(Connection& x, std::uint32_t window);

// The window manager's active window, none when unset.
std::optional<std::uint32_t> active_window(Connection& x);

}  // namespace lumivo::mainwin
