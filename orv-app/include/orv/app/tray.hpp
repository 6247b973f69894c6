// The tray icon: a StatusNotifierItem with a com.canonical.dbusmenu menu on the session bus,
// run by the thread `orv-tray` (tray_dbus.cpp). The host (the desktop's panel) draws the icon
// and the menu; a left click is Activate (Open), the menu's entries send Open, Record, Quit.
//
// The thread owns its bus connection and the name org.kde.StatusNotifierItem-{pid}-{n}. A
// process-wide slot holds the running tray's stop handle: whoever closes the tray takes it
// out by atomic exchange and signals it; the thread then drops its name and ends.
//
// Without a bus, a StatusNotifierWatcher or a host there is no tray (spawn_tray gives none).
#pragma once

#include <orv/base/channel.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/app/flow.hpp"

namespace lumivo {

struct App;
using TrayCommand = std::uint8_t;

namespace tray {

inline constexpr TrayCommand kOpen = 0;
inline constexpr TrayCommand kRecord = 1;
inline constexpr TrayCommand kQuit = 2;

// The three labels in menu order: "tray-open", "tray-record" with the shortcut's label,
// "tray-quit".
std::array<std::string, 3> menu_labels(RecordShortcut shortcut);

// One entry of the menu's layout.
struct MenuItem {
  std::int32_t id = 0;
  std::string label;  // empty for the separator
  bool separator = false;
};

// Entries 1 and 2, a separator (id 4), entry 3.
std::vector<MenuItem> menu_items(const std::array<std::string, 3>& labels);

// The command of a menu event: "clicked" on entry 1, 2 or 3 gives Open, Record or Quit;
// anything else none.
std::optional<TrayCommand> menu_event(std::int32_t id, std::string_view event);

// One image of the icon: width, height and ARGB32 pixels in network byte order.
struct Pixmap {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> argb;
};

// The application icon drawn at 16, 24, 32, 48, 64, 128 and 256 pixels (once per process);
// sizes that cannot be drawn are left out.
const std::vector<Pixmap>& icon_pixmaps();

// Straight RGBA rows to ARGB32 in network byte order.
std::vector<std::uint8_t> rgba_to_argb_be(std::span<const std::uint8_t> rgba);

// Starts orv-tray with the labels and waits until it has registered its item with the
// watcher or failed: the command receiver while the icon runs, none otherwise.
std::optional<orv::Receiver<TrayCommand>> spawn_tray(std::array<std::string, 3> labels);

// The body of orv-tray.
struct TrayStart;
void tray_thread(TrayStart start);

// Performs a command on the tray thread: Open and Quit show, restore and raise the main window
// first (over the tray's own X connection); then the command is sent and a repaint asked for.
void tray_action(TrayCommand command);

// Takes the running tray's stop handle out of the slot and signals it; false when no tray
// was in the slot.
bool close_tray();

// The record shortcut changed: when a tray runs, it is closed and started again with the
// labels of App.shortcut_index. UI thread.
void restart(App& app);

// Raises the main window from the UI thread unless the window manager has it active already.
void bring_to_front();

}  // namespace tray
}  // namespace lumivo
