// The operations of a take as the App runs them: the take's name and folder, the record
// sequence of the capture bar, the record-finish thread and the free names of exports.
// The flow reaches devices, the recorder and the main window through one process-wide
// table of calls (flow_seams) that tests replace.
//
//   app::record_from_bar(app);               // the bar's record button and the shortcut
//   auto saving = app::start_finish_thread(id, std::move(session));
//   saving.result.wait_for(0s);               // ready once the thread has ended
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/recorder.hpp>
#include <orv/capture/screen.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/app/export_job.hpp"
#include "orv/app/flow.hpp"
#include "orv/app/library.hpp"

namespace lumivo {

// The output file of a started job and its result slot: the name stays taken while the
// slot is empty.
struct HeldOutput {
  std::filesystem::path path;
  std::shared_ptr<const export_::ResultSlot> result;
};

namespace app {

struct FlowSeams {
  std::function<std::vector<orv::capture::DisplayInfo>()> list_displays;  // empty when listing fails
  std::function<std::vector<orv::capture::WindowInfo>()> list_windows;
  std::function<std::vector<std::string>()> list_microphones;
  std::function<std::vector<orv::capture::CameraInfo>()> list_cameras;
  std::function<std::optional<orv::capture::DisplayStill>(const orv::capture::DisplayInfo&)> grab_display;
  std::function<void()> hide_main_window;  // returns once the X server has it
  std::function<void()> show_main_window;  // shown, restored and raised
  std::function<void()> bring_to_front;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<Instant()> now;                                     // the steady clock
  std::function<std::chrono::system_clock::time_point()> wall_now;  // for the take's name and date
  std::function<std::uint8_t(const orv::capture::RecorderSession&)> recorder_warning;
  std::function<orv::Result<orv::capture::CapturedRecording>(orv::capture::RecorderSession)> stop_recorder;
  std::function<orv::Result<void>(const std::filesystem::path&, const orv::core::Project&, const orv::core::InputLog&)>
      make_thumbnail;
};

// The table in use; starts as default_flow_seams().
FlowSeams& flow_seams();
FlowSeams default_flow_seams();

// "%Y%m%d-%H%M%S" of the local time.
std::string take_stamp(std::chrono::system_clock::time_point t);

// The take id and folder: "rec-{stamp}" in library_dir with the extension orvproj, then
// "rec-{stamp}-{n}" from n = 2 while something of that name exists.
std::pair<std::string, std::filesystem::path> name_take(const std::filesystem::path& library_dir,
                                                        std::string_view stamp);

// The capture bar's record action (also the record shortcut over the bar): the window menu
// when a window is wanted but none is chosen; else the menu closes, and an area source runs
// the area picker while the others go Home and start the take.
void record_from_bar(App& app);

// The body of the record-finish thread: recorder stop, then finish_recording.
orv::Result<FinishedTake> record_finish_thread(std::string id, orv::capture::RecorderSession session);

// Starts the record-finish thread over a packaged task: the future is ready once the
// thread has ended; an exception leaving the body is held by it (the end without a result).
phase::Saving start_finish_thread(std::string id, orv::capture::RecorderSession session);

// Speech check of a take's microphone file: whether it holds less than 0.4 s of speech;
// none when the file cannot be read as WAV (the check is then skipped).
std::optional<bool> mic_is_quiet(const std::filesystem::path& wav);

// While a take is capturing: when the screen capture has failed, the take is stopped as
// the stop button would, and the error is kept for the quick share's toast. True when it
// stopped the take.
bool stop_on_capture_error(App& app);

// The quick share's first toast for a take that ended on a capture error ("rec-error").
std::optional<std::string> capture_error_toast(const ActiveRecording& recording);

// A free export name: the candidates of platform::unique_output_path in its order,
// skipping any that exists or that a job of this process still holds. Held entries whose
// slot has a result are forgotten first.
std::filesystem::path free_output_path(std::vector<HeldOutput>& held, const std::filesystem::path& folder,
                                       std::string_view title, std::string_view suffix, std::string_view extension);

// Keeps a started job's output path until its slot holds a result.
void hold_output(std::vector<HeldOutput>& held, std::filesystem::path path,
                 std::shared_ptr<const export_::ResultSlot> result);

}  // namespace app

namespace capture_bar {
// Whether the window picker shows a window: an empty query shows all, else the lower-cased
// title, failing that the lower-cased process name, contains the (already lower-cased) query.
bool window_matches(const orv::capture::WindowInfo& window, std::string_view query);
}  // namespace capture_bar

namespace library {
// The entries whose lower-cased name contains the search text, trimmed and lower-cased;
// a blank search keeps every entry. Copies, in the order of entries.
std::vector<LibraryEntry> filter(const std::vector<LibraryEntry>& entries, std::string_view search);
}  // namespace library

}  // namespace lumivo
