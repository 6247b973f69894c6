// The UI kit's controls over Dear ImGui 1.86's internal item API.
#define IMGUI_DEFINE_MATH_OPERATORS
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <orv/render/svg.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>

#include "orv/app/fonts.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::ui_kit {
namespace {

constexpr float kAnimationSeconds = 0.1f;  // the switch's whole way
constexpr float kTooltipDelay = 0.35f;

// Requests gathered from the controls while a frame is built. The controls only write here;
// end_frame passes the requests to the shell and resets the struct, so nothing carries over into
// the next frame.
struct KitFrame {
  bool repaint = false;
  // Seconds until a wanted repaint. Infinity means nobody asked, and it lets std::min accept the
  // first request without a special case.
  double repaint_after = INFINITY;
  bool start_move = false;
};
KitFrame g_frame;

// A stored nullopt records an icon that could not be rasterized or uploaded, so the failed work is
// not repeated on each frame that draws it.
std::map<std::pair<std::uint8_t, int>, std::optional<ImTextureID>> g_icons;  // by icon and side in pixels
bool g_icons_hooked = false;                                                 // release_textures runs when the loop ends

ImVec2 v2(float x, float y) { return ImVec2(x, y); }
Box box_of(const ImRect& r) { return {r.Min.x, r.Min.y, r.GetWidth(), r.GetHeight()}; }

// Reads the item flags in force at the moment of the call, so it reflects the BeginDisabled scope
// around the control being built.
bool disabled() { return (GImGui->CurrentItemFlags & ImGuiItemFlags_Disabled) != 0; }

ImVec2 text_size(ImFont* f, float px, std::string_view text) {
  return f->CalcTextSizeA(px, FLT_MAX, 0, text.data(), text.data() + text.size());
}

void draw_text(ImDrawList* dl, ImFont* f, float px, ImVec2 pos, Rgba colour, std::string_view text) {
  if (text.empty() || colour.a == 0) return;
  // Rounds the position to whole pixels, so text centred on a half pixel is not smeared: x = 10.5
  // becomes 11 and 10.4 becomes 10.
  dl->AddText(f, px, ImVec2(std::floor(pos.x + 0.5f), std::floor(pos.y + 0.5f)), to_imgui(colour), text.data(),
              text.data() + text.size());
}

// Reserves size at the cursor; false when clipped away.
bool reserve(ImGuiID id, ImVec2 size, ImRect& bb) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  // The rectangle must be taken before ItemSize, which moves the cursor on. ItemSize runs even for
  // an item that ItemAdd then finds clipped, so the layout and scroll range stay the same whether
  // or not the item is visible.
  bb = ImRect(window->DC.CursorPos, window->DC.CursorPos + size);
  ImGui::ItemSize(size);
  return ImGui::ItemAdd(bb, id);
}

struct Interaction {
  bool clicked = false, hovered = false, held = false;
};

// Expects bb and id to have gone through reserve just before. In a disabled scope it returns all
// false without calling ButtonBehavior, so the item neither takes clicks nor changes the cursor.
Interaction interact(const ImRect& bb, ImGuiID id) {
  Interaction i;
  if (disabled()) return i;
  i.clicked = ImGui::ButtonBehavior(bb, id, &i.hovered, &i.held);
  if (i.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  return i;
}

Response response(const Interaction& i, const ImRect& bb) {
  Response r;
  r.clicked = i.clicked;
  r.hovered = i.hovered;
  r.pressed = i.held;
  r.rect = box_of(bb);
  return r;
}

// The hover of the item with a tooltip, timed here: ImGui's hover timer restarts every frame
// under an overlapping item (a floating panel's drag area), and the tip never showed there.
namespace {
// One record is enough because it follows a single hovered item: its id, the last frame it was
// reported hovered, and the time that hover began.
struct TipHover {
  ImGuiID id = 0;
  int frame = -1;
  double since = 0;
};
TipHover g_tip;
}  // namespace

// Looks up the texture for an icon at one pixel size, making it on first use. The same icon at 14
// and at 16 pixels gives two textures, each rasterized at its own size rather than scaled.
std::optional<ImTextureID> icon_texture(Icon which, int side) {
  auto key = std::make_pair(static_cast<std::uint8_t>(which), side);
  if (auto it = g_icons.find(key); it != g_icons.end()) return it->second;
  std::optional<ImTextureID> tex;
  if (auto rgba = orv::render::rasterize_svg(assets::icon_svg(which), static_cast<std::uint32_t>(side))) {
    // Registers the cleanup once, before the first upload, so a texture put in the cache has a
    // release pending. release_textures clears the flag, and a later load registers again.
    if (!g_icons_hooked) shell::on_shutdown(release_textures), g_icons_hooked = true;
    ImTextureID id = shell::upload_texture({static_cast<std::uint32_t>(side), static_cast<std::uint32_t>(side), *rgba});
    // A zero id from the upload counts as failure and is cached as nullopt; icon then draws
    // nothing.
    if (id != ImTextureID{}) tex = id;
  }
  g_icons[key] = tex;
  return tex;
}

}  // namespace

void tooltip(std::string_view text, bool hovered) {
  if (!hovered || text.empty()) return;
  // The timer is keyed on the last submitted item, so call this straight after the item it
  // describes, before another item replaces LastItemData.
  const ImGuiID id = GImGui->LastItemData.ID;
  const int frame = ImGui::GetFrameCount();
  const double now = ImGui::GetTime();
  // Restarts the wait for a different item, or when the same item was not hovered in the previous
  // frame. If it was last seen in frame 10, frame 11 continues the wait and frame 12 starts it
  // over.
  if (id != g_tip.id || g_tip.frame < frame - 1) {
    g_tip.id = id;
    g_tip.since = now;
  }
  g_tip.frame = frame;
  const auto waited = static_cast<float>(now - g_tip.since);
  if (waited < kTooltipDelay) {
    // With a still mouse no new frame may come to show the tip, so one is requested for when the
    // delay ends: after 0.10 s of hovering, 0.25 s remain.
    g_frame.repaint_after = std::min<double>(g_frame.repaint_after, kTooltipDelay - waited);
    return;
  }
  ImGui::BeginTooltip();
  ImGui::TextUnformatted(text.data(), text.data() + text.size());
  ImGui::EndTooltip();
}

// A weight other than kSemiBold or kMedium falls back to Regular.
ImFont* font(std::uint8_t weight, float px) {
  fonts::Family f = weight == kSemiBold ? fonts::Family::SemiBold
                    : weight == kMedium ? fonts::Family::Medium
                                        : fonts::Family::Regular;
  return fonts::get(f, px);
}

Response text_button(std::string_view text, std::optional<Icon> ic, ButtonKind kind, float height,
                     std::optional<float> width) {
  auto m = text_button_metrics(height);
  ImFont* f = font(button_kind_weight(kind), m.font_px);
  ImVec2 ts = text_size(f, m.font_px, text);
  float w = text_button_width(ts.x, ic.has_value(), height, width);
  // The id comes from the text and the current ID stack, so two buttons with the same text in one
  // window need different PushID scopes.
  ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  ImRect bb;
  if (!reserve(id, v2(w, height), bb)) return {};
  // Interaction is resolved before the colours are picked, so hover and press show in the same
  // frame.
  Interaction in = interact(bb, id);
  bool enabled = !disabled();
  Rgba fill = text_button_fill(kind, {enabled, in.hovered, in.held});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (fill.a != 0) dl->AddRectFilled(bb.Min, bb.Max, to_imgui(fill), m.radius);
  Rgba content = text_button_content(kind, enabled);
  // Icon, 7 px gap and text are centred as one block. With a 16 px icon, 50 px of text and a 120
  // px button the block is 73 px, so it starts 23.5 px from the left edge.
  float block = ts.x + (ic ? m.icon_px + 7 : 0);
  float x = bb.Min.x + (w - block) / 2;
  float cy = bb.Min.y + height / 2;
  if (ic) {
    icon(*ic, {x, cy - m.icon_px / 2, m.icon_px, m.icon_px}, m.icon_px, content);
    x += m.icon_px + 7;
  }
  draw_text(dl, f, m.font_px, v2(x, cy - ts.y / 2), content, text);
  return response(in, bb);
}

Response icon_button(Icon ic, std::string_view hover_text, const IconButtonStyle& style) {
  // The id depends on the icon and not on the hover text, so the same icon used twice in a window
  // needs separate ID scopes.
  ImGuiID id = ImGui::GetCurrentWindow()->GetID(static_cast<int>(ic) + 0x1C0000);
  ImRect bb;
  if (!reserve(id, v2(style.size, style.size), bb)) return {};
  Interaction in = interact(bb, id);
  bool enabled = !disabled();
  Rgba face = icon_button_face(style.fill, {enabled, in.hovered, in.held});
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (face.a != 0) dl->AddRectFilled(bb.Min, bb.Max, to_imgui(face), style.radius);
  icon(ic, box_of(bb), style.icon_size, icon_button_tint(style.icon_color, enabled));
  // Works here because icon only adds to the draw list and submits no item, which leaves the
  // button as the last item for the tooltip timer.
  tooltip(hover_text, in.hovered);
  return response(in, bb);
}

Response small_button(std::string_view text, Icon ic, bool accent, float width, float height) {
  ImGuiID id = ImGui::GetID(text.data(), text.data() + text.size());
  ImRect bb;
  if (!reserve(id, v2(width, height), bb)) return {};
  Interaction in = interact(bb, id);
  bool enabled = !disabled();
  Rgba face = small_button_face(accent, {enabled, in.hovered, in.held});
  Rgba content = small_button_content(accent, enabled);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, to_imgui(face), 9);
  ImVec2 c = bb.GetCenter();
  // The stack is placed from the centre: the icon's middle sits 9 px above it and the text's
  // middle 11 px below. At height 52 the icon covers 9 to 25 and the text is centred on 37.
  icon(ic, {c.x - 8, c.y - 9 - 8, 16, 16}, 16, content);
  ImFont* f = font(accent ? kSemiBold : kRegular, 12);
  ImVec2 ts = text_size(f, 12, text);
  draw_text(dl, f, 12, v2(c.x - ts.x / 2, c.y + 11 - ts.y / 2), content, text);
  return response(in, bb);
}

// Draws a 30 by 18 switch and flips value on a click. The knob's progress outlives the frame in
// the window's state storage, under the id after the switch's own.
Response switch_(bool& value, std::string_view label) {
  ImGuiID id = ImGui::GetID(label.data(), label.data() + label.size());
  ImRect bb;
  if (!reserve(id, v2(30, 18), bb)) return {};
  Interaction in = interact(bb, id);
  Response r = response(in, bb);
  if (in.clicked) {
    value = !value;
    r.changed = true;
  }
  // The linear value v moves toward the state at a constant rate.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  ImGuiID anim = id + 1;
  // On first sight the default is the current state, so a switch that starts on appears on instead
  // of sliding there.
  float v = storage->GetFloat(anim, value ? 1.0f : 0.0f);
  float target = value ? 1.0f : 0.0f;
  // The share of the way covered in this frame: at 60 frames per second about 0.167, so a full
  // flip takes about six frames.
  float step = ImGui::GetIO().DeltaTime / kAnimationSeconds;
  // Without this, a frame of 0.1 s or longer that carries the click would finish the whole
  // animation at once.
  if (r.changed) step = 0;  // the frame of the click starts the way from where it stood
  // The clamp makes v land exactly on the target, which the comparison below relies on to stop
  // asking for repaints.
  v = v < target ? std::min(target, v + step) : std::max(target, v - step);
  storage->SetFloat(anim, v);
  if (v != target) g_frame.repaint = true;
  // Easing is applied only for drawing. Storage keeps the linear v, so a click halfway reverses
  // from the right place.
  float t = switch_ease(v, value);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, to_imgui(switch_track(t)), 9);
  dl->AddCircleFilled(v2(switch_knob_x(bb.Min.x, t), bb.Min.y + 9), 7, IM_COL32_WHITE, 24);
  return r;
}

// Lays out text on the left and a switch at the right edge, with an optional value before it. Only
// the switch takes clicks; both texts are merely painted. Returns true in the frame the value
// flips.
bool toggle_row(std::string_view text, std::optional<std::string_view> value_text, bool& value) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return false;
  ImVec2 start = window->DC.CursorPos;
  float avail = ImGui::GetContentRegionAvail().x;
  ImFont* f = font(kRegular, 13);
  ImVec2 ls = text_size(f, 13, text);
  float row_h = std::max(18.0f, ls.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  draw_text(dl, f, 13, v2(start.x, start.y + (row_h - ls.y) / 2), rgb(0xF5F5F7), text);
  // Uses the available width, but at least the text plus the 30 px switch. From x = 10 with 300 px
  // available, right is 310, the switch starts at 280 and the value text ends at 272.
  float right = start.x + std::max(avail, ls.x + 30);
  if (value_text) {
    ImVec2 vs = text_size(f, 13, *value_text);
    draw_text(dl, f, 13, v2(right - 30 - 8 - vs.x, start.y + (row_h - vs.y) / 2), rgb(0x8E8E93), *value_text);
  }
  ImGui::SetCursorScreenPos(v2(right - 30, start.y + (row_h - 18) / 2));
  bool flipped = switch_(value, text).changed;
  // The switch has already advanced the layout by its own size. Going back to the start and
  // reserving the full row makes the next item follow the row rather than the switch.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(v2(right - start.x, row_h));
  return flipped;
}

// Draws the options side by side on one track and writes the clicked index to selected. Returns
// true only if the index changed, so clicking the current option reports nothing.
bool segmented(std::string_view id_text, std::size_t& selected, std::span<const std::string> options, float width,
               float height, std::span<const bool> enabled_flags) {
  ImGuiID id = ImGui::GetID(id_text.data(), id_text.data() + id_text.size());
  ImRect bb;
  if (!reserve(id, v2(width, height + 4), bb)) return false;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, to_imgui(rgb(0x1C1C1E)), 8);
  bool changed = false;
  bool ui_enabled = !disabled();
  std::size_t n = options.size();
  // Cells are identified by index alone, so this scope keeps cell 0 of one control apart from cell
  // 0 of another.
  ImGui::PushID(id_text.data(), id_text.data() + id_text.size());
  for (std::size_t i = 0; i < n; ++i) {
    Box c = segmented_cell(bb.Min.x, bb.Min.y, width, height, n, i);
    ImRect cell(v2(c.x, c.y), v2(c.x + c.w, c.y + c.h));
    // An option past the end of enabled_flags counts as enabled, so an empty span enables them all
    // and a short one restricts just the first options.
    bool enabled = ui_enabled && (i >= enabled_flags.size() || enabled_flags[i]);
    ImGuiID cid = ImGui::GetCurrentWindow()->GetID(static_cast<int>(i));
    Interaction in;
    // A disabled cell is not submitted as an item, so it gets no hover or click, yet it is still
    // drawn below with its own text colour.
    if (enabled && ImGui::ItemAdd(cell, cid)) {
      in.clicked = ImGui::ButtonBehavior(cell, cid, &in.hovered, &in.held);
      if (in.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    }
    if (in.clicked && i != selected) {
      selected = i;
      changed = true;
    }
    bool is_sel = i == selected;
    if (is_sel)
      dl->AddRectFilled(cell.Min, cell.Max, to_imgui(rgb(0x3A3A3C)), 6);
    else if (enabled && in.hovered)
      dl->AddRectFilled(cell.Min, cell.Max, to_imgui(rgb(0x2C2C2E)), 6);
    ImFont* f = font(is_sel ? kMedium : kRegular, 12);
    ImVec2 ts = text_size(f, 12, options[i]);
    ImVec2 cc = cell.GetCenter();
    draw_text(dl, f, 12, v2(cc.x - ts.x / 2, cc.y - ts.y / 2), segmented_text_colour(is_sel, enabled), options[i]);
  }
  ImGui::PopID();
  return changed;
}

Response list_row(std::string_view title_text, std::optional<std::string_view> subtitle, bool selected, float width) {
  ImGuiID id = ImGui::GetID(title_text.data(), title_text.data() + title_text.size());
  ImRect bb;
  if (!reserve(id, v2(width, 40), bb)) return {};
  Interaction in = interact(bb, id);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  if (selected)
    dl->AddRectFilled(bb.Min, bb.Max, to_imgui(rgb(0x2E2A4A)), 7);
  else if (in.hovered)
    dl->AddRectFilled(bb.Min, bb.Max, to_imgui(rgb(0x343436)), 7);
  // Keeps long titles and subtitles 10 px inside both edges by cutting them off. The rectangle is
  // intersected with the current clip, so a partly scrolled row stays inside its list, and it must
  // be popped before returning.
  dl->PushClipRect(v2(bb.Min.x + 10, bb.Min.y), v2(bb.Max.x - 10, bb.Max.y), true);
  ImFont* tf = font(kMedium, 13);
  ImVec2 ts = text_size(tf, 13, title_text);
  float ty = list_row_title_y(bb.Min.y, subtitle.has_value());
  draw_text(dl, tf, 13, v2(bb.Min.x + 10, ty - ts.y / 2), selected ? rgb(0xC2B8FF) : rgb(0xF5F5F7), title_text);
  if (subtitle) {
    ImFont* sf = font(kRegular, 11);
    ImVec2 ss = text_size(sf, 11, *subtitle);
    draw_text(dl, sf, 11, v2(bb.Min.x + 10, list_row_subtitle_y(bb.Min.y) - ss.y / 2), rgb(0x8E8E93), *subtitle);
  }
  dl->PopClipRect();
  return response(in, bb);
}

// Paints its own box and icon, then places a bare ImGui text input inside. The result reports
// changed, active and hovered; hover covers the input alone, while rect is the whole box.
Response search_field(std::string& text, std::string_view hint, float width) {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  if (window->SkipItems) return {};
  ImVec2 start = window->DC.CursorPos;
  ImRect bb(start, start + v2(width, 32));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(bb.Min, bb.Max, to_imgui(rgb(0x2C2C2E)), 7);
  icon(Icon::Search, {bb.Min.x + 17 - 7, bb.Min.y + 16 - 7, 14, 14}, 14, rgb(0x8E8E93));
  // Leaves 32 px for the icon and 8 px on the right: a 200 px field gets 160 px of input. The
  // floor of 1 matters because ImGui reads an item width of zero as the default and a negative one
  // as relative to the right edge.
  float inner_w = std::max(1.0f, width - 32 - 8);
  ImFont* f = font(kRegular, 13);
  ImGui::PushFont(f);
  float fh = ImGui::GetFontSize();
  ImGui::SetCursorScreenPos(v2(bb.Min.x + 32, bb.Min.y + (32 - fh) / 2));
  // Transparent frame colours and zero padding hide ImGui's own frame, leaving the box painted
  // above visible. These pushes must stay matched by the pops after the input.
  ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_FrameBgActive, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleColor(ImGuiCol_TextDisabled, to_imgui(rgb(0x8E8E93)));
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, v2(0, 0));
  ImGui::PushItemWidth(inner_w);
  // The ## prefix hides the label but still feeds the id, so two fields with the same hint need
  // separate ID scopes.
  std::string label = "##" + std::string(hint);
  Response r;
  r.changed = ImGui::InputTextWithHint(label.c_str(), std::string(hint).c_str(), &text);
  r.active = ImGui::IsItemActive();
  r.hovered = ImGui::IsItemHovered();
  if (r.hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_TextInput);
  ImGui::PopItemWidth();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor(4);
  ImGui::PopFont();
  // Replaces the input's smaller footprint with the full 32 px box, so the next item starts below
  // the box.
  ImGui::SetCursorScreenPos(start);
  ImGui::ItemSize(v2(width, 32));
  r.rect = box_of(bb);
  return r;
}

StyledText styled_text(std::string_view text, float size, std::uint8_t weight, Rgba colour) {
  return {std::string(text), size, weight, colour};
}

// Reserves exactly the measured text and paints it. It does not go through interact, so clicked
// and pressed stay false and just hover and rect are filled in.
Response label(const StyledText& t) {
  ImFont* f = font(t.weight, t.size);
  ImVec2 ts = text_size(f, t.size, t.text);
  ImGuiID id = ImGui::GetID(t.text.c_str());
  ImRect bb;
  if (!reserve(id, ts, bb)) return {};
  draw_text(ImGui::GetWindowDrawList(), f, t.size, bb.Min, t.colour, t.text);
  Response r;
  r.hovered = ImGui::IsItemHovered();
  r.rect = box_of(bb);
  return r;
}

Response caption(std::string_view text) { return label(styled_text(text, 12, kRegular, rgb(0x8E8E93))); }
Response title(std::string_view text) { return label(styled_text(text, 15, kSemiBold, rgb(0xF5F5F7))); }

void icon(Icon which, Box rect, float side, Rgba tint) {
  // Written as a negation so that NaN is rejected too. The limits also bound the bitmap that would
  // be rasterized.
  if (!(side >= 1) || side > 4096) return;
  // The cache uses the rounded side while the quad keeps the exact one: 15.6 and 16.2 share the 16
  // px texture. The tint is applied at draw time, so one texture serves different colours.
  auto tex = icon_texture(which, static_cast<int>(std::lround(side)));
  if (!tex) return;
  Box sq = centred_square(rect, side);
  ImGui::GetWindowDrawList()->AddImage(*tex, v2(sq.x, sq.y), v2(sq.x + sq.w, sq.y + sq.h), v2(0, 0), v2(1, 1),
                                       to_imgui(tint));
}

void cover_image(Box rect, const std::optional<Texture>& texture, std::uint8_t radius) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 a = v2(rect.x, rect.y), b = v2(rect.x + rect.w, rect.y + rect.h);
  // The plain fill is the whole picture while no texture is given, and it shows through
  // transparent parts of one that is.
  dl->AddRectFilled(a, b, to_imgui(rgb(0x2C2C2E)), radius);
  if (!texture) return;
  auto uv = cover_uv(rect.w, rect.h, static_cast<float>(texture->width), static_cast<float>(texture->height));
  dl->AddImageRounded(texture->id, a, b, v2(uv[0], uv[1]), v2(uv[2], uv[3]), IM_COL32_WHITE, radius);
}

void image_caption(ImVec2 point, std::string_view text) {
  ImFont* f = font(kSemiBold, 11);
  ImVec2 ts = text_size(f, 11, text);
  // Gives an empty caption a fixed text height; its backing box is still drawn.
  if (text.empty()) ts.y = 11;
  Box b = image_caption_box(point, ts.x, ts.y);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(v2(b.x, b.y), v2(b.x + b.w, b.y + b.h), to_imgui({0, 0, 0, 155}), 4);
  draw_text(dl, f, 11, v2(b.x + 6, b.y + 2), rgb(0xFFFFFF), text);
}

// Fills the window and makes its whole area one draggable item. Call it before the window's other
// controls: the fill would cover anything drawn earlier, and the overlap flags let items submitted
// later take the mouse from it.
Response floating_panel() {
  ImGuiWindow* window = ImGui::GetCurrentWindow();
  ImRect bb(window->Pos, window->Pos + window->Size);
  window->DrawList->AddRectFilled(bb.Min, bb.Max, to_imgui(rgb(0x1C1C1E)), 0);
  ImGuiID id = window->GetID("##floating-panel");
  Response r;
  r.rect = box_of(bb);
  if (!ImGui::ItemAdd(bb, id)) return r;
  bool hovered = false, held = false;
  r.clicked = ImGui::ButtonBehavior(bb, id, &hovered, &held, ImGuiButtonFlags_AllowItemOverlap);
  ImGui::SetItemAllowOverlap();
  r.hovered = hovered;
  r.pressed = held;
  // A drag that starts on the panel itself moves the window, once per press.
  ImGuiStorage* storage = ImGui::GetStateStorage();
  // The 2 px threshold keeps a plain click from moving the window. The stored flag stays set until
  // the button is no longer held, so a long drag raises start_move once rather than in each frame.
  if (held && ImGui::IsMouseDragging(ImGuiMouseButton_Left, 2.0f)) {
    if (!storage->GetBool(id + 1, false)) {
      storage->SetBool(id + 1, true);
      g_frame.start_move = true;
    }
  } else if (!held) {
    storage->SetBool(id + 1, false);
  }
  return r;
}

// Imitates a blur with eight translucent rounded rectangles, from widest to narrowest. Where more
// of them overlap the shadow is darker, so it fades outward.
void shadow(Box rect, float radius, ImVec2 offset, float blur, std::uint8_t alpha) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  constexpr int kLayers = 8;
  for (int i = kLayers; i >= 1; --i) {
    // With blur 16 the outermost layer grows 8 px on each side and the innermost 1 px.
    float grow = blur * static_cast<float>(i) / kLayers / 2;
    // Each layer gets an eighth of alpha, cut to a whole number when drawn. For alpha 80 that is
    // 10 per layer, and blending all eight gives about 70 in the middle, not 80. An alpha below 8
    // draws nothing visible.
    float a = static_cast<float>(alpha) / kLayers;
    ImVec2 p0 = v2(rect.x + offset.x - grow, rect.y + offset.y - grow);
    ImVec2 p1 = v2(rect.x + rect.w + offset.x + grow, rect.y + rect.h + offset.y + grow);
    dl->AddRectFilled(p0, p1, IM_COL32(0, 0, 0, static_cast<int>(a)), radius + grow);
  }
}

// The earliest request wins: after calls with 0.5 and 0.2 the frame asks for 0.2 seconds.
void repaint_after(double seconds) { g_frame.repaint_after = std::min(g_frame.repaint_after, seconds); }

// Call once per frame, after the controls have run; requests made later wait for the next call.
void end_frame(shell::Frame& frame) {
  if (g_frame.repaint) frame.request_repaint();
  if (std::isfinite(g_frame.repaint_after)) frame.request_repaint_after(g_frame.repaint_after);
  if (g_frame.start_move) frame.send(shell::cmd::StartMove{});
  g_frame = {};
}

void release_textures() {
  for (auto& [key, tex] : g_icons)
    if (tex) shell::free_texture(*tex);
  // Emptying the map drops the freed ids, so an icon drawn afterwards is rasterized and uploaded
  // anew.
  g_icons.clear();
  g_icons_hooked = false;
}

}  // namespace lumivo::ui_kit
