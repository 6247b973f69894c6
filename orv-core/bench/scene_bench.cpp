// The scene of a synthetic one-hour take (about 430,000 moves, 2,000 clicks, 60 zooms,
// 20 layout segments), 10,000 frame_at calls on it, and one full-strength blur mask over
// half a 1920x1080 frame. Prints the best and median of several runs and, beside each,
// a peer measured here: one events::position_at per 240 Hz sample (what the cursor track
// cannot avoid), Timeline::to_source (the two lookups frame_at starts with) and a plain
// copy of the frame.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include <orv/core/camera.hpp>
#include <orv/core/mask.hpp>

namespace {

using namespace orv::core;
using Clock = std::chrono::steady_clock;

constexpr double kHour = 3600.0;

struct Take {
  Project project;
  InputLog log;
};

Take synthetic_take() {
  std::mt19937_64 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  Take take;
  InputLog& log = take.log;
  const int moves = 430'000;
  float x = 960, y = 540;
  for (int i = 0; i < moves; ++i) {
    x = std::clamp(x + static_cast<float>((unit(rng) - 0.5) * 20), 0.0f, 1919.0f);
    y = std::clamp(y + static_cast<float>((unit(rng) - 0.5) * 20), 0.0f, 1079.0f);
    log.moves.push_back({kHour * i / moves, x, y});
  }
  for (int i = 0; i < 2'000; ++i) {
    const double t = kHour * (i + unit(rng) * 0.5) / 2'000;
    auto pos = events::position_at(log, t);
    log.clicks.push_back({t, pos->first, pos->second, i % 10 == 0 ? MouseButton::Right : MouseButton::Left});
  }
  for (int i = 0; i < 300; ++i) log.scrolls.push_back(kHour * (i + 0.7) / 300);
  log.shapes = {{0.0, CursorKind::Arrow}};
  for (int i = 1; i < 200; ++i) log.shapes.push_back({kHour * i / 200, i % 2 ? CursorKind::Text : CursorKind::Arrow});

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
    z.end = t + 4.0 + 4.0 * unit(rng);
    z.scale = 1.5f + static_cast<float>(unit(rng));
    z.mode = k % 2 ? ZoomMode::Fixed : ZoomMode::FollowCursor;
    z.focus = Vec2{static_cast<float>(unit(rng)), static_cast<float>(unit(rng))};
    p.edit.zooms.push_back(z);
    t = z.end + (k % 3 == 2 ? 0.4 : 50.0);
  }
  for (int k = 0; k < 20; ++k) {
    const double s = kHour * (k + 0.25) / 20;
    p.edit.layouts.push_back({static_cast<std::uint64_t>(k + 1), s, s + 30.0, static_cast<LayoutKind>(1 + k % 3)});
  }
  // Cuts and speed-ups: a timeline of 40 pieces.
  p.edit.timeline.segments.clear();
  for (int k = 0; k < 40; ++k) {
    const double a = kHour * k / 40, b = a + kHour / 40 - 5.0;
    p.edit.timeline.segments.push_back({a, b, k % 4 == 3 ? 4.0 : 1.0});
  }
  return take;
}

template <class F>
std::pair<double, double> best_median_ms(int runs, F&& f) {
  std::vector<double> ms;
  for (int r = 0; r < runs; ++r) {
    const auto t0 = Clock::now();
    f();
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms.front(), ms[ms.size() / 2]};
}

volatile double g_sink = 0;

}  // namespace

int main() {
  const Take take = synthetic_take();
  std::printf("synthetic take: %zu moves, %zu clicks, %zu zooms, %zu layouts, %.0f s\n", take.log.moves.size(),
              take.log.clicks.size(), take.project.edit.zooms.size(), take.project.edit.layouts.size(),
              take.project.source.duration);

  // build_scene and its parts.
  Scene scene;
  auto [build_best, build_med] = best_median_ms(7, [&] { scene = camera::build_scene(take.project, take.log); });
  CursorTrack track;
  auto [cursor_best, cursor_med] = best_median_ms(
      7, [&] { track = cursor::smooth_track(take.log, take.project.source.duration, take.project.edit.cursor); });
  auto [path_best, path_med] = best_median_ms(7, [&] {
    auto path = camera::simulate_path(take.project.edit.zooms, track, scene.placement, take.project.source.duration,
                                      take.project.edit.camera, false);
    g_sink = g_sink + path.back().x;
  });
  const std::size_t samples = scene.camera_path.size();
  auto [peer_best, peer_med] = best_median_ms(7, [&] {
    double s = 0;
    for (std::size_t i = 0; i < samples; ++i) s += events::position_at(take.log, i * (1.0 / 240))->first;
    g_sink = g_sink + s;
  });
  std::printf("build_scene: best %.1f ms, median %.1f ms (aim < 100 ms); %zu samples\n", build_best, build_med,
              samples);
  std::printf("  cursor::smooth_track: best %.1f ms; camera::simulate_path: best %.1f ms\n", cursor_best, path_best);
  std::printf("  peer, one position_at per sample: best %.1f ms; build_scene / peer = %.2f\n", peer_best,
              build_best / peer_best);

  // frame_at over the whole output.
  const int calls = 10'000;
  const double length = scene.timeline.output_duration();
  std::size_t drawn = 0;
  auto [frame_best, frame_med] = best_median_ms(9, [&] {
    for (int k = 0; k < calls; ++k) {
      auto fs = camera::frame_at(scene, length * k / calls, 1.0 / 60);
      drawn += fs && fs->cursor;
      g_sink = g_sink + (fs ? fs->camera.x : 0.0f);
    }
  });
  auto [map_best, map_med] = best_median_ms(9, [&] {
    double s = 0;
    for (int k = 0; k < calls; ++k) {
      const double t = length * k / calls;
      s += scene.timeline.to_source(t).value_or(0) + scene.timeline.to_source(t - 1.0 / 60).value_or(0);
    }
    g_sink = g_sink + s;
  });
  std::printf("frame_at: best %.3f us, median %.3f us per call (aim < 2 us)\n", frame_best * 1000 / calls,
              frame_med * 1000 / calls);
  std::printf("  peer, two Timeline::to_source: best %.3f us; frame_at / peer = %.2f\n", map_best * 1000 / calls,
              frame_best / map_best);

  // One blur mask over the left half of a 1920x1080 frame at full strength.
  const std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4), copy(frame.size());
  std::mt19937 rng(3);
  for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
  Mask m;
  m.start = 0;
  m.end = 10;
  m.rect = Rect{0.0f, 0.0f, 0.5f, 1.0f};
  m.kind = MaskKind::Blur;
  m.strength = 1.0f;
  auto [mask_best, mask_med] = best_median_ms(15, [&] { mask::apply(frame, w, h, std::span(&m, 1), 1.0); });
  auto [copy_best, copy_med] = best_median_ms(15, [&] {
    std::memcpy(copy.data(), frame.data(), frame.size());
    g_sink = g_sink + copy[12345];
  });
  m.kind = MaskKind::Mosaic;
  auto [mosaic_best, mosaic_med] = best_median_ms(15, [&] { mask::apply(frame, w, h, std::span(&m, 1), 1.0); });
  std::printf("mask::apply blur, half of 1920x1080, strength 1: best %.2f ms, median %.2f ms (aim < 10 ms)\n",
              mask_best, mask_med);
  std::printf("  mosaic, same rectangle: best %.2f ms\n", mosaic_best);
  std::printf("  peer, copying the whole frame: best %.3f ms; blur / copy = %.1f\n", copy_best, mask_best / copy_best);
  (void)build_med;
  (void)cursor_med;
  (void)path_med;
  (void)peer_med;
  (void)map_med;
  (void)copy_med;
  (void)mosaic_med;
  (void)drawn;
  return 0;
}
