// The UI fonts: one ImFont per family and pixel size in the shared atlas.
//
// fonts::install registers the three Geist faces with DejaVu Sans merged in for the
// characters they lack (the system font the toolkit falls back to). A size that is asked
// for and not yet built is added to the atlas, which the shell builds again before the
// next frame; until then the nearest built size of the family stands in. UI thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lumivo::fonts {

enum class Family : std::uint8_t {
  Regular,   // the default proportional family: "geist"
  Medium,    // "geist-medium"
  SemiBold,  // "geist-semibold"
  Mono,      // the toolkit's monospace font
};

// The sizes built at start-up.
inline constexpr float kStartSizes[] = {11, 12, 13, 15, 20};

// Adds the start sizes of every family to the current context's atlas and makes body text
// (regular 13) the default font. Glyphs: Latin-1 and every character of `extra_text`.
void install(const std::string& extra_text);

// The font of a family at px; registers a missing size for the next frame.
ImFont* get(Family family, float px);

// Whether the fallback face ("segoe" in the font lists; DejaVu Sans here) was found.
bool fallback_registered();

}  // namespace lumivo::fonts
