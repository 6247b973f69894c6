// The per-frame UI dispatch (App::draw_frame): the root panels of each mode, the screens
// with the keys they read, and what the App does with what they report.
#include <orv/base/log.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include "orv/app/analytics.hpp"
#include "orv/app/capture_flow.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/hud.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo {
namespace fs = std::filesystem;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

// Takes 0xRRGGBB: 0x232325 splits into 35, 35 and 37, giving about 0.137, 0.137 and 0.145.
ImVec4 colour(std::uint32_t hex, float alpha = 1) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, alpha);
}

// An undecorated root panel at a fixed rectangle, with its margins and fill.
template <class Body>
void panel(const char* id, ImVec2 pos, ImVec2 size, ImVec2 margin_lt, ImVec2 margin_rb, ImVec4 fill, Body&& body) {
  ImGui::SetNextWindowPos(pos);
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleColor(ImGuiCol_WindowBg, fill);
  // NoBringToFrontOnFocus keeps a clicked root panel from rising above the dialogs drawn over it.
  constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove |
                                      ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus |
                                      ImGuiWindowFlags_NoFocusOnAppearing;
  const bool open = ImGui::Begin(id, nullptr, kFlags);
  // Begin has already read these styles, so they are popped at once and do not leak into the body.
  ImGui::PopStyleColor();
  ImGui::PopStyleVar(3);
  if (open) {
    // The margins: an inner child region the screen draws into.
    ImGui::SetCursorPos(margin_lt);
    // BeginChild reads a negative size as a distance from the far edge, so the size is held at 0
    // or more. The 400 wide side column with margins of 28 leaves 344.
    const ImVec2 inner(std::max(0.0f, size.x - margin_lt.x - margin_rb.x),
                       std::max(0.0f, size.y - margin_lt.y - margin_rb.y));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    // ImGui requires EndChild and End whatever BeginChild and Begin returned, so both stand
    // outside the tests.
    if (ImGui::BeginChild("content", inner, false, ImGuiWindowFlags_NoBackground)) body();
    ImGui::EndChild();
    ImGui::PopStyleVar();
  }
  ImGui::End();
}

// The screen panel of the floating windows and the area picker: the whole window.
template <class Body>
void screen_panel(const char* id, ImVec4 fill, Body&& body) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  panel(id, ImVec2(0, 0), size, ImVec2(0, 0), ImVec2(0, 0), fill, std::forward<Body>(body));
}

bool enter_pressed(const shell::Frame& f) { return f.pressed(SDLK_RETURN) || f.pressed(SDLK_KP_ENTER); }

// An unknown word gives no action, and the caller then neither tracks anything nor restarts the
// idle clock.
std::optional<analytics::QuickShareAction> quick_share_action(std::string_view a) {
  using A = analytics::QuickShareAction;
  if (a == "close") return A::Close;
  if (a == "copy") return A::Copy;
  if (a == "show") return A::Show;
  if (a == "edit") return A::Edit;
  if (a == "delete") return A::Delete;
  return std::nullopt;
}

// Releases a recording: a capture is cancelled (its take folder goes); a save thread is
// left to end on its own.
void discard_recording(ActiveRecording rec) {
  if (auto* c = std::get_if<phase::Capturing>(&rec.phase)) {
    app::frame_seams().cancel_recorder(std::move(c->session));
  } else if (auto* s = std::get_if<phase::Saving>(&rec.phase)) {
    // Destroying a joinable std::thread would terminate the program, and joining would block the
    // UI until the save ends.
    if (s->thread.joinable()) s->thread.detach();
  }
}

// Clears the handle after freeing it, so a second call on the same pick does nothing.
void free_pick_texture(AreaPick& pick) {
  if (pick.still && *pick.still) app::frame_seams().free_texture(*pick.still);
  pick.still.reset();
}

}  // namespace

void App::draw_frame(shell::Frame& frame) {
  auto& seams = app::frame_seams();
  const ImVec2 window = ImGui::GetIO().DisplaySize;
  const bool esc = frame.pressed(SDLK_ESCAPE);
  if (mode.index() != 2) area::crosshair(false);  // the picker's cursor goes with it

  switch (mode.index()) {
    case 0: {  // Home: the footer across the width first, then the side column, then the library
      // A window of 1000 x 700 gives a body 666 high: the side column takes 400 of the width and
      // the library the other 600.
      const float body_h = std::max(0.0f, window.y - 34);
      panel("##footer", ImVec2(0, body_h), ImVec2(window.x, 34), ImVec2(16, 0), ImVec2(16, 0), colour(0x232325),
            [] { home::draw_footer(); });
      panel("##home-side", ImVec2(0, 0), ImVec2(400, body_h), ImVec2(28, 28), ImVec2(28, 28), colour(0x232325), [this] {
        // The body runs inside the "content" child, whose drawing is clipped to the margins. The
        // one pixel divider at the column's right edge therefore goes into the parent's draw list.
        ImGuiWindow* side = ImGui::GetCurrentWindow()->ParentWindow;
        if (side != nullptr) {
          const ImVec2 a = side->Pos;
          side->DrawList->AddRectFilled(ImVec2(a.x + side->Size.x - 1, a.y),
                                        ImVec2(a.x + side->Size.x, a.y + side->Size.y),
                                        IM_COL32(0x38, 0x38, 0x3A, 0xFF));
        }
        home::draw(*this);
      });
      panel("##home-central", ImVec2(400, 0), ImVec2(std::max(0.0f, window.x - 400), body_h), ImVec2(32, 28),
            ImVec2(32, 28), colour(0x1C1C1E), [this] { library::draw(*this); });
      if (settings_open) app::settings_dialog(*this, frame);
      if (pending_delete) app::delete_confirmation(*this);
      break;
    }
    case 1: {  // SourceBar
      // The menu as it was before this frame's keys. Escape closes an open menu first and leaves
      // the bar only on a later press, and Enter in an open menu does not start a recording.
      const BarMenu m0 = bar_menu;
      CaptureBarKeys keys{enter_pressed(frame), frame.pressed(SDLK_1), frame.pressed(SDLK_2), frame.pressed(SDLK_3),
                          ImGui::GetIO().WantTextInput};
      CaptureBarResult r;
      if (esc) {
        if (m0 == BarMenu::None)
          r.leave = true;
        else
          bar_menu = BarMenu::None;
      }
      r.record = keys.enter && m0 == BarMenu::None;
      screen_panel("##screen", ImVec4(0, 0, 0, 0), [&] { capture_bar::draw(*this, m0, keys, r); });
      // One outcome per frame: leaving wins over picking an area, which wins over recording.
      if (r.leave) {
        // The mode to go back to is owned by the current one, so the whole mode is moved out
        // first; assigning it in place would destroy its own source.
        AppMode taken = std::move(mode);
        mode.value = HomeMode{};
        bar_menu = BarMenu::None;
        auto* bar = std::get_if<SourceBarMode>(&taken.value);
        // With nothing to go back to, or only Home, return_home also stops the camera and
        // microphone and hides or minimises the window.
        if (bar != nullptr && bar->back && !std::holds_alternative<HomeMode>(bar->back->value))
          mode = std::move(*bar->back);
        else
          return_home(frame);
      } else if (r.pick_area) {
        pick_area();
      } else if (r.record) {
        app::record_from_bar(*this);
      }
      break;
    }
    case 2: {  // AreaPicker
      auto& pick = std::get<AreaPick>(mode.value);
      const bool enter = enter_pressed(frame);
      std::uint8_t result = kAreaStay;
      if (area_still) {
        DisplayStill still = std::move(*area_still);
        area_still.reset();
        shell::Image image{still.width, still.height, std::move(still.rgba)};
        ImTextureID id = seams.upload_texture(image);
        if (id) {
          // The previous texture is freed only once the new one exists, so a failed upload keeps
          // the picture already shown.
          free_pick_texture(pick);
          pick.still = id;
        }
      }
      screen_panel("##area", colour(0x000000), [&] { area::draw(pick, result); });
      if (esc) result = kAreaCancel;
      // Checked after Escape, so with a selection Enter wins if both are pressed in one frame.
      // Without a selection Enter is ignored.
      if (enter && pick.selection) result = kAreaConfirm;
      if (result == kAreaCancel) {
        // pick refers into mode.value, so it is moved out before the mode changes; its back mode
        // must survive to be handed to the new source bar.
        AreaPick taken = std::move(pick);
        free_pick_texture(taken);
        if (taken.back) {
          SourceBarMode bar;
          bar.back = std::move(taken.back);
          mode.value = std::move(bar);
        } else {
          mode.value = HomeMode{};
        }
      } else if (result == kAreaConfirm) {
        if (pick.selection) {
          area = app::area_of_selection(pick.selection->first, pick.selection->second, 1.0f);
          // Matched by id, because a position in the list can change. If the display is no longer
          // listed, display_index keeps its value.
          for (std::size_t i = 0; i < displays.size(); ++i) {
            if (displays[i].id == pick.display.id) {
              display_index = i;
              break;
            }
          }
        }
        free_pick_texture(pick);
        mode.value = HomeMode{};
        start_recording();
      }
      break;
    }
    case 3: {  // Recording
      auto& rec = std::get<ActiveRecording>(mode.value);
      if (std::holds_alternative<phase::Countdown>(rec.phase)) {
        // Either Escape or the countdown screen can set this. The recorder has not started yet, so
        // there is nothing to cancel in it.
        bool cancel = esc;
        screen_panel("##screen", ImVec4(0, 0, 0, 0), [&] { hud::draw_countdown(rec, shortcut_index, cancel); });
        if (cancel) mode.value = HomeMode{};
        break;
      }
      std::string word;
      screen_panel("##screen", ImVec4(0, 0, 0, 0),
                   [&] { word = hud::draw_recording_bar(rec, prefs.use_mic, shortcut_index, *this); });
      if (word == "stop") {
        stop_recording();
      } else if (word == "discard" || word == "restart" || word == "cancel") {
        // rec refers into mode.value, which the next line replaces, so the recording is moved out
        // first.
        ActiveRecording taken = std::move(rec);
        mode.value = HomeMode{};
        if (word != "cancel") discard_recording(std::move(taken));
        if (word == "restart") {
          // A restart skips the countdown: the preference is switched off just for this call and
          // then put back.
          const bool kept = prefs.countdown;
          prefs.countdown = false;
          start_recording();
          prefs.countdown = kept;
        }
      }
      break;
    }
    case 4: {  // QuickShare
      std::string action;
      screen_panel("##screen", ImVec4(0, 0, 0, 0),
                   [&] { action = quick_share::draw(std::get<QuickShareState>(mode.value), frame); });
      auto* qs = std::get_if<QuickShareState>(&mode.value);
      const auto kind = quick_share_action(action);
      if (qs == nullptr || !kind) break;
      std::optional<fs::path> output;
      // Set only when the export ended with success. While it runs or after it failed, Copy and
      // Show do nothing and Delete has just the take folder to remove.
      if (qs->export_job.result)
        if (auto outcome = app::poll_job_result(*qs->export_job.result); outcome && *outcome) output = **outcome;
      qs->last_interaction = seams.now();
      analytics::track(analytics::quick_share(*kind));
      using A = analytics::QuickShareAction;
      switch (*kind) {
        case A::Close:
          return_home(frame);
          break;
        case A::Copy:
          if (output) {
            auto copied = seams.copy_file_to_clipboard(*output);
            qs->toast = copied ? i18n::tr("qs-copied") : copied.error().to_string();
          }
          break;
        case A::Show:
          if (output) seams.reveal_in_explorer(*output);
          break;
        case A::Edit: {
          // Folder and job are copied because open_project can replace the mode, and qs points
          // into it.
          const fs::path dir = qs->folder;
          JobHandles job = qs->export_job;
          editor::open_project(*this, dir);
          if (auto* ed = std::get_if<EditorState>(&mode.value)) app::hand_export_to_editor(*ed, job);
          break;
        }
        case A::Delete: {
          // Cancelled before the worker starts, so the export can stop during the worker's initial
          // wait.
          if (qs->export_job.cancel) qs->export_job.cancel->store(true);
          if (!seams.start_delete_thread(qs->folder, output))
            logger().warn("the take {} is not deleted: its thread could not start", qs->folder.string());
          return_home(frame);
          entries = library::scan(library_dir);
          break;
        }
        // quick_share_action returns no Drag; the case only completes the switch.
        case A::Drag:
          break;
      }
      break;
    }
    default: {  // Editor
      auto& ed = std::get<EditorState>(mode.value);
      // True means the editor is done. The assignment destroys ed, so it is not used after it.
      if (editor::draw_screen(ed, frame)) {
        mode.value = HomeMode{};
        entries = library::scan(library_dir);
        // The cache is keyed by path and would go on returning old pictures; once emptied, it
        // loads them from disk again.
        library::clear_thumbnails(*this);
      }
      break;
    }
  }

  // Drawn after the mode's own screen and in any mode, so a message set by the logic step shows
  // wherever the App is.
  if (status) app::status_dialog(*this);
}

}  // namespace lumivo
