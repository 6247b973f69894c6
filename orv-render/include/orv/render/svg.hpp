// SVG rasterising: the application icon and the cursor art.
//
// Both routines report no error: a document that cannot be drawn gives none. Refused before
// parsing: gzip-compressed data and data that is not UTF-8. A document's size is its width
// and height in pixels, else its view box; a document without a size, or with a side that is
// not a positive finite number up to kMaxCanvasWidth, gives none, and so does an image side
// the 2D rasteriser refuses (over 32,767 pixels). A document is read without a base file, so
// it can reach no other file or URL. Each call has its own parser and canvas, so calls may
// run on several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "orv/core/events.hpp"
#include "orv/render/render.hpp"

namespace orv::render {

// n x n straight-alpha RGBA bytes of the document scaled by n / its width (both axes: nothing
// is centred, a document taller than wide is cut at the bottom, a wider one leaves the lower
// rows clear); none for a bad document or n outside 1..kMaxCanvasWidth.
std::optional<std::vector<uint8_t>> rasterize_svg(std::span<const uint8_t> svg, uint32_t n);

// The cursor art of `kind` at 6 pixels per unit, premultiplied: 192 x 192 pixels (Pointer
// 192 x 198); none for Hidden or when the art cannot be drawn.
std::optional<Pixmap> rasterize_cursor(core::CursorKind kind);

// Any document drawn by the cursor rule: ceil(width * 6) x ceil(height * 6) premultiplied
// pixels under a scale of 6; none for a bad document or a width over kMaxCanvasWidth pixels.
std::optional<Pixmap> rasterize_cursor_svg(std::span<const uint8_t> svg);

// The embedded SVG document of a kind's cursor art (32 x 32 units, Pointer 32 x 33, white
// with black outlines); empty for Hidden.
std::span<const uint8_t> cursor_document(core::CursorKind kind);

// The art's name ("arrow", "resize-nwse", ...); empty for Hidden.
std::string_view cursor_name(core::CursorKind kind);

}  // namespace orv::render
