// Voice processing: cleaning up and measuring the recorded microphone track.
//
// process_mic applies the chain a MicMode selects (mono mixdown, high-pass filter,
// optional noise suppression, loudness normalisation, optional compression, peak
// limiter); speech_seconds counts the speech in a track; loudness measures integrated
// loudness after ITU-R BS.1770. The steps of the chains are exposed one by one; they work
// in place on one mono signal of 32-bit floats at 48000 Hz, nominal range -1..1.
//
// All functions are pure, keep no state between calls and never fail. Each call that
// suppresses noise or measures speech owns a fresh suppressor state, so calls on
// different threads are independent.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "orv/core/audio.hpp"
#include "orv/core/records.hpp"

namespace orv::core::voice {

// Each float as a 16-bit sample: clamp to -1..1, x 32767, round half away from zero; NaN 0.
std::vector<std::int16_t> to_i16(std::span<const float> samples);

// The track cleaned up by the chain of `mode`: a copy for Off, else a mono track with one
// sample per input frame.
AudioTrack process_mic(const AudioTrack& track, MicMode mode);

// Seconds of speech in the track (a multiple of 0.01): 10 ms frames of its mono mixdown
// whose voice probability is above 0.75.
double speech_seconds(const AudioTrack& track);

// Integrated loudness in LUFS of a mono 48000 Hz signal; nothing when no block passes the
// gates (silence, an empty signal).
std::optional<float> loudness(std::span<const float> signal);

// ---- the steps of the chains ----

// One float per whole frame: the mean of its samples, / 32768.
std::vector<float> mono_mixdown(const AudioTrack& track);

// The 80 Hz high-pass biquad (Q 0.707), zero initial state.
void high_pass(std::span<float> signal);

// The noise suppressor over the signal, its one-frame lag removed; same length.
void suppress_noise(std::vector<float>& signal);

// Scales the signal to `target_lufs` (at most +24 dB, any attenuation); unchanged when its
// loudness is absent.
void normalize(std::span<float> signal, float target_lufs);

// 3:1 compression above -26 dBFS on 5 ms blocks, gains ramped between blocks.
void compress(std::span<float> signal);

// Keeps peaks at or below 0.89 with block gains ramped across 5 ms blocks.
void limit(std::span<float> signal);

}  // namespace orv::core::voice
