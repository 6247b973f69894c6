// The CPU compositor on 1080p batches: export_::compose_batch on 8 pool threads for four
// layouts (plain, zoomed with cursor and ripples, camera motion blur of three samples, a
// webcam bubble), against flip_batch of as many 1080p frames on the same threads (one pass
// over the pixels, the least an export does per frame). Then each layer of the composition
// on one thread, against fill_black of the canvas.
#include <fmt/format.h>
#include <tbb/global_control.h>

#include <bench_support.hpp>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "orv/app/export_batch.hpp"
#include "orv/render/compose.hpp"
#include "orv/render/render.hpp"
#include "orv/render/shadow.hpp"
#include "orv/render/webcam.hpp"

namespace {

namespace render = orv::render;
namespace core = orv::core;
namespace export_ = lumivo::export_;
using orv::bench::measure;

constexpr uint32_t W = 1920, H = 1080;
constexpr int kThreads = 8;
constexpr std::size_t kBatch = 2 * kThreads;  // the export's CPU batch size
constexpr int kBatches = 4;

// A desktop-like recording: a light window with text bars and a dark panel, noise in the
// low bits so that no two neighbours are alike.
render::Pixmap recording(uint32_t w, uint32_t h) {
  render::Pixmap p{w, h, std::vector<uint8_t>(std::size_t{w} * h * 4)};
  uint32_t seed = 1;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      uint8_t* q = p.data.data() + (std::size_t{y} * w + x) * 4;
      const bool panel = x < w / 5;
      const bool text = !panel && y % 24 < 10 && x % 90 < 70;
      const uint8_t base = panel ? 40 : text ? 50 : 235;
      q[0] = static_cast<uint8_t>(base + (seed >> 29));
      q[1] = static_cast<uint8_t>(base + ((seed >> 26) & 7));
      q[2] = static_cast<uint8_t>(base + 10 + ((seed >> 23) & 7));
      q[3] = 255;
    }
  return p;
}

// The default look of a project: 1920 x 1080 recording inset on a 16:9 canvas, rounded
// corners and a drop shadow, unzoomed, no cursor.
core::FrameState plain_state() {
  core::FrameState f;
  f.background_preset = "aurora";
  f.screen = {0.05f, 0.05f, 0.9f, 0.9f};
  f.crop = {0.0f, 0.0f, 1.0f, 1.0f};
  f.source_width = W;
  f.source_height = H;
  f.radius = 0.02f;
  f.shadow = 0.5f;
  f.shutter = 1.0f / 60.0f;
  f.canvas_aspect = 16.0f / 9.0f;
  return f;
}

core::FrameState zoomed_state() {
  core::FrameState f = plain_state();
  f.camera = {0.4f, 0.45f, 2.0f};
  f.camera_prev = f.camera;
  f.cursor = core::CursorFrame{{700.0f, 420.0f}, 1.0f, 0.2f, {30.0f, 10.0f}, core::CursorKind::Pointer};
  f.ripples = {{690.0f, 410.0f, 0.2f}, {720.0f, 430.0f, 0.5f}, {600.0f, 400.0f, 0.8f}};
  return f;
}

// A pan with the previous camera chosen so that the frame averages three samples.
core::FrameState blurred_state() {
  core::FrameState f = zoomed_state();
  f.motion_blur = 0.5f;
  for (float dx = 0.0005f; dx < 0.05f; dx += 0.0005f) {
    f.camera_prev = {f.camera.x - dx, f.camera.y, f.camera.scale};
    if (render::blur_samples(render::compose_state(f), W, H).count == 3) break;
  }
  return f;
}

core::FrameState webcam_state() {
  core::FrameState f = plain_state();
  f.bubble = core::WebcamBubble{0.0, {0.74f, 0.66f, 0.22f, 0.3f}, {0.125f, 0.0f, 0.75f, 1.0f}, 0.5f, 0.6f, 1.0f, true};
  return f;
}

double fps(double seconds_per_batch) { return static_cast<double>(kBatch) / seconds_per_batch; }

}  // namespace

int main() {
  const auto screen = std::make_shared<const render::Pixmap>(recording(W, H));
  const auto camera = std::make_shared<const render::Pixmap>(recording(1280, 720));
  const tbb::global_control threads(tbb::global_control::max_allowed_parallelism, kThreads);

  // Peer: the BGRA conversion alone of as many frames on the same pool (the frames are
  // copied before the clock starts).
  const std::vector<uint8_t> rgba(std::size_t{W} * H * 4, 128);
  double flip_s = 1e9;
  for (int i = 0; i < kBatches; ++i) {
    std::vector<export_::RgbaFrame> frames(kBatch, export_::RgbaFrame{W, H, rgba});
    flip_s = std::min(flip_s, measure(1, [&] { (void)export_::flip_batch(std::move(frames)); }).best);
  }
  std::printf("compose_batch, %d threads, batches of %zu frames at %ux%u (peer: flip_batch %.0f frames/s)\n", kThreads,
              kBatch, W, H, fps(flip_s));

  struct Layout {
    const char* name;
    core::FrameState state;
    bool webcam;
  };
  const Layout layouts[] = {{"plain", plain_state(), false},
                            {"zoomed, cursor, 3 ripples", zoomed_state(), false},
                            {"motion blur", blurred_state(), false},
                            {"webcam bubble", webcam_state(), true}};
  std::vector<double> layouts_s;  // best seconds per batch of each layout on the pool
  for (const Layout& l : layouts) {
    const std::vector<export_::BatchEntry> batch(kBatch, {screen, l.webcam ? camera : nullptr, l.state});
    render::Renderer renderer;
    (void)export_::compose_batch(batch, W, H, renderer);  // cursor images, shadow bitmap
    const auto t = measure(kBatches, [&] { (void)export_::compose_batch(batch, W, H, renderer); });
    const uint32_t n = render::blur_samples(render::compose_state(l.state), W, H).count;
    std::printf("  %-26s n = %2u  %6.0f frames/s (median %6.0f)  %5.1fx the peer's time\n", l.name, n, fps(t.best),
                fps(t.median), t.best / flip_s);
    layouts_s.push_back(t.best);
  }
  {
    // The same batches on one thread: how far the pool spreads them.
    const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    std::printf("the same on one thread\n");
    for (std::size_t i = 0; i < std::size(layouts); ++i) {
      const Layout& l = layouts[i];
      const std::vector<export_::BatchEntry> batch(kBatch, {screen, l.webcam ? camera : nullptr, l.state});
      render::Renderer renderer;
      const auto t = measure(2, [&] { (void)export_::compose_batch(batch, W, H, renderer); });
      std::printf("  %-26s %6.1f frames/s  %d threads: %.1fx\n", l.name, fps(t.best), kThreads, t.best / layouts_s[i]);
    }
  }

  // One thread: each layer of one sample over a canvas that already holds the background.
  const tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
  render::Renderer renderer;
  render::Pixmap canvas = *render::make_canvas(W, H);
  const int runs = 15;
  const double black_s = measure(runs, [&] { render::fill_black(canvas); }).best;
  std::printf("one thread, ms per 1080p layer (peer: fill_black %.2f ms)\n", black_s * 1e3);
  auto row = [&](const char* name, double s) {
    std::printf("  %-26s %7.2f ms  %5.1fx the peer's time\n", name, s * 1e3, s / black_s);
  };
  for (const Layout& l : {layouts[0], layouts[1]}) {
    const render::ComposeState s = render::compose_state(l.state);
    const render::Transform T = render::canvas_transform(s, s.camera, W, H);
    const render::Geometry g = render::geometry(s, W, H, static_cast<float>(W), static_cast<float>(H));
    const bool zoomed = s.camera.scale > 1.0f;
    if (!zoomed) {
      row("background", measure(runs, [&] { render::layer::background(canvas, s, T); }).best);
      render::layer::shadow(renderer, canvas, s, g, T);  // the bitmap, built once
      row("shadow (cached bitmap)", measure(runs, [&] { render::layer::shadow(renderer, canvas, s, g, T); }).best);
      row("recording, bilinear",
          measure(runs, [&] { render::layer::recording(canvas, *screen, s, g, T, s.camera.scale); }).best);
      const render::shadow::Key key = render::shadow::key(s, g, W, H);
      row("shadow bitmap build", measure(3, [&] { (void)render::shadow::build_bitmap(key); }).best);
    } else {
      row("background, zoomed", measure(runs, [&] { render::layer::background(canvas, s, T); }).best);
      row("recording, bicubic",
          measure(runs, [&] { render::layer::recording(canvas, *screen, s, g, T, s.camera.scale); }).best);
      row("3 ripples", measure(runs, [&] { render::layer::ripples(canvas, s, g, T); }).best);
      render::layer::cursor(canvas, s, g, T);  // the cursor image, made once
      row("cursor", measure(runs, [&] { render::layer::cursor(canvas, s, g, T); }).best);
    }
  }
  {
    const render::ComposeState s = render::compose_state(webcam_state());
    row("webcam bubble", measure(runs, [&] { render::webcam::draw(canvas, s, *camera); }).best);
    row("clip copy and restore", measure(runs, [&] {
                                   const auto copy = render::layer::clip_copy(canvas);
                                   render::layer::clip_restore(canvas, s, copy);
                                 }).best);
  }
  row("to_bgra_flipped", measure(runs, [&] { (void)render::to_bgra_flipped(canvas.data, W, H); }).best);
  {
    const render::ComposeState s = render::compose_state(blurred_state());
    render::Pixmap out = *render::make_canvas(W, H);
    row("motion blur frame (n = 3)", measure(5, [&] { renderer.draw_composition(*screen, nullptr, s, out); }).best);
    const render::ComposeState p = render::compose_state(plain_state());
    row("plain frame", measure(5, [&] { renderer.draw_composition(*screen, nullptr, p, out); }).best);
  }
  return 0;
}
