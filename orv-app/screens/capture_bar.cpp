// The floating capture bar: the 64 px bar row at the bottom of the window and, while a menu
// is open and the window has grown tall enough, the menu area above it.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "orv/app/app.hpp"
#include "orv/app/home.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/text_case.hpp"

namespace lumivo {
namespace cap = orv::capture;
using ui_kit::rgb;
using ui_kit::Rgba;

namespace {

ImU32 col(std::uint32_t hex) { return ui_kit::to_imgui(rgb(hex)); }

// Passes both ends of the view, so the text need not be null-terminated.
ImVec2 text_size(ImFont* f, float px, std::string_view t) {
  return f->CalcTextSizeA(px, FLT_MAX, 0, t.data(), t.data() + t.size());
}

// Draws one line cut off at max_x, with no ellipsis. The clip rectangle is also intersected with
// the current one, so text in a scrolled list stays inside the list. The position is rounded to
// whole pixels to keep glyphs sharp.
void text_at(ImFont* f, float px, ImVec2 pos, ImU32 c, std::string_view t, float max_x = FLT_MAX) {
  if (t.empty()) return;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 s = text_size(f, px, t);
  dl->PushClipRect(ImVec2(pos.x, pos.y - 2), ImVec2(std::min(max_x, pos.x + s.x + 1), pos.y + s.y + 2), true);
  dl->AddText(f, px, ImVec2(std::floor(pos.x + 0.5f), std::floor(pos.y + 0.5f)), c, t.data(), t.data() + t.size());
  dl->PopClipRect();
}

// The line is 1 px wide with 4 px on either side, which is the 9 px that draw steps over after
// each call.
void divider(float x, float cy) {
  ImGui::GetWindowDrawList()->AddRectFilled(ImVec2(x + 4, cy - 15), ImVec2(x + 5, cy + 15), col(0x38383A));
}

// Lists the devices again on each opening, so the menu shows those present now.
void open_mic_menu(App& app) {
  app.microphones = app::flow_seams().list_microphones();
  app.window_search.clear();
  app.bar_menu = BarMenu::Microphones;
}

// Shared by tab clicks and digit keys. Closing the old menu comes first, so it cannot undo the
// window picker opened below. Choosing the area tab asks for a new area even when it is already
// current, while the window tab opens its list only if no window is chosen yet.
void activate_tab(App& app, SourceKind kind, CaptureBarResult& result) {
  if (kind != app.source) app.bar_menu = BarMenu::None;
  app.source = kind;
  if (kind == SourceKind::Area) result.pick_area = true;
  if (kind == SourceKind::Window && !app.chosen_window) app.open_picker(BarMenu::Windows);
}

// A source tab at (x, y): 76 x 48.
bool source_tab(const App& app, SourceKind kind, ImVec2 a, ui_kit::Icon ic, const char* label_id, const char* digit) {
  const std::string label = i18n::tr(label_id);
  ImGui::SetCursorScreenPos(a);
  // The kind keeps the three ids apart even if two translated labels are equal.
  ImGui::PushID(static_cast<int>(kind));
  const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(76, 48));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ui_kit::tooltip(digit, true);
  }
  ImGui::PopID();
  // Read before the caller acts on the click, so a newly chosen tab is highlighted from the next
  // frame.
  const bool current = app.source == kind;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (current)
    dl->AddRectFilled(a, a + ImVec2(76, 48), col(0x2E2A4A), 9);
  else if (hovered)
    dl->AddRectFilled(a, a + ImVec2(76, 48), col(0x343436), 9);
  const Rgba tint = current ? rgb(0xC2B8FF) : rgb(0xAEAEB2);
  ui_kit::icon(ic, {a.x + 38 - 9, a.y + 17 - 9, 18, 18}, 18, tint);
  ImFont* f = ui_kit::font(ui_kit::kMedium, 11);
  const ImVec2 s = text_size(f, 11, label);
  text_at(f, 11, ImVec2(a.x + 38 - s.x / 2, a.y + 48 - 11 - s.y / 2), ui_kit::to_imgui(tint), label);
  return clicked;
}

// The chooser's button: 230 x 32 with the chevron; true when clicked.
bool chooser_button(ImVec2 a, float width, const std::string& text, bool open) {
  ImGui::SetCursorScreenPos(a);
  // The bar can squeeze the chooser to width 0, and ImGui asserts on a zero-sized invisible
  // button, hence the minimum of 1.
  const bool clicked = ImGui::InvisibleButton("##chooser", ImVec2(std::max(1.0f, width), 32));
  const bool hovered = ImGui::IsItemHovered();
  if (hovered) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    // The tooltip carries the full text, which the button may cut off.
    ui_kit::tooltip(text, true);
  }
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(a, a + ImVec2(width, 32), col(open || hovered ? 0x343436 : 0x2C2C2E), 7);
  ImFont* f = ui_kit::font(ui_kit::kMedium, 12);
  const ImVec2 s = text_size(f, 12, text);
  // The text stops 26 px before the right edge, leaving room for the chevron, which spans 10 to 18
  // px from that edge.
  text_at(f, 12, ImVec2(a.x + 10, a.y + 16 - s.y / 2), col(0xF5F5F7), text, a.x + width - 26);
  // The chevron: up while closed, down while open.
  const float cx = a.x + width - 14, cy = a.y + 16;
  const float tip = open ? 2.5f : -2.5f;
  dl->AddLine(ImVec2(cx - 4, cy - tip), ImVec2(cx, cy + tip), col(0xAEAEB2), 1.5f);
  dl->AddLine(ImVec2(cx, cy + tip), ImVec2(cx + 4, cy - tip), col(0xAEAEB2), 1.5f);
  return clicked;
}

// A scrolling area for a menu's rows, the remaining height.
template <class Rows>
void row_list(const char* id, Rows&& rows) {
  // Pushed before the child begins, so rows inside it are 2 px apart. The rows callback receives
  // the width measured inside the child, which leaves out a visible scroll bar. EndChild has to
  // run even when BeginChild returns false.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 2));
  if (ImGui::BeginChild(id, ImVec2(0, ImGui::GetContentRegionAvail().y), false, ImGuiWindowFlags_NoBackground))
    rows(ImGui::GetContentRegionAvail().x);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void menu_title(const char* id) {
  ui_kit::label(ui_kit::styled_text(i18n::tr(id), 13, ui_kit::kSemiBold, rgb(0xF5F5F7)));
  // Layout adds the item spacing by itself, so it is taken off here. Inside draw's menus the
  // spacing is 0 and the gap is the full 8 px.
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
}

void displays_menu(App& app) {
  menu_title("home-display");
  row_list("##displays", [&](float w) {
    for (std::size_t i = 0; i < app.displays.size(); ++i) {
      // Rows are identified by index, so two displays with the same name still click separately.
      ImGui::PushID(static_cast<int>(i));
      const auto& d = app.displays[i];
      if (ui_kit::list_row(home::display_text(d.name), capture_bar::display_row_subtitle(d), i == app.display_index, w)
              .clicked) {
        app.display_index = i;
        app.bar_menu = BarMenu::None;
      }
      ImGui::PopID();
    }
  });
}

// Two preferences encode the choice: use_mic off means no microphone, use_mic on with mic unset
// means the default device, and use_mic on with a name means that device.
void microphones_menu(App& app) {
  menu_title("home-microphone");
  RecordPrefs& p = app.prefs;
  row_list("##microphones", [&](float w) {
    if (ui_kit::list_row(i18n::tr("home-no-mic"), std::nullopt, !p.use_mic, w).clicked) {
      // p.mic is left alone, so switching the microphone back on with the bar button returns to
      // the same device.
      p.use_mic = false;
      app.bar_menu = BarMenu::None;
    }
    // With no devices, only the "no microphone" row is offered.
    if (app.microphones.empty()) return;
    if (ui_kit::list_row(i18n::tr("home-default-mic"), std::nullopt, p.use_mic && !p.mic, w).clicked) {
      p.use_mic = true;
      p.mic.reset();
      app.bar_menu = BarMenu::None;
    }
    for (std::size_t i = 0; i < app.microphones.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const std::string& name = app.microphones[i];
      if (ui_kit::list_row(home::display_text(name), std::nullopt, p.use_mic && p.mic == name, w).clicked) {
        p.use_mic = true;
        // Stores the name as listed, not its display text, because the comparison above is made
        // with the listed name.
        p.mic = name;
        app.bar_menu = BarMenu::None;
      }
      ImGui::PopID();
    }
  });
}

void cameras_menu(App& app) {
  menu_title("home-camera");
  RecordPrefs& p = app.prefs;
  if (auto empty = capture_bar::empty_menu_text(app, BarMenu::Cameras)) {
    ui_kit::caption(*empty);
    return;
  }
  row_list("##cameras", [&](float w) {
    if (ui_kit::list_row(i18n::tr("bar-no-camera"), std::nullopt, !p.use_camera, w).clicked) {
      p.use_camera = false;
      app.bar_menu = BarMenu::None;
    }
    for (std::size_t i = 0; i < app.cameras.size(); ++i) {
      ImGui::PushID(static_cast<int>(i));
      const auto& c = app.cameras[i];
      // With no stored camera the first one counts as chosen; a stored id that is not in the list
      // marks no row. For cameras A and B, an unset preference marks A and a stored B marks B.
      const bool chosen = p.use_camera && (p.camera ? *p.camera == c.id : i == 0);
      if (ui_kit::list_row(home::display_text(c.name), std::nullopt, chosen, w).clicked) {
        p.use_camera = true;
        p.camera = c.id;
        app.bar_menu = BarMenu::None;
      }
      ImGui::PopID();
    }
  });
}

// Enter in the window menu: the first match is chosen and the menu closes.
bool pick_first_match(App& app) {
  // Uses the same lower-cased query, match test and order as windows_menu, so Enter takes the row
  // shown at the top. Returns false and leaves the menu open when nothing matches.
  const std::string query = text::to_lower(app.window_search);
  for (const auto& w : app.windows) {
    if (capture_bar::window_matches(w, query)) {
      app.chosen_window = w.window;
      app.bar_menu = BarMenu::None;
      return true;
    }
  }
  return false;
}

void windows_menu(App& app, const CaptureBarKeys& keys) {
  capture_bar::draw_window_picker(app);
  ImGui::Dummy(ImVec2(0, 6 - ImGui::GetStyle().ItemSpacing.y));
  const float width = ImGui::GetContentRegionAvail().x;
  // Focus is taken only while the search is empty and no other widget is focused or active, so a
  // press on a row or button is not interrupted.
  if (app.window_search.empty() && !keys.widget_has_focus && !ImGui::IsAnyItemActive()) {
    // The focus request is a move of the keyboard navigation: within the focused window.
    ImGui::SetWindowFocus();
    // Applies to the next widget submitted, so the search field has to follow directly.
    ImGui::SetKeyboardFocusHere();
  }
  ui_kit::search_field(app.window_search, i18n::tr("bar-search-window"), width);
  ImGui::Dummy(ImVec2(0, 8 - ImGui::GetStyle().ItemSpacing.y));
  // Taken after the field has run, so a letter typed this frame already filters the list below.
  const std::string query = text::to_lower(app.window_search);
  if (auto empty = capture_bar::empty_menu_text(app, BarMenu::Windows)) {
    ImGui::Dummy(ImVec2(0, 20 - ImGui::GetStyle().ItemSpacing.y));
    ImFont* f = ui_kit::font(ui_kit::kRegular, 12);
    const std::string& t = *empty;
    const ImVec2 s = text_size(f, 12, t);
    const ImVec2 a = ImGui::GetCursorScreenPos();
    text_at(f, 12, ImVec2(a.x + (width - s.x) / 2, a.y), col(0x8E8E93), t);
    // text_at paints without moving the layout cursor; the dummy reserves the space of the text.
    ImGui::Dummy(s);
    return;
  }
  row_list("##windows", [&](float w) {
    for (const auto& win : app.windows) {
      if (!capture_bar::window_matches(win, query)) continue;
      // The id comes from the window handle rather than the position, so a row keeps its identity
      // while the search filters others out.
      ImGui::PushID(static_cast<int>(win.window));
      const bool chosen = app.chosen_window && *app.chosen_window == win.window;
      // A missing process name becomes no subtitle, instead of an empty second line.
      const auto process = win.process.empty() ? std::nullopt : std::optional(home::display_text(win.process));
      if (ui_kit::list_row(home::display_text(win.title), process, chosen, w).clicked) {
        app.chosen_window = win.window;
        app.bar_menu = BarMenu::None;
      }
      ImGui::PopID();
    }
  });
}

// On gives a filled button with a light icon, off a transparent one with a grey icon. Both are 34
// px, the size that draw's layout counts on.
ui_kit::IconButtonStyle device_style(bool on) {
  return on ? ui_kit::IconButtonStyle{34, 15, rgb(0x3A3A3C), rgb(0xF5F5F7), 8}
            : ui_kit::IconButtonStyle{34, 16, ui_kit::kTransparent, rgb(0xAEAEB2), 8};
}

// The 20 px side is repeated in draw's layout sums; change them together.
constexpr ui_kit::IconButtonStyle kChevron{20, 12, ui_kit::kTransparent, rgb(0xAEAEB2), 8};

}  // namespace

// Gives, for example, "1920 × 1080", followed by a dot and the translated primary mark on the
// primary display only.
std::string capture_bar::display_row_subtitle(const cap::DisplayInfo& d) {
  return fmt::format("{} × {}{}", d.width, d.height, d.primary ? " · " + i18n::tr("bar-primary") : std::string());
}

// For a window source this is the title of the chosen window, or the prompt to pick one when none
// is chosen or the chosen one is not in the current list. Display and area sources both show the
// display, and an index past the list gives an empty string.
std::string capture_bar::chooser_text(const App& app) {
  if (app.source == SourceKind::Window) {
    if (app.chosen_window)
      for (const auto& w : app.windows)
        if (w.window == *app.chosen_window) return home::display_text(w.title);
    return i18n::tr("bar-pick-window");
  }
  if (app.display_index >= app.displays.size()) return {};
  const auto& d = app.displays[app.display_index];
  return fmt::format("{} · {} × {}", home::display_text(d.name), d.width, d.height);
}

// Returns the message to show in place of rows, or nullopt when the menu has rows to draw. The
// window message covers both an empty list and a search that matches nothing. The display and
// microphone menus get no message from here.
std::optional<std::string> capture_bar::empty_menu_text(const App& app, BarMenu menu) {
  if (menu == BarMenu::Cameras && app.cameras.empty()) return i18n::tr("cam-missing");
  if (menu == BarMenu::Windows) {
    const std::string query = text::to_lower(app.window_search);
    for (const auto& w : app.windows)
      if (capture_bar::window_matches(w, query)) return std::nullopt;
    return i18n::tr("home-window-none");
  }
  return std::nullopt;
}

// Only a window source can block recording: it needs a chosen window with a non-zero handle.
bool capture_bar::can_record(const App& app) {
  return app.source != SourceKind::Window || (app.chosen_window && *app.chosen_window != 0);
}

// Draws the heading with the refresh button at its right; the title is cut 6 px before the 34 px
// button. windows_menu calls this before it walks app.windows, so a refreshed list is shown in the
// same frame.
void capture_bar::draw_window_picker(App& app) {
  const ImVec2 a = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  ImFont* f = ui_kit::font(ui_kit::kSemiBold, 13);
  const std::string t = i18n::tr("bar-pick-window");
  const ImVec2 s = text_size(f, 13, t);
  text_at(f, 13, ImVec2(a.x, a.y + 17 - s.y / 2), col(0xF5F5F7), t, a.x + width - 40);
  ImGui::SetCursorScreenPos(ImVec2(a.x + width - 34, a.y));
  if (ui_kit::icon_button(ui_kit::Icon::RotateCcw, i18n::tr("home-window-refresh"),
                          {34, 16, ui_kit::kTransparent, rgb(0xAEAEB2), 8})
          .clicked)
    app.windows = app::flow_seams().list_windows();
}

// open_menu is the menu to draw this frame, while clicks change app.bar_menu, so closing a menu
// does not disturb the drawing under way. The flags in result are only ever set to true here, so
// the caller has to clear them beforehand.
void capture_bar::draw(App& app, BarMenu open_menu, const CaptureBarKeys& keys, CaptureBarResult& result) {
  ui_kit::floating_panel();
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  const ImVec2 origin = window->Pos;
  const ImVec2 size = window->Size;
  // The bar hangs from the window's bottom edge: at height 64 it starts at the top, at height 400
  // it starts 336 px down, with the menu above it.
  const float bar_top = origin.y + std::max(0.0f, size.y - 64);
  ImDrawList* dl = ImGui::GetWindowDrawList();

  // Enter in the window menu picks the first match; no list is drawn this frame.
  bool picked = false;
  // Both values must name the window menu, so Enter does nothing when the menu being drawn is no
  // longer the one the app has open.
  if (keys.enter && open_menu == BarMenu::Windows && app.bar_menu == BarMenu::Windows) picked = pick_first_match(app);

  // The menu needs more than 80 px above the 64 px bar. With 12 px margins above and below, a 400
  // px window leaves it 312 px of height.
  if (open_menu != BarMenu::None && size.y > 144 && !picked) {
    dl->AddRectFilled(ImVec2(origin.x, bar_top), ImVec2(origin.x + size.x, bar_top + 1), col(0x38383A));
    const ImVec2 a(origin.x + 14, origin.y + 12);
    const ImVec2 menu(std::max(0.0f, size.x - 28), std::max(0.0f, bar_top - 12 - a.y));
    ImGui::SetCursorScreenPos(a);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    // This child does not show a scroll bar; the rows scroll in row_list's own child, so the title
    // and search field stay in place.
    if (ImGui::BeginChild("##menu", menu, false, ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoScrollbar)) {
      switch (open_menu) {
        case BarMenu::Windows:
          windows_menu(app, keys);
          break;
        case BarMenu::Displays:
          displays_menu(app);
          break;
        case BarMenu::Microphones:
          microphones_menu(app);
          break;
        case BarMenu::Cameras:
          cameras_menu(app);
          break;
        case BarMenu::None:
          break;
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
  }

  // The bar row.
  const float cy = bar_top + 32;
  // x walks from the left and rx further down from the right, both in screen coordinates; each
  // control is placed explicitly, so ImGui's item spacing plays no part in the row.
  float x = origin.x + 10;
  ImGui::SetCursorScreenPos(ImVec2(x, cy - 17));
  if (ui_kit::icon_button(ui_kit::Icon::X, "Esc", {34, 16, ui_kit::kTransparent, rgb(0xAEAEB2), 8}).clicked)
    result.leave = true;
  x += 34 + 6;
  divider(x, cy);
  x += 9 + 6;
  struct Tab {
    SourceKind kind;
    ui_kit::Icon icon;
    const char* label;
    const char* digit;
    bool key;
  };
  const Tab tabs[] = {{SourceKind::Display, ui_kit::Icon::Monitor, "home-source-display", "1", keys.digit1},
                      {SourceKind::Window, ui_kit::Icon::AppWindow, "home-source-window", "2", keys.digit2},
                      {SourceKind::Area, ui_kit::Icon::SquareDashed, "home-source-area", "3", keys.digit3}};
  for (const Tab& t : tabs) {
    const bool clicked = source_tab(app, t.kind, ImVec2(x, cy - 24), t.icon, t.label, t.digit);
    // Digit keys count only while no widget has the focus, so typing 2 in the search field does
    // not switch tabs.
    if (clicked || (t.key && !keys.widget_has_focus)) activate_tab(app, t.kind, result);
    x += 76 + 6;
  }
  divider(x, cy);
  x += 9 + 6;

  // From the right: record, 4 px, then the camera chevron and button, the microphone
  // chevron and button, 2 px apart. The chooser gives up width rather than run under them.
  const std::string record = fmt::format("{} ({})", i18n::tr("bar-record"), app::shortcut_label(app.shortcut_index));
  // The record button is measured in advance with its own font and height, because what lies to
  // its left is positioned from its width.
  const auto m = ui_kit::text_button_metrics(40);
  ImFont* rf = ui_kit::font(ui_kit::button_kind_weight(ui_kit::ButtonKind::Record), m.font_px);
  const float rw = ui_kit::text_button_width(text_size(rf, m.font_px, record).x, true, 40, std::nullopt);
  // The bracket adds up the two chevrons, two buttons and gaps to 114 px and must match the rx
  // steps below. In an 800 px window with a 150 px record button this is 522 from the left edge;
  // the chooser starts at 326, so it gets 522 - 6 - 326 = 190 px. At 900 px it reaches its limit
  // of 230.
  const float controls_left = origin.x + size.x - 10 - rw - 4 - (20 + 2 + 34 + 2 + 20 + 2 + 34);
  const float chooser_w = std::clamp(controls_left - 6 - x, 0.0f, 230.0f);

  // The chooser.
  const bool one_display = app.displays.size() < 2;
  // With fewer than two displays there is nothing to choose, so the name is plain text; the area
  // source gets a button to select the area instead.
  if (app.source == SourceKind::Display && one_display) {
    ImFont* f = ui_kit::font(ui_kit::kMedium, 12);
    const std::string t = capture_bar::chooser_text(app);
    const ImVec2 s = text_size(f, 12, t);
    text_at(f, 12, ImVec2(x + 4, cy - s.y / 2), col(0xAEAEB2), t, x + chooser_w);
  } else if (app.source == SourceKind::Area && one_display) {
    ImGui::SetCursorScreenPos(ImVec2(x, cy - 16));
    if (ui_kit::text_button(i18n::tr("home-area-select"), ui_kit::Icon::SquareDashed, ui_kit::ButtonKind::Secondary, 32,
                            chooser_w)
            .clicked)
      result.pick_area = true;
  } else {
    // An area source with several displays also lands here and gets the display menu.
    const BarMenu menu = app.source == SourceKind::Window ? BarMenu::Windows : BarMenu::Displays;
    if (chooser_button(ImVec2(x, cy - 16), chooser_w, capture_bar::chooser_text(app), app.bar_menu == menu)) {
      if (app.bar_menu == menu)
        app.bar_menu = BarMenu::None;
      else
        app.open_picker(menu);
    }
  }

  float rx = origin.x + size.x - 10 - rw;
  ImGui::SetCursorScreenPos(ImVec2(rx, cy - 20));
  // Disabling the button keeps it from reporting clicks, so result.record is not set while
  // can_record is false.
  ImGui::BeginDisabled(!capture_bar::can_record(app));
  if (ui_kit::text_button(record, ui_kit::Icon::RecordDot, ui_kit::ButtonKind::Record, 40).clicked)
    result.record = true;
  ImGui::EndDisabled();
  rx -= 4;

  RecordPrefs& p = app.prefs;
  rx -= 20;
  ImGui::SetCursorScreenPos(ImVec2(rx, cy - 10));
  // Both chevrons use the same icon and style; the pushed name keeps their ids apart.
  ImGui::PushID("camera-chevron");
  if (ui_kit::icon_button(ui_kit::Icon::ChevronUp, i18n::tr("bar-choose-camera"), kChevron).clicked) {
    if (app.bar_menu == BarMenu::Cameras)
      app.bar_menu = BarMenu::None;
    else
      app.open_picker(BarMenu::Cameras);
  }
  ImGui::PopID();
  rx -= 2 + 34;
  ImGui::SetCursorScreenPos(ImVec2(rx, cy - 17));
  ImGui::PushID("camera");
  if (ui_kit::icon_button(p.use_camera ? ui_kit::Icon::Video : ui_kit::Icon::VideoOff, i18n::tr("home-camera"),
                          device_style(p.use_camera))
          .clicked) {
    // With no camera there is nothing to switch on, so the click opens the menu, which explains
    // that none was found. Toggling leaves the stored camera as it is.
    if (!app.cameras.empty())
      p.use_camera = !p.use_camera;
    else
      app.open_picker(BarMenu::Cameras);
  }
  ImGui::PopID();
  rx -= 2 + 20;
  ImGui::SetCursorScreenPos(ImVec2(rx, cy - 10));
  ImGui::PushID("mic-chevron");
  if (ui_kit::icon_button(ui_kit::Icon::ChevronUp, i18n::tr("bar-choose-mic"), kChevron).clicked) {
    if (app.bar_menu == BarMenu::Microphones)
      app.bar_menu = BarMenu::None;
    else
      open_mic_menu(app);
  }
  ImGui::PopID();
  rx -= 2 + 34;
  ImGui::SetCursorScreenPos(ImVec2(rx, cy - 17));
  ImGui::PushID("mic");
  // Kept from before the click, so the meter matches the button as drawn this frame: switching off
  // removes both together in the next one.
  const bool mic_was_on = p.use_mic;
  if (ui_kit::icon_button(p.use_mic ? ui_kit::Icon::Mic : ui_kit::Icon::MicOff, i18n::tr("home-microphone"),
                          device_style(p.use_mic))
          .clicked)
    p.use_mic = !p.use_mic;
  ImGui::PopID();
  if (mic_was_on) {
    const ImVec2 b(rx, cy - 17);
    const float w = 34 - 12;
    // The meter track is 22 x 3 px, inset 6 px from the button's sides and 3 px from its bottom; a
    // fraction of 0.5 fills 11 px.
    dl->AddRectFilled(ImVec2(b.x + 6, b.y + 34 - 6), ImVec2(b.x + 6 + w, b.y + 34 - 3), col(0x3A3A3C), 2);
    const float v = home::meter_fraction(app.mic_meter.level);
    if (v > 0)
      dl->AddRectFilled(ImVec2(b.x + 6, b.y + 34 - 6), ImVec2(b.x + 6 + w * v, b.y + 34 - 3),
                        ui_kit::to_imgui(home::meter_colour(v)), 2);
  }
}

}  // namespace lumivo
