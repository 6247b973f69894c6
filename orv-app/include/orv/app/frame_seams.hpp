// The calls of the per-frame logic and UI dispatch that reach devices, threads or modules
// of their own: the recorder, the export job, the capture exclusion, the shortcut manager,
// the tray, the window roles, the device upkeep and texture uploads. The App reaches them
// through one process-wide table so that the steps run in tests against fakes; the
// program's table (default_frame_seams) holds the real calls. UI thread only.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/recorder.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

#include <imgui.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "orv/app/export_job.hpp"
#include "orv/app/shell.hpp"

namespace lumivo {

struct App;
using WindowRole = std::uint8_t;

namespace app {

struct FrameSeams {
  std::function<std::chrono::steady_clock::time_point()> now;  // the steady clock
  std::function<orv::Result<orv::capture::RecorderSession>(orv::capture::RecorderOptions)> start_recorder;
  std::function<void(orv::capture::RecorderSession)> cancel_recorder;
  std::function<export_::ExportHandle(const std::filesystem::path& folder, orv::core::Project, orv::core::InputLog,
                                      const export_::ExportSettings&, const std::filesystem::path& output)>
      spawn_export;
  std::function<void(bool exclude)> exclude_own_windows;
  // The shortcut manager's calls (App.shortcut_manager is present when they are made).
  std::function<orv::Result<void>(App&, std::uint32_t id)> register_hotkey;
  std::function<void(App&, std::uint32_t id)> unregister_hotkey;
  // Takes the running tray's stop handle out of its slot and signals it; false without one.
  std::function<bool()> close_tray;
  // Shows, restores and raises the main window (the show-window shortcut).
  std::function<void(shell::Frame&)> show_window;
  // Maps the main window without activating it when it is not visible (the tray's Record).
  std::function<void(shell::Frame&)> show_without_activating;
  std::function<void(App&, shell::Frame&, WindowRole)> apply_window_role;
  std::function<void(App&, shell::Frame&)> devices_update;
  std::function<ImTextureID(const shell::Image&)> upload_texture;  // 0 when it fails
  std::function<void(ImTextureID)> free_texture;
  std::function<std::uint32_t()> max_texture_side;  // the GL maximum texture size
  std::function<orv::Result<void>(const std::filesystem::path&)> copy_file_to_clipboard;
  std::function<void(const std::filesystem::path&)> reveal_in_explorer;
  // Starts a detached thread running the delete-take worker; false when it cannot start.
  std::function<bool(std::filesystem::path dir, std::optional<std::filesystem::path> exported)> start_delete_thread;
};

// The table in use; starts as default_frame_seams().
FrameSeams& frame_seams();
FrameSeams default_frame_seams();

}  // namespace app
}  // namespace lumivo
