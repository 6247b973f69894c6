/*
 * Runs the whole camera path on the built-in test camera: listing, opening, preview frames, and a
 * recording that is decoded again and compared with the pattern. The fixture switches that camera
 * on through an environment variable before each test, and the last test switches it off to see
 * the error for a missing device. The recording test works out from the box's place which pattern
 * frame the file begins with, so it does not depend on when recording started.
 */
#include <orv/capture/camera.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "../test_support.hpp"

using orv::capture::CameraCapture;
namespace cam = orv::capture::camera;
namespace fs = std::filesystem;

namespace {

class TestCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_FAKE_CAMERA", "1", 1);
    // The process id keeps test processes running side by side out of each other's files.
    dir_ = fs::temp_directory_path() / ("orv-camera-test-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Left edge of the bright box on luma row 360, or -1.
int box_left(const std::vector<std::uint8_t>& luma, int width) {
  for (int x = 0; x < width; ++x) {
    // 140 is halfway between the background, 70, and the box, 210, so coding noise does not trip
    // it. Row 360 is inside the box, which spans rows 260 to 459.
    if (luma[static_cast<std::size_t>(360 * width + x)] > 140) return x;
  }
  return -1;
}

}  // namespace

TEST_F(TestCamera, ListEndsWithTheTestCamera) {
  auto list = CameraCapture::list_devices();
  ASSERT_FALSE(list.empty());
  // Only the last entry is checked, since real cameras may come before it.
  EXPECT_EQ(list.back(), (orv::capture::CameraInfo{"Test camera", "orv-test-camera"}));
}

TEST_F(TestCamera, PreviewSequence) {
  auto opened = CameraCapture::open(std::nullopt, 1080);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  auto cam = *opened;
  EXPECT_EQ(cam->width(), 1280u);
  EXPECT_EQ(cam->height(), 720u);
  std::optional<orv::capture::CameraFrame> f;
  // The first frame comes some time after opening, so this polls for up to about a second.
  for (int i = 0; i < 100 && !f; ++i) {
    f = cam->latest_frame(0);
    if (!f) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(f);
  EXPECT_EQ(f->width, 480u);
  EXPECT_EQ(f->height, 270u);
  EXPECT_GE(f->seq, 1u);
  // Asking with a sequence number already seen may give nothing or a newer frame, but not the same
  // one again.
  EXPECT_FALSE(cam->latest_frame(f->seq) && cam->latest_frame(f->seq)->seq == f->seq);
  EXPECT_EQ(cam->error(), std::nullopt);
}

TEST_F(TestCamera, RecordsThreeSecondsOfThePattern) {
  auto opened = CameraCapture::open(std::string("orv-test-camera"), 720);
  ASSERT_TRUE(opened.has_value()) << opened.error().debug_string();
  auto cam = *opened;
  const fs::path file = dir_ / "camera.mp4";
  ASSERT_TRUE(cam->start_recording(file).has_value());
  std::this_thread::sleep_for(std::chrono::seconds(3));
  auto rec = cam->stop_recording();
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->width, 1280u);
  EXPECT_EQ(rec->height, 720u);
  EXPECT_GT(rec->first_tick, 0);
  EXPECT_EQ(cam->stop_recording(), std::nullopt);  // nothing installed any more

  const auto probe = orv::test::decode_video(file, 0, 0, 30);
  ASSERT_TRUE(probe.opened);
  EXPECT_EQ(probe.codec, "h264");
  EXPECT_EQ(probe.width, 1280);
  EXPECT_EQ(probe.height, 720);
  // Three seconds at 30 fps are 90 frames; the margin takes up starting and stopping.
  EXPECT_NEAR(static_cast<int>(probe.frames.size()), 90, 6);
  ASSERT_FALSE(probe.luma.empty());

  // The box moves 9 pixels a frame: frame 0 tells which pattern frame the file starts at.
  const auto first = orv::test::decode_video(file, 0, 0, 0);
  ASSERT_FALSE(first.luma.empty());
  int x_first = box_left(first.luma, 1280);
  ASSERT_GE(x_first, 0);
  // Adding 4 before dividing by 9 rounds to the nearest frame, as coding can shift the edge a
  // little: 272 gives 276 / 9 = 30. The pattern repeats every 120 frames, so the place within one
  // round is enough.
  const std::uint64_t i0 = static_cast<std::uint64_t>((x_first + 4) / 9);
  // The probe holds the picture of frame 30 of the file, 30 pattern steps after the first.
  const int x0 = static_cast<int>(cam::test_box_x(i0 + 30));
  EXPECT_NEAR(box_left(probe.luma, 1280), x0, 2);
  auto at = [&](int x, int y) { return static_cast<int>(probe.luma[static_cast<std::size_t>(y * 1280 + x)]); };
  EXPECT_NEAR(at(x0 + 100, 360), 210, 8);  // inside the box
  EXPECT_NEAR(at(x0 + 100, 262), 210, 8);
  EXPECT_NEAR(at(x0 + 100, 200), 70, 8);  // above it
  EXPECT_NEAR(at(x0 + 100, 500), 70, 8);  // below it
  // 700 columns on, wrapped at the picture's width, is outside the 200 wide box for any x0: 1071
  // gives 491.
  EXPECT_NEAR(at((x0 + 700) % 1280, 360), 70, 8);
}

TEST_F(TestCamera, NoDeviceIsMissing) {
  // SetUp has just set the variable, and it will set it again for whichever test follows.
  unsetenv("ORV_FAKE_CAMERA");
  auto list = CameraCapture::list_devices();
  if (!list.empty()) GTEST_SKIP() << "this machine has a camera";
  auto opened = CameraCapture::open(std::nullopt, 720);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, orv::capture::CameraErrorKind::Missing);
  // An id that no device has still opens the first device: there is none either.
  opened = CameraCapture::open(std::string("/dev/v4l/by-id/usb-nothing-video-index0"), 720);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().kind, orv::capture::CameraErrorKind::Missing);
}
