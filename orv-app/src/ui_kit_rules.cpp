// The UI kit's geometry and colour rules.
#include <algorithm>
#include <cmath>

#include "orv/app/ui_kit.hpp"

namespace lumivo::ui_kit {
namespace {

// Rounds half up through floor(x + 0.5). k = 0 keeps the channel and k = 1 gives 255: c = 100 at k
// = 0.08 gives 92 + 20.4 = 112.4, so 112.
std::uint8_t mix_channel(std::uint8_t c, float k) {
  double v = std::floor(static_cast<double>(c) * (1.0 - k) + 255.0 * k + 0.5);
  return static_cast<std::uint8_t>(std::min(255.0, std::max(0.0, v)));
}

}  // namespace

// Takes premultiplied colour and divides each channel by alpha, rounding to nearest, because ImGui
// wants straight alpha. {35, 35, 35, 35} becomes white at alpha 35. Alpha 0 returns early, which
// also avoids a division by zero.
ImU32 to_imgui(Rgba c) {
  if (c.a == 0) return 0;
  auto straight = [&](std::uint8_t v) {
    // The cap matters when a channel exceeds alpha: IM_COL32 only shifts and ors, so a value above
    // 255 would spill into the neighbouring channel.
    return static_cast<ImU32>(std::min(255, (static_cast<int>(v) * 255 + c.a / 2) / c.a));
  };
  return IM_COL32(straight(c.r), straight(c.g), straight(c.b), c.a);
}

// Without with_alpha the old alpha is kept; callers that want an opaque result set it to 255
// themselves.
Rgba mix_toward_white(Rgba c, float k, bool with_alpha) {
  return {mix_channel(c.r, k), mix_channel(c.g, k), mix_channel(c.b, k), with_alpha ? mix_channel(c.a, k) : c.a};
}

// Scales alpha together with the colour channels, which keeps a premultiplied colour consistent.
// 255 at 0.4 gives 102.
Rgba at_opacity(Rgba c, float s) {
  auto f = [&](std::uint8_t v) {
    double x = std::floor(static_cast<double>(v) * s + 0.5);
    return static_cast<std::uint8_t>(std::clamp(x, 0.0, 255.0));
  };
  return {f(c.r), f(c.g), f(c.b), f(c.a)};
}

TextButtonMetrics text_button_metrics(float height) {
  TextButtonMetrics m;
  // 44 belongs to the large size but 30 to the smallest: heights 30, 31 and 44 give 12, 13 and 15
  // px.
  m.font_px = height >= 44 ? 15.0f : height > 30 ? 13.0f : 12.0f;
  m.icon_px = m.font_px + 3;
  m.padding = height >= 44 ? 36.0f : 24.0f;
  m.radius = height >= 44 ? 10.0f : 7.0f;
  return m;
}

// A fixed width wins over any measuring. Otherwise text 50 wide with an icon at height 44 gives 50
// + (18 + 7) + 36 = 111.
float text_button_width(float text_width, bool has_icon, float height, std::optional<float> fixed) {
  if (fixed) return *fixed;
  auto m = text_button_metrics(height);
  return text_width + (has_icon ? m.icon_px + 7 : 0) + m.padding;
}

Rgba button_kind_fill(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Primary:
      return rgb(0x9D8CFF);
    case ButtonKind::Secondary:
      return rgb(0x3A3A3C);
    case ButtonKind::Record:
      return rgb(0xD93A30);
    // Remaining kinds have no fill of their own; text_button_fill recognises them by alpha 0.
    default:
      return kTransparent;
  }
}

Rgba button_kind_content(ButtonKind kind) {
  switch (kind) {
    case ButtonKind::Primary:
      return rgb(0x1C1C1E);
    case ButtonKind::Secondary:
      return rgb(0xF5F5F7);
    case ButtonKind::Plain:
      return rgb(0xAEAEB2);
    case ButtonKind::Record:
      return rgb(0xFFFFFF);
    default:
      return rgb(0xFF6961);
  }
}

std::uint8_t button_kind_weight(ButtonKind kind) {
  return kind == ButtonKind::Primary || kind == ButtonKind::Record ? kSemiBold : kMedium;
}

Rgba text_button_fill(ButtonKind kind, ControlState s) {
  Rgba fill = button_kind_fill(kind);
  // Pressed is tested before hovered, so it wins when both are set. A transparent fill gets a
  // fixed overlay, since mixing its channels while keeping alpha 0 would show nothing.
  if (s.enabled && s.pressed) {
    if (fill.a == 0)
      fill = {35, 35, 35, 35};
    else
      fill = mix_toward_white(fill, 0.14f, false), fill.a = 255;
  } else if (s.enabled && s.hovered) {
    if (fill.a == 0)
      fill = rgb(0x343436);
    else
      fill = mix_toward_white(fill, 0.08f, false), fill.a = 255;
  }
  return at_opacity(fill, s.enabled ? 1.0f : 0.4f);
}

Rgba text_button_content(ButtonKind kind, bool enabled) {
  return at_opacity(button_kind_content(kind), enabled ? 1.0f : 0.4f);
}

// A disabled face is returned undimmed; icon_button_tint carries the disabled look. Mixing alpha
// too makes a translucent face more opaque: alpha 128 at 0.16 becomes 148.
Rgba icon_button_face(Rgba fill, ControlState s) {
  if (!s.enabled) return fill;
  if (s.pressed) return fill.a == 0 ? Rgba{40, 40, 40, 40} : mix_toward_white(fill, 0.16f, true);
  if (s.hovered) return fill.a == 0 ? rgb(0x343436) : mix_toward_white(fill, 0.08f, true);
  return fill;
}

Rgba icon_button_tint(Rgba tint, bool enabled) { return enabled ? tint : Rgba{85, 85, 88, 153}; }

Rgba small_button_face(bool accent, ControlState s) {
  Rgba face = accent ? rgb(0x9D8CFF) : rgb(0x2C2C2E);
  if (s.enabled && s.hovered) face = mix_toward_white(face, 0.08f, false), face.a = 255;
  return s.enabled ? face : at_opacity(face, 0.4f);
}

Rgba small_button_content(bool accent, bool enabled) {
  Rgba c = accent ? rgb(0x1C1C1E) : rgb(0xF5F5F7);
  return enabled ? c : at_opacity(c, 0.4f);
}

// Both curves keep 0 and 1 fixed. Halfway, the on curve is already at 0.875 and the off curve at
// 0.125, so a value counting down also starts fast and ends slowly.
float switch_ease(float v, bool on) {
  v = std::clamp(v, 0.0f, 1.0f);
  return on ? (v - 1) * (v - 1) * (v - 1) + 1 : v * v * v;
}

Rgba switch_track(float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  const Rgba off = rgb(0x48484A), on = rgb(0x9D8CFF);
  auto f = [&](std::uint8_t a, std::uint8_t b) {
    double v = std::floor(a * (1.0 - t) + b * static_cast<double>(t) + 0.5);
    return static_cast<std::uint8_t>(std::clamp(v, 0.0, 255.0));
  };
  return {f(off.r, on.r), f(off.g, on.g), f(off.b, on.b), 255};
}

// The knob centre travels 12 px, from left + 9 to left + 21.
float switch_knob_x(float left, float t) { return left + 9 + (30 - 18) * std::clamp(t, 0.0f, 1.0f); }

Box segmented_cell(float x, float y, float width, float height, std::size_t n, std::size_t i) {
  // Must come first: n - 1 is unsigned and would wrap at zero, and the cell width divides by n.
  if (n == 0) return {};
  // Two pixels of margin at each end and between cells. Width 200 with n = 3 gives cells of 64 at
  // offsets 2, 68 and 134, ending at 198.
  float cell = (width - 4 - 2 * static_cast<float>(n - 1)) / static_cast<float>(n);
  return {x + 2 + static_cast<float>(i) * (cell + 2), y + 2, cell, height};
}

Rgba segmented_text_colour(bool selected, bool enabled) {
  if (!enabled) return {78, 78, 81, 140};
  return selected ? rgb(0xF5F5F7) : rgb(0xAEAEB2);
}

float list_row_title_y(float top, bool has_subtitle) { return has_subtitle ? top + 13 : top + 20; }
float list_row_subtitle_y(float top) { return top + 40 - 11; }

std::array<float, 4> cover_uv(float W, float H, float w, float h) {
  // The negated comparisons also catch NaN; the whole image is used then.
  if (!(w > 0) || !(h > 0) || !(W > 0) || !(H > 0)) return {0, 0, 1, 1};
  // The larger scale fills the W by H target and crops the other axis evenly. A 200x100 image in a
  // 100x100 target has s = 1 and gives u from 0.25 to 0.75, v from 0 to 1.
  float s = std::max(W / w, H / h);
  float hx = W / (s * w) / 2, hy = H / (s * h) / 2;
  return {0.5f - hx, 0.5f - hy, 0.5f + hx, 0.5f + hy};
}

// p is the bottom right corner of the box: with p = (100, 50) and text 40x10 the box starts at
// (48, 36) and measures 52x14.
Box image_caption_box(ImVec2 p, float text_w, float text_h) {
  return {p.x - text_w - 12, p.y - text_h - 4, text_w + 12, text_h + 4};
}

Box centred_square(Box rect, float side) {
  return {rect.x + (rect.w - side) / 2, rect.y + (rect.h - side) / 2, side, side};
}

}  // namespace lumivo::ui_kit
