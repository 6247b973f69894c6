// The main window's hide and show for the display still, straight on the X server: the
// shell's own commands are applied only after the frame, and the still is taken inside it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdint>

namespace lumivo::app {

void hide_window_now(std::uint32_t window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  XUnmapWindow(dpy, window);
  // A mapped client also needs the synthetic unmap of ICCCM 4.1.4 for its manager.
  XEvent ev{};
  ev.xunmap.type = UnmapNotify;
  ev.xunmap.event = DefaultRootWindow(dpy);
  ev.xunmap.window = window;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

void show_window_now(std::uint32_t window) {
  Display* dpy = XOpenDisplay(nullptr);
  if (dpy == nullptr) return;
  XMapRaised(dpy, window);
  // Restore and activate through the window manager (source 2: a pager-like request).
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = window;
  ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = 2;
  ev.xclient.data.l[1] = CurrentTime;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
  XSync(dpy, False);
  XCloseDisplay(dpy);
}

}  // namespace lumivo::app
