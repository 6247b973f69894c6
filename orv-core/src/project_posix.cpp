/*
 * Wraps POSIX and std::filesystem calls so that a failure comes back as an orv::Error in the
 * Result. The POSIX calls hand their errno to io_error(int), which makes an error_code of it and
 * passes that to the local overload; the std::filesystem calls give their error_code to that
 * overload directly, so the text is built in one place. Reading and writing hold the descriptor in
 * an Fd, which closes it on every early return. The functions share no state and need no order
 * among themselves.
 */
#include "project_fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <orv/core/project.hpp>

namespace orv::core::project::fs {

namespace {

orv::Error io_error(const std::error_code& ec) { return orv::Error(ProjectError::Io, "file error: " + ec.message()); }

// The extension rule of the backup listing: the text after the last dot, none when the
// only dot is the first character.
bool has_json_extension(const std::string& name) {
  auto dot = name.rfind('.');
  // A name that is only ".json" has no extension by this rule, while "a.json" and "a.b.json" both
  // match.
  if (dot == std::string::npos || dot == 0) return false;
  return std::string_view(name).substr(dot + 1) == "json";
}

// Owns one descriptor. Copying is deleted because two owners would close the same number twice.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now; returns errno of a failed close, else 0.
  int close() {
    int fd = fd_;
    // Cleared before the close, so the destructor does not close a number that the system may have
    // handed out again by then.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

}  // namespace

orv::Error io_error(int err) { return io_error(std::error_code(err, std::generic_category())); }

orv::Result<std::string> read_file(const path& p, bool* not_found) {
  if (not_found) *not_found = false;
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    int err = errno;
    if (not_found) *not_found = err == ENOENT;
    return std::unexpected(io_error(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(io_error(errno));
  // Opening a directory read-only can succeed, so it is refused here with EISDIR.
  if (S_ISDIR(st.st_mode)) return std::unexpected(io_error(EISDIR));
  std::string out;
  // The size only sets the capacity. The loop below reads to the end of the file, so a size that
  // is out of date does no harm.
  if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

orv::Result<void> write_file(const path& p, std::string_view text) {
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
  if (fd.get() < 0) return std::unexpected(io_error(errno));
  while (!text.empty()) {
    ssize_t n = ::write(fd.get(), text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(io_error(errno));
    }
    // write may take fewer bytes than it was given, so only the accepted part is dropped and the
    // rest goes round again.
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  // Some file systems report a write error only on close. The destructor would discard it, so the
  // close is done and checked here.
  if (int err = fd.close()) return std::unexpected(io_error(err));
  return {};
}

orv::Result<void> rename_file(const path& from, const path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(io_error(errno));
  return {};
}

orv::Result<void> copy_file(const path& from, const path& to) {
  std::error_code ec;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

orv::Result<void> create_dirs(const path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  return {};
}

bool has_metadata(const path& p) {
  struct stat st {};
  // stat follows symbolic links, so a link whose target is missing counts as absent.
  return ::stat(p.c_str(), &st) == 0;
}

orv::Result<std::vector<path>> list_json_files(const path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return std::unexpected(io_error(ec));
  std::vector<path> out;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    if (!has_json_extension(entry.path().filename().string())) continue;
    // Only regular files take part: a folder named old.json there would otherwise be
    // picked for deletion and fail every save that trims.
    std::error_code sec;
    if (!entry.is_regular_file(sec) || sec) continue;
    out.push_back(entry.path());
  }
  return out;
}

orv::Result<void> remove_file(const path& p) {
  if (::unlink(p.c_str()) != 0) return std::unexpected(io_error(errno));
  return {};
}

}  // namespace orv::core::project::fs
