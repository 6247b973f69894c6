// The App: construction, the UI step, the clear colour and the helpers of start-up.
#include "orv/app/app.hpp"

#include <orv/base/log.hpp>
#include <orv/core/json.hpp>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "orv/app/assets.hpp"
#include "orv/app/fonts.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/tray.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo {
namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// -1 stands for no window yet. The signed 64-bit type holds any 32-bit window id beside that mark.
std::atomic<std::int64_t> g_main_window{-1};

// hex is 0xRRGGBB: for 0xF5F5F7 the red byte is 245, which gives about 0.96.
ImVec4 rgb(std::uint32_t hex, float alpha = 1) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

}  // namespace

// The dark theme with the program's colours, radii and spacing.
void app::apply_theme(ImGuiStyle& style) {
  // ImGui's own dark set comes first, so that colours not assigned below still have a fitting
  // value.
  ImGui::StyleColorsDark(&style);
  ImVec4* c = style.Colors;
  c[ImGuiCol_Text] = rgb(0xF5F5F7);
  c[ImGuiCol_TextDisabled] = rgb(0x8E8E93);
  c[ImGuiCol_WindowBg] = rgb(0x232325);
  c[ImGuiCol_ChildBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PopupBg] = rgb(0x232325);
  c[ImGuiCol_Border] = rgb(0x38383A);
  c[ImGuiCol_BorderShadow] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_FrameBg] = rgb(0x1C1C1E);  // text fields and sunken areas
  c[ImGuiCol_FrameBgHovered] = rgb(0x1C1C1E);
  c[ImGuiCol_FrameBgActive] = rgb(0x1C1C1E);
  c[ImGuiCol_TitleBg] = rgb(0x232325);
  c[ImGuiCol_TitleBgActive] = rgb(0x232325);
  c[ImGuiCol_TitleBgCollapsed] = rgb(0x232325);
  c[ImGuiCol_MenuBarBg] = rgb(0x232325);
  c[ImGuiCol_ScrollbarBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ScrollbarGrab] = rgb(0x48484A);
  c[ImGuiCol_ScrollbarGrabHovered] = rgb(0x5A5A5E);
  c[ImGuiCol_ScrollbarGrabActive] = rgb(0x6A6A6E);
  c[ImGuiCol_CheckMark] = rgb(0xF5F5F7);
  c[ImGuiCol_SliderGrab] = rgb(0xF5F5F7);
  c[ImGuiCol_SliderGrabActive] = rgb(0xFFFFFF);
  c[ImGuiCol_Button] = rgb(0x2C2C2E);
  c[ImGuiCol_ButtonHovered] = rgb(0x3A3A3C);
  c[ImGuiCol_ButtonActive] = rgb(0x48484A);
  c[ImGuiCol_Header] = rgb(0x3A3A3C);  // an open combo box or menu item
  c[ImGuiCol_HeaderHovered] = rgb(0x3A3A3C);
  c[ImGuiCol_HeaderActive] = rgb(0x48484A);
  c[ImGuiCol_Separator] = rgb(0x38383A);
  c[ImGuiCol_SeparatorHovered] = rgb(0x38383A);
  c[ImGuiCol_SeparatorActive] = rgb(0x38383A);
  c[ImGuiCol_ResizeGrip] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripHovered] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_ResizeGripActive] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_Tab] = rgb(0x2C2C2E);
  c[ImGuiCol_TabHovered] = rgb(0x3A3A3C);
  c[ImGuiCol_TabActive] = rgb(0x48484A);
  c[ImGuiCol_TableRowBgAlt] = rgb(0x2C2C2E);  // the faint background of striped rows
  c[ImGuiCol_TextSelectedBg] = rgb(0x5B4BC4);
  c[ImGuiCol_NavHighlight] = rgb(0x9D8CFF);
  // The dialogs draw their own backdrop, black at alpha 100 (ImGui's fades in over frames).
  c[ImGuiCol_ModalWindowDimBg] = ImVec4(0, 0, 0, 0);
  c[ImGuiCol_PlotHistogram] = rgb(0x9D8CFF);
  style.WindowRounding = 12;
  style.ChildRounding = 12;
  style.PopupRounding = 10;
  style.FrameRounding = 7;
  style.GrabRounding = 7;
  style.ScrollbarRounding = 7;
  style.TabRounding = 7;
  style.WindowBorderSize = 1;
  style.PopupBorderSize = 1;
  style.FrameBorderSize = 0;
  style.ItemSpacing = ImVec2(8, 8);
  // Buttons pad 12 x 6; ImGui's frames have no minimum height, so the vertical padding
  // gives interactive widgets their height of 30 at the 13 px body size.
  style.FramePadding = ImVec2(12, 8.5f);
  style.WindowPadding = ImVec2(6, 6);
  style.GrabMinSize = 12;
  style.AntiAliasedFill = true;
  style.AntiAliasedLines = true;
}

namespace {

// The characters the message resource uses, so that every one has a glyph.
std::string glyph_text() { return std::string(assets::messages_ftl()); }

}  // namespace

std::unique_ptr<App> App::create(ImGuiContext* ui, fs::path library_dir,
                                 std::vector<orv::capture::DisplayInfo> displays,
                                 std::vector<std::string> microphones) {
  auto app = std::make_unique<App>();
  // A null ui skips the fonts and the theme, so an App can be built without an ImGui context.
  if (ui != nullptr) {
    ImGui::SetCurrentContext(ui);
    fonts::install(glyph_text());
    app::apply_theme(ImGui::GetStyle());
  }
  app->library_dir = std::move(library_dir);
  // From here on the path is read from app->library_dir, because the parameter has been moved
  // from.
  auto shortcuts = app::setup_shortcuts(app->library_dir, app::create_shortcut_manager());
  app->shortcut_manager = std::move(shortcuts.manager);
  app->hotkey_ids = std::move(shortcuts.ids);
  app->shortcut_index = shortcuts.index;
  app::remove_partial_exports(app->library_dir / "Exports");
  // The index must be found before the next line moves the list away. The microphones follow the
  // same rule: load_record_prefs reads them first and the App takes them afterwards.
  app->display_index = app::primary_index(displays);
  app->displays = std::move(displays);
  app->usage_prefs = analytics::load_prefs(app->library_dir);
  auto loaded = devices::load_record_prefs(app->library_dir, microphones);
  app->prefs = std::move(loaded.prefs);
  app->saved_prefs = std::move(loaded.saved);
  app->microphones = std::move(microphones);
  auto now = std::chrono::steady_clock::now();
  app->role_applied_at = now;
  app->entries = library::scan(app->library_dir);
  // Set ten seconds into the past, so that this much time already seems to have gone by when it is
  // first compared with the clock.
  app->last_exclusion = now - std::chrono::seconds(10);
  return app;
}

// The same shade as the theme's text fields, 0x1C1C1E: 28, 28 and 30 of 255.
std::array<float, 4> App::clear_color() const { return {28.0f / 255.0f, 28.0f / 255.0f, 30.0f / 255.0f, 1.0f}; }

void App::ui(shell::Frame& frame) {
  frame.send(shell::cmd::Title{"Lumivo"});
  // This work waits for the first frame because the window id arrives with the frame. It is done
  // once, whether or not that frame has an X11 window.
  if (!first_frame_done) {
    if (frame.x11_window) {
      // The dark frame; rounded corners and a border colour have no X11 form.
      shell::set_dark_theme_variant("dark");
      std::int64_t expected = -1;
      // The exchange succeeds only while the value is still -1, so the first window stays the main
      // one.
      g_main_window.compare_exchange_strong(expected, *frame.x11_window);
      tray_commands = tray::spawn_tray(tray::menu_labels(shortcut_index));
    }
    first_frame_done = true;
  }
  draw_frame(frame);
  devices::draw_bubble(*this, frame);  // only when the bubble has no window of its own
  ui_kit::end_frame(frame);

  if (test_state_path) {
    std::string state = app::test_state_json(*this, frame.x11_window);
    // The file is written only when the state differs from the last one written. The frame number
    // is left out of the comparison, as it would make each frame look new.
    if (state != test_state_written) {
      test_state_written = state;
      // The frame number goes in front; the rest decides whether anything changed.
      std::string text = "{\"frame\":" + std::to_string(frame.number) + "," + state.substr(1);
      // The text goes to a neighbouring file that is then renamed over the target, so a reader
      // finds either the old state or the new one in full.
      fs::path tmp = *test_state_path;
      tmp += ".tmp";
      {
        // The inner block closes the stream, and so flushes it, before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
      }
      // The overload with an error code does not throw; a failed rename is ignored and the program
      // goes on.
      std::error_code ec;
      fs::rename(tmp, *test_state_path, ec);
    }
  }
}

namespace app {

std::size_t primary_index(std::span<const orv::capture::DisplayInfo> displays) {
  for (std::size_t i = 0; i < displays.size(); ++i)
    if (displays[i].primary) return i;
  // Without a primary display the first one is taken. An empty list gives 0 too, which is then no
  // valid index, so callers must check the list.
  return 0;
}

// The requested name comes first, then "segoe" if it is registered, then the defaults in their
// order. For "x", true and the defaults a and b the result is x, segoe, a, b. Duplicates are not
// removed.
std::vector<std::string> font_family(std::string_view name, bool segoe_registered,
                                     std::span<const std::string> default_family) {
  std::vector<std::string> out{std::string(name)};
  if (segoe_registered) out.emplace_back("segoe");
  out.insert(out.end(), default_family.begin(), default_family.end());
  return out;
}

bool is_partial_export(std::string_view name) {
  // 12 is the length of ".partial.mp4" and of ".partial.gif", so the bare suffix counts as a match
  // too. The name must also begin with a dot: "clip.partial.mp4" is left alone and
  // ".clip.partial.mp4" is not.
  if (name.size() < 12 || !name.starts_with('.')) return false;
  if (!orv::capture::screen::valid_utf8(name)) return false;
  return name.ends_with(".partial.mp4") || name.ends_with(".partial.gif");
}

void remove_partial_exports(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A folder that is missing or cannot be opened means there is nothing to remove.
  if (ec) return;
  // Stepping with increment(ec) reports errors through ec; a range-based for loop would throw
  // them.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code st;
    // Files only: a folder or a link of that name is no leftover of ours.
    if (is_partial_export(it->path().filename().native()) && it->symlink_status(st).type() == fs::file_type::regular) {
      // Each removal has its own error code, so one file that cannot be removed does not end the
      // loop. Such a file is passed over without a log line.
      std::error_code rm;
      fs::remove(it->path(), rm);
      if (!rm) logger().info("removed leftover partial export {}", it->path().filename().string());
    }
  }
}

void autoplay(EditorState& editor, Instant now) {
  double length = editor.scene.timeline.output_duration();
  // A playhead within a millisecond of the end starts again from 0, as there would be nothing left
  // to play. With a length of 12 s, 11.9995 restarts and 11.5 plays on.
  if (editor.playhead >= length - 0.001) editor.playhead = 0;
  editor.playing = true;
  // The anchor of an earlier playback is dropped and the counters start at zero, so the figures
  // cover this run alone.
  editor.play_anchor.reset();
  editor.play_stats_start = now;
  editor.play_frames = 0;
  editor.play_late_frames = 0;
}

std::string test_state_json(const App& app, std::optional<std::uint32_t> window) {
  // The names are picked by the index of the mode variant without a range check, so their order
  // and number must match its alternatives.
  static constexpr const char* kModes[] = {"Home", "SourceBar", "AreaPicker", "Recording", "QuickShare", "Editor"};
  orv::core::json::Writer w(false);
  // App::ui cuts off the first character and puts the frame number in its place, so the text must
  // begin with the brace and hold at least one member.
  w.begin_object();
  w.key("mode");
  w.string(kModes[app.mode.index()]);
  w.key("role");
  w.u64(app.role);
  w.key("window");
  if (window)
    w.u64(*window);
  else
    w.null();
  w.key("settings_open");
  w.boolean(app.settings_open);
  w.key("status");
  if (app.status)
    w.string(*app.status);
  else
    w.null();
  w.key("prefs");
  w.begin_object();
  w.key("use_mic");
  w.boolean(app.prefs.use_mic);
  w.key("mic");
  if (app.prefs.mic)
    w.string(*app.prefs.mic);
  else
    w.null();
  w.key("system_audio");
  w.boolean(app.prefs.system_audio);
  w.key("use_camera");
  w.boolean(app.prefs.use_camera);
  w.key("camera");
  if (app.prefs.camera)
    w.string(*app.prefs.camera);
  else
    w.null();
  w.key("camera_height");
  w.u64(app.prefs.camera_height);
  w.key("countdown");
  w.boolean(app.prefs.countdown);
  w.key("fps");
  w.u64(app.prefs.fps);
  w.end_object();
  w.key("shortcut_index");
  w.u64(app.shortcut_index);
  w.key("tray");
  w.boolean(app.tray_commands.has_value());
  w.key("mic_meter");
  w.begin_object();
  w.key("level");
  w.f32(app.mic_meter.level);
  w.key("silent_since");
  // Reports whether a silence is being timed and not since when.
  w.boolean(app.mic_meter.silent_since.has_value());
  w.end_object();
  w.key("camera_preview");
  w.begin_object();
  w.key("running");
  // The preview counts as running as long as a capture object exists.
  w.boolean(app.camera_preview.capture != nullptr);
  w.key("error");
  if (app.camera_preview.error)
    w.string(app.camera_preview.error->debug_string());
  else
    w.null();
  w.end_object();
  w.key("editor");
  // The modes with data of their own are read with get_if, which gives null in any other mode;
  // their keys are then written as null, so the set of top-level keys stays the same.
  if (const auto* e = std::get_if<EditorState>(&app.mode.value))
    w.string(e->dir.string());
  else
    w.null();
  // The quick share.
  w.key("quick_share");
  if (const auto* q = std::get_if<QuickShareState>(&app.mode.value)) {
    w.begin_object();
    w.key("toast");
    if (q->toast)
      w.string(*q->toast);
    else
      w.null();
    std::optional<JobOutcome> outcome;
    // outcome stays empty while the job has no result, and also when there is no result slot to
    // poll.
    if (q->export_job.result) outcome = poll_job_result(*q->export_job.result);
    w.key("export");
    // The first test asks whether there is an outcome, the second whether it is a success. An
    // empty outcome reads "running" and one that holds an error reads "failed".
    w.string(!outcome ? "running" : *outcome ? "succeeded" : "failed");
    w.key("progress");
    w.u64(q->export_job.progress ? q->export_job.progress->load() : 0);
    w.key("pinned");
    w.boolean(q->pinned);
    w.key("renaming");
    w.boolean(q->renaming);
    w.key("drag");
    if (q->drag)
      w.string(std::string(drag_out::state_name(q->drag->state())));
    else
      w.null();
    w.end_object();
  } else {
    w.null();
  }
  // The take and the source choice.
  static constexpr const char* kPhases[] = {"Countdown", "Capturing", "Saving", "Failed"};
  // Outside the recording flow both the phase and the take id are null. The phase names follow the
  // order of the phase variant, as with the modes above.
  const auto* rec = std::get_if<ActiveRecording>(&app.mode.value);
  w.key("phase");
  if (rec)
    w.string(kPhases[rec->phase.index()]);
  else
    w.null();
  w.key("take_id");
  if (rec)
    w.string(rec->id);
  else
    w.null();
  w.key("source");
  w.u64(static_cast<std::uint64_t>(app.source));
  w.key("display_index");
  w.u64(app.display_index);
  w.key("chosen_window");
  if (app.chosen_window)
    w.u64(*app.chosen_window);
  else
    w.null();
  w.key("area");
  if (app.area) {
    w.begin_array();
    // The area is written as four numbers in the order x, y, width, height.
    for (std::uint32_t v : {app.area->x, app.area->y, app.area->width, app.area->height}) w.u64(v);
    w.end_array();
  } else {
    w.null();
  }
  w.key("area_still");  // the area picker's display still, waiting or uploaded
  const auto* pick = std::get_if<AreaPick>(&app.mode.value);
  // The still can be held by the App itself or by the area picker's state, so both places are
  // checked.
  w.boolean(app.area_still.has_value() || (pick != nullptr && pick->still.has_value()));
  w.key("bar_menu");
  w.u64(static_cast<std::uint64_t>(app.bar_menu));
  w.key("entries");  // the first few, newest first
  w.begin_array();
  // At most five entries are written, which keeps the file small however large the library is.
  for (std::size_t i = 0; i < app.entries.size() && i < 5; ++i) {
    w.begin_object();
    w.key("dir");
    // Just the folder's name goes out, so the text does not depend on where the library lies.
    w.string(app.entries[i].dir.filename().string());
    w.key("name");
    w.string(app.entries[i].name);
    w.end_object();
  }
  w.end_array();
  w.key("join");  // join mode: the picks' folder names, the aspect row, the job's state
  if (app.join) {
    w.begin_object();
    w.key("picks");
    w.begin_array();
    for (const auto& p : app.join->picks) w.string(p.filename().string());
    w.end_array();
    w.key("aspect");
    w.u64(app.join->aspect_choice);
    w.key("job");
    // Empty both without a job and while the job is unfinished. The branches below test the job
    // first to tell the two apart: null for no job, "running" for an unfinished one.
    const auto outcome = app.join->job && app.join->job->result ? app.join->job->result->get() : std::nullopt;
    if (!app.join->job)
      w.null();
    else if (!outcome)
      w.string("running");
    else if (*outcome)
      w.string("ok");
    else
      w.string("failed: " + outcome->error());
    w.end_object();
  } else {
    w.null();
  }
  w.end_object();
  return w.take();
}

std::optional<std::uint32_t> main_window() {
  std::int64_t v = g_main_window.load();
  // A negative value means that App::ui has not yet recorded an X11 window. The value is atomic,
  // so other threads may ask for it too.
  if (v < 0) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace app
}  // namespace lumivo
