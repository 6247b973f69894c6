// The rasteriser under the CPU compositor: cairo renders path coverage into A8 masks,
// pixman composites paints through them; the gradient and the bicubic fill are loops of
// our own. Every function wraps the pixels it is given in its own short-lived cairo and
// pixman objects, so no such object crosses threads.
#pragma once

#include <pixman.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "orv/core/camera.hpp"
#include "orv/render/pixmap.hpp"
#include "orv/render/render.hpp"

// PIXMAN_a8b8g8r8 keeps R, G, B, A in memory order only on little-endian machines; our
// pixmaps are byte-ordered RGBA.
static_assert(std::endian::native == std::endian::little);

namespace orv::render::detail {

// An integer pixel box [x0, x1) x [y0, y1) inside the target.
struct Box {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The box of the points' bounds grown by `margin` pixels, clipped to W x H; none when a
// point is not finite.
std::optional<Box> device_box(std::span<const double> xy, double margin, uint32_t W, uint32_t H);

// A piece of path coverage: A8 bytes over the pixel box (x, y, w, h), rows `stride` apart.
struct MaskTile {
  int x = 0, y = 0, w = 0, h = 0, stride = 0;
  const uint8_t* data = nullptr;
};

// Renders the coverage of the path under T (anti-aliased, non-zero winding; a stroke when
// stroke_width is given: butt caps, miter joins, miter limit 4) over its bounds clipped to
// W x H, in tiles, and hands each tile to fn. Nothing happens when T cannot be inverted or
// the path lies beyond cairo's coordinate range.
void for_each_mask(const Path& path, const Transform& T, uint32_t W, uint32_t H, std::optional<double> stroke_width,
                   const std::function<void(const MaskTile&)>& fn);

// Source-over of a solid premultiplied colour (r, g, b, a in 0..1) through the mask.
void composite_solid(Pixmap& dst, const MaskTile& mask, float r, float g, float b, float a);

enum class Filter { Nearest, Bilinear };

// Source-over of the image through the mask, pad spread; dst_to_src maps output pixel
// coordinates to image pixel coordinates. False when the transform does not fit pixman.
bool composite_pattern(Pixmap& dst, const MaskTile& mask, const Pixmap& src, const Transform& dst_to_src,
                       Filter filter);

// The same with our separable Mitchell-Netravali loop (B = C = 1/3); dst_to_src must be a
// scale plus a translation.
void composite_bicubic(Pixmap& dst, const MaskTile& mask, const Pixmap& src, const Transform& dst_to_src);

// Draws the image (transparent outside its bounds) onto dst under src_to_dst with the
// opacity, source-over. False when the transform does not fit pixman.
bool draw_image(Pixmap& dst, const Pixmap& src, const Transform& src_to_dst, Filter filter, float opacity);

// The background: the linear gradient from (0, 0) to (W, H) of the canvas with the stops
// (pad spread) over the canvas rectangle (-W, -H) ... (2W, 2H), anti-aliased, source-over,
// through T (a scale plus a translation).
void fill_background(Pixmap& dst, const Transform& T, float W, float H, std::span<const core::Srgb8> stops);

// out = the running average step: out becomes round(out + (sample - out) / (k + 1)) per byte.
void average_into(Pixmap& out, const Pixmap& sample, uint32_t k);

}  // namespace orv::render::detail
