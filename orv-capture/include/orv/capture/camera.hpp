// Webcam capture: one camera on a thread of its own, `orv-camera`, serving a small RGBA
// preview of the latest frame and, while a recording is installed, H.264 frames into a
// `camera.mp4`.
//
//   auto cam = CameraCapture::open(std::nullopt, 720);   // blocks until opened or failed
//   if (auto f = (*cam)->latest_frame(seen)) ...          // every UI frame
//   (*cam)->start_recording(dir / "camera.mp4");          // the recorder, at take start
//   auto rec = (*cam)->stop_recording();                  // first frame tick and size
//   cam->reset();                                         // last reference: the thread ends by itself
//
// Cameras are V4L2 capture devices, named by their /dev/v4l/by-id link where there is
// one, or the synthetic "Test camera" (id "orv-test-camera") offered when ORV_FAKE_CAMERA
// is set. Frames carry capture-clock ticks (V4L2 monotonic buffer stamps, else the clock
// at arrival).
#pragma once

#include <orv/base/error.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orv::capture {

// One camera of the list.
struct CameraInfo {
  std::string name;  // the device's name; empty when it reports none
  std::string id;    // what CameraCapture::open takes
  friend bool operator==(const CameraInfo&, const CameraInfo&) = default;
};

enum class CameraErrorKind { Denied, Busy, Missing, Other };

// Why the camera cannot run. `text` is set only for Other.
struct CameraError {
  CameraErrorKind kind = CameraErrorKind::Other;
  std::string text;

  // The log form: the variant name, for Other followed by the quoted text in parentheses.
  std::string debug_string() const;
  friend bool operator==(const CameraError&, const CameraError&) = default;
};

// A copy of the latest preview image.
struct CameraFrame {
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top to bottom, alpha 255
  std::uint32_t width = 0;         // at most 480
  std::uint32_t height = 0;        // at least 1
  std::uint64_t seq = 0;           // 1 for the first camera frame, one more for each later one
  friend bool operator==(const CameraFrame&, const CameraFrame&) = default;
};

// What stop_recording returns for a usable file.
struct CameraRecording {
  std::int64_t first_tick = 0;  // capture-clock tick of the first written frame
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const CameraRecording&, const CameraRecording&) = default;
};

namespace camera {

inline constexpr const char* kTestCameraId = "orv-test-camera";
inline constexpr const char* kTestCameraName = "Test camera";
inline constexpr std::uint32_t kTestWidth = 1280;
inline constexpr std::uint32_t kTestHeight = 720;
inline constexpr std::int64_t kSampleDuration = 333'333;  // 100-ns units, every camera.mp4 sample
inline constexpr std::uint32_t kPreviewMaxWidth = 480;

// One format a device offers.
struct NativeFormat {
  std::optional<std::pair<std::uint32_t, std::uint32_t>> size;  // width, height
  std::optional<std::pair<std::uint32_t, std::uint32_t>> rate;  // frames per second as num / den
  friend bool operator==(const NativeFormat&, const NativeFormat&) = default;
};

// The format score against the target height (lower is better); nullopt for a format
// without a frame size.
std::optional<std::int64_t> format_score(const NativeFormat& f, std::uint32_t target_height);
// Index of the format with the lowest score (the earlier one on ties); nullopt when none qualifies.
std::optional<std::size_t> choose_format(std::span<const NativeFormat> formats, std::uint32_t target_height);

// Packs a device NV12 buffer of actual size aw x ah into `out` (w * h * 3 / 2 bytes, rows
// of exactly w bytes). The row pitch is the larger of aw and (2 * len / 3) / ah, so padded
// rows are read at their real pitch; a row that would run past the buffer is filled with 128.
void pack_nv12(std::span<const std::uint8_t> src, std::uint32_t aw, std::uint32_t ah, std::uint32_t w, std::uint32_t h,
               std::span<std::uint8_t> out);

// Video-range YUV to an RGBA pixel (alpha 255).
std::array<std::uint8_t, 4> yuv_to_rgba(std::uint8_t y, std::uint8_t u, std::uint8_t v);

// Preview size of a w x h camera: at most 480 wide, at least 1 high.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t w, std::uint32_t h);
// The nearest-below preview of a packed w x h NV12 frame.
CameraFrame make_preview(std::span<const std::uint8_t> nv12, std::uint32_t w, std::uint32_t h, std::uint64_t seq);

// Draws test-camera frame number i into a 1280 x 720 NV12 buffer.
void draw_test_pattern(std::uint64_t i, std::span<std::uint8_t> nv12);
// Left edge of the test pattern's box in frame i.
std::uint32_t test_box_x(std::uint64_t i);

// Average bit rate of camera.mp4: clamp(width * height * 30 * 0.2, 4 Mbit/s, 40 Mbit/s).
std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height);

// An errno value of a device call as a CameraError.
CameraError error_from_errno(int err);

}  // namespace camera

struct CameraShared;

// The handle of one running camera; held through a shared reference that the preview
// lends to the recorder. Thread: `orv-camera`, started by open; releasing the handle sets
// the stop flag and lets the thread end by itself after its next frame or read time-out.
class CameraCapture {
 public:
  // Starts `orv-camera` and blocks until it opened the camera (its frame size is known)
  // or failed. Without an id: the test camera when ORV_FAKE_CAMERA is set, else the
  // first device; an id that no device has opens the first device.
  static std::expected<std::shared_ptr<CameraCapture>, CameraError> open(std::optional<std::string> id,
                                                                         std::uint32_t target_height);

  // The preview of the latest frame when its sequence number differs from `seen`.
  std::optional<CameraFrame> latest_frame(std::uint64_t seen) const;
  // The error that stopped the camera or that writing met; nullopt while all is well.
  std::optional<CameraError> error() const;

  // Creates the writer of `path` at the camera's frame size and installs it (a writer
  // already installed is dropped unfinished). Runs on the caller's thread.
  Result<void> start_recording(const std::filesystem::path& path);
  // Takes the writer out and finishes the file; nullopt when no frame was written (the
  // file is deleted) or finishing failed (the file is deleted unless it holds a complete
  // fragment, which plays).
  std::optional<CameraRecording> stop_recording();

  // The cameras there are; the test camera last when ORV_FAKE_CAMERA is set.
  static std::vector<CameraInfo> list_devices();

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

  CameraCapture(const CameraCapture&) = delete;
  CameraCapture& operator=(const CameraCapture&) = delete;
  ~CameraCapture();

 private:
  CameraCapture(std::shared_ptr<CameraShared> shared, std::uint32_t w, std::uint32_t h, std::thread thread);

  std::shared_ptr<CameraShared> shared_;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::thread thread_;  // orv-camera; detached on release
  mutable std::mutex path_mutex_;
  std::optional<std::filesystem::path> recording_path_;  // guarded by path_mutex_
};

}  // namespace orv::capture
