// A new project from a finished take.
#pragma once

#include <cstdint>
#include <string>

#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

namespace orv::core::project {

// The project of a take: version 1, the given id, name, creation time and source, the
// new-project edit state for the source's duration, then the automatic zooms and the
// automatic speed-up generated from `input` (zooms first). Cannot fail.
Project new_from_recording(std::string id, std::string name, std::int64_t created_unix, SourceInfo source,
                           const InputLog& input);

}  // namespace orv::core::project
