// The App's operations of a take: opening the capture bar, starting, stopping, the area
// picker's still, and the finish of a stopped take. UI thread, except finish_recording
// (the record-finish thread).
#include "orv/app/capture_flow.hpp"

#include <orv/base/log.hpp>
#include <orv/core/project.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "orv/app/app.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/platform.hpp"

namespace lumivo {
namespace fs = std::filesystem;
namespace cap = orv::capture;
namespace core = orv::core;

namespace {

// Moves App::mode from one screen to the next as a take is set up, started and ended, with outside
// effects going through app::flow_seams(). A toggle opens the source bar, which keeps the mode it
// covers in its back pointer; start_recording() then replaces the mode with an ActiveRecording in
// its countdown phase. stop_recording() either drops that countdown or hands the running session
// to the finish thread. The area picker is a detour that carries the same back pointer along.
// finish_recording() touches no App state and works on the values it is given.
spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// Fills the list once and then leaves it alone, so a list that already has entries is not
// refreshed here.
void list_displays_when_empty(App& app) {
  if (app.displays.empty()) app.displays = app::flow_seams().list_displays();
}

// The display at display_index, else the first; null without any.
const cap::DisplayInfo* chosen_display(const App& app) {
  // The pointer leads into app.displays, so it is valid only until that list is changed.
  if (app.display_index < app.displays.size()) return &app.displays[app.display_index];
  return app.displays.empty() ? nullptr : &app.displays.front();
}

}  // namespace

// Lists the devices or windows anew each time such a menu opens. The display menu shows the list
// already held.
void App::open_picker(BarMenu kind) {
  auto& seams = app::flow_seams();
  switch (kind) {
    case BarMenu::Windows:
      windows = seams.list_windows();
      break;
    case BarMenu::Microphones:
      microphones = seams.list_microphones();
      break;
    case BarMenu::Cameras:
      cameras = seams.list_cameras();
      break;
    case BarMenu::Displays:
    case BarMenu::None:
      break;
  }
  // A search typed for an earlier menu must not filter the newly opened one.
  window_search.clear();
  bar_menu = kind;
}

void App::toggle_recording(shell::Frame&) {
  // The cases are positions in the mode variant, so reordering its alternatives means changing
  // these numbers and the test for 4 below.
  switch (mode.index()) {
    case 1:  // SourceBar
      app::record_from_bar(*this);
      return;
    case 2:  // AreaPicker
      return;
    case 3:  // Recording
      stop_recording();
      return;
    default:
      break;
  }
  auto& seams = app::flow_seams();
  list_displays_when_empty(*this);
  windows = seams.list_windows();
  // A window closed since it was chosen is forgotten, so a stale handle does not stay selected.
  if (chosen_window && std::none_of(windows.begin(), windows.end(),
                                    [&](const cap::WindowInfo& w) { return w.window == *chosen_window; }))
    chosen_window.reset();
  SourceBarMode bar;
  if (mode.index() == 4)  // the quick share is dropped, its export runs on
    bar.back = std::make_unique<AppMode>(AppMode{HomeMode{}});
  else
    bar.back = std::make_unique<AppMode>(std::move(mode));
  // The old mode was moved into bar.back above. Doing this assignment first would destroy it, and
  // there would be nothing to go back to.
  mode.value = std::move(bar);
  bar_menu = BarMenu::None;
  seams.bring_to_front();
}

// Checks everything before it touches the mode: without a display, or with the chosen window gone,
// it sets a status text and leaves the current screen as it is. A display is needed even for a
// window take, because the options carry one.
void App::start_recording() {
  auto& seams = app::flow_seams();
  list_displays_when_empty(*this);
  if (display_index < displays.size())
    logger().info("start recording on {} ({}, {}x{} at {},{})", displays[display_index].name,
                  displays[display_index].id, displays[display_index].width, displays[display_index].height,
                  displays[display_index].x, displays[display_index].y);
  else
    logger().info("start recording on no display (index {})", display_index);

  const cap::DisplayInfo* display = chosen_display(*this);
  if (display == nullptr) {
    status = i18n::tr_args("rec-error", {{"error", "no display found"}});
    return;
  }
  cap::CaptureSource capture_source;
  switch (source) {
    case SourceKind::Display:
      capture_source = cap::CaptureSource::Display{};
      break;
    // The handle is looked up in the last listed windows, which also supplies the title. No choice
    // and a vanished window end the same way, with a request to pick one.
    case SourceKind::Window: {
      auto it = windows.end();
      if (chosen_window)
        it = std::find_if(windows.begin(), windows.end(),
                          [&](const cap::WindowInfo& w) { return w.window == *chosen_window; });
      if (it == windows.end()) {
        status = i18n::tr("home-pick-window");
        return;
      }
      capture_source = cap::CaptureSource::Window{it->title, it->window};
      break;
    }
    case SourceKind::Area:
      // An area take without an area becomes a visit to the picker, and no recording starts in
      // this call.
      if (!area) {
        grab_display_still(*display, nullptr);
        return;
      }
      capture_source = cap::CaptureSource::Area{area->x, area->y, area->width, area->height};
      break;
  }

  auto [id, dir] = app::name_take(library_dir, app::take_stamp(seams.wall_now()));

  ActiveRecording rec;
  // With the countdown switched off the take still enters this phase, with a deadline that is
  // already due. Switched on, the deadline lies 3 seconds ahead.
  rec.phase = phase::Countdown{prefs.countdown ? seams.now() + std::chrono::seconds(3) : seams.now()};
  rec.options.display = *display;
  rec.options.output_dir = std::move(dir);
  rec.options.mic = prefs.use_mic ? cap::MicChoice{true, prefs.mic} : cap::MicChoice{};
  rec.options.source = std::move(capture_source);
  rec.options.camera = nullptr;
  rec.options.fps = prefs.fps;
  rec.options.system_audio = prefs.system_audio;
  rec.id = std::move(id);
  rec.warning = cap::kNoWarning;
  mode.value = std::move(rec);
}

// Does nothing outside a recording, and nothing once the take is saving or has failed, so a second
// stop request has no effect.
void App::stop_recording() {
  logger().info("stop recording requested");
  auto* rec = std::get_if<ActiveRecording>(&mode.value);
  if (rec == nullptr) return;
  // No session exists during the countdown, so there is nothing to save and the app goes straight
  // home.
  if (std::holds_alternative<phase::Countdown>(rec->phase)) {
    mode.value = HomeMode{};
    return;
  }
  auto* capturing = std::get_if<phase::Capturing>(&rec->phase);
  if (capturing == nullptr) return;  // Saving, Failed
  // The recorder is asked before its session is moved away, and only when no warning is held yet,
  // so the first one is kept.
  if (rec->warning == cap::kNoWarning) rec->warning = app::flow_seams().recorder_warning(capturing->session);
  // The session is taken out first because assigning the new phase destroys the Capturing value
  // that held it. After that assignment, capturing dangles.
  cap::RecorderSession session = std::move(capturing->session);
  rec->phase = app::start_finish_thread(rec->id, std::move(session));
}

// Meant to be called from the source bar: any other mode is replaced by home. Without a display it
// returns before the mode is touched.
void App::pick_area() {
  list_displays_when_empty(*this);
  const cap::DisplayInfo* found = chosen_display(*this);
  if (found == nullptr) return;
  // A copy, so the value does not depend on the displays list staying unchanged.
  const cap::DisplayInfo display = *found;
  AppMode taken = std::move(mode);
  mode.value = HomeMode{};
  auto* bar = std::get_if<SourceBarMode>(&taken.value);
  if (bar == nullptr) return;  // the taken mode is dropped
  source = SourceKind::Area;
  bar_menu = BarMenu::None;
  area.reset();
  // The mode that the bar covered is passed on, so the picker can lead back to it.
  grab_display_still(display, std::move(bar->back));
}

void App::grab_display_still() {
  list_displays_when_empty(*this);
  if (const cap::DisplayInfo* display = chosen_display(*this)) grab_display_still(*display, nullptr);
}

// Blocks the calling thread while the window is hidden. The picker opens even when no still could
// be taken; back_to may be null.
void App::grab_display_still(const cap::DisplayInfo& display, std::unique_ptr<AppMode> back_to) {
  auto& seams = app::flow_seams();
  seams.hide_main_window();
  // The window needs a moment to leave the screen, or it would appear in the still.
  seams.sleep(std::chrono::milliseconds(180));
  std::optional<cap::DisplayStill> still;
  // A display with no width or height is not grabbed.
  if (display.width > 0 && display.height > 0) still = seams.grab_display(display);
  seams.show_main_window();
  AreaPick pick;
  pick.display = display;
  pick.back = std::move(back_to);
  mode.value = std::move(pick);
  // Cleared first, so a failed grab cannot leave the still of an earlier pick behind.
  area_still.reset();
  if (still) area_still = DisplayStill{still->width, still->height, std::move(still->pixels)};
}

// The project and its events must both be saved for the take to count as finished; the first
// failure is returned and later steps are skipped. A failed thumbnail is only logged.
orv::Result<FinishedTake> app::finish_recording(cap::CapturedRecording recording, std::string project_id) {
  auto& seams = flow_seams();
  const std::int64_t created_unix =
      std::chrono::duration_cast<std::chrono::seconds>(seams.wall_now().time_since_epoch()).count();
  const std::string date = platform::format_date(created_unix);
  std::string name = i18n::tr_args("qs-title-default", {{"date", date}});

  core::SourceInfo info;
  info.video_file = "screen.mp4";
  info.width = recording.size.first;
  info.height = recording.size.second;
  info.fps = recording.fps;
  info.duration = recording.duration;
  info.mic_file = recording.mic_file;
  // A track without a measured offset is placed at 0 seconds.
  info.mic_offset = recording.mic_offset.value_or(0.0);
  info.system_file = recording.system_file;
  info.system_offset = recording.system_offset.value_or(0.0);
  info.camera_file = recording.camera_file;
  info.camera_offset = recording.camera_offset.value_or(0.0);
  info.camera_size = recording.camera_size.value_or(cap::FrameSize{0, 0});
  info.source_name = recording.source_name;

  // A reference into recording, which therefore must not be moved as a whole before the last use
  // of dir.
  const fs::path& dir = recording.output_dir;
  core::Project project = core::project::new_from_recording(std::move(project_id), std::move(name), created_unix,
                                                            std::move(info), recording.input);
  if (project.source.mic_file) {
    // Muting follows the loudness check only when that check gives an answer; otherwise the
    // project keeps its own setting.
    if (auto quiet = mic_is_quiet(dir / *project.source.mic_file)) project.edit.mic_muted = *quiet;
  }
  if (auto r = core::project::save(project, dir, 0); !r) return std::unexpected(std::move(r.error()));
  if (auto r = core::project::save_events(dir, recording.input); !r) return std::unexpected(std::move(r.error()));
  if (auto r = seams.make_thumbnail(dir, project, recording.input); !r)
    logger().warn("thumbnail: {}", r.error().to_string());
  // The input events move out last, since the project, the events file and the thumbnail all read
  // them above.
  return FinishedTake{std::move(project), std::move(recording.input)};
}

}  // namespace lumivo
