// The shared test desktop between desktop tests. Every desktop test program links
// desktop_guard.cpp: before each test it puts the desktop back to rest (printing what it
// found), and a test that leaves a grab, a button or key down or a window of its own on the
// desktop fails with the desktop's report, instead of the test after it.
#pragma once

#include <xcb/xcb.h>

#include <string>

namespace orv::test {

// One line per fact: grabs held by other clients, buttons and keys down, the focus, the
// window under the pointer and the topmost mapped windows.
std::string desktop_report(xcb_connection_t* c);

// What stays on the desktop that a test must not leave: grabs, buttons and keys down,
// mapped windows of clients other than the window manager ("" when none).
std::string desktop_leftovers(xcb_connection_t* c);

// Brings the desktop back to rest: releases buttons and keys left down, closes clients left
// over, ends grabs (Escape, as for a menu of the window manager) and gives a focus on None
// back to the pointer. What it had to do, one line each ("" when nothing).
std::string reset_desktop(xcb_connection_t* c);

// A plain window of the test's own, not managed by the window manager, at a place on the
// root that takes the clicks on it: none reaches the desktop's menu. Mapped when the
// constructor returns.
class ClickTarget {
 public:
  ClickTarget(int x, int y, int w, int h);
  ~ClickTarget();
  ClickTarget(const ClickTarget&) = delete;
  ClickTarget& operator=(const ClickTarget&) = delete;
  bool ok() const { return window_ != 0; }
  // Waits (up to 10 s) for a button to be released over it.
  bool wait_click();

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
};

}  // namespace orv::test
