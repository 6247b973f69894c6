// The thumbnail of a take: one frame of the edited project, composed on the CPU as an
// export composes it, at a short side of 360 pixels, written as thumb.png in the folder.
//
//   if (auto r = export_::make_thumbnail(dir, project, input); !r) log.warn("thumbnail: {}", ...);
#pragma once

#include <cstdint>
#include <filesystem>

#include <orv/base/error.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

namespace lumivo::export_ {

inline constexpr std::uint32_t kThumbShortSide = 360;

// The time shown: min(0.3 x edited length, 2 s).
double thumbnail_time(const orv::core::Timeline& timeline);

// Writes `folder`/thumb.png (created or truncated, 8-bit RGBA). Fails with "empty project"
// when the edited timeline shows nothing, "no frames" for an empty screen video, the
// decoder's, the masks' or the canvas size's error, or the system's text of a failed open
// or write. The webcam is left out when any step of reading it fails. A failure before the
// file is written leaves the previous thumbnail in place.
orv::Result<void> make_thumbnail(const std::filesystem::path& folder, const orv::core::Project& project,
                                 const orv::core::InputLog& input);

}  // namespace lumivo::export_
