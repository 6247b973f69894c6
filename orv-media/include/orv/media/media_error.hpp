// The one error type of the media layer (decoder, encoder, WAV files).
//
//   media::Result<VideoFrame> r = ...;
//   if (!r) log.warn("{}", r.error().message());   // "unsupported media: NV12 layout"
//   orv::Result<void> up = fail(r.error());         // becomes an orv::Error with that text
//
// Display forms: "media error: {}" (an FFmpeg call failed; its error text), "encoder error:
// {}", "audio file error: {}" (the WAV reader's or writer's text), "unsupported media: {}".
// The debug form is the kind's name with the payload's debug form in parentheses.
#pragma once

#include <orv/base/error.hpp>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>

namespace orv::media {

enum class MediaErrorKind : std::uint8_t {
  Platform,     // an FFmpeg call failed
  Encoder,      // the MP4 encoder failed
  Wav,          // the WAV reader or writer failed
  Unsupported,  // the file holds nothing this layer can use
};

// A failed FFmpeg call: its (negative) error code and av_strerror's text. Code 0 stands for
// a call that reported success but handed back nothing.
struct PlatformError {
  int code = 0;
  std::string text;
  friend bool operator==(const PlatformError&, const PlatformError&) = default;
};

enum class WavErrorKind : std::uint8_t {
  Io,           // opening, reading or writing the file failed
  Format,       // the bytes are not a WAV file this reader understands
  Unsupported,  // a valid WAV file of a sample format the reader does not read
};

struct WavError {
  WavErrorKind kind = WavErrorKind::Format;
  std::string text;
  friend bool operator==(const WavError&, const WavError&) = default;
};

class MediaError {
 public:
  using Payload = std::variant<PlatformError, std::string, WavError, std::string>;

  static MediaError platform(int code, std::string text);
  // A platform error from an FFmpeg error code, with av_strerror's text (decoder_ffmpeg.cpp).
  static MediaError from_av(int code);
  static MediaError encoder(std::string text);
  static MediaError wav(WavErrorKind kind, std::string text);
  static MediaError unsupported(std::string text);

  MediaErrorKind kind() const { return static_cast<MediaErrorKind>(payload_.index()); }
  const Payload& payload() const { return payload_; }

  // The display text: "media error: No such file or directory", ...
  std::string message() const;
  // "Encoder(\"x\")", "Platform(PlatformError { code: -2, text: \"No such file or directory\" })", ...
  std::string debug() const;

  // An orv::Error of kind MediaErrorKind with the display text.
  orv::Error to_error() const { return orv::Error(kind(), message()); }
  operator orv::Error() const { return to_error(); }  // NOLINT: errors pass up into orv::Result

  friend bool operator==(const MediaError&, const MediaError&) = default;

 private:
  explicit MediaError(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

template <class T>
using Result = std::expected<T, MediaError>;

}  // namespace orv::media
