// A project's sounds, ready to mix: the voice-processed microphone, the system audio and
// the background music, with the waveform peaks the editor draws.
//
//   ProjectSounds s = sounds::load_sounds(take_dir, project);   // never fails
//
// The processed microphone is cached in the take folder, one WAV file per processing
// level (mic-standard.wav, mic-noise-reduction.wav, mic-loud.wav; none for Off), written
// as "mic-{level}-{thread id}.tmp" and renamed into place, so an editor and an export
// loading one project at once never see half a file. Cache failures are silent; an
// unreadable track is left out with a warning on `lumivo::sounds`.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <orv/core/mixer.hpp>
#include <orv/core/records.hpp>

namespace lumivo::sounds {

using orv::core::ProjectSounds;

// Frames per peak: 20 peaks per second at 48000 Hz.
inline constexpr std::size_t kPeakFrames = 2400;
inline constexpr double kPeaksPerSecond = 20.0;
// Leading silence is limited to one day of peaks: the offsets come from project.json.
inline constexpr std::size_t kMaxLeadPeaks = 1'728'000;

// "off", "standard", "noise-reduction", "loud".
std::string_view level_name(orv::core::MicMode mode);
// "mic-{level}.wav"; none for Off.
std::optional<std::string> cache_name(orv::core::MicMode mode);
// "mic-{level}-{thread}.tmp".
std::string temp_name(orv::core::MicMode mode, long thread);

// The peak list of a track shifted by its offset: one peak per 2400 frames (largest
// magnitude / 32768); round(offset x 20) zero peaks in front (at most kMaxLeadPeaks; a
// NaN offset gives none), or that many peaks dropped for a negative offset.
std::vector<float> waveform(const std::optional<std::pair<orv::core::SharedTrack, double>>& track);

ProjectSounds load_sounds(const std::filesystem::path& dir, const orv::core::Project& project);

// The kernel's id of the calling thread (sounds_linux.cpp).
long current_thread_id();

}  // namespace lumivo::sounds
