/*
 * Talks to the window manager through the root window: it reads the list of supported atoms and
 * sends a request to move a window. start_move asks supports first and touches neither the pointer
 * nor the event queue when the answer is no. Otherwise it gives up the pointer, then sends the
 * message.
 */
#include "wm_x11.hpp"

#include <SDL2/SDL.h>
#include <X11/Xatom.h>

namespace lumivo::wm {

bool supports(Display* display, const char* name) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  bool found = false;
  const Atom wanted = XInternAtom(display, name, False);
  if (XGetWindowProperty(display, DefaultRootWindow(display), XInternAtom(display, "_NET_SUPPORTED", False), 0, 4096,
                         False, XA_ATOM, &type, &format, &count, &after, &data) == Success &&
      data != nullptr) {
    // Xlib returns 32-bit property items as an array of longs, so they can be read as Atom even
    // where long has 64 bits.
    const auto* atoms = reinterpret_cast<const Atom*>(data);
    for (unsigned long i = 0; i < count; ++i) found = found || atoms[i] == wanted;
  }
  // Xlib allocated the buffer, so it has to be released with XFree, whether or not the atom was
  // found.
  if (data != nullptr) XFree(data);
  return found;
}

bool start_move(Display* display, ::Window window, int x, int y) {
  if (!supports(display, "_NET_WM_MOVERESIZE")) return false;
  // The window manager takes the pointer: our implicit grab must end first.
  SDL_CaptureMouse(SDL_FALSE);
  XUngrabPointer(display, CurrentTime);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = x;
  ev.xclient.data.l[1] = y;
  ev.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  ev.xclient.data.l[3] = 1;  // button 1
  ev.xclient.data.l[4] = 1;  // source: a normal application
  XSendEvent(display, DefaultRootWindow(display), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  // XSendEvent only puts the request in the output buffer; flushing gets it to the server now.
  XFlush(display);
  return true;
}

}  // namespace lumivo::wm
