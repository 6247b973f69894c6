// The GIF export: one project rendered into an animated GIF89a that loops forever, through
// the same scene, decoder feeds, masks, compositors and batches as the MP4 pipeline, each
// frame quantised to its own palette on the pool and written in order on the caller's
// thread. No audio. Log target: lumivo::export.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>

#include <orv/base/error.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

#include "orv/app/export_job.hpp"

namespace lumivo::export_ {

inline constexpr std::uint32_t kGifMaxShortSide = 1080;
inline constexpr std::uint32_t kGifMaxFps = 50;
inline constexpr std::uint32_t kGifMaxSide = 65534;

// The display time of frame k at `rate` frames per second (1 .. 50), in hundredths: the
// delays of each second add up to 100; never below 2.
std::uint16_t gif_delay(std::uint64_t k, std::uint32_t rate);

// Writes `target` (created or truncated): short side min(short_side, 1080), rate clamped
// to 1 .. 50. "GIF too wide" / "GIF too tall" before the file exists. On failure the
// stream is still ended; the caller removes the file.
orv::Result<void> export_gif(const ExportSettings& settings, const std::filesystem::path& folder,
                             const orv::core::Project& project, const orv::core::InputLog& input,
                             const ProgressFn& progress, const std::atomic<bool>& cancel,
                             const std::filesystem::path& target);

}  // namespace lumivo::export_
