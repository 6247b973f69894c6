/*
 * Loads a project's microphone, system and music audio as shared tracks and reduces the first two
 * to peaks. load_sounds reads each source by itself: one that cannot be read is logged and left
 * empty while the rest still load. Microphone audio goes through load_mic, which keeps the
 * processed result in the same folder as a file named after the mode, so later loads skip the
 * processing. The waveforms come last, from the tracks and offsets already in place.
 */
#include "orv/app/sounds.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <system_error>

#include <orv/base/log.hpp>
#include <orv/core/audio.hpp>
#include <orv/core/voice.hpp>
#include <orv/media/decoder.hpp>

namespace lumivo::sounds {

namespace core = orv::core;
namespace decoder = orv::media::decoder;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::sounds"); }

core::SharedTrack share(core::AudioTrack track) { return std::make_shared<const core::AudioTrack>(std::move(track)); }

// The microphone, processed for `mode`, through the level's cache.
std::optional<core::SharedTrack> load_mic(const std::filesystem::path& dir, const std::string& file,
                                          core::MicMode mode) {
  const std::optional<std::string> cache = cache_name(mode);
  if (cache) {
    // An absent or unreadable cache file is no error: the recording is processed again and the
    // cache rewritten.
    if (auto cached = decoder::read_wav(dir / *cache)) return share(core::audio::load_track(*cached));
  }
  auto raw = decoder::read_wav(dir / file);
  if (!raw) {
    logger().warn("skipping {}: {}", file, raw.error().message());
    return std::nullopt;
  }
  core::AudioTrack processed = core::voice::process_mic(core::audio::load_track(*raw), mode);
  if (cache) {
    // Written under a name of its own thread and then renamed, so another reader sees a whole
    // cache file or none. A failed write or rename costs only the cache; the remove clears what is
    // left and finds nothing after a successful rename.
    const std::filesystem::path tmp = dir / temp_name(mode, current_thread_id());
    std::error_code ec;
    if (decoder::write_wav(tmp, processed)) std::filesystem::rename(tmp, dir / *cache, ec);
    std::filesystem::remove(tmp, ec);
  }
  return share(std::move(processed));
}

}  // namespace

std::string_view level_name(core::MicMode mode) {
  switch (mode) {
    case core::MicMode::Off:
      return "off";
    case core::MicMode::Standard:
      return "standard";
    case core::MicMode::NoiseReduction:
      return "noise-reduction";
    case core::MicMode::Loud:
      return "loud";
  }
  return "off";
}

std::optional<std::string> cache_name(core::MicMode mode) {
  if (mode == core::MicMode::Off) return std::nullopt;
  return fmt::format("mic-{}.wav", level_name(mode));
}

std::string temp_name(core::MicMode mode, long thread) {
  return fmt::format("mic-{}-{}.tmp", level_name(mode), thread);
}

std::vector<float> waveform(const std::optional<std::pair<core::SharedTrack, double>>& track) {
  if (!track || !track->first) return {};
  const core::AudioTrack& t = *track->first;
  // A count of 0 would make chunk 0 and the loop below endless.
  const std::size_t channels = t.channels == 0 ? 1 : t.channels;
  const std::size_t chunk = kPeakFrames * channels;
  std::vector<float> peaks;
  peaks.reserve(t.samples.size() / chunk + 1);
  for (std::size_t at = 0; at < t.samples.size(); at += chunk) {
    const std::size_t end = std::min(t.samples.size(), at + chunk);
    int peak = 0;
    // Widened to int first, so that a sample of -32768 has an absolute value: 32768 / 32768 gives
    // a peak of 1.0.
    for (std::size_t i = at; i < end; ++i) peak = std::max(peak, std::abs(static_cast<int>(t.samples[i])));
    peaks.push_back(static_cast<float>(peak) / 32768.0f);
  }

  const double n = std::round(track->second * kPeaksPerSecond);  // NaN stays NaN: no shift
  if (n >= 1.0) {
    // The limit is tested before the cast, since converting a double that size_t cannot hold is
    // undefined. A product of 2.6 rounds to 3 and puts three silent peaks in front; -2.6 drops the
    // first three.
    const std::size_t lead = n >= static_cast<double>(kMaxLeadPeaks) ? kMaxLeadPeaks : static_cast<std::size_t>(n);
    peaks.insert(peaks.begin(), lead, 0.0f);
  } else if (n <= -1.0) {
    const std::size_t drop = -n >= static_cast<double>(peaks.size()) ? peaks.size() : static_cast<std::size_t>(-n);
    peaks.erase(peaks.begin(), peaks.begin() + static_cast<std::ptrdiff_t>(drop));
  }
  return peaks;
}

ProjectSounds load_sounds(const std::filesystem::path& dir, const core::Project& project) {
  const core::SourceInfo& src = project.source;
  const core::EditState& edit = project.edit;
  ProjectSounds out;

  if (src.mic_file) {
    if (auto mic = load_mic(dir, *src.mic_file, edit.mic_mode)) out.mic.emplace(std::move(*mic), src.mic_offset);
  }

  if (src.system_file) {
    auto raw = decoder::read_wav(dir / *src.system_file);
    if (raw) {
      out.system.emplace(share(core::audio::load_track(*raw)), src.system_offset);
    } else {
      logger().warn("skipping {}: {}", *src.system_file, raw.error().message());
    }
  }

  if (edit.music) {
    auto raw = decoder::decode_audio_file(dir / edit.music->file);
    if (raw) {
      out.music = share(core::audio::load_track(*raw));
    } else {
      logger().warn("music {}: {}", edit.music->file, raw.error().message());
    }
  }

  out.mic_wave = waveform(out.mic);
  out.system_wave = waveform(out.system);
  return out;
}

}  // namespace lumivo::sounds
