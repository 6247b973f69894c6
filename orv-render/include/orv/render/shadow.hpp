// The drop shadow under the recording: a black rounded rectangle of the recording's size,
// blurred by three box passes. Both compositors keep the last bitmap and rebuild it only
// when its key changes.
#pragma once

#include <cstdint>

#include "orv/render/pixmap.hpp"

namespace orv::render {
struct ComposeState;
struct Geometry;
}  // namespace orv::render

namespace orv::render::shadow {

// What a bitmap is made for, in canvas pixels.
struct Key {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t radius = 0;
  uint32_t blur = 0;  // b
  uint8_t alpha = 0;  // a, 0 ... 255
  friend bool operator==(const Key&, const Key&) = default;
};

// Whether a state draws a shadow at all: shadow strictly above 0.01.
bool drawn(float shadow);
// b = max(round((0.5 + shadow) x 0.035 x min(W, H)), 1).
uint32_t blur(float shadow, float W, float H);
// The integer part of clamp(min(shadow, 1) x 150, 0, 255).
uint8_t alpha(float shadow);
// The CPU compositor's key: (round(s_w), round(s_h), round(r), b, a).
Key key(const ComposeState& s, const Geometry& g, float W, float H);

// Box radius of blur b: max(b / 2, 1).
uint32_t box_radius(uint32_t b);

// Bitmaps with more pixels than this (a shadow strength far beyond its slider) are not
// built: they would take gigabytes.
inline constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

// The (w + 6b) x (h + 6b) bitmap of a key: (0, 0, 0, alpha) with the rectangle 3b in from
// every edge. A side above kMaxCanvasWidth or more than kMaxPixels pixels gives a 1 x 1
// transparent bitmap.
Pixmap build_bitmap(const Key& key);

}  // namespace orv::render::shadow
