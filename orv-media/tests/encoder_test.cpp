// The MP4 encoder: time stamps, the worker's queue (bounded, ordered, stoppable, failing),
// and files written by it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <orv/media/decoder.hpp>
#include <orv/media/encoder.hpp>
#include <stdexcept>
#include <thread>

#include "media_support.hpp"

namespace orv::media {
namespace {

using test::TempDir;
using namespace std::chrono_literals;

// Stamps are in 100 ns units and come from the frame count, not from adding up a rounded frame
// length: frame 2 at 60 fps is 333333, while twice 166666 would be 333332 and drift. A rate of 0
// counts as 1, so frame 5 lies at 5 s.
TEST(EncoderTimes, VideoAndAudioStamps) {
  struct Case {
    std::uint64_t frames;
    std::uint32_t fps;
    std::int64_t want;
  };
  for (const Case c : {Case{0, 60, 0}, Case{1, 60, 166666}, Case{2, 60, 333333}, Case{3, 60, 500000},
                       Case{5, 0, 50'000'000}, Case{7, 30, 2'333'333}}) {
    EXPECT_EQ(encoder::video_time(c.frames, c.fps), c.want) << c.frames << " at " << c.fps;
  }
  // 120000 bytes at 4 bytes per frame are 30000 frames, or 0.625 s at 48 kHz.
  EXPECT_EQ(encoder::chunk_frames(120000, 4), 30000u);
  EXPECT_EQ(encoder::audio_time(30000, 48000), 6'250'000);
  EXPECT_EQ(encoder::chunk_frames(6, 4), 1u);  // a partial frame does not count
  EXPECT_EQ(encoder::audio_time(30001, 48000), 6'250'208);
  // The product needs more than 64 bits; the quotient is truncated to 64.
  EXPECT_EQ(encoder::audio_time(std::uint64_t{1} << 50, 48000), 234'562'480'592'213'333);
  // Here even the quotient is too large, about 13.02 times 2^64. The whole multiples are dropped
  // and the low 64 bits remain.
  EXPECT_EQ(encoder::audio_time(std::uint64_t{1} << 60, 48000), 384'307'168'202'282'325);
}

// A sink that records what reaches it; optionally slow, or failing at one message.
struct Record {
  // The worker thread writes while the test owns the record too, hence the lock. The tests read it
  // without locking only after finish or release has ended the worker.
  std::mutex mutex;
  std::vector<std::pair<char, std::int64_t>> messages;  // 'v', 'a' or 'e' with the time
  std::vector<std::size_t> audio_bytes;
};

// Stands in for the real file writer behind the worker. The encoder owns the sink, so results go
// into a shared Record that outlives it.
class FakeSink : public encoder::Sink {
 public:
  // fail_at is compared with the number of messages already recorded: 2 makes the third one fail,
  // and -1 matches none.
  FakeSink(std::shared_ptr<Record> r, std::chrono::milliseconds delay = 0ms, int fail_at = -1, bool throws = false)
      : r_(std::move(r)), delay_(delay), fail_at_(fail_at), throws_(throws) {}
  Result<void> video(std::vector<std::uint8_t>, std::int64_t t) override { return take('v', t); }
  // Audio skips take(), so it is neither delayed nor made to fail; only video and the end message
  // are.
  Result<void> audio(std::vector<std::uint8_t> b, std::int64_t t) override {
    std::lock_guard lock(r_->mutex);
    r_->audio_bytes.push_back(b.size());
    r_->messages.emplace_back('a', t);
    return {};
  }
  Result<void> end() override { return take('e', 0); }

 private:
  Result<void> take(char kind, std::int64_t t) {
    // Sleeps before taking the lock, so the delay does not hold the record.
    std::this_thread::sleep_for(delay_);
    std::lock_guard lock(r_->mutex);
    if (static_cast<int>(r_->messages.size()) == fail_at_) {
      // An exception in the worker must reach the caller as an ordinary encoder error, just like a
      // returned one.
      if (throws_) throw std::runtime_error("out of encoder memory");
      return std::unexpected(MediaError::encoder("FFmpeg API Error: encode frame: Invalid argument"));
    }
    r_->messages.emplace_back(kind, t);
    return {};
  }
  std::shared_ptr<Record> r_;
  std::chrono::milliseconds delay_;
  int fail_at_;
  bool throws_;
};

const EncoderSettings kSmall{16, 16, 60, 100000, AudioSettings{48000, 2}};
// One 16x16 picture of 4 bytes per pixel, 1024 bytes, the size kSmall demands.
const std::vector<std::uint8_t> kFrame(16 * 16 * 4, 0x80);

// A chunk's stamp comes from the audio frames counted before it: 0, then 30000 frames (6,250,000),
// then 30001 (6,250,208). The six-byte chunk is passed on whole though it counts as one frame, and
// the empty push leaves no message.
TEST(Mp4EncoderQueue, PushesReachTheWorkerInOrderWithTheirStamps) {
  auto rec = std::make_shared<Record>();
  auto enc = Mp4Encoder::over(kSmall, std::make_unique<FakeSink>(rec));
  ASSERT_TRUE(enc);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(enc->push_video(kFrame));
  ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(120000)));
  ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(6)));  // one frame counted, six bytes queued
  ASSERT_TRUE(enc->push_audio({}));                            // nothing
  ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(4)));
  ASSERT_TRUE(std::move(*enc).finish());
  const std::vector<std::pair<char, std::int64_t>> want = {{'v', 0}, {'v', 166666},    {'v', 333333},    {'v', 500000},
                                                           {'a', 0}, {'a', 6'250'000}, {'a', 6'250'208}, {'e', 0}};
  EXPECT_EQ(rec->messages, want);
  EXPECT_EQ(rec->audio_bytes, (std::vector<std::size_t>{120000, 6, 4}));
}

TEST(Mp4EncoderQueue, WithoutAudioSettingsAudioIsIgnoredAndFinishEndsAtOnce) {
  auto rec = std::make_shared<Record>();
  EncoderSettings s = kSmall;
  s.audio.reset();
  auto enc = Mp4Encoder::over(s, std::make_unique<FakeSink>(rec));
  ASSERT_TRUE(enc);
  // The push reports success although the chunk is dropped, so callers need not know whether the
  // file has sound.
  ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(4000)));
  ASSERT_TRUE(std::move(*enc).finish());
  EXPECT_EQ(rec->messages, (std::vector<std::pair<char, std::int64_t>>{{'e', 0}}));
}

TEST(Mp4EncoderQueue, ASlowWorkerHoldsBackThePusher) {
  // Composition outrunning the encoder: at most 16 frames ever wait.
  auto rec = std::make_shared<Record>();
  auto enc = Mp4Encoder::over(kSmall, std::make_unique<FakeSink>(rec, 3ms));
  ASSERT_TRUE(enc);
  // The sink needs at least 3 ms a picture, 180 ms for all 60, while a push only has to queue its
  // data. The queue therefore fills and push_video has to wait for room.
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(enc->push_video(kFrame));
    ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(3200)));
    EXPECT_LE(enc->worker().waiting_frames(), encoder::kMaxWaitingFrames);
  }
  // Equality checks both sides: the queue did fill up, and it did not grow past its limit.
  EXPECT_EQ(enc->worker().most_waiting_frames(), encoder::kMaxWaitingFrames);
  ASSERT_TRUE(std::move(*enc).finish());
  // 60 pictures, 60 audio chunks and the end message: waiting delays pushes but loses none.
  EXPECT_EQ(rec->messages.size(), 121u);
}

TEST(Mp4EncoderQueue, AFailingWorkerReportsItsError) {
  for (bool throws : {false, true}) {
    SCOPED_TRACE(throws ? "throws" : "fails");
    auto rec = std::make_shared<Record>();
    // Two messages pass and the third fails, in one round by a returned error and in the other by
    // an exception.
    auto enc = Mp4Encoder::over(kSmall, std::make_unique<FakeSink>(rec, 0ms, 2, throws));
    ASSERT_TRUE(enc);
    const std::string want = throws ? "encoder error: out of encoder memory"
                                    : "encoder error: FFmpeg API Error: encode frame: Invalid argument";
    // Pushes go on succeeding until one finds the worker ended; from then on every push fails.
    std::optional<MediaError> seen;
    // The failure happens on the worker's thread, so it is unknown which push will first see it.
    // The pauses give the worker time, and the cap of 200 ends the test if the error never shows.
    for (int i = 0; i < 200 && !seen; ++i) {
      if (auto r = enc->push_video(kFrame); !r) seen = r.error();
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->message(), want);
    // The error is kept, not handed out once: later pushes of either kind and finish report the
    // same text.
    EXPECT_EQ(enc->push_video(kFrame).error().message(), want);
    EXPECT_EQ(enc->push_audio(std::vector<std::uint8_t>(4)).error().message(), want);
    auto done = std::move(*enc).finish();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().kind(), MediaErrorKind::Encoder);
    EXPECT_EQ(done.error().message(), want);
    EXPECT_EQ(rec->messages.size(), 2u);  // nothing after the failure
  }
}

TEST(Mp4EncoderQueue, ReleaseStopsTheWorkerAtItsNextMessage) {
  auto rec = std::make_shared<Record>();
  {
    auto enc = Mp4Encoder::over(kSmall, std::make_unique<FakeSink>(rec, 20ms));
    ASSERT_TRUE(enc);
    // Ten pictures fit into the queue of 16, so no push waits. The worker would need 200 ms for
    // them, which leaves most of them queued at the release.
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(enc->push_video(kFrame));
  }  // released without finish: returns once the worker has stopped
  // Read without the lock, which relies on the destructor having waited for the worker. The 100 ms
  // below would be enough for several more messages if it were still running.
  const std::size_t seen = rec->messages.size();
  EXPECT_LT(seen, 10u);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(rec->messages.size(), seen);
  for (const auto& m : rec->messages) EXPECT_NE(m.first, 'e');
}

TEST(Mp4EncoderQueue, AFrameOfTheWrongSizeIsRefused) {
  auto rec = std::make_shared<Record>();
  auto enc = Mp4Encoder::over(kSmall, std::make_unique<FakeSink>(rec));
  ASSERT_TRUE(enc);
  auto r = enc->push_video(std::vector<std::uint8_t>(100));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "encoder error: frame of 100 bytes, expected 1024");
  ASSERT_TRUE(enc->push_video(kFrame));
  ASSERT_TRUE(std::move(*enc).finish());
  // The refused picture must not advance the frame count: the next one is stamped 0, not 166666.
  EXPECT_EQ(rec->messages.front(), std::pair('v', std::int64_t{0}));
}

// ---- files ----

// BGRA rows bottom first, all one colour.
std::vector<std::uint8_t> solid(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  std::vector<std::uint8_t> f(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < f.size(); i += 4) {
    // Blue comes first here, while the decoder returns red first; the colour checks on decoded
    // frames depend on that difference.
    f[i] = b;
    f[i + 1] = g;
    f[i + 2] = r;
    f[i + 3] = 255;
  }
  return f;
}

TEST(Mp4Encoder, WithoutAudioTheFileHasOnlyVideo) {
  TempDir dir;
  const auto file = dir / "v.mp4";
  auto enc = Mp4Encoder::create(file, {64, 48, 30, 500000, std::nullopt});
  ASSERT_TRUE(enc) << enc.error().message();
  const auto frame = solid(64, 48, 10, 200, 30);
  for (int i = 0; i < 15; ++i) ASSERT_TRUE(enc->push_video(frame));
  ASSERT_TRUE(enc->push_audio(std::vector<std::uint8_t>(4000)));
  ASSERT_TRUE(std::move(*enc).finish());
  EXPECT_EQ(test::probe(file, "v", "stream=codec_name"), "h264");
  EXPECT_EQ(test::probe(file, "a", "stream=codec_name"), "");
  // nb_read_frames is ffprobe's count from actually reading the stream, so it shows that all 15
  // pictures left the queue before finish returned.
  EXPECT_EQ(test::probe(file, "v:0", "stream=nb_read_frames", true), "15");
}

// With no picture and no sound pushed, the file must still be closed without an error, with and
// without an audio stream.
TEST(Mp4Encoder, FinishRightAfterCreate) {
  TempDir dir;
  for (bool audio : {false, true}) {
    SCOPED_TRACE(audio);
    const auto file = dir / "empty.mp4";
    EncoderSettings s{64, 48, 60, 500000, std::nullopt};
    if (audio) s.audio = AudioSettings{};
    auto enc = Mp4Encoder::create(file, s);
    ASSERT_TRUE(enc) << enc.error().message();
    EXPECT_TRUE(std::filesystem::exists(file));  // the header is written by create
    auto done = std::move(*enc).finish();
    EXPECT_TRUE(done) << done.error().message();
  }
}

TEST(Mp4Encoder, CreateFailures) {
  TempDir dir;
  // The missing folder is reported by create itself, before there is an encoder to push to.
  auto missing = Mp4Encoder::create(dir / "no" / "folder.mp4", {64, 48, 30, 500000, AudioSettings{}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "encoder error: I/O error: No such file or directory");
  // 4:2:0 H.264 needs even sizes, so 63x47 is refused. Only the start of the message is compared,
  // as the rest is FFmpeg's own wording.
  auto odd = Mp4Encoder::create(dir / "odd.mp4", {63, 47, 30, 500000, std::nullopt});
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().kind(), MediaErrorKind::Encoder);
  EXPECT_TRUE(odd.error().message().starts_with("encoder error: FFmpeg API Error: ")) << odd.error().message();
}

TEST(Mp4Encoder, ReleaseThenANewEncoderOnTheSamePathWritesACleanFile) {
  // The export's CPU restart makes the same temporary file again right after the first
  // attempt failed: the released encoder must not write into it any more.
  TempDir dir;
  const auto file = dir / ".clip.partial.mp4";
  const EncoderSettings s{320, 240, 60, 2'000'000, AudioSettings{}};
  {
    auto first = Mp4Encoder::create(file, s);
    ASSERT_TRUE(first) << first.error().message();
    const auto red = solid(320, 240, 220, 30, 30);
    // More pictures than the queue holds, so the worker is busy and some are probably still
    // waiting when the encoder is released.
    for (int i = 0; i < 40; ++i) ASSERT_TRUE(first->push_video(red));
  }
  auto second = Mp4Encoder::create(file, s);
  ASSERT_TRUE(second) << second.error().message();
  const auto blue = solid(320, 240, 30, 30, 220);
  // 800 stereo frames of 4 bytes are 1/60 s at 48 kHz, the length of one picture, so sound and
  // video stay level.
  const std::vector<std::uint8_t> quiet(800 * 4);
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(second->push_video(blue));
    ASSERT_TRUE(second->push_audio(quiet));
  }
  ASSERT_TRUE(std::move(*second).finish());
  std::this_thread::sleep_for(200ms);  // anything still writing would show now

  EXPECT_EQ(test::probe(file, "v:0", "stream=nb_read_frames", true), "20");
  auto dec = VideoDecoder::open_nv12(file);
  ASSERT_TRUE(dec) << dec.error().message();
  int frames = 0;
  for (;;) {
    auto f = dec->next_frame();
    ASSERT_TRUE(f) << f.error().message();
    if (!*f) break;
    ++frames;
    // The centre pixel, (120 * 320 + 160) * 4 = byte 154240. A picture left over from the first
    // encoder would show about 220 in red and 30 in blue, far outside the 4 steps allowed for
    // lossy coding.
    const std::uint8_t* p = (*f)->rgba.data() + ((120 * 320) + 160) * 4;
    EXPECT_NEAR(p[0], 30, 4);
    EXPECT_NEAR(p[2], 220, 4);
  }
  EXPECT_EQ(frames, 20);
}

}  // namespace
}  // namespace orv::media
