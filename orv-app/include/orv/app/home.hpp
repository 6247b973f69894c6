// The home column and the capture bar: their drawing steps and the rules they draw by.
//
// Both screens keep no state of their own: each frame they draw from the App's source
// choice and recording options and write the user's choices straight back. The rules
// (sizes, texts, the meter, the warning line, the shortcut change) are plain functions so
// tests check them without a window. UI thread only.
#pragma once

#include <orv/capture/camera.hpp>
#include <orv/capture/screen.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "orv/app/flow.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo {
struct App;

namespace home {

// --- Drawing (inside the home column's panel) ---
void draw_header(App& app);
void draw_window_list(App& app);  // the header of the window list
void draw_window_row(App& app, const orv::capture::WindowInfo& window, float width);
void draw_display_tile(App& app, std::size_t index, float width);
void draw_area_row(App& app);

// --- Rules ---

// Outside text as drawn: every ill-formed UTF-8 sequence becomes U+FFFD.
std::string display_text(std::string_view text);

// The width of a display tile in a column: two per row, 10 px apart.
float tile_width(float column_width);
// The miniature's width in a tile: 58 px high at the display's aspect ratio (a zero side
// counted as 1), at most the tile width - 28.
float miniature_width(std::uint32_t width, std::uint32_t height, float tile_width);
// "1920 × 1080, 60 Hz".
std::string display_size_text(const orv::capture::DisplayInfo& display);

// The level meter's filled fraction of a linear peak 0..1: -60 dB and below (and NaN)
// empty, 0 dB full. The capture bar and the recording bar draw theirs by it too.
float meter_fraction(float level);
// Its fill: amber above 0.95, else green.
ui_kit::Rgba meter_colour(float fraction);

// The text of a camera failure.
std::string camera_error_text(const orv::capture::CameraError& error);
// The one warning line under the options card, if any: the camera's failure first, else
// the silence hint once the microphone has been silent for more than 4 s.
std::optional<std::string> warning_line(const std::optional<orv::capture::CameraError>& camera_error, bool use_mic,
                                        std::optional<Instant> silent_since, Instant now);

// The hint under the start button, naming the shortcut in effect.
std::string start_hint(RecordShortcut shortcut);

// Applies a new record shortcut chosen on the card: a refusal leaves the old one in
// effect and sets the status; otherwise the index and shortcut.txt change and a running
// tray restarts with the new labels. Nothing happens when the choice is the current one.
void apply_shortcut(App& app, RecordShortcut choice);

}  // namespace home

namespace capture_bar {

// The window menu's header: the title and the refresh button.
void draw_window_picker(App& app);
// The rows of the home card's microphone drop-down (the bar's menu draws rows of its own).
void mic_menu(App& app, float width);

// The chooser's text: "{name} · {w} × {h}" of the chosen display (empty past the end) for
// Display and Area; the chosen window's title, else "Choose a window…", for Window.
std::string chooser_text(const App& app);
// The subtitle of a display row: "{w} × {h}", with " · main" for the primary display.
std::string display_row_subtitle(const orv::capture::DisplayInfo& display);
// The text a menu shows in place of rows: the Cameras menu with no camera, the Windows
// menu with no window matching the search; none otherwise.
std::optional<std::string> empty_menu_text(const App& app, BarMenu menu);
// Whether the record button may be pressed: not for a window source with no window.
bool can_record(const App& app);

}  // namespace capture_bar

}  // namespace lumivo
