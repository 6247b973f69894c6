// Files compiled into the program by cmake/embed.cmake (`orv_embed`).
//
// Each library that embeds files gets one table, `orv::embedded::<name>()`, sorted by path.
// The bytes live for the whole process; each file is followed by a NUL byte that its size
// leaves out, so a text file's data() is also a C string.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace orv {

struct EmbeddedFile {
  std::string_view path;  // relative to the embedding's base folder, '/' separated
  std::span<const std::uint8_t> data;
};

// The bytes of `path` in a table sorted by path; an empty span when the table lacks it.
inline std::span<const std::uint8_t> find_embedded(std::span<const EmbeddedFile> table, std::string_view path) {
  const auto it = std::lower_bound(table.begin(), table.end(), path,
                                   [](const EmbeddedFile& f, std::string_view p) { return f.path < p; });
  if (it == table.end() || it->path != path) return {};
  return it->data;
}

}  // namespace orv
