// GIF export: the frame delays, the file read back through giflib (size, frame count,
// delays, the frames' pictures), the size and rate limits, cancelling and failures; and the
// GIF members of the batch family.
#include "orv/app/export_gif.hpp"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cmath>
#include <cstdio>

#include "app_test_support.hpp"
#include "export_support.hpp"
#include "log_capture.hpp"
#include "orv/app/export_batch.hpp"
#include "orv/app/export_mp4.hpp"
#include "take_fixture.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace gif = orv::media::gif;
namespace render = orv::render;
namespace fs = std::filesystem;

// A GIF file read back: its screen size, and per image its delay and RGBA pixels.
struct ReadGif {
  int width = 0, height = 0;
  // In hundredths of a second, the unit of the GIF format; entry i belongs to frames[i].
  std::vector<int> delays;
  std::vector<std::vector<std::uint8_t>> frames;
};

// Gives nullopt when the file cannot be opened. A file that opens but does not decode gives a size
// of 0 x 0 and no frames, which the size and count checks of the tests then catch.
std::optional<ReadGif> read_gif(const fs::path& file) {
  int err = 0;
  GifFileType* g = DGifOpenFileName(file.c_str(), &err);
  if (!g) return std::nullopt;
  ReadGif out;
  if (DGifSlurp(g) == GIF_OK) {
    out.width = g->SWidth;
    out.height = g->SHeight;
    for (int i = 0; i < g->ImageCount; ++i) {
      const SavedImage& im = g->SavedImages[i];
      // Zeroed first, so an image without a graphics control block reads as delay 0.
      GraphicsControlBlock gcb{};
      DGifSavedExtensionToGCB(g, i, &gcb);
      out.delays.push_back(gcb.DelayTime);
      // An image's own colour map takes precedence over the one shared by the file.
      const ColorMapObject* map = im.ImageDesc.ColorMap ? im.ImageDesc.ColorMap : g->SColorMap;
      // Filled with 255 so that alpha is already opaque; the loop writes the three colour bytes
      // only.
      std::vector<std::uint8_t> rgba(std::size_t(im.ImageDesc.Width) * im.ImageDesc.Height * 4, 255);
      for (std::size_t p = 0; p * 4 < rgba.size(); ++p) {
        const GifColorType c = map->Colors[im.RasterBits[p]];
        rgba[p * 4] = c.Red, rgba[p * 4 + 1] = c.Green, rgba[p * 4 + 2] = c.Blue;
      }
      out.frames.push_back(std::move(rgba));
    }
  }
  // Closing frees the images and colour maps, so everything needed has been copied into out by
  // now.
  DGifCloseFile(g, &err);
  return out;
}

TEST(GifDelay, EachSecondAddsUpToOneHundred) {
  struct Case {
    std::uint32_t rate;
    std::vector<int> first;
  };
  for (const Case& c : std::vector<Case>{{15, {7, 6, 7, 7, 6, 7}},
                                         {30, {3, 4, 3, 3, 4, 3}},
                                         {50, {2, 2, 2, 2}},
                                         {1, {100, 100}},
                                         {0, {100}},       // counts as 1
                                         {60, {2, 2, 2}},  // counts as 50
                                         {7, {14, 15, 14, 14}}}) {
    std::vector<int> got;
    for (std::size_t k = 0; k < c.first.size(); ++k) got.push_back(gif_delay(k, c.rate));
    EXPECT_EQ(got, c.first) << "rate " << c.rate;
    // The same limits that the table expects of gif_delay: 0 becomes 1 and 60 becomes 50.
    const std::uint32_t r = std::clamp<std::uint32_t>(c.rate, 1, 50);
    int second = 0;
    // Sums the fourth second, away from the start: at rate 15 these are frames 45 to 59.
    for (std::uint64_t k = 3 * r; k < 4 * r; ++k) second += gif_delay(k, c.rate);
    EXPECT_EQ(second, 100) << "rate " << c.rate;
  }
  // Both numbers fall at places 10 and 11 of a 15-frame second, where the rounded times 67, 73 and
  // 80 give delays of 6 and 7.
  EXPECT_EQ(gif_delay(1'000'000'000'000ull, 15) + gif_delay(1'000'000'000'001ull, 15), 13);  // no overflow
}

// Runs the exporter on a generated take, writing straight to target. The environment variable is
// set for each test and selects the CPU compositor; the GPU test unsets it for itself. A test
// calls make before run unless it wants no recording on disk.
struct GifExport : ::testing::Test {
  test::TempDir tmp;
  fs::path dir = tmp / "take";
  fs::path target = tmp / "out.gif";
  core::Project project;
  // The cancel flag handed to every run; it stays false.
  const std::atomic<bool> no{false};

  void SetUp() override { ::setenv("ORV_CPU_EXPORT", "", 1); }
  void TearDown() override { ::unsetenv("ORV_CPU_EXPORT"); }
  void make(test::TakeSpec spec = {}) {
    // A failed assert in here returns from make only, not from the test that called it.
    auto p = test::make_take(dir, spec);
    ASSERT_TRUE(p) << "fixture";
    project = *p;
    test::plain_look(project);
  }
  // Takes the settings by value and forces the format to GIF, so a caller may leave it out. When
  // progress is given, every reported fraction is appended to it.
  orv::Result<void> run(ExportSettings s, std::vector<float>* progress = nullptr) {
    s.format = ExportFormat::Gif;
    return export_project(
        s, dir, project, {},
        [&](float f) {
          if (progress) progress->push_back(f);
        },
        no, target);
  }
};

TEST_F(GifExport, SizesRatesAndFrames) {
  make();  // 320 x 180, 2 s of 30 fps
  // The frame count is length times rate after the rate is limited to 1 to 50: 0 fps gives 2
  // frames in 2 s and 60 fps gives 100. A short side of 2160 comes out as 1080, and a cut of 0.01
  // s still gives one frame.
  struct Case {
    std::uint32_t short_side, fps;
    double length;  // the edited length
    int width, height;
    std::size_t frames;
    std::vector<int> first_delays;
  } cases[] = {
      {180, 15, 2.0, 320, 180, 30, {7, 6, 7}},  {180, 0, 2.0, 320, 180, 2, {100, 100}},
      {180, 60, 2.0, 320, 180, 100, {2, 2, 2}}, {2160, 1, 2.0, 1920, 1080, 2, {100, 100}},
      {360, 1, 2.0, 640, 360, 2, {100, 100}},   {180, 15, 0.01, 320, 180, 1, {7}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("short side {}, {} fps, {} s", c.short_side, c.fps, c.length));
    // Shortens the edit, not the recording, so one take serves every case. It is set in each round
    // because the project keeps the value of the round before.
    project.edit.timeline.segments.front().src_end = c.length;
    std::vector<float> progress;
    auto r = run({c.short_side, c.fps, ExportQuality::Social, ExportFormat::Gif}, &progress);
    ASSERT_TRUE(r) << r.error().to_string();
    auto g = read_gif(target);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->width, c.width);
    EXPECT_EQ(g->height, c.height);
    ASSERT_EQ(g->frames.size(), c.frames);
    // Compares the leading delays only. The frame count was asserted just before, so the range
    // cannot run past the end of delays.
    EXPECT_EQ(std::vector<int>(g->delays.begin(), g->delays.begin() + c.first_delays.size()), c.first_delays);
    EXPECT_EQ(orv::test::probe(target, "v:0", "stream=codec_name"), "gif");
    ASSERT_FALSE(progress.empty());
    EXPECT_FLOAT_EQ(progress.back(), 1.0f);
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  }
}

TEST_F(GifExport, FramesShowTheRecordingInOrder) {
  make();
  // Listens at debug level, since two of the lines checked below are debug messages.
  test::TargetLog log("lumivo::export", spdlog::level::debug);
  auto r = run({180, 15, ExportQuality::Social, ExportFormat::Gif});
  ASSERT_TRUE(r) << r.error().to_string();
  auto g = read_gif(target);
  ASSERT_TRUE(g);
  ASSERT_EQ(g->frames.size(), 30u);
  // The recording has 30 fps and the GIF 15, so GIF frame k shows recording frame 2k: the last
  // one, 29, shows 58.
  for (std::size_t k = 0; k < g->frames.size(); ++k)
    EXPECT_EQ(test::frame_index(g->frames[k], 320, 180), int(2 * k)) << "frame " << k;
  EXPECT_EQ(log.starting("info 30 frames 320x180 on the CPU: decode ").size(), 1u);
  EXPECT_EQ(log.starting("debug start compositor ").size(), 1u);
  EXPECT_EQ(log.starting("debug frame 30 of 30: decode ").size(), 1u);
}

TEST_F(GifExport, GpuPathQuantisesTheReadBackFrames) {
  make();
  ::unsetenv("ORV_CPU_EXPORT");
  // Stands in for the graphics card until the end of the scope and counts the calls made to it.
  test::FakeGpuScope gpu;
  test::TargetLog log("lumivo::export");
  auto r = run({180, 10, ExportQuality::Social, ExportFormat::Gif});
  ASSERT_TRUE(r) << r.error().to_string();
  auto g = read_gif(target);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->frames.size(), 20u);
  // One draw per output frame: 2 s at 10 fps.
  EXPECT_EQ(gpu.log->draws, 20);
  EXPECT_EQ(g->frames[3][0], 0);  // the fake reads back black
  EXPECT_EQ(log.starting("info 20 frames 320x180 on the GPU: ").size(), 1u);
}

// No take is made here, so there is no recording to open. That the size error is still the one
// reported shows that the sides are checked before the recording is needed.
TEST_F(GifExport, TooLargeSidesFailBeforeTheFileExists) {
  project.source.width = 4000, project.source.height = 2000;
  project.edit.aspect = core::AspectPreset::Source;
  struct Case {
    core::Rect crop;
    std::uint32_t w, h;
    const char* error;
  } cases[] = {
      {{0.0f, 0.0f, 1.0f, 0.001f}, 8000, 1000, "GIF too wide"},  // the thinnest crop there is
      {{0.0f, 0.0f, 1.0f, 1.0f}, 200000, 100, "GIF too wide"},
      {{0.0f, 0.0f, 1.0f, 1.0f}, 100, 200000, "GIF too tall"},
  };
  for (const Case& c : cases) {
    project.edit.crop = c.crop;
    project.source.width = c.w, project.source.height = c.h;
    // GIF stores its sides as 16-bit numbers. This makes sure that a case meant to be too wide
    // really is; otherwise the test would fail with a misleading message from the export itself.
    const FrameSize s = output_size(project, 1080);
    if (std::string(c.error) == "GIF too wide" && s.width <= 65534) {
      ADD_FAILURE() << "the crop is not extreme enough: " << s.width;
      continue;
    }
    auto r = run({2160, 15, ExportQuality::Social, ExportFormat::Gif});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), c.error);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(GifExport, FailuresOfTheFileAndTheRecording) {
  make();
  // export_project does not create the missing folder, so opening the target fails. Creating
  // folders is left to export_to_file.
  target = tmp / "missing" / "out.gif";
  auto r = run({180, 15});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), fmt::format("create {}: No such file or directory", target.string()));

  target = tmp / "out.gif";
  {
    // Overwrites the recording after the project has been loaded, so the damage shows only when
    // the export opens the video. The file is closed before the run so that its bytes have been
    // written out.
    std::FILE* f = std::fopen((dir / "screen.mp4").c_str(), "wb");
    std::fputs("not a video at all", f);
    std::fclose(f);
  }
  r = run({180, 15});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("open recording: ")) << r.error().to_string();
}

TEST_F(GifExport, CancelledJobLeavesNoFile) {
  make();
  const fs::path out = tmp / "Exports" / "Recording.gif";
  // Set before the export starts, so the first check of the flag ends it.
  const std::atomic<bool> cancel{true};
  auto r = export_to_file(dir, project, {}, {180, 15, ExportQuality::Social, ExportFormat::Gif}, out, {}, cancel);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "cancelled");
  // The folder itself has been created and stays; is_empty would throw if it were missing.
  EXPECT_TRUE(fs::is_empty(out.parent_path()));

  // And through the job: the output name holds the finished GIF.
  const ExportHandle h = spawn_export(dir, project, {}, {180, 15, ExportQuality::Social, ExportFormat::Gif}, out, {});
  // The outer optional tells whether the job has ended, the inner result whether it succeeded, so
  // each needs its own check.
  ASSERT_TRUE(test::eventually([&] { return h.result->get().has_value(); }));
  ASSERT_TRUE(*h.result->get()) << h.result->get()->error();
  EXPECT_EQ(read_gif(out)->frames.size(), 30u);
  // One entry in the folder: no temporary file is left next to the GIF.
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), fs::directory_iterator()), 1);
}

// ---- the batch members ----

double psnr(const gif::GifFrame& f, std::span<const std::uint8_t> rgba) {
  // Peak signal-to-noise ratio in dB between a palette frame and RGBA pixels, higher meaning
  // closer. Alpha is left out, as the palette holds three bytes per colour. With every channel off
  // by 10 the mean square error is 100 and the result about 28.1 dB, just over the limit used
  // below. Equal pictures give 99 instead of a division by zero.
  double se = 0;
  for (std::size_t i = 0; i < f.indices.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const double d = double(f.palette[f.indices[i] * 3 + c]) - rgba[i * 4 + c];
      se += d * d;
    }
  const double mse = se / double(f.indices.size() * 3);
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(GifBatch, ComposedFramesInOrderAndCloseToTheCanvas) {
  test::TempDir tmp;
  test::TakeSpec spec;
  // 15 frames at 30 fps, enough for the highest index used below, 5.
  spec.seconds = 0.5;
  auto project = test::make_take(tmp / "take", spec);  // the default look: padding, shadow, cursor
  ASSERT_TRUE(project);
  const auto frames = test::decode_all(tmp / "take" / "screen.mp4");
  ASSERT_GE(frames.size(), 6u);
  const core::Scene scene = core::camera::build_scene(*project, {});

  std::vector<BatchEntry> entries;
  // Deliberately not in ascending order, so a batch sorted by time would be noticed.
  for (std::size_t k : {5, 0, 3}) {
    auto image = render::pixmap_from_rgba(frames[k].width, frames[k].height, frames[k].rgba);
    entries.push_back({std::make_shared<const render::Pixmap>(std::move(*image)), nullptr,
                       *core::camera::frame_at(scene, frames[k].t, 1.0 / 30)});
  }
  const render::Renderer renderer;
  auto gifs = compose_gif_batch(entries, 640, 360, renderer);
  ASSERT_TRUE(gifs);
  ASSERT_EQ(gifs->size(), 3u);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // The same entry drawn without a palette, as the measure for the quantised frame.
    render::Pixmap canvas = *render::make_canvas(640, 360);
    renderer.draw_composition(*entries[i].screen, nullptr, entries[i].state, canvas);
    const double db = psnr((*gifs)[i], canvas.data);
    EXPECT_GE(db, 28.0) << "entry " << i;
    if (i == 0) {
      RecordProperty("composed_psnr_db", std::to_string(db));
      std::printf("PSNR composed fixture frame 640x360: %.2f dB\n", db);
    }
    EXPECT_EQ((*gifs)[i].width, 640);
    EXPECT_EQ((*gifs)[i].height, 360);
  }
  // The blocks survive the quantiser: the order is the entries' order.
  const auto index_of = [](const gif::GifFrame& f) {
    // Looks each palette index up again, because frame_index reads RGBA pixels.
    std::vector<std::uint8_t> rgba(f.indices.size() * 4, 255);
    for (std::size_t p = 0; p < f.indices.size(); ++p)
      for (int c = 0; c < 3; ++c) rgba[p * 4 + c] = f.palette[f.indices[p] * 3 + c];
    return rgba;
  };
  std::vector<int> shown;
  for (const auto& f : *gifs) {
    // The area starts 10 % in from the left and top, at 64 and 36, and measures 512 x 288 of the
    // 640 x 360.
    const auto rgba = index_of(f);
    // The recording sits inside the padding: read the blocks of the middle 80 %.
    shown.push_back(test::frame_index(rgba, 640, 360, std::array<std::uint32_t, 4>{64, 36, 512, 288}));
  }
  EXPECT_EQ(shown, (std::vector<int>{5, 0, 3}));

  EXPECT_TRUE(compose_gif_batch({}, 640, 360, renderer)->empty());
  // A zero side and a side too wide for a canvas both fail the whole batch, and the message names
  // the size asked for.
  for (auto [w, h] : {std::pair<std::uint32_t, std::uint32_t>{0, 360}, {640, 0}, {70000, 2}}) {
    auto bad = compose_gif_batch(entries, w, h, renderer);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().to_string(), fmt::format("invalid canvas size {}x{}", w, h));
  }
}

TEST(GifBatch, QuantisedFramesKeepTheirOrder) {
  std::vector<RgbaFrame> frames;
  // Each frame is a single grey, all 128 bytes holding the same value, so one pixel identifies it.
  for (std::uint8_t v : {10, 200, 90, 255}) frames.push_back({8, 4, std::vector<std::uint8_t>(8 * 4 * 4, v)});
  auto gifs = quantize_batch(std::move(frames));
  ASSERT_TRUE(gifs);
  std::vector<int> reds;
  for (const auto& f : *gifs) reds.push_back(f.palette[f.indices[0] * 3]);
  ASSERT_EQ(reds.size(), 4u);
  const std::vector<int> want{10, 200, 90, 255};
  // The quantiser may shift a colour slightly. The four greys lie at least 55 apart, so a
  // tolerance of 4 cannot hide a swap.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(reds[i], want[i], 4) << i;
  EXPECT_TRUE(quantize_batch({})->empty());
  // 10 bytes where 8 x 4 pixels need 128: the frame is refused.
  std::vector<RgbaFrame> short_frame{{8, 4, std::vector<std::uint8_t>(10, 0)}};
  EXPECT_FALSE(quantize_batch(std::move(short_frame)));
}

}  // namespace
}  // namespace lumivo::export_
