// Recording preferences: the user's choices for the next take (microphone, system audio,
// webcam, countdown, frame rate) and their file `settings.json` in the library folder.
//
// The App loads them once when it is built (devices::load_record_prefs) and keeps two
// copies: `prefs`, which the screens edit in place, and `saved`, what the file holds.
// Once per frame devices::save_changed_prefs compares the two and rewrites the file when
// a value changed, so several edits in one frame give one write and an edit undone within
// the frame gives none.
//
// Bad input: any failure to read or parse the file (missing, unreadable, over 1 MiB, not
// UTF-8, not JSON, a wrong type, a number that is negative or beyond 32 bits, a key given
// twice, text after the value) gives every default, silently; the file is left as it is.
// Writing failures are ignored and not retried until a value changes again.
//
// Cost: save_changed_prefs with nothing changed compares fields and allocates nothing.
// Everything here runs on the UI thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lumivo {

// The recording preferences, in the order `settings.json` lists its keys.
struct RecordPrefs {
  bool use_mic = true;                 // record the microphone
  std::optional<std::string> mic;      // microphone by its listed name; none: the default input
  bool system_audio = true;            // record the system audio (monitor of the default output)
  bool use_camera = false;             // record the webcam; also runs the camera preview
  std::optional<std::string> camera;   // camera by its listed id; none: no particular camera
  std::uint32_t camera_height = 1080;  // picture height asked of the camera
  bool countdown = true;               // countdown before a take
  std::uint32_t fps = 60;              // recording frame rate (only an edit of the file changes it)

  friend bool operator==(const RecordPrefs&, const RecordPrefs&) = default;
};

namespace devices {

inline constexpr std::string_view kSettingsFile = "settings.json";

// The two copies the App keeps.
struct LoadedPrefs {
  RecordPrefs prefs;  // what the screens edit: `mic` only when listed, `use_mic` only with a microphone
  RecordPrefs saved;  // the values as read (the file's content)
};

// The preferences a `settings.json` text holds: one object with the known keys (others are
// skipped, missing ones take their defaults) or the same values as an array in key order
// (missing trailing values take their defaults). None on any failure (see the header).
std::optional<RecordPrefs> parse_record_prefs(std::string_view text);

// The file text of prefs: pretty JSON with a two-space indent, keys in the table's order,
// no line break after the closing brace.
std::string record_prefs_json(const RecordPrefs& prefs);

// Reads `settings.json` in library_dir. `saved` is the file's values (all defaults on any
// failure); `prefs` the same with `mic` set to none unless that exact name is among
// microphones, and `use_mic` false when the list is empty. Writes nothing, logs nothing.
LoadedPrefs load_record_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones);

// The values the file should hold for prefs: `use_mic` as saved while no microphone is
// listed; a remembered microphone that is not listed stays remembered when prefs chose
// the default one; the rest as in prefs.
RecordPrefs effective_prefs(const RecordPrefs& prefs, const RecordPrefs& saved,
                            std::span<const std::string> microphones);

// The per-frame save step: when the effective values of prefs differ from saved, writes
// them to `settings.json` in library_dir (created or truncated in place) and sets saved to
// them, whether or not the write succeeded. Returns true when it tried a write.
bool save_changed_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones,
                        const RecordPrefs& prefs, RecordPrefs& saved);

}  // namespace devices

}  // namespace lumivo
