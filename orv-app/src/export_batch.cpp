/*
 * Turns batches of frames into what the encoders take: flipped BGRA pixels or quantised GIF
 * frames. Two functions draw the composition first, with one const renderer shared by the whole
 * batch; the other two convert frames that are already drawn. In each, the callback given to
 * collect touches only the element of its own index.
 */
#include "orv/app/export_batch.hpp"

#include <utility>

namespace lumivo::export_ {

namespace render = orv::render;
namespace gif = orv::media::gif;

namespace {

// The frames in order, or the first error among them.
orv::Result<std::vector<gif::GifFrame>> all_or_first_error(std::vector<orv::Result<gif::GifFrame>> results) {
  std::vector<gif::GifFrame> out;
  out.reserve(results.size());
  // One failed frame drops the batch: for ok, error, ok the caller gets the error of index 1 and
  // no frames.
  for (auto& r : results) {
    if (!r) return std::unexpected(std::move(r).error());
    out.push_back(std::move(*r));
  }
  return out;
}

}  // namespace

orv::Result<std::vector<BgraFrame>> compose_batch(std::span<const BatchEntry> entries, uint32_t width, uint32_t height,
                                                  const render::Renderer& renderer) {
  // Every canvas has the same size: check it once, before the pool starts.
  if (width == 0 || height == 0 || width > render::kMaxCanvasWidth)
    return orv::fail(render::InvalidSize{width, height}.error());
  // An entry without a screen picture is still drawn, over this empty pixmap, because the screen
  // is passed by reference; the webcam goes as a pointer that may be null.
  static const render::Pixmap kNoScreen;
  return collect(entries.size(), [&](std::size_t i) {
    const BatchEntry& e = entries[i];
    // The result is dereferenced unchecked, relying on the size test above.
    render::Pixmap canvas = *render::make_canvas(width, height);
    renderer.draw_composition(e.screen ? *e.screen : kNoScreen, e.webcam.get(), e.state, canvas);
    return BgraFrame{width, height, render::to_bgra_flipped(canvas.data, width, height)};
  });
}

std::vector<BgraFrame> flip_batch(std::vector<RgbaFrame> frames) {
  return collect(frames.size(), [&](std::size_t i) {
    // Moving the frame out lets its pixels go when this callback ends, not when the whole batch is
    // done.
    RgbaFrame f = std::move(frames[i]);
    return BgraFrame{f.width, f.height, render::to_bgra_flipped(f.data, f.width, f.height)};
  });
}

orv::Result<std::vector<gif::GifFrame>> compose_gif_batch(std::span<const BatchEntry> entries, uint32_t width,
                                                          uint32_t height, const render::Renderer& renderer) {
  // GIF sides are 16 bits wide, so without the last two tests the casts below would wrap: 65536
  // would become 0.
  if (width == 0 || height == 0 || width > render::kMaxCanvasWidth || width > 0xFFFF || height > 0xFFFF)
    return orv::fail(render::InvalidSize{width, height}.error());
  static const render::Pixmap kNoScreen;
  return all_or_first_error(collect(entries.size(), [&](std::size_t i) {
    const BatchEntry& e = entries[i];
    render::Pixmap canvas = *render::make_canvas(width, height);
    renderer.draw_composition(e.screen ? *e.screen : kNoScreen, e.webcam.get(), e.state, canvas);
    return gif::from_rgba(canvas.data, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height),
                          gif::kSpeed);
  }));
}

orv::Result<std::vector<gif::GifFrame>> quantize_batch(std::vector<RgbaFrame> frames) {
  return all_or_first_error(collect(frames.size(), [&](std::size_t i) -> orv::Result<gif::GifFrame> {
    RgbaFrame f = std::move(frames[i]);
    // The size comes with each frame here, so it is tested per frame, before the casts.
    if (f.width > 0xFFFF || f.height > 0xFFFF) return orv::fail(render::InvalidSize{f.width, f.height}.error());
    return gif::from_rgba(f.data, static_cast<std::uint16_t>(f.width), static_cast<std::uint16_t>(f.height),
                          gif::kSpeed);
  }));
}

}  // namespace lumivo::export_
