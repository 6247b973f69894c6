/*
 * Renders vector paths, images and a gradient background into a premultiplied 32-bit Pixmap, using
 * cairo for coverage and pixman or hand-written loops for colour. A path goes through
 * for_each_mask, which clips it to the target with device_box, rasterises it in A8 tiles and hands
 * each tile to a callback. The composite functions take such a tile, whose x and y are target
 * pixels, and blend a colour or a sampled image through it. Images drawn whole and the background
 * skip the tiles and work on the clipped box directly. Tile bytes and bicubic scratch rows live in
 * per-thread buffers that later calls overwrite.
 */
#include "raster.hpp"

#include <cairo.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace orv::render::detail {
namespace {

// cairo keeps device coordinates in 24.8 fixed point; pixman keeps source coordinates and
// transform coefficients in 16.16.
constexpr double kCairoRange = 4.0e6;
// Kept a little below 32768, where a signed 16.16 number ends.
constexpr double kPixmanRange = 32000.0;
// A mask tile holds at most this many bytes and is at most this wide (cairo's image
// surfaces end at 32767 pixels).
constexpr std::size_t kTileBytes = std::size_t{4} << 20;
constexpr int kTileWidth = 16384;

// One pixman image reference.
class Image {
 public:
  // Takes over the reference it is given. Null is allowed, so a failed create call can be stored
  // directly and tested afterwards.
  explicit Image(pixman_image_t* p = nullptr) : p_(p) {}
  // A copy would unref the same image twice.
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  ~Image() {
    if (p_) pixman_image_unref(p_);
  }
  pixman_image_t* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  pixman_image_t* p_;
};

// The pixmap's bytes as a pixman image; none when pixman cannot address it.
pixman_image_t* wrap(const Pixmap& p) {
  if (p.width == 0 || p.height == 0 || p.width > kMaxCanvasWidth || p.height > INT_MAX) return nullptr;
  // The width is widened first, so that the product is formed in size_t and not in 32 bits.
  if (p.data.size() < std::size_t{p.width} * p.height * 4) return nullptr;
  // pixman only reads a source; the const is dropped for its interface.
  auto* bits = reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(p.data.data()));
  // pixman borrows these bytes and neither copies nor frees them, so the Pixmap must outlive the
  // image and must not reallocate its data meanwhile. The colour channels are read as
  // premultiplied by alpha.
  return pixman_image_create_bits_no_clear(PIXMAN_a8b8g8r8, static_cast<int>(p.width), static_cast<int>(p.height), bits,
                                           static_cast<int>(p.width * 4));
}

// Borrows the tile's bytes as well. pixman addresses rows in 32-bit words, so the stride must be a
// multiple of 4, which cairo's stride function provides.
pixman_image_t* wrap_mask(const MaskTile& m) {
  return pixman_image_create_bits_no_clear(PIXMAN_a8, m.w, m.h,
                                           reinterpret_cast<uint32_t*>(const_cast<uint8_t*>(m.data)), m.stride);
}

// dst_to_src relative to the box origin in pixman's form; false unless every coefficient
// and the source coordinates of the box corners fit its 16.16 numbers.
bool source_transform(const Transform& dst_to_src, int ox, int oy, int w, int h, pixman_transform_t* out) {
  // The box origin is folded into the matrix, so callers pass 0, 0 as source position to the
  // composite call and (0, 0) still means target pixel (ox, oy).
  const Transform m = Transform::translate(ox, oy).then(dst_to_src);
  const double coef[6] = {m.xx, m.xy, m.x0, m.yx, m.yy, m.y0};
  // NaN compares false with everything, so the range test alone would let it through.
  for (double c : coef)
    if (!std::isfinite(c) || std::fabs(c) >= kPixmanRange) return false;
  // An affine map takes its extremes over a rectangle at the corners, so four points bound the
  // source coordinates of the whole box.
  for (double cx : {0.0, static_cast<double>(w)})
    for (double cy : {0.0, static_cast<double>(h)})
      if (std::fabs(m.map_x(cx, cy)) >= kPixmanRange || std::fabs(m.map_y(cx, cy)) >= kPixmanRange) return false;
  // Sets the bottom row to 0, 0, 1; only the six affine entries are filled in after it.
  pixman_transform_init_identity(out);
  out->matrix[0][0] = pixman_double_to_fixed(m.xx);
  out->matrix[0][1] = pixman_double_to_fixed(m.xy);
  out->matrix[0][2] = pixman_double_to_fixed(m.x0);
  out->matrix[1][0] = pixman_double_to_fixed(m.yx);
  out->matrix[1][1] = pixman_double_to_fixed(m.yy);
  out->matrix[1][2] = pixman_double_to_fixed(m.y0);
  return true;
}

// Every filter other than Nearest ends up as bilinear here; bicubic sampling has its own path in
// composite_bicubic.
pixman_filter_t pixman_filter(Filter f) {
  return f == Filter::Nearest ? PIXMAN_FILTER_NEAREST : PIXMAN_FILTER_BILINEAR;
}

// Clamping comes before the conversion because an out-of-range value would not fit the integer.
// For example 0.5 gives 32767.5, which lround takes to 32768.
uint16_t to_u16(float v) { return static_cast<uint16_t>(std::lround(clamp_f(v, 0.0f, 1.0f) * 65535.0f)); }

// Points are passed in the path's own coordinates. cairo transforms them as they are added, so the
// matrix must be set on cr before this call.
void add_path(cairo_t* cr, const Path& path) {
  for (const auto& e : path.elements) {
    switch (e.op) {
      case Path::Op::Move:
        cairo_move_to(cr, e.pts[0], e.pts[1]);
        break;
      case Path::Op::Line:
        cairo_line_to(cr, e.pts[0], e.pts[1]);
        break;
      case Path::Op::Cubic:
        cairo_curve_to(cr, e.pts[0], e.pts[1], e.pts[2], e.pts[3], e.pts[4], e.pts[5]);
        break;
      case Path::Op::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

// The four Mitchell-Netravali weights (B = C = 1/3) of texel offsets -1, 0, 1, 2 at
// fraction t.
inline void mitchell(float t, float* w) {
  // The weights sum to 1 for every t. At t = 0 they are 1/18, 8/9, 1/18, 0; at t = 0.5 they are
  // -5/144, 77/144, 77/144, -5/144. The negative outer weights can push a result outside the range
  // of its inputs, so callers must clamp.
  const float t2 = t * t, t3 = t2 * t;
  w[0] = 1.0f / 18.0f - t / 2.0f + 5.0f * t2 / 6.0f - 7.0f * t3 / 18.0f;
  w[1] = 8.0f / 9.0f - 2.0f * t2 + 7.0f * t3 / 6.0f;
  w[2] = 1.0f / 18.0f + t / 2.0f + 3.0f * t2 / 2.0f - 7.0f * t3 / 6.0f;
  w[3] = -t2 / 3.0f + 7.0f * t3 / 18.0f;
}

// Taps and weights of one axis: for each output position the four texel indices (clamped
// to the image) and their weights.
void axis_taps(double scale, double offset, int first, int count, int size, std::vector<int32_t>& idx,
               std::vector<float>& wgt) {
  // size must be at least 1, or the index clamp below has no valid range; composite_bicubic
  // rejects empty sources first.
  idx.resize(static_cast<std::size_t>(count) * 4);
  wgt.resize(static_cast<std::size_t>(count) * 4);
  for (int i = 0; i < count; ++i) {
    // Maps the centre of the output pixel and then steps back half a texel, as texel centres lie
    // at n + 0.5. With scale 0.5, offset 0 and output pixel 4, u = 0.5 * 4.5 - 0.5 = 1.75, so t =
    // 0.75 and the taps are texels 0, 1, 2, 3.
    const double u = scale * (first + i + 0.5) + offset - 0.5;
    const double fl = std::isfinite(u) ? std::floor(u) : 0.0;
    const float t = std::isfinite(u) ? static_cast<float>(u - fl) : 0.0f;
    // Bounded before the cast, since a huge double does not fit an int. The slack of 4 changes no
    // result: that far out all four taps already clamp to the same edge texel.
    const int b = static_cast<int>(std::clamp(fl, -4.0, static_cast<double>(size) + 4.0));
    mitchell(t, &wgt[i * 4]);
    for (int k = 0; k < 4; ++k) idx[i * 4 + k] = std::clamp(b - 1 + k, 0, size - 1);
  }
}

// A value of 0 ... 255 rounded to a byte; NaN gives 0.
inline uint8_t to_byte(float v) {
  // Written as a negated comparison so that NaN takes this branch too.
  if (!(v > 0.0f)) return 0;
  return v >= 255.0f ? 255 : static_cast<uint8_t>(v + 0.5f);
}

// Four channels of a pixel as floats, and back as bytes: each clamped to 0 ... 255 and
// rounded half up (to_byte on every lane; the values are finite).
using F4 = float __attribute__((vector_size(16)));
using I4 = int32_t __attribute__((vector_size(16)));
using U4 = uint8_t __attribute__((vector_size(4)));
#if defined(__SSE2__)
// Interleaving with zeros widens the bytes to 16 and then 32 bits, leaving p[0] in lane 0 and
// p[3], the alpha, in lane 3. The memcpy keeps the read valid at any alignment.
inline F4 load_px(const uint8_t* p) {
  int32_t word;
  std::memcpy(&word, p, 4);
  const __m128i zero = _mm_setzero_si128();
  const __m128i b = _mm_cvtsi32_si128(word);
  return reinterpret_cast<F4>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(_mm_unpacklo_epi8(b, zero), zero)));
}
#else
inline F4 load_px(const uint8_t* p) {
  return F4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
}
#endif
inline void store_px(uint8_t* p, F4 v) {
  // The comparisons select per lane. Both limits are applied before the integer conversion, so the
  // narrowing afterwards cannot saturate or wrap.
  v = v > 255.0f ? F4{} + 255.0f : v;
  v = v > 0.0f ? v : F4{};
#if defined(__SSE2__)
  // Truncating after adding 0.5 rounds half up whatever the current rounding mode is.
  const __m128i i = _mm_cvttps_epi32(reinterpret_cast<__m128>(v + 0.5f));
  const int32_t word = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(i, i), _mm_setzero_si128()));
  std::memcpy(p, &word, 4);
#else
  const U4 b = __builtin_convertvector(__builtin_convertvector(v + 0.5f, I4), U4);
  std::memcpy(p, &b, 4);
#endif
}

}  // namespace

// Bounds the x, y pairs, widens them by margin and clips to W x H. nullopt means there is no
// usable geometry (no points, or a non-finite value), whereas geometry wholly off the target gives
// an empty box. The end coordinates are exclusive: x from 3.2 to 7.5 with margin 1 becomes 2 ...
// 9.
std::optional<Box> device_box(std::span<const double> xy, double margin, uint32_t W, uint32_t H) {
  double x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (std::size_t i = 0; i + 1 < xy.size(); i += 2) {
    if (!std::isfinite(xy[i]) || !std::isfinite(xy[i + 1])) return std::nullopt;
    x0 = std::min(x0, xy[i]);
    x1 = std::max(x1, xy[i]);
    y0 = std::min(y0, xy[i + 1]);
    y1 = std::max(y1, xy[i + 1]);
  }
  if (!(x0 <= x1) || !(y0 <= y1) || !std::isfinite(margin)) return std::nullopt;
  const double w = W, h = H;
  Box b;
  // The clamp is done in double, because converting a far-off coordinate to int first would be
  // undefined.
  b.x0 = static_cast<int>(std::clamp(std::floor(x0 - margin), 0.0, w));
  b.y0 = static_cast<int>(std::clamp(std::floor(y0 - margin), 0.0, h));
  b.x1 = static_cast<int>(std::clamp(std::ceil(x1 + margin), 0.0, w));
  b.y1 = static_cast<int>(std::clamp(std::ceil(y1 + margin), 0.0, h));
  return b;
}

// Calls fn synchronously for each tile, going down one column of tiles before moving right. A null
// stroke_width means fill. The tile's data points into a buffer reused for the next tile, so fn
// must finish with it before returning and must not call this function again on the same thread
// while still reading it. Input that cannot be drawn produces no calls and no error.
void for_each_mask(const Path& path, const Transform& T, uint32_t W, uint32_t H, std::optional<double> stroke_width,
                   const std::function<void(const MaskTile&)>& fn) {
  if (path.elements.empty() || !T.finite() || !T.inverse()) return;
  if (W > static_cast<uint32_t>(INT_MAX) || H > static_cast<uint32_t>(INT_MAX)) return;
  std::vector<double> pts;
  pts.reserve(path.elements.size() * 6);
  for (const auto& e : path.elements) {
    // Control points of a cubic are counted as well: the curve stays inside their hull, so the box
    // encloses it without flattening.
    const int n = e.op == Path::Op::Cubic ? 3 : (e.op == Path::Op::Close ? 0 : 1);
    for (int i = 0; i < n; ++i) {
      pts.push_back(T.map_x(e.pts[2 * i], e.pts[2 * i + 1]));
      pts.push_back(T.map_y(e.pts[2 * i], e.pts[2 * i + 1]));
    }
  }
  // One pixel of room for antialiased edges. A stroke of width 3 under a scale of 2 raises this to
  // 1 + 2 * 3 * 2 = 13.
  double margin = 1.0;
  if (stroke_width) {
    if (!std::isfinite(*stroke_width) || !(*stroke_width > 0.0)) return;
    const double s = std::max(std::hypot(T.xx, T.yx), std::hypot(T.xy, T.yy));
    margin += 2.0 * *stroke_width * s;  // half the width, times the miter limit 4
  }
  const auto box = device_box(pts, margin, W, H);
  if (!box || box->empty()) return;
  // Every point must stay in cairo's range around the tiles it is drawn into.
  for (std::size_t i = 0; i + 1 < pts.size(); i += 2)
    if (std::fabs(pts[i] - box->x0) > kCairoRange || std::fabs(pts[i + 1] - box->y0) > kCairoRange) return;

  thread_local std::vector<uint8_t> buffer;
  for (int tx = box->x0; tx < box->x1; tx += kTileWidth) {
    const int tw = std::min(kTileWidth, box->x1 - tx);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, tw);
    // Wide tiles get fewer rows so that the byte limit holds: a full 16384-wide tile has 256 rows.
    const int rows = static_cast<int>(std::max<std::size_t>(1, kTileBytes / static_cast<std::size_t>(stride)));
    for (int ty = box->y0; ty < box->y1; ty += rows) {
      const int th = std::min(rows, box->y1 - ty);
      const std::size_t bytes = static_cast<std::size_t>(stride) * th;
      if (buffer.size() < bytes) buffer.resize(bytes);
      // The buffer still holds the previous tile's coverage, and cairo draws over existing
      // contents without clearing them.
      std::memset(buffer.data(), 0, bytes);
      cairo_surface_t* surface = cairo_image_surface_create_for_data(buffer.data(), CAIRO_FORMAT_A8, tw, th, stride);
      cairo_t* cr = cairo_create(surface);
      // cairo applies the matrix set last to a point first, so points go through T and are then
      // shifted to the tile's origin.
      cairo_translate(cr, -tx, -ty);
      const cairo_matrix_t m{T.xx, T.yx, T.xy, T.yy, T.x0, T.y0};
      cairo_transform(cr, &m);
      cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
      add_path(cr, path);
      if (stroke_width) {
        cairo_set_line_width(cr, *stroke_width);
        cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
        cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
        // The stroke margin above assumes this same limit; a larger one here would let miter tips
        // be cut off at the box.
        cairo_set_miter_limit(cr, 4.0);
        cairo_stroke(cr);
      } else {
        cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
        cairo_fill(cr);
      }
      // cairo errors are sticky, so this one check covers the surface creation and all drawing
      // calls. It must be read before cr is destroyed.
      const bool ok = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
      cairo_destroy(cr);
      // Pending drawing has to reach the buffer before fn reads it directly.
      cairo_surface_flush(surface);
      cairo_surface_destroy(surface);
      if (ok) fn(MaskTile{tx, ty, tw, th, stride, buffer.data()});
    }
  }
}

// pixman takes solid colours as premultiplied, so r, g and b must already be multiplied by a.
// Nothing is drawn if an image cannot be made.
void composite_solid(Pixmap& dst, const MaskTile& mask, float r, float g, float b, float a) {
  Image target(wrap(dst));
  if (!target) return;
  const pixman_color_t c{to_u16(r), to_u16(g), to_u16(b), to_u16(a)};
  Image src(pixman_image_create_solid_fill(&c));
  Image m(wrap_mask(mask));
  if (!src || !m) return;
  pixman_image_composite32(PIXMAN_OP_OVER, src.get(), m.get(), target.get(), 0, 0, 0, 0, mask.x, mask.y, mask.w,
                           mask.h);
}

// Returns false, with dst untouched, when pixman's number range or image limits rule the job out,
// so that the caller can react.
bool composite_pattern(Pixmap& dst, const MaskTile& mask, const Pixmap& src, const Transform& dst_to_src,
                       Filter filter) {
  pixman_transform_t t;
  if (!source_transform(dst_to_src, mask.x, mask.y, mask.w, mask.h, &t)) return false;
  Image target(wrap(dst)), image(wrap(src)), m(wrap_mask(mask));
  if (!target || !image || !m) return false;
  pixman_image_set_transform(image.get(), &t);
  // Samples beyond the source repeat its edge pixels; the shape comes from the mask alone.
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_PAD);
  pixman_image_set_filter(image.get(), pixman_filter(filter), nullptr, 0);
  pixman_image_composite32(PIXMAN_OP_OVER, image.get(), m.get(), target.get(), 0, 0, 0, 0, mask.x, mask.y, mask.w,
                           mask.h);
  return true;
}

// Filters separably, first across and then down, so the map M from target to source may scale,
// flip and shift but not rotate or skew; otherwise it returns without drawing. Pixels are written
// straight to dst with no clipping, so the tile must lie inside dst, as it does when for_each_mask
// was given dst's size.
void composite_bicubic(Pixmap& dst, const MaskTile& mask, const Pixmap& src, const Transform& M) {
  if (M.xy != 0.0 || M.yx != 0.0 || !M.finite()) return;
  if (src.width == 0 || src.height == 0 || src.width > static_cast<uint32_t>(INT_MAX) ||
      src.height > static_cast<uint32_t>(INT_MAX) || src.data.size() < std::size_t{src.width} * src.height * 4)
    return;
  const int sw = static_cast<int>(src.width), sh = static_cast<int>(src.height);
  const int w = mask.w, h = mask.h;
  thread_local std::vector<int32_t> cidx, ridx;
  thread_local std::vector<float> cw, rw;
  thread_local std::vector<F4> rows;  // four horizontally filtered source rows
  axis_taps(M.xx, M.x0, mask.x, w, sw, cidx, cw);
  axis_taps(M.yy, M.y0, mask.y, h, sh, ridx, rw);
  rows.resize(static_cast<std::size_t>(w) * 4);
  // No real row has index -1, so every slot starts as a miss. This must restart with each call,
  // because the thread's rows may come from another source.
  std::array<int, 4> cached{-1, -1, -1, -1};

  // Source row r filtered across the tile's columns into slot s.
  auto filter_row = [&](int r, int s) {
    const uint8_t* in = src.data.data() + static_cast<std::size_t>(r) * sw * 4;
    F4* out = rows.data() + static_cast<std::size_t>(w) * s;
    for (int x = 0; x < w; ++x) {
      const int32_t* ix = &cidx[x * 4];
      const float* wx = &cw[x * 4];
      out[x] = wx[0] * load_px(in + ix[0] * 4) + wx[1] * load_px(in + ix[1] * 4) + wx[2] * load_px(in + ix[2] * 4) +
               wx[3] * load_px(in + ix[3] * 4);
    }
    cached[s] = r;
  };

  const std::size_t dst_stride = std::size_t{dst.width} * 4;
  for (int y = 0; y < h; ++y) {
    const uint8_t* mrow = mask.data + static_cast<std::size_t>(y) * mask.stride;
    // Uncovered rows cost no filtering. Skipping one is harmless to the cache, which is keyed by
    // source row and not by output row.
    if (std::all_of(mrow, mrow + w, [](uint8_t v) { return v == 0; })) continue;
    // Slots for the four source rows of this output row; a slot keeps a row while any
    // of the four still needs it.
    const F4* src_rows[4];
    for (int k = 0; k < 4; ++k) {
      const int r = ridx[y * 4 + k];
      int slot = -1;
      for (int s = 0; s < 4; ++s)
        if (cached[s] == r) slot = s;
      if (slot < 0) {
        // A free slot is certain to exist: r is itself one of the wanted rows and is not cached,
        // so at most three slots hold wanted ones. Going from rows 4, 5, 6, 7 to 5, 6, 7, 8
        // refilters just the slot of row 4. Pointers already put in src_rows stay valid, as their
        // rows count as needed.
        for (int s = 0; s < 4 && slot < 0; ++s) {
          bool needed = false;
          for (int q = 0; q < 4; ++q) needed = needed || cached[s] == ridx[y * 4 + q];
          if (!needed) slot = s;
        }
        filter_row(r, slot);
      }
      src_rows[k] = rows.data() + static_cast<std::size_t>(w) * slot;
    }
    const float* wy = &rw[y * 4];
    uint8_t* out = dst.data.data() + static_cast<std::size_t>(mask.y + y) * dst_stride + std::size_t(mask.x) * 4;
    for (int x = 0; x < w; ++x) {
      if (mrow[x] == 0) continue;
      const float cov = mrow[x] * (1.0f / 255.0f);
      F4 v = wy[0] * src_rows[0][x] + wy[1] * src_rows[1][x] + wy[2] * src_rows[2][x] + wy[3] * src_rows[3][x];
      // The negative filter weights can overshoot at sharp edges, so the sum is brought back into
      // range first, and then colour is limited by the clamped alpha.
      v = v < 0.0f ? F4{} : v;
      v = v > 255.0f ? F4{} + 255.0f : v;
      const F4 a = F4{} + v[3];
      v = v < a ? v : a;  // stay premultiplied
      uint8_t* p = out + static_cast<std::size_t>(x) * 4;
      if (mrow[x] == 255 && v[3] == 255.0f) {
        store_px(p, v);  // covers the pixel: what the sum below gives
        continue;
      }
      // Source-over with the source scaled by coverage: for alpha 255 and a mask value of 51, cov
      // is 0.2 and 0.8 of the old pixel remains.
      const float keep = 1.0f - v[3] * (1.0f / 255.0f) * cov;
      store_px(p, v * cov + load_px(p) * keep);
    }
  }
}

// Returns true when the image lies off the target, since there is nothing to draw, and false when
// it could not be drawn.
bool draw_image(Pixmap& dst, const Pixmap& src, const Transform& src_to_dst, Filter filter, float opacity) {
  const auto inv = src_to_dst.inverse();
  if (!inv || !src_to_dst.finite()) return false;
  const double sw = src.width, sh = src.height;
  const double corners[8] = {src_to_dst.map_x(0, 0),   src_to_dst.map_y(0, 0),  src_to_dst.map_x(sw, 0),
                             src_to_dst.map_y(sw, 0),  src_to_dst.map_x(0, sh), src_to_dst.map_y(0, sh),
                             src_to_dst.map_x(sw, sh), src_to_dst.map_y(sw, sh)};
  // The extra pixel on each side leaves room for the filter's soft border.
  const auto box = device_box(corners, 1.0, dst.width, dst.height);
  if (!box) return false;
  if (box->empty()) return true;
  const int w = box->x1 - box->x0, h = box->y1 - box->y0;
  pixman_transform_t t;
  if (!source_transform(*inv, box->x0, box->y0, w, h, &t)) return false;
  Image target(wrap(dst)), image(wrap(src));
  if (!target || !image) return false;
  pixman_image_set_transform(image.get(), &t);
  // Outside the source the samples are transparent, so the box area around a rotated image keeps
  // its old pixels.
  pixman_image_set_repeat(image.get(), PIXMAN_REPEAT_NONE);
  pixman_image_set_filter(image.get(), pixman_filter(filter), nullptr, 0);
  const pixman_color_t c{0, 0, 0, to_u16(opacity)};
  // pixman treats a null mask as full coverage, so the mask is made just for opacity below 1.
  Image mask(opacity < 1.0f ? pixman_image_create_solid_fill(&c) : nullptr);
  pixman_image_composite32(PIXMAN_OP_OVER, image.get(), mask.get(), target.get(), 0, 0, 0, 0, box->x0, box->y0, w, h);
  return true;
}

void fill_background(Pixmap& dst, const Transform& T, float W, float H, std::span<const core::Srgb8> stops) {
  if (stops.empty() || T.xy != 0.0 || T.yx != 0.0 || !T.finite()) return;
  const auto inv = T.inverse();
  if (!inv) return;
  // The rectangle (-W, -H) ... (2W, 2H) on the output.
  const double ax = T.map_x(-W, -H), bx = T.map_x(2.0 * W, 2.0 * H);
  const double ay = T.map_y(-W, -H), by = T.map_y(2.0 * W, 2.0 * H);
  // A negative scale swaps the mapped corners, so they are put in order here.
  const double X0 = std::min(ax, bx), X1 = std::max(ax, bx), Y0 = std::min(ay, by), Y1 = std::max(ay, by);
  const double corners[4] = {X0, Y0, X1, Y1};
  const auto box = device_box(corners, 0.0, dst.width, dst.height);
  if (!box || box->empty()) return;

  // Colours of the gradient at 4096 steps of its parameter: stop i at i / (max(n, 2) - 1).
  constexpr int kSteps = 4096;
  const std::size_t n = stops.size();
  // Counting at least two stops avoids dividing by zero when there is a single one.
  const float spacing = static_cast<float>(std::max<std::size_t>(n, 2) - 1);
  std::array<uint32_t, kSteps> lut;
  for (int i = 0; i < kSteps; ++i) {
    const float g = static_cast<float>(i) / (kSteps - 1);
    std::size_t seg = 0;
    while (seg + 1 < n && g > static_cast<float>(seg + 1) / spacing) ++seg;
    const float p0 = std::min(static_cast<float>(seg) / spacing, 1.0f);
    const float p1 = std::min(static_cast<float>(seg + 1) / spacing, 1.0f);
    const core::Srgb8 a = stops[seg], b = stops[std::min(seg + 1, n - 1)];
    // With three stops and g = 0.75, seg is 1, p0 is 0.5 and p1 is 1, so t = 0.5 mixes stops 1 and
    // 2 equally. On the last stop t is 0 and its colour is used unmixed.
    const float t = seg + 1 < n && p1 > p0 ? std::clamp((g - p0) / (p1 - p0), 0.0f, 1.0f) : 0.0f;
    const auto mixc = [t](uint8_t u, uint8_t v) -> uint32_t { return to_byte(u + (v - u) * t); };
    // Red goes in the low byte and alpha in the high one, the same word layout as the
    // PIXMAN_a8b8g8r8 format used in wrap.
    lut[i] = mixc(a.r, b.r) | (mixc(a.g, b.g) << 8) | (mixc(a.b, b.b) << 16) | 0xFF000000u;
  }

  // g = (Q . (W, H)) / (W^2 + H^2) is affine in the output pixel: g = g0 + gx x + gy y.
  const double norm = double{W} * W + double{H} * H;
  const double gx = inv->xx * W / norm, gy = inv->yy * H / norm;
  // Q is the output pixel mapped back through inv: (0, 0) gives g = 0 and (W, H) gives g = 1. The
  // last term moves the sample from the pixel's corner to its centre.
  const double g0 = (inv->x0 * W + inv->y0 * H) / norm + 0.5 * (gx + gy);
  const std::size_t stride = std::size_t{dst.width} * 4;
  for (int y = box->y0; y < box->y1; ++y) {
    // The share of the row's height inside the rectangle: with Y0 = 10.25, row 10 gets 0.75.
    const double cov_y = std::clamp(std::min(y + 1.0, Y1) - std::max(double(y), Y0), 0.0, 1.0);
    auto* row = reinterpret_cast<uint32_t*>(dst.data.data() + stride * y);
    const double gr = g0 + gy * y;
    // Columns whole inside the rectangle on a row whole inside it take the colour as it is.
    // (Clamped before the conversion: the rectangle may reach far beyond the target.)
    const auto column = [&](double v, int lo) {
      return static_cast<int>(std::clamp(v, static_cast<double>(lo), static_cast<double>(box->x1)));
    };
    // For X0 = 2.3 and X1 = 9.6 the whole columns are 3 ... 8, leaving 2 and 9 to the second loop.
    // On a partly covered row both limits equal the box end, so the second loop does the entire
    // row.
    const int full0 = cov_y >= 1.0 ? column(std::ceil(X0), box->x0) : box->x1;
    const int full1 = cov_y >= 1.0 ? column(std::floor(X1), full0) : box->x1;
    for (int x = full0; x < full1; ++x)
      row[x] = lut[static_cast<int>(clamp_f(gr + gx * x, 0.0, 1.0) * (kSteps - 1) + 0.5)];
    for (int x = box->x0; x < box->x1; ++x) {
      if (x == full0) x = full1;
      // The jump above can land on the end of the box, past the loop's own test.
      if (x >= box->x1) break;
      const double g = clamp_f(gr + gx * x, 0.0, 1.0);
      const uint32_t c = lut[static_cast<int>(g * (kSteps - 1) + 0.5)];
      const double cov = cov_y * std::clamp(std::min(x + 1.0, X1) - std::max(double(x), X0), 0.0, 1.0);
      if (cov >= 1.0) {
        row[x] = c;
      } else if (cov > 0.0) {
        // The gradient is opaque, so a plain mix by coverage equals source-over: 200 over 100 at k
        // = 0.75 gives 175.
        const float k = static_cast<float>(cov);
        uint32_t o = row[x], r = 0;
        for (int sh = 0; sh < 32; sh += 8) {
          const float s = static_cast<float>((c >> sh) & 0xFF), d = static_cast<float>((o >> sh) & 0xFF);
          r |= uint32_t{to_byte(s * k + d * (1.0f - k))} << sh;
        }
        row[x] = r;
      }
    }
  }
}

// Running mean: out holds the average of k samples and becomes that of k + 1. Calls should pass k
// = 0, 1, 2 and so on; k = 0 replaces out with the sample. The numerator is at most 511 * (k + 1),
// so its 2^13 bound holds up to k = 15.
void average_into(Pixmap& out, const Pixmap& sample, uint32_t k) {
  // round((s + o k) / (k + 1)), half up, as floor((2 (s + o k) + d) / (2 d)) with d = k + 1;
  // the division by 2d is an exact multiply and shift for numerators below 2^13.
  const uint32_t d = k + 1;
  const uint32_t D = 2 * d;
  constexpr uint32_t kShift = 18;
  // The reciprocal is rounded up so that exact quotients do not fall one short. For s = 100, o =
  // 50, k = 2, D is 6, mul is 43691 and num is 403, and the shift yields 67 for a true mean of
  // 66.67.
  const uint32_t mul = ((1u << kShift) + D - 1) / D;
  const std::size_t n = std::min(out.data.size(), sample.data.size());
  uint8_t* o = out.data.data();
  const uint8_t* s = sample.data.data();
  for (std::size_t i = 0; i < n; ++i) {
    const uint32_t num = 2 * (s[i] + o[i] * k) + d;
    o[i] = static_cast<uint8_t>((num * mul) >> kShift);
  }
}

}  // namespace orv::render::detail
