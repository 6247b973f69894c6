#include "orv/app/export_batch.hpp"

#include <utility>

namespace lumivo::export_ {

namespace render = orv::render;

orv::Result<std::vector<BgraFrame>> compose_batch(std::span<const BatchEntry> entries, uint32_t width, uint32_t height,
                                                  const render::Renderer& renderer) {
  // Every canvas has the same size: check it once, before the pool starts.
  if (width == 0 || height == 0 || width > render::kMaxCanvasWidth)
    return orv::fail(render::InvalidSize{width, height}.error());
  static const render::Pixmap kNoScreen;
  return collect(entries.size(), [&](std::size_t i) {
    const BatchEntry& e = entries[i];
    render::Pixmap canvas = *render::make_canvas(width, height);
    renderer.draw_composition(e.screen ? *e.screen : kNoScreen, e.webcam.get(), e.state, canvas);
    return BgraFrame{width, height, render::to_bgra_flipped(canvas.data, width, height)};
  });
}

std::vector<BgraFrame> flip_batch(std::vector<RgbaFrame> frames) {
  return collect(frames.size(), [&](std::size_t i) {
    RgbaFrame f = std::move(frames[i]);
    return BgraFrame{f.width, f.height, render::to_bgra_flipped(f.data, f.width, f.height)};
  });
}

}  // namespace lumivo::export_
