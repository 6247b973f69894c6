#include <orv/base/log.hpp>
#include <orv/capture/gpu_writer.hpp>

#include "test_support.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <thread>
#include <vector>

namespace orv::capture {
namespace {

namespace fs = std::filesystem;

using orv::test::decode_video;

class GpuWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_SOFTWARE_ENCODER", "1", 1);
    dir_ = fs::temp_directory_path() / fmt_name();
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  static std::string fmt_name() {
    return "orv-writer-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  fs::path dir_;
};

std::vector<std::uint8_t> solid_bgra(std::uint32_t w, std::uint32_t h, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < px.size(); i += 4) {
    px[i] = b;
    px[i + 1] = g;
    px[i + 2] = r;
    px[i + 3] = 255;
  }
  return px;
}

TEST(GpuWriterRules, FrameDurationCountsFpsZeroAsOne) {
  struct Case {
    std::uint32_t fps;
    std::int64_t ticks;
  } cases[] = {{0, 10'000'000}, {1, 10'000'000}, {30, 333'333}, {60, 166'666}};
  for (auto c : cases) EXPECT_EQ(gpu_writer::frame_duration(c.fps), c.ticks) << c.fps;
}

TEST(GpuWriterRules, FrameMustCoverTheCropRegion) {
  struct Case {
    std::uint32_t fw, fh, cx, cy, w, h;
    bool covers;
  } cases[] = {
      {1920, 1080, 0, 0, 1920, 1080, true},      // exact
      {1921, 1080, 0, 0, 1920, 1080, true},      // odd display: one column more
      {1920, 1080, 1904, 1064, 16, 16, true},    // area in the corner
      {1920, 1080, 1905, 1064, 16, 16, false},   // one past the right edge
      {800, 599, 0, 0, 800, 600, false},         // window shrank
      {100, 100, 0xFFFFFFF0u, 0, 32, 16, false}  // no wrap-around
  };
  for (auto c : cases) {
    EXPECT_EQ(gpu_writer::frame_covers(c.fw, c.fh, c.cx, c.cy, c.w, c.h), c.covers)
        << c.fw << "x" << c.fh << " at " << c.cx << "," << c.cy;
  }
}

// Writes a frame, waiting while the pool is full: on a loaded machine the encoder thread
// may lag behind a test that writes as fast as it can.
bool write_waiting(GpuWriter& w, const FrameView& view, std::int64_t time) {
  for (int tries = 0; tries < 1000; ++tries) {
    auto r = w.write_frame(view, time, 0, 0);
    if (!r) return false;
    if (*r) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

TEST(GpuWriterRules, FinishRepeatsOnlyWhenMoreThanAFrameIsMissing) {
  EXPECT_TRUE(gpu_writer::repeat_at_finish(10'000'000, 30, 30'000'000));   // 2 s before the stop
  EXPECT_FALSE(gpu_writer::repeat_at_finish(10'000'000, 30, 10'333'333));  // exactly one frame
  EXPECT_FALSE(gpu_writer::repeat_at_finish(10'000'000, 30, 10'100'000));  // within a frame
  EXPECT_TRUE(gpu_writer::repeat_at_finish(10'000'000, 30, 10'333'334));
}

TEST_F(GpuWriterTest, WritesHighProfileBt709AndRepeatsLastFrameAtStop) {
  const fs::path path = dir_ / "screen.mp4";
  auto w = gpu_writer::create(path, 64, 48, 30, 8'000'000);
  ASSERT_TRUE(w) << w.error().to_string();
  EXPECT_EQ(w->encoder_name(), "libx264");
  const auto red = solid_bgra(64, 48, 0, 0, 255);
  const FrameView view{PixelFormat::Bgra, 64, 48, 64 * 4, red.data()};
  const std::int64_t origin = 5'000'000'000;
  w->start = origin;
  for (int i = 0; i < 45; ++i) ASSERT_TRUE(write_waiting(*w, view, i * 333'333)) << i;
  EXPECT_FALSE(*w->write_frame(view, 44 * 333'333, 0, 0));  // not after the last time
  // Stopped 2 s after the last frame.
  const std::int64_t stop = origin + 44 * 333'333 + 20'000'000;
  ASSERT_TRUE(std::move(*w).finish(true, stop));

  auto d = decode_video(path, 10, 10);
  ASSERT_TRUE(d.opened);
  EXPECT_EQ(d.profile, FF_PROFILE_H264_HIGH);
  EXPECT_EQ(d.width, 64);
  EXPECT_EQ(d.height, 48);
  EXPECT_EQ(d.colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(d.range, AVCOL_RANGE_MPEG);
  ASSERT_EQ(d.frames.size(), 46u);
  EXPECT_EQ(d.frames[0].pts_ticks, 0);
  EXPECT_EQ(d.frames[45].pts_ticks, stop - origin);
  // BT.709 limited range red: Y 63, Cb 102, Cr 240 (BT.601 would give Y 81, Cb 90).
  EXPECT_NEAR(d.frames[0].y, 63, 2);
  EXPECT_NEAR(d.frames[0].u, 102, 2);
  EXPECT_NEAR(d.frames[0].v, 240, 2);
  // A key frame at least once a second.
  EXPECT_TRUE(d.frames[0].key);
  EXPECT_TRUE(d.frames[30].key);
}

TEST_F(GpuWriterTest, StopWithinAFrameAddsNoSampleAndNoFirstFrameAddsNone) {
  for (bool has_first : {true, false}) {
    const fs::path path = dir_ / (has_first ? "near.mp4" : "none.mp4");
    auto w = gpu_writer::create(path, 32, 32, 30, 8'000'000);
    ASSERT_TRUE(w);
    const auto px = solid_bgra(32, 32, 10, 200, 10);
    w->start = 0;
    for (int i = 0; i < 3; ++i)
      ASSERT_TRUE(write_waiting(*w, {PixelFormat::Bgra, 32, 32, 128, px.data()}, i * 333'333));
    const std::int64_t stop = has_first ? 2 * 333'333 + 300'000 : 50'000'000;
    ASSERT_TRUE(std::move(*w).finish(has_first, stop));
    EXPECT_EQ(decode_video(path).frames.size(), 3u) << has_first;
  }
}

TEST_F(GpuWriterTest, FpsZeroCountsAsOne) {
  // One frame a second: a stop 2 s after the last frame repeats it, 1 s after does not.
  for (std::int64_t stop : {30'000'000, 20'000'000}) {
    const fs::path path = dir_ / fmt::format("fps0-{}.mp4", stop);
    auto w = gpu_writer::create(path, 32, 32, 0, 8'000'000);
    ASSERT_TRUE(w) << w.error().to_string();
    EXPECT_EQ(w->fps(), 1u);
    const auto px = solid_bgra(32, 32, 200, 10, 10);
    w->start = 0;
    for (std::int64_t t : {0, 10'000'000})
      ASSERT_TRUE(write_waiting(*w, {PixelFormat::Bgra, 32, 32, 128, px.data()}, t));
    ASSERT_TRUE(std::move(*w).finish(true, stop));
    auto d = decode_video(path);
    const bool repeated = stop == 30'000'000;
    ASSERT_EQ(d.frames.size(), repeated ? 3u : 2u) << stop;
    EXPECT_EQ(d.frames.back().pts_ticks, repeated ? stop : 10'000'000);
  }
}

TEST_F(GpuWriterTest, CropsTheRegionAndSkipsFramesTooSmall) {
  // 80x80 grey with a blue 16x16 square at (32, 16).
  std::vector<std::uint8_t> px = solid_bgra(80, 80, 128, 128, 128);
  for (int y = 16; y < 32; ++y) {
    for (int x = 32; x < 48; ++x) {
      px[(y * 80 + x) * 4] = 255;
      px[(y * 80 + x) * 4 + 1] = 0;
      px[(y * 80 + x) * 4 + 2] = 0;
    }
  }
  const fs::path path = dir_ / "area.mp4";
  auto w = gpu_writer::create(path, 16, 16, 30, 8'000'000);
  ASSERT_TRUE(w);
  w->start = 0;
  EXPECT_TRUE(*w->write_frame({PixelFormat::Bgra, 80, 80, 320, px.data()}, 0, 32, 16));
  EXPECT_FALSE(*w->write_frame({PixelFormat::Bgra, 40, 40, 160, px.data()}, 333'333, 32, 16));
  ASSERT_TRUE(std::move(*w).finish(true, 0));
  for (auto [sx, sy] : {std::pair{0, 0}, {15, 15}}) {
    auto d = decode_video(path, sx, sy);
    ASSERT_EQ(d.frames.size(), 1u);
    // BT.709 limited blue: Y 32, Cb 240, Cr 118.
    EXPECT_NEAR(d.frames[0].y, 32, 3);
    EXPECT_NEAR(d.frames[0].u, 240, 3);
    EXPECT_NEAR(d.frames[0].v, 118, 3);
  }
}

TEST_F(GpuWriterTest, FullPoolSkipsFramesAndFreesItsFramesAgain) {
  // Noise at 1080p encodes far slower than it converts: a burst fills the pool.
  const std::uint32_t w = 1920, h = 1080;
  std::vector<std::vector<std::uint8_t>> noise(2, std::vector<std::uint8_t>(std::size_t{w} * h * 4));
  std::uint32_t x = 12345;
  for (auto& frame : noise) {
    for (auto& b : frame) b = static_cast<std::uint8_t>((x = x * 1664525u + 1013904223u) >> 24);
  }
  const fs::path path = dir_ / "burst.mp4";
  const fs::path log_file = dir_ / "log.txt";
  orv::log::configure({"info", log_file.string(), false});
  auto writer = gpu_writer::create(path, w, h, 60, 80'000'000);
  ASSERT_TRUE(writer);
  int written = 0, skipped = 0;
  std::int64_t t = 0;
  for (int i = 0; i < 120; ++i) {
    auto r = writer->write_frame({PixelFormat::Bgra, w, h, w * 4, noise[i % 2].data()}, t += 166'666, 0, 0);
    ASSERT_TRUE(r) << r.error().to_string();
    (*r ? written : skipped)++;
  }
  EXPECT_GT(skipped, 0);
  EXPECT_GE(written, static_cast<int>(gpu_writer::kPoolFrames));
  // Once the encoder has caught up, every pooled frame but the kept last one is free
  // again: a burst of that many frames is taken whole. A loaded machine may need several
  // rounds before the encoder has caught up; a leaked frame never lets a round through.
  const std::vector<std::uint8_t> grey(std::size_t{w} * h * 4, 0x80);  // quick to encode
  bool whole_burst = false;
  for (int round = 0; round < 60 && !whole_burst; ++round) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    whole_burst = true;
    for (std::uint32_t i = 0; i < gpu_writer::kPoolFrames - 1; ++i) {
      auto r = writer->write_frame({PixelFormat::Bgra, w, h, w * 4, grey.data()}, t += 166'666, 0, 0);
      ASSERT_TRUE(r) << r.error().to_string();
      if (*r) {
        ++written;
      } else {
        ++skipped;
        whole_burst = false;
      }
    }
  }
  EXPECT_TRUE(whole_burst);
  EXPECT_EQ(writer->frames_written(), written);
  EXPECT_EQ(writer->frames_dropped(), skipped);  // only frames refused for a full pool count
  ASSERT_TRUE(std::move(*writer).finish(false, 0));
  EXPECT_EQ(decode_video(path).frames.size(), static_cast<std::size_t>(written));
  orv::log::get("orv_capture::gpu_writer").flush();
  const auto log = orv::test::read_file(log_file);
  EXPECT_NE(std::string(log.begin(), log.end())
                .find(fmt::format("dropped {} of {} frames: the encoder fell behind", skipped, skipped + written)),
            std::string::npos);
}

TEST_F(GpuWriterTest, Nv12InputKeepsItsValues) {
  const std::uint32_t w = 32, h = 32;
  std::vector<std::uint8_t> nv12(w * h * 3 / 2);
  std::fill(nv12.begin(), nv12.begin() + w * h, 100);
  for (std::size_t i = w * h; i < nv12.size(); i += 2) {
    nv12[i] = 60;
    nv12[i + 1] = 190;
  }
  const fs::path path = dir_ / "camera.mp4";
  auto writer = GpuWriter::open(path, w, h, 30, 4'000'000, false, PixelFormat::Nv12);
  ASSERT_TRUE(writer) << writer.error().to_string();
  ASSERT_TRUE(*writer->write_frame({PixelFormat::Nv12, w, h, w, nv12.data()}, 0, 0, 0));
  ASSERT_TRUE(std::move(*writer).finish(false, 0));
  auto d = decode_video(path, 5, 5);
  ASSERT_EQ(d.frames.size(), 1u);
  // Tagged as the camera's preview reads its NV12: BT.709, limited range.
  EXPECT_EQ(d.colorspace, AVCOL_SPC_BT709);
  EXPECT_EQ(d.range, AVCOL_RANGE_MPEG);
  EXPECT_NEAR(d.frames[0].y, 100, 2);
  EXPECT_NEAR(d.frames[0].u, 60, 2);
  EXPECT_NEAR(d.frames[0].v, 190, 2);
}

// A 32x32 writer at 30 fps holding 100 green frames, or nothing when a step failed.
std::optional<GpuWriter> hundred_frames(const fs::path& path) {
  auto w = gpu_writer::create(path, 32, 32, 30, 8'000'000);
  if (!w) return std::nullopt;
  const auto px = solid_bgra(32, 32, 0, 255, 0);
  for (int i = 0; i < 100; ++i) {
    if (!write_waiting(*w, {PixelFormat::Bgra, 32, 32, 128, px.data()}, i * 333'333)) return std::nullopt;
  }
  return std::move(*w);
}

TEST_F(GpuWriterTest, WriterDroppedWithoutFinishKeepsEveryFrame) {
  const fs::path path = dir_ / "dropped.mp4";
  {
    auto w = hundred_frames(path);
    ASSERT_TRUE(w);
    // Destroyed without finish (a session dropped, a stop that returned early): the
    // muxer's open fragment, the last second, is written with the trailer.
  }
  auto d = decode_video(path);
  ASSERT_TRUE(d.opened);
  ASSERT_EQ(d.frames.size(), 100u);
  EXPECT_EQ(d.frames.back().pts_ticks, 99 * 333'333);
}

TEST_F(GpuWriterTest, CompleteFragmentsOfACutFile) {
  // 100 frames at 30 fps with a key frame every 30: fragments of 30, 30, 30 and 10 frames.
  const fs::path path = dir_ / "whole.mp4";
  auto w = hundred_frames(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(std::move(*w).finish(false, 0));
  const auto whole = orv::test::read_file(path);
  ASSERT_EQ(gpu_writer::complete_fragments(path), 4u);
  // Where a full disk may cut the file: inside the header, right after the first
  // fragment's media, one byte short of it, and a box whose size runs past the end.
  const auto boxes = orv::test::top_level_boxes(whole);
  std::vector<std::size_t> mdat_ends;
  for (auto [at, size, type] : boxes) {
    if (type == "mdat") mdat_ends.push_back(at + size);
  }
  ASSERT_EQ(mdat_ends.size(), 4u);
  struct Case {
    std::size_t keep;
    std::uint64_t fragments;
  } cases[] = {{20, 0}, {mdat_ends[0], 1}, {mdat_ends[0] - 1, 0}, {mdat_ends[1] + 12, 2}, {mdat_ends[2], 3}};
  for (auto c : cases) {
    const fs::path cut = dir_ / "cut.mp4";
    orv::test::write_file(cut, std::span(whole).first(c.keep));
    EXPECT_EQ(gpu_writer::complete_fragments(cut), c.fragments) << c.keep;
  }
  EXPECT_EQ(gpu_writer::complete_fragments(dir_ / "none.mp4"), 0u);
}

TEST_F(GpuWriterTest, LastWholeFrameOfACutFile) {
  // A take on a full disk reports its length from the frames that reached the file.
  const fs::path path = dir_ / "whole.mp4";
  auto w = hundred_frames(path);
  ASSERT_TRUE(w);
  ASSERT_TRUE(std::move(*w).finish(false, 0));
  const auto whole = orv::test::read_file(path);
  EXPECT_EQ(gpu_writer::last_whole_frame(path), 99 * 333'333);
  std::vector<std::size_t> mdat_ends;
  for (auto [at, size, type] : orv::test::top_level_boxes(whole)) {
    if (type == "mdat") mdat_ends.push_back(at + size);
  }
  ASSERT_EQ(mdat_ends.size(), 4u);
  struct Case {
    std::size_t keep;
    std::optional<std::int64_t> last;  // nullopt: only checked against the decoder
  } cases[] = {{20, std::nullopt},
               {mdat_ends[0], 29 * 333'333},
               {mdat_ends[0] - 1, 28 * 333'333},  // the fragment's last frame is one byte short
               {mdat_ends[1] + 12, 59 * 333'333},
               {(mdat_ends[1] + mdat_ends[2]) / 2, std::nullopt},
               {mdat_ends[2] - 100, std::nullopt}};
  for (auto c : cases) {
    const fs::path cut = dir_ / "cut.mp4";
    orv::test::write_file(cut, std::span(whole).first(c.keep));
    const auto last = gpu_writer::last_whole_frame(cut);
    if (c.last || c.keep < 100) {
      EXPECT_EQ(last, c.last) << c.keep;
    }
    // Each frame it counts decodes, and no later one does.
    const auto d = decode_video(cut);
    if (d.frames.empty()) {
      EXPECT_EQ(last, std::nullopt) << c.keep;
    } else {
      EXPECT_EQ(last, d.frames.back().pts_ticks) << c.keep;
    }
  }
  EXPECT_EQ(gpu_writer::last_whole_frame(dir_ / "none.mp4"), std::nullopt);
}

TEST_F(GpuWriterTest, RefusesOddOrTinySizesAndUnwritablePaths) {
  EXPECT_FALSE(gpu_writer::create(dir_ / "a.mp4", 15, 16, 30, 8'000'000));
  EXPECT_FALSE(gpu_writer::create(dir_ / "b.mp4", 33, 32, 30, 8'000'000));
  auto w = gpu_writer::create(dir_ / "d.mp4", 32, 32, 30, 8'000'000);
  ASSERT_TRUE(w);
  std::vector<std::uint8_t> nv12(32 * 48);
  EXPECT_FALSE(w->write_frame({PixelFormat::Nv12, 32, 32, 32, nv12.data()}, 0, 0, 0));  // a BGRA writer
  EXPECT_FALSE(w->write_frame({PixelFormat::Bgra, 32, 32, 128, nullptr}, 0, 0, 0));
  if (!gpu_writer::hardware_available()) {
    // The hardware attempt fails cleanly: an error and no file left behind.
    auto hw = GpuWriter::open(dir_ / "hw.mp4", 32, 32, 30, 8'000'000, true);
    EXPECT_FALSE(hw);
    EXPECT_FALSE(fs::exists(dir_ / "hw.mp4"));
  }
  auto r = gpu_writer::create(dir_ / "missing" / "c.mp4", 32, 32, 30, 8'000'000);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("missing"), std::string::npos) << r.error().to_string();
}

}  // namespace
}  // namespace orv::capture
