// The export frame feed over a decoder thread: which frame shows at a time, shared webcam
// images, errors, and a dropped feed ending its thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <orv/app/export_feed.hpp>
#include <thread>

#include "../../orv-media/tests/media_support.hpp"

namespace lumivo::export_ {
namespace {

using orv::media::VideoFrame;
using namespace std::chrono_literals;

long index_of(const orv::Result<std::optional<VideoFrame>>& r) {
  EXPECT_TRUE(r) << r.error().to_string();
  return r && *r ? std::lround((*r)->t * 60) : -1;
}

class FeedTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new orv::test::TempDir;
    ASSERT_TRUE(orv::test::make_video(video(), 32, 32, 20, 60));
  }
  static void TearDownTestSuite() { delete dir_; }
  static std::filesystem::path video() { return *dir_ / "screen.mp4"; }
  static orv::test::TempDir* dir_;
};
orv::test::TempDir* FeedTest::dir_ = nullptr;

TEST_F(FeedTest, FrameAtFollowsTheTimes) {
  auto feed = start_decoder(video());
  std::optional<VideoFrame> cur;
  struct Step {
    double t;
    long want;
  };
  // Before the first frame, frame by frame, twice the same time, a frame 0.00005 s after t.
  for (const Step s : {Step{-0.5, 0}, Step{0.0, 0}, Step{0.0166, 1}, Step{0.0166, 1}, Step{0.0333, 2},
                       Step{5.0 / 60 - 0.00005, 5}, Step{0.1, 6}}) {
    auto r = feed.frame_at(s.t, std::move(cur));
    ASSERT_EQ(index_of(r), s.want) << "t = " << s.t;
    cur = std::move(*r);
    EXPECT_EQ(cur->width, 32u);
    EXPECT_EQ(cur->rgba.size(), 32u * 32 * 4);
  }
  // After the end, every call gives the last frame, handed back in as current.
  for (double t : {1.0, 2.0, 3.0}) {
    auto r = feed.frame_at(t, std::move(cur));
    ASSERT_EQ(index_of(r), 19) << "t = " << t;
    cur = std::move(*r);
  }
}

TEST_F(FeedTest, ImagesAreSharedWhileTheFrameStays) {
  auto feed = start_decoder(video());
  auto first = feed.image_at(-2.0);  // reads as 0
  ASSERT_TRUE(first) << first.error().to_string();
  ASSERT_TRUE(*first);
  EXPECT_EQ((*first)->width, 32u);
  EXPECT_EQ((*first)->height, 32u);
  auto again = feed.image_at(std::nan(""));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->get(), first->get());  // the same frame: the same image
  auto later = feed.image_at(0.0001);
  EXPECT_EQ(later->get(), first->get());
  auto next = feed.image_at(1.0 / 60);
  ASSERT_TRUE(next && *next);
  EXPECT_NE(next->get(), first->get());
  EXPECT_EQ((*first)->width, 32u);  // earlier holders keep theirs
}

TEST(Feed, OpenFailureAndEmptyVideo) {
  orv::test::TempDir dir;
  auto feed = start_decoder(dir / "missing.mp4");
  auto r = feed.frame_at(0.0, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "open recording: media error: No such file or directory");
  EXPECT_TRUE(r.error().is(orv::media::MediaErrorKind::Platform));
  auto after = feed.frame_at(0.0, std::nullopt);  // the thread has ended
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);

  auto webcam = start_decoder(dir / "missing.mp4");
  auto img = webcam.image_at(0.0);
  ASSERT_FALSE(img);
  EXPECT_EQ(img.error().to_string(), "open recording: media error: No such file or directory");
}

TEST(Feed, AThreadThatCannotStartFailsTheFirstCall) {
  FrameFeed feed(orv::Error("start decoder thread: Resource temporarily unavailable"));
  auto r = feed.frame_at(0.0, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "start decoder thread: Resource temporarily unavailable");
  EXPECT_FALSE(*feed.frame_at(0.0, std::nullopt));
}

// Whether this process holds `file` open.
bool holds_open(const std::filesystem::path& file) {
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (std::filesystem::read_symlink(fd.path(), link_ec) == file) return true;
  }
  return false;
}

TEST(Feed, DroppingAFeedMidVideoEndsItsThread) {
  orv::test::TempDir dir;
  const auto file = std::filesystem::canonical(dir.path) / "long.mp4";
  ASSERT_TRUE(orv::test::make_video(file, 64, 64, 300, 60));
  {
    auto feed = start_decoder(file);
    auto r = feed.frame_at(0.5, std::nullopt);
    ASSERT_EQ(index_of(r), 30);
    EXPECT_TRUE(holds_open(file));  // the thread is blocked on a full channel
  }
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (holds_open(file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(holds_open(file));
}

}  // namespace
}  // namespace lumivo::export_
