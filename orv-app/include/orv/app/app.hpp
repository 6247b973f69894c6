// The App: the one application object. The app creator builds it (app::create_app); the
// window shell owns it and calls App::logic and App::ui once per frame on the UI thread.
// It sits behind no lock: workers reach it through channels and shared slots it polls.
//
// Fields are grouped by the module that defines their use; their start values are those
// App::create gives.
#pragma once

#include <orv/base/channel.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/screen.hpp>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "orv/app/analytics.hpp"
#include "orv/app/capture_flow.hpp"
#include "orv/app/devices.hpp"
#include "orv/app/editor.hpp"
#include "orv/app/flow.hpp"
#include "orv/app/library.hpp"
#include "orv/app/shell.hpp"

namespace lumivo {

// The App's current screen with its payload.
struct HomeMode {};
struct SourceBarMode {
  std::unique_ptr<AppMode> back;  // the mode to return to when the bar is left (Home or an Editor)
};

struct AppMode {
  std::variant<HomeMode, SourceBarMode, AreaPick, ActiveRecording, QuickShareState, EditorState> value;
  // The number of the case: Home 0, SourceBar 1, AreaPicker 2, Recording 3, QuickShare 4, Editor 5.
  std::size_t index() const { return value.index(); }
};

// The main window's use; 255 has the role applied afresh.
using WindowRole = std::uint8_t;
inline constexpr WindowRole kNoRole = 255;

// A command of the tray thread: Open 0, Record 1, Quit 2.
using TrayCommand = std::uint8_t;

class ShortcutManager;  // the system-wide shortcut facility (global shortcuts)

struct App : shell::Application {
  // The App's own
  AppMode mode{HomeMode{}};
  bool first_frame_done = false;
  std::filesystem::path library_dir;
  std::optional<std::string> status;  // shown over every screen until "OK"
  bool settings_open = false;
  std::optional<LibraryEntry> pending_delete;

  // Global shortcuts
  std::shared_ptr<ShortcutManager> shortcut_manager;
  orv::Receiver<std::uint32_t> hotkey_ids;
  RecordShortcut shortcut_index = 0;

  // Per-frame logic
  bool esc_registered = false;
  bool quit_requested = false;
  Instant last_exclusion;

  // Window roles
  WindowRole role = kNoRole;
  Instant role_applied_at;
  std::optional<shell::Size> role_size;
  std::optional<shell::Point> role_pos;
  std::optional<shell::WindowLevel> role_level;
  std::uint64_t role_frame = 0;
  std::uint32_t role_corrections = 0;

  // Tray
  std::optional<orv::Receiver<TrayCommand>> tray_commands;

  // Recording preferences and device previews
  RecordPrefs prefs;
  RecordPrefs saved_prefs;
  std::vector<std::string> microphones;
  std::vector<orv::capture::CameraInfo> cameras;
  MicMeter mic_meter;
  CameraPreview camera_preview;

  // Usage statistics
  analytics::Prefs usage_prefs;

  // Source choice
  std::vector<orv::capture::DisplayInfo> displays;
  std::size_t display_index = 0;
  SourceKind source = SourceKind::Display;
  BarMenu bar_menu = BarMenu::None;
  std::optional<std::uint32_t> chosen_window;
  std::vector<orv::capture::WindowInfo> windows;
  std::string window_search;
  std::optional<AreaRect> area;
  std::optional<DisplayStill> area_still;

  // Library
  std::vector<LibraryEntry> entries;
  std::string library_search;
  std::optional<JoinState> join;
  std::map<std::filesystem::path, std::optional<ImTextureID>> thumbnails;

  // Output files of the jobs started by this process (app::free_output_path)
  std::vector<HeldOutput> held_outputs;

  // The UI step's state hook (ORV_TEST_STATE): where it writes, and what it wrote last.
  std::optional<std::filesystem::path> test_state_path;
  std::string test_state_written;

  // Builds the App (never fails): fonts, theme, leftover partial exports, preferences,
  // the library scan.
  static std::unique_ptr<App> create(ImGuiContext* ui, std::filesystem::path library_dir,
                                     std::vector<orv::capture::DisplayInfo> displays,
                                     std::vector<std::string> microphones);

  // The shell's operations.
  void logic(shell::Frame& frame) override;  // the per-frame logic step
  void ui(shell::Frame& frame) override;     // title, first-frame work, draw_frame, state hook
  std::array<float, 4> clear_color() const override;

  // Draws the screen of the current mode.
  void draw_frame(shell::Frame& frame);

  // Applies the window role, or checks the applied one (roles.cpp).
  void apply_window_role(shell::Frame& frame, WindowRole role);

  // Mode changes of the recording flow (orv-app-screens).
  void toggle_recording(shell::Frame& frame);
  void return_home(shell::Frame& frame);
  void start_recording();
  void stop_recording();
  void pick_area();
  void open_picker(BarMenu kind);
  void grab_display_still();  // of the chosen display (else the first), no return-to mode
  void grab_display_still(const orv::capture::DisplayInfo& display, std::unique_ptr<AppMode> back_to);
};

namespace app {

// The program's dark theme onto an ImGui style.
void apply_theme(ImGuiStyle& style);

// The index of the first display flagged primary, else 0.
std::size_t primary_index(std::span<const orv::capture::DisplayInfo> displays);

// A font family's list: name, then "segoe" when registered, then the default
// proportional family's fonts in order.
std::vector<std::string> font_family(std::string_view name, bool segoe_registered,
                                     std::span<const std::string> default_family);

// Whether a name in Exports is a leftover partial export: ".{stem}.partial.mp4" or
// ".gif", at least 12 characters, case-sensitive.
bool is_partial_export(std::string_view name);

// Deletes the leftover partial exports directly in dir; every failure is ignored.
void remove_partial_exports(const std::filesystem::path& dir);

// Starts the editor's playback the way the start-up autoplay does: the playhead goes back
// to 0 when at or past the end (L - 0.001), the play anchor is cleared and the playback
// statistics restart.
void autoplay(EditorState& editor, Instant now);

// The compact JSON the state hook writes for the App (frame number aside).
std::string test_state_json(const App& app, std::optional<std::uint32_t> window);

// The process-wide main window (its X11 id), set once by the first frame.
std::optional<std::uint32_t> main_window();

}  // namespace app
}  // namespace lumivo
