// 1080p frames per second of the GPU compositor on this machine's EGL device (Mesa
// llvmpipe, a software rasteriser, allowed here as in the tests) beside the CPU compositor
// composing the same frames in the same process: one frame at a time, and a batch of 8 at
// once on the shared pool as the export runs it. GPU batches of 8: uploads, draws and
// read-backs timed apart.
#include <tbb/parallel_for.h>

#include <algorithm>
#include <bench_support.hpp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "orv/render/gpu.hpp"
#include "orv/render/render.hpp"

namespace {

using namespace orv::render;
using orv::bench::measure;

constexpr uint32_t kW = 1920, kH = 1080;
constexpr int kBatch = 8;

// A 1080p recording frame: quadrants, a title bar and a fine checkerboard.
Pixmap recording() {
  Pixmap p{kW, kH, std::vector<uint8_t>(std::size_t{kW} * kH * 4)};
  for (uint32_t y = 0; y < kH; ++y)
    for (uint32_t x = 0; x < kW; ++x) {
      uint8_t* q = p.data.data() + (std::size_t{y} * kW + x) * 4;
      q[0] = x < kW / 2 ? 230 : 40;
      q[1] = y < kH / 2 ? 90 : 200;
      q[2] = static_cast<uint8_t>((x ^ y) & 0xFF);
      q[3] = 255;
      if (y < 60) q[0] = q[1] = q[2] = 245;
      if (x > 200 && x < 500 && y > 700 && y < 1000) q[0] = q[1] = q[2] = (x + y) % 2 ? 255 : 0;
    }
  return p;
}

// Eight frames of an edited take: padding, rounded corners, a shadow, the cursor moving, a
// click ripple, and a zoom coming in over the batch (bicubic once magnified).
std::vector<ComposeState> frames() {
  std::vector<ComposeState> out;
  for (int i = 0; i < kBatch; ++i) {
    ComposeState s;
    s.frame_interval = 1.0f / 60.0f;
    s.screen_rect = {0.08f, 0.08f, 0.84f, 0.84f};
    s.recording_width = kW;
    s.recording_height = kH;
    s.preset = "aurora";
    s.corner_radius = 0.012f;
    s.shadow = 0.6f;
    const float z = 1.0f + 0.1f * static_cast<float>(i);
    s.camera = s.camera_prev = {0.45f, 0.5f, z};
    s.cursor_kind = orv::core::CursorKind::Arrow;
    s.cursor_pos = {800.0f + 20.0f * i, 500.0f + 5.0f * i};
    s.cursor_alpha = 1.0f;
    s.cursor_size = 1.6f;
    s.ripples = {{{800.0f, 500.0f}, 0.1f * static_cast<float>(i)}};
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

int main() {
  gpu::allow_software_adapter(true);
  const Pixmap rec = recording();
  const auto states = frames();

  auto made = gpu::GpuCompositor::create(kW, kH);
  if (!made) {
    std::printf("gpu compositor: %s\n", made.error().message().c_str());
    return 1;
  }
  gpu::GpuCompositor& gpu = *made;
  std::printf("GPU compositor on %s, %ux%u, batches of %d\n", gpu.renderer().c_str(), kW, kH, kBatch);

  // GPU: per batch, 8 uploads and draws, then 8 read-backs.
  std::vector<double> upload_s, draw_s, read_s;
  std::size_t checksum = 0;
  constexpr int kRounds = 6;
  for (int round = 0; round < kRounds + 1; ++round) {
    double up = 0;
    const auto d = measure(1, [&] {
      for (const auto& s : states) {
        up += measure(1, [&] {
                if (!gpu.upload_recording(kW, kH, rec.data)) std::abort();
              }).best;
        if (!gpu.draw(s)) std::abort();
      }
    });
    const auto r = measure(1, [&] {
      for (int i = 0; i < kBatch; ++i) {
        auto f = gpu.read_back();
        if (!f || !*f) std::abort();
        checksum += (**f).pixels[std::size_t{kW} * 4 * 540 + 960 * 4];
      }
    });
    if (round == 0) continue;  // warm-up
    upload_s.push_back(up);
    draw_s.push_back(d.best - up);
    read_s.push_back(r.best);
  }
  std::sort(upload_s.begin(), upload_s.end());
  std::sort(draw_s.begin(), draw_s.end());
  std::sort(read_s.begin(), read_s.end());
  const double gpu_upload = upload_s[upload_s.size() / 2];
  const double gpu_draw = draw_s[draw_s.size() / 2], gpu_read = read_s[read_s.size() / 2];
  const double gpu_fps = kBatch / (gpu_upload + gpu_draw + gpu_read);

  // CPU: the same frames, one at a time, then a batch at once on the pool.
  const Renderer renderer;
  std::vector<Pixmap> outs;
  for (int i = 0; i < kBatch; ++i) outs.push_back(*make_canvas(kW, kH));
  const auto one = measure(4, [&] {
    for (int i = 0; i < kBatch; ++i) renderer.draw_composition(rec, nullptr, states[i], outs[i]);
  });
  const auto pool = measure(4, [&] {
    tbb::parallel_for(0, kBatch, [&](int i) { renderer.draw_composition(rec, nullptr, states[i], outs[i]); });
  });
  checksum += outs[3].data[1000];
  const double cpu_fps = kBatch / one.median, pool_fps = kBatch / pool.median;

  std::printf("gpu: upload %.1f ms, draw %.1f ms, read-back %.1f ms per frame (median of %d batches)\n",
              gpu_upload * 1e3 / kBatch, gpu_draw * 1e3 / kBatch, gpu_read * 1e3 / kBatch, kRounds);
  std::printf("gpu: %.1f frames/s\n", gpu_fps);
  std::printf("cpu, one frame at a time: %.1f frames/s; gpu/cpu %.2f\n", cpu_fps, gpu_fps / cpu_fps);
  std::printf("cpu, 8 frames on the pool: %.1f frames/s; gpu/cpu %.2f\n", pool_fps, gpu_fps / pool_fps);
  std::printf("(checksum %zu)\n", checksum);
  return 0;
}
