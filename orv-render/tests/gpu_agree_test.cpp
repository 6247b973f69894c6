// The GPU compositor against the CPU one on the same inputs: pictures away from the
// points where the two differ by design agree, and each of those points shows on the GPU
// side. Runs on llvmpipe under the test-only permission.
#include <gtest/gtest.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <string>

#include "agreement.hpp"
#include "golden_states.hpp"
#include "orv/core/camera.hpp"
#include "orv/core/project.hpp"
#include "orv/core/records.hpp"
#include "orv/render/gpu.hpp"
#include "support.hpp"

namespace orv::render::gpu {
namespace {

using namespace render::testing;

// Writes both pictures under $ORV_GPU_DUMP (when set) for a look.
void dump(const std::string& name, const Pixmap& cpu, const Pixmap& gpu) {
  const char* dir = std::getenv("ORV_GPU_DUMP");
  if (!dir) return;
  for (const auto& [tag, p] : {std::pair{"cpu", &cpu}, std::pair{"gpu", &gpu}}) {
    const std::string path = std::string(dir) + "/" + name + "_" + tag + ".png";
    stbi_write_png(path.c_str(), int(p->width), int(p->height), 4, p->data.data(), int(p->width * 4));
  }
}

// The first few pixels that differ by more than 4 levels, for the failure message.
std::string differing(const Pixmap& a, const Pixmap& b) {
  std::string out;
  int shown = 0;
  for (uint32_t y = 0; y < a.height && shown < 12; ++y)
    for (uint32_t x = 0; x < a.width && shown < 12; ++x) {
      const uint8_t *p = px(a, x, y), *q = px(b, x, y);
      int d = 0;
      for (int c = 0; c < 3; ++c) d = std::max(d, std::abs(int(p[c]) - int(q[c])));
      if (d <= 4) continue;
      out += " (" + std::to_string(x) + "," + std::to_string(y) + ": " + std::to_string(p[0]) + " " +
             std::to_string(p[1]) + " " + std::to_string(p[2]) + " / " + std::to_string(q[0]) + " " +
             std::to_string(q[1]) + " " + std::to_string(q[2]) + ")";
      ++shown;
    }
  return out;
}

void expect_agree(const std::string& name, const Pixmap& cpu, const Pixmap& gpu) {
  dump(name, cpu, gpu);
  const Agreement a = agreement(cpu, gpu);
  if (!a.good()) ADD_FAILURE() << name << " differs at" << differing(cpu, gpu);
  EXPECT_GE(a.within, 0.99) << name << " mean " << a.mean << " max " << a.max;
  EXPECT_LT(a.mean, 1.0) << name << " within " << a.within << " max " << a.max;
}

class GpuAgree : public ::testing::Test {
 protected:
  void SetUp() override {
    hold_test_cursors();
    allow_software_adapter(true);
  }
  void TearDown() override { allow_software_adapter(false); }

  // The GPU picture of a state, the recording (and camera, when given) uploaded first.
  static Pixmap gpu(GpuCompositor& c, const Pixmap& rec, const Pixmap* cam, const ComposeState& s) {
    EXPECT_TRUE(c.upload_recording(rec.width, rec.height, rec.data));
    if (cam) {
      EXPECT_TRUE(c.upload_camera(cam->width, cam->height, cam->data));
    }
    auto d = c.draw(s);
    EXPECT_TRUE(d) << d.error().debug();
    auto r = c.read_back();
    if (!r || !*r) {
      ADD_FAILURE() << "no frame";
      return {};
    }
    return Pixmap{(**r).width, (**r).height, std::move((**r).pixels)};
  }

  static GpuCompositor make(uint32_t w, uint32_t h) {
    auto c = GpuCompositor::create(w, h);
    if (!c) ADD_FAILURE() << c.error().debug();
    return std::move(*c);
  }
};

TEST_F(GpuAgree, GoldenStates) {
  const Pixmap rec = recording_frame();
  const Pixmap cam = webcam_frame();
  const Renderer renderer;
  for (const auto& [w, h] : {std::pair{96u, 54u}, std::pair{160u, 90u}}) {
    GpuCompositor c = make(w, h);
    for (const GoldenCase& k : golden_cases()) {
      // At 96 x 54 the shrunken stage puts the recording's top edge 0.31 pixels into a row;
      // cairo's coverage grid (15 rows a pixel) makes that 0.33 along the whole edge, 1.4 %
      // of the picture: the rasteriser's anti-aliasing, one of the differences by design.
      if (k.name == "stage_scale" && w == 96) continue;
      ComposeState s = plain_state();
      k.edit(s);
      const Pixmap want = compose(renderer, rec, k.webcam ? &cam : nullptr, s, w, h);
      const Pixmap got = gpu(c, rec, k.webcam ? &cam : nullptr, s);
      expect_agree(k.name + "_" + std::to_string(w), want, got);
    }
  }
}

// A two-second take of the 192 x 108 fixture: a zoom in and out, cursor moves and clicks.
core::Scene fixture_scene() {
  core::Project p;
  p.source.width = 192;
  p.source.height = 108;
  p.source.duration = 2.0;
  p.edit = core::new_edit_state(2.0);
  p.edit.motion_blur = 0.0f;  // the sample averaging differs by design
  p.edit.cursor.click_effect = true;
  core::ZoomSegment z;
  z.start = 0.2;
  z.end = 0.8;
  z.scale = 2.0f;
  z.mode = core::ZoomMode::Fixed;
  z.focus = {0.35f, 0.4f};
  p.edit.zooms.push_back(z);
  core::InputLog log;
  for (int i = 0; i <= 40; ++i) {
    const double t = i * 0.05;
    log.moves.push_back({t, 20.0f + 3.5f * i, 30.0f + 1.2f * i});
  }
  log.clicks = {{0.25, 40.0f, 36.0f}, {0.5, 60.0f, 42.0f}, {0.55, 62.0f, 42.0f}};
  log.sort();
  return core::camera::build_scene(p, log);
}

TEST_F(GpuAgree, FixtureProjectFrames) {
  const core::Scene scene = fixture_scene();
  const Pixmap rec = recording_frame();
  const Renderer renderer;
  GpuCompositor c = make(320, 180);
  ASSERT_TRUE(c.upload_recording(rec.width, rec.height, rec.data));
  int with_cursor = 0, with_ripples = 0, zoomed = 0;
  for (int i = 0; i < 30; ++i) {
    const double t = i / 30.0;
    const auto state = core::camera::frame_at(scene, t, 1.0 / 30.0);
    ASSERT_TRUE(state) << t;
    const ComposeState s = compose_state(*state);
    with_cursor += s.cursor_kind.has_value();
    with_ripples += !s.ripples.empty();
    zoomed += s.camera.scale > 1.2f;
    ASSERT_LE(s.ripples.size(), 8u);
    const Pixmap want = compose(renderer, rec, nullptr, s, 320, 180);
    ASSERT_TRUE(c.draw(*state));
    auto r = c.read_back();
    ASSERT_TRUE(r && *r);
    const Pixmap got{320, 180, std::move((**r).pixels)};
    expect_agree("fixture_" + std::to_string(i), want, got);
  }
  // The frames cover what the composition draws.
  EXPECT_GT(with_cursor, 20);
  EXPECT_GT(with_ripples, 5);
  EXPECT_GT(zoomed, 5);
}

// ---- where the back-ends differ ----

TEST_F(GpuAgree, OnlyTheNewestEightRipples) {
  const Pixmap rec = recording_frame();
  const Renderer renderer;
  GpuCompositor c = make(160, 90);
  ComposeState eight = plain_state();
  for (int i = 0; i < 8; ++i) eight.ripples.push_back({{100.0f + 8.0f * i, 60.0f}, 0.2f});
  ComposeState ten = eight;
  ten.ripples.insert(ten.ripples.begin(), {{{30.0f, 30.0f}, 0.1f}, {{40.0f, 80.0f}, 0.1f}});
  const Pixmap gpu_ten = gpu(c, rec, nullptr, ten);
  EXPECT_EQ(gpu_ten.data, gpu(c, rec, nullptr, eight).data);
  // The CPU draws the two oldest as well.
  const Pixmap cpu_ten = compose(renderer, rec, nullptr, ten, 160, 90);
  EXPECT_GT(agreement(cpu_ten, gpu_ten).max, 20);
  expect_agree("ripples_eight", compose(renderer, rec, nullptr, eight, 160, 90), gpu_ten);
}

TEST_F(GpuAgree, BackgroundCoversEveryOutputPixel) {
  const Pixmap rec = recording_frame();
  const Renderer renderer;
  GpuCompositor c = make(160, 90);
  ComposeState s = plain_state();
  s.stage_scale = 0.2f;  // the output corners show canvas points beyond (-W, -H) and (2W, 2H)
  const Pixmap got = gpu(c, rec, nullptr, s);
  const Pixmap cpu = compose(renderer, rec, nullptr, s, 160, 90);
  const auto stops = core::project::background_gradient("aurora");
  EXPECT_NEAR(px(got, 0, 0)[0], stops.front().r, 1);
  EXPECT_NEAR(px(got, 0, 0)[2], stops.front().b, 1);
  EXPECT_NEAR(px(got, 159, 89)[1], stops.back().g, 1);
  EXPECT_EQ(px(cpu, 0, 0)[0], 0);
  EXPECT_EQ(px(cpu, 0, 0)[3], 255);
  EXPECT_EQ(px(got, 0, 0)[3], 255);
}

TEST_F(GpuAgree, BicubicTestCountsTheStageScale) {
  const Pixmap rec = recording_frame();
  const Renderer renderer;
  GpuCompositor c = make(160, 90);
  // A stage scale of 3 and a camera zoom of 3 show the same canvas points; only the GPU
  // counts the stage in its magnification (0.7 x 3), so it filters both bicubically.
  ComposeState stage = plain_state();
  stage.stage_scale = 3.0f;
  ComposeState zoom = plain_state();
  zoom.camera = zoom.camera_prev = {0.5f, 0.5f, 3.0f};
  const Pixmap got = gpu(c, rec, nullptr, stage);
  expect_agree("stage_bicubic", compose(renderer, rec, nullptr, zoom, 160, 90), got);
  EXPECT_GT(agreement(compose(renderer, rec, nullptr, stage, 160, 90), got).max, 8);
}

TEST_F(GpuAgree, NoBubbleBeforeACameraUpload) {
  const Pixmap rec = recording_frame();
  const Pixmap cam = webcam_frame();
  const Renderer renderer;
  GpuCompositor c = make(160, 90);
  ComposeState bubble = plain_state();
  bubble.webcam_rect = {0.6f, 0.5f, 0.3f, 0.4f};
  bubble.webcam_uv = {0, 0, 1, 1};
  bubble.webcam_opacity = 1.0f;
  bubble.webcam_shadow = 1.0f;
  bubble.webcam_mirror = false;
  const Pixmap without = gpu(c, rec, nullptr, plain_state());
  EXPECT_EQ(gpu(c, rec, nullptr, bubble).data, without.data);
  // The CPU draws the bubble whenever it is handed a webcam frame; the GPU once uploaded.
  const Pixmap cpu = compose(renderer, rec, &cam, bubble, 160, 90);
  EXPECT_GT(agreement(cpu, without).max, 50);
  expect_agree("bubble_uploaded", cpu, gpu(c, rec, &cam, bubble));
}

}  // namespace
}  // namespace orv::render::gpu
