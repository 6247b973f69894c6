#include "orv/render/render.hpp"

#include <utility>

namespace orv::render {

std::optional<Pixmap> pixmap_from_rgba(uint32_t width, uint32_t height, std::vector<uint8_t> rgba) {
  if (width == 0 || height == 0 || width > kMaxCanvasWidth) return std::nullopt;
  // 536870911 * 4 * 4294967295 fits in 64 bits.
  const uint64_t want = uint64_t{width} * uint64_t{height} * 4;
  if (rgba.size() != want) return std::nullopt;
  return Pixmap{width, height, std::move(rgba)};
}

}  // namespace orv::render
