/*
 * Builds the UI fonts into the ImGui atlas and looks them up by family and pixel size. install
 * loads the fallback face, collects the glyph ranges, adds the start sizes and registers a hook
 * that runs before each frame. get returns a built font or, for a new size, the nearest one while
 * the size is queued; the hook then adds it and rebuilds the atlas. A single registry holds the
 * fonts, the queue and the memory the atlas points into.
 */
#include "orv/app/fonts.hpp"

#include <orv/base/log.hpp>

#include <cmath>
#include <fstream>
#include <map>
#include <utility>

#include "orv/app/app.hpp"
#include "orv/app/assets.hpp"
#include "orv/app/shell.hpp"

namespace lumivo::fonts {
namespace {

constexpr const char* kFallbackFile = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Must live as long as the atlas can be rebuilt, because the atlas keeps pointers to the fallback
// bytes and the ranges instead of copies.
struct Registry {
  bool installed = false;
  std::vector<std::uint8_t> fallback;  // DejaVu Sans, owned here (the atlas borrows it)
  ImVector<ImWchar> ranges;
  std::map<std::pair<Family, int>, ImFont*> fonts;  // by family and size in pixels
  std::vector<std::pair<Family, int>> pending;      // asked for during a frame
};

Registry& registry() {
  static Registry r;
  return r;
}

std::span<const std::uint8_t> face_data(Family family) {
  switch (family) {
    case Family::Regular:
      return assets::font(assets::Font::Regular);
    case Family::Medium:
      return assets::font(assets::Font::Medium);
    case Family::SemiBold:
      return assets::font(assets::Font::SemiBold);
    default:
      return {};
  }
}

ImFont* add(Family family, int px) {
  auto& r = registry();
  ImFontAtlas* atlas = ImGui::GetIO().Fonts;
  ImFont* font = nullptr;
  ImFontConfig cfg;
  // The bytes belong to the assets or the registry; with ownership the atlas would try to free
  // them.
  cfg.FontDataOwnedByAtlas = false;
  cfg.OversampleH = 2;
  cfg.OversampleV = 1;
  cfg.PixelSnapH = false;
  if (family == Family::Mono) {
    ImFontConfig mono;
    mono.SizePixels = static_cast<float>(px);
    return atlas->AddFontDefault(&mono);
  }
  // The face, then the fallback merged in (the font list of app::font_family).
  auto data = face_data(family);
  if (!data.empty()) {
    font = atlas->AddFontFromMemoryTTF(const_cast<std::uint8_t*>(data.data()), static_cast<int>(data.size()),
                                       static_cast<float>(px), &cfg, r.ranges.Data);
  }
  if (!r.fallback.empty()) {
    ImFontConfig merge = cfg;
    // Merging adds the fallback's glyphs to the font added just before, so this must directly
    // follow the face. Without a face the fallback becomes the font itself.
    merge.MergeMode = font != nullptr;
    ImFont* f = atlas->AddFontFromMemoryTTF(r.fallback.data(), static_cast<int>(r.fallback.size()),
                                            static_cast<float>(px), &merge, r.ranges.Data);
    if (font == nullptr) font = f;
  }
  // With neither face nor fallback, ImGui's built-in font at this size keeps the result non-null.
  if (font == nullptr) {
    ImFontConfig def;
    def.SizePixels = static_cast<float>(px);
    font = atlas->AddFontDefault(&def);
  }
  r.fonts[{family, px}] = font;
  return font;
}

}  // namespace

void install(const std::string& extra_text) {
  auto& r = registry();
  // A second call does nothing, so extra_text counts only the first time.
  if (r.installed) return;
  r.installed = true;
  // Resetting the registry at shutdown drops the font pointers and also clears installed, so a
  // later install starts afresh.
  shell::on_shutdown([] { registry() = Registry{}; });
  std::ifstream in(kFallbackFile, std::ios::binary);
  if (in) r.fallback.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (r.fallback.empty()) orv::log::get("lumivo::app").debug("no fallback font at {}", kFallbackFile);
  ImFontGlyphRangesBuilder builder;
  builder.AddRanges(ImGui::GetIO().Fonts->GetGlyphRangesDefault());  // Basic Latin and Latin-1
  // Adds the characters of extra_text to the ranges, as glyphs outside them are not built.
  builder.AddText(extra_text.data(), extra_text.data() + extra_text.size());
  builder.AddChar(0x2026);  // … the ellipsis ImGui cuts texts with
  builder.BuildRanges(&r.ranges);
  for (Family f : {Family::Regular, Family::Medium, Family::SemiBold})
    for (float px : kStartSizes) add(f, static_cast<int>(px));
  add(Family::Mono, 12);
  // Relies on 13 being among the start sizes; otherwise the lookup would insert a null font.
  ImGui::GetIO().FontDefault = r.fonts[{Family::Regular, 13}];
  shell::rebuild_fonts();
  // The atlas must not change while a frame is being drawn, so queued sizes are added here,
  // between frames.
  shell::set_before_frame([] {
    auto& r = registry();
    if (r.pending.empty()) return;
    // The queue can hold the same pair more than once, so the map is checked before adding.
    for (auto [family, px] : r.pending)
      if (!r.fonts.contains({family, px})) add(family, px);
    r.pending.clear();
    shell::rebuild_fonts();
  });
}

ImFont* get(Family family, float px) {
  auto& r = registry();
  // Sizes are rounded to whole pixels, so 13.4 and 12.6 share the font for 13.
  int size = static_cast<int>(std::lround(px));
  if (auto it = r.fonts.find({family, size}); it != r.fonts.end()) return it->second;
  // Before install, or outside 1 to 256 pixels, the current font is returned and nothing is
  // queued, which bounds the atlas.
  if (!r.installed || size < 1 || size > 256) return ImGui::GetFont();
  // The nearest built size serves this frame; the new one is built before the next.
  ImFont* nearest = nullptr;
  int best = 1 << 30;
  for (auto& [key, font] : r.fonts) {
    if (key.first != family) continue;
    int d = std::abs(key.second - size);
    // The map is sorted by size and the comparison is strict, so a tie goes to the smaller font:
    // asking for 13 with 12 and 14 built gives 12.
    if (d < best) best = d, nearest = font;
  }
  r.pending.emplace_back(family, size);
  // Without this an idle window would keep showing the substitute size until the next input.
  shell::request_repaint();
  return nearest != nullptr ? nearest : ImGui::GetFont();
}

bool fallback_registered() { return !registry().fallback.empty(); }

}  // namespace lumivo::fonts
