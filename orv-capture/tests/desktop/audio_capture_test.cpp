// Audio tracks against the test desktop's PulseAudio (scripts/desktop-harness): tones go
// into the microphone sink and the default sink, and each must show up in its own file.
#include <orv/capture/audio.hpp>
#include <orv/capture/clock.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pulse/error.h>
#include <pulse/simple.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "../test_support.hpp"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::capture::AudioCapture;
using orv::capture::AudioSource;

namespace {

// An unset variable and an empty one both give "", so callers need only test empty().
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A default Wav, with 0 channels and no samples, stands for a file too short to hold its header.
struct Wav {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::vector<float> samples;  // interleaved
};

// Reads one fixed layout and does not search for chunks: channels at byte 22, rate at 24, data
// length at 64, then 32-bit float samples from byte 68.
Wav read_wav(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav w;
  if (bytes.size() < 68) return w;
  std::memcpy(&w.channels, bytes.data() + 22, 2);
  std::memcpy(&w.rate, bytes.data() + 24, 4);
  std::uint32_t len = 0;
  std::memcpy(&len, bytes.data() + 64, 4);
  // The length in the header is cut to the bytes really present, so the copy below stays inside
  // the buffer. The size check above keeps the subtraction from going below zero.
  len = std::min<std::uint32_t>(len, static_cast<std::uint32_t>(bytes.size() - 68));
  // Dividing by 4 drops a sample that was only partly written.
  w.samples.resize(len / 4);
  std::memcpy(w.samples.data(), bytes.data() + 68, w.samples.size() * 4);
  return w;
}

// Share of the first channel's power that lies at `hz` (0..1), measured over 100 ms blocks
// so that inserted silence or a phase jump between blocks does not count against the tone.
double tone_share(const Wav& w, double hz) {
  if (w.channels == 0 || w.samples.empty()) return 0.0;
  const std::size_t n = w.samples.size() / w.channels;
  // At 48 kHz a block is 4800 frames, which holds 44 whole cycles of 440 Hz and 100 of 1 kHz. With
  // whole cycles neither tone leaks into the other's measurement.
  const std::size_t block = w.rate / 10;
  // Coefficient of the Goertzel recurrence, which measures a single frequency without a full
  // Fourier transform.
  const double k = 2.0 * std::cos(2.0 * std::numbers::pi * hz / w.rate);
  double tone = 0, total = 0;
  for (std::size_t start = 0; start + block <= n; start += block) {
    // The filter state starts afresh in each block, so a phase jump between blocks cannot cancel
    // the tone.
    double s1 = 0, s2 = 0, energy = 0;
    for (std::size_t i = start; i < start + block; ++i) {
      double x = w.samples[i * w.channels];
      energy += x * x;
      double s0 = x + k * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    // Dividing by half the block length puts this on the scale of `energy`: a pure sine of
    // amplitude A gives A * A * block / 2 in both, a share of 1.
    tone += (s1 * s1 + s2 * s2 - k * s1 * s2) / (block / 2.0);
    total += energy;
  }
  // Pure silence has no energy to divide by and counts as no tone.
  return total > 0 ? tone / total : 0.0;
}

// A 48 kHz stereo s16le tone file of `seconds`.
fs::path write_tone(const fs::path& dir, double hz, double seconds) {
  // The name holds only the whole hertz, so two tones with the same whole part in one directory
  // would overwrite each other.
  fs::path p = dir / fmt::format("tone{}.raw", static_cast<int>(hz));
  std::ofstream out(p, std::ios::binary);
  const int n = static_cast<int>(seconds * 48000);
  for (int i = 0; i < n; ++i) {
    auto v = static_cast<std::int16_t>(std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * hz * i / 48000)));
    // The same sample goes to the left and the right channel.
    out.write(reinterpret_cast<const char*>(&v), 2);
    out.write(reinterpret_cast<const char*>(&v), 2);
  }
  // The stream is closed on return, so the data has been flushed before a player opens the file.
  return p;
}

using orv::test::spawn;
using orv::test::wait_exit;

// Gives back the player's process id; callers pass it to wait_exit once they need the tone to be
// over.
pid_t play(const fs::path& raw, const std::string& sink) {
  return spawn({"pacat", "--playback", "-d", sink, "--raw", "--format=s16le", "--rate=48000", "--channels=2",
                "--latency-msec=20", raw.string()});
}

// Serialises the tests that play or record sound on the shared test server.
class AudioDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (env("PULSE_SERVER").empty()) GTEST_SKIP() << "needs scripts/desktop-harness";
    // The lock is a file, so it also holds between test processes running at the same time.
    lock_fd_ = ::open("/tmp/orv-desktop-audio.lock", O_CREAT | O_RDWR, 0666);
    ASSERT_GE(lock_fd_, 0);
    // Waits here until the current holder closes its descriptor.
    ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
    dir_ = fs::temp_directory_path() / fmt::format("orv-audio-test-{}", getpid());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown runs after a skipped or failed SetUp too, so both members are tested for having
    // been set. The directory goes before the lock is given up.
    if (!dir_.empty()) fs::remove_all(dir_);
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  fs::path dir_;
  int lock_fd_ = -1;
};

TEST_F(AudioDesktop, EachToneLandsInItsOwnTrack) {
  auto mic = AudioCapture::start(AudioSource::Mic{}, dir_ / "mic.wav");
  ASSERT_TRUE(mic) << mic.error().to_string();
  auto sys = AudioCapture::start(AudioSource::System{}, dir_ / "system.wav");
  ASSERT_TRUE(sys) << sys.error().to_string();

  // The two tones overlap in time and differ in pitch, so sound leaking from one sink into the
  // other track would show up as the wrong frequency.
  pid_t a = play(write_tone(dir_, 440, 3.0), env("ORV_TEST_MIC_SINK"));
  pid_t b = play(write_tone(dir_, 1000, 3.0), env("ORV_TEST_SPEAKER_SINK"));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  float mic_peak = 0, sys_peak = 0;
  for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(100ms);
    // The peak is gathered over many polls, since a single one may fall before the tone arrives.
    mic_peak = std::max(mic_peak, mic->take_level());
    sys_peak = std::max(sys_peak, sys->take_level());
  }
  // Both players have to finish before the captures stop, or the end of a tone could be missing
  // from its file.
  wait_exit(a);
  wait_exit(b);
  EXPECT_GT(mic_peak, 0.0f);
  EXPECT_GT(sys_peak, 0.0f);
  EXPECT_EQ(mic->error(), std::nullopt);

  // stop is called on an rvalue and the capture is not used again afterwards.
  auto mic_done = std::move(*mic).stop();
  auto sys_done = std::move(*sys).stop();
  ASSERT_TRUE(mic_done) << mic_done.error().to_string();
  ASSERT_TRUE(sys_done) << sys_done.error().to_string();
  EXPECT_EQ(mic_done->first, dir_ / "mic.wav");
  EXPECT_NE(mic_done->second, 0);
  EXPECT_NE(sys_done->second, 0);

  Wav m = read_wav(dir_ / "mic.wav");
  Wav s = read_wav(dir_ / "system.wav");
  EXPECT_EQ(m.channels, 2);
  EXPECT_EQ(m.rate, 48000u);
  // Samples are interleaved stereo, so 2 * 48000 of them are one second.
  EXPECT_GT(m.samples.size(), 2u * 48000);
  double m440 = tone_share(m, 440), m1k = tone_share(m, 1000);
  double s440 = tone_share(s, 440), s1k = tone_share(s, 1000);
  EXPECT_GT(m440, 0.3) << "mic 440 Hz";
  EXPECT_LT(m1k, 0.01) << "mic 1 kHz";
  EXPECT_GT(s1k, 0.3) << "system 1 kHz";
  EXPECT_LT(s440, 0.01) << "system 440 Hz";
}

// Prints how far a file's first-sample tick is off: a tone is written at a known tick into
// a playback stream whose latency tells when the sink plays it. The playback stream runs
// before the capture starts: an idle null sink renders long blocks ahead of time and the
// first chunks of a new capture then carry no meaningful latency.
TEST_F(AudioDesktop, FirstSampleTickMatchesTheSound) {
  for (bool loopback : {false, true}) {
    SCOPED_TRACE(loopback ? "system" : "mic");
    pa_sample_spec spec{PA_SAMPLE_S16LE, 48000, 2};
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 20 ms of 48 kHz stereo s16 is 960 frames of 4 bytes, 3840 bytes. The fields set to -1 leave
    // the choice to the server.
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(20'000, &spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    int err = 0;
    std::string sink = loopback ? env("ORV_TEST_SPEAKER_SINK") : env("ORV_TEST_MIC_SINK");
    pa_simple* out =
        pa_simple_new(nullptr, "orv-test", PA_STREAM_PLAYBACK, sink.c_str(), "tone", &spec, nullptr, &attr, &err);
    ASSERT_NE(out, nullptr) << pa_strerror(err);
    std::vector<std::int16_t> chunk(480 * 2, 0);  // 10 ms
    auto silence = [&](int chunks) {
      std::fill(chunk.begin(), chunk.end(), 0);
      for (int i = 0; i < chunks; ++i) pa_simple_write(out, chunk.data(), chunk.size() * 2, &err);
    };
    // 100 chunks of 10 ms play one second of silence, so the sink is already running when the
    // capture starts.
    silence(100);

    fs::path file = dir_ / (loopback ? "system.wav" : "mic.wav");
    auto cap =
        loopback ? AudioCapture::start(AudioSource::System{}, file) : AudioCapture::start(AudioSource::Mic{}, file);
    ASSERT_TRUE(cap) << cap.error().to_string();
    // Another second of silence goes by after the start, so the recording has a quiet stretch
    // before the tone.
    silence(100);

    pa_usec_t latency = pa_simple_get_latency(out, &err);
    // The latency is in microseconds and a tick is 100 ns, hence the factor 10: 20'000 us is
    // 200'000 ticks. It must be read right before the first tone chunk is written, since t0 is
    // when that chunk will be heard.
    std::int64_t t0 = orv::capture::clock::now() + static_cast<std::int64_t>(latency) * 10;
    for (int c = 0; c < 50; ++c) {
      for (int i = 0; i < 480; ++i) {
        // The phase runs on across chunks through c * 480 + i, so no click appears at their
        // borders.
        auto v = static_cast<std::int16_t>(16000 * std::sin(2 * std::numbers::pi * 1000 * (c * 480 + i) / 48000.0));
        chunk[2 * i] = chunk[2 * i + 1] = v;
      }
      pa_simple_write(out, chunk.data(), chunk.size() * 2, &err);
    }
    pa_simple_drain(out, &err);
    // Gives the capture time to receive the end of what the drain has just played.
    std::this_thread::sleep_for(200ms);
    auto done = std::move(*cap).stop();
    pa_simple_free(out);
    ASSERT_TRUE(done) << done.error().to_string();

    Wav w = read_wav(file);
    ASSERT_EQ(w.channels, 2);
    // At unchanged volume the tone's second frame already reaches about 0.064, above the 0.05
    // threshold, so the onset is found within a frame or so.
    std::size_t onset = 0;
    while (onset < w.samples.size() && std::abs(w.samples[onset]) < 0.05f) ++onset;
    ASSERT_LT(onset, w.samples.size()) << "tone not recorded";
    // onset counts interleaved samples, so half of it is the frame. Frame 48'000 lies 10'000'000
    // ticks, one second, after the first sample.
    std::int64_t heard = done->second + static_cast<std::int64_t>(onset / 2) * 10'000'000 / 48000;
    double off_ms = static_cast<double>(heard - t0) / 1e4;
    std::printf("%s: tone placed %+.1f ms from when it played\n", loopback ? "system" : "mic", off_ms);
    EXPECT_LT(std::abs(off_ms), 100.0);
  }
}

TEST_F(AudioDesktop, MeterOnlyWritesNoFileAndReturnsTickZero) {
  auto cap = AudioCapture::start(AudioSource::Mic{}, std::nullopt);
  ASSERT_TRUE(cap) << cap.error().to_string();
  pid_t a = play(write_tone(dir_, 440, 1.0), env("ORV_TEST_MIC_SINK"));
  float peak = 0;
  // Polls for at most 3 s and stops at the first level that is not zero.
  for (int i = 0; i < 30 && peak == 0; ++i) {
    std::this_thread::sleep_for(100ms);
    peak = cap->take_level();
  }
  wait_exit(a);
  EXPECT_GT(peak, 0.1f);
  auto done = std::move(*cap).stop();
  ASSERT_TRUE(done);
  EXPECT_EQ(done->first, fs::path{});
  EXPECT_EQ(done->second, 0);
}

TEST_F(AudioDesktop, InputListNamesTheMicrophoneAndNoMonitor) {
  auto names = AudioCapture::list_inputs();
  // Comparing the whole list also proves that no sink monitor is offered as an input.
  EXPECT_EQ(names, std::vector<std::string>{"Test-Microphone"});

  auto named = AudioCapture::start(AudioSource::Mic{"Test-Microphone"}, dir_ / "named.wav");
  ASSERT_TRUE(named) << named.error().to_string();
  EXPECT_TRUE(std::move(*named).stop());

  // A name that is gone records the default microphone.
  auto cap = AudioCapture::start(AudioSource::Mic{"Unplugged USB Mic"}, dir_ / "mic.wav");
  ASSERT_TRUE(cap) << cap.error().to_string();
  EXPECT_TRUE(std::move(*cap).stop());
}

TEST_F(AudioDesktop, UnreachableServerFailsWithTheLibraryText) {
  std::string saved = env("PULSE_SERVER");
  setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
  auto cap = AudioCapture::start(AudioSource::Mic{}, dir_ / "mic.wav");
  auto names = AudioCapture::list_inputs();
  // The variable belongs to the whole process, so it is restored before the assertions, which may
  // leave the test early.
  setenv("PULSE_SERVER", saved.c_str(), 1);
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error().to_string(), pa_strerror(PA_ERR_CONNECTIONREFUSED));
  EXPECT_TRUE(names.empty());
}

// The child half of the next test: records both tracks until it is killed.
TEST(AudioDesktopChild, DISABLED_RecordUntilKilled) {
  // This test does not use the AudioDesktop fixture: the parent holds the exclusive lock while it
  // waits, so a child asking for the same lock would block.
  fs::path dir = env("ORV_TEST_KILL_DIR");
  ASSERT_FALSE(dir.empty());
  auto mic = AudioCapture::start(AudioSource::Mic{}, dir / "mic.wav");
  auto sys = AudioCapture::start(AudioSource::System{}, dir / "system.wav");
  ASSERT_TRUE(mic && sys);
  // The marker appears only after both captures have started.
  std::ofstream(dir / "started") << "1";
  for (;;) std::this_thread::sleep_for(1s);
}

TEST_F(AudioDesktop, KilledRecorderLeavesReadableFiles) {
  // envp keeps a pointer into this string, so it must live until the child has been spawned.
  std::string dir_var = "ORV_TEST_KILL_DIR=" + dir_.string();
  std::vector<char*> envp;
  for (char** e = environ; *e; ++e) envp.push_back(*e);
  envp.push_back(dir_var.data());
  envp.push_back(nullptr);
  // Runs this same test binary again, with the filter narrowed to the child test.
  pid_t child = spawn({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                       "--gtest_filter=AudioDesktopChild.DISABLED_RecordUntilKilled"},
                      envp.data());
  ASSERT_GT(child, 0);
  // An idle null sink delivers its first chunk only after up to 2 s: count from there.
  auto grown = [&](const char* name) {
    std::error_code ec;
    // On an error file_size returns the largest possible value, which would pass the comparison,
    // so ec has to be checked as well. 8192 bytes past the header are 1024 stereo float frames,
    // about 21 ms.
    return fs::file_size(dir_ / name, ec) > 68 + 8192 && !ec;
  };
  for (int i = 0; i < 100 && !(grown("mic.wav") && grown("system.wav")); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(dir_ / "started"));
  std::this_thread::sleep_for(3s);
  // SIGKILL cannot be caught, so the child gets no chance to stop its captures or finish the
  // files.
  kill(child, SIGKILL);
  wait_exit(child);

  for (const char* name : {"mic.wav", "system.wav"}) {
    SCOPED_TRACE(name);
    const auto text = orv::test::output_of({"sox", "--i", "-D", (dir_ / name).string()});
    ASSERT_TRUE(text);
    const double seconds = std::stod(*text);
    // At least 3 s were recorded after the files had begun to grow; the limit of 2 s allows for up
    // to a second that had not reached the file.
    EXPECT_GE(seconds, 2.0);
  }
}

}  // namespace
