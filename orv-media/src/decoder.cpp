// The decoder's portable rules: output sizes, matrices, seek positions, the fixed-point
// 4:2:0 conversion, and the WAV reader and writer.
#include <orv/media/decoder.hpp>

#include <fmt/format.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>

#include "wav.hpp"

namespace orv::media {

namespace decoder {

// Fits a picture to max_width and keeps its aspect ratio, both sides rounded down to even. 1920 x
// 1080 at most 500 wide gives 1080 * 500 / 1920 = 281, then 280, so 500 x 280. The product is
// taken in 64 bits because two 32-bit sides can overflow 32.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_width) {
  // A picture that already fits is returned as it is, odd sides included. Past this line width is
  // greater than max_width, so the division never sees a zero width.
  if (width <= max_width) return {width, height};
  std::uint64_t h = std::uint64_t{height} * max_width / width;
  h &= ~std::uint64_t{1};
  // h is even here, so this raises 0 to 2 and leaves 2 alone: 4000 x 4 at most 1000 wide computes
  // 1, rounds to 0 and ends as 2.
  if (h < 3) h = 2;
  return {max_width & ~1u, static_cast<std::uint32_t>(h)};
}

// A matrix named by the stream wins; without one the picture size decides. Untagged 1280 x 720
// gets kBt709, untagged 720 x 576 gets kBt601. The size meant is the source's, so
// VideoDecoder::open passes the unscaled one.
YuvCoefficients coefficients_for(std::optional<YuvMatrix> tag, std::uint32_t width, std::uint32_t height) {
  if (tag) return *tag == YuvMatrix::Bt709 ? kBt709 : kBt601;
  return (width >= 721 || height >= 577) ? kBt709 : kBt601;
}

// Seconds to 100 ns ticks, truncated: 1.5 gives 15,000,000. NaN and negative times become 0 and
// huge ones saturate, because casting a double that std::int64_t cannot hold is undefined
// behaviour.
std::int64_t seek_position(double t) {
  if (std::isnan(t) || t <= 0) return 0;
  const double ticks = t * 1e7;
  // 2^63 as a double; anything at or above it saturates.
  if (ticks >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(ticks);
}

namespace {

// Rows per parallel task. Each task writes only its own output rows, so this sets the grain of the
// work and not the resulting picture.
constexpr std::uint32_t kChunkRows = 32;

// Clamps before narrowing; a plain cast would wrap 256 to 0 and turn the brightest pixels dark.
inline std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

// One output row: pixel pairs share the chroma of u[i * Step] and v[i * Step].
template <std::size_t Step>
__attribute__((always_inline)) inline void convert_row(const YuvCoefficients& c, const std::uint8_t* __restrict y,
                                                       const std::uint8_t* __restrict u,
                                                       const std::uint8_t* __restrict v, std::uint32_t pairs,
                                                       std::uint8_t* __restrict out) {
  // All sums are fixed point with 16 fraction bits, taken off by the >> 16 below.
  const std::int32_t r_v = c.r_v, g_u = c.g_u, g_v = c.g_v, b_u = c.b_u;  // kept in registers
  for (std::uint32_t i = 0; i < pairs; ++i) {
    // Chroma is stored with 128 as its zero, so a grey pixel has cb and cr of 0 and adds nothing
    // to the luma.
    const std::int32_t cb = static_cast<std::int32_t>(u[i * Step]) - 128;
    const std::int32_t cr = static_cast<std::int32_t>(v[i * Step]) - 128;
    const std::int32_t dr = r_v * cr;
    const std::int32_t dg = g_u * cb + g_v * cr;
    const std::int32_t db = b_u * cb;
    // The constant is 16 * 76309 - 32768: it subtracts the black level of 16 and adds one half for
    // rounding. Luma 16 gives 32768, which shifts to 0; luma 235 gives 16744439, which shifts to
    // 255.
    const std::int32_t l0 = 76309 * static_cast<std::int32_t>(y[2 * i]) - 1188176;
    const std::int32_t l1 = 76309 * static_cast<std::int32_t>(y[2 * i + 1]) - 1188176;
    std::uint8_t* p = out + 8 * i;
    p[0] = clamp_byte((l0 + dr) >> 16);
    // The green terms are summed as positive amounts and subtracted, unlike red and blue. Sums
    // below zero stay negative through the shift and are clamped to 0.
    p[1] = clamp_byte((l0 - dg) >> 16);
    p[2] = clamp_byte((l0 + db) >> 16);
    p[3] = 255;
    p[4] = clamp_byte((l1 + dr) >> 16);
    p[5] = clamp_byte((l1 - dg) >> 16);
    p[6] = clamp_byte((l1 + db) >> 16);
    p[7] = 255;
  }
}

// Rows of interleaved (NV12, Step 2) and planar (Step 1) chroma, also built for AVX2, which
// the vectoriser uses where the processor has it.
template <std::size_t Step>
void convert_row_plain(const YuvCoefficients& c, const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                       std::uint32_t pairs, std::uint8_t* out) {
  convert_row<Step>(c, y, u, v, pairs, out);
}
// The forced inlining compiles the shared row body a second time under this target. It may only be
// called on a processor with AVX2, which row_converter checks.
template <std::size_t Step>
__attribute__((target("avx2"))) void convert_row_avx2(const YuvCoefficients& c, const std::uint8_t* y,
                                                      const std::uint8_t* u, const std::uint8_t* v, std::uint32_t pairs,
                                                      std::uint8_t* out) {
  convert_row<Step>(c, y, u, v, pairs, out);
}
using RowFn = void (*)(const YuvCoefficients&, const std::uint8_t*, const std::uint8_t*, const std::uint8_t*,
                       std::uint32_t, std::uint8_t*);
// Picks the row function once per Step; later calls reuse the stored pointer. Initialisation of a
// function-local static is thread-safe, so decoders on several threads may reach it together.
template <std::size_t Step>
RowFn row_converter() {
  static const RowFn fn = __builtin_cpu_supports("avx2") ? convert_row_avx2<Step> : convert_row_plain<Step>;
  return fn;
}

// One description for both chroma layouts, so that convert_420 needs a single loop. For
// interleaved chroma u and v view the same bytes, with v starting one byte later.
struct Planes {
  std::span<const std::uint8_t> y, u, v;
  std::size_t y_pitch = 0, uv_pitch = 0;
  std::size_t step = 1;      // bytes from one chroma sample to the next of its plane
  std::size_t uv_width = 0;  // bytes a chroma row must hold
};

// Returns tightly packed RGBA, four bytes per pixel with no row padding. The buffer starts zeroed,
// so whatever is not converted stays transparent black: rows the planes are too short for, and the
// last column of an odd width, since only whole pairs are converted.
std::vector<std::uint8_t> convert_420(const YuvCoefficients& c, const Planes& p, std::uint32_t width,
                                      std::uint32_t height) {
  std::vector<std::uint8_t> out(std::size_t{width} * height * 4);
  if (width == 0 || height == 0) return out;
  const std::uint32_t pairs = width / 2;
  const std::size_t y_need = std::size_t{pairs} * 2;
  // Rounded up so that a partial last chunk is counted: 1080 rows make 34 chunks, the last with 24
  // rows.
  const std::size_t chunks = (std::size_t{height} + kChunkRows - 1) / kChunkRows;
  // Chosen once per picture, outside the loop. The template step must agree with p.step, as the
  // row function never looks at Planes.
  const RowFn convert = p.step == 2 ? row_converter<2>() : row_converter<1>();
  // Chunks share only read-only input and write separate rows of out, so they need no lock.
  tbb::parallel_for(std::size_t{0}, chunks, [&](std::size_t chunk) {
    const std::size_t first = chunk * kChunkRows;
    const std::size_t last = std::min<std::size_t>(first + kChunkRows, height);
    for (std::size_t row = first; row < last; ++row) {
      const std::size_t yo = row * p.y_pitch;
      // Two luma rows share one chroma row: rows 0 and 1 read chroma row 0, and the last row of a
      // 5-row picture reads chroma row 2.
      const std::size_t co = (row / 2) * p.uv_pitch;
      // Checked before any pointer is formed, so a plane shorter than its pitch and height suggest
      // costs rows of the picture instead of a read past its end.
      if (yo + y_need > p.y.size() || co + p.uv_width > p.u.size() || co + p.uv_width > p.v.size()) continue;
      auto* dst = out.data() + row * std::size_t{width} * 4;
      convert(c, p.y.data() + yo, p.u.data() + co, p.v.data() + co, pairs, dst);
    }
  });
  return out;
}

}  // namespace

// Y and the interleaved UV plane must share one pitch, as there is only one parameter for it.
std::vector<std::uint8_t> nv12_to_rgba(const YuvCoefficients& c, std::span<const std::uint8_t> y,
                                       std::span<const std::uint8_t> uv, std::size_t pitch, std::uint32_t width,
                                       std::uint32_t height) {
  Planes p;
  p.y = y;
  p.u = uv;
  // subspan(1) on an empty span is undefined behaviour, hence the test.
  p.v = uv.empty() ? uv : uv.subspan(1);
  p.y_pitch = pitch;
  p.uv_pitch = pitch;
  p.step = 2;
  // U of the last pair sits at 2 * (pairs - 1), its V one byte later.
  p.uv_width = width / 2 == 0 ? 0 : std::size_t{width / 2} * 2 - 1;
  return convert_420(c, p, width, height);
}

// The two chroma planes share one pitch, which may differ from the luma pitch. A chroma row must
// hold one byte per pixel pair.
std::vector<std::uint8_t> yuv420p_to_rgba(const YuvCoefficients& c, std::span<const std::uint8_t> y,
                                          std::size_t y_pitch, std::span<const std::uint8_t> u,
                                          std::span<const std::uint8_t> v, std::size_t uv_pitch, std::uint32_t width,
                                          std::uint32_t height) {
  Planes p;
  p.y = y;
  p.u = u;
  p.v = v;
  p.y_pitch = y_pitch;
  p.uv_pitch = uv_pitch;
  p.step = 1;
  p.uv_width = width / 2;
  return convert_420(c, p, width, height);
}

// ---------------------------------------------------------------------------------------
// WAV files

namespace {

// Size of the stdio buffers and of the sample buffers. It must hold at least one 8-byte sample, or
// read_samples would compute reads of zero bytes and never finish.
constexpr std::size_t kIoBuffer = 8192;

std::unexpected<MediaError> wav_fail(WavErrorKind kind, std::string text) {
  return std::unexpected(MediaError::wav(kind, std::move(text)));
}
// Call it straight after the failing call, since errno may be overwritten by the next one. In a
// return statement it runs before the caller's File closes, so the close cannot change the text.
std::unexpected<MediaError> io_fail() { return wav_fail(WavErrorKind::Io, std::strerror(errno)); }

// WAV numbers are little-endian; building them byte by byte works at odd addresses and on any host
// byte order.
std::uint16_t u16_at(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t u32_at(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}
// Only the low 16 bits of v are stored.
void put_u16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put_u32(std::uint8_t* p, std::uint32_t v) {
  put_u16(p, v & 0xFFFF);
  put_u16(p + 2, v >> 16);
}

// Reads exactly n bytes; false at the end of the stream or on an error.
bool read_exact(std::FILE* f, std::uint8_t* p, std::size_t n) { return std::fread(p, 1, n, f) == n; }

// The tail of the KSDATAFORMAT_SUBTYPE GUIDs for PCM (1) and IEEE float (3).
constexpr std::array<std::uint8_t, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Once parse_fmt has returned one, channels, rate and block_align are nonzero and bits is 8, 16,
// 24, 32 or 64. read_samples divides by block_align and by the sample size on the strength of
// that.
struct WavFormat {
  bool is_float = false;
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t bits = 0;  // container bits per sample
};

// d must point at 40 readable bytes, zero-filled past the end of the chunk. len is the length the
// chunk claims, at least 16 by the caller's check.
Result<WavFormat> parse_fmt(const std::uint8_t* d, std::uint32_t len) {
  WavFormat w;
  std::uint16_t tag = u16_at(d);
  w.channels = u16_at(d + 2);
  w.rate = u32_at(d + 4);
  w.block_align = u16_at(d + 12);
  w.bits = u16_at(d + 14);
  // In an extensible chunk the sub-format GUID holds the real tag: its first two bytes are the tag
  // at offset 24, and the other 14 must match kSubFormatTail. From there both header forms share
  // the checks below.
  if (tag == 0xFFFE) {
    if (len < 40 || u16_at(d + 16) < 22) return wav_fail(WavErrorKind::Format, "invalid extensible fmt chunk");
    // The valid bits are checked but not kept. A 24-bit sample in a 32-bit container is read and
    // scaled as 32 bits.
    const std::uint16_t valid = u16_at(d + 18);
    if (valid == 0 || valid > w.bits) return wav_fail(WavErrorKind::Format, "invalid valid bits per sample");
    if (!std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), d + 26)) {
      return wav_fail(WavErrorKind::Unsupported, "unsupported sub format");
    }
    tag = u16_at(d + 24);
  }
  if (tag == 1) {
    w.is_float = false;
  } else if (tag == 3) {
    w.is_float = true;
  } else {
    return wav_fail(WavErrorKind::Unsupported, fmt::format("unsupported format tag {}", tag));
  }
  if (w.channels == 0) return wav_fail(WavErrorKind::Format, "invalid number of channels");
  if (w.rate == 0) return wav_fail(WavErrorKind::Format, "invalid sample rate");
  const bool bits_ok =
      w.is_float ? (w.bits == 32 || w.bits == 64) : (w.bits == 8 || w.bits == 16 || w.bits == 24 || w.bits == 32);
  if (!bits_ok) return wav_fail(WavErrorKind::Unsupported, fmt::format("unsupported bits per sample {}", w.bits));
  // Stereo at 16 bits must give 4. The product is formed in 32 bits because 65535 channels of 8
  // bytes do not fit in 16. This also keeps block_align from being 0.
  if (std::uint32_t{w.block_align} != std::uint32_t{w.channels} * (w.bits / 8)) {
    return wav_fail(WavErrorKind::Format, "invalid block align");
  }
  return w;
}

// Integer samples are scaled by their negative full scale, giving -1 up to just below 1: 16-bit
// -32768 becomes -1.0 and 16384 becomes 0.5. Float samples pass through without clamping. p must
// hold bits / 8 bytes.
float sample_at(const WavFormat& w, const std::uint8_t* p) {
  switch (w.bits) {
    case 8:
      // 8-bit WAV samples are unsigned with silence at 128, unlike the wider signed ones.
      return static_cast<float>(static_cast<int>(p[0]) - 128) * (1.0f / 128.0f);
    case 16:
      return static_cast<float>(static_cast<std::int16_t>(u16_at(p))) * (1.0f / 32768.0f);
    case 24: {
      std::int32_t v = static_cast<std::int32_t>(p[0] | (p[1] << 8) | (p[2] << 16));
      // Extends the sign of the 24-bit value by hand: 0xFFFFFF is 16777215, less 16777216 gives
      // -1.
      if ((v & 0x800000) != 0) v -= 0x1000000;
      return static_cast<float>(v) * (1.0f / 8388608.0f);
    }
    case 32:
      if (w.is_float) {
        float f;
        // Copied because p need not be aligned for a float.
        std::memcpy(&f, p, 4);
        return f;
      }
      return static_cast<float>(static_cast<std::int32_t>(u32_at(p))) * (1.0f / 2147483648.0f);
    // parse_fmt lets only 64-bit float reach this case.
    default: {
      double d;
      std::memcpy(&d, p, 8);
      return static_cast<float>(d);
    }
  }
}

// Bytes left in the stream after the current position, when it can be told.
std::optional<std::uint64_t> bytes_left(std::FILE* f) {
  // ftell fails on a pipe, which gives nullopt rather than an error. On success the read position
  // is put back where it was.
  const long here = std::ftell(f);
  if (here < 0 || std::fseek(f, 0, SEEK_END) != 0) return std::nullopt;
  const long end = std::ftell(f);
  if (std::fseek(f, here, SEEK_SET) != 0 || end < here) return std::nullopt;
  return static_cast<std::uint64_t>(end - here);
}

// Reads the data chunk from the current position into interleaved floats, in file order.
Result<std::vector<float>> read_samples(std::FILE* f, const WavFormat& w, std::uint32_t data_len) {
  const std::size_t bytes_per_sample = w.bits / 8;
  // Drops a trailing partial frame, so the sample count is a multiple of the channels: 10 bytes at
  // a block_align of 4 read as 8.
  const std::uint64_t want = std::uint64_t{data_len} / w.block_align * w.block_align;
  // Room for what the file really holds, never for what a header merely claims.
  const auto left = bytes_left(f);
  if (left && *left < want) return wav_fail(WavErrorKind::Io, "unexpected end of the file");
  std::vector<float> samples;
  // A stream that cannot tell its size (a pipe) grows the buffer as samples arrive.
  if (left) samples.reserve(static_cast<std::size_t>(want / bytes_per_sample));
  std::array<std::uint8_t, kIoBuffer> buf;
  std::uint64_t done = 0;
  while (done < want) {
    // A whole number of samples per read.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(want - done, kIoBuffer / bytes_per_sample * bytes_per_sample));
    if (!read_exact(f, buf.data(), n)) {
      if (std::ferror(f)) return io_fail();
      return wav_fail(WavErrorKind::Io, "unexpected end of the file");
    }
    for (std::size_t i = 0; i < n; i += bytes_per_sample) samples.push_back(sample_at(w, buf.data() + i));
    done += n;
  }
  return samples;
}

}  // namespace

// Walks the chunks in file order and returns at the first data chunk, without reading what follows
// it. The fmt chunk must come before it. The overall size in the RIFF header is not checked.
Result<core::DecodedAudio> read_wav_stream(std::FILE* f) {
  std::uint8_t head[12];
  if (!read_exact(f, head, 12)) {
    if (std::ferror(f)) return io_fail();
    return wav_fail(WavErrorKind::Format, "no RIFF tag found");
  }
  if (std::memcmp(head, "RIFF", 4) != 0) return wav_fail(WavErrorKind::Format, "no RIFF tag found");
  if (std::memcmp(head + 8, "WAVE", 4) != 0) return wav_fail(WavErrorKind::Format, "no WAVE tag found");

  std::optional<WavFormat> format;
  for (;;) {
    std::uint8_t chunk[8];
    if (!read_exact(f, chunk, 8)) {
      if (std::ferror(f)) return io_fail();
      return wav_fail(WavErrorKind::Format, format ? "no data chunk found" : "no fmt chunk found");
    }
    const std::uint32_t len = u32_at(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (format) return wav_fail(WavErrorKind::Format, "duplicate fmt chunk");
      if (len < 16) return wav_fail(WavErrorKind::Format, "invalid fmt chunk size");
      // The fields this reader knows, then whatever follows is passed over.
      std::array<std::uint8_t, 40> d{};
      // At most 40 bytes are stored, however long the chunk claims to be; the zero fill covers a
      // shorter one.
      const std::uint32_t keep = std::min<std::uint32_t>(len, 40);
      if (!read_exact(f, d.data(), keep)) {
        if (std::ferror(f)) return io_fail();
        return wav_fail(WavErrorKind::Format, "unexpected end of the fmt chunk");
      }
      auto parsed = parse_fmt(d.data(), len);
      if (!parsed) return std::unexpected(std::move(parsed).error());
      format = *parsed;
      // Chunks are padded to an even length, and the pad byte is not counted in len. A length of
      // 18 leaves nothing to skip; 41 leaves one unread byte plus one pad byte.
      const std::uint64_t skip = std::uint64_t{len} - keep + (len & 1);
      if (skip != 0 && std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) {
        return wav_fail(WavErrorKind::Format, "no data chunk found");
      }
      continue;
    }
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!format) return wav_fail(WavErrorKind::Format, "no fmt chunk found");
      auto samples = read_samples(f, *format, len);
      if (!samples) return std::unexpected(std::move(samples).error());
      return core::DecodedAudio{std::move(*samples), format->rate, format->channels};
    }
    // An unknown chunk of length 5 is passed over as 6 bytes. On a regular file a seek beyond the
    // end succeeds, and the next chunk header read then reports the missing chunk.
    const std::uint64_t skip = std::uint64_t{len} + (len & 1);
    if (std::fseek(f, static_cast<long>(skip), SEEK_CUR) != 0) {
      return wav_fail(WavErrorKind::Format, format ? "no data chunk found" : "no fmt chunk found");
    }
  }
}

namespace {

// unique_ptr does not call its deleter on null, so a failed fopen needs no special case. The
// result of fclose is dropped here, which is fine for reading; write_wav closes by hand.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

Result<core::DecodedAudio> read_wav(const std::filesystem::path& path) {
  File f(std::fopen(path.c_str(), "rb"));
  if (!f) return io_fail();
  // setvbuf has to come before the first read or write on the stream.
  std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
  return read_wav_stream(f.get());
}

// Writes 16-bit PCM at core::track_rate_hz. The header goes out with zero sizes, then the samples,
// and the sizes are filled in last. A failure on the way leaves a partial file behind.
Result<void> write_wav(const std::filesystem::path& path, const core::AudioTrack& track) {
  const std::uint32_t channels = track.channels == 0 ? 1 : static_cast<std::uint32_t>(track.channels);
  if (channels > 0xFFFF) return wav_fail(WavErrorKind::Unsupported, "too many channels");
  // Only whole frames are written: 7 stereo samples are cut to 6.
  const std::size_t count = track.samples.size() / channels * channels;
  const bool extensible = channels > 2;
  const std::uint32_t fmt_len = extensible ? 40 : 16;
  // 44 bytes for the plain header and 68 for the extensible one.
  const std::uint64_t header = 12 + 8 + fmt_len + 8;
  const std::uint64_t data_len = std::uint64_t{count} * 2;
  // The RIFF size field is 32 bits and counts everything after its own first 8 bytes, hence header
  // - 8. It is checked before the file is opened, so an existing file is not truncated for a track
  // that cannot fit.
  if (header - 8 + data_len > 0xFFFFFFFFull) {
    return wav_fail(WavErrorKind::Unsupported, "too much audio for one WAV file");
  }

  std::array<std::uint8_t, 12 + 8 + 40 + 8> h{};
  std::memcpy(h.data(), "RIFF", 4);  // both sizes are written at the end
  std::memcpy(h.data() + 8, "WAVE", 4);
  std::memcpy(h.data() + 12, "fmt ", 4);
  put_u32(h.data() + 16, fmt_len);
  std::uint8_t* d = h.data() + 20;
  put_u16(d, extensible ? 0xFFFE : 1);
  put_u16(d + 2, channels);
  put_u32(d + 4, core::track_rate_hz);
  put_u32(d + 8, core::track_rate_hz * channels * 2);
  put_u16(d + 12, channels * 2);
  put_u16(d + 14, 16);
  if (extensible) {
    put_u16(d + 16, 22);
    put_u16(d + 18, 16);
    put_u32(d + 20, 0);  // no speaker positions
    put_u16(d + 24, 1);  // PCM
    std::copy(kSubFormatTail.begin(), kSubFormatTail.end(), d + 26);
  }
  std::memcpy(d + fmt_len, "data", 4);

  File f(std::fopen(path.c_str(), "wb"));
  if (!f) return io_fail();
  std::setvbuf(f.get(), nullptr, _IOFBF, kIoBuffer);
  // Only header bytes are written; h has room for the longer form.
  if (std::fwrite(h.data(), 1, header, f.get()) != header) return io_fail();
  std::array<std::uint8_t, kIoBuffer> buf;
  for (std::size_t i = 0; i < count;) {
    const std::size_t n = std::min(count - i, buf.size() / 2);
    for (std::size_t k = 0; k < n; ++k) put_u16(buf.data() + 2 * k, static_cast<std::uint16_t>(track.samples[i + k]));
    if (std::fwrite(buf.data(), 1, 2 * n, f.get()) != 2 * n) return io_fail();
    i += n;
  }
  std::uint8_t size[4];
  // data_len is even, two bytes per sample, so the data chunk needs no pad byte in the file or in
  // this sum.
  put_u32(size, static_cast<std::uint32_t>(header - 8 + data_len));
  if (std::fseek(f.get(), 4, SEEK_SET) != 0 || std::fwrite(size, 1, 4, f.get()) != 4) return io_fail();
  put_u32(size, static_cast<std::uint32_t>(data_len));
  // The data size is the last field of the header: offset 40 in the plain form, 64 in the
  // extensible one.
  if (std::fseek(f.get(), static_cast<long>(header - 4), SEEK_SET) != 0 || std::fwrite(size, 1, 4, f.get()) != 4) {
    return io_fail();
  }
  // Buffered bytes may reach the disk only on close, so a full disk can show up here first.
  // release() hands the stream over so that the deleter does not close it again.
  if (std::fclose(f.release()) != 0) return io_fail();
  return {};
}

}  // namespace decoder

}  // namespace orv::media
