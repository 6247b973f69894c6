#include "orv/render/svg.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <utility>

#include "orv/base/embed.hpp"
#include "svg_rsvg.hpp"

namespace orv::embedded {
std::span<const EmbeddedFile> orv_render();  // written by orv_embed
}  // namespace orv::embedded

namespace orv::render {
namespace {

// Cursor art is drawn at 6 bitmap pixels per unit.
constexpr float kCursorScale = 6.0f;

// By CursorKind index; Hidden has no art.
constexpr std::array<std::string_view, 11> kCursorNames = {
    "arrow",     "text",        "pointer",     "crosshair",   "move", "resize-ew",
    "resize-ns", "resize-nwse", "resize-nesw", "not-allowed", "wait",
};

bool is_gzip(std::span<const uint8_t> data) { return data.size() >= 2 && data[0] == 0x1F && data[1] == 0x8B; }

// A side a document may have: positive, finite and no longer than the widest canvas.
bool usable_side(double units) { return std::isfinite(units) && units > 0 && units <= kMaxCanvasWidth; }

// ceil(units * 6) in 32-bit floats, as an unsigned pixel count: negative gives 0, too large
// the largest count.
uint32_t cursor_side(double units) {
  const float px = std::ceil(static_cast<float>(units) * kCursorScale);
  if (!(px > 0)) return 0;
  return px >= 4294967296.0f ? UINT32_MAX : static_cast<uint32_t>(px);
}

// Cairo's native-endian ARGB words as R, G, B, A bytes, still premultiplied.
void argb_to_rgba(std::vector<uint8_t>& px) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    uint32_t argb;
    std::memcpy(&argb, &px[i], 4);
    px[i] = static_cast<uint8_t>(argb >> 16);
    px[i + 1] = static_cast<uint8_t>(argb >> 8);
    px[i + 2] = static_cast<uint8_t>(argb);
    px[i + 3] = static_cast<uint8_t>(argb >> 24);
  }
}

// Premultiplied RGBA to straight alpha: opaque pixels stay, clear ones become 0, the others
// get c / (a / 255) rounded, at most 255.
void unpremultiply(std::vector<uint8_t>& px) {
  for (std::size_t i = 0; i + 4 <= px.size(); i += 4) {
    const uint8_t a = px[i + 3];
    if (a == 255) continue;
    if (a == 0) {
      px[i] = px[i + 1] = px[i + 2] = 0;
      continue;
    }
    const double alpha = a / 255.0;
    for (int c = 0; c < 3; ++c) px[i + c] = static_cast<uint8_t>(std::min(std::floor(px[i + c] / alpha + 0.5), 255.0));
  }
}

}  // namespace

std::optional<std::vector<uint8_t>> rasterize_svg(std::span<const uint8_t> svg, uint32_t n) {
  if (is_gzip(svg)) return std::nullopt;
  if (n == 0 || n > kMaxCanvasWidth) return std::nullopt;
  auto px = svg_rsvg::draw(svg, [n](svg_rsvg::DocumentSize doc) -> std::optional<svg_rsvg::Layout> {
    if (!usable_side(doc.width) || !usable_side(doc.height)) return std::nullopt;
    const float scale = static_cast<float>(n) / static_cast<float>(doc.width);
    return svg_rsvg::Layout{n, n, scale};
  });
  if (!px) return std::nullopt;
  argb_to_rgba(px->pixels);
  unpremultiply(px->pixels);
  return std::move(px->pixels);
}

std::optional<Pixmap> rasterize_cursor(core::CursorKind kind) {
  const auto doc = cursor_document(kind);
  if (doc.empty()) return std::nullopt;
  return rasterize_cursor_svg(doc);
}

std::optional<Pixmap> rasterize_cursor_svg(std::span<const uint8_t> svg) {
  if (is_gzip(svg)) return std::nullopt;
  auto px = svg_rsvg::draw(svg, [](svg_rsvg::DocumentSize d) -> std::optional<svg_rsvg::Layout> {
    if (!usable_side(d.width) || !usable_side(d.height)) return std::nullopt;
    const uint32_t w = cursor_side(d.width), h = cursor_side(d.height);
    if (w == 0 || h == 0 || w > kMaxCanvasWidth) return std::nullopt;
    return svg_rsvg::Layout{w, h, kCursorScale};
  });
  if (!px) return std::nullopt;
  argb_to_rgba(px->pixels);
  return pixmap_from_rgba(px->width, px->height, std::move(px->pixels));
}

std::string_view cursor_name(core::CursorKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  return i < kCursorNames.size() ? kCursorNames[i] : std::string_view{};
}

std::span<const uint8_t> cursor_document(core::CursorKind kind) {
  const auto name = cursor_name(kind);
  if (name.empty()) return {};
  return find_embedded(embedded::orv_render(), "cursors/" + std::string(name) + ".svg");
}

}  // namespace orv::render
