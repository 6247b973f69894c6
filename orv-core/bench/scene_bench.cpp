// The scene of a synthetic one-hour take (about 430,000 moves, 2,000 clicks, 60 zooms,
// 20 layout segments), 10,000 frame_at calls on it, and one full-strength blur mask over
// half a 1920x1080 frame. Prints the best and median of several runs and, beside each,
// a peer measured here: one events::position_at per 240 Hz sample (what the cursor track
// cannot avoid), Timeline::to_source (the two lookups frame_at starts with) and a plain
// copy of the frame.
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <orv/core/camera.hpp>
#include <orv/core/mask.hpp>

#include "bench_support.hpp"

namespace {

using namespace orv::core;
namespace bench = orv::bench;
using bench::kHour;
using bench::measure;
using bench::Timing;

// Pairs a project with the log it is built on, both made from fixed seeds or settings. The scene
// is built from them first, and its timeline, placement and camera path then feed the measurements
// of the parts, the peers and frame_at. The mask timings at the end use a separate frame of random
// bytes. Results flow into a volatile sink so that the measured work has a visible effect.
struct Take {
  Project project;
  InputLog log;
};

Take synthetic_take() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Take take;
  take.log = bench::one_hour_take({.typing = 0, .scrolls = 300, .shapes = 200});

  Project& p = take.project;
  p.source.width = 1920;
  p.source.height = 1080;
  p.source.fps = 60;
  p.source.duration = kHour;
  p.source.camera_file = "camera.mp4";
  p.source.camera_size = {1280, 720};
  p.edit = new_edit_state(kHour);
  p.edit.cursor.hide_when_idle = true;
  // 60 zooms, every third chained to the one before it.
  double t = 20.0;
  for (int k = 0; k < 60; ++k) {
    ZoomSegment z;
    z.id = static_cast<std::uint64_t>(k + 1);
    z.start = t;
    // Each zoom lasts 4 to 8 s and has a scale from 1.5 to 2.5.
    z.end = t + 4.0 + 4.0 * unit(rng);
    z.scale = 1.5f + static_cast<float>(unit(rng));
    z.mode = k % 2 ? ZoomMode::Fixed : ZoomMode::FollowCursor;
    z.focus = Vec2{static_cast<float>(unit(rng)), static_cast<float>(unit(rng))};
    p.edit.zooms.push_back(z);
    // After zooms 2, 5, 8 and so on the gap is 0.4 s, otherwise 50 s. Even at full length the 60
    // zooms end before about 2,510 s, well inside the hour.
    t = z.end + (k % 3 == 2 ? 0.4 : 50.0);
  }
  for (int k = 0; k < 20; ++k) {
    // One layout per 180 s slot, starting a quarter of the way in: the first runs from 45 to 75 s.
    // The cast gives kinds 1 to 3, never 0.
    const double s = kHour * (k + 0.25) / 20;
    p.edit.layouts.push_back({static_cast<std::uint64_t>(k + 1), s, s + 30.0, static_cast<LayoutKind>(1 + k % 3)});
  }
  // Cuts and speed-ups: a timeline of 40 pieces.
  p.edit.timeline.segments.clear();
  // Each piece covers 85 s of a 90 s slot, so 5 s are cut after it, and every fourth piece has
  // speed 4.
  for (int k = 0; k < 40; ++k) {
    const double a = kHour * k / 40, b = a + kHour / 40 - 5.0;
    p.edit.timeline.segments.push_back({a, b, k % 4 == 3 ? 4.0 : 1.0});
  }
  return take;
}

// Writes to a volatile must really happen, so the compiler cannot drop the values added here. The
// sums are spelled out because compound assignment to a volatile is deprecated in C++20.
volatile double g_sink = 0;

}  // namespace

int main() {
  const Take take = synthetic_take();
  std::printf("synthetic take: %zu moves, %zu clicks, %zu zooms, %zu layouts, %.0f s\n", take.log.moves.size(),
              take.log.clicks.size(), take.project.edit.zooms.size(), take.project.edit.layouts.size(),
              take.project.source.duration);

  // build_scene and its parts.
  Scene scene;
  // The scene from the last run is kept, and everything below up to the masks depends on it.
  const Timing build_t = measure(7, [&] { scene = camera::build_scene(take.project, take.log); });
  CursorTrack track;
  // The track is kept as well, because simulate_path takes it as input.
  const Timing cursor_t = measure(
      7, [&] { track = cursor::smooth_track(take.log, take.project.source.duration, take.project.edit.cursor); });
  const Timing path_t = measure(7, [&] {
    auto path = camera::simulate_path(take.project.edit.zooms, track, scene.placement, take.project.source.duration,
                                      take.project.edit.camera, false);
    g_sink = g_sink + path.back().x;
  });
  const std::size_t samples = scene.camera_path.size();
  const Timing peer_t = measure(7, [&] {
    double s = 0;
    // One lookup for each camera path sample, 1/240 s apart. The result is used without a test,
    // which relies on the log having moves.
    for (std::size_t i = 0; i < samples; ++i) s += events::position_at(take.log, i * (1.0 / 240))->first;
    g_sink = g_sink + s;
  });
  std::printf("build_scene: best %.1f ms, median %.1f ms (aim < 100 ms); %zu samples\n", build_t.best * 1e3,
              build_t.median * 1e3, samples);
  std::printf("  cursor::smooth_track: best %.1f ms; camera::simulate_path: best %.1f ms\n", cursor_t.best * 1e3,
              path_t.best * 1e3);
  std::printf("  peer, one position_at per sample: best %.1f ms; build_scene / peer = %.2f\n", peer_t.best * 1e3,
              build_t.best / peer_t.best);

  // frame_at over the whole output.
  const int calls = 10'000;
  const double length = scene.timeline.output_duration();
  std::size_t drawn = 0;
  const Timing frame_t = measure(9, [&] {
    for (int k = 0; k < calls; ++k) {
      // Since k stops short of calls, the output time stays below the full length.
      auto fs = camera::frame_at(scene, length * k / calls, 1.0 / 60);
      drawn += fs && fs->cursor;
      g_sink = g_sink + (fs ? fs->camera.x : 0.0f);
    }
  });
  const Timing map_t = measure(9, [&] {
    double s = 0;
    for (int k = 0; k < calls; ++k) {
      const double t = length * k / calls;
      // At k = 0 the second time is negative; value_or supplies 0 if the lookup gives nothing.
      s += scene.timeline.to_source(t).value_or(0) + scene.timeline.to_source(t - 1.0 / 60).value_or(0);
    }
    g_sink = g_sink + s;
  });
  std::printf("frame_at: best %.3f us, median %.3f us per call (aim < 2 us)\n", frame_t.best * 1e6 / calls,
              frame_t.median * 1e6 / calls);
  std::printf("  peer, two Timeline::to_source: best %.3f us; frame_at / peer = %.2f\n", map_t.best * 1e6 / calls,
              frame_t.best / map_t.best);

  // One blur mask over the left half of a 1920x1080 frame at full strength.
  const std::uint32_t w = 1920, h = 1080;
  // The copy is allocated at full size here, 1920 * 1080 * 4 = 8,294,400 bytes, so the memcpy
  // timing includes no allocation.
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4), copy(frame.size());
  std::mt19937 rng(3);
  for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
  Mask m;
  m.start = 0;
  m.end = 10;
  m.rect = Rect{0.0f, 0.0f, 0.5f, 1.0f};
  m.kind = MaskKind::Blur;
  m.strength = 1.0f;
  // Time 1.0 lies within the mask's 0 to 10 s. The span refers to m itself, so changing its kind
  // below is enough to time the mosaic on the same rectangle.
  const Timing mask_t = measure(15, [&] { mask::apply(frame, w, h, std::span(&m, 1), 1.0); });
  const Timing copy_t = measure(15, [&] {
    std::memcpy(copy.data(), frame.data(), frame.size());
    g_sink = g_sink + copy[12345];
  });
  m.kind = MaskKind::Mosaic;
  const Timing mosaic_t = measure(15, [&] { mask::apply(frame, w, h, std::span(&m, 1), 1.0); });
  std::printf("mask::apply blur, half of 1920x1080, strength 1: best %.2f ms, median %.2f ms (aim < 10 ms)\n",
              mask_t.best * 1e3, mask_t.median * 1e3);
  std::printf("  mosaic, same rectangle: best %.2f ms\n", mosaic_t.best * 1e3);
  std::printf("  peer, copying the whole frame: best %.3f ms; blur / copy = %.1f\n", copy_t.best * 1e3,
              mask_t.best / copy_t.best);
  (void)drawn;
  return 0;
}
