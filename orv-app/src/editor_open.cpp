// Opening a project into the editor, as the shell needs it at start-up (ORV_OPEN_PROJECT).
#include <orv/core/camera.hpp>
#include <orv/core/project.hpp>

#include "orv/app/app.hpp"

namespace lumivo::editor {

// Loads the project and its event log from a folder, builds the scene from both and switches the
// app into the editor. The scene is built before project and events are moved into the state,
// because it reads them. If a load fails, only the status text changes and the mode stays as it
// was.
void open_project(App& app, const std::filesystem::path& dir) {
  auto loaded = [&]() -> orv::Result<EditorState> {
    ORV_TRY(project, orv::core::project::load(dir));
    ORV_TRY(events, orv::core::project::load_events(dir));
    EditorState state;
    state.dir = dir;
    state.scene = orv::core::camera::build_scene(project, events);
    state.project = std::move(project);
    state.events = std::move(events);
    state.play_stats_start = std::chrono::steady_clock::now();
    return state;
  }();
  auto opened = orv::context(std::move(loaded), "open " + dir.string());
  if (!opened) {
    app.status = opened.error().to_string();
    return;
  }
  app.mode.value = std::move(*opened);
}

}  // namespace lumivo::editor
