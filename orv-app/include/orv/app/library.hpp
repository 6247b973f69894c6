// The project library: every take folder directly in the library folder whose
// project.json loads, newest first.
//
// Bad input: an unlistable folder gives an empty list; an item whose extension is not
// exactly "orvproj", or whose project does not load, is left out silently. Cost: each
// scan lists the folder and parses every project.json in full (UI thread).
#pragma once

#include <orv/core/records.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace lumivo {

// One listed project.
struct LibraryEntry {
  std::filesystem::path dir;                   // the take folder, as the listing gives it
  std::string name;                            // the project's name
  std::optional<std::filesystem::path> thumb;  // dir / "thumb.png" when something exists there
  std::int64_t created_unix = 0;
  double duration = 0;  // output seconds of the edited timeline
  friend bool operator==(const LibraryEntry&, const LibraryEntry&) = default;
};

namespace library {

// Whether the last path component's extension is exactly "orvproj" (none for "..", nor
// for a name whose only dot is its first character).
bool has_take_extension(const std::filesystem::path& path);

// The entry of one listed item, or none when it is no loadable project.
std::optional<LibraryEntry> read_entry(const std::filesystem::path& item);

// The entries of the folder's projects, by created_unix, largest first; equal times keep
// the listing's order. Empty when the folder cannot be listed.
std::vector<LibraryEntry> scan(const std::filesystem::path& library_dir);

}  // namespace library
}  // namespace lumivo
