// STAND-IN until the usage statistics land: the final names, nothing sent.
#pragma once

#include <filesystem>
#include <string>

namespace lumivo::analytics {

struct Prefs {
  bool enabled = true;
  std::string install;
  bool notice_seen = false;
  friend bool operator==(const Prefs&, const Prefs&) = default;
};

Prefs load_prefs(const std::filesystem::path& library_dir);

}  // namespace lumivo::analytics
