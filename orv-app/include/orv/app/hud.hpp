// The rules of the countdown, the recording bar and the area picker: the numbers and
// texts they show, as plain functions beside their drawing (orv-app/screens/).
#pragma once

#include <imgui.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "orv/app/flow.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo {

namespace hud {

// What the countdown shows with r seconds left: the number ceil(r), at least 1, and the
// part of the ring the sweep covers, the fraction of the current second (0 once past).
struct CountdownFace {
  int number = 1;
  float arc = 0;
};
CountdownFace countdown_face(float remaining);
// Seconds from now to the deadline, 0 once it has passed.
float remaining_seconds(Instant deadline, Instant now);

// The recording dot t seconds into the capture: bright on even blink counts floor(1.6 t).
ui_kit::Rgba dot_colour(double t);
// "{m}:{ss}" of the whole seconds of max(t, 0).
std::string elapsed_text(double t);

// What the bar's row holds.
struct BarRow {
  enum class Kind : std::uint8_t { Empty, Saving, Failed, Capturing };
  Kind kind = Kind::Empty;
  std::string text;                     // "Saving…", the failure line, or the elapsed time
  std::string tooltip;                  // the bare failure text
  std::optional<std::uint8_t> warning;  // the code of the amber alert
  std::string warning_text;
  bool meter = false;
  std::vector<std::string> buttons;  // actions, right to left
};
// warning: the take's code, else the session's (kNoWarning for none); seconds into the capture.
BarRow capturing_row(std::uint8_t warning, bool use_mic, double seconds);
BarRow failed_row(std::string_view error);
BarRow saving_row();
// The row of the recording's phase, now being a capture-clock reading.
BarRow bar_row(const ActiveRecording& recording, bool use_mic, std::int64_t now);

}  // namespace hud

namespace area {

// The selection spanned by a drag from a to b, corners clamped to the screen lo..hi:
// (top-left, bottom-right).
std::pair<ImVec2, ImVec2> span(ImVec2 a, ImVec2 b, ImVec2 lo, ImVec2 hi);
// Whether the selection is large enough for its shade, border, label and buttons.
bool shows_controls(const std::pair<ImVec2, ImVec2>& selection);
// "{w} × {h}" of the sides in pixels at p pixels per point, truncated and made even.
std::string size_label(const std::pair<ImVec2, ImVec2>& selection, float p);
// The shade outside the selection: above, below, left and right of it.
std::array<ui_kit::Box, 4> shade(const std::pair<ImVec2, ImVec2>& selection, ui_kit::Box screen);

// The picker's crosshair: shown while on; off gives the cursor back to the GUI backend.
void crosshair(bool on);

}  // namespace area

}  // namespace lumivo
