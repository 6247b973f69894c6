// Time zones, the kernel release and detached programs.
#include <signal.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "orv/app/platform.hpp"
#include "platform_system.hpp"

extern char** environ;

namespace lumivo::platform {

namespace {

// The first executable `program` on PATH (a name with a slash is taken as it is).
std::string find_program(std::string_view program) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  const char* env = std::getenv("PATH");
  std::string_view dirs = env && *env ? env : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    const auto colon = dirs.find(':');
    std::string_view dir = dirs.substr(0, colon);
    if (!dir.empty()) {  // an empty entry would mean the working folder: never searched
      std::string candidate = std::string(dir) + "/" + std::string(program);
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

}  // namespace

bool start_detached(std::string_view program, std::initializer_list<std::string_view> args) {
  const std::string file = find_program(program);
  if (file.empty()) return false;
  // Everything the children use is prepared here: between fork and exec only
  // async-signal-safe calls.
  std::vector<std::string> strings{std::string(program)};
  for (std::string_view a : args) strings.emplace_back(a);
  std::vector<char*> argv;
  for (auto& s : strings) argv.push_back(s.data());
  argv.push_back(nullptr);
  sigset_t none;
  sigemptyset(&none);

  // A child that starts the program in a grandchild and exits at once (_Fork runs no fork
  // handlers, safe here): the caller reaps the
  // child right away, and the grandchild, left to init, is reaped there.
  const pid_t child = ::_Fork();
  if (child < 0) return false;
  if (child == 0) {
    const pid_t grandchild = ::_Fork();
    if (grandchild == 0) {
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::close_range(3, UINT_MAX, 0);
      ::execve(file.c_str(), argv.data(), environ);
      ::_exit(127);
    }
    ::_exit(grandchild < 0 ? 1 : 0);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

namespace sys {

std::optional<LocalTime> local_time(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  ::tzset();  // localtime_r need not look at TZ again by itself
  std::tm tm{};
  if (::localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return LocalTime{tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

std::string kernel_release() {
  struct utsname u {};
  if (::uname(&u) != 0) return {};
  return u.release;
}

}  // namespace sys
}  // namespace lumivo::platform
