// Global shortcuts: the record shortcut (one of three candidates) and Ctrl+Shift+O work
// whatever window has the focus; Escape only while a countdown runs.
//
// A shortcut is known by its id, (modifier bits << 16) | key number, with Alt 0x1, Ctrl 0x8,
// Shift 0x200 and the key numbers R 36, O 33, Escape 114, F9 168, F10 169. These numbers are
// the contract with the logic step, not X keycodes.
//
// The shortcut manager (over X, shortcuts_x11.cpp) delivers key events from its thread
// `orv-hotkeys` as SDL user events; the shell hands them to app::on_hotkey on the UI thread,
// which forwards press ids to App.hotkey_ids and asks for a repaint.
#pragma once

#include <orv/base/channel.hpp>
#include <orv/base/error.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "orv/app/flow.hpp"

namespace lumivo {

struct App;

// A key event of a registered shortcut.
struct ShortcutEvent {
  std::uint32_t id = 0;
  bool pressed = true;  // false: a release
};

// The system-wide shortcut facility: a registration under an id, refused when another
// program owns the key.
class ShortcutManager {
 public:
  virtual ~ShortcutManager() = default;
  virtual orv::Result<void> register_hotkey(std::uint32_t id) = 0;
  virtual void unregister_hotkey(std::uint32_t id) = 0;
};

// The manager over X on a connection of its own, its events handed to `deliver` on the
// thread orv-hotkeys; none without an X connection (shortcuts_x11.cpp).
std::shared_ptr<ShortcutManager> x11_shortcut_manager(std::function<void(ShortcutEvent)> deliver);

namespace app {

inline constexpr std::uint32_t kModAlt = 0x1;
inline constexpr std::uint32_t kModCtrl = 0x8;
inline constexpr std::uint32_t kModShift = 0x200;

inline constexpr std::uint16_t kKeyR = 36;
inline constexpr std::uint16_t kKeyO = 33;
inline constexpr std::uint16_t kKeyEscape = 114;
inline constexpr std::uint16_t kKeyF9 = 168;
inline constexpr std::uint16_t kKeyF10 = 169;

constexpr std::uint32_t hotkey_id(std::uint32_t modifiers, std::uint16_t key) { return (modifiers << 16) | key; }
constexpr std::uint32_t hotkey_modifiers(std::uint32_t id) { return id >> 16; }
constexpr std::uint16_t hotkey_key(std::uint32_t id) { return static_cast<std::uint16_t>(id & 0xFFFF); }

struct ShortcutCandidate {
  std::string_view label;  // also the text of shortcut.txt
  std::uint32_t id;
};

inline constexpr std::array<ShortcutCandidate, 3> kRecordShortcuts{{
    {"Ctrl+Alt+R", hotkey_id(kModCtrl | kModAlt, kKeyR)},
    {"Ctrl+Shift+F9", hotkey_id(kModCtrl | kModShift, kKeyF9)},
    {"Ctrl+Alt+F10", hotkey_id(kModCtrl | kModAlt, kKeyF10)},
}};
inline constexpr std::uint32_t kShowWindowId = hotkey_id(kModCtrl | kModShift, kKeyO);  // Ctrl+Shift+O
inline constexpr std::uint32_t kEscapeId = hotkey_id(0, kKeyEscape);

// The label of a candidate; index 0's for an index out of range.
std::string_view shortcut_label(RecordShortcut index);

// The candidate that text names: trimmed of white space, ASCII case ignored; 0 for anything
// else, and for text that is not UTF-8.
RecordShortcut parse_shortcut_text(std::string_view text);

// The preferred index from shortcut.txt in the library folder (0 when it cannot be read).
RecordShortcut preferred_shortcut(const std::filesystem::path& library_dir);

// The candidates in the order start-up tries them: the preferred one, then the other two
// ascending.
std::array<RecordShortcut, 3> fallback_order(RecordShortcut preferred);

// The X manager whose events reach app::on_hotkey through the shell; none without X.
std::shared_ptr<ShortcutManager> create_shortcut_manager();

// Registers candidate `index` under its id; false when refused (the error is dropped).
bool register_record_shortcut(ShortcutManager& manager, RecordShortcut index);

// What start-up registration gives the App.
struct ShortcutSetup {
  std::shared_ptr<ShortcutManager> manager;
  orv::Receiver<std::uint32_t> ids;
  RecordShortcut index = 0;
};

// Start-up registration: the preferred candidate from shortcut.txt, the fallbacks with their
// warning, Ctrl+Shift+O, and the id channel with the process's handler (installed once; a
// later call leaves the first in place). `manager` may be null: nothing is registered.
ShortcutSetup setup_shortcuts(const std::filesystem::path& library_dir, std::shared_ptr<ShortcutManager> manager);

// The handler: a release is ignored; a press shows the hidden main window without
// activating it, sends the id and asks for a repaint. UI thread.
void on_hotkey(ShortcutEvent event);

// The SDL user event type that carries shortcut events to the UI thread (0 before the
// first App::create); the event's code is the id, data1 non-null for a press.
std::uint32_t hotkey_event_type();

// The home screen's choice of record shortcut: the current one is unregistered and the new
// one registered; when that is refused the current one comes back and the answer is the
// "home-shortcut-taken" text, App.shortcut_index and shortcut.txt unchanged. Otherwise the
// index changes and shortcut.txt holds the new label (none). Without a manager only the
// index and the file change.
std::optional<std::string> change_record_shortcut(App& app, RecordShortcut index);

}  // namespace app
}  // namespace lumivo
