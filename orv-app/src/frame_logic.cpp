// The per-frame logic step (App::logic) and the App operations it shares with the UI
// dispatch: return_home, the job result, the camera preview, the editor's export, the
// thumbnail cache and the delete-take worker.
#include <orv/base/log.hpp>

#include <cmath>
#include <cstdlib>
#include <thread>
#include <vector>

#include "orv/app/capture_flow.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/platform.hpp"

#define STB_IMAGE_STATIC
#define STB_IMAGE_IMPLEMENTATION
#define STBI_NO_STDIO_WARNINGS
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#endif
#include <stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace lumivo {
namespace fs = std::filesystem;
namespace cap = orv::capture;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// True only while a recording exists and its phase is Countdown. The hotkey step, the Escape
// registration and role_for share this test, so they agree on when a countdown runs.
bool in_countdown(const AppMode& mode) {
  const auto* rec = std::get_if<ActiveRecording>(&mode.value);
  return rec != nullptr && std::holds_alternative<phase::Countdown>(rec->phase);
}

analytics::Source source_of(const cap::CaptureSource& s) {
  if (std::holds_alternative<cap::CaptureSource::Window>(s.value)) return analytics::Source::Window;
  if (std::holds_alternative<cap::CaptureSource::Area>(s.value)) return analytics::Source::Area;
  return analytics::Source::Display;
}

// Countdown reached: the recorder starts with the lent camera.
void start_capture(App& app, ActiveRecording& rec) {
  auto& seams = app::frame_seams();
  logger().info("starting capture");
  auto& preview = app.camera_preview;
  // A camera that reports an error is not lent. The reset clears any camera already in the
  // options, so the recorder gets a working one or none.
  if (preview.capture && !preview.capture->error())
    rec.options.camera = preview.capture;
  else
    rec.options.camera.reset();
  // Must be read before the options' camera is reset below; after that it would be true whenever
  // the camera preference is on.
  const bool camera_missing = app.prefs.use_camera && !rec.options.camera;
  auto session = seams.start_recorder(rec.options);
  // The recorder has received its options by this point, so the recording keeps no hold on the
  // camera from here.
  rec.options.camera.reset();
  rec.warning = camera_missing ? static_cast<std::uint8_t>(cap::RecordWarning::Camera) : cap::kNoWarning;
  if (!session) {
    analytics::track(analytics::recording_failed(analytics::FailStage::Start));
    // The mode stays ActiveRecording on failure, so role_for still gives RecordBar and the error
    // text stays with the recording.
    rec.phase = phase::Failed{session.error().to_string()};
    return;
  }
  analytics::track(analytics::recording_started({
      .source = source_of(rec.options.source),
      .fps = rec.options.fps,
      .mic = rec.options.mic.enabled,
      .system_audio = rec.options.system_audio,
      .camera = camera_missing ? false : app.prefs.use_camera,
      .countdown = app.prefs.countdown,
  }));
  rec.phase = phase::Capturing{std::move(*session)};
}

// The save thread has ended (or has no future to wait for): the take becomes a quick share.
void finish_save(App& app, ActiveRecording& rec, shell::Frame&) {
  auto& seams = app::frame_seams();
  logger().info("recording saved");
  auto saving = std::move(std::get<phase::Saving>(rec.phase));
  // A defined phase while the work runs: if no result arrives, the early return below leaves the
  // recording as Failed and not as a moved-out Saving.
  rec.phase = phase::Failed{};
  // rec lives inside app.mode.value and is destroyed when the quick share is assigned below. The
  // folder, the warning and the toast text are therefore taken out first.
  const fs::path dir = rec.options.output_dir;
  const std::uint8_t warning = rec.warning;
  std::optional<std::string> capture_error_toast = app::capture_error_toast(rec);
  std::optional<orv::Result<FinishedTake>> result;
  if (saving.result.valid()) {
    try {
      result = saving.result.get();
    } catch (...) {  // the body threw, or never set its result
    }
  }
  // A std::thread destroyed while joinable terminates the program, so the join stands before every
  // return. The caller arrives with a ready or invalid future, so no long wait on the result is
  // left.
  if (saving.thread.joinable()) saving.thread.join();

  // Two levels of failure: an empty optional means that no result was delivered at all, while a
  // Result holding an error means that the save ran and reported why it failed.
  if (!result) {
    app.status = "recording thread panicked";
    return;
  }
  if (!*result) {
    analytics::track(analytics::recording_failed(analytics::FailStage::Save));
    if (auto* still = std::get_if<ActiveRecording>(&app.mode.value))
      still->phase = phase::Failed{result->error().to_string()};
    return;
  }
  auto [project, input] = std::move(**result);
  analytics::track(analytics::recording_saved(project.source.duration));
  const fs::path thumb = dir / "thumb.png";
  const fs::path output = app::free_output_path(app.held_outputs, app.library_dir / "Exports", project.name, "", "mp4");
  const export_::ExportSettings settings{1080, 60, export_::ExportQuality::Social, export_::ExportFormat::Mp4};
  // The job gets its own copy of the project, because the quick share takes the original below.
  // The output path is chosen against held_outputs before the job starts and entered there
  // afterwards, together with the job's result slot.
  JobHandles job = seams.spawn_export(dir, project, std::move(input), settings, output);
  app::hold_output(app.held_outputs, output, job.result);
  auto cover = library::thumbnail_texture(app, thumb);
  QuickShareState qs;
  qs.cover = cover;
  qs.folder = dir;
  qs.project = std::move(project);
  qs.last_interaction = seams.now();
  qs.export_job = std::move(job);
  app.mode.value = std::move(qs);  // the recording goes
  app.entries = library::scan(app.library_dir);
  auto* q = std::get_if<QuickShareState>(&app.mode.value);
  if (q != nullptr && capture_error_toast) {
    q->toast = std::move(capture_error_toast);  // the capture's end comes before any warning
  } else if (q != nullptr && warning != cap::kNoWarning) {
    // The warning byte is the lookup key for its text; a key with empty text shows no toast.
    std::string text = i18n::tr0(warning);
    if (!text.empty()) q->toast = std::move(text);
  }
}

bool main_window_known(const shell::Frame& frame) { return frame.x11_window.has_value() || app::main_window(); }

}  // namespace

// The table is indexed by the role's value, so its order must follow the WindowRole constants. A
// value of 8 or more gives "none".
std::string_view role::name(WindowRole r) {
  static constexpr std::string_view kNames[] = {"Home",   "Countdown",  "RecordBar", "QuickShare",
                                                "Editor", "AreaPicker", "SourceBar", "SourcePicker"};
  return r < std::size(kNames) ? kNames[r] : std::string_view("none");
}

// The steps run in a fixed order and each reads the mode afresh, because an earlier one may have
// replaced it. A pointer taken into mode.value is not valid once the mode is assigned.
void App::logic(shell::Frame& frame) {
  auto& seams = app::frame_seams();

  // 1. Hotkeys.
  for (;;) {
    // Drains the queue, so several presses within one frame are handled in turn, each seeing the
    // mode the previous one left.
    auto id = hotkey_ids.try_recv();
    if (!id) break;
    logger().info("hotkey {} (esc {}) in role {}", *id, kEscapeHotkey, role::name(app::role_for(mode, bar_menu)));
    if (*id == kEscapeHotkey) {
      // Nothing is being captured during a countdown, so replacing the mode is enough to cancel
      // it. In other modes the Escape hotkey does nothing.
      if (in_countdown(mode)) mode.value = HomeMode{};
    } else if (*id == kShowWindowHotkey) {
      // The quick share and the source bar give way to Home; a recording, the area picker and the
      // editor keep their mode when the window is shown.
      if (std::holds_alternative<QuickShareState>(mode.value) || std::holds_alternative<SourceBarMode>(mode.value))
        mode.value = HomeMode{};
      if (main_window_known(frame)) seams.show_window(frame);
      role = kNoRole;
    } else {
      toggle_recording(frame);
    }
  }

  // 2. Escape registration follows the countdown.
  const bool counting = in_countdown(mode);
  // Acts on changes only. Coming after the hotkeys, it releases Escape in the same frame in which
  // a countdown is cancelled there. A failed registration leaves esc_registered false, so it is
  // tried again each frame while the countdown lasts.
  if (counting != esc_registered && shortcut_manager) {
    if (counting) {
      auto r = seams.register_hotkey(*this, kEscapeHotkey);
      logger().info("esc hotkey registered=true: {}",
                    r ? std::string("ok") : fmt::format("hotkey {}: {}", kEscapeHotkey, r.error().to_string()));
      esc_registered = r.has_value();
    } else {
      seams.unregister_hotkey(*this, kEscapeHotkey);
      logger().info("esc hotkey registered=false: ok");
      esc_registered = false;
    }
  }

  // 3. Tray commands, all pending ones in the order received.
  if (tray_commands) {
    // The queue is emptied before any command runs, so close_tray is called after this frame's
    // last read from it.
    std::vector<TrayCommand> pending;
    for (;;) {
      auto c = tray_commands->try_recv();
      if (!c) break;
      pending.push_back(*c);
    }
    for (TrayCommand c : pending) {
      if (c == 0) {  // Open
        frame.send(shell::cmd::Minimized{false});
        role = kNoRole;
      } else if (c == 1) {  // Record
        if (main_window_known(frame) && !frame.state.visible) seams.show_without_activating(frame);
        toggle_recording(frame);
      } else if (c == 2) {  // Quit
        // Set before Close is sent: step 4 cancels close requests for as long as this flag is
        // false.
        quit_requested = true;
        seams.close_tray();
        frame.send(shell::cmd::Close{});
      }
    }
  }

  // 4. A close request never ends the program, unless the tray's Quit came first.
  if (!quit_requested && frame.close_requested) {
    frame.send(shell::cmd::CancelClose{});
    // During a recording the close is only cancelled and the recording goes on. Otherwise the
    // editor saves first, since return_home replaces the mode and the editor state with it.
    if (!std::holds_alternative<ActiveRecording>(mode.value)) {
      if (auto* editor = std::get_if<EditorState>(&mode.value)) editor->autosave();
      entries = library::scan(library_dir);
      return_home(frame);
    }
  }

  // 5. Capture exclusion, at most once per 0.7 s.
  const Instant now = seams.now();
  if (now - last_exclusion > std::chrono::milliseconds(700)) {
    // Only the presence of the variable counts: set to any value, even an empty one, it turns the
    // exclusion off.
    seams.exclude_own_windows(std::getenv("ORV_ALLOW_CAPTURE") == nullptr);
    last_exclusion = now;
  }

  // 6. The recording's timed steps.
  if (auto* rec = std::get_if<ActiveRecording>(&mode.value)) {
    // One phase step per frame: a recording that starts capturing here is checked for capture
    // errors from the next frame on.
    if (const auto* cd = std::get_if<phase::Countdown>(&rec->phase); cd != nullptr && now >= cd->deadline) {
      start_capture(*this, *rec);
    } else if (std::holds_alternative<phase::Capturing>(rec->phase)) {
      app::stop_on_capture_error(*this);
    } else if (auto* saving = std::get_if<phase::Saving>(&rec->phase)) {
      // wait_for on an invalid future is undefined, so validity is tested first. The zero timeout
      // polls without blocking the frame.
      const bool done =
          !saving->result.valid() || saving->result.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
      if (done) finish_save(*this, *rec, frame);
    }
    // Asks for a frame about every 0.1 s, so the deadline and the save are noticed without any
    // user input. finish_save may have destroyed rec by now, so only frame is used here.
    frame.request_repaint_after(0.1);
  }

  // 7. The quick share closes itself once its export ended and it was left idle.
  if (auto* qs = std::get_if<QuickShareState>(&mode.value)) {
    // The first sight of a result restarts the idle clock. An export that takes 50 s, left
    // untouched, closes the quick share about 80 s after it opened, not at 50 s.
    if (!qs->export_done && qs->export_job.result && app::poll_job_result(*qs->export_job.result)) {
      qs->export_done = true;
      qs->last_interaction = seams.now();
    }
    if (!qs->pinned && !qs->renaming && seams.now() - qs->last_interaction > std::chrono::seconds(30)) {
      // A finished export is required, whether it succeeded or failed. The return skips the
      // remaining steps; return_home has already applied the Home role.
      if (qs->export_job.result && app::poll_job_result(*qs->export_job.result)) return_home(frame);
    }
  }

  // 8. Devices.
  seams.devices_update(*this, frame);

  // 9. The window role of the mode; none for a minimised home window.
  if (!(std::holds_alternative<HomeMode>(mode.value) && frame.state.minimized))
    seams.apply_window_role(*this, frame, app::role_for(mode, bar_menu));
}

void App::return_home(shell::Frame& frame) {
  auto& seams = app::frame_seams();
  app::stop_camera_preview(camera_preview);
  camera_preview.pending.reset();
  camera_preview.wanted.reset();
  mic_meter.capture.reset();
  mic_meter.pending.reset();
  mic_meter.device.reset();
  mic_meter.level = 0;
  mic_meter.silent_since.reset();
  bar_menu = BarMenu::None;
  window_search.clear();
  area_still.reset();
  // The picker's mode holds the texture handle, so it is freed before the mode is replaced.
  if (auto* pick = std::get_if<AreaPick>(&mode.value); pick != nullptr && pick->still && *pick->still)
    seams.free_texture(*pick->still);
  mode.value = HomeMode{};
  // Applied here directly, since step 9 leaves a minimised home window alone. With a tray the
  // window is hidden; without one it is only minimised.
  seams.apply_window_role(*this, frame, role::Home);
  if (tray_commands)
    frame.send(shell::cmd::Visible{false});
  else
    frame.send(shell::cmd::Minimized{true});
  role_corrections = 30;
}

namespace app {

// Empty while the job runs. Afterwards it holds the outcome, which is either the output path or an
// error.
std::optional<JobOutcome> poll_job_result(const export_::ResultSlot& slot) { return slot.get(); }

void stop_camera_preview(CameraPreview& preview) {
  preview.capture.reset();
  preview.error.reset();
  if (preview.texture) {
    if (*preview.texture) frame_seams().free_texture(*preview.texture);
    preview.texture.reset();
  }
}

// The editor takes over the handles of the running export, so its result and cancel flag outlive
// the quick share that started it.
void hand_export_to_editor(EditorState& editor, const JobHandles& job) {
  editor.export_job.reset();
  editor.export_job = job;
}

// Switches on the variant's index, so the case numbers follow the order of AppMode's alternatives.
// App::draw_frame uses the same numbers; reordering the variant means changing both.
WindowRole role_for(const AppMode& mode, BarMenu bar_menu) {
  switch (mode.index()) {
    case 0:
      return role::Home;
    case 1:
      return bar_menu == BarMenu::None ? role::SourceBar : role::SourcePicker;
    case 2:
      return role::AreaPicker;
    case 3:
      // The Capturing, Saving and Failed phases all share the record bar.
      return in_countdown(mode) ? role::Countdown : role::RecordBar;
    case 4:
      return role::QuickShare;
    default:
      return role::Editor;
  }
}

// Expects a as the top left corner; a reversed pair gives a negative size, which ends as 16. With
// a = (10.5, 20), b = (110.5, 25) and ppp = 1.5 the result is x 16, y 30, width 150, and height
// 7.5, rounded to 8 and raised to 16.
AreaRect area_of_selection(ImVec2 a, ImVec2 b, float ppp) {
  auto finite_or_zero = [](float v) { return std::isnan(v) ? 0.0 : static_cast<double>(v); };
  const double p = finite_or_zero(ppp);
  const double x0 = finite_or_zero(a.x), y0 = finite_or_zero(a.y);
  const double x1 = finite_or_zero(b.x), y1 = finite_or_zero(b.y);
  auto pixels = [](double v) -> std::uint32_t {
    if (std::isnan(v)) return 0;
    v = std::round(v);  // half away from zero
    if (v <= 0) return 0;
    // Converting a double outside the target's range is undefined, so both ends are clamped. The
    // NaN test above also catches infinity minus infinity, which finite_or_zero lets through.
    if (v >= 4294967295.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
  };
  AreaRect r;
  r.x = pixels(x0 * p);
  r.y = pixels(y0 * p);
  // The size is rounded from the difference, not from the rounded corners. From 10.4 to 30.6 at
  // scale 1 this gives x 10 and width 20, so the right edge is 30 and not 31.
  r.width = std::max<std::uint32_t>(pixels((x1 - x0) * p), 16);
  r.height = std::max<std::uint32_t>(pixels((y1 - y0) * p), 16);
  return r;
}

// The extension test guards a recursive delete: any other folder is refused. The return value
// reports that test, not whether the removal succeeded.
bool remove_take_folder(const fs::path& dir) {
  if (!library::has_take_extension(dir)) return false;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return true;
}

// Runs detached, so it owns its paths by value. The wait gives an export cancelled just before
// time to stop before its folder goes.
void delete_take_thread(fs::path dir, std::optional<fs::path> exported) {
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  remove_take_folder(dir);
  if (exported) {
    std::error_code ec;
    fs::remove(*exported, ec);
  }
}

}  // namespace app

// Failures are not cached, so a missing or unreadable image is tried again on the next call.
std::optional<ImTextureID> library::thumbnail_texture(App& app, const fs::path& path) {
  if (auto it = app.thumbnails.find(path); it != app.thumbnails.end() && it->second) return it->second;
  auto& seams = app::frame_seams();
  const std::string file = path.string();
  int w = 0, h = 0, comp = 0;
  // Reads the header only, so an oversized image is refused before memory for its pixels is
  // allocated.
  if (stbi_info(file.c_str(), &w, &h, &comp) == 0 || w <= 0 || h <= 0) return std::nullopt;
  const std::uint64_t side = seams.max_texture_side();
  constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;
  // Widened to 64 bits before multiplying, so the product cannot overflow. 8192 x 8192 is exactly
  // the limit and passes; 16384 x 16384 is refused even where the texture side allows it.
  if (static_cast<std::uint64_t>(w) > side || static_cast<std::uint64_t>(h) > side ||
      static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h) > kMaxPixels)
    return std::nullopt;
  // The final 4 forces RGBA whatever the file holds, which is why the copy below counts four bytes
  // per pixel; comp receives the file's own channel count.
  stbi_uc* pixels = stbi_load(file.c_str(), &w, &h, &comp, 4);
  if (pixels == nullptr) return std::nullopt;
  shell::Image image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  image.rgba.assign(pixels, pixels + static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  stbi_image_free(pixels);
  ImTextureID id = seams.upload_texture(image);
  if (!id) return std::nullopt;
  app.thumbnails[path] = id;
  return id;
}

// Frees the textures themselves, so an id handed out earlier, such as a quick share's cover, must
// not be drawn afterwards.
void library::clear_thumbnails(App& app) {
  auto& seams = app::frame_seams();
  for (auto& [path, tex] : app.thumbnails)
    if (tex && *tex) seams.free_texture(*tex);
  app.thumbnails.clear();
}

}  // namespace lumivo
