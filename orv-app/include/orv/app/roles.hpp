// Window roles: the one main window's use for the current screen. Home and the editor use a
// decorated, resizable window; the other screens a small undecorated panel on top; the area
// picker covers its display. App::apply_window_role applies a role when it changes and then
// checks, rate-limited and capped, that the window manager gave the window its size.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "orv/app/app.hpp"
#include "orv/app/shell.hpp"

namespace lumivo::app {

inline constexpr WindowRole kRoleHome = 0;
inline constexpr WindowRole kRoleCountdown = 1;
inline constexpr WindowRole kRoleRecordBar = 2;
inline constexpr WindowRole kRoleQuickShare = 3;
inline constexpr WindowRole kRoleEditor = 4;
inline constexpr WindowRole kRoleAreaPicker = 5;
inline constexpr WindowRole kRoleSourceBar = 6;
inline constexpr WindowRole kRoleSourcePicker = 7;

// "Home", "Countdown", ..., "SourcePicker"; "Unknown" for other values.
std::string_view role_name(WindowRole role);

// A role's window: inner size and outer position in points, computed from the monitor's size.
struct RoleGeometry {
  shell::Size size;
  shell::Point pos;
  bool decorated = false;
  bool resizable = false;
  shell::WindowLevel level = shell::WindowLevel::AlwaysOnTop;
  bool focus = true;
};

// The table for a monitor of w x h points (1920 x 1080 when either is 0). The area picker's
// entry is the whole monitor at (0, 0); its real placement is the display's rectangle.
RoleGeometry role_geometry(WindowRole role, shell::Size monitor);

// App::apply_window_role at the instant `now` (the tests' clock).
void apply_window_role_at(App& app, shell::Frame& frame, WindowRole role, Instant now);

// Native placement of the main window over a display for the area picker: moved and resized
// to the rectangle, above, shown; fullscreen where the window manager keeps a panel
// uncovered (its work area is smaller than the display). roles_x11.cpp.
void place_over_display(std::uint32_t window, const orv::capture::DisplayInfo& display);
// Undoes the fullscreen state of place_over_display, when it set one.
void leave_display_placement(std::uint32_t window);

}  // namespace lumivo::app
