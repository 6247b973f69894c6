// The MP4 encoder: raw frames and samples in, an MP4 file with H.264 video (libx264, High,
// preset veryfast) and, when configured, AAC audio (FFmpeg's own encoder, 192 kbit/s) out.
//
//   auto enc = Mp4Encoder::create("out.mp4", {1920, 1080, 60, 14'930'000, AudioSettings{48000, 2}});
//   enc->push_video(bgra_bottom_up);    // width * height * 4 bytes, rows bottom first
//   enc->push_audio(s16_interleaved);   // little-endian signed 16-bit samples
//   auto done = std::move(*enc).finish();
//
// One worker thread converts, encodes and muxes, taking video, audio and end messages from
// one ordered queue. At most 16 video frames wait in it: a push blocks while it is full, so
// memory stays bounded when composition outruns the encoder. Once the worker has failed,
// every push returns its error, and finish returns it too.
//
// Releasing an encoder without finish (after a failure or a cancel) stops the worker at its
// next message and waits for it: nothing is written to the file afterwards, so the same
// path can be encoded afresh at once.
#pragma once

#include <orv/media/media_error.hpp>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace orv::media {

struct AudioSettings {
  std::uint32_t sample_rate = 48000;
  std::uint16_t channels = 2;
  friend bool operator==(const AudioSettings&, const AudioSettings&) = default;
};

struct EncoderSettings {
  std::uint32_t width = 0;             // even
  std::uint32_t height = 0;            // even
  std::uint32_t fps = 0;               // frames per second; 0 counts as 1 for time stamps
  std::uint32_t bitrate = 0;           // video bits per second
  std::optional<AudioSettings> audio;  // none: the file has only the video stream
  friend bool operator==(const EncoderSettings&, const EncoderSettings&) = default;
};

namespace encoder {

inline constexpr std::size_t kMaxWaitingFrames = 16;
inline constexpr std::uint32_t kAudioBitrate = 192000;

// Time stamp of video frame `frames` in 100-ns units: frames * 10^7 / max(fps, 1), rounded down.
std::int64_t video_time(std::uint64_t frames, std::uint32_t fps);
// Time stamp of the audio chunk after `frames` sample frames: frames * 10^7 / rate, rounded
// down, the product in 128 bits, truncated to 64.
std::int64_t audio_time(std::uint64_t frames, std::uint32_t rate);
// Whole sample frames in a chunk of `bytes` (32-bit).
std::uint32_t chunk_frames(std::size_t bytes, std::uint32_t block_align);

// What the worker does with the messages, in queue order, on the worker thread. A failure
// ends the worker; nothing more reaches the sink.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Result<void> video(std::vector<std::uint8_t> bgra, std::int64_t time) = 0;
  virtual Result<void> audio(std::vector<std::uint8_t> samples, std::int64_t time) = 0;
  // Flushes the encoders and completes the file.
  virtual Result<void> end() = 0;
};

// The sink writing the MP4 file (encoder_ffmpeg.cpp): creates the file and writes its header.
Result<std::unique_ptr<Sink>> open_mp4(const std::filesystem::path& path, const EncoderSettings& settings);

// The worker thread over one ordered queue.
class Worker {
 public:
  // Starts the worker thread (unnamed).
  static Result<std::unique_ptr<Worker>> start(std::unique_ptr<Sink> sink);

  // Queue a message; pushes of video block while kMaxWaitingFrames frames wait. Once the
  // worker has ended, they return its error.
  Result<void> push_video(std::vector<std::uint8_t> bgra, std::int64_t time);
  Result<void> push_audio(std::vector<std::uint8_t> samples, std::int64_t time);
  // Queues the end, waits for the worker and returns how it ended.
  Result<void> finish();
  // Stops the worker at its next message and waits for it; queued messages are dropped.
  void stop();

  std::size_t waiting_frames() const;       // video frames queued now
  std::size_t most_waiting_frames() const;  // the most that were ever queued at once

  ~Worker();
  Worker(const Worker&) = delete;
  Worker& operator=(const Worker&) = delete;

 private:
  struct Message {
    enum class Kind : std::uint8_t { Video, Audio, End } kind;
    std::vector<std::uint8_t> bytes;
    std::int64_t time = 0;
  };

  explicit Worker(std::unique_ptr<Sink> sink) : sink_(std::move(sink)) {}
  Result<void> push(Message m);
  void run();
  Result<void> handle(Message& m);
  Result<void> ended_result() const;  // under the lock

  std::unique_ptr<Sink> sink_;  // the worker thread's while it runs
  std::thread thread_;

  mutable std::mutex mutex_;          // guards everything below
  std::condition_variable wake_;      // the worker: a message or a stop
  std::condition_variable has_room_;  // pushers: room, or the worker ended
  std::deque<Message> queue_;
  std::size_t frames_waiting_ = 0;
  std::size_t most_waiting_ = 0;
  bool stop_ = false;
  bool ended_ = false;
  std::optional<MediaError> error_;
};

}  // namespace encoder

class Mp4Encoder {
 public:
  // Creates (truncates) the file, writes its header and starts the worker. Every failure is
  // an Encoder error.
  static Result<Mp4Encoder> create(const std::filesystem::path& path, const EncoderSettings& settings);
  // The same over another sink (tests).
  static Result<Mp4Encoder> over(const EncoderSettings& settings, std::unique_ptr<encoder::Sink> sink);

  // One frame of BGRA pixels, rows from the bottom of the picture up, width * height * 4 bytes.
  Result<void> push_video(std::span<const std::uint8_t> bgra);
  // Interleaved signed 16-bit little-endian samples of the configured channels. Ignored
  // when the encoder has no audio.
  Result<void> push_audio(std::span<const std::uint8_t> samples);
  // Ends both streams and completes the file.
  Result<void> finish() &&;

  const encoder::Worker& worker() const { return *worker_; }

  Mp4Encoder(Mp4Encoder&&) noexcept = default;
  Mp4Encoder& operator=(Mp4Encoder&&) noexcept = default;
  ~Mp4Encoder();  // without finish: stops the worker and waits for it

 private:
  Mp4Encoder() = default;
  std::unique_ptr<encoder::Worker> worker_;
  EncoderSettings settings_;
  bool audio_configured_ = false;
  bool audio_disabled_ = true;
  std::uint32_t block_align_ = 4;
  std::uint32_t sample_rate_ = 48000;
  std::uint32_t frame_rate_ = 1;
  std::optional<std::int64_t> first_video_time_;
  std::uint64_t frames_pushed_ = 0;
  std::uint64_t audio_frames_pushed_ = 0;
};

}  // namespace orv::media
