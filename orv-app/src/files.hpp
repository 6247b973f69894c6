// The small files of the library folder, read and written in place (files_posix.cpp).
// Every failure is an Error whose text is the system's error text ("Permission denied").
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include <orv/base/error.hpp>

namespace lumivo::files {

// The whole content of a regular file of at most max_bytes bytes; a larger file fails
// with "file larger than {} bytes". A missing file fails with *missing set, when given.
orv::Result<std::string> read(const std::filesystem::path& p, std::size_t max_bytes, bool* missing = nullptr);
// Creates or truncates p and writes all of text.
orv::Result<void> write(const std::filesystem::path& p, std::string_view text);
// Appends text to p (created when missing) in one write call.
orv::Result<void> append(const std::filesystem::path& p, std::string_view text);
// Deletes p; a missing file is an error too.
orv::Result<void> remove(const std::filesystem::path& p);

}  // namespace lumivo::files
