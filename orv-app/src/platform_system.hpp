// The system calls behind the platform services: time zones and processes
// (platform_posix.cpp), the session bus (platform_dbus.cpp), the X11 clipboard
// (platform_x11.cpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <orv/base/error.hpp>

namespace lumivo::platform::sys {

struct LocalTime {
  int month = 0;  // 0 = January
  int day = 1;    // 1..31
  int hour = 0;   // 0..23
  int minute = 0;
};

// The local calendar time of Unix seconds (localtime_r with the zone read afresh); none
// when the year does not fit.
std::optional<LocalTime> local_time(std::int64_t unix_seconds);

// uname(2)'s release ("6.1.0-18-amd64"); empty on failure.
std::string kernel_release();

// org.freedesktop.FileManager1.ShowItems([uri], "") on the session bus, without starting
// a service; false when the bus, the name's owner or the call fails.
bool show_items(const std::string& uri);

// Owns the CLIPBOARD selection and hands it to the thread `orv-clipboard`, which serves
// the two texts until another client takes it. The error is the cause alone.
orv::Result<void> own_clipboard(std::string uri_list, std::string gnome_copied_files);

}  // namespace lumivo::platform::sys
