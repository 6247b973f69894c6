// The take's name, the record sequence of the capture bar, the record-finish thread, the
// window and library filters and the free export names.
#include "orv/app/capture_flow.hpp"

#include <orv/base/log.hpp>
#include <orv/capture/audio.hpp>
#include <orv/core/audio.hpp>
#include <orv/core/voice.hpp>
#include <orv/media/decoder.hpp>

#include <fmt/format.h>

#include <ctime>
#include <future>
#include <system_error>
#include <thread>

#include "orv/app/app.hpp"
#include "orv/app/export_thumb.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/platform.hpp"
#include "orv/app/text_case.hpp"
#include "orv/app/tray.hpp"

namespace lumivo {
namespace fs = std::filesystem;
namespace cap = orv::capture;

namespace app {

// The main window's calls (capture_flow_x11.cpp).
void hide_window_now(std::uint32_t window);
void show_window_now(std::uint32_t window);

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// Something of that name is there (a dangling link counts).
bool name_taken(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow the link, so a dangling one reports its own type and not
  // not_found.
  return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

}  // namespace

// The real implementations behind the capture flow's outside calls: screen, devices, window,
// clocks, recorder and thumbnail. Each is a replaceable function in FlowSeams.
FlowSeams default_flow_seams() {
  FlowSeams s;
  s.list_displays = [] {
    auto r = cap::screen::list_displays();
    // A failed listing becomes an empty list; the error itself is dropped here.
    return r ? std::move(*r) : std::vector<cap::DisplayInfo>{};
  };
  s.list_windows = [] { return cap::screen::list_windows(); };
  s.list_microphones = [] { return cap::AudioCapture::list_inputs(); };
  s.list_cameras = [] { return cap::CameraCapture::list_devices(); };
  s.grab_display = [](const cap::DisplayInfo& d) { return cap::screen::grab_display(d); };
  s.hide_main_window = [] {
    if (auto w = main_window()) hide_window_now(*w);
  };
  s.show_main_window = [] {
    if (auto w = main_window()) show_window_now(*w);
  };
  s.bring_to_front = [] { tray::bring_to_front(); };
  s.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.wall_now = [] { return std::chrono::system_clock::now(); };
  s.recorder_warning = [](const cap::RecorderSession& session) { return cap::recorder::warning(session); };
  s.stop_recorder = [](cap::RecorderSession session) { return cap::recorder::stop(std::move(session)); };
  s.make_thumbnail = [](const fs::path& dir, const orv::core::Project& p, const orv::core::InputLog& log) {
    return export_::make_thumbnail(dir, p, log);
  };
  return s;
}

// One set for the whole process, handed out by mutable reference. The record-finish thread reads
// it too, so a replacement has to be in place before that thread starts.
FlowSeams& flow_seams() {
  static FlowSeams seams = default_flow_seams();
  return seams;
}

// Local time to the second, as year, month and day, a hyphen, then hours, minutes and seconds: 15
// characters for a four-digit year. Two takes in the same second get the same stamp, which
// name_take resolves.
std::string take_stamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // The reentrant form fills our own tm, so other threads' time conversions cannot overwrite it.
  localtime_r(&secs, &tm);
  char buf[32];
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
  return std::string(buf, n);
}

// For a stamp S this tries rec-S.orvproj, then rec-S-2.orvproj, rec-S-3.orvproj and so on. The id
// and the directory always carry the same number. Nothing is created here, so the name is only
// free at the moment of the check.
std::pair<std::string, fs::path> name_take(const fs::path& library_dir, std::string_view stamp) {
  std::string id = fmt::format("rec-{}", stamp);
  fs::path dir = library_dir / fmt::format("{}.{}", id, "orvproj");
  for (unsigned n = 2; name_taken(dir); ++n) {
    id = fmt::format("rec-{}-{}", stamp, n);
    dir = library_dir / fmt::format("{}.{}", id, "orvproj");
  }
  return {std::move(id), std::move(dir)};
}

// The record button's sequence. A window source without a usable choice (none, or id 0) opens the
// window picker and leaves the mode alone; an area source goes on to the area picker; otherwise
// the recording starts at once.
void record_from_bar(App& app) {
  if (app.source == SourceKind::Window && (!app.chosen_window || *app.chosen_window == 0)) {
    app.open_picker(BarMenu::Windows);
    return;
  }
  app.bar_menu = BarMenu::None;
  if (app.source == SourceKind::Area) {
    app.pick_area();
    return;
  }
  app.mode.value = HomeMode{};  // the bar and its return-to mode go
  app.start_recording();
}

// The body of the record-finish thread: stops the recorder, then turns the recording into a
// finished take under id. A failed stop is passed on as the error and finish_recording is not
// called.
orv::Result<FinishedTake> record_finish_thread(std::string id, cap::RecorderSession session) {
  auto recording = flow_seams().stop_recorder(std::move(session));
  if (!recording) return std::unexpected(std::move(recording.error()));
  return finish_recording(std::move(*recording), std::move(id));
}

// The caller gets the thread and the future of its result together in Saving.
phase::Saving start_finish_thread(std::string id, cap::RecorderSession session) {
  std::packaged_task<orv::Result<FinishedTake>(std::string, cap::RecorderSession)> task(record_finish_thread);
  phase::Saving saving;
  // The future has to be taken before the task is moved into the thread below.
  saving.result = task.get_future();
  try {
    saving.thread = std::jthread(std::move(task), std::move(id), std::move(session));
  } catch (const std::system_error& e) {
    // The task and the session went with the thread's arguments: the session's files are
    // completed, and the future holds a broken promise (the end without a result).
    logger().error("record-finish thread could not start: {}", e.what());
  }
  return saving;
}

// nullopt means that the file could not be decoded, which is different from a quiet microphone.
// Less than 0.4 seconds of detected speech counts as quiet: 0.3 gives true, 0.4 itself is no
// longer below the limit.
std::optional<bool> mic_is_quiet(const fs::path& wav) {
  auto decoded = orv::media::decoder::read_wav(wav);
  if (!decoded) return std::nullopt;
  const orv::core::AudioTrack track = orv::core::audio::load_track(*decoded);
  return orv::core::voice::speech_seconds(track) < 0.4;
}

// Does something only while a take is in its capturing phase and its session reports an error;
// returns true when it has stopped the take.
bool stop_on_capture_error(App& app) {
  auto* rec = std::get_if<ActiveRecording>(&app.mode.value);
  if (rec == nullptr) return false;
  auto* capturing = std::get_if<phase::Capturing>(&rec->phase);
  if (capturing == nullptr) return false;
  auto error = capturing->session.capture_error();
  if (!error) return false;
  logger().warn("screen capture failed during the take: {}", *error);
  // rec points into app.mode.value, so the error is stored before stop_recording gets to work on
  // the app.
  rec->capture_error = std::move(error);
  app.stop_recording();
  return true;
}

std::optional<std::string> capture_error_toast(const ActiveRecording& recording) {
  if (!recording.capture_error) return std::nullopt;
  return i18n::tr_args("rec-error", {{"error", *recording.capture_error}});
}

// Finds a name that is neither on disk nor promised to an export still running. With title "Demo"
// and extension "mp4" the candidates are "Demo.mp4", "Demo (2).mp4", "Demo (3).mp4"; a suffix is
// added to the title after a space.
fs::path free_output_path(std::vector<HeldOutput>& held, const fs::path& folder, std::string_view title,
                          std::string_view suffix, std::string_view extension) {
  // Entries whose export has a result, or that have no result slot, are let go first. From then on
  // only the disk decides about their names.
  std::erase_if(held, [](const HeldOutput& h) { return !h.result || h.result->get().has_value(); });
  auto is_held = [&](const fs::path& p) {
    for (const auto& h : held)
      if (h.path == p) return true;
    return false;
  };
  const std::string stem = suffix.empty() ? platform::sanitize_file_name(title)
                                          : fmt::format("{} {}", platform::sanitize_file_name(title), suffix);
  fs::path candidate = folder / fmt::format("{}.{}", stem, extension);
  for (unsigned n = 2; name_taken(candidate) || is_held(candidate); ++n)
    candidate = folder / fmt::format("{} ({}).{}", stem, n, extension);
  return candidate;
}

// The counterpart of free_output_path: the chosen path is held until its result arrives. Without
// it, a second export of the same title could get the same name before the first file exists.
void hold_output(std::vector<HeldOutput>& held, fs::path path, std::shared_ptr<const export_::ResultSlot> result) {
  held.push_back({std::move(path), std::move(result)});
}

}  // namespace app

// query must already be lower case, as only the title and the process name are lowered here. An
// empty query matches every window.
bool capture_bar::window_matches(const cap::WindowInfo& window, std::string_view query) {
  if (query.empty()) return true;
  if (text::to_lower(window.title).find(query) != std::string::npos) return true;
  return text::to_lower(window.process).find(query) != std::string::npos;
}

// Lowers and trims the search text itself, unlike window_matches. A search of blanks only returns
// all entries; otherwise the matches keep their order.
std::vector<LibraryEntry> library::filter(const std::vector<LibraryEntry>& entries, std::string_view search) {
  const std::string query = text::to_lower(text::trim_space(search));
  if (query.empty()) return entries;
  std::vector<LibraryEntry> kept;
  for (const auto& e : entries)
    if (text::to_lower(e.name).find(query) != std::string::npos) kept.push_back(e);
  return kept;
}

}  // namespace lumivo
