// STAND-IN until the embedded assets land: the final signatures, nothing embedded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace lumivo::assets {

// The spans and string views returned here own nothing, so the data behind them must outlive every
// use by the caller.
std::span<const std::uint8_t> app_icon_svg();
std::string_view messages_ftl();

enum class Font : std::uint8_t { Regular, Medium, SemiBold };
// Must equal the number of Font enumerators; adding a weight means raising it too.
inline constexpr std::size_t kFontCount = 3;
std::span<const std::uint8_t> font(Font f);
std::string_view font_name(Font f);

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
// Kept by hand in step with Icon: the values run from 0 (AppWindow) to 46 (ZoomIn), so a new icon
// raises the count by one.
inline constexpr std::size_t kIconCount = 47;
std::string_view icon_name(Icon icon);
std::span<const std::uint8_t> icon_svg(Icon icon);
std::string_view icon_uri(Icon icon);

}  // namespace lumivo::assets
