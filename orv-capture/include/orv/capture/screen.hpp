// Displays and windows that can be captured.
#pragma once

#include <cstdint>
#include <string>

namespace orv::capture {

// One display.
struct DisplayInfo {
  std::string name;
  std::uint64_t index = 0;  // the display's number; the recorder looks the monitor up by it
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 60;
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// One capturable window.
struct WindowInfo {
  std::string title;
  std::string process;
  std::uint32_t hwnd = 0;  // the X11 window id
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

}  // namespace orv::capture
