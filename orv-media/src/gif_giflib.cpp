// The GIF file through giflib's encoder (EGifOpen with a write callback) into our own
// buffered file over a POSIX descriptor.
#include <fcntl.h>
#include <gif_lib.h>
#include <unistd.h>

#include <fmt/format.h>
#include <cerrno>
#include <cstring>
#include <orv/media/gif.hpp>

namespace orv::media::gif {

namespace {

// A write-only file with an 8 KiB buffer. The first failure sticks: later writes are
// dropped and report it again.
class BufferedFile {
 public:
  ~BufferedFile() { close(); }

  bool open(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) errno_ = errno;
    return fd_ >= 0;
  }

  bool write(const std::uint8_t* data, std::size_t n) {
    if (errno_ != 0) return false;
    while (n > 0) {
      if (used_ == buffer_.size() && !flush()) return false;
      const std::size_t k = std::min(n, buffer_.size() - used_);
      std::memcpy(buffer_.data() + used_, data, k);
      used_ += k;
      data += k;
      n -= k;
    }
    return true;
  }

  bool flush() {
    if (errno_ != 0) return false;
    std::size_t done = 0;
    while (done < used_) {
      ssize_t w = ::write(fd_, buffer_.data() + done, used_ - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        errno_ = w < 0 ? errno : EIO;
        return false;
      }
      done += std::size_t(w);
    }
    used_ = 0;
    return true;
  }

  // Closes the descriptor; the buffer is not flushed here.
  bool close() {
    if (fd_ < 0) return errno_ == 0;
    if (::close(fd_) != 0 && errno_ == 0) errno_ = errno;
    fd_ = -1;
    return errno_ == 0;
  }

  int error() const { return errno_; }

 private:
  int fd_ = -1;
  int errno_ = 0;  // the first failure
  std::array<std::uint8_t, kBufferBytes> buffer_{};
  std::size_t used_ = 0;
};

int write_out(GifFileType* gif, const GifByteType* data, int n) {
  auto* file = static_cast<BufferedFile*>(gif->UserData);
  return n > 0 && file->write(data, std::size_t(n)) ? n : 0;
}

std::unexpected<Error> io_fail(int code) { return orv::fail(GifError::Io, std::strerror(code)); }

}  // namespace

struct Writer::State {
  BufferedFile file;
  GifFileType* gif = nullptr;
  std::optional<Error> failed;  // the first failure; sticks

  // Released without finish: the frames so far end as a file of their own.
  ~State() {
    if (gif != nullptr) EGifCloseFile(gif, nullptr);
    file.flush();
  }

  // The error of a giflib call that returned GIF_ERROR: the file's own when a write failed.
  Result<void> fail(int code) {
    if (!failed) {
      if (file.error() != 0)
        failed = Error(GifError::Io, std::strerror(file.error()));
      else
        failed = Error(GifError::Encode, GifErrorString(code) ? GifErrorString(code) : "unknown giflib error");
    }
    return std::unexpected(*failed);
  }
  Result<void> check(int r) { return r == GIF_OK ? Result<void>{} : fail(gif->Error); }
};

Writer::Writer(std::unique_ptr<State> s) : state_(std::move(s)) {}
Writer::~Writer() = default;

Result<std::unique_ptr<Writer>> Writer::create(const std::filesystem::path& path, std::uint16_t width,
                                               std::uint16_t height) {
  auto s = std::make_unique<State>();
  if (!s->file.open(path)) return io_fail(s->file.error());
  int code = 0;
  s->gif = EGifOpen(&s->file, write_out, &code);
  if (s->gif == nullptr) return orv::fail(GifError::Encode, GifErrorString(code) ? GifErrorString(code) : "EGifOpen");
  EGifSetGifVersion(s->gif, true);
  static const GifColorType kBlack[2] = {};
  ColorMapObject* global = GifMakeMapObject(2, kBlack);
  if (global == nullptr) return orv::fail(GifError::Encode, "out of memory");
  const int r = EGifPutScreenDesc(s->gif, width, height, 1, 0, global);
  GifFreeMapObject(global);
  if (auto ok = s->check(r); !ok) return std::unexpected(ok.error());
  std::unique_ptr<Writer> w(new Writer(std::move(s)));
  w->width_ = width;
  w->height_ = height;
  return w;
}

Result<void> Writer::put_loop() {
  State& s = *state_;
  if (s.failed) return std::unexpected(*s.failed);
  static const GifByteType kApp[] = {'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0'};
  static const GifByteType kLoop[] = {1, 0, 0};  // sub-block 1: loop count 0
  ORV_CHECK(s.check(EGifPutExtensionLeader(s.gif, APPLICATION_EXT_FUNC_CODE)));
  ORV_CHECK(s.check(EGifPutExtensionBlock(s.gif, sizeof kApp, kApp)));
  ORV_CHECK(s.check(EGifPutExtensionBlock(s.gif, sizeof kLoop, kLoop)));
  return s.check(EGifPutExtensionTrailer(s.gif));
}

Result<void> Writer::put_frame(const GifFrame& f) {
  State& s = *state_;
  if (s.failed) return std::unexpected(*s.failed);
  if (f.width != width_ || f.height != height_)
    return orv::fail(GifError::Input, fmt::format("frame {}x{} on a {}x{} canvas", f.width, f.height, width_, height_));
  const std::size_t colours = f.palette.size() / 3;
  if (f.palette.size() % 3 != 0 || colours < 2 || colours > kColours || (colours & (colours - 1)) != 0)
    return orv::fail(GifError::Input, fmt::format("palette of {} bytes", f.palette.size()));
  if (f.indices.size() != std::size_t{f.width} * f.height)
    return orv::fail(GifError::Input, fmt::format("{} indices for {}x{}", f.indices.size(), f.width, f.height));

  // Control extension: disposal, no user input, transparency flag; delay; index (0 unused).
  const GifByteType ext[4] = {GifByteType((f.disposal & 7) << 2 | (f.transparent ? 1 : 0)),
                              GifByteType(f.delay_cs & 0xFF), GifByteType(f.delay_cs >> 8), f.transparent.value_or(0)};
  ORV_CHECK(s.check(EGifPutExtension(s.gif, GRAPHICS_EXT_FUNC_CODE, sizeof ext, ext)));

  ColorMapObject* local =
      GifMakeMapObject(static_cast<int>(colours), reinterpret_cast<const GifColorType*>(f.palette.data()));
  if (local == nullptr) return orv::fail(GifError::Encode, "out of memory");
  const int r = EGifPutImageDesc(s.gif, 0, 0, f.width, f.height, false, local);
  GifFreeMapObject(local);
  ORV_CHECK(s.check(r));

  // giflib masks the codes in place: each row goes through a copy.
  std::vector<GifPixelType> row(f.width);
  for (std::size_t y = 0; y < f.height; ++y) {
    std::memcpy(row.data(), f.indices.data() + y * f.width, f.width);
    ORV_CHECK(s.check(EGifPutLine(s.gif, row.data(), f.width)));
  }
  return {};
}

Result<void> Writer::finish() && {
  State& s = *state_;
  // EGifCloseFile writes the trailer through the callback and frees the encoder even when
  // that write fails; the sticky error of the file says whether it did.
  int code = 0;
  const int r = EGifCloseFile(s.gif, &code);
  s.gif = nullptr;
  if (r != GIF_OK && !s.failed) {
    if (s.file.error() == 0) s.failed = Error(GifError::Encode, GifErrorString(code) ? GifErrorString(code) : "close");
  }
  s.file.flush();
  s.file.close();
  if (s.failed) return std::unexpected(*s.failed);
  if (s.file.error() != 0) return io_fail(s.file.error());
  return {};
}

}  // namespace orv::media::gif
