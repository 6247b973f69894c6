// Real takes that fail part-way: the disk fills up, the X server dies, the display has a
// depth frames cannot be read in. Each keeps what was written and says what happened.
#include "support.hpp"

#include <orv/base/log.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/gpu_writer.hpp>
#include <orv/capture/recorder.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace orv::capture {
namespace {

namespace fs = std::filesystem;
namespace rec = recorder;
using namespace std::chrono_literals;
using orv::test::OwnXServer;
using orv::test::SmallTmpfs;

class FailingTake : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr) GTEST_SKIP() << "needs the test desktop (scripts/desktop-harness)";
    display_ = display;
    setenv("ORV_SOFTWARE_ENCODER", "1", 1);
    setenv("ORV_FAKE_CAMERA", "1", 1);
    root_ = fs::temp_directory_path() / ("orv-failing-take-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
    log_file_ = root_ / "log.txt";
    orv::log::configure({"info", log_file_.string(), false});
  }
  void TearDown() override {
    if (!display_.empty()) setenv("DISPLAY", display_.c_str(), 1);  // tests on their own X server change it
    if (!root_.empty()) fs::remove_all(root_);
  }

  // The first display of the X server in DISPLAY, with a microphone and the test camera.
  static RecorderOptions options(const fs::path& dir, std::shared_ptr<CameraCapture> camera) {
    auto displays = screen::list_displays();
    EXPECT_TRUE(displays && !displays->empty());
    RecorderOptions o;
    if (displays && !displays->empty()) o.display = displays->front();
    o.output_dir = dir;
    o.mic.enabled = true;
    o.source = CaptureSource::Display{};
    o.fps = 30;
    o.camera = std::move(camera);
    return o;
  }

  // Waits until the session reports a capture error; the seconds it took, or -1.
  static double wait_for_capture_error(const RecorderSession& s, std::chrono::seconds limit) {
    const auto began = std::chrono::steady_clock::now();
    while (!s.capture_error()) {
      if (std::chrono::steady_clock::now() - began > limit) return -1;
      std::this_thread::sleep_for(10ms);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  }

  std::string log_text() const {
    orv::log::get("orv_capture::recorder").flush();
    std::ifstream in(log_file_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // A WAV file whose header sizes match its length in whole frames.
  static void expect_whole_wav(const fs::path& path) {
    const auto b = orv::test::read_file(path);
    ASSERT_GE(b.size(), 68u) << path;
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      std::memcpy(&v, b.data() + at, 4);
      return v;
    };
    auto u16 = [&](std::size_t at) {
      std::uint16_t v = 0;
      std::memcpy(&v, b.data() + at, 2);
      return v;
    };
    const std::uint32_t data = u32(64);
    EXPECT_EQ(b.size(), 68u + data) << path;
    EXPECT_EQ(u32(4), 60u + data) << path;
    EXPECT_EQ(data % u16(32), 0u) << path << ": not whole frames";
    EXPECT_GT(data, 0u) << path;
  }

  std::string display_;
  fs::path root_;
  fs::path log_file_;
};

TEST_F(FailingTake, LostXServerKeepsEveryFrameWrittenUntilThen) {
  OwnXServer x("1280x720x24");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  auto cam = CameraCapture::open(std::nullopt, 720);
  ASSERT_TRUE(cam.has_value()) << cam.error().debug_string();
  const fs::path dir = root_ / "take";
  auto session = rec::start(options(dir, *cam));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(session->capture_error(), std::nullopt);

  x.kill();
  const double seen_after = wait_for_capture_error(*session, 5s);
  ASSERT_GE(seen_after, 0.0) << "the lost X server was not reported";
  const std::uint64_t written = session->frames_written();
  EXPECT_NE(log_text().find(fmt::format("screen capture failed after {} frames: X connection lost", written)),
            std::string::npos)
      << log_text();
  std::this_thread::sleep_for(1s);  // the take goes on until the flow stops it

  auto take = rec::stop(std::move(*session));
  const auto video = orv::test::decode_video(dir / "screen.mp4");
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  ASSERT_TRUE(video.opened);
  std::printf(
      "X server killed 3 s in: failure seen after %.3f s, %llu frames accepted, %zu in screen.mp4, "
      "duration %.3f s\n",
      seen_after, static_cast<unsigned long long>(written), video.frames.size(), take->duration);
  EXPECT_EQ(video.frames.size(), written);
  EXPECT_GE(written, 80u);
  EXPECT_NEAR(take->duration, static_cast<double>(video.frames.back().pts_ticks) / 1e7, 0.001);
  EXPECT_EQ(take->size, (FrameSize{1280, 720}));
  // The other tracks ran on to the stop and are in the take.
  EXPECT_EQ(take->mic_file, "mic.wav");
  EXPECT_EQ(take->camera_file, "camera.mp4");
  expect_whole_wav(dir / "mic.wav");
}

TEST_F(FailingTake, FullDiskKeepsTheFilesAsFarAsTheyGot) {
  SmallTmpfs disk(root_ / "small", 2 << 20);
  if (!disk.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  auto cam = CameraCapture::open(std::nullopt, 720);
  ASSERT_TRUE(cam.has_value()) << cam.error().debug_string();
  const fs::path dir = disk.dir() / "take";
  auto session = rec::start(options(dir, *cam));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  const double seen_after = wait_for_capture_error(*session, 30s);
  ASSERT_GE(seen_after, 0.0) << "the full disk was not reported";
  const std::uint64_t written = session->frames_written();
  const std::string error = session->capture_error().value_or("");
  EXPECT_NE(error.find(std::strerror(ENOSPC)), std::string::npos) << error;
  EXPECT_NE(log_text().find(fmt::format("screen capture failed after {} frames", written)), std::string::npos);
  std::this_thread::sleep_for(1s);

  auto take = rec::stop(std::move(*session));
  if (!take && !gpu_writer::last_whole_frame(dir / "screen.mp4")) {
    // On a slow machine the other tracks can fill the disk before the screen's first
    // fragment is out: then the take fails, saying so, instead of pointing at no video.
    EXPECT_TRUE(take.error().to_string().starts_with("no frame reached screen.mp4: ")) << take.error().to_string();
    EXPECT_NE(take.error().to_string().find(std::strerror(ENOSPC)), std::string::npos);
    expect_whole_wav(dir / "mic.wav");
    return;
  }
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  const auto video = orv::test::decode_video(dir / "screen.mp4");
  ASSERT_TRUE(video.opened);
  ASSERT_FALSE(video.frames.empty());
  const std::uint64_t camera_fragments = gpu_writer::complete_fragments(dir / "camera.mp4");
  const auto camera = orv::test::decode_video(dir / "camera.mp4");
  std::printf(
      "disk full, seen %.3f s into the take: %llu frames accepted, %zu in screen.mp4 (%.3f s), camera.mp4 kept with "
      "%llu "
      "fragments (%zu frames), duration %.3f s\n",
      seen_after, static_cast<unsigned long long>(written), video.frames.size(),
      static_cast<double>(video.frames.back().pts_ticks) / 1e7, static_cast<unsigned long long>(camera_fragments),
      camera.frames.size(), take->duration);
  EXPECT_LE(video.frames.size(), written);
  EXPECT_GE(video.frames.size(), 30u);
  // The last fragment may not have reached the disk: the take ends where screen.mp4 does.
  EXPECT_NEAR(take->duration, static_cast<double>(video.frames.back().pts_ticks) / 1e7, 0.001);
  // The camera failed: no camera track in the take, but its complete fragments play.
  EXPECT_EQ(take->camera_file, std::nullopt);
  EXPECT_GT(camera_fragments, 0u);
  EXPECT_GE(camera.frames.size(), 30u);
  expect_whole_wav(dir / "mic.wav");
}

TEST_F(FailingTake, KilledProgramLeavesEveryFilePlayable) {
  // SIGKILL gives no chance to finish anything: each file must already play as far as its
  // last complete fragment (video) or its last header update (sound).
  const fs::path dir = root_ / "take";
  orv::test::Child recorder({ORV_TEST_RECORD_BIN, "--take", dir.string(), "30"});
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(recorder.wait_for_line("recording"));
  // An idle null sink delivers its first chunk only after up to 2 s: count from there.
  for (int i = 0; i < 100; ++i) {
    std::error_code ec;
    if (fs::file_size(dir / "mic.wav", ec) > 68 + 8192 && !ec) break;
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(3s);
  recorder.kill(SIGKILL);

  // The WAV header is brought up to date about once a second, the video's open fragment
  // holds up to a second: 2 of the 3 s play in every file.
  const auto screen = orv::test::decode_video(dir / "screen.mp4");
  const auto camera = orv::test::decode_video(dir / "camera.mp4");
  const auto mic = orv::test::output_of({"sox", "--i", "-D", (dir / "mic.wav").string()});
  ASSERT_TRUE(screen.opened && camera.opened && mic);
  std::printf("killed 3 s in: %zu frames in screen.mp4, %zu in camera.mp4, %.3f s in mic.wav\n", screen.frames.size(),
              camera.frames.size(), std::stod(*mic));
  EXPECT_GE(screen.frames.size(), 60u);
  EXPECT_GE(camera.frames.size(), 60u);
  EXPECT_GE(gpu_writer::complete_fragments(dir / "camera.mp4"), 2u);
  EXPECT_GE(std::stod(*mic), 2.0);
}

TEST_F(FailingTake, SixteenBitDisplayIsRefusedAtStart) {
  // A 16-bit Xvfb once recorded an all-red screen as green stripes.
  OwnXServer x("640x480x16");
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  setenv("DISPLAY", x.display().c_str(), 1);
  const fs::path dir = root_ / "take";
  auto o = options(dir, nullptr);
  o.mic.enabled = false;
  EXPECT_FALSE(screen::grab_display(o.display));
  auto session = rec::start(std::move(o));
  ASSERT_FALSE(session.has_value());
  EXPECT_EQ(session.error().to_string(),
            "could not start screen capture: unsupported display depth 16: only 24-bit and 32-bit TrueColor "
            "displays with 8-bit channels can be captured");
}

}  // namespace
}  // namespace orv::capture
