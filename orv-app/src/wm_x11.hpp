// Requests to the window manager that the shell and the camera bubble both make.
#pragma once

#include <X11/Xlib.h>

namespace lumivo::wm {

// Whether the window manager lists the atom in _NET_SUPPORTED.
bool supports(Display* display, const char* name);

// Hands a move of the window to the window manager from the root point (x, y) with button 1
// down (_NET_WM_MOVERESIZE); false, sending nothing, when it offers none.
bool start_move(Display* display, ::Window window, int x, int y);

}  // namespace lumivo::wm
