#include "orv/render/svg.hpp"

namespace orv::render {

// Placeholder until the SVG renderer is wired in.
std::optional<std::vector<uint8_t>> rasterize_svg(std::span<const uint8_t>, uint32_t) { return std::nullopt; }

std::optional<Pixmap> rasterize_cursor(core::CursorKind) { return std::nullopt; }

}  // namespace orv::render
