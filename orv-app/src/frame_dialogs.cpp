// The modal dialogs of the UI dispatch: settings, the delete confirmation and the status.
// Each is an ImGui popup modal opened again every frame it is wanted: centred, over the
// style's backdrop (black at alpha 100); clicks outside never close it.
#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cfloat>
#include <string>

#include "orv/app/analytics.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/ui_kit.hpp"
#include "orv/app/version.hpp"

namespace lumivo::app {
namespace {

constexpr ImGuiWindowFlags kModalFlags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove |
                                         ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoSavedSettings |
                                         ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoScrollbar;

ImVec4 colour(std::uint32_t hex) {
  return ImVec4(static_cast<float>((hex >> 16) & 0xFF) / 255.0f, static_cast<float>((hex >> 8) & 0xFF) / 255.0f,
                static_cast<float>(hex & 0xFF) / 255.0f, 1.0f);
}

// Text of one font and colour, wrapped at the content region's right edge.
void wrapped(std::string_view text, float px, std::uint8_t weight, std::uint32_t hex) {
  ImGui::PushFont(ui_kit::font(weight, px));
  ImGui::PushStyleColor(ImGuiCol_Text, colour(hex));
  ImGui::PushTextWrapPos(0.0f);
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Centres the next modal, or keeps its bottom in the window when it is taller than the
// window (the capture bar is 64 high), so its buttons stay reachable.
void place_modal(const char* id) {
  const ImVec2 w = ImGui::GetIO().DisplaySize;
  const ImGuiWindow* last = ImGui::FindWindowByName(id);
  if (last != nullptr && last->Size.y > w.y)
    ImGui::SetNextWindowPos(ImVec2(w.x / 2, w.y), ImGuiCond_Always, ImVec2(0.5f, 1.0f));
  else
    ImGui::SetNextWindowPos(ImVec2(w.x / 2, w.y / 2), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
}

// The backdrop: black at alpha 100 over the whole window, in a window of its own above the
// screen's panels (the modal stays in front of it and blocks their input). ImGui's own dim
// fades in over frames, and frames run only on input here: the theme switches it off.
void backdrop(const char* id) {
  const ImVec2 size = ImGui::GetIO().DisplaySize;
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(size);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  const std::string name = std::string(id) + "-backdrop";
  ImGui::Begin(name.c_str(), nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoInputs | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoNav);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->PushClipRectFullScreen();
  dl->AddRectFilled(ImVec2(0, 0), size, IM_COL32(0, 0, 0, 100));
  dl->PopClipRect();
  ImGui::End();
  ImGui::PopStyleVar(2);
}

bool begin_modal(const char* id, float content_min, float content_max, float padding) {
  backdrop(id);
  if (!ImGui::IsPopupOpen(id)) ImGui::OpenPopup(id);
  place_modal(id);
  ImGui::SetNextWindowSizeConstraints(ImVec2(content_min + 2 * padding, 0), ImVec2(content_max + 2 * padding, FLT_MAX));
  return ImGui::BeginPopupModal(id, nullptr, kModalFlags);
}

// A row laid out right to left: the cursor moves to where a widget of `width` ends at
// `right`; returns that widget's left edge.
float right_to_left(float right, float width) {
  ImGui::SetCursorScreenPos(ImVec2(right - width, ImGui::GetCursorScreenPos().y));
  return right - width;
}

float button_width(std::string_view text, bool has_icon, ui_kit::ButtonKind kind) {
  const auto m = ui_kit::text_button_metrics(32);
  ImFont* f = ui_kit::font(ui_kit::button_kind_weight(kind), m.font_px);
  const float tw = f->CalcTextSizeA(m.font_px, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  return ui_kit::text_button_width(tw, has_icon, 32, std::nullopt);
}

}  // namespace

void settings_dialog(App& app, const shell::Frame& frame) {
  bool close = frame.pressed(SDLK_ESCAPE);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(20, 20));
  ImGui::PushStyleVar(ImGuiStyleVar_PopupRounding, 14);
  ImGui::PushStyleVar(ImGuiStyleVar_PopupBorderSize, 1);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8, 10));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, colour(0x232325));
  ImGui::PushStyleColor(ImGuiCol_Border, colour(0x38383A));
  if (begin_modal("##settings", 420, 420, 20)) {
    const float width = ImGui::GetContentRegionAvail().x;
    ui_kit::label(ui_kit::styled_text(i18n::tr("set-title"), 17, 2, ui_kit::rgb(0xF5F5F7)));
    ui_kit::label(ui_kit::styled_text(i18n::tr("set-camera-quality"), 13, 0, ui_kit::rgb(0xAEAEB2)));

    static const std::array<std::string, 3> kCells{"720p", "1080p", "4K"};
    static constexpr std::array<std::uint32_t, 3> kHeights{720, 1080, 2160};
    const std::uint32_t h = app.prefs.camera_height;
    std::size_t cell = h == 720 ? 0 : h == 2160 ? 2 : 1;
    static constexpr std::array<bool, 3> kEnabled{true, true, true};
    if (ui_kit::segmented("camera-quality", cell, kCells, width, 28, kEnabled))
      app.prefs.camera_height = kHeights[cell];

    // The statistics row: a rounded card with the switch inset 12 on either side.
    const ImVec2 row = ImGui::GetCursorScreenPos();
    ImGui::GetWindowDrawList()->AddRectFilled(row, ImVec2(row.x + width, row.y + 40), IM_COL32(0x2C, 0x2C, 0x2E, 0xFF),
                                              10);
    ImGui::PushID("group_row");
    ImGui::SetCursorScreenPos(ImVec2(row.x + 12, row.y + (40 - 18) / 2.0f));
    ImGui::PushClipRect(ImVec2(row.x + 12, row.y), ImVec2(row.x + width - 12, row.y + 40), true);
    ImGui::BeginGroup();
    ImGui::PushItemWidth(width - 24);
    {
      // toggle_row takes the available width: narrow it to the row's inner width.
      ImGuiWindow* win = ImGui::GetCurrentWindow();
      const float saved = win->WorkRect.Max.x;
      win->WorkRect.Max.x = row.x + width - 12;
      win->ContentRegionRect.Max.x = row.x + width - 12;
      bool enabled = app.usage_prefs.enabled;
      ui_kit::toggle_row(i18n::tr("set-usage"), std::nullopt, enabled);
      if (enabled != app.usage_prefs.enabled) analytics::switch_statistics(app.usage_prefs, app.library_dir, enabled);
      win->WorkRect.Max.x = saved;
      win->ContentRegionRect.Max.x = saved;
    }
    ImGui::PopItemWidth();
    ImGui::EndGroup();
    ImGui::PopClipRect();
    ImGui::PopID();
    ImGui::SetCursorScreenPos(row);
    ImGui::Dummy(ImVec2(width, 40));

    wrapped(i18n::tr("set-usage-about"), 12, 0, 0x8E8E93);
    ui_kit::caption(i18n::tr_args("set-version", {{"version", std::string(version())}}));

    const std::string close_text = i18n::tr("qs-close");
    const float right = ImGui::GetCursorScreenPos().x + width;
    right_to_left(right, button_width(close_text, false, ui_kit::ButtonKind::Secondary));
    if (ui_kit::text_button(close_text, std::nullopt, ui_kit::ButtonKind::Secondary, 32).clicked) close = true;
    if (close) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  ImGui::PopStyleColor(2);
  ImGui::PopStyleVar(4);
  if (close) app.settings_open = false;
}

void delete_confirmation(App& app) {
  const LibraryEntry entry = *app.pending_delete;
  bool done = false;
  const float pad = ImGui::GetStyle().WindowPadding.x;
  if (begin_modal("##delete", 360, 360, pad)) {
    const float width = ImGui::GetContentRegionAvail().x;
    ui_kit::title(i18n::tr("home-delete"));
    wrapped(i18n::tr_args("home-delete-confirm", {{"name", entry.name}}), 13, 0, 0xAEAEB2);
    ImGui::Dummy(ImVec2(0, 10));
    const std::string del = i18n::tr("home-delete");
    const std::string cancel = i18n::tr("home-cancel");
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float right = ImGui::GetCursorScreenPos().x + width;
    const float y = ImGui::GetCursorScreenPos().y;
    const float del_left = right_to_left(right, button_width(del, true, ui_kit::ButtonKind::Record));
    if (ui_kit::text_button(del, ui_kit::Icon::Trash2, ui_kit::ButtonKind::Record, 32).clicked) {
      remove_take_folder(entry.dir);
      done = true;
    }
    ImGui::SetCursorScreenPos(ImVec2(ImGui::GetCursorScreenPos().x, y));
    right_to_left(del_left - spacing, button_width(cancel, false, ui_kit::ButtonKind::Secondary));
    if (ui_kit::text_button(cancel, std::nullopt, ui_kit::ButtonKind::Secondary, 32).clicked) done = true;
    if (done) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (done) {
    app.pending_delete.reset();
    app.entries = library::scan(app.library_dir);
  }
}

void status_dialog(App& app) {
  const std::string text = *app.status;
  bool open = true;
  const ImGuiStyle& style = ImGui::GetStyle();
  const float pad = style.WindowPadding.x;
  // In a window too low for the dialog (the capture and record bars) the button sits at
  // the end of the message row.
  const bool compact = ImGui::GetIO().DisplaySize.y < 120;
  const float ok_w = button_width("OK", false, ui_kit::ButtonKind::Primary);
  if (begin_modal("##status", 0, 420, pad)) {
    const ImVec2 at = ImGui::GetCursorScreenPos();
    ImGui::Dummy(ImVec2(18, 18));
    ui_kit::icon(ui_kit::Icon::CircleAlert, {at.x, at.y, 18, 18}, 18, ui_kit::rgb(0xFF6961));
    ImGui::SameLine();
    float text_w = 420.0f - 18 - style.ItemSpacing.x;
    if (compact) text_w -= ok_w + style.ItemSpacing.x;
    ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + std::max(40.0f, text_w));
    ImGui::PushFont(ui_kit::font(0, 13));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(0xF5F5F7));
    ImGui::TextUnformatted(text.data(), text.data() + text.size());
    ImGui::PopStyleColor();
    ImGui::PopFont();
    ImGui::PopTextWrapPos();
    if (compact) {
      ImGui::SameLine();
    } else {
      ImGui::Dummy(ImVec2(0, 8));
      const float right = ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x;
      right_to_left(right, ok_w);
    }
    if (ui_kit::text_button("OK", std::nullopt, ui_kit::ButtonKind::Primary, 32).clicked) open = false;
    if (!open) ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
  }
  if (!open) app.status.reset();
}

}  // namespace lumivo::app
