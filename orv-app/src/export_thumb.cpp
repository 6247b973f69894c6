// A plain thumbnail until the composed one is built: the screen video's frame at
// min(0.3 x edited length, 2 s), cover-fitted into the aspect's size, nearest pixel.
#include "orv/app/export_thumb.hpp"

#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wdouble-promotion"
#pragma GCC diagnostic ignored "-Wuseless-cast"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include <orv/core/project.hpp>
#include <orv/media/decoder.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "orv/app/export_job.hpp"

namespace lumivo::export_ {
namespace core = orv::core;

namespace {

std::pair<std::uint32_t, std::uint32_t> thumb_size(const core::Project& p) {
  double a = 16.0 / 9.0;
  switch (p.edit.aspect) {
    case core::AspectPreset::Wide:
      a = 16.0 / 9.0;
      break;
    case core::AspectPreset::Vertical:
      a = 0.5625;
      break;
    case core::AspectPreset::Square:
      a = 1.0;
      break;
    case core::AspectPreset::Portrait:
      a = 0.8;
      break;
    case core::AspectPreset::Source:
      a = p.source.height == 0 ? 16.0 / 9.0 : double(p.source.width) / double(p.source.height);
      break;
  }
  auto even_up = [](double v) { return (static_cast<std::uint32_t>(std::lround(v)) + 1u) & ~1u; };
  if (a >= 1) return {even_up(a * 360), 360};
  return {360, even_up(360 / a)};
}

}  // namespace

orv::Result<void> make_thumbnail(const std::filesystem::path& dir, const core::Project& project,
                                 const core::InputLog&) {
  const double t = std::min(0.3 * edited_length(project.edit.timeline), 2.0);
  auto dec = orv::media::VideoDecoder::open(core::project::video_path(project, dir), false, 0);
  if (!dec) return std::unexpected(std::move(dec.error()));
  if (t > 1.0) {
    if (auto r = dec->seek(t); !r) return std::unexpected(std::move(r.error()));
  }
  auto frame = dec->frame_at(t, std::nullopt);
  if (!frame) return std::unexpected(std::move(frame.error()));
  if (!*frame || (*frame)->width == 0 || (*frame)->height == 0) return orv::fail("no frames");
  const auto& f = **frame;
  const auto [w, h] = thumb_size(project);
  const double scale = std::max(double(w) / f.width, double(h) / f.height);
  const double ox = (f.width * scale - w) / 2, oy = (f.height * scale - h) / 2;
  std::vector<std::uint8_t> canvas(std::size_t(w) * h * 4);
  for (std::uint32_t y = 0; y < h; ++y) {
    const auto sy = std::min<std::uint32_t>(f.height - 1, static_cast<std::uint32_t>((y + oy) / scale));
    for (std::uint32_t x = 0; x < w; ++x) {
      const auto sx = std::min<std::uint32_t>(f.width - 1, static_cast<std::uint32_t>((x + ox) / scale));
      std::copy_n(&f.rgba[(std::size_t(sy) * f.width + sx) * 4], 4, &canvas[(std::size_t(y) * w + x) * 4]);
    }
  }
  const std::string path = (dir / "thumb.png").string();
  if (stbi_write_png(path.c_str(), int(w), int(h), 4, canvas.data(), int(w) * 4) == 0)
    return orv::fail(fmt::format("could not write {}", path));
  return {};
}

}  // namespace lumivo::export_
