// The files compiled into the program from orv-app/assets: the UI fonts, the line icons, the
// application icon and the message resource.
//
// Every call is cheap and callable from any thread; the bytes live as long as the process.
// Each file is followed by a NUL byte outside its span, so text can go to C interfaces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "orv/base/embed.hpp"

namespace lumivo::assets {

// The bytes of an embedded file by its path under assets/ ("icons/search.svg"); an empty
// span when no such file is embedded.
std::span<const std::uint8_t> file(std::string_view path);

// The same bytes as text.
std::string_view text(std::string_view path);

// Every embedded file, sorted by path.
std::span<const orv::EmbeddedFile> all();

// The application icon: a 512 x 512 SVG document, rasterised at start-up for the window.
std::span<const std::uint8_t> app_icon_svg();

// The English message resource (locales/en-US.ftl), UTF-8 with LF line ends.
std::string_view messages_ftl();

// The three Geist faces the UI registers.
enum class Font : std::uint8_t {
  Regular,   // "geist", 103,636 bytes
  Medium,    // "geist-medium", 106,024 bytes
  SemiBold,  // "geist-semibold", 105,492 bytes
};
inline constexpr std::size_t kFontCount = 3;

// The TrueType bytes of a face.
std::span<const std::uint8_t> font(Font f);

// The name the UI registers the face under: "geist", "geist-medium", "geist-semibold".
std::string_view font_name(Font f);

// The embedded line icons, numbered in the order of their file names. White artwork on a
// 24 x 24 view box (strokes 1.75 wide, round caps and joins), so a tint colours it.
enum class Icon : std::uint8_t {
  AppWindow,
  Check,
  ChevronLeft,
  ChevronUp,
  CircleAlert,
  Copy,
  Crop,
  Download,
  ExternalLink,
  EyeOff,
  Film,
  FolderOpen,
  Gauge,
  Image,
  Keyboard,
  Megaphone,
  Mic,
  MicOff,
  Monitor,
  MousePointer2,
  Pause,
  PauseFill,
  Pencil,
  Pin,
  PinOff,
  Play,
  PlayFill,
  Plus,
  RecordDot,
  Redo2,
  RotateCcw,
  Scissors,
  Search,
  Settings,
  SlidersHorizontal,
  Square,
  SquareDashed,
  SquareFill,
  Timer,
  Trash2,
  Undo2,
  Video,
  VideoOff,
  Volume2,
  Wind,
  X,
  ZoomIn,
};
inline constexpr std::size_t kIconCount = 47;

// The icon's file name without ".svg" ("mouse-pointer-2"); empty for a number past the end.
std::string_view icon_name(Icon icon);

// The icon's SVG document; empty for a number past the end.
std::span<const std::uint8_t> icon_svg(Icon icon);

// The key the GUI's image loader caches the icon under: "bytes://../assets/icons/" + name +
// ".svg"; empty for a number past the end.
std::string_view icon_uri(Icon icon);

}  // namespace lumivo::assets
