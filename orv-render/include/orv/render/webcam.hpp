// The webcam bubble on the CPU: drawn pixel by pixel over the averaged frame, with its
// soft shadow, in output pixels. Only the rows and columns near the bubble are visited;
// the rows are spread over the shared thread pool.
#pragma once

#include <cstdint>
#include <span>

#include "orv/core/records.hpp"
#include "orv/render/pixmap.hpp"

namespace orv::render {
struct ComposeState;
}  // namespace orv::render

namespace orv::render::webcam {

// The signed distance of (px, py) to the rectangle (x, y, w, h) with corner radius r
// (negative inside).
float rounded_distance(float px, float py, float x, float y, float w, float h, float r);

// What the rows share, prepared once per frame.
struct Bubble {
  float bx = 0, by = 0, bw = 0, bh = 0;  // B: the bubble, output pixels
  float radius = 0;                      // rho
  float opacity = 0;                     // alpha
  float shadow = 0;                      // sigma_w
  float softness = 0;                    // f
  float offset = 0;                      // o, downwards
  core::Rect uv;                         // the shown part of the camera image
  bool mirror = false;
  uint32_t width = 0;       // W: pixels per output row
  uint32_t x0 = 0, x1 = 0;  // columns visited
  uint32_t y0 = 0, y1 = 0;  // rows visited
};
Bubble prepare(const ComposeState& s, uint32_t W, uint32_t H);

// Rewrites the bubble's pixels of whole output rows y, y + 1, ... (`rows` holds them, W x 4
// bytes each) within columns x0 ... x1 - 1; the alpha bytes stay.
void draw_rows(std::span<uint8_t> rows, uint32_t y, const Bubble& b, const Pixmap& camera);

// The bubble over `out`: rows y0 ... y1 - 1 as separate items of the pool.
void draw(Pixmap& out, const ComposeState& s, const Pixmap& camera);

}  // namespace orv::render::webcam

namespace orv::render {
// The per-row worker under its compositor name.
inline void draw_webcam_rows(std::span<uint8_t> rows, uint32_t y, const webcam::Bubble& b, const Pixmap& camera) {
  webcam::draw_rows(rows, y, b, camera);
}
}  // namespace orv::render
