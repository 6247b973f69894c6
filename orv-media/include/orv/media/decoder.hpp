// Video and audio decoding, and the program's WAV files.
//
// VideoDecoder reads the first video stream of a file frame by frame as top-down RGBA:
//
//   auto dec = VideoDecoder::open_nv12("screen.mp4");      // or open(path, scale, max_width)
//   while (auto f = dec->next_frame(); f && *f) use(**f);  // none at the end of the stream
//   std::optional<VideoFrame> cur;                          // timed reading:
//   cur = *dec->frame_at(2.5, std::move(cur));              // the frame showing at 2.5 s
//
// Two output modes: Rgb32, where libswscale converts (and may scale) the picture, and
// Nv12, where 8-bit 4:2:0 pictures go through the decoder's own 16.16 fixed-point BT.709 or
// BT.601 arithmetic, 32 rows at a time on the shared thread pool. A decoder belongs to one
// thread at a time.
//
// decode_audio_file decodes the first audio stream of any file FFmpeg opens to interleaved
// 32-bit floats at the stream's own rate and channel count. read_wav and write_wav read and
// write RIFF/WAVE files with the program's own reader and writer.
#pragma once

#include <orv/core/audio.hpp>
#include <orv/media/media_error.hpp>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace orv::media {

// One decoded picture.
struct VideoFrame {
  std::vector<std::uint8_t> rgba;  // width * height * 4, rows top first, R G B A; A = 255
  double t = 0.0;                  // presentation time in seconds; NaN when the file gives none
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

enum class DecodeMode : std::uint8_t { Rgb32 = 0, Nv12 = 1 };

// Limited-range YUV to RGB factors in 16.16 fixed point; luma factor 76309 for both sets.
struct YuvCoefficients {
  std::int32_t r_v = 0;  // red from Cr
  std::int32_t g_u = 0;  // green from Cb
  std::int32_t g_v = 0;  // green from Cr
  std::int32_t b_u = 0;  // blue from Cb
  friend bool operator==(const YuvCoefficients&, const YuvCoefficients&) = default;
};

inline constexpr YuvCoefficients kBt709{117489, 13975, 34925, 138438};
inline constexpr YuvCoefficients kBt601{104597, 25675, 53279, 132201};

// The matrix a stream is tagged with, when the tag names one of the two.
enum class YuvMatrix : std::uint8_t { Bt709, Bt601 };

class VideoDecoder {
 public:
  // Rgb32 mode. With `scale` and a picture wider than max_width the output is scaled down
  // to max_width (even) and a proportional even height (at least 2).
  static Result<VideoDecoder> open(const std::filesystem::path& path, bool scale, std::uint32_t max_width);
  // Nv12 mode when the stream is 8-bit 4:2:0 (nv12, yuv420p, yuvj420p), else Rgb32 mode.
  // Never scales.
  static Result<VideoDecoder> open_nv12(const std::filesystem::path& path);

  // The next frame (the pushed-back one first); none at the end of the stream, and again on
  // every call until a seek.
  Result<std::optional<VideoFrame>> next_frame();
  // Drops the pushed-back frame and moves to the key frame at or before max(t, 0).
  Result<void> seek(double t);
  // The last frame whose time is at most t + 0.0001 s, reading on from `current` (the
  // caller's result of the previous call); the first later frame is kept for the next call.
  Result<std::optional<VideoFrame>> frame_at(double t, std::optional<VideoFrame> current);

  // Row stride of the converted picture in bytes.
  std::int32_t default_stride() const;
  double duration() const { return duration_; }  // seconds; 0 when the file gives none
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  DecodeMode mode() const { return mode_; }
  YuvCoefficients coefficients() const { return coefficients_; }  // used in Nv12 mode

  VideoDecoder(VideoDecoder&&) noexcept;
  VideoDecoder& operator=(VideoDecoder&&) noexcept;
  ~VideoDecoder();

  struct Impl;

 private:
  VideoDecoder();
  std::unique_ptr<Impl> impl_;
  std::optional<VideoFrame> pending_;
  double duration_ = 0.0;
  DecodeMode mode_ = DecodeMode::Rgb32;
  YuvCoefficients coefficients_ = kBt709;
  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
};

namespace decoder {

// ---- rules shared by the decoder, its readers and tests ----

// Output size of a scaled decoder for a picture wider than max_width: max_width with bit 0
// cleared, and height * max_width / width (64-bit, rounded down) with bit 0 cleared, 2 when
// that is below 3. Narrower pictures keep their size.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height, std::uint32_t max_width);

// The coefficients for a stream's matrix tag; untagged streams of at most 720 x 576 are
// standard definition (BT.601), larger ones BT.709.
YuvCoefficients coefficients_for(std::optional<YuvMatrix> tag, std::uint32_t width, std::uint32_t height);

// A seek target in 100-ns units: max(t, 0) * 10^7 truncated, saturating; NaN gives 0.
std::int64_t seek_position(double t);

// Frame time in seconds from 100-ns units; NaN when there is none.
inline double frame_time(std::optional<std::int64_t> ticks) {
  return ticks ? static_cast<double>(*ticks) / 1e7 : std::nan("");
}

// The frame-showing rule of VideoDecoder::frame_at and the export feed. `read()` gives the
// next frame as R = Result<std::optional<VideoFrame>, E> (none at the end), `keep(frame)`
// pushes a later frame back for the next read. A NaN frame time counts as later.
template <class Read, class Keep>
auto frame_showing_at(double t, std::optional<VideoFrame> current, Read&& read, Keep&& keep) -> decltype(read()) {
  const double limit = t + 0.0001;
  for (;;) {
    auto next = read();
    if (!next) return next;  // the current frame is dropped
    if (!*next) return current;
    VideoFrame& f = **next;
    if (f.t <= limit) {
      current = std::move(f);
      continue;
    }
    if (!current) return next;
    keep(std::move(f));
    return current;
  }
}

// One NV12 frame as RGBA: Y plane and interleaved UV plane, both rows `pitch` bytes apart.
// Pixels are converted in pairs sharing one U and V; with an odd width the last column
// stays 0, and so does every row the planes do not hold.
std::vector<std::uint8_t> nv12_to_rgba(const YuvCoefficients& c, std::span<const std::uint8_t> y,
                                       std::span<const std::uint8_t> uv, std::size_t pitch, std::uint32_t width,
                                       std::uint32_t height);

// The same conversion for planar 4:2:0 (yuv420p): U and V from their own planes.
std::vector<std::uint8_t> yuv420p_to_rgba(const YuvCoefficients& c, std::span<const std::uint8_t> y,
                                          std::size_t y_pitch, std::span<const std::uint8_t> u,
                                          std::span<const std::uint8_t> v, std::size_t uv_pitch, std::uint32_t width,
                                          std::uint32_t height);

// ---- audio ----

// The first audio stream of a file as interleaved 32-bit floats at its own rate and channel
// count. "no sound in this file" (Unsupported) when there is no audio stream or it yields
// nothing; a file FFmpeg cannot open or decode gives a Platform error.
Result<core::DecodedAudio> decode_audio_file(const std::filesystem::path& path);

// A RIFF/WAVE file: integer PCM of 8, 16, 24 or 32 bits (8-bit unsigned) or 32/64-bit float,
// plain or extensible fmt chunk. Integer samples of b bits become sample / 2^(b - 1).
// Any failure is a Wav error; nothing partial is returned.
Result<core::DecodedAudio> read_wav(const std::filesystem::path& path);

// Creates or truncates `path` with 16-bit PCM at 48000 Hz of the track's samples.
Result<void> write_wav(const std::filesystem::path& path, const core::AudioTrack& track);

}  // namespace decoder

}  // namespace orv::media
