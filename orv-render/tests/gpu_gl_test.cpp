// The GPU compositor on the machine's EGL device (Mesa llvmpipe here), under the test-only
// permission for software adapters. No display is needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <thread>

#include "orv/render/gpu.hpp"
#include "support.hpp"

namespace orv::render::gpu {
namespace {

using namespace render::testing;

class GpuGl : public ::testing::Test {
 protected:
  void SetUp() override {
    hold_test_cursors();
    allow_software_adapter(true);
  }
  void TearDown() override { allow_software_adapter(false); }

  static GpuCompositor make(std::uint32_t w, std::uint32_t h) {
    auto c = GpuCompositor::create(w, h);
    if (!c) ADD_FAILURE() << c.error().debug();
    return std::move(*c);
  }

  static void upload(GpuCompositor& c, const Pixmap& p) {
    auto r = c.upload_recording(p.width, p.height, p.data);
    ASSERT_TRUE(r) << r.error().debug();
  }

  // One frame drawn and read back.
  static Image draw_one(GpuCompositor& c, const ComposeState& s) {
    auto d = c.draw(s);
    EXPECT_TRUE(d) << d.error().debug();
    auto r = c.read_back();
    EXPECT_TRUE(r && *r);
    return r && *r ? std::move(**r) : Image{};
  }
};

const uint8_t* at(const Image& i, uint32_t x, uint32_t y) {
  return i.pixels.data() + (std::size_t{y} * i.width + x) * 4;
}

TEST_F(GpuGl, UniformBlockMatchesTheRecord) {
  GpuCompositor c = make(64, 36);
  const auto layout = c.block_layout();
  EXPECT_EQ(layout.size, 544);
  ASSERT_EQ(layout.offsets.size(), static_cast<std::size_t>(kFrameFields));
  for (int i = 0; i < kFrameFields; ++i) EXPECT_EQ(layout.offsets[i], 16 * i) << "field " << i;
  EXPECT_NE(c.renderer().find("llvmpipe"), std::string::npos) << c.renderer();
  EXPECT_EQ(c.max_texture_size(), 16384u);
}

TEST_F(GpuGl, CallsInTheWrongOrder) {
  GpuCompositor c = make(64, 36);
  auto none = c.read_back();
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(c.draw(plain_state()).error(), GpuError{kNoRecording});

  const Pixmap rec = recording_frame(192, 108);
  std::vector<uint8_t> short_by_one(rec.data.begin(), rec.data.end() - 1);
  EXPECT_EQ(c.upload_recording(192, 108, short_by_one).error(), GpuError{kBadRecording});
  EXPECT_EQ(c.upload_recording(16385, 1, std::vector<uint8_t>(16385 * 4)).error(), GpuError{kBadRecording});
  EXPECT_EQ(c.upload_camera(192, 108, short_by_one).error(), GpuError{kBadCamera});
  // Nothing was uploaded by the failed calls.
  EXPECT_EQ(c.draw(plain_state()).error(), GpuError{kNoRecording});
  // And none of them poisons the compositor.
  upload(c, rec);
  EXPECT_TRUE(c.draw(plain_state()));
  EXPECT_TRUE(c.read_back());
}

TEST_F(GpuGl, EightFramesComeBackInDrawingOrder) {
  // 100 pixels: rows of 400 bytes read back through a padded row of 512.
  GpuCompositor c = make(100, 60);
  ComposeState s = plain_state(8, 8);
  for (int i = 0; i < 8; ++i) {
    upload(c, solid(8, 8, static_cast<uint8_t>(30 * i), 255 - 20 * i, 7));
    ASSERT_TRUE(c.draw(s));
  }
  for (int i = 0; i < 8; ++i) {
    auto r = c.read_back();
    ASSERT_TRUE(r && *r) << i;
    const Image& img = **r;
    ASSERT_EQ(img.width, 100u);
    ASSERT_EQ(img.height, 60u);
    ASSERT_EQ(img.pixels.size(), 100u * 60 * 4);
    // Last pixel of the middle row: the background, then the recording in the centre.
    const uint8_t* p = at(img, 50, 30);
    EXPECT_NEAR(p[0], 30 * i, 1) << i;
    EXPECT_NEAR(p[1], 255 - 20 * i, 1) << i;
    EXPECT_EQ(p[3], 255);
    for (std::size_t k = 3; k < img.pixels.size(); k += 4) ASSERT_EQ(img.pixels[k], 255);
  }
  auto after = c.read_back();
  ASSERT_TRUE(after);
  EXPECT_FALSE(*after);
  // The buffers go back to the pool and serve the next batch.
  ASSERT_TRUE(c.draw(s));
  EXPECT_TRUE(c.read_back().value().has_value());
}

TEST_F(GpuGl, TopRowComesFirst) {
  GpuCompositor c = make(64, 64);
  Pixmap rec = solid(4, 4, 0, 0, 255);
  for (uint32_t x = 0; x < 4; ++x) px(rec, x, 0)[0] = 255, px(rec, x, 0)[2] = 0;  // top row red
  upload(c, rec);
  ComposeState s = plain_state(4, 4);
  s.screen_rect = {0, 0, 1, 1};
  const Image img = draw_one(c, s);
  EXPECT_GT(at(img, 32, 1)[0], 200);
  EXPECT_LT(at(img, 32, 62)[0], 50);
  EXPECT_GT(at(img, 32, 62)[2], 200);
}

TEST_F(GpuGl, NewSizesReplaceTheTextures) {
  GpuCompositor c = make(96, 54);
  upload(c, solid(192, 108, 255, 0, 0));
  ComposeState s = plain_state(192, 108);
  EXPECT_GT(at(draw_one(c, s), 48, 27)[0], 250);
  // A smaller recording, blue on its left half, green on its right: the texture and the
  // crop in texels follow it.
  Pixmap halves = solid(32, 18, 0, 0, 255);
  for (uint32_t y = 0; y < 18; ++y)
    for (uint32_t x = 16; x < 32; ++x) px(halves, x, y)[1] = 255, px(halves, x, y)[2] = 0;
  upload(c, halves);
  s.recording_width = 32;
  s.recording_height = 18;
  const Image small = draw_one(c, s);
  EXPECT_GT(at(small, 20, 27)[2], 250);
  EXPECT_LT(at(small, 20, 27)[1], 5);
  EXPECT_GT(at(small, 80, 27)[1], 250);

  // The bubble appears once a camera frame replaced the 1 x 1 placeholder.
  s.webcam_rect = {0.5f, 0.5f, 0.4f, 0.4f};
  s.webcam_uv = {0, 0, 1, 1};
  s.webcam_opacity = 1.0f;
  s.webcam_mirror = false;
  const Image before = draw_one(c, s);
  EXPECT_GT(at(before, 67, 37)[1], 250);
  EXPECT_LT(at(before, 67, 37)[0], 5);
  ASSERT_TRUE(c.upload_camera(16, 16, solid(16, 16, 255, 0, 255).data));
  const Image after = draw_one(c, s);
  EXPECT_GT(at(after, 67, 37)[0], 250);
  EXPECT_LT(at(after, 67, 37)[1], 5);
  // A camera frame of another size replaces it again.
  ASSERT_TRUE(c.upload_camera(8, 4, solid(8, 4, 250, 250, 250).data));
  EXPECT_GT(at(draw_one(c, s), 67, 37)[0], 245);
}

TEST_F(GpuGl, ShadowTextureBeyondTheLimitIsSticky) {
  GpuCompositor c = make(16384, 64);
  upload(c, recording_frame(192, 108));
  ComposeState s = plain_state();
  s.screen_rect = {0, 0, 1, 1};
  s.shadow = 0.5f;  // bitmap 16384 + 6b wide
  auto first = c.draw(s);
  ASSERT_FALSE(first);
  const std::string text = first.error().text;
  RecordProperty("driver_text", text);
  EXPECT_NE(text, kNoShadow);
  EXPECT_NE(text.find("glTexImage2D"), std::string::npos) << text;
  EXPECT_EQ(first.error().message(), "graphics card: " + text);

  s.shadow = 0.0f;
  EXPECT_EQ(c.draw(s).error().text, text);
  EXPECT_EQ(c.read_back().error().text, text);
  EXPECT_EQ(c.upload_recording(192, 108, recording_frame(192, 108).data).error().text, text);
  EXPECT_EQ(c.read_back().error().text, text);
}

TEST_F(GpuGl, SizesAtCreation) {
  auto wide = GpuCompositor::create(16385, 16);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().message(), "graphics card: frame is too large");
  EXPECT_FALSE(GpuCompositor::create(16, 16385));
  EXPECT_FALSE(GpuCompositor::create(0, 16));
  EXPECT_TRUE(GpuCompositor::create(16384, 1));
}

TEST_F(GpuGl, SoftwareAdapterRefusedWithoutThePermission) {
  allow_software_adapter(false);
  auto c = GpuCompositor::create(64, 36);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().text, "only a software adapter is available");
  EXPECT_TRUE(is_gpu_error(c.error().error()));
  const auto names = probe_adapter();
  ASSERT_FALSE(names.empty());
  EXPECT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& n) { return n.find("llvmpipe") != std::string::npos; }));
}

TEST_F(GpuGl, ProbeWhileACompositorLives) {
  GpuCompositor c = make(64, 36);
  upload(c, recording_frame(192, 108));
  ASSERT_TRUE(c.draw(plain_state()));
  // The probe makes its own contexts current; the compositor takes its own back.
  EXPECT_FALSE(probe_adapter().empty());
  auto r = c.read_back();
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(draw_one(c, plain_state()).pixels == (**r).pixels);
}

TEST_F(GpuGl, NonFiniteAndHugeValuesStillDraw) {
  GpuCompositor c = make(64, 36);
  upload(c, recording_frame(192, 108));
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  ComposeState s = plain_state();
  s.camera = {nan, 0.5f, inf};
  s.corner_radius = nan;
  s.cursor_kind = core::CursorKind::Arrow;
  s.cursor_pos = {inf, nan};
  s.ripples = {{{nan, 1.0f}, inf}};
  s.webcam_mirror = true;
  s.webcam_opacity = nan;
  const Image odd = draw_one(c, s);
  ASSERT_EQ(odd.pixels.size(), 64u * 36 * 4);
  for (std::size_t k = 3; k < odd.pixels.size(); k += 4) ASSERT_EQ(odd.pixels[k], 255);
  // A shadow far beyond its slider: the bitmap is not built, the frame still draws.
  ComposeState dark = plain_state();
  dark.shadow = 1e9f;
  EXPECT_EQ(draw_one(c, dark).pixels.size(), 64u * 36 * 4);
  EXPECT_TRUE(c.draw(plain_state()));
}

TEST_F(GpuGl, MovesBetweenThreads) {
  // Made on this thread, used on another, as the export thread does; then back here.
  GpuCompositor c = make(64, 36);
  upload(c, recording_frame(192, 108));
  Image there;
  std::thread([&] { there = draw_one(c, plain_state()); }).join();
  ASSERT_EQ(there.pixels.size(), 64u * 36 * 4);
  EXPECT_EQ(draw_one(c, plain_state()).pixels, there.pixels);
}

}  // namespace
}  // namespace orv::render::gpu
