// The take's thumbnail: thumb.png in the take folder, 360 pixels on the short side, the
// long side following the project's aspect.
#pragma once

#include <orv/base/error.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

#include <filesystem>

namespace lumivo::export_ {

// Writes dir/thumb.png (8-bit RGBA) in place; the file is whole only after success.
orv::Result<void> make_thumbnail(const std::filesystem::path& dir, const orv::core::Project& project,
                                 const orv::core::InputLog& input);

}  // namespace lumivo::export_
