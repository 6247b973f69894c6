// One way to open an X connection in this library.
#pragma once

#include <xcb/xcb.h>

#include <mutex>

namespace orv::capture {

// xcb_connect to DISPLAY under one process-wide lock: libXau, which finds the authority
// file for it, keeps the file name in a static buffer, so threads that connect at the same
// time (the capture thread, the input threads, the UI listing displays) race on it.
inline xcb_connection_t* x11_connect(int* screen_number) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  return xcb_connect(nullptr, screen_number);
}

}  // namespace orv::capture
