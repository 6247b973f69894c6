// The encoder's portable part: time stamps, the worker and its ordered queue, and the
// pushes' bookkeeping. The FFmpeg sink is in encoder_ffmpeg.cpp.
#include <orv/media/encoder.hpp>

#include <fmt/format.h>

#include <exception>
#include <limits>
#include <system_error>

namespace orv::media {

namespace encoder {

namespace {
__extension__ typedef unsigned __int128 u128;  // products of 64-bit counts and 10^7
}  // namespace

// Whole 100 ns ticks, rounded down: 1 frame at 30 fps gives 333333, 3 give 1000000. Working from
// the total count each time keeps the rounding from adding up over a long recording. The product
// is taken in 128 bits because a large count times 10^7 would overflow 64.
std::int64_t video_time(std::uint64_t frames, std::uint32_t fps) {
  const u128 t = static_cast<u128>(frames) * 10'000'000u / (fps == 0 ? 1u : fps);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t));
}

std::int64_t audio_time(std::uint64_t frames, std::uint32_t rate) {
  const u128 t = static_cast<u128>(frames) * 10'000'000u / (rate == 0 ? 1u : rate);
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(t));
}

// Whole sample frames only: 10 bytes at 4 per frame count as 2. A block size of zero is treated as
// 1, so the division is always defined.
std::uint32_t chunk_frames(std::size_t bytes, std::uint32_t block_align) {
  return static_cast<std::uint32_t>(bytes / (block_align == 0 ? 1 : block_align));
}

Result<std::unique_ptr<Worker>> Worker::start(std::unique_ptr<Sink> sink) {
  std::unique_ptr<Worker> w(new Worker(std::move(sink)));
  try {
    // The thread keeps a raw pointer to the Worker, which stays valid because the object lives on
    // the heap: returning w moves only the unique_ptr. The destructor joins the thread before the
    // object goes away.
    w->thread_ = std::thread([p = w.get()] { p->run(); });
  } catch (const std::system_error& e) {
    return std::unexpected(MediaError::encoder(fmt::format("Failed to start the encoder thread: {}", e.what())));
  }
  return w;
}

Worker::~Worker() { stop(); }

// Reads error_, which the worker thread writes, so the caller must hold mutex_.
Result<void> Worker::ended_result() const {
  if (error_) return std::unexpected(*error_);
  return std::unexpected(MediaError::encoder("Failed to send frame: the encoder has stopped"));
}

// Only video waits for room; audio is queued at once whatever the length of the queue. Success
// means the message was queued, not encoded: a sink failure shows up in a later push or in
// finish().
Result<void> Worker::push(Message m) {
  std::unique_lock lock(mutex_);
  if (m.kind == Message::Kind::Video) {
    has_room_.wait(lock, [&] { return ended_ || stop_ || frames_waiting_ < kMaxWaitingFrames; });
  }
  // Checked after the wait, since the worker may have ended while this push was blocked.
  if (ended_ || stop_) {
    if (!error_ && m.kind == Message::Kind::Audio) {
      return std::unexpected(MediaError::encoder("Failed to send audio: the encoder has stopped"));
    }
    return ended_result();
  }
  if (m.kind == Message::Kind::Video) {
    ++frames_waiting_;
    most_waiting_ = std::max(most_waiting_, frames_waiting_);
  }
  queue_.push_back(std::move(m));
  lock.unlock();
  wake_.notify_one();
  return {};
}

Result<void> Worker::push_video(std::vector<std::uint8_t> bgra, std::int64_t time) {
  return push(Message{Message::Kind::Video, std::move(bgra), time});
}

Result<void> Worker::push_audio(std::vector<std::uint8_t> samples, std::int64_t time) {
  return push(Message{Message::Kind::Audio, std::move(samples), time});
}

// The end marker goes in behind everything already queued and ignores the frame limit, so the
// thread handles all earlier messages before it closes the file. A second call queues nothing,
// skips the join and reports the same outcome.
Result<void> Worker::finish() {
  {
    std::lock_guard lock(mutex_);
    if (!ended_ && !stop_) queue_.push_back(Message{Message::Kind::End, {}, 0});
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (error_) return std::unexpected(*error_);
  if (!ended_) return std::unexpected(MediaError::encoder("the encoder was stopped before the end"));
  return {};
}

// Drops whatever is still queued; a message already in the sink's hands is finished first. Can be
// called repeatedly, as the destructor does after an explicit stop.
void Worker::stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // Pushes blocked on a full queue sleep on this other condition and must be woken as well.
  has_room_.notify_all();
  // The join has to come before the sink is released, because the thread calls into it without
  // holding the lock.
  if (thread_.joinable()) thread_.join();
  sink_.reset();  // closes the file without completing it
}

std::size_t Worker::waiting_frames() const {
  std::lock_guard lock(mutex_);
  return frames_waiting_;
}

std::size_t Worker::most_waiting_frames() const {
  std::lock_guard lock(mutex_);
  return most_waiting_;
}

// Turns exceptions into errors, since one that escaped the thread function would terminate the
// process.
Result<void> Worker::handle(Message& m) {
  try {
    switch (m.kind) {
      case Message::Kind::Video:
        return sink_->video(std::move(m.bytes), m.time);
      case Message::Kind::Audio:
        return sink_->audio(std::move(m.bytes), m.time);
      case Message::Kind::End:
        return sink_->end();
    }
  } catch (const std::exception& e) {
    return std::unexpected(MediaError::encoder(e.what()));
  } catch (...) {
    return std::unexpected(MediaError::encoder("unknown failure in the encoder thread"));
  }
  return {};
}

void Worker::run() {
  for (;;) {
    Message m;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      // Tested before the queue, so a stop wins over waiting messages.
      if (stop_) break;
      m = std::move(queue_.front());
      queue_.pop_front();
      // The count covers queued frames only; the one being encoded no longer takes up room.
      if (m.kind == Message::Kind::Video) --frames_waiting_;
    }
    has_room_.notify_one();
    const bool last = m.kind == Message::Kind::End;
    // Runs without the lock, so pushes can go on while a frame is encoded.
    auto r = handle(m);
    if (!r || last) {
      std::lock_guard lock(mutex_);
      // Stored under the same lock as ended_, so a push that sees the end also sees its cause.
      if (!r) error_ = std::move(r).error();
      ended_ = true;
      break;
    }
  }
  // Reached by a stop, a failure or the end marker. Leftover messages are dropped and all blocked
  // pushes are woken to find ended_ set.
  std::lock_guard lock(mutex_);
  ended_ = true;
  queue_.clear();
  frames_waiting_ = 0;
  has_room_.notify_all();
}

}  // namespace encoder

// The file and codecs are opened on the calling thread, so their errors come back from here rather
// than from a later push.
Result<Mp4Encoder> Mp4Encoder::create(const std::filesystem::path& path, const EncoderSettings& settings) {
  auto sink = encoder::open_mp4(path, settings);
  if (!sink) return std::unexpected(std::move(sink).error());
  return over(settings, std::move(*sink));
}

Result<Mp4Encoder> Mp4Encoder::over(const EncoderSettings& settings, std::unique_ptr<encoder::Sink> sink) {
  Mp4Encoder e;
  e.settings_ = settings;
  e.frame_rate_ = settings.fps == 0 ? 1 : settings.fps;
  if (settings.audio) {
    e.audio_configured_ = true;
    e.audio_disabled_ = false;
    e.sample_rate_ = settings.audio->sample_rate;
    // Two bytes per 16-bit sample, so stereo has 4 bytes per sample frame.
    e.block_align_ = std::uint32_t{settings.audio->channels} * 2;
  }
  auto worker = encoder::Worker::start(std::move(sink));
  if (!worker) return std::unexpected(std::move(worker).error());
  e.worker_ = std::move(*worker);
  return e;
}

Mp4Encoder::~Mp4Encoder() {
  if (worker_) worker_->stop();
}

Result<void> Mp4Encoder::push_video(std::span<const std::uint8_t> bgra) {
  // A frame of another size would be read past its end by the converter.
  const std::uint64_t want = std::uint64_t{settings_.width} * settings_.height * 4;
  if (bgra.size() != want) {
    return std::unexpected(MediaError::encoder(fmt::format("frame of {} bytes, expected {}", bgra.size(), want)));
  }
  std::int64_t t = encoder::video_time(frames_pushed_, frame_rate_);
  if (!first_video_time_) first_video_time_ = t;
  t -= *first_video_time_;
  auto r = worker_->push_video(std::vector<std::uint8_t>(bgra.begin(), bgra.end()), t);
  if (!r) return r;
  // Counted only once the worker has accepted the frame, so a rejected one leaves no gap in the
  // time stamps.
  ++frames_pushed_;
  return {};
}

Result<void> Mp4Encoder::push_audio(std::span<const std::uint8_t> samples) {
  // Without configured audio the samples are dropped and success is reported, so callers need not
  // check first.
  if (!audio_configured_ || samples.empty()) return {};
  if (audio_disabled_) return std::unexpected(MediaError::encoder("Audio encoding is disabled"));
  const std::uint32_t frames = encoder::chunk_frames(samples.size(), block_align_);
  const std::int64_t t = encoder::audio_time(audio_frames_pushed_, sample_rate_);
  auto r = worker_->push_audio(std::vector<std::uint8_t>(samples.begin(), samples.end()), t);
  if (!r) return r;
  // Stops at the largest count instead of wrapping, which would send the time stamps back to zero.
  audio_frames_pushed_ = frames > std::numeric_limits<std::uint64_t>::max() - audio_frames_pushed_
                             ? std::numeric_limits<std::uint64_t>::max()
                             : audio_frames_pushed_ + frames;
  return {};
}

// Takes the worker out of the object, so nothing may be pushed to it afterwards.
Result<void> Mp4Encoder::finish() && {
  auto worker = std::move(worker_);
  auto r = worker->finish();
  worker->stop();
  return r;
}

}  // namespace orv::media
