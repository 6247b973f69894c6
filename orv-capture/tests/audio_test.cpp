/*
 * Checks the audio capture in three layers: the WAV writer and header functions called directly,
 * the data callback fed with hand-made buffers, and whole tracks running over a fake backend. The
 * byte helpers read a file back and decode header fields and samples at fixed offsets, counting
 * from a 68-byte header. Tests that write files take a fresh folder from a fixture, and the
 * callback tests add the shared capture state on top of it. Track tests share one fake world: the
 * host hands its devices and callbacks to it, the test delivers buffers and errors through it, and
 * destroying the stream clears the callbacks. Lengths in a file are final after finalize or stop,
 * so the tests read back after those calls unless they check a file still open or never finalized.
 */
#include <orv/capture/audio.hpp>
#include <orv/capture/clock.hpp>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace orv::capture;

namespace {

// A file that can't be opened gives an empty vector, not an error, so callers check the size
// before they decode anything.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The offset is not checked: the buffer must hold at least off + 4 bytes. The value is read in the
// machine's own byte order, which matches the little-endian WAV fields on a little-endian host.
std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  std::uint32_t v = 0;
  // memcpy works at any offset and avoids reading bytes through a pointer of another type.
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

float f32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  float v = 0;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// Each test gets its own folder. The process id keeps test programs running side by side apart,
// and the counter does the same for tests within one process.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / fmt::format("orv-audio-unit-{}-{}", getpid(), counter_++);
    fs::create_directories(dir_);
  }
  // Runs before the members of a derived fixture are destroyed, so a writer held there may still
  // have its file open. POSIX allows removing an open file.
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
  // Static because GoogleTest builds a new fixture object for each test; a plain member would
  // restart at 0 every time.
  static inline int counter_ = 0;
};

// ---------------------------------------------------------------------------------------
// WAV file

TEST(WavHeader, StereoFloatAt48kHz) {
  // The whole header for 2 channels at 48,000 Hz. The byte rate 00 DC 05 00 is 384,000 = 48,000 *
  // 2 * 4, and the block size is 8. Both length fields are 0 until the writer fills them in.
  const std::uint8_t expected[68] = {
      'R',  'I',  'F',  'F',  0,    0,    0,    0,    'W',  'A', 'V',  'E',  'f',  'm',  't',  ' ',  40,
      0,    0,    0,    0xFE, 0xFF, 2,    0,    0x80, 0xBB, 0,   0,    0x00, 0xDC, 0x05, 0,    8,    0,
      32,   0,    22,   0,    32,   0,    0x03, 0,    0,    0,   0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10,
      0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71, 'd', 'a',  't',  'a',  0,    0,    0,    0,
  };
  auto h = wav_header(2, 48000);
  EXPECT_EQ(std::vector<std::uint8_t>(h.begin(), h.end()), std::vector<std::uint8_t>(expected, expected + 68));
}

TEST(WavHeader, ChannelMaskAndRates) {
  // The mask has one bit set per channel, so 6 channels give 0x3F. The rates follow from 4-byte
  // samples: 6 channels make a 24-byte block, and 48,000 * 24 = 1,152,000 bytes a second.
  struct Case {
    std::uint16_t channels;
    std::uint32_t rate, mask, byte_rate;
    std::uint16_t block;
  } cases[] = {
      {1, 44100, 0x1, 176400, 4},        {2, 48000, 0x3, 384000, 8},        {6, 48000, 0x3F, 1152000, 24},
      {18, 48000, 0x3FFFF, 3456000, 72}, {20, 48000, 0x3FFFF, 3840000, 80},  // at most 18 bits
  };
  for (const auto& c : cases) {
    auto h = wav_header(c.channels, c.rate);
    std::vector<std::uint8_t> b(h.begin(), h.end());
    EXPECT_EQ(u32_at(b, 40), c.mask) << c.channels;
    EXPECT_EQ(u32_at(b, 28), c.byte_rate) << c.channels;
    // The block size is a 16-bit field, put together from its low and high byte; the shift binds
    // tighter than the or.
    EXPECT_EQ(b[32] | b[33] << 8, c.block) << c.channels;
  }
}

TEST_F(TempDir, WriterFinalizesLengthsAndSamples) {
  auto w = WavWriter::create(dir_ / "a.wav", 2, 48000);
  ASSERT_TRUE(w);
  ASSERT_TRUE(w->finalize());
  auto empty = read_bytes(dir_ / "a.wav");
  ASSERT_EQ(empty.size(), 68u);
  // The length at offset 4 leaves out the 8 bytes up to its own end, so an empty file says 68 - 8
  // = 60. Offset 64 holds the length of the samples alone.
  EXPECT_EQ(u32_at(empty, 4), 60u);
  EXPECT_EQ(u32_at(empty, 64), 0u);

  // Enough samples to pass through the 8 KiB buffer more than once.
  auto w2 = WavWriter::create(dir_ / "b.wav", 2, 48000);
  ASSERT_TRUE(w2);
  // 5000 samples are 20,000 bytes. Dividing by 8 is exact in a float, so the value read back can
  // be compared without a tolerance.
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(w2->write_sample(static_cast<float>(i) / 8.0f));
  ASSERT_TRUE(w2->finalize());
  auto b = read_bytes(dir_ / "b.wav");
  ASSERT_EQ(b.size(), 68u + 20000);
  EXPECT_EQ(u32_at(b, 4), 60u + 20000);
  EXPECT_EQ(u32_at(b, 64), 20000u);
  // A sample from the third buffer's worth of data (byte 17,284), which would be wrong if a flush
  // lost or repeated bytes.
  EXPECT_EQ(f32_at(b, 68 + 4 * 4321), 4321 / 8.0f);
}

TEST_F(TempDir, WriterSyncsSizesWhileOpen) {
  auto w = WavWriter::create(dir_ / "a.wav", 1, 8000);
  ASSERT_TRUE(w);
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(w->write_sample(0.5f));
  // Has to push out the buffered samples as well as the lengths: 400 bytes are far below 8 KiB and
  // would otherwise not be in the file yet.
  ASSERT_TRUE(w->sync_sizes());
  auto mid = read_bytes(dir_ / "a.wav");  // as a killed process would leave it
  ASSERT_EQ(mid.size(), 68u + 400);
  EXPECT_EQ(u32_at(mid, 4), 460u);
  EXPECT_EQ(u32_at(mid, 64), 400u);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->write_sample(0.25f));
  ASSERT_TRUE(w->finalize());
  auto b = read_bytes(dir_ / "a.wav");
  ASSERT_EQ(b.size(), 68u + 440);
  EXPECT_EQ(u32_at(b, 64), 440u);
  EXPECT_EQ(f32_at(b, 68 + 400), 0.25f);  // appended after the rewrite, not over it
}

TEST_F(TempDir, WriterStopsAtTheSizeLimitAndStaysValid) {
  // A cap of 30 bytes holds 3 whole stereo frames (24 bytes).
  auto w = WavWriter::create(dir_ / "a.wav", 2, 48000, 30);
  ASSERT_TRUE(w);
  // Only the first 6 samples fit. The other 4 are dropped, yet write_sample still reports success:
  // reaching the cap is not an error, and full() is how a caller learns of it.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->write_sample(1.0f));
  EXPECT_TRUE(w->full());
  ASSERT_TRUE(w->finalize());
  auto b = read_bytes(dir_ / "a.wav");
  ASSERT_EQ(b.size(), 68u + 24);
  EXPECT_EQ(u32_at(b, 4), 60u + 24);
  EXPECT_EQ(u32_at(b, 64), 24u);
  // The real cap keeps 60 + length within 32 bits.
  EXPECT_LE(60 + kWavMaxDataBytes, 0xFFFF'FFFFull);
}

TEST_F(TempDir, ShortWriteEndsAppendingOnWholeFrames) {
  // A file-size limit 3 bytes past 100 stereo frames stands for a disk that fills up in
  // the middle of a frame: the write of the 8 KiB buffer stores only part of it.
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default this signal kills a process that writes past its file-size limit. Ignored, it lets
  // the write fail with an error that the writer can handle.
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
  // again later.
  struct rlimit small = old;
  small.rlim_cur = 68 + 8 * 100 + 3;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  auto w = WavWriter::create(dir_ / "a.wav", 2, 48000);
  ASSERT_TRUE(w);
  int failures = 0;
  for (int frame = 0; frame < 3000; ++frame) {  // left frame, right -frame
    if (!w->write_sample(static_cast<float>(frame))) ++failures;
    if (!w->write_sample(-static_cast<float>(frame))) ++failures;
    // By frame 1500 the writer has taken 12,000 bytes, so its first flush has already met the
    // limit. Room that comes back later must not restart it, as the new samples would follow a
    // hole in time.
    if (frame == 1500) {
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);  // room again: nothing more is appended
    }
  }
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  std::signal(SIGXFSZ, old_handler);
  // Only the call whose flush fell short reports the failure; later calls drop their sample and
  // return true.
  EXPECT_EQ(failures, 1);
  EXPECT_TRUE(w->full());
  EXPECT_TRUE(w->finalize());
  auto b = read_bytes(dir_ / "a.wav");
  // 803 sample bytes fitted, and the 3 bytes of the broken frame are cut off. The last frame kept
  // is number 99, with 99 on the left and -99 on the right, so the channels have not swapped.
  ASSERT_EQ(b.size(), 68u + 800);
  EXPECT_EQ(u32_at(b, 4), 60u + 800);
  EXPECT_EQ(u32_at(b, 64), 800u);
  EXPECT_EQ(f32_at(b, 68 + 99 * 8), 99.0f);
  EXPECT_EQ(f32_at(b, 68 + 99 * 8 + 4), -99.0f);
}

TEST(WavWriterErrors, CreateFailsInAMissingFolder) {
  auto w = WavWriter::create("/nonexistent-folder/x.wav", 2, 48000);
  ASSERT_FALSE(w);
  EXPECT_NE(w.error().to_string().find("No such file or directory"), std::string::npos);
}

// ---------------------------------------------------------------------------------------
// Header rate correction

TEST(RateCorrection, MeasuredRateOnlyForLongTakesWithinHalfAPercent) {
  constexpr std::int64_t s = clock::kTicksPerSecond;
  // first is the start tick, last the end tick with the frames counted up to it. The measured rate
  // is frames over time: 48,120 * 60 frames in 60 s give 48,120 Hz, 0.25 % off and accepted, while
  // 48,300 Hz is 0.625 % off and leaves the nominal rate. A take must be longer than 30 s; exactly
  // 30 s is not enough.
  struct Case {
    const char* what;
    double rate;
    std::optional<std::int64_t> first;
    std::optional<std::pair<std::int64_t, std::uint64_t>> last;
    std::uint32_t expected;
  } cases[] = {
      {"60 s, 0.25 % fast", 48000, 0, std::pair{60 * s, 48120ull * 60}, 48120},
      {"60 s, 0.625 % off", 48000, 0, std::pair{60 * s, 48300ull * 60}, 48000},
      {"exactly 30 s", 48000, 0, std::pair{30 * s, 48100ull * 30}, 48000},
      {"31 s, slow", 48000, 0, std::pair{31 * s, 47900ull * 31}, 47900},
      {"no buffer", 44100, std::nullopt, std::nullopt, 44100},
      {"fractional nominal rate rounds", 44099.5, std::nullopt, std::nullopt, 44100},
  };
  for (const auto& c : cases) EXPECT_EQ(corrected_rate(c.rate, c.first, c.last), c.expected) << c.what;
}

TEST_F(TempDir, HeaderRateIsRewrittenWithTheByteRate) {
  auto w = WavWriter::create(dir_ / "a.wav", 2, 48000);
  // The file must be complete first, since the correction works on the path and not through the
  // writer.
  ASSERT_TRUE(w && w->finalize());
  ASSERT_TRUE(correct_header_rate(dir_ / "a.wav", 48120, 2));
  auto b = read_bytes(dir_ / "a.wav");
  EXPECT_EQ(u32_at(b, 24), 48120u);
  // 48,120 * 2 channels * 4 bytes. A reader that trusts the byte rate would go wrong if only the
  // rate changed.
  EXPECT_EQ(u32_at(b, 28), 384960u);
  EXPECT_EQ(b[32], 8);  // block align untouched
  EXPECT_EQ(b.size(), 68u);

  // The temporary stream closes at the end of this statement, so the 4 bytes are on disk before
  // the next line. A file too short for a header is refused, as is a missing one.
  std::ofstream(dir_ / "short.wav") << "RIFF";
  EXPECT_FALSE(correct_header_rate(dir_ / "short.wav", 48000, 2));
  EXPECT_FALSE(correct_header_rate(dir_ / "missing.wav", 48000, 2));
}

// ---------------------------------------------------------------------------------------
// The data callback

DeviceTime at(std::int64_t ticks) { return {ticks / clock::kTicksPerSecond, (ticks % clock::kTicksPerSecond) * 100}; }

class OnSamples : public TempDir {
 protected:
  // A mono 48 kHz file state; returns the shared state.
  AudioShared& file_state(std::uint16_t channels = 1) {
    auto w = WavWriter::create(dir_ / "t.wav", channels, 48000);
    EXPECT_TRUE(w);
    // The optional times start empty, so the next buffer counts as the first of the take. A test
    // that calls this again replaces the whole state and starts the same file over.
    shared_.state = AudioFileState{.first_tick = {},
                                   .last_end = {},
                                   .prev_device_end = {},
                                   .rate = 48000.0,
                                   .frames_written = 0,
                                   .writer = std::move(*w),
                                   .channels = channels,
                                   .last_sync_tick = 0};
    return shared_;
  }
  std::vector<std::uint8_t> finalized() {
    EXPECT_TRUE(shared_.state->writer.finalize());
    return read_bytes(dir_ / "t.wav");
  }
  AudioShared shared_;
};

TEST_F(OnSamples, ScalesEachFormatIntoFloats) {
  auto& sh = file_state();
  // Integers are divided by the size of their negative limit: -32768 / 32768 = -1 and 16384 /
  // 32768 = 0.5.
  const std::int16_t i16[] = {-32768, 16384, 0};
  // The lowest value is written as a difference because 2147483648 does not fit in an int.
  const std::int32_t i32[] = {-2147483647 - 1, 1073741824};
  const float f32[] = {1.5f, -0.25f};
  audio::on_samples<std::int16_t>(sh, i16, at(1'000'000));
  // Each buffer starts where the one before ended, so no silence comes between them: 3 frames at
  // 48 kHz last 62.5 µs, or 625 ticks of 100 ns, and 2 more bring it to 1041.
  audio::on_samples<std::int32_t>(sh, i32, at(1'000'000 + 625));
  audio::on_samples<float>(sh, f32, at(1'000'000 + 1041));
  auto b = finalized();
  ASSERT_EQ(b.size(), 68u + 7 * 4);
  const float expected[] = {-1.0f, 0.5f, 0.0f, -1.0f, 0.5f, 1.5f, -0.25f};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(f32_at(b, 68 + 4 * i), expected[i]) << i;
  // The level is an atomic integer that holds the bits of a float, hence the cast.
  EXPECT_EQ(std::bit_cast<float>(sh.level.load()), 1.5f);  // floats are not clamped
}

TEST_F(OnSamples, FirstBufferSetsTheTickAndInsertsNothing) {
  auto& sh = file_state();
  std::vector<float> buf(480, 0.1f);
  audio::on_samples<float>(sh, buf, at(123'456'789));
  EXPECT_EQ(sh.state->first_tick, 123'456'789);
  EXPECT_EQ(sh.state->frames_written, 480u);
  // 480 frames at 48 kHz last 10 ms, or 100,000 ticks. The end is stored with the frame count, the
  // pair that the rate correction works from.
  EXPECT_EQ(sh.state->last_end, (std::pair<std::int64_t, std::uint64_t>{123'456'789 + 100'000, 480}));
  EXPECT_EQ(sh.state->prev_device_end, 123'456'789 + 100'000);
}

TEST_F(OnSamples, SilenceFillsDeficitsPastTheThreshold) {
  // The state before the buffer: first tick 0, nothing written, the previous buffer ending
  // `gap` before this one. A buffer at tick s has a deficit of s / 10^7 * 48000 frames.
  struct Case {
    const char* what;
    double gap_s;
    std::int64_t s;  // buffer start
    std::uint64_t inserted;
  } cases[] = {
      {"12,000 frames, no gap", 0.01, 2'500'000, 0},
      {"12,000.4 frames, no gap", 0.01, 2'500'084, 12000},
      {"3,360 frames after a 0.07 s gap", 0.07, 700'000, 3360},
      {"0.4 frames after a 0.07 s gap", 0.07, 84, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto& sh = file_state();
    sh.state->first_tick = 0;
    sh.state->last_sync_tick = 0;
    // Sets the gap apart from the deficit: this end time decides the gap, while the first tick and
    // the frames written decide the deficit.
    sh.state->prev_device_end = c.s - static_cast<std::int64_t>(c.gap_s * 1e7);
    std::vector<std::int16_t> buf(48, 1000);
    audio::on_samples<std::int16_t>(sh, buf, at(c.s));
    EXPECT_EQ(sh.state->frames_written, 48 + c.inserted);
    auto b = finalized();
    ASSERT_EQ(b.size(), 68 + 4 * (48 + c.inserted));
    // Checks the last silent frame, and the line after the block the first real one. With nothing
    // inserted, the index minus one would wrap around.
    if (c.inserted) {
      EXPECT_EQ(f32_at(b, 68 + 4 * (c.inserted - 1)), 0.0f);
    }
    EXPECT_EQ(f32_at(b, 68 + 4 * c.inserted), 1000 / 32768.0f);
  }
}

TEST_F(OnSamples, LoopbackTimesBuffersOnTheCaptureClock) {
  auto& sh = file_state(2);
  sh.loopback = true;
  std::int64_t before = clock::now();
  std::vector<float> buf(960, 0.0f);         // 480 frames: 10 ms
  audio::on_samples<float>(sh, buf, at(5));  // the device time only feeds the gap
  // A loopback buffer is taken to end at the moment it arrives, so it starts its own length
  // earlier: now minus 100,000 ticks. The two clock readings around the call bound the result.
  EXPECT_GE(*sh.state->first_tick, before - 100'000);
  EXPECT_LE(*sh.state->first_tick, clock::now() - 100'000);
  EXPECT_EQ(sh.state->prev_device_end, 5 + 100'000);
}

TEST_F(OnSamples, RewritesTheSizesAboutOnceASecond) {
  auto& sh = file_state();
  std::vector<float> buf(4800, 0.5f);  // 100 ms
  // Buffers start 0.1 s apart, so the eleventh (i = 10) starts 1 s after the first. Its own
  // samples are counted in the length, so the rewrite comes after they are written.
  for (int i = 0; i < 11; ++i) audio::on_samples<float>(sh, buf, at(1'000'000 * i));
  auto mid = read_bytes(dir_ / "t.wav");
  EXPECT_EQ(u32_at(mid, 64), 11u * 4800 * 4);  // rewritten by the buffer that began 1 s in
}

TEST(Level, MeterOnlyTracksThePeakAndTakeResets) {
  // Without a file state the callback only updates the level, so the empty device times have no
  // effect.
  AudioShared sh;
  const std::int16_t a[] = {100, -16384, 200};
  audio::on_samples<std::int16_t>(sh, a, {});
  // Neither value may change the level: 0.25 is below the 0.5 already held, and the NaN must not
  // replace it, since a stored NaN would spoil later comparisons.
  const float b[] = {0.25f, std::nanf("")};
  audio::on_samples<float>(sh, b, {});
  EXPECT_EQ(std::bit_cast<float>(sh.level.exchange(0)), 0.5f);
  EXPECT_EQ(std::bit_cast<float>(sh.level.load()), 0.0f);
}

TEST(StreamErrors, OverrunsIgnoredFirstTextKept) {
  AudioShared sh;
  audio::on_stream_error(sh, {StreamErrorKind::BufferOverrun, "overrun"});
  EXPECT_FALSE(sh.error);
  // An error without a text of its own is stored as the description of its kind. That takes the
  // slot, so the Backend text after it is dropped.
  audio::on_stream_error(sh, {StreamErrorKind::DeviceUnavailable, std::nullopt});
  audio::on_stream_error(sh, {StreamErrorKind::Backend, "later"});
  EXPECT_EQ(sh.error, std::string(describe(StreamErrorKind::DeviceUnavailable)));
}

// ---------------------------------------------------------------------------------------
// The track over a fake backend

// What the fake host offers, and the callbacks of the stream built on it.
struct FakeWorld {
  std::vector<AudioDevice> devices;
  std::optional<AudioDevice> default_in, default_out;
  StreamConfig config{2, 48000, SampleFormat::I16, {}};
  // When set, the factory fails with it and no host is made.
  std::optional<orv::Error> connect_error;
  // When set, devices() fails with it; the default devices can still be asked for.
  std::optional<orv::Error> list_error;

  std::mutex mutex;  // guards the callbacks
  DataCallback on_data;
  ErrorCallback on_error;
  // Set when a stream is built, so it stays empty if the start fails before that.
  std::optional<AudioDevice> opened;
  bool released = false;

  // Delivers one buffer as the backend's thread would; false once the stream is gone.
  bool deliver(SampleSpan s, DeviceTime t) {
    // Held while the callback runs, so a stream being destroyed waits for it to return, and no
    // buffer arrives after that. A callback must not destroy the stream itself, or it would wait
    // for its own lock.
    std::lock_guard lock(mutex);
    if (!on_data) return false;
    on_data(s, t);
    return true;
  }
};

// Stands for the life of the open stream: while it exists the world has callbacks, and its
// destructor takes them away under the lock that deliver holds.
class FakeStream : public AudioStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  ~FakeStream() override {
    std::lock_guard lock(w_->mutex);
    w_->on_data = nullptr;
    w_->on_error = nullptr;
    w_->released = true;
  }
  // Starts no thread; buffers come only when a test calls deliver, so the tests control their
  // times and order.
  orv::Result<void> play() override { return {}; }

 private:
  // Shared with the test, which can still read the world after the stream is gone.
  std::shared_ptr<FakeWorld> w_;
};

class FakeHost : public AudioHost {
 public:
  explicit FakeHost(std::shared_ptr<FakeWorld> w) : w_(std::move(w)) {}
  orv::Result<std::optional<AudioDevice>> default_input() override { return w_->default_in; }
  orv::Result<std::optional<AudioDevice>> default_output() override { return w_->default_out; }
  orv::Result<std::vector<AudioDevice>> devices() override {
    if (w_->list_error) return std::unexpected(*w_->list_error);
    return w_->devices;
  }
  // The two config calls refuse a device of the other direction, so a track that asks for the
  // wrong one fails to start.
  orv::Result<StreamConfig> default_input_config(const AudioDevice& d) override {
    if (!d.capture) return orv::fail("wrong direction");
    return w_->config;
  }
  orv::Result<StreamConfig> default_output_config(const AudioDevice& d) override {
    if (d.capture) return orv::fail("wrong direction");
    return w_->config;
  }
  // Takes devices of both directions, because system audio is recorded by opening an output device
  // as an input. The config is ignored, as the test chooses the type of the samples it delivers.
  orv::Result<std::unique_ptr<AudioStream>> build_input_stream(const AudioDevice& d, const StreamConfig&,
                                                               DataCallback on_data, ErrorCallback on_error) override {
    std::lock_guard lock(w_->mutex);
    w_->opened = d;
    w_->on_data = std::move(on_data);
    w_->on_error = std::move(on_error);
    return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(w_));
  }

 private:
  std::shared_ptr<FakeWorld> w_;
};

AudioHostFactory fake(std::shared_ptr<FakeWorld> w) {
  // The lambda keeps its own reference to the world, so each host it makes shows the same devices
  // and errors.
  return [w]() -> orv::Result<std::unique_ptr<AudioHost>> {
    if (w->connect_error) return std::unexpected(*w->connect_error);
    return std::unique_ptr<AudioHost>(std::make_unique<FakeHost>(w));
  };
}

const AudioDevice kBuiltIn{"alsa_input.builtin", true, "Built-in Microphone"};
const AudioDevice kUsb{"alsa_input.usb", true, "USB Microphone"};
// Has no name, so it can't be picked by name and is left out of the list of microphones.
const AudioDevice kNoName{"alsa_input.odd", true, std::nullopt};
const AudioDevice kSpeakers{"alsa_output.speakers", false, "Speakers"};

TEST(AudioTrack, PicksTheDeviceOrFailsWithTheRightText) {
  struct Case {
    const char* what;
    AudioSource source;
    std::optional<AudioDevice> default_in, default_out;
    SampleFormat format;
    std::optional<std::string> opened;  // device id, or nothing when start fails
    std::string error;
  } cases[] = {
      {"default microphone", AudioSource::Mic{}, kBuiltIn, kSpeakers, SampleFormat::I16, "alsa_input.builtin", ""},
      {"no default microphone", AudioSource::Mic{}, std::nullopt, kSpeakers, SampleFormat::I16, {}, "no microphone"},
      {"named microphone", AudioSource::Mic{"USB Microphone"}, kBuiltIn, kSpeakers, SampleFormat::I32, "alsa_input.usb",
       ""},
      {"output devices are no microphones", AudioSource::Mic{"Speakers"}, kBuiltIn, kSpeakers, SampleFormat::F32,
       "alsa_input.builtin", ""},
      {"unplugged name falls back to the default", AudioSource::Mic{"Gone"}, kBuiltIn, kSpeakers, SampleFormat::I16,
       "alsa_input.builtin", ""},
      {"unplugged name and no default",
       AudioSource::Mic{"Gone"},
       std::nullopt,
       kSpeakers,
       SampleFormat::I16,
       {},
       "microphone Gone not found"},
      {"system audio", AudioSource::System{}, kBuiltIn, kSpeakers, SampleFormat::F32, "alsa_output.speakers", ""},
      {"no output device",
       AudioSource::System{},
       kBuiltIn,
       std::nullopt,
       SampleFormat::F32,
       {},
       "no output device for system audio"},
      {"unsigned 8-bit device",
       AudioSource::Mic{},
       kBuiltIn,
       kSpeakers,
       SampleFormat::U8,
       {},
       "unsupported sample format U8"},
      {"24-bit device",
       AudioSource::Mic{},
       kBuiltIn,
       kSpeakers,
       SampleFormat::I24,
       {},
       "unsupported sample format I24"},
  };
  // Each case builds its own world, so a device opened in one can't pass for the result of the
  // next.
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = std::make_shared<FakeWorld>();
    // The device without a name comes first, so a search by name has to get past it.
    w->devices = {kNoName, kBuiltIn, kSpeakers, kUsb};
    w->default_in = c.default_in;
    w->default_out = c.default_out;
    w->config.format = c.format;
    auto cap = AudioCapture::start(c.source, std::nullopt, fake(w));
    if (c.opened) {
      ASSERT_TRUE(cap) << cap.error().to_string();
      EXPECT_EQ(w->opened->id, *c.opened);
      // stop is called on an rvalue: it uses up the capture, which must not be used afterwards.
      auto done = std::move(*cap).stop();
      ASSERT_TRUE(done);
      EXPECT_EQ(done->second, 0);  // meter only
    } else {
      ASSERT_FALSE(cap);
      EXPECT_EQ(cap.error().to_string(), c.error);
    }
  }
}

TEST(AudioTrack, ConnectErrorIsReturnedUnchanged) {
  auto w = std::make_shared<FakeWorld>();
  w->connect_error = orv::Error("Connection refused");
  auto cap = AudioCapture::start(AudioSource::Mic{}, std::nullopt, fake(w));
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error().to_string(), "Connection refused");
  // The list has no way to report an error, so a failed connection looks the same as having no
  // microphones.
  EXPECT_TRUE(AudioCapture::list_inputs(fake(w)).empty());
}

TEST(AudioTrack, NamedMicrophoneNeedsTheDeviceList) {
  auto w = std::make_shared<FakeWorld>();
  w->default_in = kBuiltIn;  // not taken: the list error ends the start
  w->list_error = orv::Error("Access denied");
  auto cap = AudioCapture::start(AudioSource::Mic{"USB Microphone"}, std::nullopt, fake(w));
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error().to_string(), "Access denied");
  EXPECT_FALSE(w->opened);
  EXPECT_TRUE(AudioCapture::list_inputs(fake(w)).empty());
}

TEST(AudioTrack, ThreadThatDiesBeforeReportingEndsTheStart) {
  // Throws where other failures return an error. start must neither wait forever for a report nor
  // let the exception through, but return a text of its own.
  AudioHostFactory throwing = []() -> orv::Result<std::unique_ptr<AudioHost>> { throw std::runtime_error("boom"); };
  auto cap = AudioCapture::start(AudioSource::Mic{}, std::nullopt, throwing);
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error().to_string(), "audio thread ended");
}

TEST(AudioTrack, ListsNamedCaptureDevicesInOrder) {
  auto w = std::make_shared<FakeWorld>();
  w->devices = {kNoName, kBuiltIn, kSpeakers, kUsb};
  EXPECT_EQ(AudioCapture::list_inputs(fake(w)), (std::vector<std::string>{"Built-in Microphone", "USB Microphone"}));
}

TEST_F(TempDir, TrackWritesTheFileAndReturnsTheFirstTick) {
  auto w = std::make_shared<FakeWorld>();
  w->default_in = kBuiltIn;
  // Passing a path is what makes the track write a file; without one it only feeds the meter.
  auto cap = AudioCapture::start(AudioSource::Mic{}, dir_ / "mic.wav", fake(w));
  ASSERT_TRUE(cap) << cap.error().to_string();
  const std::int16_t buf[] = {16384, -16384, 8192, -8192};  // 2 stereo frames
  ASSERT_TRUE(w->deliver(std::span<const std::int16_t>(buf), at(77'000'000)));
  // The peak is 16384 / 32768 = 0.5. Reading it resets it, so the second call gives 0.
  EXPECT_EQ(cap->take_level(), 0.5f);
  EXPECT_EQ(cap->take_level(), 0.0f);
  // Called straight from the test, which works only while the stream exists: after stop the
  // callback is empty.
  w->on_error({StreamErrorKind::Backend, "device unplugged"});
  EXPECT_EQ(cap->error(), "device unplugged");

  auto done = std::move(*cap).stop();
  ASSERT_TRUE(done) << done.error().to_string();
  EXPECT_EQ(done->first, dir_ / "mic.wav");
  // The tick of the first buffer as the device gave it, which places the file in time against
  // other tracks.
  EXPECT_EQ(done->second, 77'000'000);
  EXPECT_TRUE(w->released);
  auto b = read_bytes(dir_ / "mic.wav");
  ASSERT_EQ(b.size(), 68u + 16);
  EXPECT_EQ(u32_at(b, 64), 16u);
  // The take is far too short for a measured rate, so the header keeps the nominal one.
  EXPECT_EQ(u32_at(b, 24), 48000u);
  EXPECT_EQ(f32_at(b, 68 + 4), -0.5f);
}

TEST_F(TempDir, TrackWithoutBuffersLeavesAnEmptyFinalizedFile) {
  auto w = std::make_shared<FakeWorld>();
  w->default_out = kSpeakers;
  auto cap = AudioCapture::start(AudioSource::System{}, dir_ / "system.wav", fake(w));
  ASSERT_TRUE(cap);
  auto done = std::move(*cap).stop();
  ASSERT_TRUE(done);
  // With no buffer there is no first tick, and 0 stands in for it.
  EXPECT_EQ(done->second, 0);
  auto b = read_bytes(dir_ / "system.wav");
  ASSERT_EQ(b.size(), 68u);
  EXPECT_EQ(u32_at(b, 4), 60u);
  EXPECT_EQ(u32_at(b, 64), 0u);
}

TEST_F(TempDir, StreamThatCannotStartLeavesTheHeader) {
  auto w = std::make_shared<FakeWorld>();
  w->default_in = kBuiltIn;
  // This format is refused only after the file has been created, so the failed start leaves a file
  // behind.
  w->config.format = SampleFormat::U8;
  auto cap = AudioCapture::start(AudioSource::Mic{}, dir_ / "mic.wav", fake(w));
  ASSERT_FALSE(cap);
  auto b = read_bytes(dir_ / "mic.wav");
  ASSERT_EQ(b.size(), 68u);
  // Still 0, where a finalized empty file has 60: this tells a track that never started from one
  // that recorded nothing.
  EXPECT_EQ(u32_at(b, 4), 0u);
  EXPECT_EQ(u32_at(b, 64), 0u);
}

// /dev/full takes the header into the buffer but fails every write of the file.
TEST(AudioTrack, WriteFailuresFillTheErrorSlotOnceAndFailTheFinalize) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto w = std::make_shared<FakeWorld>();
  w->default_in = kBuiltIn;
  auto cap = AudioCapture::start(AudioSource::Mic{}, fs::path("/dev/full"), fake(w));
  ASSERT_TRUE(cap) << cap.error().to_string();
  // Taken from the system rather than written out, since the wording can differ between C
  // libraries and locales.
  const std::string disk_full = std::strerror(ENOSPC);
  // 3000 samples become 12,000 bytes as floats, so the first delivery already forces a write, and
  // that write fails.
  std::vector<std::int16_t> buf(3000, 8192);  // more than the 8 KiB buffer holds
  ASSERT_TRUE(w->deliver(std::span<const std::int16_t>(buf), at(10'000'000)));
  EXPECT_EQ(cap->error(), disk_full);
  w->on_error({StreamErrorKind::Backend, "later"});  // the slot keeps the first text
  ASSERT_TRUE(w->deliver(std::span<const std::int16_t>(buf), at(10'156'250)));
  EXPECT_EQ(cap->error(), disk_full);
  EXPECT_EQ(cap->take_level(), 0.25f);  // the capture went on

  auto done = std::move(*cap).stop();
  // The failed writes don't end the capture, but stop must not report a file that was never
  // stored.
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().to_string(), "finalize wav: " + disk_full);
}

TEST_F(TempDir, ReleasedTrackStillFinalizesAndCorrectsItsFile) {
  auto w = std::make_shared<FakeWorld>();
  w->default_in = kBuiltIn;
  w->config = {1, 48000, SampleFormat::F32, {}};
  {
    auto cap = AudioCapture::start(AudioSource::Mic{}, dir_ / "mic.wav", fake(w));
    ASSERT_TRUE(cap);
    // 41 one-second buffers of 48,120 frames: 1,972,920 frames in 41.0025 s, 48,117 Hz.
    std::vector<float> buf(48'120, 0.0f);
    // The buffers start 1 s apart but hold 48,120 frames each, a device running slightly fast. The
    // take is longer than 30 s and about 0.24 % off, so the measured rate is used.
    for (int i = 0; i < 41; ++i) ASSERT_TRUE(w->deliver(std::span<const float>(buf), at(i * clock::kTicksPerSecond)));
  }  // released without stop
  // Releasing a capture doesn't wait for its file to be finished, so this looks every 10 ms for up
  // to about 2 s. It waits for the corrected rate, and the checks below expect the lengths to be
  // final by then.
  for (int i = 0; i < 200 && u32_at(read_bytes(dir_ / "mic.wav"), 24) != 48117u; ++i) std::this_thread::sleep_for(10ms);
  auto b = read_bytes(dir_ / "mic.wav");
  EXPECT_EQ(u32_at(b, 24), 48117u);
  EXPECT_EQ(u32_at(b, 28), 48117u * 4);
  EXPECT_EQ(u32_at(b, 64), 41u * 48'120 * 4);
}

}  // namespace
