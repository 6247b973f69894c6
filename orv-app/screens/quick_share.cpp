// The quick-share window: the take's cover, its title, the automatic export's state and
// what to do with the result. Dragging the cover out runs here, across frames.
#include <orv/base/log.hpp>
#include <orv/core/project.hpp>

#include <SDL2/SDL_mouse.h>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orv/app/analytics.hpp"
#include "orv/app/app.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::quick_share {
namespace fs = std::filesystem;
namespace {

using ui_kit::rgb;

constexpr float kInset = 10;
constexpr float kSpacing = 10;
constexpr float kTooltipDelay = 0.35f;
// The size thumb.png is written at (the record finish): the cover shows it whole.
constexpr std::uint32_t kThumbWidth = 640, kThumbHeight = 360;

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

// Shows the tooltip only after the pointer has rested on the item. If 0.10 s have passed, a frame
// is requested in 0.25 s, so the tooltip appears even when the mouse no longer moves.
void hover_text(std::string_view text, shell::Frame& frame) {
  const float waited = GImGui->HoveredIdTimer;
  if (waited < kTooltipDelay) {
    frame.request_repaint_after(kTooltipDelay - waited);
    return;
  }
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// Starts dragging the exported file out; the toast tells a failure.
void start_drag(QuickShareState& state, const fs::path& file, shell::Frame& frame, Instant now) {
  // Counted before the drag is opened, so an attempt that fails below is tracked too.
  analytics::track(analytics::quick_share(analytics::QuickShareAction::Drag));
  auto wire = drag_out::open_x11(state.folder / "thumb.png", frame.x11_window);
  if (!wire) {
    // On failure no drag is stored and the mouse is not captured, so there is nothing to undo.
    state.toast = fmt::format("drag: {}", wire.error().to_string());
    return;
  }
  state.drag = std::make_unique<drag_out::Source>(std::move(*wire), drag_out::uri_list(file), now);
  SDL_CaptureMouse(SDL_TRUE);  // every motion and the release come to the main window
}

// One frame of a running drag.
void run_drag(QuickShareState& state, shell::Frame& frame, Instant now) {
  // Does nothing without a live drag, so draw can call it every frame.
  if (!state.drag || !state.drag->live()) return;
  const bool was_held = state.drag->state() == drag_out::State::Dragging;
  state.drag->update(ImGui::IsMouseDown(ImGuiMouseButton_Left), now);
  // Gives back the capture taken in start_drag, once, on the frame the drag leaves the Dragging
  // state. The drag may still be live then and keeps being updated.
  if (was_held && state.drag->state() != drag_out::State::Dragging) SDL_CaptureMouse(SDL_FALSE);
  if (state.drag->state() == drag_out::State::Failed) state.toast = fmt::format("drag: {}", state.drag->error());
  // Asks for a frame about every 16 ms, so the drag moves on without waiting for input.
  if (state.drag->live()) frame.request_repaint_after(0.016);
}

void draw_cover(QuickShareState& state, const std::optional<fs::path>& output, float w, shell::Frame& frame,
                std::string& action, Instant now) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const float h = w * 9 / 16;
  // The cover senses clicks and drags; the pin over it takes them first.
  const ImGuiID id = ImGui::GetID("##cover");
  const ImRect bb(p0, v2(p0.x + w, p0.y + h));
  ImGui::ItemSize(bb.GetSize());
  // Both stay false when ItemAdd reports the cover as clipped, and the cover then reacts to
  // nothing.
  bool hovered = false, held = false;
  if (ImGui::ItemAdd(bb, id)) {
    // Allowing overlap lets the pin, which is submitted later over the same area, take the
    // pointer.
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
  }
  // The position below the cover is kept because the pin moves the cursor back up. It is restored
  // at the end, so the title follows the cover.
  const ImVec2 after = ImGui::GetCursorScreenPos();

  std::optional<ui_kit::Texture> texture;
  // Two levels have to be filled before there is a texture. Without one, cover_image gets none.
  if (state.cover && *state.cover) texture = ui_kit::Texture{*state.cover, kThumbWidth, kThumbHeight};
  ui_kit::cover_image({p0.x, p0.y, w, h}, texture, 9);

  ui_kit::image_caption(v2(p0.x + w - 8, p0.y + h - 8), length_text(state.project));

  // The pin: a 30 px button centred in the 28 px box 6 px inside the top-right corner.
  ImGui::SetCursorScreenPos(v2(p0.x + w - 6 - 28 - 1, p0.y + 6 - 1));
  ui_kit::IconButtonStyle style{30, 14, ui_kit::Rgba{0, 0, 0, 115}, rgb(0xFFFFFF), 7};
  if (state.pinned) {
    style.fill = rgb(0x9D8CFF);
    style.icon_color = rgb(0x1C1C1E);
  }
  auto pin = ui_kit::icon_button(state.pinned ? ui_kit::Icon::PinOff : ui_kit::Icon::Pin,
                                 i18n::tr(state.pinned ? "qs-unpin" : "qs-pin"), style);
  if (pin.clicked) state.pinned = !state.pinned;
  // Over the pin the cover counts as not hovered, so neither the drag hint nor a double click on
  // the pin reaches it.
  if (pin.hovered) hovered = false;

  const bool dragging = state.drag && state.drag->state() == drag_out::State::Dragging;
  if (hovered && !dragging) hover_text(i18n::tr("qs-drag-hint"), frame);
  // A double click opens the editor when its button comes up: the window changes its role
  // then, and no release is left to land on whatever lies under the pointer.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The double click is remembered in the window's storage under id + 1, since the release comes
  // in a later frame. It is cleared when used, so the action is given once.
  if (hovered && ImGui::IsMouseDoubleClicked(ImGuiMouseButton_Left)) storage->SetBool(id + 1, true);
  if (storage->GetBool(id + 1, false) && !ImGui::IsMouseDown(ImGuiMouseButton_Left)) {
    storage->SetBool(id + 1, false);
    action = "edit";
  }
  // A drag needs a finished export, a press that began on the cover and a pointer moved past
  // ImGui's drag threshold. An earlier drag that is still live blocks a new one.
  if (held && !dragging && output && ImGui::IsMouseDragging(ImGuiMouseButton_Left) &&
      !(state.drag && state.drag->live()))
    start_drag(state, *output, frame, now);
  if (hovered || held || dragging) state.last_interaction = now;
  ImGui::SetCursorScreenPos(after);
}

void draw_status(const Status& status, float w, shell::Frame& frame) {
  switch (status.kind) {
    case Status::Failed:
      ui_kit::label(ui_kit::styled_text(status.text, 12, ui_kit::kRegular, rgb(0xFF6961)));
      break;
    case Status::Ready:
      ui_kit::caption(status.text);
      break;
    case Status::Running: {
      const ImVec2 p = ImGui::GetCursorScreenPos();
      ImDrawList* dl = ImGui::GetWindowDrawList();
      dl->AddRectFilled(p, v2(p.x + w, p.y + 4), ui_kit::to_imgui(rgb(0x3A3A3C)), 2);
      // At zero no fill is drawn, only the track.
      if (status.fraction > 0)
        dl->AddRectFilled(p, v2(p.x + w * status.fraction, p.y + 4), ui_kit::to_imgui(rgb(0x9D8CFF)), 2);
      ImGui::Dummy(v2(w, 4));
      // The cursor stands at the 4 px bar plus the 10 px item spacing set by draw. Going back 4
      // puts the text 6 px below the bar.
      ImGui::SetCursorPosY(ImGui::GetCursorPosY() - 4);
      ui_kit::caption(status.text);
      // Keeps the percentage moving while there is no input.
      frame.request_repaint_after(0.1);
      break;
    }
  }
}

}  // namespace

// A failure comes first, then a finished export, then the running state. A toast replaces the text
// only in the finished case, so it hides neither an export error nor the progress.
Status status_line(const std::optional<JobOutcome>& outcome, std::uint32_t progress,
                   const std::optional<std::string>& toast) {
  Status s;
  if (outcome && !*outcome) {
    s.kind = Status::Failed;
    s.text = i18n::tr_args("ex-failed", {{"error", outcome->error()}});
  } else if (outcome) {
    s.kind = Status::Ready;
    s.text = toast ? *toast : i18n::tr("qs-ready");
  } else {
    s.kind = Status::Running;
    // Progress is capped at the done value before it becomes a fraction: 2500 gives 0.25, shown as
    // 25 percent.
    s.fraction = static_cast<float>(std::min(progress, export_::kProgressDone)) / 10000.0f;
    const std::string percent = fmt::format("{:.0f}", s.fraction * 100);
    s.text = i18n::tr_args("qs-preparing", {{"res", "1080p"}, {"percent", percent}});
  }
  return s;
}

std::string length_text(const orv::core::Project& project) {
  const double length = project.edit.timeline.output_duration();
  const double whole = std::floor(std::max(length, 0.0));
  // Written as less-than so that NaN fails the test as well and becomes zero, like lengths too
  // large for the cast. 125.7 s gives 2:05.
  const auto s = whole < 1e15 ? static_cast<std::uint64_t>(whole) : std::uint64_t{0};
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

// Shows the name with a pencil, or a text field while renaming is set. The pencil sets that flag
// and the end of editing clears it, so the change of view comes one frame after the click.
void draw_rename(const fs::path& folder, orv::core::Project& project, Instant& last_interaction, bool& renaming,
                 float width) {
  // The 40 px leave room for the 10 px gap and the 26 px pencil.
  const float text_w = std::max(1.0f, width - 40);
  ImFont* font = ui_kit::font(ui_kit::kSemiBold, 13);
  if (!renaming) {
    const ImVec2 ts = font->CalcTextSizeA(13, FLT_MAX, text_w, project.name.c_str());
    const float region_h = std::max(ts.y, 20.0f);
    const float row_h = std::max(region_h, 26.0f);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float top = p.y + (row_h - region_h) / 2;
    ImGui::GetWindowDrawList()->AddText(font, 13, v2(std::floor(p.x + 2), std::floor(top + (region_h - ts.y) / 2)),
                                        ui_kit::to_imgui(rgb(0xF5F5F7)), project.name.c_str(), nullptr, text_w);
    ImGui::SetCursorScreenPos(v2(p.x + text_w + kSpacing, p.y + (row_h - 26) / 2));  // after the region
    auto pencil = ui_kit::icon_button(ui_kit::Icon::Pencil, i18n::tr("qs-rename"),
                                      {26, 13, ui_kit::kTransparent, rgb(0x8E8E93), 8});
    // The pencil was placed by hand, so the whole row is reserved again from its start.
    ImGui::SetCursorScreenPos(p);
    ImGui::Dummy(v2(width, row_h));
    if (pencil.clicked) {
      renaming = true;
      last_interaction = app::frame_seams().now();
    }
    return;
  }
  ImGui::PushFont(font);
  ImGui::SetNextItemWidth(text_w);
  // The field edits project.name directly, so the name in memory changes with each key. The file
  // is written only when editing ends.
  ImGui::InputText("##qs-rename", &project.name);
  ImGui::PopFont();
  // Has to be computed here, as IsItemHovered refers to the field just drawn.
  const bool clicked_outside = ImGui::IsMouseClicked(ImGuiMouseButton_Left) && !ImGui::IsItemHovered();
  // True for the one frame in which the field loses focus, so the project is saved once per edit.
  // If saving fails, a log line is written, the field still closes and the new name stays in
  // memory.
  if (ImGui::IsItemDeactivated()) {
    renaming = false;
    if (auto saved = orv::core::project::save(project, folder, 0); !saved)
      orv::log::get("lumivo::app").info("the new name is not saved: {}", saved.error().to_string());
    return;
  }
  // Gives the field the keyboard as soon as it appears; -1 means the item just submitted. A click
  // elsewhere is left out, so the focus is not pulled back from where the user went.
  if (!ImGui::IsItemActive() && !clicked_outside) ImGui::SetKeyboardFocusHere(-1);
}

// Copy and show need the exported file and are disabled without it. Edit works on the project, so
// it stays outside the disabled block.
void draw_actions(bool has_output, ImVec2 size, std::string& action) {
  ImGui::BeginDisabled(!has_output);
  if (ui_kit::small_button(i18n::tr("qs-copy"), ui_kit::Icon::Copy, false, size.x, size.y).clicked) action = "copy";
  ImGui::SameLine(0, 6);
  if (ui_kit::small_button(i18n::tr("qs-show"), ui_kit::Icon::FolderOpen, false, size.x, size.y).clicked)
    action = "show";
  ImGui::EndDisabled();
  ImGui::SameLine(0, 6);
  if (ui_kit::small_button(i18n::tr("qs-edit"), ui_kit::Icon::Pencil, true, size.x, size.y).clicked) action = "edit";
}

void draw_delete_close(std::string& action) {
  ImGui::SetCursorPosY(ImGui::GetCursorPosY() + 2);
  const ImVec2 row = ImGui::GetCursorScreenPos();
  // The available width is read before the delete button is drawn, while the cursor is still at
  // the row's start.
  const float right = row.x + ImGui::GetContentRegionAvail().x - kInset;  // the column's right edge
  if (ui_kit::text_button(i18n::tr("qs-delete"), ui_kit::Icon::Trash2, ui_kit::ButtonKind::Danger, 28).clicked)
    action = "delete";
  // Close at the right end: measured once, then placed.
  const std::string close = i18n::tr("qs-close");
  ImFont* f = ui_kit::font(ui_kit::button_kind_weight(ui_kit::ButtonKind::Plain), 12);
  // Font size, icon and the height of 28 have to match the button below, or it would not end at
  // the right edge.
  const float close_w = ui_kit::text_button_width(f->CalcTextSizeA(12, FLT_MAX, 0, close.c_str()).x, true, 28, {});
  ImGui::SameLine();
  ImGui::SetCursorScreenPos(v2(right - close_w, row.y));
  if (ui_kit::text_button(close, ui_kit::Icon::X, ui_kit::ButtonKind::Plain, 28).clicked) action = "close";
}

// Draws one frame and returns the action chosen in it, or an empty string. Carrying the action out
// is left to the caller.
std::string draw(QuickShareState& state, shell::Frame& frame) {
  std::string action;
  const Instant now = app::frame_seams().now();
  std::optional<JobOutcome> outcome;
  if (state.export_job.result) outcome = app::poll_job_result(*state.export_job.result);
  std::optional<fs::path> output;
  if (outcome && *outcome) output = **outcome;
  const std::uint32_t progress = state.export_job.progress ? state.export_job.progress->load() : 0;

  // Runs before the cover is drawn, so draw_cover sees the drag's state of this frame. A drag
  // started there gets its first update in the next one.
  run_drag(state, frame, now);

  ui_kit::floating_panel();
  const float w = std::max(1.0f, ImGui::GetContentRegionAvail().x - 2 * kInset);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, v2(kSpacing, kSpacing));
  ImGui::SetCursorPos(v2(kInset, kInset));
  ImGui::Indent(kInset);

  draw_cover(state, output, w, frame, action, now);
  draw_rename(state.folder, state.project, state.last_interaction, state.renaming, w);
  draw_status(status_line(outcome, progress, state.toast), w, frame);
  std::string chosen;
  // Three buttons with two gaps of 6 px share the width: 312 px gives 100 px each.
  draw_actions(output.has_value(), v2((w - 12) / 3, 52), chosen);
  // The first choice wins: the cover before the action buttons, and those before delete and close.
  if (action.empty()) action = chosen;

  // The line, then 2 px.
  const ImVec2 line = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddRectFilled(line, v2(line.x + w, line.y + 1), ui_kit::to_imgui(rgb(0x38383A)));
  ImGui::SetCursorScreenPos(v2(line.x, line.y + 1 + 2));

  chosen.clear();
  draw_delete_close(chosen);
  if (action.empty()) action = chosen;

  ImGui::Unindent(kInset);
  ImGui::PopStyleVar();
  return action;
}

}  // namespace lumivo::quick_share
