// What the portable camera logic asks of the system: device listing and a frame source.
// camera_v4l2.cpp implements them.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/camera.hpp>

#include <cstdint>
#include <expected>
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

}  // namespace orv::capture::camera
