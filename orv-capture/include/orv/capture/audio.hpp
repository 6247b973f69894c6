// Audio track capture: one audio input recorded on a thread of its own (`orv-audio`) into
// a 32-bit float WAV file, or only metered for its peak level.
//
//   auto cap = AudioCapture::start(AudioSource::Mic{}, dir / "mic.wav");  // blocks until running
//   float peak = cap->take_level();                                       // any thread
//   auto [path, first_tick] = *std::move(*cap).stop();                    // finalizes the file
//
// The file keeps the device's channel count and rate. Silence is inserted where the device
// delivered nothing, so sample i of the file stands at first_tick + i / rate on the capture
// clock; for takes over 30 s the achieved rate replaces the nominal one in the header when
// it is within 0.5 %. While recording, the RIFF sizes are rewritten about once a second so
// that a killed process leaves a readable file.
//
// Threads: the caller's (start, stop, take_level, error, list_inputs), `orv-audio` (set-up,
// waiting, teardown) and the audio backend's own thread, which runs the data and error
// callbacks. Locks nest in one order only: an `AudioShared`'s state lock, then its error lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include <orv/base/channel.hpp>
#include <orv/base/error.hpp>

namespace orv::capture {

// What a track records.
struct AudioSource {
  // The input device of that name; the default input device when the name is absent.
  struct Mic {
    std::optional<std::string> device;
    friend bool operator==(const Mic&, const Mic&) = default;
  };
  // The system audio: the monitor of the default output device.
  struct System {
    friend bool operator==(const System&, const System&) = default;
  };

  std::variant<Mic, System> value;

  AudioSource(Mic m) : value(std::move(m)) {}
  AudioSource(System s) : value(s) {}
  friend bool operator==(const AudioSource&, const AudioSource&) = default;
};

// ---------------------------------------------------------------------------------------
// The WAV file of a track.

inline constexpr std::size_t kWavHeaderBytes = 68;
// Largest data length the 32-bit RIFF size (60 + data length) can hold.
inline constexpr std::uint64_t kWavMaxDataBytes = 0xFFFF'FFFFull - 60;

// The 68-byte WAVE_FORMAT_EXTENSIBLE header of a 32-bit float file, both lengths 0.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint16_t channels, std::uint32_t rate);

// Writes a 32-bit float WAV file through an 8 KiB buffer. Not thread-safe.
// Call order: create, write_sample..., sync_sizes (any time), finalize.
class WavWriter {
 public:
  // Creates (truncates) `path` and puts the header with zero lengths into the buffer.
  // `max_data_bytes` caps the data chunk (rounded down to whole frames); samples past it
  // are dropped with one warning. A write that fails or stores only part of the buffer
  // (a full disk) ends appending the same way: the file is cut back to whole frames, so
  // no later sample lands early or in another channel.
  static orv::Result<WavWriter> create(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate,
                                       std::uint64_t max_data_bytes = kWavMaxDataBytes);

  WavWriter(WavWriter&& o) noexcept;
  WavWriter& operator=(WavWriter&& o) noexcept;
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;
  ~WavWriter();  // writes the buffer out and closes, without finalizing the lengths

  // Appends one sample (little-endian float). Fails with the file's error text.
  orv::Result<void> write_sample(float x);
  // Writes the buffer out and both length fields for the data written so far; the file
  // stays open for more samples.
  orv::Result<void> sync_sizes();
  // Writes the buffer out and both length fields, and closes the file.
  orv::Result<void> finalize();

  std::uint64_t data_bytes() const { return data_bytes_; }
  bool full() const { return full_; }  // the size cap was reached or a write failed

 private:
  WavWriter() = default;
  orv::Result<void> flush_buffer();
  orv::Result<void> write_sizes();

  std::FILE* file_ = nullptr;
  std::filesystem::path path_;
  std::unique_ptr<std::uint8_t[]> buffer_;  // 8 KiB
  std::size_t buffered_ = 0;
  std::uint64_t file_bytes_ = 0;   // bytes in the file, header included
  std::uint64_t block_bytes_ = 4;  // one frame: channels x 4
  std::uint64_t data_bytes_ = 0;   // samples accepted, in the file or buffered
  std::uint64_t max_data_bytes_ = 0;
  bool full_ = false;
};

// The rate to write into the header at stop: `rate` rounded (halves away from zero) and
// clamped to 32 bits, or, for takes over 30 s, the measured rate when it lies within
// 0.5 % of `rate`. `last_end` is (end tick of the last buffer, frames written by then).
std::uint32_t corrected_rate(double rate, std::optional<std::int64_t> first_tick,
                             std::optional<std::pair<std::int64_t, std::uint64_t>> last_end);

// Rewrites the sample rate (offset 24) and byte rate (offset 28) of a closed WAV file when
// its rate differs from `rate`. Fails on an input or output error or a file under 28 bytes.
orv::Result<void> correct_header_rate(const std::filesystem::path& path, std::uint32_t rate, std::uint64_t channels);

// ---------------------------------------------------------------------------------------
// The audio backend: what a track needs of the sound server. One `AudioHost` is one
// connection, made, used and released on `orv-audio`; its streams call back on the host's
// own thread.

enum class SampleFormat : std::uint8_t {
  I8,
  I16,
  I24,
  I32,
  I64,
  U8,
  U16,
  U24,
  U32,
  U64,
  F32,
  F64,
  DsdU8,
  DsdU16,
  DsdU32,
};
// "I16", "F32", ...
std::string_view sample_format_name(SampleFormat f);

struct AudioDevice {
  std::string id;                   // the server's name of the device
  bool capture = true;              // false: an output device
  std::optional<std::string> name;  // the name shown to users; absent when it cannot be read
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};

struct StreamConfig {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::F32;
  // Set by the backend when the device's format has no name in SampleFormat.
  std::string format_name;
  friend bool operator==(const StreamConfig&, const StreamConfig&) = default;
};

// Capture time of a buffer's first frame on CLOCK_MONOTONIC.
struct DeviceTime {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

enum class StreamErrorKind : std::uint8_t {
  BufferOverrun,      // samples were lost because the client read too late
  DeviceUnavailable,  // the device went away
  Backend,            // any other failure of the server or the connection
};
// The backend's description of an error kind.
std::string_view describe(StreamErrorKind kind);

struct StreamError {
  StreamErrorKind kind = StreamErrorKind::Backend;
  std::optional<std::string> message;
};

// One buffer of interleaved samples in the stream's format.
using SampleSpan = std::variant<std::span<const std::int16_t>, std::span<const std::int32_t>, std::span<const float>>;
using DataCallback = std::function<void(SampleSpan, DeviceTime)>;
using ErrorCallback = std::function<void(const StreamError&)>;

// A built input stream. Destroying it releases it: once the destructor returns no callback
// of the stream runs.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual orv::Result<void> play() = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  virtual orv::Result<std::optional<AudioDevice>> default_input() = 0;
  virtual orv::Result<std::optional<AudioDevice>> default_output() = 0;
  // The active devices of both directions, in the server's order.
  virtual orv::Result<std::vector<AudioDevice>> devices() = 0;
  // The device's own format; fails for a device of the other direction.
  virtual orv::Result<StreamConfig> default_input_config(const AudioDevice& d) = 0;
  virtual orv::Result<StreamConfig> default_output_config(const AudioDevice& d) = 0;
  // An input stream of `config` (format I16, I32 or F32); on an output device it records
  // what the device plays. Callbacks run on the host's thread.
  virtual orv::Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& d, const StreamConfig& config,
                                                                       DataCallback on_data,
                                                                       ErrorCallback on_error) = 0;
};

// Connects to the sound server; called on the thread that will use the host.
using AudioHostFactory = std::function<orv::Result<std::unique_ptr<AudioHost>>()>;

// The PulseAudio host (audio_pulse.cpp): one threaded main loop per host.
orv::Result<std::unique_ptr<AudioHost>> connect_pulse();

// ---------------------------------------------------------------------------------------
// A running track.

// Exists only while a file is written; guarded by AudioShared::state_mutex.
struct AudioFileState {
  std::optional<std::int64_t> first_tick;                          // start of the first buffer
  std::optional<std::pair<std::int64_t, std::uint64_t>> last_end;  // (end tick, frames_written)
  std::optional<std::int64_t> prev_device_end;                     // device time + duration
  double rate = 0.0;
  std::uint64_t frames_written = 0;  // captured frames plus inserted silence
  WavWriter writer;
  std::uint64_t channels = 1;
  std::int64_t last_sync_tick = 0;  // when the RIFF sizes were last rewritten
};

struct AudioShared {
  std::mutex state_mutex;  // held by the data callback for a whole buffer
  std::optional<AudioFileState> state;

  std::mutex error_mutex;            // taken after state_mutex, never before
  std::optional<std::string> error;  // the first error; never replaced

  std::atomic<std::uint32_t> level{0};  // bit pattern of a float peak
  bool loopback = false;                // set before the thread starts
};

struct AudioStop {};

class AudioCapture {
 public:
  // Starts a track and blocks until its stream runs or has failed. With a path the track
  // writes that file (truncating it); without one it only meters the level.
  static orv::Result<AudioCapture> start(AudioSource source, std::optional<std::filesystem::path> path);
  // The same over another backend.
  static orv::Result<AudioCapture> start(AudioSource source, std::optional<std::filesystem::path> path,
                                         AudioHostFactory host);

  // Stops the track, finalizes and corrects the file. Returns the path given at start
  // (empty without one) and the first-sample tick (0 when nothing was captured or no file
  // was written).
  orv::Result<std::pair<std::filesystem::path, std::int64_t>> stop() &&;

  // The largest |sample| since the previous call (or the start); resets it to 0.
  float take_level();
  // The text of the first stream or sample-write error, if any.
  std::optional<std::string> error() const;

  // Names of the capture devices (monitors excluded); empty when they cannot be listed.
  static std::vector<std::string> list_inputs();
  static std::vector<std::string> list_inputs(const AudioHostFactory& host);

  // Releasing a running capture closes the command channel: `orv-audio` then finalizes the
  // file by itself and nothing waits for it.
  ~AudioCapture();
  AudioCapture(AudioCapture&&) noexcept = default;
  AudioCapture& operator=(AudioCapture&&) noexcept;
  AudioCapture(const AudioCapture&) = delete;
  AudioCapture& operator=(const AudioCapture&) = delete;

  // What orv-audio leaves behind: its tick or error, or nothing when it panicked.
  struct Outcome {
    std::optional<orv::Result<std::int64_t>> result;
  };

 private:
  AudioCapture() = default;

  orv::Sender<AudioStop> commands_;
  std::filesystem::path path_;
  std::shared_ptr<AudioShared> shared_;
  std::thread thread_;  // orv-audio; not joinable once joined
  std::shared_ptr<Outcome> outcome_;
};

namespace audio {

// Sample scaling into 32-bit floats.
inline float to_float(float x) { return x; }
inline float to_float(std::int16_t x) { return static_cast<float>(x) * (1.0f / 32768.0f); }
inline float to_float(std::int32_t x) { return static_cast<float>(x) * (1.0f / 2147483648.0f); }

// The data callback: writes one buffer (after any silence it calls for) and raises the
// level. Runs on the backend's thread; takes the state lock for the whole buffer.
template <class T>
void on_samples(AudioShared& shared, std::span<const T> samples, DeviceTime time);
extern template void on_samples<std::int16_t>(AudioShared&, std::span<const std::int16_t>, DeviceTime);
extern template void on_samples<std::int32_t>(AudioShared&, std::span<const std::int32_t>, DeviceTime);
extern template void on_samples<float>(AudioShared&, std::span<const float>, DeviceTime);

// The error callback: overruns are ignored; any other error is logged and its text kept
// in the error slot when that is empty.
void on_stream_error(AudioShared& shared, const StreamError& error);

}  // namespace audio
}  // namespace orv::capture
