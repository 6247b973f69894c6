// The doubles of the screens (see screens_double.hpp). In the program the home column holds
// three buttons at fixed places (from the column's top-left, 28 px inside the window):
// "Settings" at y 40, "Capture bar" at y 80 (SourceBar mode with a status from
// ORV_TEST_STATUS), "Rescan" at y 120; the library lists each entry with a "Delete" button.
#include "screens_double.hpp"

#include <imgui.h>

#include <fmt/format.h>
#include <cstdlib>

namespace lumivo {
namespace doubles {

// One Script for the whole program, made on first use. The doubles read their answers from it and
// record their calls in it.
Script& script() {
  static Script s;
  return s;
}

// Assigns in place, so references from script() stay valid. Calls and answers last until this
// runs, so a test that skips it sees those of the test before.
void reset() { script() = Script{}; }

}  // namespace doubles

namespace {

// Calls are kept in order, repeats included; a screen drawn in three frames leaves three entries.
void note(std::string call) { doubles::script().calls.push_back(std::move(call)); }

void caption(const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(0.68f, 0.68f, 0.7f, 1));
  ImGui::TextUnformatted(text);
  ImGui::PopStyleColor();
}

}  // namespace

// These record the call and leave the app's mode alone, so what a test sees change comes from the
// real code.
void App::toggle_recording(shell::Frame&) { note("toggle_recording"); }
void App::start_recording() { note(fmt::format("start_recording countdown={}", prefs.countdown)); }
void App::stop_recording() { note("stop_recording"); }
void App::pick_area() { note("pick_area"); }
void App::open_picker(BarMenu kind) { note(fmt::format("open_picker {}", static_cast<int>(kind))); }
// Leaves no entry in calls.
void App::grab_display_still() {}

void home::draw(App& app) {
  caption("home column");
  ImGui::SetCursorPos(ImVec2(0, 40));
  if (ImGui::Button("Settings", ImVec2(200, 30))) app.settings_open = true;
  ImGui::SetCursorPos(ImVec2(0, 80));
  if (ImGui::Button("Capture bar", ImVec2(200, 30))) {
    SourceBarMode bar;
    // The bar gets an AppMode to go back to. It is held by a unique_ptr, so the bar has to be
    // moved into the mode below.
    bar.back = std::make_unique<AppMode>();
    app.mode.value = std::move(bar);
    if (const char* s = std::getenv("ORV_TEST_STATUS")) app.status = s;
  }
  ImGui::SetCursorPos(ImVec2(0, 120));
  if (ImGui::Button("Rescan", ImVec2(200, 30))) app.entries = library::scan(app.library_dir);
}

void home::draw_footer() {
  ImGui::SetCursorPosY(9);
  caption("footer");
}

void home::draw_usage_notice(App&) {}

void library::draw(App& app) {
  caption("library");
  for (std::size_t i = 0; i < app.entries.size(); ++i) {
    ImGui::SetCursorPos(ImVec2(0, 40 + 40 * static_cast<float>(i)));
    ImGui::TextUnformatted(app.entries[i].name.c_str());
    ImGui::SetCursorPos(ImVec2(400, 40 + 40 * static_cast<float>(i)));
    // The buttons share the label "Delete", and ImGui builds its ids from labels. Without the
    // index the rows would clash and clicks could go to the wrong entry.
    ImGui::PushID(static_cast<int>(i));
    if (ImGui::Button("Delete", ImVec2(100, 30))) app.pending_delete = app.entries[i];
    ImGui::PopID();
  }
}

// result arrives filled in by the caller and is stored before the script changes it, so
// bar_prepared shows the caller's own values. Answers the script leaves unset keep those values.
void capture_bar::draw(App&, BarMenu open_menu, const CaptureBarKeys& keys, CaptureBarResult& result) {
  auto& s = doubles::script();
  note("capture_bar");
  s.bar_menu_seen = open_menu;
  s.bar_keys_seen = keys;
  s.bar_prepared = result;
  if (s.bar_leave) result.leave = *s.bar_leave;
  if (s.bar_pick_area) result.pick_area = *s.bar_pick_area;
  if (s.bar_record) result.record = *s.bar_record;
  caption("capture bar");
}

void area::draw(AreaPick&, std::uint8_t& result) {
  note("area");
  if (doubles::script().area_result) result = *doubles::script().area_result;
  caption("area picker");
}

void hud::draw_countdown(const ActiveRecording&, RecordShortcut, bool& cancel) {
  note("countdown");
  if (doubles::script().countdown_cancel) cancel = *doubles::script().countdown_cancel;
  caption("countdown");
}

std::string hud::draw_recording_bar(ActiveRecording&, bool, RecordShortcut, App&) {
  note("recording_bar");
  caption("recording bar");
  // The same word comes back on each call until the script is changed.
  return doubles::script().recording_word;
}

std::string quick_share::draw(QuickShareState&, shell::Frame&) {
  note("quick_share");
  caption("quick share");
  return doubles::script().quick_share_action;
}

// Finishing a take fails here, so no FinishedTake comes out of it.
orv::Result<FinishedTake> app::finish_recording(orv::capture::CapturedRecording, std::string) {
  return orv::fail("not in the doubles");
}

EditorState::~EditorState() {
  // A state with an empty dir goes without an entry, so the note marks the release of a state that
  // had a folder.
  if (!dir.empty()) note("editor released");
}
void EditorState::autosave() { note("autosave"); }
bool editor::draw_screen(EditorState&, shell::Frame&) {
  note("editor");
  return doubles::script().editor_leave;
}

}  // namespace lumivo
