// What svg.cpp asks of librsvg and cairo (svg_rsvg.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace orv::render::svg_rsvg {

// The document's own size in its user units.
struct DocumentSize {
  double width = 0;
  double height = 0;
};

// The canvas to draw into and the scale from document units to canvas pixels.
struct Layout {
  uint32_t width = 0;
  uint32_t height = 0;
  double scale = 1;
};

// Premultiplied pixels, each a native-endian 32-bit ARGB word as cairo stores it, rows top
// first without padding.
struct Canvas {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> pixels;
};

// Parses UTF-8 SVG data with the default options and no base file, asks `layout` for the
// canvas given the document's size (intrinsic pixels, else the view box), and draws the
// document over its own size under the scale; none for data that is not UTF-8, a parse or
// drawing error, no size, no layout, or a canvas cairo refuses.
std::optional<Canvas> draw(std::span<const uint8_t> svg,
                           const std::function<std::optional<Layout>(DocumentSize)>& layout);

}  // namespace orv::render::svg_rsvg
