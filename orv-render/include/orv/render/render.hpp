// The CPU compositor: one output frame drawn with cairo (path coverage) and pixman
// (paints, image fills, blending), plus the pixel conversions of the export.
//
// Composition reports no errors: a layer whose geometry is not finite, or lies beyond
// the rasteriser's range, is skipped; a missing cursor image is not drawn. One Renderer is
// shared by every thread composing frames of one clip; its shadow cache is its only
// mutable state and guards itself.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "orv/base/error.hpp"
#include "orv/core/camera.hpp"
#include "orv/render/compose.hpp"
#include "orv/render/pixmap.hpp"
#include "orv/render/shadow.hpp"

namespace orv::render {

// ---- canvases ----

enum class RenderError { InvalidSize };

// A canvas that cannot be made: zero width or height, or wider than kMaxCanvasWidth.
struct InvalidSize {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string message() const;  // "invalid canvas size {}x{}"
  std::string debug() const;    // "InvalidSize(w, h)"
  Error error() const;          // the message, of kind RenderError::InvalidSize
  friend bool operator==(const InvalidSize&, const InvalidSize&) = default;
};

// A width x height pixmap of zero bytes, or InvalidSize.
Result<Pixmap> make_canvas(uint32_t width, uint32_t height);

// BGRA rows from the bottom of the picture to the top, alpha 255: the encoder's input.
// Rows that `rgba` does not hold stay zero.
std::vector<uint8_t> to_bgra_flipped(std::span<const uint8_t> rgba, uint32_t width, uint32_t height);

// ---- geometry ----

// An affine map: (x, y) -> (xx x + xy y + x0, yx x + yy y + y0).
struct Transform {
  double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;
  static Transform scale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
  static Transform translate(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
  // This map followed by `next`.
  Transform then(const Transform& next) const;
  std::optional<Transform> inverse() const;
  bool finite() const;
  double map_x(double x, double y) const { return xx * x + xy * y + x0; }
  double map_y(double x, double y) const { return yx * x + yy * y + y0; }
  friend bool operator==(const Transform&, const Transform&) = default;
};

// The canvas transform T of one sample: the camera (scale z, then translate by
// ((0.5 - z c_x) W, (0.5 - z c_y) H)) followed by the stage.
Transform canvas_transform(const ComposeState& s, core::CameraSample camera, float W, float H);

// A path of straight and cubic segments; every point finite.
struct Path {
  enum class Op : uint8_t { Move, Line, Cubic, Close };
  struct Element {
    Op op = Op::Move;
    double pts[6] = {};  // Move, Line: 1 point; Cubic: 2 controls and the end point
  };
  std::vector<Element> elements;
  friend bool operator==(const Element& a, const Element& b) {
    if (a.op != b.op) return false;
    for (int i = 0; i < 6; ++i)
      if (a.pts[i] != b.pts[i]) return false;
    return true;
  }
};

// A rectangle with four cubic corners of control distance 0.5522848 r; a plain rectangle
// when r <= 0.5. None when a point is not finite or the rectangle has a negative side.
// The radius is not limited here.
std::optional<Path> rounded_rect_path(float x, float y, float w, float h, float r);

// A circle of four cubics; none for a radius not above 0 or a point not finite.
std::optional<Path> circle_path(float cx, float cy, float r);

// ---- the compositor ----

class Renderer {
 public:
  Renderer() = default;
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // Composes one frame into `out` (any size): the camera samples averaged, then the
  // webcam bubble when a webcam image is given and the state shows one.
  void draw_composition(const Pixmap& recording, const Pixmap* webcam, const ComposeState& state, Pixmap& out) const;
  void draw_composition(const Pixmap& recording, const Pixmap* webcam, const core::FrameState& state,
                        Pixmap& out) const;

  // The shadow bitmap of a key, from the cache or built under the lock.
  std::shared_ptr<const Pixmap> shadow_bitmap(const shadow::Key& key) const;
  // How many bitmaps this renderer has built.
  uint64_t shadow_builds() const { return builds_.load(); }

 private:
  mutable std::mutex mutex_;
  mutable std::optional<shadow::Key> key_;
  mutable std::shared_ptr<const Pixmap> bitmap_;
  mutable std::atomic<uint64_t> builds_{0};
};

// One composition sample (background, clip, shadow, recording, ripples, cursor) for the
// given camera, drawn over `target`.
void draw_layers(const Renderer& renderer, const Pixmap& recording, const ComposeState& state,
                 core::CameraSample camera, Pixmap& target);

// The cursor image of `kind`, size S canvas pixels, its hotspot on (x, y), through T.
void draw_cursor(Pixmap& target, const Transform& T, float x, float y, float size, float opacity,
                 core::CursorKind kind);

// Fills a pixmap with opaque black.
void fill_black(Pixmap& p);

// The steps of draw_layers, one per layer, in drawing order (public so that they can be
// timed apart). T is the sample's canvas transform, z its camera scale.
namespace layer {
// The shadow layer is skipped when its bitmap would hold more than this many canvases'
// pixels plus the slack (a valid state needs less than two).
inline constexpr uint64_t kMaxShadowCanvases = 4;
inline constexpr uint64_t kShadowSlack = uint64_t{1} << 20;
void background(Pixmap& target, const ComposeState& s, const Transform& T);
void shadow(const Renderer& renderer, Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T);
void recording(Pixmap& target, const Pixmap& recording, const ComposeState& s, const Geometry& g, const Transform& T,
               float z);
void ripples(Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T);
void cursor(Pixmap& target, const ComposeState& s, const Geometry& g, const Transform& T);
// The background-only copy of the target and its restore outside the clip rectangle.
std::vector<uint8_t> clip_copy(const Pixmap& target);
void clip_restore(Pixmap& target, const ComposeState& s, const std::vector<uint8_t>& copy);
}  // namespace layer

}  // namespace orv::render
