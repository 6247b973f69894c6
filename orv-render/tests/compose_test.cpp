/*
 * Checks the numbers behind a composition without drawing one: how a frame state becomes a compose
 * state, how camera motion sets the blur samples, where recording points land on the canvas, and
 * how float conversions treat extreme input. The blur, geometry and ripple tests fill just the
 * ComposeState fields they need and compare with values worked out by hand. Tables of named cases
 * make a failure point to its row. The cursor bitmaps are process-wide state, loaded by a global
 * environment before the first test runs.
 */
#include "orv/render/compose.hpp"

#include <cmath>
#include <functional>
#include <limits>

#include "support.hpp"

namespace orv::render {
namespace {

using core::CursorKind;

// Every test process composes with the synthetic cursor bitmaps.
const auto* const cursor_env = ::testing::AddGlobalTestEnvironment([] {
  // The cursor slots can be filled only once per process, so this must happen before a test
  // touches them. GoogleTest takes ownership of the returned environment and deletes it.
  struct Env : ::testing::Environment {
    void SetUp() override { testing::hold_test_cursors(); }
  };
  return new Env;
}());

// The screen, crop and clip rectangles all differ, as do the bubble's radius, shadow and opacity,
// so a conversion that mixes them up fails. Optional parts are present here; the test clears them
// in a copy.
core::FrameState full_frame_state() {
  core::FrameState f;
  f.camera = {0.4f, 0.6f, 2.0f};
  f.camera_prev = {0.3f, 0.5f, 1.5f};
  f.shutter = 1.0f / 30.0f;
  f.motion_blur = 0.7f;
  f.cursor_settings.size = 1.75f;
  f.cursor = core::CursorFrame{{100.0f, 200.0f}, 0.8f, 0.3f, {40.0f, -20.0f}, CursorKind::Pointer};
  f.ripples = {{10.0f, 20.0f, 0.25f}, {30.0f, 40.0f, 0.5f}};
  f.background_preset = "ember";
  f.radius = 0.04f;
  f.shadow = 0.6f;
  f.screen = {0.1f, 0.2f, 0.8f, 0.6f};
  f.crop = {0.05f, 0.1f, 0.9f, 0.8f};
  f.source_width = 1280;
  f.source_height = 720;
  f.clip = {0.5f, 0.0f, 0.5f, 1.0f};
  f.stage_center = {0.75f, 0.5f};
  f.stage_scale = 0.5f;
  f.bubble = core::WebcamBubble{3.0, {0.6f, 0.5f, 0.3f, 0.4f}, {0.1f, 0.0f, 0.8f, 1.0f}, 0.5f, 0.9f, 0.95f, true};
  return f;
}

TEST(ComposeState, TakesEveryFieldFromTheFrameState) {
  const core::FrameState f = full_frame_state();
  const ComposeState s = compose_state(f);
  struct Case {
    const char* name;
    std::function<bool()> same;
  };
  // The lambdas capture s and f by reference and run in the loop below, where EXPECT_TRUE lets the
  // remaining fields be checked after one fails.
  const Case cases[] = {
      {"camera", [&] { return s.camera == f.camera && s.camera_prev == f.camera_prev; }},
      {"frame_interval", [&] { return s.frame_interval == f.shutter; }},
      {"motion_blur", [&] { return s.motion_blur == f.motion_blur; }},
      {"screen_rect", [&] { return s.screen_rect == f.screen; }},
      {"crop_rect", [&] { return s.crop_rect == f.crop; }},
      {"clip_rect", [&] { return s.clip_rect == f.clip; }},
      {"recording_size", [&] { return s.recording_width == 1280 && s.recording_height == 720; }},
      {"corner_radius", [&] { return s.corner_radius == f.radius; }},
      {"shadow", [&] { return s.shadow == f.shadow; }},
      {"preset", [&] { return s.preset == "ember"; }},
      {"stage", [&] { return s.stage_center == f.stage_center && s.stage_scale == f.stage_scale; }},
      {"ripples",
       [&] {
         // The frame state keeps a ripple as a flat x, y and progress; the compose state groups
         // the first two into a point.
         return s.ripples == std::vector<Ripple>{{{10.0f, 20.0f}, 0.25f}, {{30.0f, 40.0f}, 0.5f}};
       }},
      {"cursor_pos", [&] { return s.cursor_pos == f.cursor->position; }},
      {"cursor_kind", [&] { return s.cursor_kind == CursorKind::Pointer; }},
      {"cursor_alpha", [&] { return s.cursor_alpha == 0.8f; }},
      {"click_pulse", [&] { return s.click_pulse == 0.3f; }},
      {"cursor_velocity", [&] { return s.cursor_velocity == f.cursor->velocity; }},
      {"cursor_size", [&] { return s.cursor_size == 1.75f; }},
      {"webcam_rect", [&] { return s.webcam_rect == f.bubble->rect; }},
      {"webcam_uv", [&] { return s.webcam_uv == f.bubble->shown; }},
      {"webcam_radius", [&] { return s.webcam_radius == 0.5f; }},
      {"webcam_shadow", [&] { return s.webcam_shadow == 0.9f; }},
      {"webcam_opacity", [&] { return s.webcam_opacity == 0.95f; }},
      {"webcam_mirror", [&] { return s.webcam_mirror == true; }},
  };
  for (const auto& c : cases) EXPECT_TRUE(c.same()) << c.name;

  // Without a cursor and bubble the optional fields must come out empty. The webcam drawing relies
  // on that: it takes an empty webcam_mirror as no bubble.
  core::FrameState bare = f;
  bare.cursor.reset();
  bare.bubble.reset();
  const ComposeState b = compose_state(bare);
  EXPECT_FALSE(b.cursor_kind);
  EXPECT_FALSE(b.webcam_mirror);
  EXPECT_EQ(b.webcam_opacity, 0.0f);
  EXPECT_EQ(b.cursor_size, 1.75f);  // from the settings, cursor or not
}

// A state whose camera moved by `speed` output pixels per second along x on a 1920 x 1080
// canvas during one 1/60 s frame.
ComposeState panning(float speed, float blur) {
  ComposeState s;
  s.motion_blur = blur;
  s.frame_interval = 1.0f / 60.0f;
  s.camera = {0.5f, 0.5f, 1.0f};
  // The previous camera is derived from the speed: 700 pixels per second is 11.67 pixels in a 1/60
  // s frame, or about 0.0061 of the 1920 pixel width.
  s.camera_prev = {0.5f - speed / 60.0f / 1920.0f, 0.5f, 1.0f};
  return s;
}

TEST(BlurSamples, CountsAndShutterFollowTheCameraSpeed) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    ComposeState state;
    uint32_t n;
    float phi;
  };
  // The scale grows from 0.9 to 1 with the centre fixed, which moves the picture's side edges by
  // 960 x 0.1 = 96 pixels. The expected shutter is therefore 30.8 / 96 = 0.32.
  ComposeState zoom_only = panning(0.0f, 1.0f);
  zoom_only.camera_prev.scale = 0.9f;
  ComposeState nan_camera = panning(700.0f, 1.0f);
  // A NaN in the camera or the amount must fall back to one sample and a closed shutter, not
  // spread into the sample count.
  nan_camera.camera.x = nan;
  // Two rows traced: at 700 with amount 0.05 the blur is 11.67 x 0.05 = 0.58 pixels, under one, so
  // a single sample is enough. At 9000 the camera travels 150 pixels, and 30.8 / 150 gives a
  // shutter of 0.205.
  const Case cases[] = {
      {"blur off", panning(5000.0f, 0.0f), 1, 0.0f},
      {"still camera", panning(0.0f, 1.0f), 1, 0.0f},
      {"speed under 12", panning(11.0f, 1.0f), 1, 0.0f},
      {"blur under a pixel", panning(700.0f, 0.05f), 1, 0.0f},
      {"half blur at 700", panning(700.0f, 0.5f), 3, 0.24f},
      {"full blur at 1400", panning(1400.0f, 1.0f), 14, 1.0f},  // e / d = 1.32
      {"capped at 14", panning(9000.0f, 1.0f), 14, 30.8f / (9000.0f / 60.0f)},
      {"amount above 1 counts as 1", panning(1400.0f, 5.0f), 14, 1.0f},
      {"zoom alone", zoom_only, 14, 30.8f / (0.5f * 1920.0f * 0.1f)},
      {"NaN amount", panning(700.0f, nan), 1, 0.0f},
      {"NaN camera", nan_camera, 1, 0.0f},
  };
  for (const auto& c : cases) {
    const BlurSamples b = blur_samples(c.state, 1920.0f, 1080.0f);
    EXPECT_EQ(b.count, c.n) << c.name;
    EXPECT_NEAR(b.shutter, c.phi, 0.005f) << c.name;
  }
}

TEST(BlurSamples, SampleCamerasEndAtTheCurrentCamera) {
  ComposeState s;
  s.camera_prev = {0.0f, 0.0f, 1.0f};
  s.camera = {1.0f, 0.5f, 3.0f};
  struct Case {
    BlurSamples b;
    std::vector<float> f;
  };
  // Sample k of n lies at 1 - shutter x (n - 1 - k) / n of the way from the previous camera to the
  // current one. For 4 samples and a shutter of 0.4, the first is at 1 - 0.4 x 3 / 4 = 0.7 and the
  // last at 1.
  const Case cases[] = {
      {{1, 0.0f}, {1.0f}},
      {{2, 1.0f}, {0.5f, 1.0f}},
      {{2, 0.5f}, {0.75f, 1.0f}},
      {{4, 0.4f}, {0.7f, 0.8f, 0.9f, 1.0f}},
  };
  for (const auto& c : cases) {
    for (uint32_t k = 0; k < c.b.count; ++k) {
      const core::CameraSample cam = sample_camera(s, c.b, k);
      // The previous camera sits at the origin with scale 1, so x equals the fraction itself, y is
      // half of it and the scale is 1 plus twice the fraction.
      EXPECT_NEAR(cam.x, c.f[k], 1e-6f);
      EXPECT_NEAR(cam.y, 0.5f * c.f[k], 1e-6f);
      EXPECT_NEAR(cam.scale, 1.0f + 2.0f * c.f[k], 1e-6f);
    }
  }
}

TEST(Geometry, MapsRecordingPointsAndLimitsTheRadius) {
  ComposeState s;
  s.screen_rect = {0.1f, 0.2f, 0.5f, 0.5f};
  s.crop_rect = {0.5f, 0.0f, 0.5f, 1.0f};
  s.recording_width = 200;
  s.recording_height = 100;
  s.corner_radius = 0.5f;  // beyond half the smaller side
  // The screen rectangle is 0.5 x 400 = 200 wide and 100 high. The crop starts at recording pixel
  // 100 and shows 100 x 100 of them, hence 2 canvas pixels per recording pixel across and 1 down.
  // The radius is cut to half the smaller side, 50.
  const Geometry g = geometry(s, 400.0f, 200.0f, 200.0f, 100.0f);
  EXPECT_FLOAT_EQ(g.s_w, 200.0f);
  EXPECT_FLOAT_EQ(g.k_x, 100.0f);
  EXPECT_FLOAT_EQ(g.m_x, 2.0f);
  EXPECT_FLOAT_EQ(g.m_y, 1.0f);
  EXPECT_FLOAT_EQ(g.unit, 0.5f);  // max(100 / 1080, 0.5) x m_y
  EXPECT_FLOAT_EQ(g.radius, 50.0f);
  // The crop's left edge lands on the screen rectangle's left edge.
  const core::Vec2 p = to_canvas(s, {100.0f, 50.0f}, 400.0f, 200.0f);
  // Across: 0.1 x 400 = 40, plus nothing for a point on the crop's edge. Down: 0.2 x 200 = 40,
  // plus 50 x 1.
  EXPECT_FLOAT_EQ(p.x, 40.0f);
  EXPECT_FLOAT_EQ(p.y, 90.0f);
  // A recording size of 0 is read as 1.
  s.recording_width = 0;
  // With a width of 1 the crop runs from 0.5 to 1, so 0.75 is halfway through it and lands halfway
  // across the 200 pixel rectangle, at 140.
  EXPECT_FLOAT_EQ(to_canvas(s, {0.75f, 50.0f}, 400.0f, 200.0f).x, 40.0f + 0.25f * 2.0f * 200.0f);
}

TEST(Ripple, ProgressSetsRadiusAndStrength) {
  ComposeState s;
  s.screen_rect = {0, 0, 1, 1};
  s.recording_width = 1920;
  s.recording_height = 1080;
  s.cursor_size = 0.25f;  // counts as 0.5
  // Recording, canvas and output share one size and the screen fills it, so lengths come out in
  // unscaled pixels.
  const Geometry g = geometry(s, 1920.0f, 1080.0f, 1920.0f, 1080.0f);
  const RippleShape start = ripple_shape(s, {{10, 10}, 0.0f}, g, 1920.0f, 1080.0f);
  // The starting radius is 8 times the cursor size after its lower limit. Strength falls from 1 at
  // progress 0 to 0 at progress 1.
  EXPECT_FLOAT_EQ(start.radius, 8.0f * 0.5f);
  EXPECT_FLOAT_EQ(start.strength, 1.0f);
  EXPECT_FLOAT_EQ(ripple_shape(s, {{10, 10}, 1.0f}, g, 1920.0f, 1080.0f).strength, 0.0f);
  // The ring width takes only the geometry, so the cursor size set above has no effect on it.
  EXPECT_FLOAT_EQ(ripple_ring_width(g), 2.5f);
}

TEST(CursorArt, HotspotsAndSizes) {
  // A hidden cursor has neither art nor image, so callers have to check the result before using
  // it.
  EXPECT_FALSE(cursor_art(CursorKind::Hidden));
  EXPECT_EQ(cursor_art(CursorKind::Arrow)->hotspot_y, 83.16f);
  EXPECT_EQ(cursor_art(CursorKind::Pointer)->height, 198u);
  EXPECT_EQ(cursor_art(CursorKind::Wait)->hotspot_x, 96.0f);
  EXPECT_EQ(cursor_image(CursorKind::Hidden), nullptr);
  // The slots were filled once, before any use; a later image does not replace them.
  ASSERT_NE(cursor_image(CursorKind::Arrow), nullptr);
  // The refused call offers a 1 x 1 picture; the width of 192 afterwards shows that the first
  // image stayed.
  EXPECT_FALSE(set_cursor_image_for_test(CursorKind::Arrow, testing::solid(1, 1, 0, 0, 0)));
  EXPECT_EQ(cursor_image(CursorKind::Arrow)->width, 192u);
}

TEST(Numbers, ConversionsSaturate) {
  // A plain cast of NaN, a negative or a too large float to uint32_t is undefined in C++. The
  // helpers must give 0 for NaN and negatives and 4294967295 for anything too large.
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(round_u32(nan), 0u);
  EXPECT_EQ(round_u32(-5.0f), 0u);
  EXPECT_EQ(round_u32(2.5f), 3u);
  EXPECT_EQ(round_u32(inf), 4294967295u);
  EXPECT_EQ(round_u32(1e20f), 4294967295u);
  EXPECT_EQ(floor_u32(2.9f), 2u);
  EXPECT_EQ(ceil_u32(2.1f), 3u);
  // NaN must clamp to the lower bound; the webcam code casts clamped values to integers and
  // depends on it.
  EXPECT_EQ(clamp_f(nan, 0.0f, 1.0f), 0.0f);
}

}  // namespace
}  // namespace orv::render
