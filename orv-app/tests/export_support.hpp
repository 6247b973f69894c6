// Helpers of the export tests: usage events caught in the process, a fake GPU compositor,
// a UI context that counts repaints, and reading exported files back.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <orv/base/thread.hpp>
#include <orv/media/decoder.hpp>
#include <orv/render/gpu.hpp>

#include "../../orv-media/tests/media_support.hpp"
#include "orv/app/analytics.hpp"
#include "orv/app/export_job.hpp"

namespace lumivo::test {

// The process's usage channel, switched on at first use; events sent from then on.
inline orv::Receiver<analytics::AnalyticsMsg>& usage_events() {
  static orv::Receiver<analytics::AnalyticsMsg> rx = [] {
    auto [tx, r] = orv::channel<analytics::AnalyticsMsg>();
    analytics::install_sender(std::move(tx));
    analytics::set_enabled(true);
    return std::move(r);
  }();
  return rx;
}

// The `export` events queued so far, as their `status` property.
inline std::vector<std::string> export_statuses() {
  std::vector<std::string> out;
  while (auto m = usage_events().try_recv()) {
    const auto* v = std::get_if<orv::core::json::Value>(&*m);
    if (!v) continue;
    const auto* name = v->find("name");
    if (!name || std::get<std::string>(name->data) != "export") continue;
    out.push_back(std::get<std::string>(v->find("props")->find("status")->data));
  }
  return out;
}

// Counts repaints and the threads they came from; `on_repaint` runs on each.
struct CountingUi : export_::UiContext {
  std::mutex mutex;
  int repaints = 0;
  std::vector<std::string> threads;
  std::function<void()> on_repaint;
  void request_repaint() override {
    std::lock_guard lock(mutex);
    ++repaints;
    threads.push_back(orv::base::thread_name());
    if (on_repaint) on_repaint();
  }
};

// A GPU compositor that keeps what it is given and reads back black frames; optionally
// failing at draw number `fail_at_draw` (1-based) and calling `on_draw` before each draw.
struct FakeGpu : export_::GpuCompose {
  struct Log {
    std::mutex mutex;
    int created = 0;
    int draws = 0;
    std::vector<std::vector<std::uint8_t>> recordings;  // uploads in order
    int camera_uploads = 0;
    int fail_at_draw = 0;
    std::function<void(int)> on_draw;
  };
  std::shared_ptr<Log> log;
  std::uint32_t w, h;
  int waiting = 0;

  FakeGpu(std::shared_ptr<Log> l, std::uint32_t width, std::uint32_t height) : log(std::move(l)), w(width), h(height) {}
  orv::Result<void> upload_recording(std::uint32_t, std::uint32_t, std::span<const std::uint8_t> rgba) override {
    std::lock_guard lock(log->mutex);
    log->recordings.emplace_back(rgba.begin(), rgba.end());
    return {};
  }
  orv::Result<void> upload_camera(std::uint32_t, std::uint32_t, std::span<const std::uint8_t>) override {
    std::lock_guard lock(log->mutex);
    ++log->camera_uploads;
    return {};
  }
  orv::Result<void> draw(const orv::core::FrameState&) override {
    int n;
    {
      std::lock_guard lock(log->mutex);
      n = ++log->draws;
    }
    if (log->on_draw) log->on_draw(n);
    if (n == log->fail_at_draw) return orv::fail(orv::render::gpu::GpuError{"device lost"}.error());
    ++waiting;
    return {};
  }
  orv::Result<std::optional<export_::RgbaFrame>> read_back() override {
    if (waiting == 0) return std::optional<export_::RgbaFrame>{};
    --waiting;
    return std::optional<export_::RgbaFrame>{
        export_::RgbaFrame{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4, 0)}};
  }
};

// Installs the fake for the test's life.
struct FakeGpuScope {
  std::shared_ptr<FakeGpu::Log> log = std::make_shared<FakeGpu::Log>();
  FakeGpuScope() {
    ::unsetenv("ORV_CPU_EXPORT");
    auto l = log;
    export_::set_gpu_factory_for_test(
        [l](std::uint32_t w, std::uint32_t h) -> orv::Result<std::unique_ptr<export_::GpuCompose>> {
          {
            std::lock_guard lock(l->mutex);
            ++l->created;
          }
          return std::make_unique<FakeGpu>(l, w, h);
        });
  }
  ~FakeGpuScope() { export_::set_gpu_factory_for_test({}); }
};

// Every frame of a video, decoded.
inline std::vector<orv::media::VideoFrame> decode_all(const std::filesystem::path& file) {
  std::vector<orv::media::VideoFrame> out;
  auto dec = orv::media::VideoDecoder::open(file, false, 0);
  if (!dec) return out;
  while (auto f = dec->next_frame()) {
    if (!*f) break;
    out.push_back(std::move(**f));
  }
  return out;
}

// The power of `hz` in one channel of interleaved stereo over [a, b) seconds, relative to
// a full-scale sine (1.0).
inline double tone_power(const std::vector<float>& stereo, double hz, double a, double b) {
  const auto s0 = static_cast<std::size_t>(a * 48000), s1 = static_cast<std::size_t>(b * 48000);
  double re = 0, im = 0;
  std::size_t n = 0;
  for (std::size_t i = s0; i < s1 && 2 * i < stereo.size(); ++i, ++n) {
    const double ph = 2 * M_PI * hz * static_cast<double>(i) / 48000.0;
    re += stereo[2 * i] * std::cos(ph);
    im += stereo[2 * i] * std::sin(ph);
  }
  if (n == 0) return 0;
  return 4 * (re * re + im * im) / (static_cast<double>(n) * n);  // amplitude squared
}

}  // namespace lumivo::test
