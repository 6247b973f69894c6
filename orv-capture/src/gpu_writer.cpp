#include <orv/base/log.hpp>
#include <orv/capture/gpu_writer.hpp>

#include <algorithm>
#include <cstdlib>

namespace orv::capture::gpu_writer {

std::int64_t frame_duration(std::uint32_t fps) { return 10'000'000 / std::max<std::int64_t>(fps, 1); }

bool frame_covers(std::uint32_t frame_w, std::uint32_t frame_h, std::uint32_t crop_x, std::uint32_t crop_y,
                  std::uint32_t width, std::uint32_t height) {
  return std::uint64_t{frame_w} >= std::uint64_t{crop_x} + width &&
         std::uint64_t{frame_h} >= std::uint64_t{crop_y} + height;
}

bool repeat_at_finish(std::int64_t last_time, std::uint32_t fps, std::int64_t stop_time) {
  return last_time + frame_duration(fps) < stop_time;
}

Result<GpuWriter> create(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                         std::uint32_t fps, std::uint32_t bitrate, PixelFormat input) {
  if (std::getenv("ORV_SOFTWARE_ENCODER") != nullptr || !hardware_available()) {
    return GpuWriter::open(path, width, height, fps, bitrate, false, input);
  }
  auto hw = GpuWriter::open(path, width, height, fps, bitrate, true, input);
  if (hw) return hw;
  orv::log::get("orv_capture::gpu_writer").warn("hardware encoder: {}; using the software one", hw.error().to_string());
  return GpuWriter::open(path, width, height, fps, bitrate, false, input);
}

}  // namespace orv::capture::gpu_writer
