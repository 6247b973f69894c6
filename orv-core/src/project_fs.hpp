// File operations of the take-folder storage (project_posix.cpp). Every failure is a
// ProjectError::Io whose text is "file error: " and the system's error text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <orv/base/error.hpp>

namespace orv::core::project::fs {

using std::filesystem::path;

// The whole content of a file. A missing file fails with not_found set when given.
orv::Result<std::string> read_file(const path& p, bool* not_found = nullptr);
// Creates or truncates p and writes all of text.
orv::Result<void> write_file(const path& p, std::string_view text);
// Moves from over to, replacing it.
orv::Result<void> rename_file(const path& from, const path& to);
// Copies from to to, replacing it.
orv::Result<void> copy_file(const path& from, const path& to);
// Creates dir and its missing parents.
orv::Result<void> create_dirs(const path& dir);
// True when the file system reports p's metadata (p exists and is reachable).
bool has_metadata(const path& p);
// Regular files in dir whose name has the extension "json", unsorted. Entries that
// cannot be read are skipped; fails when dir cannot be opened.
orv::Result<std::vector<path>> list_json_files(const path& dir);
// Deletes a file.
orv::Result<void> remove_file(const path& p);

// The error of a failed call with this errno value.
orv::Error io_error(int err);

}  // namespace orv::core::project::fs
