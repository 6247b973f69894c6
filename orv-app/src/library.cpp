/*
 * Lists the takes in a folder: scan visits its direct children, and read_entry turns each loadable
 * project into an entry. Items with another extension or a failed load are left out silently, and
 * a folder that cannot be opened gives an empty list.
 */
#include "orv/app/library.hpp"

#include <orv/core/project.hpp>

#include <algorithm>
#include <system_error>

namespace lumivo::library {
namespace fs = std::filesystem;

bool has_take_extension(const fs::path& path) {
  const std::string name = path.filename().native();
  if (name == "..") return false;
  auto dot = name.rfind('.');
  // A leading dot does not start an extension: ".orvproj" is refused, "demo.orvproj" accepted.
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "orvproj") == 0;
}

std::optional<LibraryEntry> read_entry(const fs::path& item) {
  if (!has_take_extension(item)) return std::nullopt;
  auto project = orv::core::project::load(item);
  if (!project) return std::nullopt;
  LibraryEntry e;
  e.dir = item;
  e.name = project->name;
  std::error_code ec;
  fs::path thumb = item / "thumb.png";
  if (fs::symlink_status(thumb, ec).type() != fs::file_type::not_found && !ec) e.thumb = thumb;
  e.created_unix = project->created_unix;
  e.duration = project->edit.timeline.output_duration();
  return e;
}

std::vector<LibraryEntry> scan(const fs::path& library_dir) {
  std::vector<LibraryEntry> out;
  std::error_code ec;
  fs::directory_iterator it(library_dir, ec);
  if (ec) return out;
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    // An error while stepping ends the scan but keeps the entries read so far.
    if (ec) break;
    if (auto e = read_entry(it->path())) out.push_back(std::move(*e));
  }
  // Newest first; equal times keep the directory's order.
  std::stable_sort(out.begin(), out.end(),
                   [](const LibraryEntry& a, const LibraryEntry& b) { return a.created_unix > b.created_unix; });
  return out;
}

}  // namespace lumivo::library
