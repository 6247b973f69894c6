/*
 * Checks how a webcam bubble and the stage beside it are placed over time. A view and a list of
 * layout segments are built into a track, whose kind timeline then drives the queries for the
 * geometry of one kind, the blended frame at a time and the position for a dragged centre.
 * Hand-computed cases come first, along with the rules for inserting a new segment. A second,
 * deliberately simple model in namespace plain then recomputes the same results, and a seeded
 * random test compares the two value by value.
 */
#include <orv/core/webcam.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using namespace orv::core;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kWide = 16.0f / 9.0f;

LayoutSegment seg(double start, double end, LayoutKind kind, std::uint64_t id = 1) {
  return LayoutSegment{id, start, end, kind};
}

// The camera aspect is fixed at 16:9 and the time offset at 0, so tests that need other values
// call build_track directly.
WebcamTrack track_of(const std::vector<LayoutSegment>& layouts, float aspect = kWide, WebcamView view = {},
                     bool fill = false) {
  return webcam::build_track(view, layouts, aspect, fill, 16.0f / 9.0f, 0.0);
}

// The time t only labels a failure; checks that do not depend on time pass 0.
void expect_near(const Rect& a, const Rect& b, float tol, const char* what, double t) {
  EXPECT_NEAR(a.x, b.x, tol) << what << " at " << t;
  EXPECT_NEAR(a.y, b.y, tol) << what << " at " << t;
  EXPECT_NEAR(a.w, b.w, tol) << what << " at " << t;
  EXPECT_NEAR(a.h, b.h, tol) << what << " at " << t;
}

Rect mix(const Rect& a, const Rect& b, float e) {
  return Rect{a.x + (b.x - a.x) * e, a.y + (b.y - a.y) * e, a.w + (b.w - a.w) * e, a.h + (b.h - a.h) * e};
}

// Does not clamp, so callers must pass 0 to 1. For 0.25 it gives 0.015625 * 6.625, about 0.1035;
// for 0.5 it gives exactly one half.
float smootherstep(float c) { return c * c * c * (c * (6 * c - 15) + 10); }

// An entry is a start time with the kind that holds until the next entry. The first starts at
// minus infinity, so a lookup at any finite time finds one. Ends appear only as a return to
// Overlay or as the start of the next kind.
TEST(WebcamTrack, KindTimeline) {
  using K = LayoutKind;
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<LayoutSegment> segs;
    std::vector<std::pair<double, K>> want;
  } cases[] = {
      {"none", {}, {{-inf, K::Overlay}}},
      {"one", {seg(5, 8, K::Camera)}, {{-inf, K::Overlay}, {5, K::Camera}, {8, K::Overlay}}},
      {"0.0005 apart join",
       {seg(1, 2, K::Split), seg(2.0005, 3, K::Split)},
       {{-inf, K::Overlay}, {1, K::Split}, {3, K::Overlay}}},
      {"0.002 apart return",
       {seg(1, 2, K::Split), seg(2.002, 3, K::Split)},
       {{-inf, K::Overlay}, {1, K::Split}, {2, K::Overlay}, {2.002, K::Split}, {3, K::Overlay}}},
      {"unsorted and empty",
       {seg(6, 7, K::Screen), seg(4, 4, K::Camera), seg(1, 2, K::Camera), seg(3, 2, K::Split)},
       {{-inf, K::Overlay}, {1, K::Camera}, {2, K::Overlay}, {6, K::Screen}, {7, K::Overlay}}},
      {"overlay segment merges", {seg(1, 2, K::Overlay)}, {{-inf, K::Overlay}}},
      {"equal starts keep their order",
       {seg(0.0, 2, K::Camera), seg(-0.0, 1, K::Split)},
       {{-inf, K::Overlay}, {0, K::Camera}, {0, K::Split}, {1, K::Overlay}}},
      {"adjacent kinds",
       {seg(1, 2, K::Camera), seg(2, 3, K::Split)},
       {{-inf, K::Overlay}, {1, K::Camera}, {2, K::Split}, {3, K::Overlay}}},
  };
  // Times are compared exactly, so they must be carried over unrounded. In the equal-starts case
  // 0.0 and -0.0 compare equal, so Camera stays ahead of Split; the later Split then decides the
  // end, and Overlay returns at 1 although the Camera segment runs to 2.
  for (const auto& c : cases) EXPECT_EQ(track_of(c.segs).kind_timeline, c.want) << c.name;
  // Negative and NaN aspects are both raised to 0.01, which keeps later divisions by an aspect
  // finite.
  WebcamTrack t = webcam::build_track({}, {}, -3.0f, false, kNaN, 1.5);
  EXPECT_EQ(t.canvas_aspect, 0.01f);
  EXPECT_EQ(t.camera_aspect, 0.01f);
}

TEST(WebcamLayout, CameraSegmentTransitions) {
  // One Camera segment from 5 s to 8 s: the bubble grows to the full canvas over 0.6 s
  // (smootherstep) and returns to the Overlay bubble from 8 s.
  WebcamTrack t = track_of({seg(5, 8, LayoutKind::Camera)});
  const Rect overlay = webcam::geometry(t, LayoutKind::Overlay, 0).bubble;
  const Rect full{0, 0, 1, 1};
  // At 5.0 the transition has progress 0, so the frame still equals the Overlay and there is no
  // jump at the change. At 5.15 progress is 0.15 / 0.6 = 0.25.
  const struct {
    double t;
    Rect want;
  } cases[] = {
      {0.0, overlay},
      {4.999, overlay},
      {5.0, overlay},
      {5.15, mix(overlay, full, smootherstep(0.25f))},
      {5.3, mix(overlay, full, 0.5f)},
      {5.6, full},
      {7.9, full},
      {8.3, mix(full, overlay, 0.5f)},
      {8.6, overlay},
  };
  for (const auto& c : cases) {
    WebcamFrame f = webcam::layout_at(t, c.t, 0.0f);
    // Must be an ASSERT, because the next line dereferences the optional.
    ASSERT_TRUE(f.bubble) << c.t;
    expect_near(f.bubble->rect, c.want, 1e-5f, "bubble", c.t);
    // Overlay and Camera both use the full canvas as clip, so blending between them must leave it
    // exactly unchanged.
    EXPECT_EQ(f.clip, (Rect{0, 0, 1, 1})) << c.t;
  }
  const WebcamFrame mid = webcam::layout_at(t, 5.3, 0.0f);
  const float radius = webcam::geometry(t, LayoutKind::Overlay, 0).radius;
  // A full-canvas camera has square corners, radius 0, so half of the Overlay radius is left
  // midway.
  EXPECT_NEAR(mid.bubble->radius, radius * 0.5f, 1e-6);
}

TEST(WebcamLayout, NestedTransitionsStartFromHalfFinishedState) {
  // Camera from 5 s, Split from 5.3 s: the second transition starts from the half-way
  // state of the first, as it stood at 5.3 s.
  WebcamTrack t = track_of({seg(5, 5.3, LayoutKind::Camera), seg(5.3, 9, LayoutKind::Split)});
  const LayoutGeometry overlay = webcam::geometry(t, LayoutKind::Overlay, 0);
  const LayoutGeometry split = webcam::geometry(t, LayoutKind::Split, 0);
  // Only the bubble is half-way here. The clip is still the full canvas at 5.3, which is why the
  // clip check below blends from the full rectangle.
  const Rect half = mix(overlay.bubble, Rect{0, 0, 1, 1}, 0.5f);
  for (double at : {5.3, 5.45, 5.6, 5.9}) {
    // The cap at 1 holds the expected value at the finished Split for 5.9, where rounding could
    // push the quotient past 1.
    const float e = smootherstep(static_cast<float>(std::min((at - 5.3) / 0.6, 1.0)));
    WebcamFrame f = webcam::layout_at(t, at, 0.0f);
    expect_near(f.bubble->rect, mix(half, split.bubble, e), 1e-5f, "bubble", at);
    expect_near(f.clip, mix(Rect{0, 0, 1, 1}, split.clip, e), 1e-5f, "clip", at);
  }
}

TEST(WebcamLayout, NestingStopsAtThreeLevels) {
  // Five changes 0.1 s apart. At the fifth change the arrangement three levels back still
  // shows through; the one four levels back does not.
  auto frame_with = [](LayoutKind first, LayoutKind second) {
    WebcamTrack t = track_of({seg(1.0, 1.1, first), seg(1.1, 1.2, second), seg(1.2, 1.3, LayoutKind::Camera),
                              seg(1.3, 1.4, LayoutKind::Split), seg(1.4, 3, LayoutKind::Camera)});
    // Seven entries are the leading Overlay, the five segments and the closing Overlay. The count
    // proves that no equal neighbours were merged, which would shift which change lies how many
    // levels back.
    EXPECT_EQ(t.kind_timeline.size(), 7u);
    // 1.45 lies in the change at 1.4. Going back three levels passes the changes at 1.3 and 1.2
    // and ends at the second kind, taken as settled; the first kind is never reached.
    return webcam::layout_at(t, 1.45, 0.0f);
  };
  const WebcamFrame base = frame_with(LayoutKind::Screen, LayoutKind::Split);
  EXPECT_EQ(frame_with(LayoutKind::Camera, LayoutKind::Split), base);    // four levels back
  EXPECT_NE(frame_with(LayoutKind::Screen, LayoutKind::Overlay), base);  // three levels back
}

// With the webcam hidden, Camera and Split segments behave like Screen, so the stage keeps the
// whole canvas and no room is left for a bubble. The sample times lie clear of any running
// transition.
TEST(WebcamLayout, HiddenWebcam) {
  WebcamView hidden;
  hidden.visible = false;
  WebcamTrack t = track_of({seg(2, 4, LayoutKind::Split), seg(6, 8, LayoutKind::Camera)}, kWide, hidden);
  for (double at : {0.0, 3.0, 7.0, 9.0}) {
    WebcamFrame f = webcam::layout_at(t, at, 0.0f);
    EXPECT_FALSE(f.bubble) << at;
    EXPECT_EQ(f.clip, (Rect{0, 0, 1, 1})) << at;
    EXPECT_EQ(f.stage_scale, 1.0f) << at;
  }
  // A visible Overlay fading into Screen.
  WebcamTrack s = track_of({seg(2, 4, LayoutKind::Screen)});
  EXPECT_FLOAT_EQ(webcam::layout_at(s, 2.3, 0.0f).bubble->opacity, 0.5f);
  // Once the opacity has run out the bubble is absent altogether, not present with opacity 0.
  EXPECT_FALSE(webcam::layout_at(s, 2.6, 0.0f).bubble);
  EXPECT_FLOAT_EQ(webcam::layout_at(s, 4.3, 0.0f).bubble->opacity, 0.5f);
}

TEST(WebcamGeometry, SplitByCanvasAspect) {
  // The margin is 4% of the shorter canvas side, in canvas heights: 0.0225 at 9:16. Horizontal
  // values are divided by the aspect to become fractions of the width.
  const float m = 0.04f * 0.5625f;
  const struct {
    const char* name;
    float aspect;
    // Filling only changes the stage scale of the side-by-side form, from 0.66 to 1; the clip and
    // the bubble stay the same.
    bool fill;
    Rect clip;
    Vec2 center;
    float scale;
    Rect bubble;
  } cases[] = {
      {"9:16 stacked",
       0.5625f,
       false,
       {0, 0, 1, 0.5f},
       {0.5f, 0.25f},
       1.0f,
       {m / 0.5625f, 0.5f + 0.5f * m, (0.5625f - 2 * m) / 0.5625f, 0.5f - 1.5f * m}},
      {"16:9 side by side",
       kWide,
       false,
       {0, 0, 0.62f, 1},
       {0.31f, 0.5f},
       0.66f,
       {(0.62f * kWide + 0.02f) / kWide, 0.04f, (0.38f * kWide - 0.06f) / kWide, 0.92f}},
      {"16:9 filled",
       kWide,
       true,
       {0, 0, 0.62f, 1},
       {0.31f, 0.5f},
       1.0f,
       {(0.62f * kWide + 0.02f) / kWide, 0.04f, (0.38f * kWide - 0.06f) / kWide, 0.92f}},
  };
  WebcamView view;
  // Above the Split limit on purpose, so that the expected 0.12 shows the radius being capped.
  view.radius = 0.4f;
  for (const auto& c : cases) {
    WebcamTrack t = track_of({}, c.aspect, view, c.fill);
    LayoutGeometry g = webcam::geometry(t, LayoutKind::Split, 0.0f);
    EXPECT_EQ(g.clip, c.clip) << c.name;
    EXPECT_EQ(g.stage_center, c.center) << c.name;
    EXPECT_EQ(g.stage_scale, c.scale) << c.name;
    expect_near(g.bubble, c.bubble, 1e-6f, c.name, 0);
    EXPECT_EQ(g.radius, 0.12f) << c.name;
    EXPECT_EQ(g.opacity, 1.0f) << c.name;
  }
}

TEST(WebcamGeometry, OverlayBubbleSize) {
  // Heights in canvas heights on a 16:9 canvas (margin 0.04).
  const struct {
    const char* name;
    float size;
    WebcamShape shape;
    float progress;
    float want_h;
  } cases[] = {
      {"default", 0.3f, WebcamShape::Square, 0.0f, 0.3f},
      {"size above 1", 3.0f, WebcamShape::Square, 0.0f, 0.92f},
      {"size below 0.05", 0.01f, WebcamShape::Square, 0.0f, 0.05f},
      {"size NaN", kNaN, WebcamShape::Square, 0.0f, 0.05f},
      {"tall limited by height", 1.0f, WebcamShape::Tall, 0.0f, 0.92f},
      {"shrunk while zoomed", 0.3f, WebcamShape::Square, 1.0f, 0.21f},
      {"half shrunk", 0.3f, WebcamShape::Square, 0.5f, 0.255f},
      {"progress beyond 1", 0.3f, WebcamShape::Square, 7.0f, 0.21f},
  };
  for (const auto& c : cases) {
    WebcamView v;
    v.size = c.size;
    v.aspect = c.shape;
    v.zoomed_size = 0.7f;
    LayoutGeometry g = webcam::geometry(track_of({}, kWide, v), LayoutKind::Overlay, c.progress);
    EXPECT_NEAR(g.bubble.h, c.want_h, 1e-6) << c.name;
    EXPECT_EQ(g.opacity, 1.0f) << c.name;
  }
  // A wide bubble on a narrow canvas is limited by the canvas width less the margins.
  WebcamView wide;
  wide.size = 1.0f;
  wide.aspect = WebcamShape::Wide;
  LayoutGeometry g = webcam::geometry(track_of({}, 0.5625f, wide), LayoutKind::Overlay, 0.0f);
  // 0.045 is twice the 0.0225 margin of this canvas, so the bubble takes 0.92 of the width.
  EXPECT_NEAR(g.bubble.w, (0.5625f - 0.045f) / 0.5625f, 1e-6);
  // Position: corners within the margins, NaN at the lower bound.
  WebcamView corner;
  // A position is a fraction of the free room between the margins, not a canvas coordinate. The
  // 5.0 is clamped to 1, which puts the bottom edge at 0.96.
  corner.pos = Vec2{kNaN, 5.0f};
  g = webcam::geometry(track_of({}, kWide, corner), LayoutKind::Overlay, 0.0f);
  EXPECT_NEAR(g.bubble.x, 0.04f / kWide, 1e-6);
  EXPECT_NEAR(g.bubble.y + g.bubble.h, 0.96f, 1e-6);
}

TEST(WebcamLayout, ShownPartOfCameraImage) {
  WebcamView v;
  v.crop_zoom = 2.0f;
  v.crop_center = Vec2{0.9f, 0.5f};
  v.delay = 0.25;
  v.mirror = false;
  WebcamTrack t = webcam::build_track(v, {}, kWide, false, 16.0f / 9.0f, 1.0);
  auto b = webcam::layout_at(t, 3.0, 0.0f).bubble;
  ASSERT_TRUE(b);
  // A square bubble on a 16:9 camera: the central 9/16 of the width, halved by the zoom,
  // pushed back inside the image at the right edge.
  EXPECT_NEAR(b->shown.w, 0.5625f / 2, 1e-6);
  EXPECT_NEAR(b->shown.h, 0.5f, 1e-6);
  // Centred on 0.9 the part would start near 0.759 and run past the edge, so its start is held at
  // 1 - 0.28125 = 0.71875.
  EXPECT_NEAR(b->shown.x, 1.0f - 0.5625f / 2, 1e-6);
  EXPECT_NEAR(b->shown.y, 0.25f, 1e-6);
  // Both the track offset and the view's delay are subtracted from the time: 3.0 - 1.0 - 0.25 =
  // 1.75.
  EXPECT_DOUBLE_EQ(b->video_time, 3.0 - 1.0 - 0.25);
  EXPECT_FALSE(b->mirror);
  // A camera narrower than the bubble shows its full width; a NaN zoom counts as 1.
  v.crop_zoom = kNaN;
  v.crop_center = Vec2{kNaN, kNaN};
  t = webcam::build_track(v, {}, kWide, false, 0.5f, 0.0);
  b = webcam::layout_at(t, 3.0, 0.0f).bubble;
  // The NaN centre falls to the lower bound, so the visible half of the height starts at the top,
  // not in the middle.
  EXPECT_EQ(b->shown, (Rect{0, 0, 1, 0.5f}));
}

TEST(WebcamDrag, PositionFromDraggedCentre) {
  WebcamTrack t = track_of({});
  const LayoutGeometry g = webcam::geometry(t, LayoutKind::Overlay, 0.0f);
  // The round trip below changes only the position, so this width and height stay valid for its
  // bubbles.
  const float w = g.bubble.w, h = g.bubble.h;
  const struct {
    float x, y;
    Vec2 want;
  } cases[] = {
      {-1.0f, -1.0f, {0, 0}},
      {5.0f, 5.0f, {1, 1}},
      {0.5f, 0.5f, {0.5f, 0.5f}},
      {kNaN, kNaN, {0, 0}},
  };
  for (const auto& c : cases) {
    Vec2 p = webcam::pos_from_drag(t, c.x, c.y);
    EXPECT_NEAR(p.x, c.want.x, 1e-5) << c.x;
    EXPECT_NEAR(p.y, c.want.y, 1e-5) << c.y;
  }
  // Round trip: the bubble placed at the returned position is centred on the drag point.
  for (float px : {0.2f, 0.37f, 0.8f}) {
    WebcamView v;
    v.pos = webcam::pos_from_drag(t, px, 0.6f);
    const Rect b = webcam::geometry(track_of({}, kWide, v), LayoutKind::Overlay, 0.0f).bubble;
    EXPECT_NEAR(b.x + w / 2, px, 1e-5);
    EXPECT_NEAR(b.y + h / 2, 0.6f, 1e-5);
  }
  // A bubble as wide as the free space: x is 0.5.
  WebcamView big;
  big.size = 1.0f;
  // The free width is the divisor when turning a centre into a position. With no room left, the
  // dragged x of 0.1 is ignored and the middle is returned.
  EXPECT_EQ(webcam::pos_from_drag(track_of({}, 0.5625f, big), 0.1f, 0.5f).x, 0.5f);
}

// A new segment ends at the earliest of its own length, the next start and the limit, and is
// refused if under 0.3 s remains. At 5.8 only 0.2 s is left before 6. Segments include their start
// but not their end, so 2.0 is taken and 4.0 is free.
TEST(AddLayout, InsertsWhereRoomRemains) {
  const std::vector<LayoutSegment> existing{seg(2, 4, LayoutKind::Camera, 3), seg(6, 8, LayoutKind::Split, 7)};
  const struct {
    const char* name;
    double at, length, limit;
    bool added;
    // Only compared when the segment is added; refused rows carry a 0 that is not read.
    double end;
  } cases[] = {
      {"before the first", 0.0, 1.0, 10.0, true, 1.0},
      {"cut at the next start", 1.0, 5.0, 10.0, true, 2.0},
      {"inside a segment", 3.0, 1.0, 10.0, false, 0},
      {"at a start", 2.0, 1.0, 10.0, false, 0},
      {"at an end", 4.0, 1.0, 10.0, true, 5.0},
      {"under 0.3 before the next", 5.8, 1.0, 10.0, false, 0},
      {"exactly 0.3 before the next", 5.5, 1.0, 10.0, true, 6.0},
      {"cut at the limit", 9.0, 5.0, 9.5, true, 9.5},
      {"under 0.3 before the limit", 9.8, 5.0, 10.0, false, 0},
      {"NaN time", std::nan(""), 1.0, 10.0, false, 0},
      {"negative length", 8.5, -1.0, 10.0, false, 0},
  };
  for (const auto& c : cases) {
    EditState e;
    e.layouts = existing;
    EXPECT_EQ(e.add_layout(c.at, c.length, c.limit, LayoutKind::Screen), c.added) << c.name;
    if (!c.added) {
      // A refusal must leave the list exactly as it was.
      EXPECT_EQ(e.layouts, existing) << c.name;
      continue;
    }
    ASSERT_EQ(e.layouts.size(), 3u) << c.name;
    for (std::size_t i = 1; i < e.layouts.size(); ++i) EXPECT_LE(e.layouts[i - 1].start, e.layouts[i].start);
    // The new id is one above the highest id in use, 7 + 1 = 8. In an empty list it is 1, as
    // checked at the end.
    auto it = std::find_if(e.layouts.begin(), e.layouts.end(), [](const LayoutSegment& s) { return s.id == 8; });
    ASSERT_NE(it, e.layouts.end()) << c.name;
    EXPECT_EQ(it->start, c.at) << c.name;
    EXPECT_DOUBLE_EQ(it->end, c.end) << c.name;
    EXPECT_EQ(it->kind, LayoutKind::Screen) << c.name;
  }
  EditState empty;
  EXPECT_TRUE(empty.add_layout(1.0, 2.0, 10.0, LayoutKind::Camera));
  EXPECT_EQ(empty.layouts, (std::vector<LayoutSegment>{seg(1, 3, LayoutKind::Camera, 1)}));
}

}  // namespace

// ---- the whole layout computation against a plain step-by-step reading ----

namespace plain {

using Timeline = std::vector<std::pair<double, LayoutKind>>;

struct Geo {
  // One flat array lets a transition blend all values in a single loop. The random test reads by
  // index: 4 to 10 for clip and stage, 11 to 13 for radius, shadow and opacity, so the order must
  // not change.
  float v[14];  // bubble xywh, clip xywh, stage centre xy, stage scale, radius, shadow, opacity
};

float clampf(float v, float lo, float hi) {
  // Needs its own test: std::max(v, lo) returns v when v is NaN, and the NaN would pass through to
  // the result.
  if (std::isnan(v)) return lo;
  return std::min(std::max(v, lo), hi);
}

// Empty and reversed segments are dropped, the rest sorted by start. A later start always takes
// over, even from a segment that has not ended: Camera 0 to 2 with Split 0.5 to 1 gives Overlay
// from 1.
Timeline kinds(std::vector<LayoutSegment> segs) {
  std::vector<LayoutSegment> kept;
  for (const auto& s : segs)
    if (s.end > s.start) kept.push_back(s);
  // Must be stable, because for equal starts the input order decides which kind comes last and
  // stays in force.
  std::stable_sort(kept.begin(), kept.end(),
                   [](const LayoutSegment& a, const LayoutSegment& b) { return a.start < b.start; });
  Timeline all{{-std::numeric_limits<double>::infinity(), LayoutKind::Overlay}};
  for (std::size_t k = 0; k < kept.size(); ++k) {
    all.emplace_back(kept[k].start, kept[k].kind);
    // After an end at 2, a start at 2.0005 is within 0.001 and joins; a start at 2.002 is not, so
    // Overlay returns in between. The last segment is always followed by Overlay.
    if (k + 1 == kept.size() || kept[k + 1].start > kept[k].end + 0.001)
      all.emplace_back(kept[k].end, LayoutKind::Overlay);
  }
  Timeline out;
  // Keeps the earliest of a run of equal kinds, so that each remaining entry is a real change and
  // starts one transition.
  for (const auto& e : all)
    if (out.empty() || out.back().second != e.second) out.push_back(e);
  return out;
}

float shape(WebcamShape s) {
  switch (s) {
    case WebcamShape::Square:
      return 1.0f;
    case WebcamShape::Classic:
      return 4.0f / 3.0f;
    case WebcamShape::Wide:
      return 16.0f / 9.0f;
    case WebcamShape::Tall:
      return 9.0f / 16.0f;
  }
  return 1.0f;
}

// Works in canvas heights, with d as the canvas width, and divides x and w by d at the end so that
// the result is in canvas fractions.
Geo geometry(const WebcamView& v, float d, bool fill, LayoutKind kind, float progress) {
  const float m = 0.04f * std::min(d, 1.0f);
  if (!v.visible && (kind == LayoutKind::Camera || kind == LayoutKind::Split)) kind = LayoutKind::Screen;
  if (kind == LayoutKind::Camera) return Geo{{0, 0, 1, 1, 0, 0, 1, 1, 0.5f, 0.5f, 1, 0, 0, 1}};
  if (kind == LayoutKind::Split) {
    const float radius = clampf(v.radius, 0.0f, 0.12f);
    // Below 1.2 the stage sits above the camera; from 1.2 on they stand side by side. The random
    // aspects include 1.19 and 1.2 to hit both sides of this limit.
    if (d < 1.2f)
      return Geo{{m / d, 0.5f + 0.5f * m, (d - 2 * m) / d, 0.5f - 1.5f * m, 0, 0, 1, 0.5f, 0.5f, 0.25f, 1, radius,
                  v.shadow, 1}};
    return Geo{{(0.62f * d + 0.5f * m) / d, m, (0.38f * d - 1.5f * m) / d, 1 - 2 * m, 0, 0, 0.62f, 1, 0.31f, 0.5f,
                fill ? 1.0f : 0.66f, radius, v.shadow, 1}};
  }
  float k = 1.0f;
  if (v.shrink_on_zoom) k = 1 + (clampf(v.zoomed_size, 0.2f, 1.0f) - 1) * clampf(progress, 0.0f, 1.0f);
  const float a = shape(v.aspect);
  const float size = clampf(v.size, 0.05f, 1.0f);
  // The zoom factor comes after the limits, so a bubble already held at its maximum still shrinks:
  // 0.92 * 0.7 = 0.644 for a square one on 16:9.
  const float h = std::min(std::min(std::min(d, 1.0f) * size, 1 - 2 * m), (d - 2 * m) / a) * k;
  const float w = a * h;
  const float px = clampf(v.pos.x, 0, 1), py = clampf(v.pos.y, 0, 1);
  const float x = m + (d - 2 * m - w) * px;
  const float y = m + (1 - 2 * m - h) * py;
  // Screen shares this path and gets the same rectangle with opacity 0, so a change between
  // Overlay and Screen fades in place without moving.
  return Geo{{x / d, y, w / d, h, 0, 0, 1, 1, 0.5f, 0.5f, 1, clampf(v.radius, 0.0f, 0.5f), v.shadow,
              (v.visible && kind == LayoutKind::Overlay) ? 1.0f : 0.0f}};
}

// Blends from the arrangement before entry i to that of entry i over 0.6 s. The earlier one is
// evaluated recursively and may itself be in mid-transition; at depth 0 the geometry is taken as
// settled.
Geo transition(const Timeline& tl, const WebcamView& v, float d, bool fill, std::size_t i, double t, float progress,
               int depth) {
  const Geo g = geometry(v, d, fill, tl[i].second, progress);
  const double x = (t - tl[i].first) / 0.6;
  if (depth > 0 && i > 0 && x < 1) {
    // The earlier state is frozen at the time of this change, while the zoom progress stays the
    // current one. When two entries share a time, the earlier one has progress 0 there, so its
    // kind adds nothing and the blend starts from what came before it.
    const Geo p = transition(tl, v, d, fill, i - 1, tl[i].first, progress, depth - 1);
    const float c = static_cast<float>(std::min(std::max(x, 0.0), 1.0));
    const float e = c * c * c * (c * (6 * c - 15) + 10);
    Geo r;
    for (int n = 0; n < 14; ++n) r.v[n] = p.v[n] + (g.v[n] - p.v[n]) * e;
    return r;
  }
  return g;
}

}  // namespace plain

TEST(WebcamLayout, MatchesPlainReadingOnRandomTracks) {
  // The fixed seed makes a failing track number reproducible with the same standard library.
  std::mt19937 rng(2024);
  auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
  // One draw in ten each is NaN, below the range or above it, so the clamping is exercised along
  // with ordinary values.
  auto pick = [&](float a, float b) -> float {
    switch (rng() % 10) {
      case 0:
        return kNaN;
      case 1:
        return a - 1.0f;
      case 2:
        return b + 1.0f;
      default:
        return static_cast<float>(uni(a, b));
    }
  };
  const float aspects[] = {0.5625f, 0.8f, 1.0f, 1.2f, 1.19f, kWide, 3.0f, 0.01f};
  for (int iter = 0; iter < 300; ++iter) {
    WebcamView v;
    v.visible = rng() % 5 != 0;
    v.pos = Vec2{pick(0, 1), pick(0, 1)};
    v.size = pick(0.05f, 1.0f);
    v.aspect = static_cast<WebcamShape>(rng() % 4);
    v.radius = pick(0, 0.5f);
    v.mirror = rng() % 2;
    v.crop_zoom = pick(1, 4);
    v.crop_center = Vec2{pick(0, 1), pick(0, 1)};
    // Drawn with uni rather than pick because the model passes the shadow through without clamping
    // it.
    v.shadow = static_cast<float>(uni(0, 1));
    v.shrink_on_zoom = rng() % 2;
    v.zoomed_size = pick(0.2f, 1.0f);
    v.delay = uni(-0.5, 0.5);
    // Segments on a coarse grid, so that equal starts, joins and overlaps all occur, plus
    // gaps just under and over 0.001 s.
    std::vector<LayoutSegment> segs;
    const int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) {
      const double start = 0.25 * static_cast<double>(rng() % 24);
      // The length runs from -0.25 to 1.5 s, so reversed and empty segments occur too. Many are
      // shorter than a 0.6 s transition, which makes transitions nest.
      double end = start + 0.25 * (static_cast<double>(rng() % 8) - 1.0);
      if (rng() % 4 == 0 && !segs.empty()) {
        const double gap = rng() % 2 ? 0.0005 : 0.002;
        segs.push_back(LayoutSegment{static_cast<std::uint64_t>(k + 1), segs.back().end + gap,
                                     segs.back().end + gap + 0.4, static_cast<LayoutKind>(rng() % 4)});
        continue;
      }
      segs.push_back(LayoutSegment{static_cast<std::uint64_t>(k + 1), start, end, static_cast<LayoutKind>(rng() % 4)});
    }
    const float d_in = aspects[rng() % std::size(aspects)];
    const bool fill = rng() % 2;
    const float cam_in = rng() % 5 == 0 ? 0.0f : static_cast<float>(uni(0.3, 3.0));
    const double offset = uni(-1.0, 1.0);
    const WebcamTrack track = webcam::build_track(v, segs, d_in, fill, cam_in, offset);

    const plain::Timeline tl = plain::kinds(segs);
    // Stops at the first difference, since the frames compared below would all be judged against
    // the wrong timeline.
    ASSERT_EQ(track.kind_timeline, tl) << "track " << iter;
    // The model does not limit the aspects itself, so the same lower bound of 0.01 that the track
    // applies is set here.
    const float d = std::max(d_in, 0.01f);
    const float ca = std::max(cam_in, 0.01f);

    for (int q = 0; q < 40; ++q) {
      // The first four queries fall on a change or 0.3 s after one, which random times would
      // seldom hit exactly. Picking the first entry gives minus infinity, which is skipped.
      const double t = q < 4 ? tl[rng() % tl.size()].first + 0.3 * (q % 2) : uni(-1.0, 8.0);
      if (!std::isfinite(t)) continue;
      const float progress = static_cast<float>(uni(-0.2, 1.2));
      std::size_t i = 0;
      // Takes the last entry at or before t, so among equal times the later one wins. Index 0 is
      // always valid because that entry starts at minus infinity.
      for (std::size_t k = 0; k < tl.size(); ++k)
        if (tl[k].first <= t) i = k;
      const plain::Geo g = plain::transition(tl, v, d, fill, i, t, progress, 3);
      const WebcamFrame f = webcam::layout_at(track, t, progress);
      const std::string where = "track " + std::to_string(iter) + " at " + std::to_string(t);

      const float got[] = {f.clip.x, f.clip.y, f.clip.w, f.clip.h, f.stage_center.x, f.stage_center.y, f.stage_scale};
      for (int k = 0; k < 7; ++k) EXPECT_NEAR(got[k], g.v[4 + k], 1e-6f) << where << " value " << 4 + k;
      // A bubble is left out once its opacity is 0.004 or less, so the tail of a fade ends
      // slightly before the transition does.
      ASSERT_EQ(f.bubble.has_value(), g.v[13] > 0.004f) << where;
      if (!f.bubble) continue;
      const WebcamBubble& b = *f.bubble;
      // Width to height of the bubble as blended, so the shown part of the camera image changes
      // while the bubble changes shape. The lower bound avoids dividing by a zero height.
      const float l = g.v[2] * d / std::max(g.v[3], 0.0001f);
      const float z = plain::clampf(v.crop_zoom, 1, 4);
      float cw = 1, ch = 1;
      // A camera wider than the bubble loses its sides, otherwise its top and bottom: aspect 0.5
      // in a square bubble shows the full width and half the height. The zoom then reduces both
      // equally.
      if (ca > l)
        cw = l / ca;
      else
        ch = ca / l;
      cw /= z;
      ch /= z;
      const float want[] = {g.v[0],
                            g.v[1],
                            g.v[2],
                            g.v[3],
                            plain::clampf(v.crop_center.x - cw / 2, 0, 1 - cw),
                            plain::clampf(v.crop_center.y - ch / 2, 0, 1 - ch),
                            cw,
                            ch,
                            g.v[11],
                            g.v[12],
                            g.v[13]};
      const float have[] = {b.rect.x,  b.rect.y,  b.rect.w, b.rect.h, b.shown.x, b.shown.y,
                            b.shown.w, b.shown.h, b.radius, b.shadow, b.opacity};
      for (int k = 0; k < 11; ++k) EXPECT_NEAR(have[k], want[k], 1e-6f) << where << " bubble value " << k;
      EXPECT_DOUBLE_EQ(b.video_time, t - offset - v.delay) << where;
      EXPECT_EQ(b.mirror, v.mirror) << where;
    }

    // Dragging: the inverse of the Overlay placement for the unshrunk bubble.
    const plain::Geo o = plain::geometry(v, d, fill, LayoutKind::Overlay, 0.0f);
    const float m = 0.04f * std::min(d, 1.0f), mx = m / d;
    const float x = static_cast<float>(uni(-0.2, 1.2)), y = static_cast<float>(uni(-0.2, 1.2));
    // The room left for moving, in canvas fractions. Under 0.001 the position is expected at 0.5
    // instead of being divided by almost nothing.
    const float fx = 1 - 2 * mx - o.v[2], fy = 1 - 2 * m - o.v[3];
    const Vec2 pos = webcam::pos_from_drag(track, x, y);
    // Half the bubble and the margin are taken off the dragged centre to get the distance moved,
    // which is then divided by the free room. Centres outside the canvas end up at 0 or 1.
    EXPECT_NEAR(pos.x, fx < 0.001f ? 0.5f : plain::clampf((x - o.v[2] / 2 - mx) / fx, 0, 1), 1e-5f) << iter;
    EXPECT_NEAR(pos.y, fy < 0.001f ? 0.5f : plain::clampf((y - o.v[3] / 2 - m) / fy, 0, 1), 1e-5f) << iter;
  }
}
