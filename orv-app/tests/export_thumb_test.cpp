// Thumbnails: the size of each aspect, the time shown, the webcam road, the PNG itself
// (8-bit RGBA, against a checked-in picture) and the failures that leave no file.
#include "orv/app/export_thumb.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "app_test_support.hpp"
#include "harness.hpp"
#include "orv/app/export_mp4.hpp"
#include "take_fixture.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace fs = std::filesystem;

// Reads the raw bytes with no text conversion. A file that can't be opened gives an empty string,
// so a test that indexes into the result has to check its size first.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The paths build on each other (`tmp`, then `dir`, then `thumb`), so the members must stay
// declared in this order. Tests edit `project` in memory and hand it to `make_thumbnail` together
// with `dir`, then read the result back from `thumb`.
struct Thumbnails : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "take";
  fs::path thumb = dir / "thumb.png";
  core::Project project;

  // A failed ASSERT here returns only from `make`, not from the test that called it. The test then
  // goes on with a default project.
  void make(test::TakeSpec spec = {}) {
    auto p = test::make_take(dir, spec);
    ASSERT_TRUE(p) << "fixture";
    project = *p;
  }
};

TEST_F(Thumbnails, SizeFollowsTheAspect) {
  make();
  // The shorter side is 360 in each row and the longer one follows the ratio: 360 x 16 / 9 = 640
  // for Wide and Vertical, 360 x 5 / 4 = 450 for Portrait. The Source rows take the ratio from the
  // size of the recording.
  struct Case {
    core::AspectPreset aspect;
    std::uint32_t source_w, source_h;
    int width, height;
  } cases[] = {
      {core::AspectPreset::Wide, 320, 180, 640, 360},     {core::AspectPreset::Vertical, 320, 180, 360, 640},
      {core::AspectPreset::Square, 320, 180, 360, 360},   {core::AspectPreset::Portrait, 320, 180, 360, 450},
      {core::AspectPreset::Source, 1920, 1080, 640, 360}, {core::AspectPreset::Source, 1080, 1920, 360, 640},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(aspect_name(c.aspect));
    project.edit.aspect = c.aspect;
    // Only the size noted in the project changes. The video in the folder stays as the fixture
    // wrote it.
    project.source.width = c.source_w, project.source.height = c.source_h;
    auto r = make_thumbnail(dir, project, {});
    ASSERT_TRUE(r) << r.error().to_string();
    const std::string png = bytes_of(thumb);
    // Guards the two reads by index below. The signature (8 bytes), chunk length (4), chunk type
    // (4), width (4) and height (4) come first, so the bit depth is byte 24 and the colour type
    // byte 25.
    ASSERT_GT(png.size(), 26u);
    EXPECT_EQ(png.substr(1, 3), "PNG");
    EXPECT_EQ(png[24], 8) << "bit depth";
    EXPECT_EQ(png[25], 6) << "colour type RGBA";
    auto image = test::load_png(thumb);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
  }
}

TEST_F(Thumbnails, ShowsThreeTenthsOfTheLengthAtMostTwoSeconds) {
  test::TakeSpec spec;
  spec.seconds = 10.0;
  spec.mic = spec.system = false;
  make(spec);
  test::plain_look(project);  // the blocks fill the canvas
  // At 30 fps, 10 s gives min(3.0, 2.0) = 2.0 s, so frame 60; 4 s gives 1.2 s, so frame 36; 1 s
  // gives 0.3 s, so frame 9. Only the first row reaches the two-second limit.
  struct Case {
    double length;
    int frame;  // the source frame at 30 fps
  } cases[] = {{10.0, 60}, {4.0, 36}, {1.0, 9}};
  for (const Case& c : cases) {
    // One segment starting at 0 keeps timeline time equal to source time, so the expected frame is
    // simply the time multiplied by 30.
    project.edit.timeline.segments = {core::ClipSegment{0.0, c.length, 1.0}};
    EXPECT_DOUBLE_EQ(thumbnail_time(project.edit.timeline), std::min(0.3 * c.length, 2.0));
    auto r = make_thumbnail(dir, project, {});
    ASSERT_TRUE(r) << r.error().to_string();
    auto image = test::load_png(thumb);
    ASSERT_TRUE(image);
    EXPECT_EQ(test::frame_index(image->rgba, 640, 360), c.frame) << c.length << " s";
  }
  project.edit.timeline.segments.clear();  // cut to nothing
  auto r = make_thumbnail(dir, project, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "empty project");
}

TEST_F(Thumbnails, FixtureMatchesTheCheckedInPicture) {
  test::TakeSpec spec;
  spec.camera = true;
  spec.input.moves = {{0.0, 60.0f, 40.0f}, {0.5, 200.0f, 120.0f}, {1.5, 210.0f, 130.0f}};
  // The click comes 0.02 s before the moment shown, early enough for its ripple to have begun and
  // late enough for it to be still visible.
  spec.input.clicks = {{0.58, 200.0f, 120.0f, core::MouseButton::Left}};  // its ripple shows at 0.6 s
  make(spec);
  ASSERT_EQ(project.edit.zooms.size(), 1u);  // the zoom made around the click
  project.edit.zooms[0].scale = 1.2f;        // mild, so the background still shows
  auto r = make_thumbnail(dir, project, spec.input);
  ASSERT_TRUE(r) << r.error().to_string();
  auto actual = test::load_png(thumb);
  ASSERT_TRUE(actual);
  const fs::path golden = fs::path(ORV_APP_SOURCE_DIR) / "tests" / "golden" / "thumbnail.png";
  // Only the exact value "1" rewrites the picture. The skip ends the test there, so the part
  // without the webcam file doesn't run in that mode.
  if (const char* u = std::getenv("ORV_UPDATE_GOLDEN"); u && std::string(u) == "1") {
    ASSERT_TRUE(test::save_png(golden, *actual));
    GTEST_SKIP() << "rewrote " << golden;
  }
  auto expected = test::load_png(golden);
  ASSERT_TRUE(expected) << "no golden " << golden << " (ORV_UPDATE_GOLDEN=1 writes it)";
  const test::Comparison c = test::compare(*actual, *expected, 2);
  ASSERT_TRUE(c.same_size);
  EXPECT_EQ(c.differing, 0u) << "pixels more than 2 levels off";

  // Without its webcam file the take still gets a thumbnail, without the bubble.
  fs::remove(dir / "camera.mp4");
  // Project and input are the same as before, so the missing webcam file is the only change. The
  // picture must then differ from the golden one, which was drawn with the bubble.
  r = make_thumbnail(dir, project, spec.input);
  ASSERT_TRUE(r) << r.error().to_string();
  auto without = test::load_png(thumb);
  ASSERT_TRUE(without);
  EXPECT_GT(test::compare(*without, *expected, 2).differing, 0u);
}

TEST_F(Thumbnails, FailuresLeaveTheOldThumbnail) {
  make();
  ASSERT_TRUE(make_thumbnail(dir, project, {}));
  const std::string old = bytes_of(thumb);

  // A copy takes the bad sizes, so that `project` stays valid for the broken-video case at the
  // end.
  core::Project huge = project;
  huge.edit.aspect = core::AspectPreset::Source;
  huge.source.width = 4'000'000'000u;
  auto r = make_thumbnail(dir, huge, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(orv::render::RenderError::InvalidSize));
  // The expected text is built from the size the exporter itself works out for a short side of
  // 360, so the test needs no fixed number for the enormous side.
  const FrameSize s = output_size(huge, 360);
  EXPECT_EQ(r.error().to_string(), fmt::format("invalid canvas size {}x{}", s.width, s.height));

  huge.source.width = 320, huge.source.height = 4'000'000'000u;
  r = make_thumbnail(dir, huge, {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(orv::render::RenderError::InvalidSize)) << r.error().to_string();
  EXPECT_EQ(bytes_of(thumb), old);

  {
    // The inner block closes the stream, and so flushes the text to disk, before `make_thumbnail`
    // opens the file.
    std::ofstream garbage(dir / "screen.mp4", std::ios::binary | std::ios::trunc);
    garbage << "this is no video";
  }
  r = make_thumbnail(dir, project, {});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().to_string().empty());
  EXPECT_EQ(bytes_of(thumb), old);
}

TEST_F(Thumbnails, WriteFailureCarriesTheSystemText) {
  make();
  // The render succeeds and only the final write can fail, because a folder can't be opened as a
  // file for writing.
  fs::create_directory(thumb);  // a folder in the file's place
  auto r = make_thumbnail(dir, project, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Is a directory");
}

}  // namespace
}  // namespace lumivo::export_
