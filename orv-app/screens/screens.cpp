// The screens and flow operations of the home screen, the recording flow and the editor,
// as the shell calls them. Empty until their modules fill them: each draws and reports
// nothing.
#include "orv/app/app.hpp"

namespace lumivo {

void area::draw(AreaPick&, std::uint8_t&) {}
void hud::draw_countdown(const ActiveRecording&, RecordShortcut, bool&) {}
std::string hud::draw_recording_bar(ActiveRecording&, bool, RecordShortcut, App&) { return {}; }

EditorState::~EditorState() = default;
void EditorState::autosave() {}
bool editor::draw_screen(EditorState&, shell::Frame&) { return false; }

}  // namespace lumivo
