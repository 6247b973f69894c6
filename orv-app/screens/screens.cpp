// The screens and flow operations of the home screen, the recording flow and the editor,
// as the shell calls them. Empty until their modules fill them: each draws and reports
// nothing.
#include "orv/app/app.hpp"

namespace lumivo {

EditorState::~EditorState() = default;
void EditorState::autosave() {}
bool editor::draw_screen(EditorState&, shell::Frame&) { return false; }

}  // namespace lumivo
