// The recording bar: the capture's dot, time, warning or level and its three buttons, the
// save's spinner, or the failure with its close button.
#include <orv/capture/clock.hpp>
#include <orv/capture/recorder.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "orv/app/app.hpp"
#include "orv/app/home.hpp"
#include "orv/app/hud.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::hud {
namespace cap = orv::capture;

// The shade follows the parity of floor(1.6 t), so it swaps every 0.625 s. At t = 0.5 the count is
// 0 and the dot is the brighter red; at t = 0.7 the count is 1 and it is the darker one. A count
// that is not finite counts as even.
ui_kit::Rgba dot_colour(double t) {
  const double count = std::floor(1.6 * t);
  const bool odd = std::isfinite(count) && std::fmod(std::abs(count), 2.0) == 1.0;
  return ui_kit::rgb(odd ? 0xD93A30 : 0xFF453A);
}

std::string elapsed_text(double t) {
  // NaN, infinite and negative times all read as 0:00.
  const double whole = std::isfinite(t) ? std::floor(std::max(t, 0.0)) : 0.0;
  // The cap at 1e15 keeps the cast defined, since converting a double beyond the range of the
  // integer type is undefined behaviour.
  const auto s = static_cast<std::uint64_t>(std::min(whole, 1e15));
  // Minutes are not folded into hours: 3725.9 s gives "62:05".
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

BarRow capturing_row(std::uint8_t warning, bool use_mic, double seconds) {
  BarRow row;
  row.kind = BarRow::Kind::Capturing;
  row.text = elapsed_text(seconds);
  // The warning and the level meter share one place on the bar, so the meter is set only when
  // there is no warning, even with the microphone in use.
  if (warning != cap::kNoWarning) {
    row.warning = warning;
    row.warning_text = i18n::tr0(warning);
  } else {
    row.meter = use_mic;
  }
  // These are the strings that draw_recording_bar returns as actions. It places its buttons itself
  // and does not read this list, so a change in one place needs the same change in the other.
  row.buttons = {"stop", "discard", "restart"};
  return row;
}

BarRow failed_row(std::string_view error) {
  BarRow row;
  row.kind = BarRow::Kind::Failed;
  row.text = i18n::tr_args("rec-error", {{"error", error}});
  // The tooltip carries the plain error text because the row's own text is clipped where the close
  // button begins.
  row.tooltip = std::string(error);
  row.buttons = {"cancel"};
  return row;
}

BarRow saving_row() {
  BarRow row;
  row.kind = BarRow::Kind::Saving;
  row.text = i18n::tr("rec-saving");
  return row;
}

BarRow bar_row(const ActiveRecording& recording, bool use_mic, std::int64_t now) {
  if (const auto* c = std::get_if<phase::Capturing>(&recording.phase)) {
    // A warning stored on the recording wins over the one the running session reports.
    const std::uint8_t code =
        recording.warning != cap::kNoWarning ? recording.warning : cap::recorder::warning(c->session);
    return capturing_row(code, use_mic, cap::clock::seconds_between(c->session.started_at, now));
  }
  if (std::holds_alternative<phase::Saving>(recording.phase)) return saving_row();
  if (const auto* f = std::get_if<phase::Failed>(&recording.phase)) return failed_row(f->text);
  // A phase with no row of its own ends up here with a default-constructed row.
  return {};
}

namespace {

constexpr float kInset = 8;
constexpr float kSpacing = 6;

// Draws three quarters of a circle turning at 6 radians per second, about one turn in 1.05 s. The
// angle comes from ImGui's clock, so no state is kept between frames.
void spinner(ImDrawList* dl, ImVec2 centre, float radius, ui_kit::Rgba colour) {
  const float start = static_cast<float>(ImGui::GetTime() * 6.0);
  dl->PathArcTo(centre, radius, start, start + 1.5f * std::numbers::pi_v<float>, 24);
  dl->PathStroke(ui_kit::to_imgui(colour), ImDrawFlags_None, 2);
}

// Text at x, vertically centred on cy, clipped at max_x; its box is hovered for a tooltip.
ImRect row_text(ImDrawList* dl, ImFont* f, float px, float x, float cy, float max_x, ui_kit::Rgba colour,
                const std::string& text) {
  // FLT_MAX as the width limit and 0 as the wrap width measure the text as one unbroken line.
  const ImVec2 ts = f->CalcTextSizeA(px, FLT_MAX, 0, text.c_str());
  // Rounding down puts the text on a whole pixel row, which keeps the glyphs sharp.
  const ImVec2 pos(x, std::floor(cy - ts.y / 2));
  // When max_x lies left of x there is no room at all; the inner max then gives a clip box of zero
  // width instead of an inverted one.
  const ImVec4 clip(x, pos.y, std::max(x, max_x), pos.y + ts.y);
  dl->AddText(f, px, pos, ui_kit::to_imgui(colour), text.c_str(), nullptr, 0, &clip);
  // The box covers just the visible part: text 100 wide at x = 40 with max_x = 90 ends at 90. The
  // capturing row places its next item from this edge.
  return ImRect(pos, ImVec2(std::min(x + ts.x, std::max(x, max_x)), pos.y + ts.y));
}

// A hover area at r with a tooltip.
void hover_tip(const char* id, const ImRect& r, const std::string& tip) {
  ImGui::SetCursorScreenPos(r.Min);
  // ImGui asserts on an invisible button with a zero side, and fully clipped text gives a zero
  // width, so each side is at least 1.
  ImGui::InvisibleButton(id, ImVec2(std::max(r.GetWidth(), 1.0f), std::max(r.GetHeight(), 1.0f)));
  // The "%s" matters: the tip can hold error text, and a percent sign in it would otherwise be
  // read as a format.
  if (ImGui::IsItemHovered() && !tip.empty()) ImGui::SetTooltip("%s", tip.c_str());
}

bool bar_button(float x, float y, ui_kit::Icon icon, const std::string& hover, const ui_kit::IconButtonStyle& style) {
  ImGui::SetCursorScreenPos(ImVec2(x, y));
  return ui_kit::icon_button(icon, hover, style).clicked;
}

}  // namespace

// Returns the name of the clicked button, or an empty string when none was clicked. The recording
// is only read here; carrying out the action is left to the caller.
std::string draw_recording_bar(ActiveRecording& recording, bool use_mic, RecordShortcut shortcut, App& app) {
  const ui_kit::Box R = ui_kit::floating_panel().rect;
  // The time and the dot change without any input, so a new frame is asked for a quarter of a
  // second ahead, well within the dot's 0.625 s phase.
  ui_kit::repaint_after(0.25);
  const BarRow row = bar_row(recording, use_mic, cap::clock::now());
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const float cy = R.y + R.h / 2;
  const float right = R.x + R.w - kInset;
  // x is the running left edge: each item is drawn at x and then moves it past its own width and
  // the spacing.
  float x = R.x + kInset;
  std::string action;

  switch (row.kind) {
    case BarRow::Kind::Empty:
      break;
    case BarRow::Kind::Saving:
      x += 8;
      spinner(dl, ImVec2(x + 8, cy), 6, ui_kit::rgb(0xAEAEB2));
      x += 16 + kSpacing;
      row_text(dl, ui_kit::font(ui_kit::kMedium, 13), 13, x, cy, right, ui_kit::rgb(0xF5F5F7), row.text);
      break;
    case BarRow::Kind::Failed: {
      x += 6;
      ui_kit::icon(ui_kit::Icon::CircleAlert, {x, cy - 8, 16, 16}, 16, ui_kit::rgb(0xFF6961));
      x += 16 + kSpacing;
      // The close button is 34 wide and ends at the right inset; the error text stops kSpacing
      // before it.
      const float close_x = right - 34;
      const ImRect t = row_text(dl, ui_kit::font(ui_kit::kRegular, 12), 12, x, cy, close_x - kSpacing,
                                ui_kit::rgb(0xFF6961), row.text);
      hover_tip("##rec-error", t, row.tooltip);
      if (bar_button(close_x, cy - 17, ui_kit::Icon::X, i18n::tr("qs-close"),
                     {34, 16, ui_kit::kTransparent, ui_kit::rgb(0xAEAEB2), 8}))
        action = "cancel";
      break;
    }
    case BarRow::Kind::Capturing: {
      // std::get throws on another alternative, but bar_row gives the Capturing kind only when the
      // phase holds Capturing.
      const double t = cap::clock::seconds_between(std::get<phase::Capturing>(recording.phase).session.started_at,
                                                   cap::clock::now());
      x += 6;
      dl->AddCircleFilled(ImVec2(x + 5, cy), 4.5f, ui_kit::to_imgui(dot_colour(t)), 16);
      x += 10 + kSpacing;
      const ImRect time =
          row_text(dl, ui_kit::font(ui_kit::kSemiBold, 15), 15, x, cy, right, ui_kit::rgb(0xF5F5F7), row.text);
      x = time.Max.x + kSpacing;
      if (row.warning) {
        ui_kit::icon(ui_kit::Icon::CircleAlert, {x, cy - 9, 18, 18}, 16, ui_kit::rgb(0xF2B53A));
        hover_tip("##rec-warning", ImRect(x, cy - 9, x + 18, cy + 9), row.warning_text);
      } else if (row.meter) {
        // The fraction scales a track 26 wide, so v = 0.5 fills 13. At 0 the track is drawn alone.
        const float v = home::meter_fraction(app.mic_meter.level);
        dl->AddRectFilled(ImVec2(x, cy - 2), ImVec2(x + 26, cy + 2), ui_kit::to_imgui(ui_kit::rgb(0x3A3A3C)), 2);
        if (v > 0)
          dl->AddRectFilled(ImVec2(x, cy - 2), ImVec2(x + 26 * v, cy + 2), ui_kit::to_imgui(home::meter_colour(v)), 2);
      }
      const std::string stop = fmt::format("{} ({})", i18n::tr("rec-stop"), app::shortcut_label(shortcut));
      const ui_kit::Rgba grey = ui_kit::rgb(0x3A3A3C);
      // Buttons are placed from the right edge leftwards, each 40 (34 plus the spacing of 6)
      // further in: stop, then discard, then restart.
      float bx = right - 34;
      if (bar_button(bx, cy - 17, ui_kit::Icon::SquareFill, stop,
                     {34, 12, ui_kit::rgb(0xD93A30), ui_kit::rgb(0xFFFFFF), 8}))
        action = "stop";
      bx -= 34 + kSpacing;
      if (bar_button(bx, cy - 17, ui_kit::Icon::Trash2, i18n::tr("rec-discard"),
                     {34, 15, grey, ui_kit::rgb(0xF5F5F7), 8}))
        action = "discard";
      bx -= 34 + kSpacing;
      if (bar_button(bx, cy - 17, ui_kit::Icon::RotateCcw, i18n::tr("rec-restart"),
                     {34, 15, grey, ui_kit::rgb(0xF5F5F7), 8}))
        action = "restart";
      break;
    }
  }
  return action;
}

}  // namespace lumivo::hud
