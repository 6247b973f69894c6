// The GPU compositor's per-frame record and its size rules, without a GL context.
#include <gtest/gtest.h>

#include <cmath>

#include "orv/render/gpu.hpp"
#include "support.hpp"

namespace orv::render::gpu {
namespace {

using testing::plain_state;

constexpr std::uint32_t kW = 1920, kH = 1080;
// The third value describes the camera texture: 1 is the placeholder, so a frame filled with kRec
// carries no webcam bubble.
const Textures kRec{192, 108, 1};

// The comparison is exact, so an unused slot has to be cleared and not merely small.
bool all_zero(const Vec4& v) { return v == Vec4{}; }

// EXPECT rather than ASSERT, so one wrong component does not hide the other three.
void expect_near(const Vec4& got, const Vec4& want, float tolerance = 1e-3f) {
  EXPECT_NEAR(got.x, want.x, tolerance);
  EXPECT_NEAR(got.y, want.y, tolerance);
  EXPECT_NEAR(got.z, want.z, tolerance);
  EXPECT_NEAR(got.w, want.w, tolerance);
}

// Follows one state through fill_frame: canvas fractions become pixels (0.08 of 1920 puts the
// screen at x = 153.6), while the crop becomes texels. The shadow key is then derived from the
// same state and frame, so the two must stay paired.
TEST(GpuFrame, PlainStateFillsEveryPlacementField) {
  ComposeState s = plain_state();
  s.corner_radius = 0.02f;
  s.shadow = 0.02f;
  s.crop_rect = {0.25f, 0.0f, 0.5f, 1.0f};
  s.stage_center = {0.4f, 0.6f};
  s.stage_scale = 0.5f;
  s.clip_rect = {0.1f, 0.2f, 0.5f, 0.5f};
  s.camera = {0.5f, 0.4f, 2.0f};
  // With both cameras equal nothing moves, which leaves one sample in canvas.z and 0 in canvas.w.
  s.camera_prev = {0.5f, 0.4f, 2.0f};
  const Frame f = fill_frame(s, kW, kH, kRec);

  EXPECT_EQ(f.canvas, (Vec4{1920, 1080, 1, 0}));
  EXPECT_EQ(f.cam, (Vec4{0.5f, 0.4f, 2.0f, 0}));
  EXPECT_EQ(f.cam_prev, f.cam);
  EXPECT_FLOAT_EQ(f.screen.x, 0.08f * 1920);
  EXPECT_FLOAT_EQ(f.screen.z, 0.84f * 1920);
  EXPECT_FLOAT_EQ(f.screen.w, 0.84f * 1080);
  // The crop is in texels of the uploaded recording, not of the state's recording size.
  EXPECT_FLOAT_EQ(f.crop.x, 48.0f);
  EXPECT_FLOAT_EQ(f.crop.z, 96.0f);
  EXPECT_FLOAT_EQ(f.crop.w, 108.0f);
  EXPECT_FLOAT_EQ(f.counts.x, 0.02f * 1080);
  // This is the shadow switch: 0.02 lies above the 0.01 threshold.
  EXPECT_EQ(f.counts.y, 1.0f);
  // b = round(0.52 x 37.8) = 20.
  EXPECT_FLOAT_EQ(f.shadow.x, f.screen.x - 60.0f);
  EXPECT_FLOAT_EQ(f.shadow.y, f.screen.y - 60.0f + 12.0f);
  // The bitmap reaches 3b = 60 pixels past the screen on each side, hence 6b = 120 more in total.
  // The screen size is rounded before the margin is added: 1612.8 becomes 1613, then 1733.
  EXPECT_EQ(f.shadow.z, std::round(f.screen.z) + 120.0f);
  EXPECT_EQ(f.shadow.w, std::round(f.screen.w) + 120.0f);
  expect_near(f.stage, {0.4f * 1920, 0.6f * 1080, 0.5f, 0});
  // The clip is stored as edges, not as origin and size: the right edge is (0.1 + 0.5) x 1920 =
  // 1152 and the bottom edge (0.2 + 0.5) x 1080 = 756.
  EXPECT_EQ(f.clip, (Vec4{192, 216, 1152, 756}));

  const shadow::Key key = shadow_key(s, f);
  // The key holds whole numbers: the rounded screen size, the radius 21.6 rounded to 22, then blur
  // and alpha. Changes too small to alter a rounded value therefore keep the same key.
  EXPECT_EQ(key, (shadow::Key{1613, 907, 22, 20, 3}));
}

TEST(GpuFrame, FullCanvasClipAndNoShadow) {
  ComposeState s = plain_state();
  s.shadow = 0.01f;  // not strictly above 0.01
  const Frame f = fill_frame(s, 97, 55, kRec);
  // Here the edges equal the canvas size exactly, odd sizes included.
  EXPECT_EQ(f.clip, (Vec4{0, 0, 97, 55}));
  EXPECT_EQ(f.counts.y, 0.0f);
  // The key is kept current whatever the strength: b is at least 1.
  EXPECT_EQ(shadow_key(s, f).blur, 1u);
  EXPECT_EQ(shadow_key(s, f).alpha, 1);
}

TEST(GpuFrame, CornerRadius) {
  struct Case {
    float corner;  // fraction of min(W, H) = 1080
    float want;
  };
  const Case cases[] = {
      {0.4f / 1080, 0.0f},          // under half a pixel: square
      {0.5f / 1080, 0.0f},          // half a pixel still square
      {2.0f / 1080, 2.0f},          // a real radius
      {1.0f, 0.5f * 0.84f * 1080},  // limited to half the smaller side
  };
  for (const Case& c : cases) {
    ComposeState s = plain_state();
    s.corner_radius = c.corner;
    EXPECT_NEAR(fill_frame(s, kW, kH, kRec).counts.x, c.want, 1e-3) << c.corner;
  }
}

// counts.z keeps the real number of stops while the unused entries up to index 3 copy the last
// colour, so reading past the count still yields a valid colour.
TEST(GpuFrame, GradientStopsRepeatTheLast) {
  ComposeState s = plain_state();
  s.preset = "aurora";  // three stops
  Frame f = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(f.counts.z, 3.0f);
  EXPECT_EQ(f.stops[0], (Vec4{0x6e / 255.0f, 0x5b / 255.0f, 1.0f, 1.0f}));
  EXPECT_EQ(f.stops[2], (Vec4{0x1f / 255.0f, 0xb5 / 255.0f, 0xa6 / 255.0f, 1.0f}));
  EXPECT_EQ(f.stops[3], f.stops[2]);
  // Guards against a fill that starts repeating too early: the middle stop must keep its own
  // colour.
  EXPECT_NE(f.stops[1], f.stops[2]);

  s.preset = "sunset";  // two stops
  f = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(f.counts.z, 2.0f);
  EXPECT_EQ(f.stops[0], (Vec4{1.0f, 0x8a / 255.0f, 0x5b / 255.0f, 1.0f}));
  EXPECT_EQ(f.stops[1], (Vec4{0xe0 / 255.0f, 0x45 / 255.0f, 0x7b / 255.0f, 1.0f}));
  EXPECT_EQ(f.stops[2], f.stops[1]);
  EXPECT_EQ(f.stops[3], f.stops[1]);
}

// Ten ripples are pushed, oldest first, and eight slots exist, so slot j must hold ripple j + 2.
// The order inside the frame stays oldest to newest.
TEST(GpuFrame, OnlyTheNewestEightRipples) {
  ComposeState s = plain_state();
  s.cursor_size = 0.25f;  // radius uses at least 0.5
  for (int i = 0; i < 10; ++i) s.ripples.push_back({{10.0f * i, 5.0f}, 0.1f * i});
  const Frame f = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(f.counts.w, 8.0f);
  const Geometry g = geometry(s, kW, kH, 192, 108);
  for (int j = 0; j < 8; ++j) {
    const Ripple& r = s.ripples[j + 2];
    const core::Vec2 c = to_canvas(s, r.pos, kW, kH);
    EXPECT_FLOAT_EQ(f.ripples[j].x, c.x) << j;
    EXPECT_FLOAT_EQ(f.ripples[j].y, c.y) << j;
    // The last factor is the cursor size raised from 0.25 to 0.5. For slot 0 the progress is 0.2
    // and the unit 4.2, so the radius is 13.2 x 4.2 x 0.5 = 27.72.
    EXPECT_FLOAT_EQ(f.ripples[j].z, (26.0f * r.progress + 8.0f) * g.unit * 0.5f) << j;
    // Strength falls from 1 at progress 0 to 0 at progress 1; at 0.2 it is about 0.716.
    EXPECT_FLOAT_EQ(f.ripples[j].w, std::pow(1.0f - r.progress, 1.5f)) << j;
  }
  // V for a 108-line recording is 0.5 x s_h / k_h.
  EXPECT_FLOAT_EQ(g.unit, 0.5f * 0.84f * 1080 / 108);

  s.ripples.resize(3);
  EXPECT_EQ(fill_frame(s, kW, kH, kRec).counts.w, 3.0f);
  // With three ripples left, the first free slot has to be zero rather than hold a stale ripple.
  EXPECT_TRUE(all_zero(fill_frame(s, kW, kH, kRec).ripples[3]));
}

// An unset kind and Hidden must give the same frame. The ripple is still counted without a cursor,
// so its ring width of 2.5 units has to be filled in although no cursor copy is.
TEST(GpuFrame, NoCursorKeepsTheRingWidth) {
  for (const auto kind : {std::optional<core::CursorKind>{}, std::optional(core::CursorKind::Hidden)}) {
    ComposeState s = plain_state();
    s.cursor_kind = kind;
    s.cursor_alpha = 1.0f;
    s.ripples = {{{20.0f, 20.0f}, 0.3f}};
    const Frame f = fill_frame(s, kW, kH, kRec);
    EXPECT_EQ(f.cursor.x, 0.0f);
    EXPECT_FLOAT_EQ(f.cursor.y, 2.5f * geometry(s, kW, kH, 192, 108).unit);
    EXPECT_EQ(f.counts.w, 1.0f);
    for (const Vec4& c : f.cursors) EXPECT_TRUE(all_zero(c));
    EXPECT_TRUE(all_zero(f.cursor_art));
  }
}

TEST(GpuFrame, CursorDraws) {
  ComposeState s = plain_state();
  s.cursor_kind = core::CursorKind::Pointer;
  s.cursor_pos = {96.0f, 54.0f};
  s.cursor_alpha = 2.0f;  // counts as 1
  s.click_pulse = 0.5f;
  const Frame one = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(one.cursor.x, 1.0f);
  EXPECT_EQ(one.cursor.w, 2.0f);
  EXPECT_EQ(one.cursor_art, (Vec4{99.9f, 85.44f, 192, 198}));
  // The position is in recording pixels: (96, 54) is the middle of 192 x 108 and lands in the
  // middle of the canvas.
  expect_near(one.cursors[0], {960, 540, 1, 0});
  const float V = geometry(s, kW, kH, 192, 108).unit;
  EXPECT_FLOAT_EQ(one.cursor.z, 0.9f * 24 * V / 102);

  // A fast cursor with motion blur: six fainter copies behind it, the cursor last.
  s.motion_blur = 1.0f;
  s.cursor_velocity = {1000.0f, 0.0f};
  const Frame trail = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(trail.cursor.x, 7.0f);
  expect_near(trail.cursors[6], {960, 540, 1, 0});
  // Canvas pixels per recording pixel, 8.4 here; it turns the cursor's velocity into canvas
  // distance.
  const float m = 0.84f * 1920 / 192;
  for (int i = 0; i < 6; ++i) {
    // Copies are stored farthest first. Slot 0 lies 6/720 s behind, 1000 x 6/720 x 8.4 = 70
    // pixels, at x = 890; slot 5 lies 1/720 s behind, at about 948.3.
    const int j = 6 - i;
    EXPECT_NEAR(trail.cursors[i].x, 960 - 1000.0f * (j / 720.0f) * m, 1e-3) << i;
    EXPECT_FLOAT_EQ(trail.cursors[i].z, 0.12f) << i;
  }

  // Size 0 draws nothing but keeps the smallest scale.
  s.cursor_size = 0.0f;
  const Frame none = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(none.cursor.x, 0.0f);
  EXPECT_EQ(none.cursor.z, 0.000001f);
}

// The mirror flag has three states: unset means no bubble, false a plain one and true a mirrored
// one. The bubble also needs a real camera texture, and if either is missing the four webcam
// fields stay zero.
TEST(GpuFrame, WebcamOnlyWithAnUploadedCamera) {
  ComposeState s = plain_state();
  s.webcam_rect = {0.7f, 0.6f, 0.2f, 0.3f};
  s.webcam_uv = {0.1f, 0.0f, 0.8f, 1.0f};
  s.webcam_radius = 0.5f;
  s.webcam_shadow = 2.0f;
  s.webcam_opacity = 0.75f;
  s.webcam_mirror = true;

  const Frame placeholder = fill_frame(s, kW, kH, {192, 108, 1});
  ComposeState hidden = s;
  hidden.webcam_mirror.reset();
  // Here the camera texture is real, so only the unset mirror flag keeps the bubble away.
  const Frame none = fill_frame(hidden, kW, kH, {192, 108, 640});
  for (const Frame* f : {&placeholder, &none}) {
    EXPECT_TRUE(all_zero(f->webcam));
    EXPECT_TRUE(all_zero(f->webcam_uv));
    EXPECT_TRUE(all_zero(f->webcam_look));
    EXPECT_TRUE(all_zero(f->webcam_shadow));
  }

  const Frame f = fill_frame(s, kW, kH, {192, 108, 2});
  EXPECT_FLOAT_EQ(f.webcam.x, 0.7f * 1920);
  EXPECT_FLOAT_EQ(f.webcam.w, 0.3f * 1080);
  EXPECT_EQ(f.webcam_uv, (Vec4{0.1f, 0.0f, 0.8f, 1.0f}));
  // The bubble is 384 x 324 pixels, so a radius of 0.5 gives 162.
  EXPECT_FLOAT_EQ(f.webcam_look.x, 0.3f * 1080 * 0.5f);  // the smaller side
  EXPECT_EQ(f.webcam_look.y, 0.75f);
  EXPECT_EQ(f.webcam_look.z, 1.0f);
  EXPECT_FLOAT_EQ(f.webcam_shadow.x, 0.55f);
  EXPECT_FLOAT_EQ(f.webcam_shadow.y, 0.03f * 1080);
  EXPECT_FLOAT_EQ(f.webcam_shadow.z, 0.015f * 1080);

  s.webcam_mirror = false;
  EXPECT_EQ(fill_frame(s, kW, kH, {192, 108, 2}).webcam_look.z, 0.0f);
}

// The pan is set by moving only the previous camera. It is long enough for three samples, and the
// previous position must reach the frame unchanged.
TEST(GpuFrame, MotionBlurSamples) {
  ComposeState s = plain_state();
  s.motion_blur = 0.5f;
  s.camera = {0.5f, 0.5f, 1.0f};
  s.camera_prev = s.camera;
  // Speed 700 1080-line pixels per second over 1/60 s: d = 11.67 pixels of pan.
  s.camera_prev.x = 0.5f - 700.0f / 60.0f / 1920.0f;
  const Frame f = fill_frame(s, kW, kH, kRec);
  EXPECT_EQ(f.canvas.z, 3.0f);
  EXPECT_NEAR(f.canvas.w, 0.24f, 0.005f);
  EXPECT_FLOAT_EQ(f.cam_prev.x, s.camera_prev.x);
}

// Converting NaN or infinity to an integer is undefined in C++, so the counts and the shadow key
// must be guarded, while plain float fields may carry such values on. A ripple with a NaN position
// still counts.
TEST(GpuFrame, NonFiniteValuesPassAsFloats) {
  ComposeState s = plain_state();
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  s.corner_radius = nan;
  s.shadow = inf;
  s.camera = {nan, 0.5f, inf};
  s.screen_rect = {0.0f, 0.0f, inf, nan};
  s.cursor_kind = core::CursorKind::Arrow;
  s.cursor_pos = {nan, nan};
  s.ripples = {{{inf, nan}, nan}};
  const Frame f = fill_frame(s, kW, kH, kRec);
  EXPECT_GE(f.canvas.z, 1.0f);
  EXPECT_TRUE(std::isnan(f.cam.x));
  EXPECT_EQ(f.counts.w, 1.0f);
  (void)shadow_key(s, f);  // no overflow, no crash
}

// A row is four bytes per pixel rounded up to a multiple of 256: 65 pixels need 260 bytes and get
// 512, while 1920 pixels need exactly 7680 and get no padding.
TEST(GpuSizes, PaddedRow) {
  const std::pair<std::uint32_t, std::size_t> cases[] = {
      {1, 256}, {63, 256}, {64, 256}, {65, 512}, {1080, 4352}, {1920, 7680}, {16384, 65536},
  };
  for (const auto& [w, p] : cases) {
    EXPECT_EQ(padded_row(w), p) << w;
    EXPECT_EQ(padded_row(w) % 256, 0u);
  }
}

// An upload fits only if both sides are nonzero, neither exceeds the limit (16384 here) and the
// byte count matches exactly. A matching count alone is not enough, as the 16385 and 0 x 0 rows
// show.
TEST(GpuSizes, UploadChecksInSizeT) {
  struct Case {
    std::uint32_t w, h;
    std::size_t bytes;
    bool ok;
  };
  const Case cases[] = {
      {1920, 1080, 1920u * 1080 * 4, true},
      {1920, 1080, 1920u * 1080 * 4 - 1, false},
      {1920, 1080, 1920u * 1080 * 4 + 4, false},
      {16384, 1, 16384 * 4, true},
      {16385, 1, 16385 * 4, false},
      {1, 16385, 16385 * 4, false},
      {0, 0, 0, false},
      // 65536 x 65536 x 4 wraps to 0 in 32 bits.
      {65536, 65536, 0, false},
      {4294967295u, 1, std::size_t{4294967295u} * 4, false},
  };
  for (const Case& c : cases) EXPECT_EQ(upload_fits(c.w, c.h, c.bytes, 16384), c.ok) << c.w << "x" << c.h;
}

// A GpuError turned into a general Error keeps its kind through added context and through a
// Result. Detection rests on that kind, not on the text.
TEST(GpuErrors, TextsAndKind) {
  const GpuError e{"frame is too large"};
  EXPECT_EQ(e.message(), "graphics card: frame is too large");
  EXPECT_EQ(e.debug(), "GpuError(\"frame is too large\")");
  EXPECT_EQ(GpuError{"say \"hi\""}.debug(), "GpuError(\"say \\\"hi\\\"\")");

  Error wrapped = e.error();
  EXPECT_TRUE(is_gpu_error(wrapped));
  wrapped.add_context("compose frame 12").add_context("export clip 1");
  EXPECT_TRUE(is_gpu_error(wrapped));
  // Context added later stands further to the front.
  EXPECT_EQ(wrapped.to_string(), "export clip 1: compose frame 12: graphics card: frame is too large");
  const auto through = context(Result<int>(fail(e.error())), "export");
  EXPECT_TRUE(is_gpu_error(through.error()));

  // The same words without the kind are not a graphics-card failure.
  EXPECT_FALSE(is_gpu_error(Error("graphics card: frame is too large")));
  EXPECT_FALSE(is_gpu_error(InvalidSize{0, 1}.error()));
}

// The text is empty until the first report, and later reports do not replace it.
TEST(GpuErrors, SinkKeepsTheFirstText) {
  GpuErrorSink sink;
  EXPECT_FALSE(sink.text());
  sink.report("first");
  sink.report("second");
  EXPECT_EQ(sink.text(), "first");
}

}  // namespace
}  // namespace orv::render::gpu
