/*
 * Gives the embedded assets their typed lookups: fonts and icons by enumerator, the icon and
 * message texts by fixed path. An enumerator's number indexes a name table, the name becomes a
 * path, and file finds that path among the embedded files. The path and URI strings of the icons
 * are built on first use and kept, because callers receive views into them.
 */
#include "orv/app/assets.hpp"

#include <array>
#include <string>

namespace orv::embedded {
std::span<const EmbeddedFile> orv_app();  // written by orv_embed
}  // namespace orv::embedded

namespace lumivo::assets {
namespace {

// The numeric value of an Icon is its index here, so the order must be that of the enum. A list
// shorter than kIconCount still compiles and leaves empty names at the end.
constexpr std::array<std::string_view, kIconCount> kIconNames = {
    "app-window", "check",         "chevron-left", "chevron-up",    "circle-alert",
    "copy",       "crop",          "download",     "external-link", "eye-off",
    "film",       "folder-open",   "gauge",        "image",         "keyboard",
    "megaphone",  "mic",           "mic-off",      "monitor",       "mouse-pointer-2",
    "pause",      "pause-fill",    "pencil",       "pin",           "pin-off",
    "play",       "play-fill",     "plus",         "record-dot",    "redo-2",
    "rotate-ccw", "scissors",      "search",       "settings",      "sliders-horizontal",
    "square",     "square-dashed", "square-fill",  "timer",         "trash-2",
    "undo-2",     "video",         "video-off",    "volume-2",      "wind",
    "x",          "zoom-in",
};

// Runs parallel to kFontNames: one Font value indexes both, so they change together.
constexpr std::array<std::string_view, kFontCount> kFontFiles = {
    "fonts/Geist-Regular.ttf",
    "fonts/Geist-Medium.ttf",
    "fonts/Geist-SemiBold.ttf",
};
constexpr std::array<std::string_view, kFontCount> kFontNames = {"geist", "geist-medium", "geist-semibold"};

// prefix + name + ".svg" for every icon.
std::array<std::string, kIconCount> icon_strings(std::string_view prefix) {
  std::array<std::string, kIconCount> out;
  for (std::size_t i = 0; i < kIconCount; ++i) out[i] = std::string(prefix) + std::string(kIconNames[i]) + ".svg";
  return out;
}

const std::array<std::string, kIconCount>& icon_files() {
  // Static, so the strings are built once and stay at the same address.
  static const auto files = icon_strings("icons/");
  return files;
}

const std::array<std::string, kIconCount>& icon_uris() {
  // icon_uri hands out views into these strings; a local array would leave them dangling.
  static const auto uris = icon_strings("bytes://../assets/icons/");
  return uris;
}

}  // namespace

std::span<const std::uint8_t> file(std::string_view path) { return orv::find_embedded(orv::embedded::orv_app(), path); }

// The length comes from the byte count, so the view must not be taken for a zero-terminated
// string.
std::string_view text(std::string_view path) {
  const auto bytes = file(path);
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

std::span<const orv::EmbeddedFile> all() { return orv::embedded::orv_app(); }

std::span<const std::uint8_t> app_icon_svg() { return file("icon.svg"); }

std::string_view messages_ftl() { return text("locales/en-US.ftl"); }

std::span<const std::uint8_t> font(Font f) {
  const auto i = static_cast<std::size_t>(f);
  // A value outside the enum, such as a count used as a Font, gives an empty span instead of a
  // read past the table.
  return i < kFontCount ? file(kFontFiles[i]) : std::span<const std::uint8_t>{};
}

std::string_view font_name(Font f) {
  const auto i = static_cast<std::size_t>(f);
  return i < kFontCount ? kFontNames[i] : std::string_view{};
}

std::string_view icon_name(Icon icon) {
  const auto i = static_cast<std::size_t>(icon);
  return i < kIconCount ? kIconNames[i] : std::string_view{};
}

std::span<const std::uint8_t> icon_svg(Icon icon) {
  const auto i = static_cast<std::size_t>(icon);
  return i < kIconCount ? file(icon_files()[i]) : std::span<const std::uint8_t>{};
}

std::string_view icon_uri(Icon icon) {
  const auto i = static_cast<std::size_t>(icon);
  return i < kIconCount ? std::string_view(icon_uris()[i]) : std::string_view{};
}

}  // namespace lumivo::assets
