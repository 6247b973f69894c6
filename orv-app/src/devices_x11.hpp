// The X11 calls of the camera bubble's window (devices_x11.cpp); each a no-op without X.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

struct SDL_Window;

namespace lumivo::devices::x11 {

// A row of a mask: x, y, width (height 1).
struct Row {
  int x = 0, y = 0, w = 0;
};
// One rectangle per row of a side x side square with corners of the radius rounded.
std::vector<Row> rounded_rows(int side, int radius);

// Before the map: _NET_WM_USER_TIME 0 (no activation) and no keyboard input.
void prepare_map_without_focus(SDL_Window* window);
// The window manager takes a move of the window from the root point (x, y) with button 1
// down; false when it offers none (_NET_WM_MOVERESIZE).
bool start_wm_move(SDL_Window* window, int x, int y);
// Sets the window's bounding shape to the rounded square; false without X.
bool set_rounded_shape(SDL_Window* window, int side, int radius);

}  // namespace lumivo::devices::x11
