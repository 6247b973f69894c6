// The helpers of the per-frame logic step and the UI dispatch (frame_logic.cpp,
// frame_ui.cpp): job results, the camera preview, the editor's export, the window role of
// a mode, the thumbnail cache, the delete-take worker, the area of a picked selection and
// the dialogs. UI thread unless said.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "orv/app/app.hpp"
#include "orv/app/job.hpp"
#include "orv/app/shortcuts.hpp"

namespace lumivo {

namespace role {
inline constexpr WindowRole Home = 0;
inline constexpr WindowRole Countdown = 1;
inline constexpr WindowRole RecordBar = 2;
inline constexpr WindowRole QuickShare = 3;
inline constexpr WindowRole Editor = 4;
inline constexpr WindowRole AreaPicker = 5;
inline constexpr WindowRole SourceBar = 6;
inline constexpr WindowRole SourcePicker = 7;
// "Home", "Countdown", ... ; "none" for any other value.
std::string_view name(WindowRole role);
}  // namespace role

// Hotkey ids the logic step knows.
inline constexpr std::uint32_t kEscapeHotkey = app::kEscapeId;          // 114
inline constexpr std::uint32_t kShowWindowHotkey = app::kShowWindowId;  // 34078753

namespace app {

// A copy of the job's outcome; none while it runs. Never changes the slot.
std::optional<JobOutcome> poll_job_result(const export_::ResultSlot& slot);

// Drops the camera preview: its capture handle, the stored error and the texture (freed);
// what it ran for (`wanted`) stays.
void stop_camera_preview(CameraPreview& preview);

// Gives the editor the export's handles, releasing those it held.
void hand_export_to_editor(EditorState& editor, const JobHandles& job);

// The role the mode implies (the table of the logic step's last step), whatever the
// window's state.
WindowRole role_for(const AppMode& mode, BarMenu bar_menu);

// The area of a selection from a to b in points: each value rounded half away from zero
// after scaling by ppp, clamped to 0 .. 4294967295 (NaN: 0); sides at least 16.
AreaRect area_of_selection(ImVec2 a, ImVec2 b, float ppp);

// The delete confirmation's removal: the folder and everything in it, only when its name's
// part after the last dot is exactly "orvproj" and that dot is not the first character.
// True when a removal was tried.
bool remove_take_folder(const std::filesystem::path& dir);

// The dialogs of the UI dispatch, drawn inside the main window (frame_dialogs.cpp).
void settings_dialog(App& app, const shell::Frame& frame);
void delete_confirmation(App& app);
void status_dialog(App& app);

}  // namespace app

namespace library {
// The texture of an image file, loaded and uploaded on first use and cached by path in
// App.thumbnails; none when it cannot be read, is no image, is larger than the GL maximum
// texture side or 64 megapixels (nothing cached then).
std::optional<ImTextureID> thumbnail_texture(App& app, const std::filesystem::path& path);
// Frees every cached texture and empties the cache.
void clear_thumbnails(App& app);
}  // namespace library

}  // namespace lumivo
