// The UI kit: the shared controls, text styles, icons, images and panels that every
// screen draws with, in one dark look.
//
// Each control is an immediate-mode call made once per frame inside an ImGui window: it
// reserves its space in the current layout, reads the pointer through ImGui, changes the
// caller's value when clicked, paints itself and returns a Response. A control is disabled
// inside ImGui::BeginDisabled and then shows no hover or pressed look. Interactive
// controls show the pointing hand while hovered.
//
// Colours are 8-bit sRGB; a colour with transparency is written as premultiplied bytes
// (r, g, b, a), so (35, 35, 35, 35) is white at alpha 35; ImGui takes them as straight
// alpha (to_imgui). Sizes are pixels (a point is a pixel here).
//
// The geometry and colour rules are plain functions below the controls, so tests check
// them without a window. UI thread only; call ui_kit::end_frame once at the end of each
// frame (App::ui does): it hands the kit's repaint and window-move requests to the shell.
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "orv/app/assets.hpp"
#include "orv/app/shell.hpp"

namespace lumivo::ui_kit {

// Premultiplied 8-bit RGBA.
struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

constexpr Rgba rgb(std::uint32_t hex) {
  return {static_cast<std::uint8_t>(hex >> 16), static_cast<std::uint8_t>(hex >> 8), static_cast<std::uint8_t>(hex),
          255};
}
inline constexpr Rgba kTransparent{0, 0, 0, 0};

// ImGui's straight-alpha colour of a premultiplied one.
ImU32 to_imgui(Rgba c);

// Each channel c becomes min(255, floor(c (1 - k) + 255 k + 0.5)); alpha too when
// with_alpha, else alpha is kept.
Rgba mix_toward_white(Rgba c, float k, bool with_alpha);
// Each channel (alpha too) becomes floor(c s + 0.5), clamped to 0..255.
Rgba at_opacity(Rgba c, float s);

using Icon = assets::Icon;

enum class ButtonKind : std::uint8_t { Primary = 0, Secondary = 1, Plain = 2, Record = 3, Danger = 4 };

struct IconButtonStyle {
  float size = 32;  // side of the square button
  float icon_size = 16;
  Rgba fill = kTransparent;
  Rgba icon_color = rgb(0xF5F5F7);
  std::uint8_t radius = 7;
};

// Styled text weights.
inline constexpr std::uint8_t kRegular = 0;
inline constexpr std::uint8_t kMedium = 1;
inline constexpr std::uint8_t kSemiBold = 2;

// A run of text with exactly that size, family and colour.
struct StyledText {
  std::string text;
  float size = 13;
  std::uint8_t weight = kRegular;
  Rgba colour = rgb(0xF5F5F7);
};

struct Box {
  float x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const Box&, const Box&) = default;
};

// A texture with its pixel size.
struct Texture {
  ImTextureID id{};
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// What a control reports.
struct Response {
  bool clicked = false;
  bool hovered = false;
  bool pressed = false;  // the pointer button is held on it
  bool changed = false;  // the bound value changed
  bool active = false;   // a text field holds the keyboard focus
  Box rect;
};

// --- Controls (every screen's; UI thread, inside a window) ---

Response text_button(std::string_view text, std::optional<Icon> icon, ButtonKind kind, float height,
                     std::optional<float> width = std::nullopt);
Response icon_button(Icon icon, std::string_view hover_text, const IconButtonStyle& style);
Response small_button(std::string_view text, Icon icon, bool accent, float width, float height);
Response switch_(bool& value, std::string_view label);
bool toggle_row(std::string_view label, std::optional<std::string_view> value_text, bool& value);
bool segmented(std::string_view id, std::size_t& selected, std::span<const std::string> options, float width,
               float height, std::span<const bool> enabled = {});
Response list_row(std::string_view title, std::optional<std::string_view> subtitle, bool selected, float width);
Response search_field(std::string& text, std::string_view hint, float width);

StyledText styled_text(std::string_view text, float size, std::uint8_t weight, Rgba colour);
Response label(const StyledText& text);   // adds the run as a label
Response caption(std::string_view text);  // 12 px, regular, #8E8E93
Response title(std::string_view text);    // 15 px, semibold, #F5F5F7
void icon(Icon icon, Box rect, float side, Rgba tint);
void cover_image(Box rect, const std::optional<Texture>& texture, std::uint8_t radius);
void image_caption(ImVec2 point, std::string_view text);
// Fills the window #1C1C1E and moves the window when a drag starts on its empty area.
// Draw it first; controls drawn over it keep their clicks.
Response floating_panel();
// A soft drop shadow under a rounded rectangle (ImGui draws none of its own).
void shadow(Box rect, float radius, ImVec2 offset, float blur, std::uint8_t alpha);

// Asks for another frame within `seconds` (animations of the screens).
void repaint_after(double seconds);
// The hover text of the last item while `hovered` holds, after 0.35 s of hover timed by the
// kit (ImGui's own timer restarts every frame over a floating panel's drag area).
void tooltip(std::string_view text, bool hovered);

// The font of a weight at a size.
ImFont* font(std::uint8_t weight, float px);

// Hands the frame's requests to the shell: repaints for animations and tooltips, the
// window move of a floating panel.
void end_frame(shell::Frame& frame);

// Drops the icon textures (before the GL context goes).
void release_textures();

// --- The rules ---

struct ControlState {
  bool enabled = true;
  bool hovered = false;
  bool pressed = false;
};

struct TextButtonMetrics {
  float font_px = 13;
  float icon_px = 16;  // font + 3
  float padding = 24;  // added to the content width when no width is fixed
  float radius = 7;
};
TextButtonMetrics text_button_metrics(float height);
float text_button_width(float text_width, bool has_icon, float height, std::optional<float> fixed);
Rgba button_kind_fill(ButtonKind kind);
Rgba button_kind_content(ButtonKind kind);
std::uint8_t button_kind_weight(ButtonKind kind);
Rgba text_button_fill(ButtonKind kind, ControlState s);
Rgba text_button_content(ButtonKind kind, bool enabled);

Rgba icon_button_face(Rgba fill, ControlState s);
Rgba icon_button_tint(Rgba tint, bool enabled);

Rgba small_button_face(bool accent, ControlState s);
Rgba small_button_content(bool accent, bool enabled);

// The switch's drawing value from its linear value v: (v - 1)^3 + 1 while on, v^3 while off.
float switch_ease(float v, bool on);
Rgba switch_track(float t);
// The knob's centre x for a switch whose left edge is at left.
float switch_knob_x(float left, float t);

// Cell i of a segmented strip at (x, y): 2 px inset and 2 px between cells.
Box segmented_cell(float x, float y, float width, float height, std::size_t n, std::size_t i);
Rgba segmented_text_colour(bool selected, bool enabled);

// The y of the list row's title centre (and of the subtitle's when there is one).
float list_row_title_y(float top, bool has_subtitle);
float list_row_subtitle_y(float top);

// The part of a w x h texture that covers a W x H rectangle: (u0, v0, u1, v1).
std::array<float, 4> cover_uv(float W, float H, float w, float h);
// The caption box whose bottom-right corner is the point.
Box image_caption_box(ImVec2 point, float text_w, float text_h);
// The side x side square centred in rect.
Box centred_square(Box rect, float side);

}  // namespace lumivo::ui_kit
