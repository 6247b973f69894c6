// The library panel of the home screen: the header, the grid of project cards, the join
// dialog, and the usage notice with the home footer. The drawing calls live in
// orv-app-screens; the rules below them are plain functions the tests call without a
// window. UI thread only.
#pragma once

#include <orv/core/records.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "orv/app/analytics.hpp"
#include "orv/app/app.hpp"

namespace lumivo {
namespace library {

// The card grid of an available width W: n = max(1, floor((W + 18) / 248)) columns (a
// width that is not a number gives 1), cards (W - (n - 1) 18) / n wide.
struct CardGrid {
  std::size_t columns = 1;
  float card_width = 0;
};
CardGrid card_grid(float available);
inline constexpr float kCardGap = 18;
inline constexpr float kRowGap = 22;

// The length caption: whole seconds of max(seconds, 0) (NaN: 0) as "m:ss", minutes
// without limit.
std::string length_caption(double seconds);

// The join aspect table: the row index is the preset's value.
inline constexpr std::array<orv::core::AspectPreset, 4> kJoinAspects{
    orv::core::AspectPreset::Wide, orv::core::AspectPreset::Vertical, orv::core::AspectPreset::Square,
    orv::core::AspectPreset::Portrait};

// The row a project's own aspect preselects: its own row, 0 for Source.
std::size_t join_aspect_choice(orv::core::AspectPreset aspect);

// The card's number in join mode (its pick's position + 1); none when not picked.
std::optional<std::size_t> pick_number(const JoinState& join, const std::filesystem::path& dir);

// A card click while picking: a folder already picked is removed (the later ones move
// up), any other is appended. The first pick of an empty list first loads the project and,
// when it loads, sets the aspect choice from its aspect.
void toggle_pick(JoinState& join, const std::filesystem::path& dir);

// A primary click on the card of dir: the folder to open, or none. Outside join mode it
// opens; with a running job nothing happens; once the job has a result it opens (join
// mode stays); without a job it toggles the pick.
std::optional<std::filesystem::path> primary_click(std::optional<JoinState>& join, const std::filesystem::path& dir);

// Whether the dialog's start is offered as enabled: no job and at least two picks.
bool can_start(const JoinState& join);

// The dialog's status line for its state.
std::string join_status(const JoinState& join);

// What the join dialog asks of the panel this frame.
struct JoinRequests {
  bool start = false;
  bool close = false;
};

// The dialog inside the panel's frame: status line and the buttons of its state.
JoinRequests draw_join_dialog(App& app);

// Starts the join of the picks: a free "Joined video" name in Exports (skipping names
// held by this process's jobs), 1080, 60 fps, Social, the chosen aspect, on `orv-join`.
void start_join(App& app);

// The panel's card frame around body (which gets the inner width): the whole available
// width, #2C2C2E, radius 10, margins 14 left and right and 8 top and bottom; then 14 px.
void framed(const std::function<void(float inner_width)>& body);

// The header row: title, search, join button, Exports folder.
void draw_header(App& app);

// The card grid inside the scroll area; the folder a card asked to open, if any.
std::optional<std::filesystem::path> draw_card_rows(App& app, std::span<const LibraryEntry> entries);

// One row of cards, w wide each, from the cursor; open is set by a primary click.
void draw_card_row(App& app, std::span<const LibraryEntry> row, float w, std::optional<std::filesystem::path>& open);

// The card's context menu: "Delete" sets pending_delete.
void card_menu(App& app, const LibraryEntry& entry);

}  // namespace library

namespace home {

// Whether the usage notice shows: the endpoint variable's value (null when unset) is
// valid UTF-8 and not empty, statistics are on and the notice was not dismissed.
bool usage_notice_due(const char* endpoint, const analytics::Prefs& prefs);

// The notice card's flags.
struct NoticeFlags {
  bool dismiss = false;
  bool settings = false;
};

// The notice card's content; what the user clicked.
NoticeFlags usage_notice_card();

// The panel's handling of the flags: settings opens the settings window; dismiss sets
// notice_seen and saves analytics.json at once.
void apply_notice_flags(App& app, NoticeFlags flags);

}  // namespace home
}  // namespace lumivo
