// The screen video writer: captured frames to an H.264 (High profile) MP4 file.
//
// Frames arrive as CPU images (BGRA from the screen grab, NV12 from a camera). Each written
// frame is converted once by libswscale (threaded, BT.709, limited range) into one of 12
// pooled encoder frames; the encoder runs on the writer's own thread "orv-encoder", so the
// capture thread never waits for it. When all 12 pooled frames are still in use the frame
// is skipped. A hardware encoder (VA-API) is tried first where the machine has a render
// node, else libx264.
//
// The file is a fragmented MP4 (BT.709, limited range) with a fragment at every key frame
// and a key frame at least once a second, so a process killed mid-take leaves a file that
// plays up to its last second.
//
// Call order: gpu_writer::create (or GpuWriter::open) → write_frame ... → finish.
// A writer destroyed without finish completes the file as finish does, without repeating
// the last frame: every accepted frame stays in it. One thread at a time may use a writer.
#pragma once

#include <orv/base/error.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace orv::capture {

enum class PixelFormat : std::uint8_t {
  Bgra,  // 4 bytes a pixel, B G R A (alpha ignored)
  Nv12,  // luma plane, then interleaved U V plane of half height
};

// A borrowed image, valid for the duration of the call it is passed to.
struct FrameView {
  PixelFormat format = PixelFormat::Bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;            // bytes per row (both planes for NV12)
  const std::uint8_t* data = nullptr;  // NV12: chroma rows start at data + stride * height
};

// One open screen.mp4 (or camera.mp4).
class GpuWriter {
 public:
  // Time origin of the video (capture-clock ticks): set by the caller from the first frame
  // it hands over.
  std::optional<std::int64_t> start;

  // Opens `path` for writing H.264 at `width` x `height` (even, at least 16), nominal
  // `fps` (0 counts as 1) and `bitrate` bits per second, fed with `input` frames. With
  // `allow_hardware` it uses the VA-API encoder, else libx264. Fails with the FFmpeg
  // call's message.
  static Result<GpuWriter> open(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                                std::uint32_t fps, std::uint32_t bitrate, bool allow_hardware,
                                PixelFormat input = PixelFormat::Bgra);

  GpuWriter(GpuWriter&&) noexcept;
  GpuWriter& operator=(GpuWriter&&) noexcept;
  ~GpuWriter();

  // Writes the region (crop_x, crop_y, width, height) of `frame` at `time` (100-ns units
  // from `start`; must exceed last_time()). Returns false when the frame was skipped: it
  // is smaller than that region, or all pooled frames are in use. Fails when conversion,
  // encoding or writing failed (also for an earlier frame still in the encoder).
  Result<bool> write_frame(const FrameView& frame, std::int64_t time, std::uint32_t crop_x, std::uint32_t crop_y);

  // Ends the file. When `has_first_frame`, `start` is set and a frame was written, and the
  // last frame ends before `stop_tick` (capture clock), that frame is written once more at
  // stop_tick − start. Then the encoder is drained and the file completed; the trailer is
  // written also after an earlier error, which is then the result. Logs one info line
  // when frames were dropped for a full pool.
  Result<void> finish(bool has_first_frame, std::int64_t stop_tick) &&;

  std::int64_t last_time() const;  // time of the last written frame, −1 before the first
  std::uint32_t width() const;
  std::uint32_t height() const;
  std::uint32_t fps() const;  // at least 1
  std::int64_t frames_written() const;
  std::int64_t frames_dropped() const;      // skipped because all pooled frames were in use
  const std::string& encoder_name() const;  // "libx264" or "h264_vaapi"

  struct Impl;

 private:
  explicit GpuWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

namespace gpu_writer {

inline constexpr std::uint32_t kPoolFrames = 12;

// Sample duration in 100-ns units: 10,000,000 / max(fps, 1).
std::int64_t frame_duration(std::uint32_t fps);

// Whether a frame of frame_w x frame_h holds the region (crop_x, crop_y, width, height).
bool frame_covers(std::uint32_t frame_w, std::uint32_t frame_h, std::uint32_t crop_x, std::uint32_t crop_y,
                  std::uint32_t width, std::uint32_t height);

// Whether finish repeats the last frame: last_time + frame_duration(fps) < stop_time.
bool repeat_at_finish(std::int64_t last_time, std::uint32_t fps, std::int64_t stop_time);

// How many fragments of the MP4 file at `path` are complete: a `moof` box followed by an
// `mdat` box, both wholly inside the file. 0 when the file cannot be read.
std::uint64_t complete_fragments(const std::filesystem::path& path);

// The time (as written, in ticks) of the last frame whose data lies wholly in the MP4 file
// at `path`: after a failed finish (a full disk) the file may end before the last frame
// accepted. nullopt when the file holds no whole frame or cannot be read.
std::optional<std::int64_t> last_whole_frame(const std::filesystem::path& path);

// True when the machine offers a hardware encoder (a VA-API render node exists).
bool hardware_available();

// Hardware first: unless ORV_SOFTWARE_ENCODER is set, and where hardware_available(),
// tries the hardware encoder; its failure logs warn "hardware encoder: {}; using the
// software one" (target orv_capture::gpu_writer) and opens the software one.
Result<GpuWriter> create(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height,
                         std::uint32_t fps, std::uint32_t bitrate, PixelFormat input = PixelFormat::Bgra);

}  // namespace gpu_writer

}  // namespace orv::capture
