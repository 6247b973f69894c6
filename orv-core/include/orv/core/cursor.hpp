// The cursor track: the logged mouse moves smoothed into a 240 Hz path with an idle fade.
//
// Sample i stands for source time i / 240 s. Positions are source pixels (the input
// log's coordinate space). Built once per scene by smooth_track, read by sample.
#pragma once

#include <optional>
#include <vector>

#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

namespace orv::core {

// Two lists of equal length; empty when there is no cursor information.
struct CursorTrack {
  std::vector<Vec2> positions;    // smoothed position, source pixels
  std::vector<float> visibility;  // 0..1, 1 = fully shown
  friend bool operator==(const CursorTrack&, const CursorTrack&) = default;
};

struct CursorSample {
  Vec2 position;  // source pixels
  float visibility = 1.0f;
  friend bool operator==(const CursorSample&, const CursorSample&) = default;
};

namespace cursor {

inline constexpr double kSampleRate = 240.0;

// The smoothed track of the log's moves over `duration` seconds: ceil(duration x 240) + 1
// samples, or an empty track when the duration is not above 0 or the log has no moves.
// Reads smoothing, remove_shake and hide_when_idle of the settings.
CursorTrack smooth_track(const InputLog& log, double duration, const CursorSettings& settings);

// The track at time t, interpolated linearly between neighbouring samples (times before 0
// give the first sample, past the end the last); nothing for an empty track.
std::optional<CursorSample> sample(const CursorTrack& track, double t);

}  // namespace cursor
}  // namespace orv::core
