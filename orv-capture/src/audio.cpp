/*
 * Records one audio source to a 32-bit float WAV file, or just meters its level when no path is
 * given. AudioCapture::start spawns a thread that opens the device through an AudioHost and
 * reports its start-up result over a one-slot channel, then sleeps until a stop message arrives or
 * the handle is released. Sample callbacks meet that thread in AudioShared, whose state_mutex
 * guards the writer and its timing data. Missing time is filled with silence so that the file
 * keeps pace. On stop the stream goes first, then the file is finalized, and last its header rate
 * is adjusted.
 */
#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/clock.hpp>

#include <fmt/format.h>
#include <fmt/std.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <system_error>

namespace orv::capture {

namespace {

// The WAV header takes 68 bytes of the first fill, so 2031 samples fit before the first flush and
// 2048 in each later one.
constexpr std::size_t kBufferBytes = 8192;
constexpr std::int64_t kSyncIntervalTicks = clock::kTicksPerSecond;  // RIFF sizes rewritten this often

spdlog::logger& logger() { return orv::log::get("orv_capture::audio"); }

void put_u16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t get_u32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::string errno_text() { return std::strerror(errno); }

// Rounds halves away from zero and clamps into [0, 2^32 - 1].
std::uint32_t round_rate(double r) {
  double v = std::round(r);
  if (!(v > 0.0)) return 0;  // also NaN
  if (v >= 4294967295.0) return 0xFFFF'FFFFu;
  return static_cast<std::uint32_t>(v);
}

std::int64_t saturate_i64(double v) {
  if (std::isnan(v)) return 0;
  // This bound is 2^63, the double nearest to the largest int64. Casting a double at or beyond it
  // would be undefined, hence the test with >=.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::uint64_t saturate_u64(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 1.8446744073709552e19) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(v);
}

// Keeps the maximum as float bits in an integer atomic. A failed exchange reloads cur, so the loop
// ends once p is stored or another thread has stored something at least as high. A NaN in the
// level is overwritten, while a NaN p leaves a number as it is.
void raise_level(std::atomic<std::uint32_t>& level, float p) {
  std::uint32_t cur = level.load(std::memory_order_relaxed);
  while (std::bit_cast<float>(cur) < p || std::isnan(std::bit_cast<float>(cur))) {
    if (level.compare_exchange_weak(cur, std::bit_cast<std::uint32_t>(p), std::memory_order_relaxed)) break;
  }
}

// The first error wins, so later failures that follow from it do not hide the cause. on_samples()
// calls this with state_mutex held, so code that holds error_mutex must not go on to take
// state_mutex.
void store_error(AudioShared& shared, const std::string& text) {
  std::lock_guard lock(shared.error_mutex);
  if (!shared.error) shared.error = text;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// WAV file

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint16_t channels, std::uint32_t rate) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  auto* p = h.data();
  std::memcpy(p, "RIFF", 4);
  put_u32(p + 4, 0);  // both lengths are written when the file is finalized
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  put_u32(p + 16, 40);
  put_u16(p + 20, 0xFFFE);
  put_u16(p + 22, channels);
  put_u32(p + 24, rate);
  put_u32(p + 28, rate * channels * 4u);
  put_u16(p + 32, static_cast<std::uint16_t>(channels * 4u));
  put_u16(p + 34, 32);
  put_u16(p + 36, 22);
  put_u16(p + 38, 32);
  unsigned mask_bits = channels < 18 ? channels : 18;
  // One bit per channel from the lowest up: 2 channels give 0x3, 6 give 0x3F. Zero channels are
  // split off because a shift by 32 would be undefined.
  put_u32(p + 40, mask_bits == 0 ? 0 : (0xFFFF'FFFFu >> (32 - mask_bits)));
  static constexpr std::uint8_t kFloatSubtype[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                     0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  std::memcpy(p + 44, kFloatSubtype, 16);
  std::memcpy(p + 60, "data", 4);
  put_u32(p + 64, 0);
  return h;
}

// The header goes into the buffer, not to disk, so the file stays empty until the first flush.
// Zero channels count as one to keep the divisions by block_bytes_ valid.
orv::Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                         std::uint64_t max_data_bytes) {
  WavWriter w;
  w.path_ = path;
  w.file_ = std::fopen(path.c_str(), "wb");
  if (!w.file_) return orv::fail(fmt::format("create {}: {}", path, errno_text()));
  std::setvbuf(w.file_, nullptr, _IONBF, 0);  // our own buffer is the only one
  w.buffer_ = std::make_unique<std::uint8_t[]>(kBufferBytes);
  w.block_bytes_ = std::uint64_t{channels == 0 ? 1u : channels} * 4;
  // Rounded down to whole frames, so that the cap cannot split one: in stereo a limit of 1001
  // bytes becomes 1000.
  w.max_data_bytes_ = std::min(max_data_bytes, kWavMaxDataBytes) / w.block_bytes_ * w.block_bytes_;
  auto header = wav_header(channels, rate);
  std::memcpy(w.buffer_.get(), header.data(), header.size());
  w.buffered_ = header.size();
  return w;
}

// Taking file_ out of the source makes its destructor return early; otherwise both objects would
// close the same handle.
WavWriter::WavWriter(WavWriter&& o) noexcept
    : file_(std::exchange(o.file_, nullptr)),
      path_(std::move(o.path_)),
      buffer_(std::move(o.buffer_)),
      buffered_(std::exchange(o.buffered_, 0)),
      file_bytes_(o.file_bytes_),
      block_bytes_(o.block_bytes_),
      data_bytes_(o.data_bytes_),
      max_data_bytes_(o.max_data_bytes_),
      full_(o.full_) {}

WavWriter& WavWriter::operator=(WavWriter&& o) noexcept {
  if (this != &o) {
    // The file held so far is closed as in the destructor: buffered samples are written, but its
    // length fields are not updated.
    if (file_) {
      (void)flush_buffer();
      std::fclose(file_);
    }
    file_ = std::exchange(o.file_, nullptr);
    path_ = std::move(o.path_);
    buffer_ = std::move(o.buffer_);
    buffered_ = std::exchange(o.buffered_, 0);
    file_bytes_ = o.file_bytes_;
    block_bytes_ = o.block_bytes_;
    data_bytes_ = o.data_bytes_;
    max_data_bytes_ = o.max_data_bytes_;
    full_ = o.full_;
  }
  return *this;
}

WavWriter::~WavWriter() {
  if (!file_) return;
  (void)flush_buffer();  // what was written stays in the file, with lengths of the last sync
  std::fclose(file_);
}

orv::Result<void> WavWriter::flush_buffer() {
  if (buffered_ == 0) return {};
  if (!file_) return orv::fail("wav file is closed");
  const std::size_t n = std::fwrite(buffer_.get(), 1, buffered_, file_);
  // n counts even after a short write, because the cut below is worked out from the bytes that
  // reached the file.
  file_bytes_ += n;
  if (n == buffered_) {
    buffered_ = 0;
    return {};
  }
  // Appending ends here: the samples in the file are cut back to whole frames and the
  // buffered rest is dropped, as at the size cap.
  const std::string text = errno_text();
  std::clearerr(file_);
  buffered_ = 0;
  // From here on write_sample() accepts and drops samples without an error.
  full_ = true;
  if (file_bytes_ >= kWavHeaderBytes) {
    // With 1071 bytes in a stereo file, 1003 follow the header; 1000 are kept and the file is cut
    // to 1068.
    data_bytes_ = (file_bytes_ - kWavHeaderBytes) / block_bytes_ * block_bytes_;
    file_bytes_ = kWavHeaderBytes + data_bytes_;
    std::error_code ec;
    std::filesystem::resize_file(path_, file_bytes_, ec);
    if (ec) logger().warn("{}: cannot cut back to whole frames: {}", path_, ec.message());
  } else {
    data_bytes_ = 0;
  }
  logger().warn("{} could not be written ({}); {} bytes of samples kept, later samples are dropped", path_, text,
                data_bytes_);
  return orv::fail(text);
}

// data_bytes_ counts a sample as soon as it is buffered, so it runs ahead of the file until the
// next flush, and the cap covers buffered samples too.
orv::Result<void> WavWriter::write_sample(float x) {
  if (full_) return {};
  if (data_bytes_ + 4 > max_data_bytes_) {
    full_ = true;
    logger().warn("{} reached the WAV size limit of {} bytes of samples; later samples are dropped", path_,
                  max_data_bytes_);
    return {};
  }
  // The flush comes before the copy. If it fails, this sample is not counted and data_bytes_ keeps
  // the value that flush_buffer() set.
  if (buffered_ + 4 > kBufferBytes) ORV_CHECK(flush_buffer());
  std::memcpy(buffer_.get() + buffered_, &x, 4);  // little-endian host
  buffered_ += 4;
  data_bytes_ += 4;
  return {};
}

// Call after flush_buffer(), as data_bytes_ includes buffered samples. The RIFF length leaves out
// its own 8 bytes: 68 + len - 8 = 60 + len. The last seek returns to the end so that the next
// flush appends; without it samples would overwrite the start of the data.
orv::Result<void> WavWriter::write_sizes() {
  std::uint8_t riff[4];
  std::uint8_t data[4];
  auto len = static_cast<std::uint32_t>(data_bytes_);
  put_u32(riff, 60 + len);
  put_u32(data, len);
  if (std::fseek(file_, 4, SEEK_SET) != 0 || std::fwrite(riff, 1, 4, file_) != 4 ||
      std::fseek(file_, 64, SEEK_SET) != 0 || std::fwrite(data, 1, 4, file_) != 4 ||
      std::fseek(file_, 0, SEEK_END) != 0) {
    return orv::fail(errno_text());
  }
  return {};
}

orv::Result<void> WavWriter::sync_sizes() {
  if (!file_) return orv::fail("wav file is closed");
  auto r = flush_buffer();
  auto sizes = write_sizes();  // also after a failed write: the sizes of what the file holds
  return r ? sizes : r;
}

// file_ is cleared even when a step fails, so the destructor does not close it again and a second
// call reports a closed file. The first error is the one returned, but the later steps still run.
orv::Result<void> WavWriter::finalize() {
  if (!file_) return orv::fail("wav file is closed");
  auto r = flush_buffer();
  if (auto sizes = write_sizes(); r) r = std::move(sizes);
  if (std::fclose(std::exchange(file_, nullptr)) != 0 && r) r = orv::fail(errno_text());
  return r;
}

// Compares the frames counted, silence included, with the clock time they span. For a nominal
// 48000 Hz, 4802400 frames over 100 s measure 48024 Hz, 0.05 % off, and the result is 48024. At 30
// s or less, or when the measurement is 0.5 % or more away, the nominal rate stays.
std::uint32_t corrected_rate(double rate, std::optional<std::int64_t> first_tick,
                             std::optional<std::pair<std::int64_t, std::uint64_t>> last_end) {
  std::uint32_t r = round_rate(rate);
  if (first_tick && last_end) {
    double elapsed = static_cast<double>(last_end->first - *first_tick) / clock::kTicksPerSecond;
    if (elapsed > 30.0) {
      double measured = static_cast<double>(last_end->second) / std::max(elapsed, 0.001);
      if (std::abs(measured / rate - 1.0) < 0.005) r = round_rate(measured);
    }
  }
  return r;
}

// Needs a finished file, since it opens the path on a handle of its own. A file without "fmt " at
// offset 12 is left as it is and counts as success, as does one that already has this rate.
orv::Result<void> correct_header_rate(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t channels) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (!f) return orv::fail(fmt::format("open {}: {}", path, errno_text()));
  std::uint8_t head[28];
  orv::Result<void> r;
  if (std::fread(head, 1, sizeof head, f) != sizeof head) {
    r = orv::fail(fmt::format("read {}: {}", path, std::ferror(f) ? errno_text() : "file too short"));
  } else if (std::memcmp(head + 12, "fmt ", 4) == 0 && get_u32(head + 24) != rate) {
    std::uint8_t rates[8];
    put_u32(rates, rate);
    put_u32(rates + 4, static_cast<std::uint32_t>(rate * static_cast<std::uint32_t>(channels) * 4u));
    // C requires a seek between reading and writing an update stream. One 8-byte write covers the
    // sample rate at 24 and the byte rate at 28, so the two stay in agreement.
    if (std::fseek(f, 24, SEEK_SET) != 0 || std::fwrite(rates, 1, 8, f) != 8) {
      r = orv::fail(fmt::format("write {}: {}", path, errno_text()));
    }
  }
  if (std::fclose(f) != 0 && r) r = orv::fail(fmt::format("close {}: {}", path, errno_text()));
  return r;
}

// ---------------------------------------------------------------------------------------
// Backend texts

std::string_view sample_format_name(SampleFormat f) {
  // Indexed by the enumerator's value, so the order here must follow SampleFormat.
  static constexpr std::string_view kNames[] = {"I8",  "I16", "I24", "I32", "I64",   "U8",     "U16",   "U24",
                                                "U32", "U64", "F32", "F64", "DsdU8", "DsdU16", "DsdU32"};
  auto i = static_cast<std::size_t>(f);
  return i < std::size(kNames) ? kNames[i] : "unknown";
}

std::string_view describe(StreamErrorKind kind) {
  switch (kind) {
    case StreamErrorKind::BufferOverrun:
      return "the capture buffer overflowed and samples were lost";
    case StreamErrorKind::DeviceUnavailable:
      return "the requested device is no longer available";
    case StreamErrorKind::Backend:
      break;
  }
  return "the audio server reported an error";
}

// ---------------------------------------------------------------------------------------
// Callbacks

namespace audio {

template <class T>
void on_samples(AudioShared& shared, std::span<const T> samples, DeviceTime time) {
  // Nanoseconds to ticks of 100 ns: 2 s and 500 ns give 20000005.
  const std::int64_t e = (time.seconds * 1'000'000'000 + time.nanoseconds) / 100;
  float p = 0.0f;
  {
    std::lock_guard lock(shared.state_mutex);
    if (shared.state) {
      AudioFileState& st = *shared.state;
      // set_up() stores at least 1 channel, so this cannot divide by zero.
      const std::uint64_t n = samples.size() / st.channels;
      const std::int64_t d = saturate_i64(static_cast<double>(n) / st.rate * clock::kTicksPerSecond);
      // Loopback takes its start from the capture clock, as if the chunk ended now; a microphone
      // uses the time the device gave.
      const std::int64_t s = shared.loopback ? clock::now() - d : e;
      if (!st.first_tick) {
        st.first_tick = s;
        st.last_sync_tick = s;
      }
      // Frames the file should hold by s, less those counted. At 48 kHz, 2 s after the first tick
      // with 90000 frames counted, 6000 are missing. That is under the 12000 of the quarter-second
      // threshold, so nothing is added. But if more than 60 ms lie between the last chunk's device
      // end and this one's start, the threshold is 0 and 6000 frames of silence go in. A negative
      // deficit adds nothing.
      const double deficit = static_cast<double>(s - *st.first_tick) / clock::kTicksPerSecond * st.rate -
                             static_cast<double>(st.frames_written);
      double threshold = 0.25 * st.rate;
      if (st.prev_device_end) {
        double gap = static_cast<double>(e - *st.prev_device_end) / clock::kTicksPerSecond;
        if (gap > 0.06) threshold = 0.0;
      }
      st.prev_device_end = e + d;
      const std::uint64_t z = deficit > threshold ? saturate_u64(std::round(deficit)) : 0;
      // Frames count even when a full writer drops them, so the deficit and corrected_rate()
      // follow time, not file size.
      st.frames_written += n + z;
      st.last_end = {s + d, st.frames_written};

      // Silence goes in ahead of the chunk, since it stands for the time before it. Stopping at
      // full() keeps a long gap from looping over samples that would be dropped, with the lock
      // held.
      for (std::uint64_t i = 0; i < z * st.channels && !st.writer.full(); ++i) (void)st.writer.write_sample(0.0f);
      for (T v : samples) {
        float x = to_float(v);
        if (auto r = st.writer.write_sample(x); !r) store_error(shared, r.error().to_string());
        float a = std::abs(x);
        // A NaN sample fails this comparison and leaves the peak alone.
        if (a > p) p = a;
      }
      if (s - st.last_sync_tick >= kSyncIntervalTicks) {
        st.last_sync_tick = s;
        if (auto r = st.writer.sync_sizes(); !r) store_error(shared, r.error().to_string());
      }
    } else {
      for (T v : samples) {
        float a = std::abs(to_float(v));
        if (a > p) p = a;
      }
    }
    raise_level(shared.level, p);
  }
}

// Other translation units can link against these three sample types, the ones that set_up() lets
// through.
template void on_samples<std::int16_t>(AudioShared&, std::span<const std::int16_t>, DeviceTime);
template void on_samples<std::int32_t>(AudioShared&, std::span<const std::int32_t>, DeviceTime);
template void on_samples<float>(AudioShared&, std::span<const float>, DeviceTime);

// An overrun is not kept as an error: the lost time shows in the next chunk's device time, and
// on_samples() pads it where its threshold is passed. Other errors are recorded but do not end the
// track.
void on_stream_error(AudioShared& shared, const StreamError& error) {
  if (error.kind == StreamErrorKind::BufferOverrun) return;
  std::string text = error.message ? *error.message : std::string(describe(error.kind));
  logger().warn("audio stream: {}", text);
  store_error(shared, text);
}

}  // namespace audio

// ---------------------------------------------------------------------------------------
// The track

namespace {

using Startup = orv::Sender<orv::Result<void>>;

// A microphone that is named but absent falls back to the default input; the error with its name
// appears when there is no default either.
orv::Result<AudioDevice> pick_device(AudioHost& host, const AudioSource& source) {
  if (std::holds_alternative<AudioSource::System>(source.value)) {
    ORV_TRY(out, host.default_output());
    if (!out) return orv::fail("no output device for system audio");
    return *out;
  }
  const auto& mic = std::get<AudioSource::Mic>(source.value);
  if (mic.device) {
    ORV_TRY(devices, host.devices());
    for (auto& d : devices) {
      if (d.capture && d.name && *d.name == *mic.device) return d;
    }
  }
  ORV_TRY(in, host.default_input());
  if (!in) return orv::fail(mic.device ? fmt::format("microphone {} not found", *mic.device) : "no microphone");
  return *in;
}

// Steps that may fail before the stream runs; each failure goes back to start().
orv::Result<std::unique_ptr<AudioStream>> set_up(AudioHost& host, const AudioSource& source,
                                                 const std::optional<std::filesystem::path>& path,
                                                 const std::shared_ptr<AudioShared>& shared) {
  ORV_TRY(device, pick_device(host, source));
  ORV_TRY(config, shared->loopback ? host.default_output_config(device) : host.default_input_config(device));

  if (path) {
    ORV_TRY(writer, WavWriter::create(*path, config.channels, config.rate));
    AudioFileState st{
        .first_tick = {},
        .last_end = {},
        .prev_device_end = {},
        .rate = static_cast<double>(config.rate),
        .frames_written = 0,
        .writer = std::move(writer),
        .channels = std::max<std::uint64_t>(config.channels, 1),
        .last_sync_tick = 0,
    };
    // The state has to be in place before play(), because a callback that finds none just meters
    // the level, and its samples would be missing from the file.
    std::lock_guard lock(shared->state_mutex);
    shared->state = std::move(st);
  }

  if (config.format != SampleFormat::I16 && config.format != SampleFormat::I32 && config.format != SampleFormat::F32) {
    std::string name = config.format_name.empty() ? std::string(sample_format_name(config.format)) : config.format_name;
    return orv::fail(fmt::format("unsupported sample format {}", name));
  }
  std::weak_ptr<AudioShared> weak = shared;  // the stream never outlives the thread, but stays harmless if it did
  DataCallback on_data = [weak](SampleSpan samples, DeviceTime time) {
    if (auto sh = weak.lock()) std::visit([&](auto span) { audio::on_samples(*sh, span, time); }, samples);
  };
  ErrorCallback on_error = [weak](const StreamError& err) {
    if (auto sh = weak.lock()) audio::on_stream_error(*sh, err);
  };
  ORV_TRY(stream, host.build_input_stream(device, config, std::move(on_data), std::move(on_error)));
  if (auto r = stream->play(); !r) {
    stream.reset();
    return std::unexpected(std::move(r).error());
  }
  return stream;
}

// Runs on the orv-audio thread, from opening the host to correcting the header. Each return during
// start-up is preceded by one result, which start() is blocked on; an exception drops the sender
// instead, and start() sees the channel close.
orv::Result<std::int64_t> thread_main(AudioSource source, std::optional<std::filesystem::path> path,
                                      std::shared_ptr<AudioShared> shared, orv::Receiver<AudioStop> commands,
                                      Startup startup, AudioHostFactory factory) {
  auto host = factory();
  if (!host) {
    startup.send(std::unexpected(host.error()));
    return std::unexpected(std::move(host).error());
  }
  auto stream = set_up(**host, source, path, shared);
  if (!stream) {
    {
      std::lock_guard lock(shared->state_mutex);
      shared->state.reset();  // the file keeps its header and no samples
    }
    startup.send(std::unexpected(stream.error()));
    return std::unexpected(std::move(stream).error());
  }
  startup.send({});
  startup.reset();

  (void)commands.recv();  // the stop message, or the handle was released

  // The stream goes before the host, whose loop and context it borrows, and before the state is
  // taken, so that no callback comes in while the file is finalized.
  stream->reset();
  host->reset();
  std::optional<AudioFileState> st;
  {
    std::lock_guard lock(shared->state_mutex);
    // Moving from an optional leaves it engaged, so the reset is needed to mark the state as gone.
    st = std::move(shared->state);
    shared->state.reset();
  }
  if (!st) return 0;
  if (auto r = st->writer.finalize(); !r) return std::unexpected(std::move(r.error()).add_context("finalize wav"));
  if (path) {
    // finalize() has closed the file by now, so the header can be patched through a second handle.
    std::uint32_t rate = corrected_rate(st->rate, st->first_tick, st->last_end);
    ORV_CHECK(correct_header_rate(*path, rate, st->channels));
  }
  return st->first_tick.value_or(0);
}

}  // namespace

orv::Result<AudioCapture> AudioCapture::start(AudioSource source, std::optional<std::filesystem::path> path) {
  return start(std::move(source), std::move(path), connect_pulse);
}

// Blocks until the thread reports that the stream runs or has failed, so errors in device choice
// or file creation come back here and not from stop().
orv::Result<AudioCapture> AudioCapture::start(AudioSource source, std::optional<std::filesystem::path> path,
                                              AudioHostFactory host) {
  auto [cmd_tx, cmd_rx] = orv::bounded_channel<AudioStop>(1);
  auto [up_tx, up_rx] = orv::bounded_channel<orv::Result<void>>(1);
  auto shared = std::make_shared<AudioShared>();
  // Read here because source is moved into the thread below.
  shared->loopback = std::holds_alternative<AudioSource::System>(source.value);
  // Shared, so that a detached thread can still store its result after the handle is gone. stop()
  // reads it after join(), so it needs no lock.
  auto outcome = std::make_shared<Outcome>();

  AudioCapture cap;
  try {
    cap.thread_ = orv::base::spawn(
        "orv-audio",
        [outcome](AudioSource src, std::optional<std::filesystem::path> p, std::shared_ptr<AudioShared> sh,
                  orv::Receiver<AudioStop> rx, Startup up, AudioHostFactory f) {
          try {
            outcome->result =
                thread_main(std::move(src), std::move(p), std::move(sh), std::move(rx), std::move(up), std::move(f));
          } catch (...) {
            outcome->result.reset();  // stop() reports the panic
          }
        },
        std::move(source), path, shared, std::move(cmd_rx), std::move(up_tx), std::move(host));
  } catch (const std::system_error& e) {
    return orv::fail(e.code().message());
  }

  auto started = up_rx.recv();
  if (!started || !*started) {
    // Detached, not joined: the thread may still be closing the host, and its result has nothing
    // more to tell.
    cap.thread_.detach();
    if (!started) return orv::fail("audio thread ended");
    return std::unexpected(std::move(*started).error());
  }
  cap.commands_ = std::move(cmd_tx);
  cap.path_ = path.value_or(std::filesystem::path{});
  cap.shared_ = std::move(shared);
  cap.outcome_ = std::move(outcome);
  return cap;
}

// Uses up the handle. Returns the path, empty when none was given, and the start tick of the first
// chunk, or 0 when no samples were recorded.
orv::Result<std::pair<std::filesystem::path, std::int64_t>> AudioCapture::stop() && {
  commands_.send(AudioStop{});  // false when orv-audio already ended
  commands_.reset();
  // The join waits until the file is finalized and its header corrected, and must come before
  // outcome_ is read.
  if (thread_.joinable()) thread_.join();
  if (!outcome_ || !outcome_->result) return orv::fail("audio thread panicked");
  orv::Result<std::int64_t>& result = *outcome_->result;
  if (!result) return std::unexpected(std::move(result).error());
  return std::pair{path_, *result};
}

// Swapping in 0 makes each call return the peak since the one before.
float AudioCapture::take_level() {
  return std::bit_cast<float>(shared_->level.exchange(std::bit_cast<std::uint32_t>(0.0f)));
}

std::optional<std::string> AudioCapture::error() const {
  std::lock_guard lock(shared_->error_mutex);
  return shared_->error;
}

std::vector<std::string> AudioCapture::list_inputs() { return list_inputs(connect_pulse); }

// A server that cannot be reached or listed gives an empty list, the same as having no microphone.
std::vector<std::string> AudioCapture::list_inputs(const AudioHostFactory& factory) {
  std::vector<std::string> names;
  auto host = factory();
  if (!host) return names;
  auto devices = (*host)->devices();
  if (!devices) return names;
  for (auto& d : *devices) {
    if (d.capture && d.name) names.push_back(std::move(*d.name));
  }
  return names;
}

AudioCapture::~AudioCapture() {
  if (thread_.joinable()) thread_.detach();  // the closed command channel ends the track
}

// The old thread is let go first; replacing commands_ then drops its sender, which ends the old
// track, and that thread finishes its file on its own.
AudioCapture& AudioCapture::operator=(AudioCapture&& o) noexcept {
  if (this != &o) {
    if (thread_.joinable()) thread_.detach();
    commands_ = std::move(o.commands_);
    path_ = std::move(o.path_);
    shared_ = std::move(o.shared_);
    thread_ = std::move(o.thread_);
    outcome_ = std::move(o.outcome_);
  }
  return *this;
}

}  // namespace orv::capture
