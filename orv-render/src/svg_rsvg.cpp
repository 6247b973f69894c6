// librsvg 2.54 and cairo 1.16 behind svg_rsvg::draw.
#include "svg_rsvg.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <memory>
#include <utility>

namespace orv::render::svg_rsvg {
namespace {

// These deleters tie the C objects to scope in draw. Locals die in reverse order there: the
// context, then the surface, then its pixel vector, and the handle last.
struct HandleFree {
  void operator()(RsvgHandle* h) const { g_object_unref(h); }
};
struct SurfaceFree {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct ContextFree {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The document's size: its width and height in pixels when both are absolute lengths, else
// its view box.
std::optional<DocumentSize> document_size(RsvgHandle* handle) {
  double w = 0, h = 0;
  if (rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h)) return DocumentSize{w, h};
  gboolean has_w = FALSE, has_h = FALSE, has_box = FALSE;
  RsvgLength lw{}, lh{};
  RsvgRectangle box{};
  rsvg_handle_get_intrinsic_dimensions(handle, &has_w, &lw, &has_h, &lh, &has_box, &box);
  // Only the box's extent is used, not its origin. A width of 100 % with a view box of 0 0 24 12
  // gives 24 x 12.
  if (has_box) return DocumentSize{box.width, box.height};
  return std::nullopt;
}

}  // namespace

std::optional<Canvas> draw(std::span<const uint8_t> svg,
                           const std::function<std::optional<Layout>(DocumentSize)>& layout) {
  // librsvg would take other declared encodings; GLib counts a NUL byte as invalid too.
  if (!g_utf8_validate_len(reinterpret_cast<const char*>(svg.data()), svg.size(), nullptr)) return std::nullopt;

  GError* error = nullptr;
  std::unique_ptr<RsvgHandle, HandleFree> handle(rsvg_handle_new_from_data(svg.data(), svg.size(), &error));
  if (error) g_error_free(error);
  // The null handle, not the error, decides failure. Past this line the error pointer is still
  // null, as GLib requires when it is passed to the render call below.
  if (!handle) return std::nullopt;

  const auto size = document_size(handle.get());
  if (!size) return std::nullopt;
  const auto lay = layout(*size);
  if (!lay) return std::nullopt;

  // Cairo refuses sides over 32,767; its ARGB32 rows of a 4-byte-aligned width need no padding.
  if (lay->width > 32767 || lay->height > 32767) return std::nullopt;
  // The side limit above has to come first, since it keeps these casts to int in range. Cairo
  // reports a width it cannot handle as a stride of -1, which fails the comparison too.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(lay->width));
  if (stride != static_cast<int>(lay->width) * 4) return std::nullopt;
  // The vector starts zeroed, which is transparent in ARGB32. The surface draws straight into this
  // memory, so the vector must not be resized while the surface lives.
  std::vector<uint8_t> pixels(static_cast<std::size_t>(stride) * lay->height);
  std::unique_ptr<cairo_surface_t, SurfaceFree> surface(cairo_image_surface_create_for_data(
      pixels.data(), CAIRO_FORMAT_ARGB32, static_cast<int>(lay->width), static_cast<int>(lay->height), stride));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  std::unique_ptr<cairo_t, ContextFree> cr(cairo_create(surface.get()));
  if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;

  cairo_scale(cr.get(), lay->scale, lay->scale);
  // The viewport is in document units and the scale above turns it into pixels: a 24 x 12 document
  // at scale 2 covers 48 x 24.
  const RsvgRectangle viewport{0, 0, size->width, size->height};
  const bool drawn = rsvg_handle_render_document(handle.get(), cr.get(), &viewport, &error);
  if (error) g_error_free(error);
  if (!drawn || cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  // Dropping the context and flushing completes the drawing before the buffer is handed over.
  cr.reset();
  cairo_surface_flush(surface.get());
  return Canvas{lay->width, lay->height, std::move(pixels)};
}

}  // namespace orv::render::svg_rsvg
