// Message lookups, building the bundle, and rasterising the cursor art and the application
// icon, each against a peer doing the least of the same work in the same process: a hash map
// lookup and copy, fmt::format of the same text, a plain line split of the resource, and
// librsvg drawing the same documents with none of our checks or conversions.
#include <cairo.h>
#include <fmt/format.h>
#include <librsvg/rsvg.h>

#include <bench_support.hpp>
#include <cstdio>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "orv/app/assets.hpp"
#include "orv/app/i18n.hpp"
#include "orv/render/svg.hpp"

namespace {

namespace i18n = lumivo::i18n;
using orv::bench::measure;

volatile std::size_t g_sink = 0;

// Nanoseconds per call of fn, the best of several rounds of `calls` calls on each of
// `threads` threads running at once.
template <class Fn>
double ns_per_call(int threads, int calls, Fn fn) {
  const auto t = measure(7, [&] {
    std::vector<std::jthread> pool;
    for (int k = 0; k < threads; ++k)
      pool.emplace_back([&] {
        std::size_t sink = 0;
        for (int i = 0; i < calls; ++i) sink += fn(i);
        g_sink = g_sink + sink;
      });
  });
  return t.best * 1e9 / calls;
}

// librsvg alone: parse and draw at `scale` into a fresh surface.
std::size_t plain_rsvg(std::span<const uint8_t> svg, int w, int h, double scale) {
  RsvgHandle* handle = rsvg_handle_new_from_data(svg.data(), svg.size(), nullptr);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  double dw = 0, dh = 0;
  if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &dw, &dh)) dw = dh = 512;
  const RsvgRectangle viewport{0, 0, dw, dh};
  rsvg_handle_render_document(handle, cr, &viewport, nullptr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  const std::size_t first = cairo_image_surface_get_data(surface)[0];
  cairo_surface_destroy(surface);
  g_object_unref(handle);
  return first;
}

void report(const char* what, double ours, const char* unit, double aim, double peer, const char* peer_name) {
  std::printf("%-34s %10.3f %s (aim %g)  peer %s %.3f %s  ratio %.2fx\n", what, ours, unit, aim, peer_name, peer, unit,
              ours / peer);
}

}  // namespace

int main() {
  i18n::tr("home-projects");  // fill the slot first

  // A plain message: a hash lookup and a copy of its text.
  std::unordered_map<std::string, std::string> plain_map;
  for (const auto& m : i18n::parse(lumivo::assets::messages_ftl()).messages)
    if (m.value.size() == 1) plain_map.emplace(m.id, m.value[0].text);
  const std::string id = "ed-crop-hint";  // long enough not to fit a short string
  const double tr_ns = ns_per_call(1, 200'000, [&](int) { return i18n::tr(id).size(); });
  const double map_ns = ns_per_call(1, 200'000, [&](int) { return std::string(plain_map.find(id)->second).size(); });
  report("tr, plain message", tr_ns, "ns", 150, map_ns, "map lookup + copy");

  for (const int threads : {1, 8}) {
    const double ours = ns_per_call(threads, 100'000, [](int i) {
      const auto w = std::to_string(1280 + (i & 7));
      return i18n::tr_args("ex-estimate", {{"size", "12 MB"}, {"width", w}, {"height", "720"}}).size();
    });
    const double peer = ns_per_call(threads, 100'000, [](int i) {
      const auto w = std::to_string(1280 + (i & 7));
      return fmt::format("About {}, {} × {}", "12 MB", w, "720").size();
    });
    const auto what = fmt::format("tr_args ex-estimate, {} thread{}", threads, threads > 1 ? "s" : "");
    report(what.c_str(), ours, "ns", 500, peer, "fmt::format");
  }

  const auto ftl = lumivo::assets::messages_ftl();
  const double build_ms = measure(50, [] { g_sink = g_sink + i18n::build_bundle().size(); }).best * 1e3;
  const double split_ms = measure(50,
                                  [&] {
                                    std::unordered_map<std::string, std::string> m;
                                    std::size_t at = 0;
                                    while (at < ftl.size()) {
                                      auto end = ftl.find('\n', at);
                                      if (end == std::string_view::npos) end = ftl.size();
                                      const auto line = ftl.substr(at, end - at);
                                      const auto eq = line.find(" = ");
                                      if (eq != std::string_view::npos)
                                        m.emplace(line.substr(0, eq), line.substr(eq + 3));
                                      at = end + 1;
                                    }
                                    g_sink = g_sink + m.size();
                                  })
                              .best *
                          1e3;
  report("build_bundle", build_ms, "ms", 1, split_ms, "line split into a map");

  const double cursors_ms =
      measure(20,
              [] {
                for (int k = 0; k < 11; ++k)
                  g_sink = g_sink + orv::render::rasterize_cursor(static_cast<orv::core::CursorKind>(k))->data.size();
              })
          .best *
      1e3;
  const double cursors_peer_ms =
      measure(20,
              [] {
                for (int k = 0; k < 11; ++k) {
                  const auto kind = static_cast<orv::core::CursorKind>(k);
                  g_sink = g_sink + plain_rsvg(orv::render::cursor_document(kind), 192,
                                               kind == orv::core::CursorKind::Pointer ? 198 : 192, 6);
                }
              })
          .best *
      1e3;
  report("eleven cursors", cursors_ms, "ms", 20, cursors_peer_ms, "librsvg alone");

  const auto icon = lumivo::assets::app_icon_svg();
  const double icon_ms =
      measure(50, [&] { g_sink = g_sink + orv::render::rasterize_svg(icon, 64)->size(); }).best * 1e3;
  const double icon_peer_ms = measure(50, [&] { g_sink = g_sink + plain_rsvg(icon, 64, 64, 0.125); }).best * 1e3;
  report("icon at 64", icon_ms, "ms", 2, icon_peer_ms, "librsvg alone");
  return 0;
}
