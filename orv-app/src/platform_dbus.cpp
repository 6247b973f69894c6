// The file manager's D-Bus interface through sd-bus.
#include <systemd/sd-bus.h>

#include "platform_system.hpp"

namespace lumivo::platform::sys {

namespace {

constexpr std::uint64_t kCallTimeoutUsec = 1'000'000;  // a running file manager answers at once

}  // namespace

bool show_items(const std::string& uri) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_message* call = nullptr;
  sd_bus_message* reply = nullptr;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  int r = sd_bus_message_new_method_call(bus, &call, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                         "org.freedesktop.FileManager1", "ShowItems");
  // Without an owner the call fails at once instead of waiting for a service to start.
  if (r >= 0) r = sd_bus_message_set_auto_start(call, 0);
  if (r >= 0) r = sd_bus_message_append(call, "ass", 1, uri.c_str(), "");
  if (r >= 0) r = sd_bus_call(bus, call, kCallTimeoutUsec, &error, &reply);
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_message_unref(call);
  sd_bus_flush_close_unref(bus);
  return r >= 0;
}

}  // namespace lumivo::platform::sys
