// STAND-IN until the recording preferences land: the final signatures, defaults only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace lumivo {

struct RecordPrefs {
  bool use_mic = true;
  std::optional<std::string> mic;
  bool system_audio = true;
  bool use_camera = false;
  std::optional<std::string> camera;
  std::uint32_t camera_height = 1080;
  bool countdown = true;
  std::uint32_t fps = 60;
  friend bool operator==(const RecordPrefs&, const RecordPrefs&) = default;
};

namespace devices {
struct LoadedPrefs {
  RecordPrefs prefs;
  RecordPrefs saved;
};
LoadedPrefs load_record_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones);
}  // namespace devices
}  // namespace lumivo
