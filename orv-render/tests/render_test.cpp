/*
 * Checks the pixel helpers, paths, transforms and averaging on their own, then whole compositions
 * through the Compose fixture. Those tests mostly start from plain_state, change a few fields,
 * draw, and compare the bytes with a second drawing, a hand-built result or pixman's own filters.
 * A Renderer caches its shadow and counts the builds, so where shadow_builds is checked the order
 * of the draws matters.
 */
#include "orv/render/render.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <latch>
#include <limits>
#include <thread>

#include "raster.hpp"
#include "support.hpp"

namespace orv::render {
namespace {

using namespace testing;
using core::CursorKind;

// The byte count has to be exactly width x height x 4; one byte more or less is refused, and so is
// a zero side even though its count of 0 would match.
TEST(PixmapFromRgba, AcceptsOnlyMatchingSizes) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    bool ok;
  };
  const Case cases[] = {
      {2, 2, 16, true},
      {2, 2, 15, false},
      {2, 2, 17, false},
      {0, 2, 0, false},
      {2, 0, 0, false},
      {1, 1, 4, true},
      {kMaxCanvasWidth + 1, 1, 0, false},
  };
  for (const auto& c : cases) {
    auto p = pixmap_from_rgba(c.w, c.h, std::vector<uint8_t>(c.bytes, 7));
    EXPECT_EQ(p.has_value(), c.ok) << c.w << "x" << c.h << " " << c.bytes;
    if (p) {
      EXPECT_EQ(p->width, c.w);
      EXPECT_EQ(p->height, c.h);
      EXPECT_EQ(p->data.size(), c.bytes);
    }
  }
}

// A new canvas starts as zero bytes, which means transparent, not opaque black. A refused size
// comes back as an InvalidSize error that names both numbers.
TEST(MakeCanvas, RefusesImpossibleSizes) {
  struct Case {
    uint32_t w, h;
    bool ok;
  };
  for (const auto& c : {Case{1, 1, true}, Case{0, 5, false}, Case{5, 0, false}, Case{kMaxCanvasWidth + 1, 1, false}}) {
    const auto canvas = make_canvas(c.w, c.h);
    ASSERT_EQ(canvas.has_value(), c.ok) << c.w << "x" << c.h;
    if (canvas) {
      EXPECT_EQ(canvas->data, std::vector<uint8_t>(std::size_t{c.w} * c.h * 4, 0));
    } else {
      EXPECT_TRUE(canvas.error().is(RenderError::InvalidSize));
      EXPECT_EQ(canvas.error().to_string(), (InvalidSize{c.w, c.h}.message()));
    }
  }
  EXPECT_EQ((InvalidSize{0, 5}.message()), "invalid canvas size 0x5");
  EXPECT_EQ((InvalidSize{0, 5}.debug()), "InvalidSize(0, 5)");
}

// The output starts with the bottom row, swaps red and blue and forces alpha to 255. The colours
// are not rescaled by the old alpha: 4, 5, 6 at alpha 100 becomes 6, 5, 4 at 255.
TEST(ToBgraFlipped, SwapsChannelsAndRows) {
  // Rows (R1, R2) on top, (R3, R4) below; R2 is half transparent.
  const std::vector<uint8_t> rgba = {1, 2, 3, 255, 4, 5, 6, 100, 7, 8, 9, 255, 10, 11, 12, 0};
  const std::vector<uint8_t> want = {9, 8, 7, 255, 12, 11, 10, 255, 3, 2, 1, 255, 6, 5, 4, 255};
  EXPECT_EQ(to_bgra_flipped(rgba, 2, 2), want);
  // Rows the input does not hold stay zero.
  const std::vector<uint8_t> one_row(rgba.begin(), rgba.begin() + 8);
  // The single row given is the top one, so it lands last in the output; the missing bottom row
  // leaves the first eight bytes zero, alpha included.
  const std::vector<uint8_t> short_want = {0, 0, 0, 0, 0, 0, 0, 0, 3, 2, 1, 255, 6, 5, 4, 255};
  EXPECT_EQ(to_bgra_flipped(one_row, 2, 2), short_want);
  EXPECT_TRUE(to_bgra_flipped({}, 0, 3).empty());
}

TEST(RoundedRectPath, SquareAndRoundCorners) {
  using Op = Path::Op;
  // A radius of half a pixel still counts as square, so the path is one move, three lines and a
  // close.
  const auto square = rounded_rect_path(10, 20, 100, 50, 0.5f);
  ASSERT_TRUE(square);
  ASSERT_EQ(square->elements.size(), 5u);
  const double want_square[4][2] = {{10, 20}, {110, 20}, {110, 70}, {10, 70}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(square->elements[i].op, i == 0 ? Op::Move : Op::Line);
    EXPECT_EQ(square->elements[i].pts[0], want_square[i][0]);
    EXPECT_EQ(square->elements[i].pts[1], want_square[i][1]);
  }
  EXPECT_EQ(square->elements[4].op, Op::Close);

  const auto round = rounded_rect_path(10, 20, 100, 50, 10);
  ASSERT_TRUE(round);
  // Rounding the corners adds four curves and a separate edge line for each side.
  ASSERT_EQ(round->elements.size(), 10u);
  int cubics = 0;
  for (const auto& e : round->elements) cubics += e.op == Op::Cubic;
  EXPECT_EQ(cubics, 4);
  // Top edge from (x + r, y) to (x + w - r, y), then the top-right corner.
  EXPECT_EQ(round->elements[0].pts[0], 20);
  EXPECT_EQ(round->elements[1].pts[0], 100);
  const auto& corner = round->elements[2];
  // A cubic approximates a quarter circle when its control points lie 0.5522848 of the radius
  // along the tangents: 5.522848 for radius 10. The corner runs from (100, 20) to (110, 30).
  EXPECT_NEAR(corner.pts[0], 100 + 5.522848, 1e-9);
  EXPECT_EQ(corner.pts[1], 20);
  EXPECT_EQ(corner.pts[2], 110);
  EXPECT_NEAR(corner.pts[3], 30 - 5.522848, 1e-9);
  EXPECT_EQ(corner.pts[4], 110);
  EXPECT_EQ(corner.pts[5], 30);

  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  // Non-finite input and a negative width give no path, so callers have to test the result before
  // using it.
  EXPECT_FALSE(rounded_rect_path(nan, 0, 10, 10, 0));
  EXPECT_FALSE(rounded_rect_path(0, 0, -1, 10, 0));
  EXPECT_FALSE(rounded_rect_path(0, 0, inf, 10, 0));
  EXPECT_FALSE(rounded_rect_path(0, 0, 10, 10, inf));
  EXPECT_FALSE(rounded_rect_path(0, 0, 10, 10, nan));
  // A circle needs a radius above zero, unlike a rectangle, whose corner radius may be zero.
  EXPECT_FALSE(circle_path(0, 0, 0));
  EXPECT_FALSE(circle_path(nan, 0, 1));
  EXPECT_TRUE(circle_path(0, 0, 1));
}

TEST(Transform, ComposesAndInverts) {
  // The transform before then() is applied first: x = 1 x 2 + 5 = 7. The other order would give (1
  // + 5) x 2 = 12.
  const Transform t = Transform::scale(2, 3).then(Transform::translate(5, -1));
  EXPECT_EQ(t.map_x(1, 1), 7);
  EXPECT_EQ(t.map_y(1, 1), 2);
  const Transform back = t.then(*t.inverse());
  EXPECT_NEAR(back.map_x(4, 9), 4, 1e-12);
  EXPECT_NEAR(back.map_y(4, 9), 9, 1e-12);
  // A zero scale flattens an axis and cannot be undone, so the inverse is empty and must be
  // checked before it is dereferenced.
  EXPECT_FALSE(Transform::scale(0, 1).inverse());
  // Camera (0.25, 0.5, 2) and a stage of half size centred at (0.75, 0.5) on 100 x 50:
  // canvas point (25, 25) is under the camera's centre and shows at the stage centre.
  ComposeState s;
  s.stage_center = {0.75f, 0.5f};
  s.stage_scale = 0.5f;
  const Transform T = canvas_transform(s, {0.25f, 0.5f, 2.0f}, 100, 50);
  EXPECT_NEAR(T.map_x(25, 25), 75, 1e-9);
  EXPECT_NEAR(T.map_y(25, 25), 25, 1e-9);
  // Camera zoom and stage scale multiply: 2 x 0.5 = 1.
  EXPECT_NEAR(T.xx, 1.0, 1e-9);
}

// average_into folds a sample into a mean that already holds k samples. With k = 1, old value 10
// and sample 13 the exact mean is 11.5, and (2 x 23 + 2) / 4 = 12 rounds it up. With k = 0 the
// sample replaces the old value.
TEST(Average, RoundsHalfUpAtEveryStep) {
  // The exact running mean for every byte pair and step.
  for (uint32_t k = 0; k < 14; ++k) {
    // One image covers all 65536 byte pairs: the row is the old mean and the column the new
    // sample, both in the first channel.
    Pixmap out{256, 256, std::vector<uint8_t>(256 * 256 * 4)};
    Pixmap sample = out;
    for (uint32_t o = 0; o < 256; ++o)
      for (uint32_t s = 0; s < 256; ++s) {
        const std::size_t i = (o * 256 + s) * 4;
        out.data[i] = static_cast<uint8_t>(o);
        sample.data[i] = static_cast<uint8_t>(s);
      }
    detail::average_into(out, sample, k);
    for (uint32_t o = 0; o < 256; ++o)
      for (uint32_t s = 0; s < 256; ++s) {
        const uint32_t want = (2 * (s + o * k) + (k + 1)) / (2 * (k + 1));
        ASSERT_EQ(out.data[(o * 256 + s) * 4], want) << o << " " << s << " " << k;
      }
  }
}

// ---- composition ----

class Compose : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the shadow cache starts empty and its build
  // count at 0.
  Renderer renderer;
  Pixmap rec = recording_frame();
  Pixmap cam = webcam_frame();
  Pixmap draw(const ComposeState& s, uint32_t w = 96, uint32_t h = 54, const Pixmap* webcam = nullptr) {
    return compose(renderer, rec, webcam, s, w, h);
  }
};

// A single sample has to skip averaging altogether: the result must be byte for byte what
// draw_layers leaves on opaque black.
TEST_F(Compose, OneSampleIsBlackThenTheLayers) {
  const ComposeState s = plain_state();
  Pixmap want = solid(96, 54, 0, 0, 0);
  draw_layers(renderer, rec, s, s.camera, want);
  EXPECT_EQ(draw(s).data, want.data);
}

TEST_F(Compose, ThreeSamplesAreTheRunningAverage) {
  ComposeState s = plain_state();
  s.motion_blur = 1.0f;
  s.camera = {0.55f, 0.5f, 1.6f};
  s.camera_prev = {0.1f, 0.3f, 1.1f};
  const BlurSamples b = blur_samples(s, 96, 54);
  ASSERT_EQ(b.count, 3u);
  std::vector<Pixmap> samples;
  for (uint32_t k = 0; k < 3; ++k) {
    samples.push_back(solid(96, 54, 0, 0, 0));
    draw_layers(renderer, rec, s, sample_camera(s, b, k), samples.back());
  }
  // Without a visible difference between the samples, the comparison below would also pass for a
  // renderer that drew just one.
  ASSERT_NE(samples[0].data, samples[2].data);
  // The mean is rounded after each sample, so it can differ from one division at the end: 0, 1, 0
  // runs through 1 and stays at 1, although a third rounds to 0. The expected bytes must follow
  // the same steps.
  std::vector<uint8_t> mean = samples[0].data;
  for (uint32_t k = 1; k < 3; ++k)
    for (std::size_t i = 0; i < mean.size(); ++i)
      mean[i] = static_cast<uint8_t>((2 * (samples[k].data[i] + mean[i] * k) + k + 1) / (2 * (k + 1)));
  EXPECT_EQ(draw(s).data, mean);
}

// The count shows when the bitmap is made: not at 0.01, once at 0.3, not again for the same key,
// and once more when the screen rectangle, and with it the key, changes.
TEST_F(Compose, ShadowStartsAboveOneHundredth) {
  ComposeState s = plain_state();
  const Pixmap none = draw(s, 320, 180);
  s.shadow = 0.01f;
  EXPECT_EQ(draw(s, 320, 180).data, none.data);
  EXPECT_EQ(renderer.shadow_builds(), 0u);
  s.shadow = 0.3f;
  EXPECT_NE(draw(s, 320, 180).data, none.data);
  EXPECT_EQ(renderer.shadow_builds(), 1u);
  draw(s, 320, 180);
  EXPECT_EQ(renderer.shadow_builds(), 1u);  // same key: cached
  s.screen_rect.w = 0.5f;
  draw(s, 320, 180);
  EXPECT_EQ(renderer.shadow_builds(), 2u);
}

TEST_F(Compose, ShadowFarLargerThanTheCanvasIsSkipped) {
  // The shadow key follows the screen rectangle: 60 canvases wide and tall at 96 x 54 is
  // a 5760 x 3240 bitmap, beyond four canvases plus the slack; 12 wide still is built.
  struct Case {
    float side;
    uint64_t builds;
  };
  for (const auto& c : {Case{60.0f, 0}, Case{12.0f, 1}, Case{0.84f, 1}}) {
    // Each case gets its own Renderer, so an earlier build cannot count towards a later one.
    Renderer r;
    ComposeState s = plain_state();
    s.shadow = 1.0f;
    // Centred on the canvas, so the screen covers it even where the shadow is skipped. At 12
    // canvases a side the screen is 1152 x 648, 144 times the canvas area, so it is the slack that
    // lets this one through.
    s.screen_rect = {0.5f - c.side / 2, 0.5f - c.side / 2, c.side, c.side};
    const Pixmap out = compose(r, rec, nullptr, s, 96, 54);
    EXPECT_EQ(r.shadow_builds(), c.builds) << c.side;
    EXPECT_TRUE(opaque(out)) << c.side;
  }
}

TEST_F(Compose, TwoThreadsBuildTheShadowOnce) {
  ComposeState s = plain_state();
  s.shadow = 0.8f;
  s.corner_radius = 0.05f;
  // The latch lets both threads go at the same moment, so they are likely to ask for the missing
  // shadow together. One must build it while the other ends up with the same bitmap.
  std::latch start(2);
  std::vector<Pixmap> out(2);
  auto work = [&](int i) {
    start.arrive_and_wait();
    // Each thread writes only its own element, and the vector was sized beforehand, so nothing
    // moves under them.
    for (int k = 0; k < 4; ++k) out[i] = draw(s, 480, 270);
  };
  std::thread a(work, 0), b(work, 1);
  a.join();
  b.join();
  EXPECT_EQ(renderer.shadow_builds(), 1u);
  EXPECT_EQ(out[0].data, out[1].data);
}

// The recording of `s` drawn by pixman alone over a W x H output: its pattern transform
// under the camera, pad spread, bilinear or pixman's separable Mitchell-Netravali cubic.
Pixmap pixman_reference(const Pixmap& rec, const ComposeState& s, uint32_t W, uint32_t H, bool cubic) {
  const Geometry g = geometry(s, W, H, rec.width, rec.height);
  // Pixman maps output positions back to source positions, so the forward path is built first and
  // then inverted. The translation places crop origin k on screen origin s. Dereferencing the
  // inverse requires nonzero scales.
  const Transform to_source = *Transform::scale(g.m_x, g.m_y)
                                   .then(Transform::translate(g.s_x - g.k_x * g.m_x, g.s_y - g.k_y * g.m_y))
                                   .then(canvas_transform(s, s.camera, W, H))
                                   .inverse();
  Pixmap want = solid(W, H, 0, 0, 0);
  pixman_image_t* src =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, rec.width, rec.height,
                               reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(rec.data.data())), rec.width * 4);
  pixman_image_t* dst =
      pixman_image_create_bits(PIXMAN_a8b8g8r8, W, H, reinterpret_cast<uint32_t*>(want.data.data()), W * 4);
  pixman_transform_t t;
  pixman_transform_init_identity(&t);
  // Pixman keeps its matrix in 16.16 fixed point, so tiny rounding differences from the renderer
  // are expected and the tests allow for them.
  t.matrix[0][0] = pixman_double_to_fixed(to_source.xx);
  t.matrix[0][2] = pixman_double_to_fixed(to_source.x0);
  t.matrix[1][1] = pixman_double_to_fixed(to_source.yy);
  t.matrix[1][2] = pixman_double_to_fixed(to_source.y0);
  pixman_image_set_transform(src, &t);
  pixman_image_set_repeat(src, PIXMAN_REPEAT_PAD);
  if (cubic) {
    int n = 0;
    // The cubic is the reconstruction filter and the impulse adds no further smoothing; 8 bits
    // give 256 subpixel positions on each axis.
    pixman_fixed_t* params = pixman_filter_create_separable_convolution(
        &n, pixman_int_to_fixed(1), pixman_int_to_fixed(1), PIXMAN_KERNEL_CUBIC, PIXMAN_KERNEL_CUBIC,
        PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, 8, 8);
    pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
    // Pixman copies the parameters when the filter is set, so the array can be released before
    // compositing.
    free(params);
  } else {
    pixman_image_set_filter(src, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  }
  pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst, 0, 0, 0, 0, 0, 0, W, H);
  pixman_image_unref(src);
  pixman_image_unref(dst);
  return want;
}

// Largest difference inside the box [0, w) x [0, h).
int max_diff_in(const Pixmap& a, const Pixmap& b, uint32_t w, uint32_t h) {
  int m = 0;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < 4; ++c) m = std::max(m, std::abs(int(px(a, x, y)[c]) - int(px(b, x, y)[c])));
  return m;
}

// The switch to bicubic is strict: 1.01 is still bilinear and 1.02 is not. Each output is held
// against the pixman filter it should match.
TEST_F(Compose, BicubicTapsOnlyAboveMagnificationOnePointZeroOne) {
  // A light texel on dark grey, shown at magnification m in the output's top-left corner
  // (on pure black pixman's cubic wraps the negative lobes to 255).
  Pixmap dot = solid(32, 32, 30, 30, 30);
  std::fill_n(px(dot, 16, 16), 3, 250);
  const uint32_t W = 202, H = 100;
  struct Case {
    float m;
    bool cubic;
  };
  for (const auto& c : {Case{1.0f, false}, Case{1.01f, false}, Case{1.02f, true}, Case{3.0f, true}}) {
    ComposeState s = plain_state(32, 32);
    // Dividing by the output size cancels the canvas fraction, so the screen is 32 x m pixels wide
    // and high and m is exactly the magnification.
    s.screen_rect = {0.0f, 0.0f, 32.0f * c.m / W, 32.0f * c.m / H};
    const Pixmap out = compose(renderer, dot, nullptr, s, W, H);
    // Leaves out the last pixels, where the screen's edge may cover a pixel only partly: 1.02
    // gives 32.64, so 31 columns are compared.
    const uint32_t inner = static_cast<uint32_t>(32 * c.m) - 1;
    const Pixmap bilinear = pixman_reference(dot, s, W, H, false), cubic = pixman_reference(dot, s, W, H, true);
    EXPECT_LE(max_diff_in(out, c.cubic ? cubic : bilinear, inner, inner), c.cubic ? 2 : 1) << c.m;
    if (c.cubic) {
      // Shows that the two filters can be told apart here; otherwise a bilinear result might slip
      // through the tolerance.
      EXPECT_GT(max_diff_in(out, bilinear, inner, inner), 8) << c.m;
    }
  }
}

TEST_F(Compose, CameraScaleCountsForBicubicButStageScaleDoesNot) {
  Pixmap dot = solid(32, 32, 0, 0, 0);
  std::fill_n(px(dot, 16, 16), 3, 255);
  ComposeState s = plain_state(32, 32);
  // The screen is 32 pixels wide for 32 texels, magnification 1, so any bicubic sampling has to
  // come from the scales set below.
  s.screen_rect = {0.0f, 0.0f, 32.0f / 200, 32.0f / 100};
  s.stage_scale = 3.0f;
  s.stage_center = {1.5f, 1.5f};  // the canvas corner stays at the output corner
  const Pixmap staged = compose(renderer, dot, nullptr, s, 200, 100);
  s.stage_scale = 1.0f;
  s.stage_center = {0.5f, 0.5f};
  // At zoom 3 the camera sees a third of the canvas, so a centre at 1/6 puts its left and top
  // edges at 0, matching the staged picture.
  s.camera = {1.0f / 6.0f, 1.0f / 6.0f, 3.0f};  // the same picture through the camera
  const Pixmap zoomed = compose(renderer, dot, nullptr, s, 200, 100);
  // Output column 52 samples the centre of the texel beside the dot: bilinear leaves it
  // black, the cubic gives it 1/18 x 8/9 of the dot.
  EXPECT_LE(px(staged, 52, 49)[0], 1);  // pixman's 16.16 transform
  // (52 + 0.5) / 3 = 17.5 is the centre of texel 17, one away from the dot, and row 49 falls on
  // the dot's own row. The Mitchell-Netravali weights are 1/18 at distance 1 and 8/9 at distance
  // 0, giving about 12.6.
  EXPECT_NEAR(px(zoomed, 52, 49)[0], 255.0 / 18 * 8 / 9, 1.0);
}

TEST_F(Compose, BicubicFillAgreesWithPixmansCubicFilter) {
  // The test recording zoomed 2.7 times over the whole output.
  ComposeState s = plain_state();
  s.screen_rect = {0, 0, 1, 1};
  // Fitting 192 texels into 160 pixels shrinks by 0.83, and the zoom brings the total to 2.25,
  // well above the bicubic threshold.
  s.camera = {0.4f, 0.55f, 2.7f};
  const uint32_t W = 160, H = 90;
  EXPECT_LE(max_diff(draw(s, W, H), pixman_reference(rec, s, W, H, true)), 2);
}

// An opacity above 1 must equal 1 exactly. Near-zero opacity, a missing or hidden kind, and a size
// of zero or NaN must all leave the frame as if there were no cursor.
TEST_F(Compose, CursorOpacityIsClamped) {
  ComposeState s = plain_state();
  s.cursor_kind = CursorKind::Arrow;
  s.cursor_pos = {96, 54};
  s.cursor_size = 4.0f;
  s.cursor_alpha = 1.0f;
  const Pixmap opaque_cursor = draw(s);
  s.cursor_alpha = 2.0f;
  EXPECT_EQ(draw(s).data, opaque_cursor.data);
  s.cursor_alpha = 0.5f;
  EXPECT_NE(draw(s).data, opaque_cursor.data);

  const Pixmap bare = draw(plain_state());
  // Makes sure the cursor is visible at all, or the equalities below would prove nothing.
  ASSERT_NE(bare.data, opaque_cursor.data);
  struct Case {
    const char* name;
    std::optional<CursorKind> kind;
    float alpha, size;
  };
  for (const auto& c : {Case{"alpha 0.0005", CursorKind::Arrow, 0.0005f, 4.0f}, Case{"none", std::nullopt, 1.0f, 4.0f},
                        Case{"hidden", CursorKind::Hidden, 1.0f, 4.0f}, Case{"size 0", CursorKind::Arrow, 1.0f, 0.0f},
                        Case{"size NaN", CursorKind::Arrow, 1.0f, std::numeric_limits<float>::quiet_NaN()}}) {
    s.cursor_kind = c.kind;
    s.cursor_alpha = c.alpha;
    s.cursor_size = c.size;
    EXPECT_EQ(draw(s).data, bare.data) << c.name;
  }
}

TEST_F(Compose, TrailOnlyWhenFastAndBlurred) {
  ComposeState s = plain_state();
  s.cursor_kind = CursorKind::Move;
  s.cursor_pos = {96, 54};
  s.cursor_size = 3.0f;
  s.cursor_alpha = 1.0f;
  const Pixmap still = draw(s);
  // Speed alone must not leave a trail; motion blur is still off for the next draw.
  s.cursor_velocity = {3000, 0};  // 3000 x m_x = 1260 canvas pixels per second
  EXPECT_EQ(draw(s).data, still.data);
  s.motion_blur = 0.5f;
  const Pixmap trail = draw(s);
  EXPECT_NE(trail.data, still.data);
  // The copies lie behind the cursor (to the left); nothing changes ahead of it.
  const uint32_t cx = 48;
  for (uint32_t y = 0; y < 54; ++y)
    for (uint32_t x = cx + 8; x < 96; ++x) ASSERT_EQ(0, std::memcmp(px(trail, x, y), px(still, x, y), 4));
  // Speed is judged in canvas pixels, not recording pixels: 2000 x 0.42 = 840, so the limit lies
  // between 840 and 1260.
  s.cursor_velocity = {2000, 0};  // 840 per second: no trail
  EXPECT_EQ(draw(s).data, still.data);
}

TEST_F(Compose, RipplesFadeOutAtTheirEnd) {
  ComposeState s = plain_state();
  const Pixmap bare = draw(s);
  s.ripples = {{{96, 54}, 1.0f}};
  EXPECT_EQ(draw(s).data, bare.data);
  s.ripples = {{{96, 54}, 0.0f}};
  EXPECT_NE(draw(s).data, bare.data);
  // Strength is (1 - progress) to the power 1.5: at 1.5 the base is negative and gives NaN, at -3
  // the result is 8. Neither may break the opaque frame.
  s.ripples = {{{96, 54}, 1.5f}, {{96, 54}, -3.0f}};  // strength NaN, strength above 1
  const Pixmap odd = draw(s);
  EXPECT_TRUE(opaque(odd));
}

TEST_F(Compose, ClipKeepsOnlyTheBackgroundOutside) {
  ComposeState s = plain_state();
  s.shadow = 0.6f;
  s.cursor_kind = CursorKind::Arrow;
  s.cursor_pos = {20, 50};
  s.cursor_alpha = 1;
  s.cursor_size = 4;
  s.ripples = {{{30, 40}, 0.2f}};
  // The comparison frame keeps the backdrop settings but drops screen, shadow, cursor and ripple.
  // It is copied before the clip is set, so it stays unclipped.
  ComposeState background = s;
  background.screen_rect = {};
  background.shadow = 0;
  background.cursor_kind.reset();
  background.ripples.clear();
  // Only the right half may show content. The cursor and the ripple both lie in the left half, so
  // a layer that ignored the clip would change the compared pixels.
  s.clip_rect = {0.5f, 0.0f, 0.5f, 1.0f};
  const uint32_t W = 192, H = 54;
  const Pixmap clipped = draw(s, W, H), bg = draw(background, W, H), full = draw(plain_state(), W, H);
  for (uint32_t y = 0; y < H; ++y) ASSERT_EQ(0, std::memcmp(px(clipped, 0, y), px(bg, 0, y), W / 2 * 4)) << y;
  // The right half must still show the recording, which rules out a clip that hides everything.
  EXPECT_NE(0, std::memcmp(px(clipped, W / 2, H / 2), px(bg, W / 2, H / 2), W / 2 * 4));
  // (0, 0, 1, 1) exactly is no clip at all.
  s.clip_rect = {0, 0, 1, 1};
  EXPECT_NE(draw(s, W, H).data, bg.data);
  EXPECT_TRUE(opaque(full));
}

TEST_F(Compose, BubbleNeedsAWebcamImageAndAMirrorFlag) {
  ComposeState s = plain_state();
  s.webcam_rect = {0.6f, 0.5f, 0.3f, 0.4f};
  s.webcam_uv = {0, 0, 1, 1};
  s.webcam_opacity = 1.0f;
  s.webcam_shadow = 1.0f;
  // An image is supplied but the mirror flag is unset, so this frame has no bubble and serves as
  // the reference.
  const Pixmap bare = draw(s, 96, 54, &cam);
  s.webcam_mirror = false;
  EXPECT_EQ(draw(s, 96, 54).data, bare.data);  // no image
  const Pixmap bubble = draw(s, 96, 54, &cam);
  EXPECT_NE(bubble.data, bare.data);
  s.webcam_opacity = 0.0f;
  // At zero opacity the bubble's shadow has to vanish too, though its own strength is 1.
  EXPECT_EQ(draw(s, 96, 54, &cam).data, bare.data);
}

// One-pixel images and canvases have no neighbour to sample on some sides, so edge handling is
// exercised on both axes. The state still names its own recording size, which differs from these
// images.
TEST_F(Compose, OddImagesAndCanvasesDrawSafely) {
  const ComposeState s = plain_state();
  for (const auto& [w, h] : {std::pair{1u, 1u}, {1u, 7u}, {7u, 1u}, {3u, 2u}}) {
    const Pixmap r = solid(w, h, 200, 10, 10);
    for (const auto& [cw, ch] : {std::pair{1u, 1u}, {2u, 9u}, {9u, 2u}}) {
      const Pixmap out = compose(renderer, r, &r, s, cw, ch);
      EXPECT_TRUE(opaque(out)) << w << "x" << h << " on " << cw << "x" << ch;
    }
  }
  // A recording whose bytes do not match its size is not drawn.
  Pixmap broken = recording_frame();
  broken.data.resize(17);
  ComposeState without = s;
  without.screen_rect = {};
  // The expected frame uses a good recording with an empty screen rectangle: a broken recording
  // must leave just what lies behind it.
  EXPECT_EQ(compose(renderer, broken, nullptr, s, 64, 36).data, compose(renderer, rec, nullptr, without, 64, 36).data);
}

}  // namespace
}  // namespace orv::render
