// The home screen and the recording flow as the shell sees them: the records of the
// App's modes and source choice, and the screens and workers the shell calls.
//
// The screens draw and report; App::draw_frame acts on what they report. Their bodies
// live in the library orv-app-screens (orv-app/screens/); tests link doubles instead.
// Everything runs on the UI thread unless said.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/recorder.hpp>
#include <orv/capture/screen.hpp>
#include <orv/core/records.hpp>

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "orv/app/drag_out.hpp"
#include "orv/app/job.hpp"
#include "orv/app/shell.hpp"

namespace lumivo {

struct App;
struct AppMode;

using Instant = std::chrono::steady_clock::time_point;

// What the next take records.
enum class SourceKind : std::uint8_t { Display = 0, Window = 1, Area = 2 };

// The open menu of the capture bar.
enum class BarMenu : std::uint8_t { Windows = 0, Displays = 1, Microphones = 2, Cameras = 3, None = 255 };

// A rectangle of the chosen display's still, in its physical pixels from its top-left.
struct AreaRect {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const AreaRect&, const AreaRect&) = default;
};

// A still of a display: straight RGBA, rows top first.
struct DisplayStill {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// The record shortcut: 0 "Ctrl+Alt+R", 1 "Ctrl+Shift+F9", 2 "Ctrl+Alt+F10".
using RecordShortcut = std::uint8_t;

// The payload of the AreaPicker mode.
struct AreaPick {
  std::optional<ImTextureID> still;  // texture of the display still
  orv::capture::DisplayInfo display;
  std::unique_ptr<AppMode> back;                       // the mode to return to, when opened from the capture bar
  std::optional<ImVec2> drag_start;                    // where the current drag began, in points
  std::optional<std::pair<ImVec2, ImVec2>> selection;  // top-left and bottom-right, in points, on the screen
};

// The result of a take's save thread.
using FinishedTake = std::pair<orv::core::Project, orv::core::InputLog>;

namespace phase {
struct Countdown {
  Instant deadline;
};
struct Capturing {
  orv::capture::RecorderSession session;
};
// The record-finish thread (app::start_finish_thread): the future of its packaged task is
// ready once it has ended; an exception or a broken promise is the end without a result.
// Released, the phase waits for the thread, so the take is finished.
struct Saving {
  std::future<orv::Result<FinishedTake>> result;
  std::jthread thread;
};
struct Failed {
  std::string text;
};
}  // namespace phase

using RecordingPhase = std::variant<phase::Countdown, phase::Capturing, phase::Saving, phase::Failed>;

// The payload of the Recording mode.
struct ActiveRecording {
  RecordingPhase phase;
  orv::capture::RecorderOptions options;  // its take folder is the take's project folder
  std::string id;                         // the take id, the project's id
  std::uint8_t warning = orv::capture::kNoWarning;
  std::optional<std::string> capture_error;  // the screen capture's failure that stopped the take
};

// The payload of the QuickShare mode.
struct QuickShareState {
  std::optional<ImTextureID> cover;  // the take's thumb.png
  std::filesystem::path folder;      // the take folder
  orv::core::Project project;
  std::optional<std::string> toast;  // shown in place of the ready text
  Instant last_interaction;
  JobHandles export_job;  // the automatic export
  bool export_done = false;
  bool pinned = false;
  bool renaming = false;                   // the title is being edited
  std::unique_ptr<drag_out::Source> drag;  // the last drag of the exported file out
};

// Join mode: the picked take folders in play order, the chosen row of the join aspect
// table and the started job.
struct JoinState {
  std::vector<std::filesystem::path> picks;  // click order, no duplicates
  std::size_t aspect_choice = 0;             // 0 16:9, 1 9:16, 2 1:1, 3 4:5
  std::optional<JobHandles> job;
};

// What the capture bar reports; the shell prepares the values before the call.
struct CaptureBarResult {
  bool leave = false;      // prepared true when Escape was pressed with no menu open
  bool pick_area = false;  // prepared false
  bool record = false;     // prepared true when Enter was pressed with no menu open
};

// Keys of the frame that the capture bar reads.
struct CaptureBarKeys {
  bool enter = false;
  bool digit1 = false;
  bool digit2 = false;
  bool digit3 = false;
  bool widget_has_focus = false;
};

// Area picker results.
inline constexpr std::uint8_t kAreaCancel = 0;
inline constexpr std::uint8_t kAreaConfirm = 1;
inline constexpr std::uint8_t kAreaStay = 2;

namespace home {
// The home column in the left side panel.
void draw(App& app);
// The home footer in the bottom panel.
void draw_footer();
// The usage-statistics notice card of the library panel.
void draw_usage_notice(App& app);
}  // namespace home

namespace library {
// The project library in the central panel.
void draw(App& app);
}  // namespace library

namespace capture_bar {
// The floating capture bar; open_menu is the bar menu open when the frame began.
void draw(App& app, BarMenu open_menu, const CaptureBarKeys& keys, CaptureBarResult& result);
}  // namespace capture_bar

namespace area {
// The area picker over the display still; result is prepared at kAreaStay.
void draw(AreaPick& pick, std::uint8_t& result);
}  // namespace area

namespace hud {
// The countdown; cancel is prepared true when Escape was pressed.
void draw_countdown(const ActiveRecording& recording, RecordShortcut shortcut, bool& cancel);
// The recording bar; at most one action: "stop", "discard", "restart" or "cancel" (else empty).
std::string draw_recording_bar(ActiveRecording& recording, bool use_mic, RecordShortcut shortcut, App& app);
}  // namespace hud

namespace quick_share {
// The quick-share window; at most one action: "close", "copy", "show", "edit", "delete".
// Dragging the cover out happens inside it.
std::string draw(QuickShareState& state, shell::Frame& frame);
// The title row `width` wide: the name with the pencil, or the field that edits the name and
// saves the project when it loses the keyboard focus.
void draw_rename(const std::filesystem::path& folder, orv::core::Project& project, Instant& last_interaction,
                 bool& renaming, float width);
// Copy, Show in folder (both only with the exported file) and Edit, each `size` large.
void draw_actions(bool has_output, ImVec2 size, std::string& action);
// Delete take and Close.
void draw_delete_close(std::string& action);

// The status line's content by the export's state.
struct Status {
  enum Kind : std::uint8_t { Running, Failed, Ready } kind = Running;
  std::string text;
  float fraction = 0;  // of the progress bar (Running)
};
Status status_line(const std::optional<JobOutcome>& outcome, std::uint32_t progress,
                   const std::optional<std::string>& toast);
// The edited length as "m:ss", whole seconds.
std::string length_text(const orv::core::Project& project);
}  // namespace quick_share

namespace app {
// The delete-take worker (its own thread): waits 500 ms, removes the take folder when its
// extension is orvproj, then the exported file when given; failures are ignored.
void delete_take_thread(std::filesystem::path dir, std::optional<std::filesystem::path> exported);
// Builds and saves the project of a stopped take (project.json, events.json, thumb.png).
orv::Result<FinishedTake> finish_recording(orv::capture::CapturedRecording recording, std::string project_id);
}  // namespace app

}  // namespace lumivo
