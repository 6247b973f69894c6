// The home column: source tabs, the window list or the display tiles, the options card,
// the warning line, and the start button with its hint at the bottom.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "orv/app/home.hpp"

#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orv/app/app.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/tray.hpp"

namespace lumivo {
namespace cap = orv::capture;
using ui_kit::rgb;
using ui_kit::Rgba;

namespace {

// Lays out the recording setup page in immediate mode: each frame reads the App, draws it and
// writes clicks straight back into its fields. home::draw() runs the column from the top down,
// then places the hint and start button from the bottom edge up. Text painted through the draw
// list takes no layout space, so many rows set the cursor by hand before they submit a control.
// Lists come from app::flow_seams() and are refreshed on request, not every frame. Names from the
// system pass through home::display_text() before they are shown.
ImVec2 text_size(ImFont* f, float px, std::string_view t) {
  return f->CalcTextSizeA(px, FLT_MAX, 0, t.data(), t.data() + t.size());
}

// Rounds to the nearest whole pixel so glyphs stay sharp. The layout cursor does not move.
void text_at(ImFont* f, float px, ImVec2 pos, Rgba colour, std::string_view t) {
  if (t.empty()) return;
  ImGui::GetWindowDrawList()->AddText(f, px, ImVec2(std::floor(pos.x + 0.5f), std::floor(pos.y + 0.5f)),
                                      ui_kit::to_imgui(colour), t.data(), t.data() + t.size());
}

// Text whose vertical centre is at cy, clipped at max_x.
void text_centred_y(ImFont* f, float px, float x, float cy, float max_x, Rgba colour, std::string_view t) {
  ImVec2 s = text_size(f, px, t);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // The clip is twice the text's height, so only the width is cut. std::max keeps the rectangle
  // from turning inside out when max_x lies left of x, and the last argument keeps it within the
  // clip already in force.
  dl->PushClipRect(ImVec2(x, cy - s.y), ImVec2(std::max(x, max_x), cy + s.y), true);
  text_at(f, px, ImVec2(x, cy - s.y / 2), colour, t);
  dl->PopClipRect();
}

// Text whose centre is at c.
void text_centred(ImFont* f, float px, ImVec2 c, float max_w, Rgba colour, std::string_view t) {
  ImVec2 s = text_size(f, px, t);
  // Text that is too wide starts at the left edge and loses its end, not both ends. With c.x 200
  // and max_w 100, a 60 px text starts at 170, while a 140 px text starts at 150 and is cut at
  // 250.
  float x = s.x > max_w ? c.x - max_w / 2 : c.x - s.x / 2;
  text_centred_y(f, px, x, c.y, c.x + max_w / 2, colour, t);
}

// Unlike text_at(), this goes through a ui_kit label and takes part in the layout.
ui_kit::Response styled(std::string_view t, float px, std::uint8_t weight, Rgba colour) {
  return ui_kit::label(ui_kit::styled_text(t, px, weight, colour));
}

// A drop-down list styled as the card's: a flat #3A3A3C frame, 12 px text.
template <class Body>
void drop_down(const char* id, const std::string& preview, float width, std::uint8_t weight, Rgba text_colour,
               Body&& body) {
  // The font and text colour stay pushed until the end, while the frame styling is dropped as soon
  // as the combo has begun. Every push must keep its matching pop on both the open and the closed
  // path.
  ImGui::PushFont(ui_kit::font(weight, 12));
  ImGui::PushStyleColor(ImGuiCol_Text, ui_kit::to_imgui(text_colour));
  ImGui::PushStyleColor(ImGuiCol_FrameBg, ui_kit::to_imgui(rgb(0x3A3A3C)));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, ui_kit::to_imgui(rgb(0x48484A)));
  ImGui::PushStyleColor(ImGuiCol_Button, ui_kit::to_imgui(rgb(0x3A3A3C)));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ui_kit::to_imgui(rgb(0x48484A)));
  ImGui::PushStyleColor(ImGuiCol_PopupBg, ui_kit::to_imgui(rgb(0x2C2C2E)));
  ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 6);
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(8, 5));
  ImGui::SetNextItemWidth(width);
  const bool open = ImGui::BeginCombo(id, preview.c_str());
  ImGui::PopStyleVar(2);
  // Five of the six colours; the text colour is popped at the end.
  ImGui::PopStyleColor(5);
  // ImGui wants EndCombo() only when BeginCombo() returned true.
  if (open) {
    // The entries are brighter than the preview text, whose colour is still in force here.
    ImGui::PushStyleColor(ImGuiCol_Text, ui_kit::to_imgui(rgb(0xF5F5F7)));
    body();
    ImGui::PopStyleColor();
    ImGui::EndCombo();
  }
  ImGui::PopStyleColor();
  ImGui::PopFont();
}

// Extra space on top of the items' 10 px.
void space(float px) { ImGui::SetCursorPosY(ImGui::GetCursorPosY() + px); }

void refresh_windows(App& app) { app.windows = app::flow_seams().list_windows(); }

// The card's row r: its top-left inside the card (12 px inset), width and height.
struct Row {
  float x, y, w;
  // Rows are 40 px high, so the middle is 20 px down.
  float cy() const { return y + 20; }
};

// The icon and label of a card row; returns the label's box.
ui_kit::Box row_label(const Row& row, ui_kit::Icon ic, std::string_view label) {
  // A 16 px icon and a 10 px gap put the label 26 px in.
  ui_kit::icon(ic, {row.x, row.cy() - 8, 16, 16}, 16, rgb(0xAEAEB2));
  ImFont* f = ui_kit::font(ui_kit::kRegular, 13);
  ImVec2 s = text_size(f, 13, label);
  text_at(f, 13, ImVec2(row.x + 26, row.cy() - s.y / 2), rgb(0xF5F5F7), label);
  return {row.x + 26, row.cy() - s.y / 2, s.x, s.y};
}

// The track is drawn at full width even in silence; the filled part is left out at 0.
void meter(ui_kit::Box track, float level) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(ImVec2(track.x, track.y), ImVec2(track.x + track.w, track.y + track.h),
                    ui_kit::to_imgui(rgb(0x3A3A3C)), 2);
  const float v = home::meter_fraction(level);
  if (v > 0)
    dl->AddRectFilled(ImVec2(track.x, track.y), ImVec2(track.x + track.w * v, track.y + track.h),
                      ui_kit::to_imgui(home::meter_colour(v)), 2);
}

// Without a stored choice, or when the stored camera is not in the list, the first camera's name
// is shown. The preference itself is not changed. The result is empty when there are no cameras.
std::string camera_name(const App& app) {
  for (const auto& c : app.cameras)
    if (app.prefs.camera && c.id == *app.prefs.camera) return home::display_text(c.name);
  return app.cameras.empty() ? std::string() : home::display_text(app.cameras.front().name);
}

// Six rows of 40 px make up the fixed height of 240, so another row means changing that height,
// the divider count and the row numbers. Controls are placed by absolute position and edit
// app.prefs directly, except the shortcut, which is applied after the card is closed.
void options_card(App& app, float width) {
  RecordPrefs& p = app.prefs;
  RecordShortcut shortcut = app.shortcut_index;  // the working copy step 7 applies
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 10);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6, 0));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ui_kit::to_imgui(rgb(0x2C2C2E)));
  // EndChild() must follow whatever this returns, which is why it stands outside the block below.
  const bool open = ImGui::BeginChild(
      "##options", ImVec2(width, 240), false,
      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
  // The child has taken its background by now; popping here keeps the colour from children opened
  // inside it.
  ImGui::PopStyleColor();
  if (open) {
    const ImVec2 origin = ImGui::GetWindowPos();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    auto row_at = [&](int r) { return Row{origin.x + 12, origin.y + 40.0f * static_cast<float>(r), width - 24}; };
    // Five lines between six rows, each on the last pixel of the row above.
    for (int r = 0; r < 5; ++r) {
      Row row = row_at(r);
      dl->AddRectFilled(ImVec2(origin.x + 12, row.y + 39), ImVec2(origin.x + width - 12, row.y + 40),
                        ui_kit::to_imgui(rgb(0x38383A)));
    }
    const float right = origin.x + width - 12;
    // The rightmost control of row r, w x h, right-aligned and vertically centred.
    auto place = [&](int r, float x_right, float w, float h) {
      // Taking the right edge as an argument lets a row be filled from right to left.
      ImGui::SetCursorScreenPos(ImVec2(x_right - w, row_at(r).cy() - h / 2));
    };

    // 0: microphone.
    {
      Row row = row_at(0);
      const std::string label = i18n::tr("home-microphone");
      ui_kit::Box lb = row_label(row, p.use_mic ? ui_kit::Icon::Mic : ui_kit::Icon::MicOff, label);
      // The level bar sits 3 px under the label and is exactly as wide, hence the box that
      // row_label() returns.
      if (p.use_mic) meter({lb.x, lb.y + lb.h + 3, lb.w, 3}, app.mic_meter.level);
      place(0, right, 30, 18);
      ui_kit::switch_(p.use_mic, "##use-mic");
      // Left of the 30 px switch with an 8 px gap.
      place(0, right - 30 - 8, 150, 24);
      // Read after the switch, so a flip in this frame already applies to the list.
      ImGui::BeginDisabled(!p.use_mic);
      const std::string preview = p.mic ? home::display_text(*p.mic) : i18n::tr("home-default-mic");
      drop_down("##mic", preview, 150, ui_kit::kRegular, rgb(0x8E8E93), [&] { capture_bar::mic_menu(app, 150); });
      ImGui::EndDisabled();
    }
    // 1: camera.
    {
      Row row = row_at(1);
      row_label(row, ui_kit::Icon::Video, i18n::tr("home-camera"));
      // With no camera the row holds a note instead of controls, and the stored camera settings
      // stay as they were.
      if (app.cameras.empty()) {
        ImFont* f = ui_kit::font(ui_kit::kRegular, 12);
        const std::string t = i18n::tr("home-no-camera");
        ImVec2 s = text_size(f, 12, t);
        text_at(f, 12, ImVec2(right - s.x, row.cy() - s.y / 2), rgb(0x8E8E93), t);
      } else {
        place(1, right, 30, 18);
        ui_kit::switch_(p.use_camera, "##use-camera");
        place(1, right - 30 - 8, 150, 24);
        ImGui::BeginDisabled(!p.use_camera);
        drop_down("##camera", camera_name(app), 150, ui_kit::kRegular, rgb(0x8E8E93), [&] {
          for (const auto& c : app.cameras) {
            // The camera's id keeps two cameras of the same name apart for ImGui.
            ImGui::PushID(c.id.c_str());
            const bool chosen = p.camera && *p.camera == c.id;
            if (ImGui::Selectable(home::display_text(c.name).c_str(), chosen)) p.camera = c.id;
            ImGui::PopID();
          }
        });
        ImGui::EndDisabled();
      }
    }
    // 2, 3: the toggle rows.
    {
      const std::pair<ui_kit::Icon, const char*> toggles[] = {{ui_kit::Icon::Volume2, "home-system-audio"},
                                                              {ui_kit::Icon::Timer, "home-countdown"}};
      // Runs parallel to toggles: entry k here must be the setting that label k names.
      bool* values[] = {&p.system_audio, &p.countdown};
      for (int k = 0; k < 2; ++k) {
        Row row = row_at(2 + k);
        ui_kit::icon(toggles[k].first, {row.x, row.cy() - 9, 16, 16}, 16, rgb(0xAEAEB2));
        ImGui::SetCursorScreenPos(ImVec2(row.x + 26, row.cy() - 9));
        ui_kit::toggle_row(i18n::tr(toggles[k].second), std::nullopt, *values[k]);
      }
    }
    // 4: frame rate.
    {
      row_label(row_at(4), ui_kit::Icon::Gauge, i18n::tr("home-fps"));
      static const std::string kRates[] = {"30", "60"};
      // A stored rate other than 60 is shown as 30, but it is overwritten only when the control
      // reports a change.
      std::size_t chosen = p.fps == 60 ? 1 : 0;
      place(4, right, 96, 28);
      if (ui_kit::segmented("fps", chosen, kRates, 96, 24)) p.fps = chosen == 1 ? 60 : 30;
    }
    // 5: record shortcut.
    {
      row_label(row_at(5), ui_kit::Icon::Keyboard, i18n::tr("home-shortcut"));
      place(5, right, 140, 24);
      drop_down("##shortcut", std::string(app::shortcut_label(shortcut)), 140, ui_kit::kMedium, rgb(0xAEAEB2), [&] {
        for (std::size_t i = 0; i < app::kRecordShortcuts.size(); ++i) {
          const auto label = std::string(app::kRecordShortcuts[i].label);
          // Changes the working copy only; the running shortcut is untouched until the card is
          // done.
          if (ImGui::Selectable(label.c_str(), i == shortcut)) shortcut = static_cast<RecordShortcut>(i);
        }
      });
    }
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
  // Runs every frame and returns at once when the choice is unchanged. It comes after the pops, so
  // no card styling is in force while the shortcut is switched.
  home::apply_shortcut(app, shortcut);
}

// Serves both the display and the area source, since an area is chosen on one of these displays.
void display_section(App& app, float width) {
  styled(i18n::tr("home-display"), 13, ui_kit::kRegular, rgb(0xAEAEB2));
  const float tw = home::tile_width(width);
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));
  for (std::size_t i = 0; i < app.displays.size(); ++i) {
    // Two tiles to a line: with three displays, 0 and 1 share the first line and 2 goes below.
    if (i % 2 == 1) ImGui::SameLine(0, 10);
    home::draw_display_tile(app, i, tw);
  }
  ImGui::PopStyleVar();
  if (app.source == SourceKind::Area) {
    space(4);
    home::draw_area_row(app);
  }
}

void window_section(App& app, float width) {
  // Comes before the empty check because its refresh button may replace app.windows; the rest of
  // the frame then uses the new list.
  home::draw_window_list(app);
  if (app.windows.empty()) {
    ui_kit::caption(i18n::tr("home-window-none"));
    return;
  }
  const float n = static_cast<float>(app.windows.size());
  // Rows of 44 px with 4 px between them, up to 232 px, beyond which the list scrolls. Three
  // windows need 3 * 44 + 2 * 4 = 140; five would need 236 and get 232.
  const float h = std::min(232.0f, n * 44 + (n - 1) * 4);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 4));
  ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, 6);
  if (ImGui::BeginChild("##windows", ImVec2(width, h), false, ImGuiWindowFlags_NoBackground)) {
    // Measured inside the child, so the rows leave room for a scrollbar.
    const float row_w = ImGui::GetContentRegionAvail().x;
    for (const auto& w : app.windows) home::draw_window_row(app, w, row_w);
  }
  ImGui::EndChild();
  ImGui::PopStyleVar(3);
}

}  // namespace

// Copies valid UTF-8 unchanged and puts U+FFFD in place of each byte that does not belong to a
// valid character. NUL is replaced too, so the result can be passed on through c_str() without
// being cut short.
std::string home::display_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length; 0 marks a stray continuation byte or a value that cannot
    // start a character.
    std::size_t len = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    // A character cut off by the end of the text is invalid, and this test keeps the loop below
    // within bounds.
    bool ok = len > 0 && text.size() - i >= len;
    // Keeps the payload bits of the lead byte. For C3 A9 that is 3, and the loop adds 6 bits: 3 *
    // 64 + 41 = 233, or U+00E9.
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (ok) {
      // The smallest value that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
      // refused as an overlong form. Surrogates and values above 0x10FFFF are refused as well.
      const char32_t min = len == 2 ? 0x80 : len == 3 ? 0x800 : len == 4 ? 0x10000 : 0;
      ok = cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF) && cp != 0;
    }
    if (ok) {
      out.append(text.substr(start, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      // Only one byte is skipped, so what follows gets its own chance. E2 82 41 gives two
      // replacement characters and then the letter A.
      i += 1;
    }
  }
  return out;
}

// Two tiles and the 10 px gap fill the column: 410 px gives 200 each. A column narrower than the
// gap gives 0.
float home::tile_width(float column_width) { return std::max(0.0f, (column_width - 10) / 2); }

// The width that keeps the display's shape at 58 px height, limited to the tile less 14 px on each
// side. For a 200 px tile, 1920 x 1080 gives about 103, while 5120 x 1440 would give 206 and is
// cut to 172.
float home::miniature_width(std::uint32_t width, std::uint32_t height, float tile) {
  // A size of 0 counts as 1, so the division is defined.
  const double w = std::max<std::uint32_t>(width, 1), h = std::max<std::uint32_t>(height, 1);
  return std::max(0.0f, std::min(static_cast<float>(w / h * 58.0), tile - 28));
}

std::string home::display_size_text(const cap::DisplayInfo& d) {
  return fmt::format("{} × {}, {} Hz", d.width, d.height, d.refresh_hz);
}

// Maps a linear level to a decibel scale on which -60 dB is 0 and 0 dB is 1. A level of 0.1 is -20
// dB and gives about 0.67.
float home::meter_fraction(float level) {
  // The lower bound keeps the logarithm finite for zero and negative levels; NaN is treated as
  // silence.
  const double db = 20 * std::log10(std::max<double>(std::isnan(level) ? 0.0 : level, 0.000001));
  return static_cast<float>(std::clamp(db / 60 + 1, 0.0, 1.0));
}

// The colour changes above 0.95, which is 3 dB below full level.
Rgba home::meter_colour(float v) { return v > 0.95f ? rgb(0xF2B53A) : rgb(0x32D74B); }

std::string home::camera_error_text(const cap::CameraError& e) {
  switch (e.kind) {
    case cap::CameraErrorKind::Denied:
      return i18n::tr("cam-denied");
    case cap::CameraErrorKind::Busy:
      return i18n::tr("cam-busy");
    case cap::CameraErrorKind::Missing:
      return i18n::tr("cam-missing");
    case cap::CameraErrorKind::Other:
      break;
  }
  // Only this general text carries the error's own wording; the known kinds have fixed messages.
  return i18n::tr_args("cam-error", {{"error", e.text}});
}

// Gives at most one line, and a camera error wins over a silent microphone. Silence counts only
// while the microphone is in use and has lasted more than 4 seconds, so exactly 4 gives nothing
// yet.
std::optional<std::string> home::warning_line(const std::optional<cap::CameraError>& camera_error, bool use_mic,
                                              std::optional<Instant> silent_since, Instant now) {
  if (camera_error) return camera_error_text(*camera_error);
  if (use_mic && silent_since && now - *silent_since > std::chrono::seconds(4)) return i18n::tr("home-mic-silent");
  return std::nullopt;
}

std::string home::start_hint(RecordShortcut shortcut) {
  return i18n::tr_args("home-start-hint", {{"shortcut", app::shortcut_label(shortcut)}});
}

// A text returned by change_record_shortcut() means the change did not go through: it becomes the
// status and the tray is left alone. The tray is restarted only after a successful change.
void home::apply_shortcut(App& app, RecordShortcut choice) {
  // The range check guards the table lookup, as a choice is an index into kRecordShortcuts.
  if (choice == app.shortcut_index || choice >= app::kRecordShortcuts.size()) return;
  if (auto taken = app::change_record_shortcut(app, choice)) {
    app.status = std::move(*taken);
    return;
  }
  tray::restart(app);
}

void home::draw_header(App& app) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImFont* f = ui_kit::font(ui_kit::kSemiBold, 20);
  const std::string t = i18n::tr("home-new-recording");
  ImVec2 s = text_size(f, 20, t);
  text_at(f, 20, ImVec2(start.x, start.y + (34 - s.y) / 2), rgb(0xF5F5F7), t);
  // The title took no layout space, so the cursor is set from the saved start to put the button at
  // the right edge.
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - 34, start.y));
  if (ui_kit::icon_button(ui_kit::Icon::Settings, i18n::tr("set-title"),
                          {34, 16, ui_kit::kTransparent, rgb(0xAEAEB2), 8})
          .clicked)
    app.settings_open = true;
}

// Draws only the heading and the refresh button; window_section() draws the rows.
void home::draw_window_list(App& app) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImFont* f = ui_kit::font(ui_kit::kRegular, 13);
  const std::string t = i18n::tr("home-window");
  ImVec2 s = text_size(f, 13, t);
  text_at(f, 13, ImVec2(start.x, start.y + (26 - s.y) / 2), rgb(0xAEAEB2), t);
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - 26, start.y));
  if (ui_kit::icon_button(ui_kit::Icon::RotateCcw, i18n::tr("home-window-refresh"),
                          {26, 14, ui_kit::kTransparent, rgb(0xAEAEB2), 8})
          .clicked)
    refresh_windows(app);
}

void home::draw_window_row(App& app, const cap::WindowInfo& w, float width) {
  // Titles may repeat, so the window handle tells the rows apart.
  ImGui::PushID(static_cast<int>(w.window));
  const std::string title = display_text(w.title);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  // An untitled window still needs a non-empty label for its button. The button is submitted first
  // because its hover and click results decide the colours painted over it.
  const bool clicked = ImGui::InvisibleButton(title.empty() ? "##row" : title.c_str(), ImVec2(width, 44));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  // Stored before chosen is worked out, so the highlight follows the click in the same frame.
  if (clicked) app.chosen_window = w.window;
  const bool chosen = app.chosen_window && *app.chosen_window == w.window;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + width, a.y + 44);
  if (chosen) {
    dl->AddRectFilled(a, b, ui_kit::to_imgui(rgb(0x2E2A4A)), 8);
    // Inset by half the 1.5 px stroke, which keeps the outline inside the row.
    dl->AddRect(a + ImVec2(0.75f, 0.75f), b - ImVec2(0.75f, 0.75f), ui_kit::to_imgui(rgb(0x9D8CFF)), 8, 0, 1.5f);
  } else {
    dl->AddRectFilled(a, b, ui_kit::to_imgui(hovered ? rgb(0x343436) : rgb(0x2C2C2E)), 8);
  }
  ui_kit::icon(ui_kit::Icon::AppWindow, {a.x + 12, a.y + 14, 16, 16}, 16, rgb(0xAEAEB2));
  text_centred_y(ui_kit::font(ui_kit::kMedium, 13), 13, a.x + 40, a.y + 13, b.x - 10, rgb(0xF5F5F7), title);
  text_centred_y(ui_kit::font(ui_kit::kRegular, 11), 11, a.x + 40, a.y + 31, b.x - 10, rgb(0x8E8E93),
                 display_text(w.process));
  ImGui::PopID();
}

// An index past the end draws nothing. The whole tile is one button, and the picture and texts are
// painted on top of it.
void home::draw_display_tile(App& app, std::size_t index, float width) {
  if (index >= app.displays.size()) return;
  const cap::DisplayInfo& d = app.displays[index];
  ImGui::PushID(static_cast<int>(index));
  const std::string name = display_text(d.name);
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const bool clicked = ImGui::InvisibleButton(name.empty() ? "##tile" : name.c_str(), ImVec2(width, 128));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  if (clicked) {
    // An area belongs to the display it was picked on, so another display clears it. Clicking the
    // current tile again keeps it. The comparison must come before the index is overwritten.
    if (index != app.display_index) app.area.reset();
    app.display_index = index;
  }
  const bool chosen = index == app.display_index;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b(a.x + width, a.y + 128);
  dl->AddRectFilled(a, b, ui_kit::to_imgui(chosen ? rgb(0x2E2A4A) : rgb(0x2C2C2E)), 10);
  if (chosen || hovered)
    dl->AddRect(a + ImVec2(0.75f, 0.75f), b - ImVec2(0.75f, 0.75f),
                ui_kit::to_imgui(chosen ? rgb(0x9D8CFF) : rgb(0x48484A)), 10, 0, 1.5f);
  const float mw = miniature_width(d.width, d.height, width);
  const float cx = a.x + width / 2;
  // The miniature is 58 px high, from 14 to 72, matching the height that miniature_width()
  // assumes; the small bar below it is the stand.
  dl->AddRectFilled(ImVec2(cx - mw / 2, a.y + 14), ImVec2(cx + mw / 2, a.y + 72),
                    ui_kit::to_imgui(chosen ? rgb(0x5A6BFF) : rgb(0x3A3A3C)), 4);
  dl->AddRectFilled(ImVec2(cx - 10, a.y + 72), ImVec2(cx + 10, a.y + 76), ui_kit::to_imgui(rgb(0x48484A)));
  text_centred(ui_kit::font(ui_kit::kMedium, 13), 13, ImVec2(cx, b.y - 34), width - 20, rgb(0xF5F5F7), name);
  text_centred(ui_kit::font(ui_kit::kRegular, 12), 12, ImVec2(cx, b.y - 16), width - 20, rgb(0x8E8E93),
               display_size_text(d));
  ImGui::PopID();
}

void home::draw_area_row(App& app) {
  const ImVec2 start = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  const std::string t = app.area ? i18n::tr_args("home-area-size", {{"width", fmt::format("{}", app.area->width)},
                                                                    {"height", fmt::format("{}", app.area->height)}})
                                 : i18n::tr("home-area-none");
  ImFont* f = ui_kit::font(ui_kit::kRegular, 13);
  ImVec2 s = text_size(f, 13, t);
  text_at(f, 13, ImVec2(start.x, start.y + (30 - s.y) / 2), rgb(0xAEAEB2), t);
  const std::string button = i18n::tr("home-area-select");
  const auto m = ui_kit::text_button_metrics(30);
  ImFont* bf = ui_kit::font(ui_kit::button_kind_weight(ui_kit::ButtonKind::Secondary), m.font_px);
  // The width is worked out before the button exists, to align it right. It must use the same
  // height, kind and icon as the call below, or the button would miss the edge.
  const float bw = ui_kit::text_button_width(text_size(bf, m.font_px, button).x, true, 30, std::nullopt);
  ImGui::SetCursorScreenPos(ImVec2(start.x + width - bw, start.y));
  // The index is checked before it is used on the list. The click hides the window and waits
  // inside this frame, then switches the mode to the picker; with a null back pointer there is no
  // earlier mode to return to.
  if (ui_kit::text_button(button, ui_kit::Icon::SquareDashed, ui_kit::ButtonKind::Secondary, 30).clicked &&
      app.display_index < app.displays.size())
    app.grab_display_still(app.displays[app.display_index], nullptr);
}

// Fills a list that the caller has already opened. An empty p.mic stands for the default
// microphone, so the first entry clears the choice instead of storing a name.
void capture_bar::mic_menu(App& app, float) {
  RecordPrefs& p = app.prefs;
  if (ImGui::Selectable(i18n::tr("home-default-mic").c_str(), !p.mic)) p.mic.reset();
  for (std::size_t i = 0; i < app.microphones.size(); ++i) {
    // The index tells apart microphones that share a name.
    ImGui::PushID(static_cast<int>(i));
    const bool chosen = p.mic && *p.mic == app.microphones[i];
    if (ImGui::Selectable(home::display_text(app.microphones[i]).c_str(), chosen)) p.mic = app.microphones[i];
    ImGui::PopID();
  }
}

void home::draw(App& app) {
  const ImVec2 origin = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // Measured before anything is submitted, because the available space shrinks as items are added.
  const float bottom = origin.y + ImGui::GetContentRegionAvail().y;
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(10, 10));

  draw_header(app);
  space(10);
  const std::string kTabs[] = {i18n::tr("home-source-display"), i18n::tr("home-source-window"),
                               i18n::tr("home-source-area")};
  // The tab number is the SourceKind value, so the labels above must stay in the order of that
  // enum.
  std::size_t tab = static_cast<std::size_t>(app.source);
  if (ui_kit::segmented("source", tab, kTabs, width, 30)) {
    app.source = static_cast<SourceKind>(tab);
    // Windows come and go, so switching to this tab lists them again; staying on it does not.
    if (app.source == SourceKind::Window) refresh_windows(app);
  }
  space(12);

  if (app.source == SourceKind::Window)
    window_section(app, width);
  else
    display_section(app, width);

  space(12);
  options_card(app, width);
  if (auto w = warning_line(app.camera_preview.error, app.prefs.use_mic, app.mic_meter.silent_since,
                            app::flow_seams().now())) {
    // ImGui takes the wrap position relative to the window, hence the window's own x is subtracted
    // from the screen position.
    ImGui::PushTextWrapPos(origin.x + width - ImGui::GetWindowPos().x);
    if (app.camera_preview.error)
      styled(*w, 12, ui_kit::kRegular, rgb(0xFF6961));
    else
      ui_kit::caption(*w);
    ImGui::PopTextWrapPos();
  }
  ImGui::PopStyleVar();

  // From the bottom edge upwards: the hint, then the start button 10 px above it.
  ImFont* hf = ui_kit::font(ui_kit::kRegular, 12);
  const std::string hint = start_hint(app.shortcut_index);
  const ImVec2 hs = text_size(hf, 12, hint);
  text_centred(hf, 12, ImVec2(origin.x + width / 2, bottom - hs.y / 2), width, rgb(0x8E8E93), hint);
  // Room for the hint, a 10 px gap and the 48 px button. With bottom at 700 and a 14 px hint, the
  // hint starts at 686 and the button spans 628 to 676, however tall the column above is.
  ImGui::SetCursorScreenPos(ImVec2(origin.x, bottom - hs.y - 10 - 48));
  if (ui_kit::text_button(i18n::tr("home-start"), ui_kit::Icon::RecordDot, ui_kit::ButtonKind::Record, 48, width)
          .clicked)
    app.start_recording();
}

}  // namespace lumivo
