// Fixtures of the compositor tests: synthetic recording, webcam and cursor images, a
// plain composition state, pixel access and PNG files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "orv/render/compose.hpp"
#include "orv/render/render.hpp"

namespace orv::render::testing {

inline Pixmap solid(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
  Pixmap p{w, h, std::vector<uint8_t>(std::size_t{w} * h * 4)};
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    p.data[i * 4] = r;
    p.data[i * 4 + 1] = g;
    p.data[i * 4 + 2] = b;
    p.data[i * 4 + 3] = a;
  }
  return p;
}

inline const uint8_t* px(const Pixmap& p, uint32_t x, uint32_t y) {
  return p.data.data() + (std::size_t{y} * p.width + x) * 4;
}
inline uint8_t* px(Pixmap& p, uint32_t x, uint32_t y) { return p.data.data() + (std::size_t{y} * p.width + x) * 4; }

// A recording frame that shows filtering: four coloured quadrants, a white title bar with
// dark "text" bars, a one-pixel checkerboard square and a diagonal line.
inline Pixmap recording_frame(uint32_t w = 192, uint32_t h = 108) {
  Pixmap p = solid(w, h, 0, 0, 0);
  for (uint32_t y = 0; y < h; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = px(p, x, y);
      const bool right = x >= w / 2, bottom = y >= h / 2;
      q[0] = right ? 40 : 230;
      q[1] = bottom ? 200 : 90;
      q[2] = right != bottom ? 220 : 60;
      if (y < h / 8) q[0] = q[1] = q[2] = 245;
      if (y >= h / 32 && y < h / 12 && x % 12 < 8 && x > 4 && x < w / 2) q[0] = q[1] = q[2] = 30;
      if (x >= w / 8 && x < w / 8 + w / 6 && y >= h / 2 + h / 8 && y < h / 2 + h / 8 + w / 6)
        q[0] = q[1] = q[2] = (x + y) % 2 ? 255 : 0;
      if (std::abs(static_cast<int>(x) - static_cast<int>(y) - static_cast<int>(w / 2)) < 1) q[0] = q[1] = q[2] = 255;
    }
  }
  return p;
}

// A webcam frame: a horizontal ramp in red, a vertical one in green, a blue left edge.
inline Pixmap webcam_frame(uint32_t w = 64, uint32_t h = 48) {
  Pixmap p = solid(w, h, 0, 0, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* q = px(p, x, y);
      q[0] = static_cast<uint8_t>(x * 255 / (w - 1));
      q[1] = static_cast<uint8_t>(y * 255 / (h - 1));
      q[2] = x < w / 8 ? 255 : 40;
    }
  return p;
}

// A synthetic cursor bitmap of the art's size: an arrow whose tip is the hotspot (a ring
// around the hotspot for the other kinds), white with a black outline, premultiplied.
inline Pixmap cursor_bitmap(core::CursorKind kind) {
  const CursorArt art = *cursor_art(kind);
  Pixmap p{art.width, art.height, std::vector<uint8_t>(std::size_t{art.width} * art.height * 4, 0)};
  const float hx = art.hotspot_x, hy = art.hotspot_y;
  // Coverage of a 4 x 4 supersampled pixel by inside(x, y), and the same for the outline.
  auto shade = [&](auto inside_fill, auto inside_shape) {
    for (uint32_t y = 0; y < art.height; ++y)
      for (uint32_t x = 0; x < art.width; ++x) {
        int fill = 0, shape = 0;
        for (int sy = 0; sy < 4; ++sy)
          for (int sx = 0; sx < 4; ++sx) {
            const float fx = x + (sx + 0.5f) / 4, fy = y + (sy + 0.5f) / 4;
            fill += inside_fill(fx, fy);
            shape += inside_shape(fx, fy);
          }
        const float a = shape / 16.0f, w = fill / 16.0f;
        uint8_t* q = px(p, x, y);
        q[0] = q[1] = q[2] = static_cast<uint8_t>(std::lround(w * 255));
        q[3] = static_cast<uint8_t>(std::lround(a * 255));
      }
  };
  if (kind == core::CursorKind::Arrow || kind == core::CursorKind::Pointer) {
    // Triangle from the tip down 96 pixels, 60 wide at the bottom.
    auto tri = [&](float grow) {
      return [=](float x, float y) {
        const float dy = y - hy + grow * 2, dx = x - hx + grow;
        return dy >= 0 && dy <= 96 + grow * 3 && dx >= 0 && dx <= dy * 0.62f + grow;
      };
    };
    shade(tri(-6), tri(0));
  } else {
    auto disc = [&](float r) { return [=](float x, float y) { return std::hypot(x - hx, y - hy) <= r; }; };
    shade(disc(30), disc(40));
  }
  return p;
}

// Puts the synthetic bitmaps into the process's cursor slots (before any other use).
inline void hold_test_cursors() {
  for (int k = 0; k < kCursorKinds; ++k) {
    const auto kind = static_cast<core::CursorKind>(k);
    set_cursor_image_for_test(kind, cursor_bitmap(kind));
  }
}

// A composition without camera motion: the recording centred with padding 0.08 on a 16:9
// canvas, "aurora", no shadow, square corners, no cursor, no webcam.
inline ComposeState plain_state(uint32_t rec_w = 192, uint32_t rec_h = 108) {
  ComposeState s;
  s.frame_interval = 1.0f / 60.0f;
  s.screen_rect = {0.08f, 0.08f, 0.84f, 0.84f};
  s.recording_width = rec_w;
  s.recording_height = rec_h;
  s.preset = "aurora";
  return s;
}

inline Pixmap compose(const Renderer& r, const Pixmap& rec, const Pixmap* cam, const ComposeState& s, uint32_t w,
                      uint32_t h) {
  Pixmap out = *make_canvas(w, h);
  r.draw_composition(rec, cam, s, out);
  return out;
}

// Largest per-channel difference of two pixmaps of one size.
inline int max_diff(const Pixmap& a, const Pixmap& b) {
  if (a.data.size() != b.data.size()) return 256;
  int m = 0;
  for (std::size_t i = 0; i < a.data.size(); ++i) m = std::max(m, std::abs(int(a.data[i]) - int(b.data[i])));
  return m;
}

inline bool opaque(const Pixmap& p) {
  for (std::size_t i = 3; i < p.data.size(); i += 4)
    if (p.data[i] != 255) return false;
  return true;
}

}  // namespace orv::render::testing
