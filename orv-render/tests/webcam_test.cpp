#include "orv/render/webcam.hpp"

#include <cstring>

#include "orv/render/render.hpp"
#include "support.hpp"

namespace orv::render {
namespace {

using namespace testing;

ComposeState bubble_state(core::Rect rect) {
  ComposeState s;
  s.webcam_rect = rect;
  s.webcam_uv = {0.25f, 0.0f, 0.5f, 1.0f};
  s.webcam_radius = 0.0f;
  s.webcam_shadow = 1.0f;
  s.webcam_opacity = 1.0f;
  s.webcam_mirror = false;
  return s;
}

// A grey 100 x 60 frame with a guard row of bytes above and below it, so that a write
// outside the frame's rows shows.
struct Guarded {
  std::vector<uint8_t> bytes;
  static constexpr uint32_t W = 100, H = 60;
  Guarded() : bytes((H + 2) * W * 4, 128) {}
  std::span<uint8_t> rows(uint32_t y0, uint32_t y1) { return {bytes.data() + (y0 + 1) * W * 4, (y1 - y0) * W * 4}; }
  bool guards_intact() const {
    for (uint32_t i = 0; i < W * 4; ++i)
      if (bytes[i] != 128 || bytes[bytes.size() - 1 - i] != 128) return false;
    return true;
  }
};

TEST(WebcamBubble, PartlyOutsideTouchesOnlyTheFrame) {
  const Pixmap cam = webcam_frame();
  struct Case {
    core::Rect rect;
    uint32_t x0, x1, y0, y1;
  };
  // Margin M = 2.5 f + 1 with f = 0.03 x 60 = 1.8: 5.5 pixels.
  const Case cases[] = {
      {{-0.1f, 0.8f, 0.3f, 0.4f}, 0, 26, 42, 60},
      {{0.9f, -0.3f, 0.3f, 0.4f}, 84, 100, 0, 12},
      {{2.0f, 2.0f, 0.3f, 0.4f}, 194, 100, 60, 60},  // wholly outside: no columns, no rows
      {{0.2f, 0.2f, 0.2f, 0.2f}, 14, 46, 6, 30},
  };
  for (const auto& c : cases) {
    const webcam::Bubble b = webcam::prepare(bubble_state(c.rect), Guarded::W, Guarded::H);
    EXPECT_EQ(b.x0, c.x0);
    EXPECT_EQ(b.x1, c.x1);
    EXPECT_EQ(b.y0, c.y0);
    EXPECT_EQ(b.y1, c.y1);
    Guarded g;
    if (b.y1 > b.y0) draw_webcam_rows(g.rows(b.y0, b.y1), b.y0, b, cam);
    EXPECT_TRUE(g.guards_intact());
    // Columns outside x0 ... x1 - 1 keep their value.
    for (uint32_t y = 1; y <= Guarded::H; ++y)
      for (uint32_t x = 0; x < Guarded::W; ++x)
        if (x < b.x0 || x >= b.x1) {
          ASSERT_EQ(g.bytes[(y * Guarded::W + x) * 4], 128);
        }
  }
}

TEST(WebcamBubble, ZeroOpacityChangesNothing) {
  const Pixmap cam = webcam_frame();
  ComposeState s = bubble_state({0.2f, 0.2f, 0.5f, 0.5f});
  s.webcam_opacity = 0.0f;
  Pixmap out = recording_frame(100, 60);
  const Pixmap before = out;
  webcam::draw(out, s, cam);
  EXPECT_EQ(out.data, before.data);
}

TEST(WebcamBubble, MirrorShowsTheRightEdgeOnTheLeft) {
  // Camera: left half red, right half blue.
  Pixmap cam = solid(40, 20, 255, 0, 0);
  for (uint32_t y = 0; y < 20; ++y)
    for (uint32_t x = 20; x < 40; ++x) {
      px(cam, x, y)[0] = 0;
      px(cam, x, y)[2] = 255;
    }
  ComposeState s = bubble_state({0.2f, 0.2f, 0.5f, 0.5f});
  s.webcam_uv = {0.0f, 0.0f, 1.0f, 1.0f};
  for (bool mirror : {false, true}) {
    s.webcam_mirror = mirror;
    Pixmap out = solid(100, 60, 0, 0, 0);
    webcam::draw(out, s, cam);
    const uint8_t* left = px(out, 21, 30);
    const uint8_t* right = px(out, 68, 30);
    EXPECT_EQ(left[0], mirror ? 0 : 255) << mirror;
    EXPECT_EQ(left[2], mirror ? 255 : 0) << mirror;
    EXPECT_EQ(right[0], mirror ? 255 : 0) << mirror;
    EXPECT_EQ(left[3], 255);
  }
}

TEST(WebcamBubble, ShadowDarkensBelowAndFarPixelsStay) {
  const Pixmap cam = webcam_frame();
  const ComposeState s = bubble_state({0.2f, 0.2f, 0.5f, 0.5f});
  Pixmap out = solid(100, 60, 200, 200, 200);
  webcam::draw(out, s, cam);
  // The bubble spans rows 12 ... 41; the shadow, moved down by o, darkens below it only.
  EXPECT_LT(px(out, 45, 43)[0], 190);
  EXPECT_EQ(px(out, 45, 10)[0], 200);
  // Inside the margin but farther than 2 f from the shifted bubble: unchanged.
  EXPECT_EQ(px(out, 15, 7)[0], 200);
  // Outside the visited box nothing was touched.
  EXPECT_EQ(px(out, 2, 2)[0], 200);
  EXPECT_EQ(px(out, 99, 59)[0], 200);
}

TEST(WebcamBubble, NonFiniteBubbleIsSkipped) {
  const Pixmap cam = webcam_frame();
  for (auto edit :
       {+[](ComposeState& s) { s.webcam_rect.x = NAN; }, +[](ComposeState& s) { s.webcam_radius = INFINITY; },
        +[](ComposeState& s) { s.webcam_uv.w = NAN; }, +[](ComposeState& s) { s.webcam_opacity = NAN; }}) {
    ComposeState s = bubble_state({0.2f, 0.2f, 0.5f, 0.5f});
    edit(s);
    Pixmap out = solid(100, 60, 50, 60, 70);
    const Pixmap before = out;
    webcam::draw(out, s, cam);
    EXPECT_EQ(out.data, before.data);
  }
}

TEST(RoundedDistance, InsideNegativeAndCornersRound) {
  EXPECT_FLOAT_EQ(webcam::rounded_distance(5, 5, 0, 0, 10, 10, 0), -5.0f);
  EXPECT_FLOAT_EQ(webcam::rounded_distance(15, 5, 0, 0, 10, 10, 0), 5.0f);
  // Outside the corner: the distance to the corner circle.
  EXPECT_NEAR(webcam::rounded_distance(-3, -4, 0, 0, 10, 10, 0), 5.0f, 1e-6f);
  EXPECT_NEAR(webcam::rounded_distance(0, 0, 0, 0, 10, 10, 5), 5.0f * std::sqrt(2.0f) - 5.0f, 1e-5f);
}

}  // namespace
}  // namespace orv::render
