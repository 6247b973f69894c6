// What the portable camera logic asks of the system: device listing, a frame source and
// an H.264 encoder. camera_v4l2.cpp and camera_ffmpeg.cpp implement them.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/camera.hpp>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orv::capture::camera {

// A running device, owned by `orv-camera`.
class CameraSource {
 public:
  virtual ~CameraSource() = default;
  // The frame size of the packed frames: the chosen format's size rounded down to even.
  virtual std::uint32_t width() const = 0;
  virtual std::uint32_t height() const = 0;
  // Waits a bounded time for the next frame and packs it into `nv12` (width * height * 3 / 2
  // bytes). Returns its capture-clock tick, nullopt when no frame came in time, or the
  // run-time error that ends the camera.
  virtual std::expected<std::optional<std::int64_t>, CameraError> read(std::span<std::uint8_t> nv12) = 0;
};

// The V4L2 capture devices in device-number order.
std::expected<std::vector<CameraInfo>, CameraError> enumerate_devices();
// Opens a listed device in the format closest to the target height.
std::expected<std::unique_ptr<CameraSource>, CameraError> open_device(const CameraInfo& device,
                                                                      std::uint32_t target_height);

// One open camera.mp4 being encoded.
class CameraEncoder {
 public:
  virtual ~CameraEncoder() = default;
  // Encodes one packed NV12 frame at `time` (100-ns units from the first frame).
  virtual Result<void> write(std::span<const std::uint8_t> nv12, std::int64_t time) = 0;
  // Flushes the encoder and writes the file's index.
  virtual Result<void> finish() = 0;
};

// Creates camera.mp4 at `path`: H.264 at 30/1 nominal, the bit rate of the camera file;
// a hardware encoder when `hardware`, else libx264.
Result<std::unique_ptr<CameraEncoder>> create_encoder(const std::filesystem::path& path, std::uint32_t width,
                                                      std::uint32_t height, bool hardware);

}  // namespace orv::capture::camera
