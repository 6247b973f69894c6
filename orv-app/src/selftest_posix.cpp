// The self-test's platform side: the executable's folder, the C++ runtime the loader
// resolved, the work folder and the report's viewer.
#include <link.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "orv/app/selftest.hpp"

extern char** environ;

namespace lumivo::selftest {

namespace fs = std::filesystem;

std::optional<fs::path> executable_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

bool runtime_installed() {
  std::string found;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        const char* name = info->dlpi_name;
        if (name != nullptr && std::strstr(name, "libstdc++.so.6") != nullptr) {
          *static_cast<std::string*>(data) = name;
          return 1;
        }
        return 0;
      },
      &found);
  struct stat st {};
  return !found.empty() && ::stat(found.c_str(), &st) == 0;
}

fs::path work_folder() {
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return temp / fmt::format("orv-self-test-{}", ::getpid());
}

void open_report(const fs::path& path) {
  std::string program = "xdg-open";
  std::string arg = path.string();
  std::vector<char*> argv{program.data(), arg.data(), nullptr};
  pid_t pid = 0;
  // An argument list, no shell; nobody waits for it.
  (void)posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
}

}  // namespace lumivo::selftest
