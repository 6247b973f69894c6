// Privacy masks: blur or pixelate rectangles of a decoded screen frame, in place.
//
// A frame is width x height pixels of 4 bytes (R, G, B, A), rows top to bottom, each row
// exactly width x 4 bytes. All four bytes of a pixel are treated alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <orv/core/records.hpp>

namespace orv::core::mask {

enum class Direction : std::uint8_t { Horizontal, Vertical };  // along rows / along columns

// Applies the masks active at source time t (start <= t < end), in list order, each to
// the frame as the ones before it left it. Does nothing when the frame holds fewer than
// width x height x 4 bytes.
void apply(std::span<std::uint8_t> frame, std::uint32_t width, std::uint32_t height, std::span<const Mask> masks,
           double t);

// One box-filter pass of radius `radius` over a region of width x height pixels of four
// floats: every destination pixel becomes the mean of the 2 radius + 1 source pixels
// around it along the direction, edge pixels repeated. Does nothing when either buffer
// holds fewer than width x height x 4 floats.
void box_blur(std::span<const float> src, std::span<float> dst, std::size_t width, std::size_t height,
              std::uint32_t radius, Direction direction);

// The blur radius for a frame of `height` lines at `strength` (clamped to 0..1); at least 1.
std::uint32_t blur_radius(std::uint32_t height, float strength);

// The mosaic block size in pixels for a frame of `height` lines at `strength`; at least 2.
std::uint32_t mosaic_block(std::uint32_t height, float strength);

}  // namespace orv::core::mask
