// Pixmaps: the images of the CPU compositor and of the frame feeds.
//
// A Pixmap is an RGBA image: 8 bits per channel, premultiplied alpha, rows top first,
// width * 4 bytes per row. Decoded frames are opaque, so for them premultiplied and
// straight values agree.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace orv::render {

// The widest canvas: a row of width * 4 bytes stays below 2^31.
inline constexpr uint32_t kMaxCanvasWidth = 536870911;

struct Pixmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;  // width * height * 4 bytes, premultiplied RGBA
};

// Wraps RGBA bytes as a pixmap; none (the bytes are released) unless width and height are
// non-zero, width <= kMaxCanvasWidth and rgba holds exactly width * height * 4 bytes.
std::optional<Pixmap> pixmap_from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba);

}  // namespace orv::render
