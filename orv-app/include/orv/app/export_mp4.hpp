// The MP4 export pipeline: clips rendered one after another into one H.264 + AAC file.
//
// Per clip: the project's sounds and mix plan, the scene, a decoder thread per video
// (export_feed.hpp) and a compositor; then batches of frames (8 on the GPU, twice the
// pool's threads on the CPU, at least 4) are prepared, composed and encoded in order, each
// frame with exactly its span of the mix. Cancel is read before every batch. Log target:
// lumivo::export.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include <orv/base/error.hpp>
#include <orv/core/records.hpp>
#include <orv/media/decoder.hpp>
#include <orv/render/render.hpp>

#include <optional>
#include <vector>

#include <orv/core/camera.hpp>

#include "orv/app/export_batch.hpp"
#include "orv/app/export_feed.hpp"
#include "orv/app/export_job.hpp"

namespace lumivo::export_ {

// ---- sizes and rates ----

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const FrameSize&, const FrameSize&) = default;
};

// The output size for a short side N: the aspect's ratio a (Source: the sanitised crop of
// the recording, each side at least 2 pixels), (round(a N), N) when a >= 1, else
// (N, round(N / a)), each side rounded up to even. 32-bit float arithmetic, saturating.
FrameSize output_size(std::uint32_t short_side, orv::core::AspectPreset aspect, std::uint32_t recording_width,
                      std::uint32_t recording_height, const orv::core::Rect& crop);
FrameSize output_size(const orv::core::Project& project, std::uint32_t short_side);

// fps x width x height x the quality's factor, clamped to 1,000,000 .. 120,000,000.
std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height, std::uint32_t fps, ExportQuality quality);

// The 48 kHz sample frames of output frame k: [k 48000 / fps, (k + 1) 48000 / fps).
std::pair<std::uint64_t, std::uint64_t> audio_span(std::uint64_t k, std::uint32_t fps);

// max(ceil(length x fps), 1); a length that is not a positive number gives 1.
std::uint64_t frame_count(double length, std::uint32_t fps);

// The fraction of the whole export after `done` of the clip's n frames.
float export_fraction(std::uint64_t done, std::uint64_t n, double clip_length, double finished, double total);

// The CPU batch: 2 x threads, at least 4.
std::size_t cpu_batch_size(std::size_t threads);
// The data-parallel pool's concurrency.
std::size_t pool_threads();

// A duration with one decimal and a unit by size: "152.3ms", "1.2s", "15.0µs", "800.0ns".
std::string format_duration(std::chrono::nanoseconds d);

// ---- the pipeline ----

// A copy of the frame's pixels with the masks active at the frame's time applied; "bad
// frame size" unless 0 < width <= 536870911, height > 0 and the pixels fit exactly.
orv::Result<orv::render::Pixmap> apply_masks(const orv::media::VideoFrame& frame,
                                             std::span<const orv::core::Mask> masks);

// What the preparation of a clip's frames reads and keeps from batch to batch: the current
// screen and camera frames, and which of them the compositor already holds.
struct FramePrep {
  const orv::core::Scene& scene;
  std::span<const orv::core::Mask> masks;
  FrameFeed& screen;
  FrameFeed* webcam;  // none: the project has no camera video
  Compositor& comp;
  double step = 0, scene_length = 0;

  std::optional<orv::media::VideoFrame> frame{};
  std::uint64_t frame_key = kNoFrameKey;  // CPU: the time of the current screen image
  SharedImage screen_image{};
  std::uint64_t uploaded_key = kNoFrameKey;  // GPU: the last uploaded frames' times
  std::optional<orv::media::VideoFrame> camera_frame{};
  std::uint64_t camera_key = kNoFrameKey;
};

// Output frames next .. end at k x step (at most the scene's length): on the CPU appended to
// `entries` with their masked screen image (shared while the frame stays) and camera image;
// on the GPU uploaded when they change and drawn. A time without a frame state is passed over.
orv::Result<void> prepare_frames(FramePrep& prep, std::uint64_t next, std::uint64_t end,
                                 std::vector<BatchEntry>& entries);

// Renders the clips into `target` at width x height (even) and fps (0 counts as 1,
// except for the bit rate).
orv::Result<void> export_mp4(std::span<const ExportClip> clips, std::uint32_t width, std::uint32_t height,
                             std::uint32_t fps, ExportQuality quality, const std::filesystem::path& target,
                             const ProgressFn& progress, const std::atomic<bool>& cancel);

}  // namespace lumivo::export_
