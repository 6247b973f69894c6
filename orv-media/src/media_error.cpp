/*
 * Builds the error values of the media code and turns them into text. The factories store their
 * payload in a variant by index, and message() and debug() switch on kind() and read it back by
 * index. The two numberings must stay in step, or std::get throws. message() gives a prefixed
 * sentence without the numeric code or WAV kind; debug() adds those and escapes the text through
 * quoted().
 */
#include "orv/media/media_error.hpp"

#include <fmt/format.h>

namespace orv::media {

namespace {

// A text in double quotes with quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

std::string_view wav_kind_name(WavErrorKind k) {
  switch (k) {
    case WavErrorKind::Io:
      return "Io";
    case WavErrorKind::Format:
      return "Format";
    case WavErrorKind::Unsupported:
      return "Unsupported";
  }
  return "Format";
}

}  // namespace

MediaError MediaError::platform(int code, std::string text) {
  return MediaError(Payload(std::in_place_index<0>, PlatformError{code, std::move(text)}));
}

MediaError MediaError::encoder(std::string text) {
  return MediaError(Payload(std::in_place_index<1>, std::move(text)));
}

MediaError MediaError::wav(WavErrorKind kind, std::string text) {
  return MediaError(Payload(std::in_place_index<2>, WavError{kind, std::move(text)}));
}

MediaError MediaError::unsupported(std::string text) {
  // Alternatives 1 and 3 are both built from a bare text, so the index, not the type, tells an
  // unsupported medium from an encoder error.
  return MediaError(Payload(std::in_place_index<3>, std::move(text)));
}

std::string MediaError::message() const {
  switch (kind()) {
    case MediaErrorKind::Platform:
      return fmt::format("media error: {}", std::get<0>(payload_).text);
    case MediaErrorKind::Encoder:
      return fmt::format("encoder error: {}", std::get<1>(payload_));
    case MediaErrorKind::Wav:
      return fmt::format("audio file error: {}", std::get<2>(payload_).text);
    case MediaErrorKind::Unsupported:
      return fmt::format("unsupported media: {}", std::get<3>(payload_));
  }
  return {};
}

std::string MediaError::debug() const {
  switch (kind()) {
    case MediaErrorKind::Platform: {
      const auto& p = std::get<0>(payload_);
      return fmt::format("Platform(PlatformError {{ code: {}, text: {} }})", p.code, quoted(p.text));
    }
    case MediaErrorKind::Encoder:
      return fmt::format("Encoder({})", quoted(std::get<1>(payload_)));
    case MediaErrorKind::Wav: {
      const auto& w = std::get<2>(payload_);
      return fmt::format("Wav({}({}))", wav_kind_name(w.kind), quoted(w.text));
    }
    case MediaErrorKind::Unsupported:
      return fmt::format("Unsupported({})", quoted(std::get<3>(payload_)));
  }
  return {};
}

}  // namespace orv::media
