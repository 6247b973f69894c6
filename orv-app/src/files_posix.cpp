/*
 * Implements small whole-file operations directly on POSIX calls, turning errno into the system's
 * message text. Writing and appending share one path and differ only in the open flag. Descriptors
 * are held by a guard that closes them on every early return.
 */
#include "files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

namespace lumivo::files {

namespace {

orv::Error os_error(int err) { return orv::Error(std::error_code(err, std::generic_category()).message()); }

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
  // Closes now; errno of a failed close, else 0.
  int close() {
    const int fd = fd_;
    // Cleared before closing, so the destructor does not close the number again.
    fd_ = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int fd_;
};

// One write may take only part of the text: if 4 of 10 bytes go out, the remaining 6 are tried
// next. An interrupted call is repeated unchanged.
orv::Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

orv::Result<void> write_with(const std::filesystem::path& p, std::string_view text, int flags) {
  // Mode 0666 is narrowed by the process umask and matters only when the file is created.
  Fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | flags, 0666));
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  ORV_CHECK(write_all(fd.get(), text));
  // Closed by hand because some file systems report a write error only at close, and the
  // destructor would drop it.
  if (const int err = fd.close(); err != 0) return std::unexpected(os_error(err));
  return {};
}

}  // namespace

orv::Result<std::string> read(const std::filesystem::path& p, std::size_t max_bytes, bool* missing) {
  if (missing) *missing = false;
  // O_NONBLOCK keeps the open itself from hanging on a FIFO without a writer, before fstat can
  // reject it.
  Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (fd.get() < 0) {
    // Saved at once, since later calls may change errno.
    const int err = errno;
    if (missing) *missing = err == ENOENT;
    return std::unexpected(os_error(err));
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(os_error(errno));
  // Only regular files: a FIFO or device would block or never end.
  if (!S_ISREG(st.st_mode)) return std::unexpected(os_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const auto too_large = [&] { return orv::fail(fmt::format("file larger than {} bytes", max_bytes)); };
  // Refuses by the reported size before reserving memory; the loop checks again against the bytes
  // really read.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return too_large();
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > max_bytes) return too_large();  // grew while read
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

orv::Result<void> write(const std::filesystem::path& p, std::string_view text) { return write_with(p, text, O_TRUNC); }

orv::Result<void> append(const std::filesystem::path& p, std::string_view text) {
  return write_with(p, text, O_APPEND);
}

orv::Result<void> remove(const std::filesystem::path& p) {
  if (::unlink(p.c_str()) != 0) return std::unexpected(os_error(errno));
  return {};
}

}  // namespace lumivo::files
