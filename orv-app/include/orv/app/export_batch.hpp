// Batch frame composition: a batch of output frames turned into encoder input at once, on
// the shared data-parallel pool (oneTBB), results in the batch's order.
#pragma once

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
#include <vector>

#include "orv/base/error.hpp"
#include "orv/core/camera.hpp"
#include "orv/media/gif.hpp"
#include "orv/render/render.hpp"

namespace lumivo::export_ {

// One frame of the CPU paths. Screen and webcam images are shared, read-only, by several
// entries; a missing screen image composes as an empty one.
struct BatchEntry {
  std::shared_ptr<const orv::render::Pixmap> screen;
  std::shared_ptr<const orv::render::Pixmap> webcam;  // none: no bubble
  orv::core::FrameState state;
};

// A frame read back from the graphics card: width * height * 4 RGBA bytes, rows top first.
struct RgbaFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
};

// The MP4 encoder's input: width * height * 4 BGRA bytes, rows bottom first, alpha 255.
struct BgraFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> data;
  friend bool operator==(const BgraFrame&, const BgraFrame&) = default;
};

// make(i) for every i in 0 .. n - 1 on the pool, each result written into its own slot, so
// the results come in index order whichever thread made them. Returns when all are done.
template <class F>
auto collect(std::size_t n, F&& make) -> std::vector<std::invoke_result_t<F&, std::size_t>> {
  std::vector<std::invoke_result_t<F&, std::size_t>> out(n);
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t i = r.begin(); i != r.end(); ++i) out[i] = make(i);
  });
  return out;
}

// Each entry composed on a new width x height canvas and converted to BGRA; InvalidSize
// (before any work) when such a canvas cannot be made.
orv::Result<std::vector<BgraFrame>> compose_batch(std::span<const BatchEntry> entries, uint32_t width, uint32_t height,
                                                  const orv::render::Renderer& renderer);

// Each RGBA frame converted to BGRA; a frame's bytes are released as soon as it is done.
std::vector<BgraFrame> flip_batch(std::vector<RgbaFrame> frames);

// Each entry composed on a new width x height canvas and quantised to a GIF frame
// (NeuQuant at gif::kSpeed); InvalidSize (before any work) when such a canvas cannot be
// made or a side does not fit 16 bits; else the first failed conversion, if any.
orv::Result<std::vector<orv::media::gif::GifFrame>> compose_gif_batch(std::span<const BatchEntry> entries,
                                                                      uint32_t width, uint32_t height,
                                                                      const orv::render::Renderer& renderer);

// Each RGBA frame quantised to a GIF frame; a frame's bytes are released once it is done.
orv::Result<std::vector<orv::media::gif::GifFrame>> quantize_batch(std::vector<RgbaFrame> frames);

}  // namespace lumivo::export_
