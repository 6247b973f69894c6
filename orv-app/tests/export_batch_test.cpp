/*
 * Checks that the parallel batch steps of the export give the same bytes, in the same order, as
 * doing the frames one at a time. The compose tests build entries from flat-coloured images and
 * numbered frame states, run them through one shared renderer, and compare the frames with
 * canvases drawn one by one on the test's own thread. Colours, sizes or presets change from item
 * to item, so a result in the wrong slot fails the comparison. Sizes that cannot be drawn must be
 * refused before the renderer is touched.
 */
#include "orv/app/export_batch.hpp"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <thread>

namespace lumivo::export_ {
namespace {

namespace render = orv::render;

// Pixels are four bytes in the order red, green, blue, alpha, without row padding. The width is
// widened to size_t first, so the product is not computed in 32 bits.
render::Pixmap solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  render::Pixmap p{w, h, std::vector<uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < p.data.size(); i += 4) {
    p.data[i] = r;
    p.data[i + 1] = g;
    p.data[i + 2] = b;
    p.data[i + 3] = a;
  }
  return p;
}

// A recording of 64 x 36 pixels inset on the canvas, rounded and shadowed, in a distinct
// colour per frame so that a swapped result shows.
orv::core::FrameState frame_state(int k) {
  orv::core::FrameState f;
  // The preset flips with each k and the zoom cycles through five steps from 1.0 to 1.2, so
  // consecutive states differ. Placement, radius and shadow stay the same for every k, which is
  // what lets a whole batch share one shadow.
  f.background_preset = k % 2 ? "ember" : "aurora";
  f.screen = {0.1f, 0.1f, 0.8f, 0.8f};
  f.crop = {0.0f, 0.0f, 1.0f, 1.0f};
  f.source_width = 64;
  f.source_height = 36;
  f.radius = 0.05f;
  f.shadow = 0.5f;
  f.camera = {0.5f, 0.5f, 1.0f + 0.05f * static_cast<float>(k % 5)};
  // The same position before and now: the camera is at rest in every state.
  f.camera_prev = f.camera;
  return f;
}

// What compose_batch must produce for one entry: a missing screen is drawn as an empty pixmap and
// a missing webcam is passed as null. The canvas result is dereferenced unchecked, so w and h must
// be a size that make_canvas accepts.
BgraFrame reference(const render::Renderer& r, const BatchEntry& e, uint32_t w, uint32_t h) {
  render::Pixmap canvas = *render::make_canvas(w, h);
  r.draw_composition(e.screen ? *e.screen : render::Pixmap{}, e.webcam.get(), e.state, canvas);
  return BgraFrame{w, h, render::to_bgra_flipped(canvas.data, w, h)};
}

TEST(Collect, ResultsInItemOrderWhateverFinishesFirst) {
  // Caps TBB at four threads while this object lives; the limit ends with the test.
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 4);
  // Early items take longest, so later ones finish first.
  const auto out = collect(16, [](std::size_t i) {
    // Item 0 sleeps 16 ms and item 15 only 1 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(16 - static_cast<int>(i)));
    return i * 10;
  });
  ASSERT_EQ(out.size(), 16u);
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], i * 10);
  EXPECT_TRUE(collect(0, [](std::size_t i) { return i; }).empty());
}

TEST(ComposeBatch, EachFrameAsComposedAloneInBatchOrder) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 4);
  constexpr uint32_t W = 96, H = 54;
  // Screen images shared by several entries, as the export hands them in.
  const auto red = std::make_shared<const render::Pixmap>(solid(64, 36, 220, 30, 30));
  const auto blue = std::make_shared<const render::Pixmap>(solid(64, 36, 30, 30, 220));
  const auto cam = std::make_shared<const render::Pixmap>(solid(16, 12, 20, 200, 20));
  std::vector<BatchEntry> batch;
  for (int k = 0; k < 12; ++k) {
    // Entries 0, 3, 6 and 9 are blue, the others red; the webcam joins at 1, 5 and 9, so 9 pairs
    // blue with a webcam.
    BatchEntry e{k % 3 == 0 ? blue : red, nullptr, frame_state(k)};
    if (k % 4 == 1) {
      e.webcam = cam;
      e.state.bubble = orv::core::WebcamBubble{0.0, {0.7f, 0.6f, 0.25f, 0.35f}, {0, 0, 1, 1}, 0.1f, 0.3f, 1.0f, false};
    }
    batch.push_back(std::move(e));
  }
  // Entry 5 also carries the webcam, so a bubble over a missing screen is covered too.
  batch[5].screen = nullptr;  // composes as an empty recording

  render::Renderer renderer;
  const auto frames = compose_batch(batch, W, H, renderer);
  ASSERT_TRUE(frames) << frames.error().to_string();
  ASSERT_EQ(frames->size(), batch.size());
  // One shadow key over the whole batch: built once, whichever thread came first.
  EXPECT_EQ(renderer.shadow_builds(), 1u);

  // A second renderer, so the expected frames do not draw on the shadow that the batch run has
  // cached.
  render::Renderer alone;
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const BgraFrame& f = (*frames)[i];
    EXPECT_EQ(f.width, W);
    EXPECT_EQ(f.height, H);
    ASSERT_EQ(f.data.size(), std::size_t{W} * H * 4);
    EXPECT_EQ(f, reference(alone, batch[i], W, H)) << "frame " << i;
    // Byte 3 of each pixel is alpha: the finished frame is opaque throughout. The assert stops at
    // the first bad pixel instead of reporting thousands.
    for (std::size_t p = 3; p < f.data.size(); p += 4) ASSERT_EQ(f.data[p], 255) << "frame " << i;
  }
  // Neighbours differ, so a swap would have shown.
  for (std::size_t i = 1; i < frames->size(); ++i) EXPECT_NE((*frames)[i - 1], (*frames)[i]) << i;
}

TEST(ComposeBatch, OneEntryAndAnEmptyBatch) {
  render::Renderer renderer;
  const std::vector<BatchEntry> none;
  const auto empty = compose_batch(none, 96, 54, renderer);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  const std::vector<BatchEntry> one{
      {std::make_shared<const render::Pixmap>(solid(64, 36, 1, 2, 3)), nullptr, frame_state(0)}};
  const auto frames = compose_batch(one, 32, 18, renderer);
  ASSERT_TRUE(frames);
  ASSERT_EQ(frames->size(), 1u);
  // Here the renderer is reused for the expected frame, so drawing after a batch on the same
  // renderer is covered as well.
  EXPECT_EQ((*frames)[0], reference(renderer, one[0], 32, 18));
}

TEST(ComposeBatch, ImpossibleCanvasIsInvalidSizeBeforeAnyWork) {
  const std::vector<BatchEntry> batch(3, BatchEntry{nullptr, nullptr, frame_state(0)});
  struct Case {
    uint32_t w, h;
  };
  for (const auto& c : {Case{0, 54}, Case{96, 0}, Case{0, 0}, Case{render::kMaxCanvasWidth + 1, 1}}) {
    // A fresh renderer for each case, so the count of shadow builds below belongs to this call
    // alone.
    render::Renderer renderer;
    const auto frames = compose_batch(batch, c.w, c.h, renderer);
    ASSERT_FALSE(frames) << c.w << "x" << c.h;
    EXPECT_TRUE(frames.error().is(render::RenderError::InvalidSize));
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(frames.error().to_string(), (render::InvalidSize{c.w, c.h}.message()));
    EXPECT_EQ(renderer.shadow_builds(), 0u);  // nothing was composed
  }
}

TEST(FlipBatch, ConvertsEveryFrameInOrder) {
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, 4);
  std::vector<RgbaFrame> frames;
  std::vector<BgraFrame> want;
  for (uint32_t k = 0; k < 10; ++k) {
    // Sizes and colours differ per frame; alpha 100 comes out as 255.
    const render::Pixmap p = solid(3 + k, 2 + k % 3, static_cast<uint8_t>(k), 50, 200, 100);
    frames.push_back({p.width, p.height, p.data});
    // The expected frame is converted from p here, because flip_batch later takes the frames by
    // move.
    want.push_back({p.width, p.height, render::to_bgra_flipped(p.data, p.width, p.height)});
  }
  // Frame 4 is red 4, green 50, blue 200, so its first pixel comes out as 200, 50, 4, 255.
  EXPECT_EQ(want[4].data[0], 200);
  EXPECT_EQ(want[4].data[2], 4);
  EXPECT_EQ(want[4].data[3], 255);
  EXPECT_EQ(flip_batch(std::move(frames)), want);
  EXPECT_TRUE(flip_batch({}).empty());
}

}  // namespace
}  // namespace lumivo::export_
