// SVG rasterising: the application icon and the cursor art.
//
// Both routines report no error: a document that cannot be drawn gives none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv/core/events.hpp"
#include "orv/render/render.hpp"

namespace orv::render {

// n x n straight-alpha RGBA bytes of the document scaled by n / its width; none for
// compressed or non-UTF-8 data, a parse error, or n outside 1..kMaxCanvasWidth.
std::optional<std::vector<uint8_t>> rasterize_svg(std::span<const uint8_t> svg, uint32_t n);

// The cursor art of `kind` at 6 pixels per unit, premultiplied; none for Hidden or when
// the art cannot be drawn.
std::optional<Pixmap> rasterize_cursor(core::CursorKind kind);

}  // namespace orv::render
