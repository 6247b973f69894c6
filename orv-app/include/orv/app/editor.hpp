// The project editor as the shell sees it: its state, opening a project, drawing the
// screen, saving it. The screen's body lives in orv-app-screens; editor::open_project is
// the shell's until the editor's own opening replaces it.
#pragma once

#include <orv/base/error.hpp>
#include <orv/core/camera.hpp>
#include <orv/core/records.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "orv/app/flow.hpp"
#include "orv/app/job.hpp"
#include "orv/app/shell.hpp"

namespace lumivo {

// The payload of the Editor mode.
struct EditorState {
  std::filesystem::path dir;  // the project folder
  orv::core::Project project;
  orv::core::InputLog events;
  orv::core::Scene scene;  // of the current edit

  std::optional<JobHandles> export_job;  // the export the editor shows

  bool playing = false;
  double playhead = 0;                 // output seconds
  std::optional<Instant> play_anchor;  // none: the clock anchors itself at the playhead next frame
  Instant play_stats_start{};
  std::uint64_t play_frames = 0;
  std::uint64_t play_late_frames = 0;

  std::set<std::string> features;  // kinds of edit made while open, ascending

  EditorState() = default;
  EditorState(EditorState&&) noexcept = default;
  EditorState& operator=(EditorState&&) noexcept = default;
  // Saves a pending change and sends editor_closed (the editor's).
  ~EditorState();

  // Saves the project at once and clears the autosave mark (the editor's).
  void autosave();
};

namespace editor {

// Loads the take folder's project and input log into a new editor and makes the mode
// Editor; on failure leaves the mode and sets App.status to "open {dir}: ..." with the
// whole chain.
void open_project(App& app, const std::filesystem::path& dir);

// Draws the whole editor; true in the frame the user leaves it.
bool draw_screen(EditorState& state, shell::Frame& frame);

}  // namespace editor
}  // namespace lumivo
