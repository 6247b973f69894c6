// Timeline operations: output length, output <-> source time, split, speed-up, reset.
//
// The operations are members of `Timeline` (records.hpp); this header holds their
// constants and the per-segment rules they share. Output time runs through the segments
// in list order from 0; segment k lasts (src_end - src_start) / speed output seconds.
//
// A segment read from a file may be anything. One that shows nothing (a bound not
// finite, src_end before src_start, speed not a positive finite number, an output
// length that overflows) lasts no output time: the mappings pass over it, split and
// set_speed leave it as it is. Every operation walks the list once per call, with no
// cache; to_source and to_output allocate nothing.
#pragma once

#include <optional>

#include <orv/core/records.hpp>

namespace orv::core::timeline {

inline constexpr double kEndTolerance = 1e-9;    // output seconds past the end that still map
inline constexpr double kSmallestPiece = 0.05;   // source seconds; split and set_speed
inline constexpr double kMergeTolerance = 1e-9;  // source seconds; reset
inline constexpr double kMinSpeed = 0.25;        // set_speed limits
inline constexpr double kMaxSpeed = 16.0;

// True when |speed - 1| is at most the 64-bit machine epsilon.
bool is_normal_speed(double speed);

// Output seconds the segment lasts; nothing when it shows nothing (see above). A segment
// with src_start == src_end is valid and lasts 0.
std::optional<double> output_length(const ClipSegment& segment);

// The duration as the limits use it: 0 when negative or not a number.
double limit_duration(double duration);

}  // namespace orv::core::timeline
