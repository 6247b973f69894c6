// The area picker: the display still under a shade, a dragged selection with its border,
// size label and buttons, and the hint.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "orv/app/app.hpp"
#include "orv/app/hud.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::area {

// Orders two corners into top-left and bottom-right and clips them to lo..hi, so a drag may run in
// either direction. With a = (300, 200), b = (100, 50), lo = (0, 0) and hi = (250, 400) the result
// is (100, 50) to (250, 200).
std::pair<ImVec2, ImVec2> span(ImVec2 a, ImVec2 b, ImVec2 lo, ImVec2 hi) {
  ImVec2 p0(std::max(std::min(a.x, b.x), lo.x), std::max(std::min(a.y, b.y), lo.y));
  ImVec2 p1(std::min(std::max(a.x, b.x), hi.x), std::min(std::max(a.y, b.y), hi.y));
  // When both points lie beyond the same edge, the clipped corners would swap; raising p1 to p0
  // gives an empty span instead of a negative size.
  p1 = ImVec2(std::max(p1.x, p0.x), std::max(p1.y, p0.y));
  return {p0, p1};
}

// Both sides must exceed 4 px, so 4 x 100 fails and 5 x 100 passes. Below that, draw shades the
// whole window and shows no label or buttons.
bool shows_controls(const std::pair<ImVec2, ImVec2>& s) {
  return s.second.x - s.first.x > 4 && s.second.y - s.first.y > 4;
}

namespace {

// The negated test sends NaN to 0 along with zero and negatives. The cap comes before the cast
// because converting an out-of-range float to an integer is undefined. Clearing the low bit rounds
// down to even: 101.7 becomes 101, then 100.
std::uint32_t even_pixels(float v) {
  if (!(v > 0)) return 0;
  const std::uint32_t n = v >= 4294967295.0f ? 4294967295u : static_cast<std::uint32_t>(v);
  return n & ~1u;
}

ImVec2 v2(float x, float y) { return ImVec2(x, y); }

}  // namespace

// p turns window units into framebuffer pixels before rounding: a width of 320.5 at scale 1.5 is
// 480.75 and reads 480.
std::string size_label(const std::pair<ImVec2, ImVec2>& s, float p) {
  return fmt::format("{} × {}", even_pixels((s.second.x - s.first.x) * p), even_pixels((s.second.y - s.first.y) * p));
}

// Top and bottom strips span the full width and the side strips fill only the height between them,
// so nothing is shaded twice. For a 1000 x 800 screen and a selection from (200, 100) to (600,
// 500): top 1000 x 100, bottom 1000 x 300, left 200 x 400, right 400 x 400.
std::array<ui_kit::Box, 4> shade(const std::pair<ImVec2, ImVec2>& s, ui_kit::Box S) {
  const auto [a, b] = s;
  return {{
      {S.x, S.y, S.w, a.y - S.y},
      {S.x, b.y, S.w, S.y + S.h - b.y},
      {S.x, a.y, a.x - S.x, b.y - a.y},
      {b.x, a.y, S.x + S.w - b.x, b.y - a.y},
  }};
}

// Writes result only when a button is clicked, otherwise the caller's value stays. The selection
// lives in pick, so it outlasts the drag that made it.
void draw(AreaPick& pick, std::uint8_t& result) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 lo = window->Pos;
  const ImVec2 hi = window->Pos + window->Size;
  const ui_kit::Box S{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
  ImDrawList* dl = window->DrawList;
  const float p = ImGui::GetIO().DisplayFramebufferScale.x;
  crosshair(true);

  if (pick.still) dl->AddImage(*pick.still, lo, hi, v2(0, 0), v2(1, 1), IM_COL32_WHITE);

  // The whole screen senses drags; the buttons drawn later keep their clicks.
  const ImGuiID id = window->GetID("##area-drag");
  const ImRect bb(lo, hi);
  bool dragging = false;
  if (ImGui::ItemAdd(bb, id)) {
    bool hovered = false, held = false;
    ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
    ImGui::SetItemAllowOverlap();
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // A held button counts as a drag only past ImGui's threshold, so a plain click leaves the
    // selection as it was.
    dragging = held && ImGui::IsMouseDragging(ImGuiMouseButton_Left);
    // Last frame's drag state is kept in the window storage under id + 1; comparing the two finds
    // the first frame of a drag, when the start is fixed.
    const bool was_dragging = storage->GetBool(id + 1, false);
    storage->SetBool(id + 1, dragging);
    const ImVec2 origin = ImGui::GetIO().MouseClickedPos[ImGuiMouseButton_Left];
    // Both tests are needed: ImGui marks an absent mouse with a huge negative but finite position,
    // while positive infinity would pass IsMousePosValid.
    auto finite = [](ImVec2 v) { return std::isfinite(v.x) && std::isfinite(v.y) && ImGui::IsMousePosValid(&v); };
    if (dragging && !was_dragging) {
      // The drag begins where the button went down, not where it crossed the threshold.
      if (finite(origin))
        pick.drag_start = origin;
      else
        pick.drag_start.reset();
    }
    const ImVec2 pointer = ImGui::GetIO().MousePos;
    // Rebuilt from the fixed start on each drag frame, so the pointer can cross over to the other
    // side. An invalid pointer keeps the last selection.
    if (dragging && pick.drag_start && finite(pointer)) pick.selection = span(*pick.drag_start, pointer, lo, hi);
  }

  const ImU32 shade_colour = ui_kit::to_imgui({0, 0, 0, 140});
  if (pick.selection && shows_controls(*pick.selection)) {
    const auto& sel = *pick.selection;
    for (const ui_kit::Box& b : shade(sel, S))
      if (b.w > 0 && b.h > 0) dl->AddRectFilled(v2(b.x, b.y), v2(b.x + b.w, b.y + b.h), shade_colour);
    dl->AddRect(sel.first, sel.second, ui_kit::to_imgui(ui_kit::rgb(0x9D8CFF)), 0, ImDrawFlags_None, 2);

    const std::string label = size_label(sel, p);
    ImFont* f = ui_kit::font(ui_kit::kSemiBold, 13);
    const ImVec2 ts = f->CalcTextSizeA(13, FLT_MAX, 0, label.c_str());
    const ImVec2 pill(ts.x + 14, ts.y + 6);
    const float mid = (sel.first.x + sel.second.x) / 2;
    // The label sits 18 px above the selection, but its centre stays at least 14 px below the
    // window top: for a selection starting at 10 it is max(-8, 14) = 14, over the selection
    // itself.
    const float pill_cy = std::max(sel.first.y - 18, lo.y + 14);
    const ImVec2 p0(std::floor(mid - pill.x / 2), std::floor(pill_cy - pill.y / 2));
    dl->AddRectFilled(p0, p0 + pill, ui_kit::to_imgui(ui_kit::rgb(0x1C1C1E)), 6);
    dl->AddText(f, 13, p0 + v2(7, 3), IM_COL32_WHITE, label.c_str());

    if (!dragging) {
      // The 36 px row is centred 30 px below the selection but kept 8 px clear of the window
      // bottom: with the bottom at 1080 and the selection ending at 1070, the centre is 1054 and
      // the row ends at 1072.
      const float row_cy = std::min(sel.second.y + 30, hi.y - 26);
      const float record_w =
          ui_kit::text_button_width(ui_kit::font(ui_kit::button_kind_weight(ui_kit::ButtonKind::Record), 13)
                                        ->CalcTextSizeA(13, FLT_MAX, 0, i18n::tr("area-record").c_str())
                                        .x,
                                    true, 36, std::nullopt);
      const float cancel_w =
          ui_kit::text_button_width(ui_kit::font(ui_kit::button_kind_weight(ui_kit::ButtonKind::Secondary), 13)
                                        ->CalcTextSizeA(13, FLT_MAX, 0, i18n::tr("home-cancel").c_str())
                                        .x,
                                    false, 36, std::nullopt);
      // The row is 250 wide; its two buttons sit centred in it, 8 apart.
      const float row_x = std::floor(mid - 125);
      // Buttons of 110 and 80 px make 198, so they start 26 px into the row. Content wider than
      // 250 starts at the row's left edge and runs past its right.
      const float content = record_w + 8 + cancel_w;
      const float bx = row_x + std::max(0.0f, (250 - content) / 2);
      const float by = std::floor(row_cy - 18);
      ImGui::SetCursorScreenPos(v2(bx, by));
      if (ui_kit::text_button(i18n::tr("area-record"), ui_kit::Icon::RecordDot, ui_kit::ButtonKind::Record, 36).clicked)
        result = kAreaConfirm;
      ImGui::SetCursorScreenPos(v2(bx + record_w + 8, by));
      if (ui_kit::text_button(i18n::tr("home-cancel"), std::nullopt, ui_kit::ButtonKind::Secondary, 36).clicked)
        result = kAreaCancel;
    }
  } else {
    dl->AddRectFilled(lo, hi, shade_colour);
  }

  // Drawn last and outside the branch, so the hint lies over the shade with or without a
  // selection.
  const std::string hint = i18n::tr("area-hint");
  ImFont* hf = ui_kit::font(ui_kit::kMedium, 14);
  const ImVec2 hs = hf->CalcTextSizeA(14, FLT_MAX, 0, hint.c_str());
  const ImVec2 pill(hs.x + 24, hs.y + 14);
  const ImVec2 h0(std::floor((lo.x + hi.x) / 2 - pill.x / 2), std::floor(lo.y + 36 - pill.y / 2));
  dl->AddRectFilled(h0, h0 + pill, ui_kit::to_imgui(ui_kit::rgb(0x1C1C1E)), 10);
  dl->AddText(hf, 14, h0 + v2(12, 7), IM_COL32_WHITE, hint.c_str());
}

}  // namespace lumivo::area
