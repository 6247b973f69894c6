// The home footer and the usage-statistics notice of the library panel.
#include <imgui.h>

#include <cfloat>
#include <string>

#include "../src/utf8.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/library_panel.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::home {
namespace {

ImU32 col(std::uint32_t hex) { return ui_kit::to_imgui(ui_kit::rgb(hex)); }

// next has to move i past each decoded character, as the loop has no increment of its own. The
// first invalid sequence ends the check with false, and an empty view counts as valid.
bool valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (utf8::next(s, i) == utf8::kInvalid) return false;
  return true;
}

// Measures the label in the weight and size a 30 px high button uses, so usage_notice_card can
// right-align a button before drawing it. The 30 here has to match the height passed to
// text_button there.
float button_width(std::string_view text, ui_kit::ButtonKind kind) {
  const auto m = ui_kit::text_button_metrics(30);
  ImFont* f = ui_kit::font(ui_kit::button_kind_weight(kind), m.font_px);
  const float tw = f->CalcTextSizeA(m.font_px, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
  return ui_kit::text_button_width(tw, false, 30, std::nullopt);
}

}  // namespace

// The footer strip: a top line, then the green dot and the facts that hold on this
// desktop. X11 cannot keep a window out of a capture, so the claim that app windows never
// appear in recordings is left out.
void draw_footer() {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 at = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  dl->AddRectFilled(at, ImVec2(at.x + size.x, at.y + 1), col(0x38383A));
  const float cy = at.y + size.y / 2;
  dl->AddCircleFilled(ImVec2(at.x + 4, cy), 3.5f, col(0x32D74B), 16);
  ImFont* f = ui_kit::font(ui_kit::kRegular, 12);
  // The dot spans 0.5 to 7.5 px from the left edge, so the first fact starts one item spacing
  // after an 8 px column.
  float x = at.x + 8 + ImGui::GetStyle().ItemSpacing.x;
  bool first = true;
  for (std::string_view id : {i18n::id("home-footer-encoder"), i18n::id("home-footer-exports")}) {
    // The 18 px come on top of the item spacing already added after the previous fact.
    if (!first) x += 18;
    first = false;
    const std::string text = i18n::tr(id);
    const ImVec2 ts = f->CalcTextSizeA(12, FLT_MAX, 0.0f, text.data(), text.data() + text.size());
    dl->AddText(f, 12, ImVec2(x, cy - ts.y / 2), col(0x8E8E93), text.data(), text.data() + text.size());
    x += ts.x + ImGui::GetStyle().ItemSpacing.x;
  }
}

bool usage_notice_due(const char* endpoint, const analytics::Prefs& prefs) {
  // The pointer is null when the environment variable is unset, so that test has to come before
  // the dereference.
  if (endpoint == nullptr || *endpoint == '\0' || !valid_utf8(endpoint)) return false;
  return prefs.enabled && !prefs.notice_seen;
}

NoticeFlags usage_notice_card() {
  NoticeFlags flags;
  const float width = ImGui::GetContentRegionAvail().x;
  const std::string text = i18n::tr("usage-notice");
  ImFont* f = ui_kit::font(ui_kit::kRegular, 13);
  const ImVec2 ts = f->CalcTextSizeA(13, FLT_MAX, width, text.data(), text.data() + text.size());
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f, 13, at, col(0xAEAEB2), text.data(), text.data() + text.size(), width);
  ImGui::Dummy(ImVec2(ts.x, ts.y + 8));

  const ImVec2 row = ImGui::GetCursorScreenPos();
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  // right is the running right edge. With a 400 px row at x 0, a 60 px first button, 8 px spacing
  // and a 90 px second one, the buttons start at 340 and 242.
  float right = row.x + width;
  const std::string ok = i18n::tr("usage-notice-ok");
  right -= button_width(ok, ui_kit::ButtonKind::Secondary);
  ImGui::SetCursorScreenPos(ImVec2(right, row.y));
  if (ui_kit::text_button(ok, std::nullopt, ui_kit::ButtonKind::Secondary, 30).clicked) flags.dismiss = true;
  const std::string settings = i18n::tr("set-title");
  right -= spacing + button_width(settings, ui_kit::ButtonKind::Plain);
  ImGui::SetCursorScreenPos(ImVec2(right, row.y));
  if (ui_kit::text_button(settings, std::nullopt, ui_kit::ButtonKind::Plain, 30).clicked) {
    flags.settings = true;
    // Going to the settings also counts as having seen the notice, so one click sets both flags.
    flags.dismiss = true;
  }
  // The buttons were placed by hand, so the cursor returns to the row start and a 30 px item
  // reserves the row's height for the surrounding frame.
  ImGui::SetCursorScreenPos(row);
  ImGui::Dummy(ImVec2(0, 30));
  return flags;
}

void apply_notice_flags(App& app, NoticeFlags flags) {
  if (flags.settings) app.settings_open = true;
  if (flags.dismiss) analytics::acknowledge_notice(app.usage_prefs, app.library_dir);
}

void draw_usage_notice(App& app) {
  NoticeFlags flags;
  // framed runs the body before it returns, so flags is filled when it is applied. The app state
  // changes only after the card is drawn.
  library::framed([&](float) { flags = usage_notice_card(); });
  apply_notice_flags(app, flags);
}

}  // namespace lumivo::home
