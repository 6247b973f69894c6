// The mixer: the 48000 Hz stereo sound of the edited output.
//
// build_plan turns the edit settings and the loaded tracks into a MixPlan once per edit;
// mix fills any window of output samples from a plan, in any order and of any size, with
// the same samples one large window would give. Output positions count samples at 48000 Hz
// from the start of the edited output; source positions count from the recording's first
// screen frame.
//
// Both functions are pure and never fail. A plan is immutable; share it read-only between
// the thread that built it and the threads that mix from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "orv/core/audio.hpp"
#include "orv/core/records.hpp"

namespace orv::core {

// A project's decoded sounds. Filled by the sound loading; the mixer reads the tracks.
struct ProjectSounds {
  std::vector<float> mic_wave;                           // the microphone's peaks, 20 per second; empty without one
  std::vector<float> system_wave;                        // the system audio's peaks; empty without one
  std::optional<std::pair<SharedTrack, double>> mic;     // voice-processed, offset in seconds
  std::optional<std::pair<SharedTrack, double>> system;  // offset in seconds
  SharedTrack music;  // null without music; music has no offset (it starts at output 0)
  friend bool operator==(const ProjectSounds&, const ProjectSounds&) = default;
};

// One clip segment of the timeline in output samples.
struct MixSegment {
  std::optional<double> source_start;  // first source sample; absent unless at speed 1
  std::uint64_t out_start = 0;         // output range [out_start, out_end)
  std::uint64_t out_end = 0;
  bool cut_before = false;  // does not continue the previous segment seamlessly
  bool cut_after = false;   // the next segment does not continue this one seamlessly
  friend bool operator==(const MixSegment&, const MixSegment&) = default;
};

struct MixTrack {
  SharedTrack track;
  double offset = 0.0;  // the track's start in source samples
  float volume = 1.0f;  // linear gain, above 0
  friend bool operator==(const MixTrack&, const MixTrack&) = default;
};

// A stretch of the ducking envelope in which the music gain moves: the gains of the
// 960-sample blocks from `first` on. After its last block the gain stays at that block's
// value up to the next run (the envelope has settled there); before the first run it is 1.
struct DuckRun {
  std::uint64_t first = 0;
  std::vector<float> gains;
  friend bool operator==(const DuckRun&, const DuckRun&) = default;
};

struct MixPlan {
  std::vector<MixSegment> segments;  // one per clip segment, in timeline order
  std::vector<MixTrack> tracks;      // at most two: the microphone, then the system audio
  // The ducking envelope: one music gain per block of 960 output samples, `duck_blocks`
  // of them (0: no ducking), held as the runs where it moves (ascending, apart). It only
  // moves near output where the microphone has samples, so a long timeline over a short
  // microphone costs no more than the microphone (mixer::duck_gain reads it).
  std::uint64_t duck_blocks = 0;
  std::vector<DuckRun> duck;
  std::vector<std::uint64_t> clicks;  // output sample positions, ascending
  SharedTrack music;                  // null: no music
  float music_volume = 0.0f;
  std::uint64_t length = 0;  // output samples
  float click_volume = 0.0f;
  friend bool operator==(const MixPlan&, const MixPlan&) = default;
};

namespace mixer {

// The plan for `edit` over `sounds`, with a click sound at each of `click_times` (source
// seconds) when the edit asks for click sounds.
MixPlan build_plan(const EditState& edit, const ProjectSounds& sounds, std::span<const double> click_times);

// The music gain of ducking block `block` (blocks past the last count as the last); 1 for
// a plan without ducking.
float duck_gain(const MixPlan& plan, std::uint64_t block);

// Overwrites `buffer` (interleaved stereo frames; an odd last element is set to 0) with the
// output from sample `start` on. Allocates nothing, takes no lock, makes no system call:
// safe in a real-time audio callback.
void mix(const MixPlan& plan, std::uint64_t start, std::span<float> buffer);

}  // namespace mixer

}  // namespace orv::core
