// STAND-IN definitions; see README.md.
#include "orv/app/analytics.hpp"
#include "orv/app/assets.hpp"
#include "orv/app/devices.hpp"
#include "orv/app/i18n.hpp"

namespace lumivo {

// With no microphone present only prefs.use_mic is turned off. saved keeps its default of true, so
// the two differ in that case.
devices::LoadedPrefs devices::load_record_prefs(const std::filesystem::path&, std::span<const std::string> mics) {
  LoadedPrefs p;
  if (mics.empty()) p.prefs.use_mic = false;
  return p;
}

// Default values: enabled, with an empty install id and the notice not seen. Nothing is read from
// or written to the folder.
analytics::Prefs analytics::load_prefs(const std::filesystem::path&) { return {}; }

std::span<const std::uint8_t> assets::app_icon_svg() { return {}; }
std::string_view assets::messages_ftl() { return {}; }
std::span<const std::uint8_t> assets::font(Font) { return {}; }
std::string_view assets::font_name(Font f) {
  switch (f) {
    case Font::Regular:
      return "geist";
    case Font::Medium:
      return "geist-medium";
    // SemiBold and any value outside the enum end here.
    default:
      return "geist-semibold";
  }
}
std::string_view assets::icon_name(Icon) { return {}; }
std::span<const std::uint8_t> assets::icon_svg(Icon) { return {}; }
std::string_view assets::icon_uri(Icon) { return {}; }

// Copies the id, so the result does not depend on the caller's text staying alive.
std::string i18n::tr(std::string_view id) { return std::string(id); }

}  // namespace lumivo
