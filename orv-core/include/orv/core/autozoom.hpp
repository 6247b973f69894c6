// Automatic zooms: zoom segments generated where clicks, key combinations and typing
// bursts cluster in time and on screen. All times are source seconds, positions source
// pixels as logged.
//
// `Project::apply_auto_zooms` and `Project::add_zoom` (records.hpp) live in autozoom.cpp.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

namespace orv::core::autozoom {

inline constexpr double kBurstGap = 0.8;       // keystrokes further apart start a new burst
inline constexpr double kShortestBurst = 1.0;  // first to last keystroke of a burst that counts
inline constexpr std::uint32_t kVersion = 4;   // autozoom_version of the zooms made here

// Typing bursts of a list of keystroke times in time order: (first, last) of each run
// whose neighbours are at most 0.8 s apart and whose last keystroke comes at least 1 s
// after its first, in order. Empty for fewer than two keystrokes.
std::vector<std::pair<double, double>> typing_bursts(std::span<const double> typing);

// Zoom segments for the log, in time order: mode Fixed, auto, scale as given, focus
// normalised over the width x height frame, ids counting up from first_id. Pure.
std::vector<ZoomSegment> generate(const InputLog& log, std::uint32_t width, std::uint32_t height, double duration,
                                  const AutoZoomParams& params, std::uint64_t first_id);

}  // namespace orv::core::autozoom
