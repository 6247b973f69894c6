// The countdown before a take's capture starts: a ring whose sweep shrinks once per
// second, the seconds left, the stop hint and the cancel link.
#include <imgui.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>

#include "orv/app/app.hpp"
#include "orv/app/hud.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::hud {

// Turns the time left until a deadline into a whole number and a fraction, then paints both as a
// digit inside a ring. draw_countdown() reads the clock anew on each call and keeps no state
// between frames. It reports a click on the link through its cancel argument and leaves the
// recording itself unchanged.
CountdownFace countdown_face(float remaining) {
  // NaN, infinity and negative times count as 0, since converting a non-finite float to int is
  // undefined.
  const float r = std::isfinite(remaining) ? std::max(remaining, 0.0f) : 0.0f;
  CountdownFace face;
  // Rounded up and kept at 1 or more: 2.4 seconds show 3 with an arc of 0.4, and 0 still shows 1.
  face.number = std::max(1, static_cast<int>(std::ceil(r)));
  face.arc = r - std::trunc(r);
  return face;
}

float remaining_seconds(Instant deadline, Instant now) {
  // A passed deadline gives 0, not a negative time.
  if (now >= deadline) return 0;
  return std::chrono::duration<float>(deadline - now).count();
}

namespace {

void centred_text(ImDrawList* dl, ImFont* f, float px, ImVec2 centre, ui_kit::Rgba colour, const std::string& text) {
  const ImVec2 ts = f->CalcTextSizeA(px, FLT_MAX, 0, text.c_str());
  // Rounding down to whole pixels keeps the glyphs sharp.
  dl->AddText(f, px, ImVec2(std::floor(centre.x - ts.x / 2), std::floor(centre.y - ts.y / 2)), ui_kit::to_imgui(colour),
              text.c_str());
}

}  // namespace

// Sets cancel to true on a click and never clears it, so the caller must start it at false.
// Outside the countdown phase nothing is drawn.
void draw_countdown(const ActiveRecording& recording, RecordShortcut shortcut, bool& cancel) {
  const ui_kit::Box R = ui_kit::floating_panel().rect;
  const auto* countdown = std::get_if<phase::Countdown>(&recording.phase);
  if (countdown == nullptr) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 C(R.x + R.w / 2, R.y + 82);
  const float bottom = R.y + R.h;

  const CountdownFace face = countdown_face(remaining_seconds(countdown->deadline, std::chrono::steady_clock::now()));
  dl->AddCircle(C, 53, ui_kit::to_imgui(ui_kit::rgb(0x3A3A3C)), 64, 5);
  if (face.arc > 0) {
    const float f = 2 * std::numbers::pi_v<float> * face.arc;
    // 49 points bound 48 segments.
    std::array<ImVec2, 49> points;
    for (std::size_t i = 0; i < points.size(); ++i) {
      // Starts at the top and runs clockwise, because screen y grows downwards. With an arc of 0.5
      // the last angle is a quarter turn below the centre line, so the sweep ends at the bottom.
      const float a = static_cast<float>(i) * f / 48 - std::numbers::pi_v<float> / 2;
      points[i] = ImVec2(C.x + 53 * std::cos(a), C.y + 53 * std::sin(a));
    }
    dl->AddPolyline(points.data(), static_cast<int>(points.size()), ui_kit::to_imgui(ui_kit::rgb(0xD93A30)),
                    ImDrawFlags_None, 5);
  }
  centred_text(dl, ui_kit::font(ui_kit::kSemiBold, 52), 52, C, ui_kit::rgb(0xF5F5F7), fmt::format("{}", face.number));

  const std::string label(app::shortcut_label(shortcut));
  centred_text(dl, ui_kit::font(ui_kit::kRegular, 13), 13, ImVec2(C.x, bottom - 54), ui_kit::rgb(0xAEAEB2),
               i18n::tr_args("rec-countdown-hint", {{"shortcut", label}}));

  // The link; ImGui has no accessibility tree, the button's id carries its label.
  const ImVec2 link(C.x - 80, bottom - 32 - 10);
  ImGui::SetCursorScreenPos(link);
  const std::string id = i18n::tr("home-cancel");
  // The button comes before its text, so the hover colour is known in the same frame.
  if (ImGui::InvisibleButton(id.c_str(), ImVec2(160, 20))) cancel = true;
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  centred_text(dl, ui_kit::font(ui_kit::kRegular, 13), 13, ImVec2(C.x, bottom - 32),
               ui_kit::rgb(hovered ? 0xF5F5F7 : 0xAEAEB2), i18n::tr("rec-countdown-cancel"));

  // Without input nothing else here would ask for a new frame, and the ring would stand still.
  ui_kit::repaint_after(0.016);
}

}  // namespace lumivo::hud
