// The graphics-card side of the export, as the exporter sees it: the GpuError kind that
// makes an export start over on the CPU, and the compositor calls it draws through.
//
// Until the GPU compositor (orv-render) is built, this header is its stand-in: creating
// one fails with a GpuError, so every export composes on the CPU. Tests install a fake
// compositor through set_gpu_factory_for_test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <orv/base/error.hpp>
#include <orv/core/camera.hpp>

#include "orv/app/export_batch.hpp"

namespace lumivo::export_ {

// The root kind of every graphics-card error.
enum class GpuErrorKind { Gpu };

// An error of kind GpuErrorKind::Gpu reading "graphics card: {text}".
orv::Error gpu_error(std::string text);

namespace gpu {
// True when the root of `e` is a graphics-card error, however it was wrapped.
bool is_gpu_error(const orv::Error& e);
}  // namespace gpu

// The compositor calls of the export's GPU path; every failure is a graphics-card error.
class GpuCompose {
 public:
  virtual ~GpuCompose() = default;
  virtual orv::Result<void> upload_recording(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) = 0;
  virtual orv::Result<void> upload_camera(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba) = 0;
  virtual orv::Result<void> draw(const orv::core::FrameState& state) = 0;
  // The oldest drawn frame; none when every drawn frame was read back.
  virtual orv::Result<std::optional<RgbaFrame>> read_back() = 0;
};

using GpuFactory = std::function<orv::Result<std::unique_ptr<GpuCompose>>(std::uint32_t, std::uint32_t)>;

// A GPU compositor for a width x height canvas, or a graphics-card error.
orv::Result<std::unique_ptr<GpuCompose>> create_gpu_compositor(std::uint32_t width, std::uint32_t height);

// Test seam: replaces the way GPU compositors are made (an empty function restores it).
void set_gpu_factory_for_test(GpuFactory factory);

}  // namespace lumivo::export_
