// The GIF encoder: composed RGBA frames quantised to frames with their own palette, and an
// animated GIF89a file that loops forever.
//
//   auto frame = gif::from_rgba(rgba, w, h, gif::kSpeed);     // NeuQuant, no dithering
//   frame->delay_cs = 7;
//   auto out = gif::Writer::create("out.gif", w, h);           // header, screen, global table
//   out->put_loop();                                           // NETSCAPE2.0, loop 0
//   out->put_frame(*frame);                                    // once per frame, in order
//   auto done = std::move(*out).finish();                      // trailer, flush, close
//
// The quantiser is NeuQuant (Anthony Dekker, 1994): a Kohonen network of 256 neurons
// trained on one pixel in `speed`, visited in a prime step so that the samples spread over
// the whole picture, then every pixel mapped to its nearest neuron through the network's
// green index. Output depends on the pixels only: the same frame always gives the same
// palette and indices. Cost: about width * height / speed * 256 distance sums to train, and
// one short index search per pixel.
//
// The writer streams through giflib (gif_giflib.cpp) into its own 8 KiB buffered file. A
// failed write sticks: every later call returns the first error, and finish reports it, so
// a file cut short (a full disk) is never taken for a finished one. A writer released
// without finish ends the stream as finish does, reporting nothing.
#pragma once

#include <orv/base/error.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace orv::media::gif {

enum class GifError : std::uint8_t {
  Io,      // the file could not be created, written or closed: the system's text
  Encode,  // giflib refused a call: its text
  Input,   // a frame that does not fit the call: wrong size, palette or index
};

inline constexpr int kSpeed = 10;     // the sampling factor the exports use
inline constexpr int kMaxSpeed = 30;  // 1 looks at every pixel, 30 at one in thirty
inline constexpr std::size_t kColours = 256;
inline constexpr std::uint8_t kDisposeKeep = 1;    // "do not dispose": the next frame draws over it
inline constexpr std::size_t kBufferBytes = 8192;  // the file's write buffer

// One image of the animation over the whole canvas.
struct GifFrame {
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::vector<std::uint8_t> palette;  // R, G, B per entry; 2, 4, ... or 256 entries
  std::vector<std::uint8_t> indices;  // width * height palette indices, rows top first
  std::uint16_t delay_cs = 0;         // display time in hundredths of a second
  // Graphics control flags.
  std::uint8_t disposal = kDisposeKeep;
  std::optional<std::uint8_t> transparent;  // none: every pixel is opaque
};

// A palette of up to 256 colours learnt from RGB pixels, and the mapping through it.
class NeuQuant {
 public:
  // Trains the network on `rgb` (3 bytes a pixel) at sampling factor `speed` (clamped to
  // 1 .. kMaxSpeed; pictures of fewer than 503 pixels are always read whole).
  NeuQuant(std::span<const std::uint8_t> rgb, int speed);

  // The palette: kColours entries of R, G, B in neuron order.
  std::vector<std::uint8_t> palette() const;
  // The index of the palette colour nearest to (r, g, b) by the sum of channel distances.
  std::uint8_t index_of(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;

 private:
  struct Neuron {
    std::int32_t r, g, b, index;
  };
  std::vector<Neuron> net_;                      // sorted by green once trained
  std::array<std::int32_t, 256> green_index_{};  // first neuron to try for each green
};

// The frame of an opaque RGBA picture (width * height * 4 bytes, rows top first; alpha is
// ignored): NeuQuant palette at `speed`, each pixel its nearest colour, no dithering, no
// transparent index, disposal kDisposeKeep, delay 0. Fails (Input) when a side is 0 or the
// bytes are fewer than the picture needs.
orv::Result<GifFrame> from_rgba(std::span<const std::uint8_t> rgba, std::uint16_t width, std::uint16_t height,
                                int speed = kSpeed);

// The animated file, written in order: create, put_loop, put_frame for each frame, finish.
class Writer {
 public:
  ~Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // Creates or truncates `path` (write only) and starts the stream: "GIF89a", the screen
  // descriptor of width x height and a global table of 2 black entries. Fails with the
  // system's text (Io) when the file cannot be created.
  static orv::Result<std::unique_ptr<Writer>> create(const std::filesystem::path& path, std::uint16_t width,
                                                     std::uint16_t height);

  // The NETSCAPE2.0 application extension with loop count 0: repeat forever.
  orv::Result<void> put_loop();
  // A graphics control extension (the frame's delay, disposal and transparency), an image
  // descriptor over the whole canvas with the frame's palette as local table, and its LZW
  // data. Fails (Input) when the frame's size is not the canvas's or its palette is not a
  // power of two from 2 to 256 entries.
  orv::Result<void> put_frame(const GifFrame& frame);
  // Appends the trailer 0x3B, flushes the buffer and closes the file; any failure on the
  // way, an earlier one included, is returned.
  orv::Result<void> finish() &&;

  struct State;  // gif_giflib.cpp

 private:
  explicit Writer(std::unique_ptr<State> s);
  std::unique_ptr<State> state_;
  std::uint16_t width_ = 0;
  std::uint16_t height_ = 0;
};

}  // namespace orv::media::gif
