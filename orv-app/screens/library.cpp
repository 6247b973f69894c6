// The library panel: usage notice, header, join dialog, and the grid of project cards or
// the empty state; the join start and the card rules.
#include <orv/core/project.hpp>

#include <imgui.h>
#include <imgui_internal.h>

#include <fmt/format.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "orv/app/capture_flow.hpp"
#include "orv/app/export_join.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/library_panel.hpp"
#include "orv/app/platform.hpp"
#include "orv/app/ui_kit.hpp"

namespace lumivo::library {
namespace fs = std::filesystem;
namespace core = orv::core;

// ---- the rules ----

CardGrid card_grid(float available) {
  // One gap is added because the last card has none after it, so n cards take n equal steps of
  // card plus gap. A step is at least 248 px: when available plus the gap is 1000, floor(1000 /
  // 248) gives 4 columns.
  const float n = std::floor((available + kCardGap) / 248.0f);
  std::size_t columns = 1;
  // NaN and anything up to one keep the single column, so columns is never zero and draw_card_rows
  // can step by it. The cap comes before the cast, because converting a float too large for the
  // integer type is undefined.
  if (!std::isnan(n) && n > 1) columns = n >= 1e6f ? 1000000 : static_cast<std::size_t>(n);
  const float c = static_cast<float>(columns);
  // The gaps between the columns are taken off first and the rest is shared equally, so the cards
  // fill the width exactly. With 4 columns that is 3 gaps.
  return {columns, (available - (c - 1) * kCardGap) / c};
}

std::string length_caption(double seconds) {
  // NaN needs its own test, since std::max would return it unchanged here. Negative lengths become
  // zero.
  const double clamped = std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
  const double whole = std::floor(std::min(clamped, 1e15));
  const auto s = static_cast<std::uint64_t>(whole);
  // Fractions are dropped and minutes are not split into hours: 75.9 gives 1:15 and 3600 gives
  // 60:00.
  return fmt::format("{}:{:02}", s / 60, s % 60);
}

std::size_t join_aspect_choice(core::AspectPreset aspect) {
  for (std::size_t i = 0; i < kJoinAspects.size(); ++i)
    if (kJoinAspects[i] == aspect) return i;
  // An aspect that is not among the join choices falls back to the first one.
  return 0;
}

// Numbers start at 1 and follow the order of picking, which is also the order the clips are handed
// to the join. None means the card is not picked.
std::optional<std::size_t> pick_number(const JoinState& join, const fs::path& dir) {
  for (std::size_t i = 0; i < join.picks.size(); ++i)
    if (join.picks[i] == dir) return i + 1;
  return std::nullopt;
}

void toggle_pick(JoinState& join, const fs::path& dir) {
  // The first pick also sets the output aspect from its project. If the project does not load, the
  // earlier choice stays and the folder is picked anyway. Emptying the list and picking again sets
  // the aspect anew.
  if (join.picks.empty()) {
    if (auto project = core::project::load(dir)) join.aspect_choice = join_aspect_choice(project->edit.aspect);
    join.picks.push_back(dir);
    return;
  }
  auto it = std::find(join.picks.begin(), join.picks.end(), dir);
  if (it != join.picks.end())
    join.picks.erase(it);
  else
    join.picks.push_back(dir);
}

// Decides what a click on a card means and returns the folder only when the project should open.
// Without a join it opens, while clips are being chosen it toggles the pick, and once a job exists
// the picks stay fixed.
std::optional<fs::path> primary_click(std::optional<JoinState>& join, const fs::path& dir) {
  if (!join) return dir;
  if (join->job) {
    // A job without a result slot or without an outcome counts as running, and clicks do nothing
    // then. After it ends, in success or failure, cards open again although the dialog is still
    // up.
    if (!join->job->result || !join->job->result->get()) return std::nullopt;
    return dir;
  }
  toggle_pick(*join, dir);
  return std::nullopt;
}

// A join needs at least two clips, and an existing job, even a finished one, blocks a second start
// from the same state.
bool can_start(const JoinState& join) { return !join.job && join.picks.size() >= 2; }

std::string join_status(const JoinState& join) {
  if (!join.job) {
    if (join.picks.empty()) return i18n::tr("join-hint");
    return i18n::tr_args("join-count", {{"count", std::to_string(join.picks.size())}});
  }
  // The outcome has three states: none while the job runs, an error when it failed, and a path
  // when it is done. The order of the checks below follows from that, as the inner value may be
  // read only once the outer one exists.
  const std::optional<JobOutcome> outcome = join.job->result ? join.job->result->get() : std::nullopt;
  if (!outcome) {
    const std::uint32_t p = join.job->progress ? join.job->progress->load() : 0;
    // Progress counts in ten-thousandths, so 2500 shows as 25 percent.
    const float percent = static_cast<float>(p) / 10000.0f * 100.0f;
    return i18n::tr_args("ex-running", {{"percent", fmt::format("{:.0f}", percent)}});
  }
  if (!*outcome) return i18n::tr_args("ex-failed", {{"error", outcome->error()}});
  return i18n::tr("join-done");
}

namespace {

// Handed to the join job by start_join so that the job can ask the shell for a new frame without
// knowing the shell.
struct ShellRepaint : export_::UiContext {
  void request_repaint() override { shell::request_repaint(); }
};

constexpr std::uint32_t kAccent = 0x9D8CFF;

ImU32 col(std::uint32_t hex) { return ui_kit::to_imgui(ui_kit::rgb(hex)); }

float text_width(ImFont* f, float px, std::string_view text) {
  return f->CalcTextSizeA(px, FLT_MAX, 0.0f, text.data(), text.data() + text.size()).x;
}

// RightToLeft needs a width before the widget is drawn. Icon, kind and height must be the same as
// in the following text_button call, or the button will not end where the row expects it.
float button_width(std::string_view text, bool has_icon, ui_kit::ButtonKind kind, float height = 32) {
  const auto m = ui_kit::text_button_metrics(height);
  return ui_kit::text_button_width(
      text_width(ui_kit::font(ui_kit::button_kind_weight(kind), m.font_px), m.font_px, text), has_icon, height,
      std::nullopt);
}

// A row laid out from its right edge: each widget is placed left of the previous one,
// vertically centred in the row, with the style's item spacing between them.
class RightToLeft {
 public:
  RightToLeft(float left, float right, float top, float height, float spacing)
      : left_(left), right_(right), top_(top), height_(height), spacing_(spacing) {}
  // Moves the cursor to where a widget of that size goes.
  void place(float w, float h) {
    // The spacing is taken off after placing, ready for the next widget. With the right edge at
    // 500, a 100 px widget goes to 400 and the next one ends at 392 for 8 px spacing. A 26 px
    // widget in a 32 px row sits 3 px down.
    right_ -= w;
    ImGui::SetCursorScreenPos(ImVec2(right_, top_ + (height_ - h) / 2));
    right_ -= spacing_;
  }
  float right() const { return right_; }
  // Ends the row: the layout continues below it.
  void end() const {
    // place leaves the cursor at the last widget, so it goes back to the row's start and one item
    // takes the full row height.
    ImGui::SetCursorScreenPos(ImVec2(left_, top_));
    ImGui::Dummy(ImVec2(0, height_));
  }

 private:
  float left_, right_, top_, height_, spacing_;
};

// Text wrapped at width, reserved as one item.
void wrapped_text(std::string_view text, float px, std::uint8_t weight, std::uint32_t hex, float width) {
  ImFont* f = ui_kit::font(weight, px);
  const char* b = text.data();
  const char* e = b + text.size();
  const ImVec2 size = f->CalcTextSizeA(px, FLT_MAX, width, b, e);
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImGui::GetWindowDrawList()->AddText(f, px, at, col(hex), b, e, width);
  // The minimum size keeps a line's height reserved even for an empty text, so the rows below do
  // not move up.
  ImGui::Dummy(ImVec2(std::max(1.0f, size.x), std::max(px, size.y)));
}

// The pixel size of a PNG from its header; none for anything else.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  unsigned char h[24];
  // The first 24 bytes are enough: an 8-byte signature, the first chunk's length and type, then
  // width and height. A missing or shorter file fails the read.
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return std::nullopt;
  static constexpr unsigned char kSig[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!std::equal(kSig, kSig + 8, h)) return std::nullopt;
  auto be = [&](int i) {
    // PNG stores integers with the highest byte first, so the bytes 00 00 02 80 give 640. Each of
    // the first three is widened before its shift, so no shift happens in a signed int.
    return std::uint32_t{h[i]} << 24 | std::uint32_t{h[i + 1]} << 16 | std::uint32_t{h[i + 2]} << 8 | h[i + 3];
  };
  return std::pair{be(16), be(20)};
}

// The cover of a card: the cached texture with its pixel size (read once per texture).
std::optional<ui_kit::Texture> cover_texture(App& app, const fs::path& thumb, float w, float h) {
  auto id = thumbnail_texture(app, thumb);
  if (!id) return std::nullopt;
  // The map outlives the frame, so the file header is not read again each time a card is drawn.
  static std::map<ImTextureID, std::pair<std::uint32_t, std::uint32_t>> sizes;
  auto it = sizes.find(*id);
  if (it == sizes.end()) {
    // When the header cannot be read, the card's own size stands in. It is stored like a real
    // size, so the file is not tried again for this texture.
    auto size = png_size(thumb).value_or(std::pair{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)});
    it = sizes.emplace(*id, size).first;
  }
  return ui_kit::Texture{*id, it->second.first, it->second.second};
}

void open_exports_folder(const fs::path& library_dir) {
  const fs::path exports = library_dir / "Exports";
  // With an error_code, a folder that exists or cannot be created does not throw out of the frame.
  // The folder is created first so that a library without exports still has one to show.
  std::error_code ec;
  fs::create_directories(exports, ec);
  platform::start_detached("xdg-open", {exports.string()});
}

void empty_state() {
  ImGui::Dummy(ImVec2(0, 60));
  const float width = ImGui::GetContentRegionAvail().x;
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ui_kit::icon(ui_kit::Icon::Film, {at.x + (width - 32) / 2, at.y, 32, 32}, 32, ui_kit::rgb(0x8E8E93));
  ImGui::Dummy(ImVec2(32, 32 + 6));
  const std::string text = i18n::tr("home-empty");
  ImFont* f = ui_kit::font(ui_kit::kRegular, 13);
  const ImVec2 size = f->CalcTextSizeA(13, FLT_MAX, width, text.data(), text.data() + text.size());
  const ImVec2 t = ImGui::GetCursorScreenPos();
  // The text is centred as one block from its measured width. The lower bound keeps a text as wide
  // as the panel from starting left of it.
  ImGui::GetWindowDrawList()->AddText(f, 13, ImVec2(t.x + std::max(0.0f, (width - size.x) / 2), t.y), col(0x8E8E93),
                                      text.data(), text.data() + text.size(), width);
  ImGui::Dummy(ImVec2(size.x, size.y));
}

}  // namespace

// ---- the panel ----

void framed(const std::function<void(float)>& body) {
  // Draws a rounded panel behind content whose height is not known in advance. body runs exactly
  // once, before this returns, with the inner width: 372 for a 400 px panel. Callers rely on that
  // to carry results out through captured variables.
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 top = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  dl->ChannelsSplit(2);
  // The content goes to the upper channel first. The background is added to the lower one
  // afterwards, when its height is known, and still ends up behind. ImGui does not nest splits on
  // one draw list, so body must not split this one itself.
  dl->ChannelsSetCurrent(1);
  ImGui::SetCursorScreenPos(ImVec2(top.x + 14, top.y + 8));
  // The body's available width ends at the right margin.
  ImGuiWindow* win = ImGui::GetCurrentWindow();
  // Both limits are saved because they belong to the whole window. Without restoring them,
  // everything below the panel would wrap and align to the narrower width.
  const float work_right = win->WorkRect.Max.x;
  const float content_right = win->ContentRegionRect.Max.x;
  win->WorkRect.Max.x = top.x + width - 14;
  win->ContentRegionRect.Max.x = top.x + width - 14;
  ImGui::BeginGroup();
  body(std::max(0.0f, width - 28));
  ImGui::EndGroup();
  win->WorkRect.Max.x = work_right;
  win->ContentRegionRect.Max.x = content_right;
  // The group has just become the last item, so its lower edge is where the content ended. 8 px of
  // padding match the top.
  const float bottom = ImGui::GetItemRectMax().y + 8;
  dl->ChannelsSetCurrent(0);
  dl->AddRectFilled(top, ImVec2(top.x + width, bottom), col(0x2C2C2E), 10);
  dl->ChannelsMerge();
  ImGui::SetCursorScreenPos(top);
  // One item covers the panel plus 14 px of space below it, so the layout goes on from the panel's
  // left edge and not from the inset.
  ImGui::Dummy(ImVec2(width, bottom - top.y + 14));
}

void draw_header(App& app) {
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  constexpr float kRow = 32;
  ImFont* title_font = ui_kit::font(ui_kit::kSemiBold, 15);
  ImGui::GetWindowDrawList()->AddText(title_font, 15, ImVec2(at.x, at.y + (kRow - 15) / 2), col(0xF5F5F7),
                                      i18n::tr("home-projects").c_str());
  // Widgets are placed from the right, so the first one below is the rightmost.
  RightToLeft row(at.x, at.x + width, at.y, kRow, ImGui::GetStyle().ItemSpacing.x);

  const std::string exports = i18n::tr("home-open-exports");
  row.place(button_width(exports, true, ui_kit::ButtonKind::Secondary), kRow);
  if (ui_kit::text_button(exports, ui_kit::Icon::FolderOpen, ui_kit::ButtonKind::Secondary, kRow).clicked)
    open_exports_folder(app.library_dir);

  // Joining is offered only when there are two projects to join and no join is open.
  if (!app.join && app.entries.size() >= 2) {
    const std::string join = i18n::tr("join-clips");
    row.place(button_width(join, true, ui_kit::ButtonKind::Secondary), kRow);
    if (ui_kit::text_button(join, ui_kit::Icon::Film, ui_kit::ButtonKind::Secondary, kRow).clicked)
      app.join = JoinState{};
  }

  row.place(220, 32);
  ui_kit::search_field(app.library_search, i18n::tr("home-search"), 220);
  row.end();
}

// Needs app.join to be set. It returns what the user asked for instead of acting on it, because
// join refers into app.join and resetting that here would leave the reference dangling.
JoinRequests draw_join_dialog(App& app) {
  JoinRequests req;
  JoinState& join = *app.join;
  const float width = ImGui::GetContentRegionAvail().x;
  const float spacing = ImGui::GetStyle().ItemSpacing.x;
  wrapped_text(join_status(join), 13, ui_kit::kRegular, 0xF5F5F7, width);
  ImGui::Dummy(ImVec2(0, 8));

  const ImVec2 at = ImGui::GetCursorScreenPos();
  RightToLeft row(at.x, at.x + width, at.y, 32, spacing);
  const std::string cancel = i18n::tr("home-cancel");
  // Read once, so the branches below agree with each other even if the job ends during this frame.
  const std::optional<JobOutcome> outcome =
      join.job && join.job->result ? join.job->result->get() : std::optional<JobOutcome>{};
  // Three rows are possible: start, cancel and aspect before a job exists, cancel alone while it
  // runs, and close, plus show on success, after it ended.
  if (!join.job) {
    const std::string start = i18n::tr("join-start");
    row.place(button_width(start, false, ui_kit::ButtonKind::Primary), 32);
    ImGui::BeginDisabled(!can_start(join));
    if (ui_kit::text_button(start, std::nullopt, ui_kit::ButtonKind::Primary, 32).clicked && can_start(join))
      req.start = true;
    ImGui::EndDisabled();
    row.place(button_width(cancel, false, ui_kit::ButtonKind::Plain), 32);
    if (ui_kit::text_button(cancel, std::nullopt, ui_kit::ButtonKind::Plain, 32).clicked) req.close = true;
    // The labels are translated on first use and kept. Their order has to follow kJoinAspects,
    // since the chosen index is later used to look up the aspect there.
    static const std::array<std::string, 4> kLabels{i18n::tr("ed-aspect-wide"), i18n::tr("ed-aspect-vertical"),
                                                    i18n::tr("ed-aspect-square"), i18n::tr("ed-aspect-portrait")};
    static constexpr std::array<bool, 4> kEnabled{true, true, true, true};
    row.place(200, 26);
    // The index is brought into range before the control reads it.
    if (join.aspect_choice >= kLabels.size()) join.aspect_choice = 0;
    ui_kit::segmented("join-aspect", join.aspect_choice, kLabels, 200, 26, kEnabled);
  } else if (!outcome) {
    row.place(button_width(cancel, false, ui_kit::ButtonKind::Secondary), 32);
    if (ui_kit::text_button(cancel, std::nullopt, ui_kit::ButtonKind::Secondary, 32).clicked) {
      // This only sets the flag the job was given. The dialog closes at once and does not wait for
      // the job to stop.
      if (join.job->cancel) join.job->cancel->store(true);
      req.close = true;
    }
  } else {
    const std::string close = i18n::tr("qs-close");
    row.place(button_width(close, false, ui_kit::ButtonKind::Plain), 32);
    if (ui_kit::text_button(close, std::nullopt, ui_kit::ButtonKind::Plain, 32).clicked) req.close = true;
    // Only a successful outcome holds a path, so the show button is limited to it. The two stars
    // unwrap first the optional, then the result.
    if (*outcome) {
      const std::string show = i18n::tr("ex-show");
      row.place(button_width(show, true, ui_kit::ButtonKind::Secondary), 32);
      if (ui_kit::text_button(show, ui_kit::Icon::FolderOpen, ui_kit::ButtonKind::Secondary, 32).clicked)
        app::frame_seams().reveal_in_explorer(**outcome);
    }
  }
  row.end();
  return req;
}

// Call only with app.join set and can_start true, as draw checks. The job is stored in the join
// state, which switches the dialog to its running row on the next frame.
void start_join(App& app) {
  JoinState& join = *app.join;
  const fs::path output =
      app::free_output_path(app.held_outputs, app.library_dir / "Exports", i18n::tr("join-file"), "", "mp4");
  const export_::ExportSettings settings{1080, 60, export_::ExportQuality::Social, export_::ExportFormat::Mp4};
  // The index is limited to the last entry, so the lookup stays in the array whatever
  // aspect_choice holds.
  const core::AspectPreset aspect = kJoinAspects[std::min<std::size_t>(join.aspect_choice, kJoinAspects.size() - 1)];
  JobHandles handle = export_::spawn_join(join.picks, output, settings, aspect, std::make_shared<ShellRepaint>());
  // This must come before the move below, which takes handle.result away.
  app::hold_output(app.held_outputs, output, handle.result);
  join.job = std::move(handle);
}

// Has to run inside the card's open popup, which CloseCurrentPopup then closes. Nothing is deleted
// here: the entry is only noted in pending_delete.
void card_menu(App& app, const LibraryEntry& entry) {
  if (ImGui::Button(i18n::tr("home-delete").c_str())) {
    app.pending_delete = entry;
    ImGui::CloseCurrentPopup();
  }
}

void draw_card_row(App& app, std::span<const LibraryEntry> row, float w, std::optional<fs::path>& open) {
  // The cover is 16:9 and 46 px below it hold name and date, so a 320 px card is 180 + 46 = 226 px
  // high.
  const float h = w * 9.0f / 16.0f;
  const ImVec2 start = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImFont* name_font = ui_kit::font(ui_kit::kMedium, 13);
  ImFont* date_font = ui_kit::font(ui_kit::kRegular, 12);
  ImFont* badge_font = ui_kit::font(ui_kit::kSemiBold, 13);
  for (std::size_t i = 0; i < row.size(); ++i) {
    const LibraryEntry& e = row[i];
    const float x = start.x + static_cast<float>(i) * (w + kCardGap);
    const float y = start.y;
    ImGui::SetCursorScreenPos(ImVec2(x, y));
    // The folder is part of the ID, so two projects with the same name still get separate buttons
    // and menus.
    ImGui::PushID(e.dir.c_str());
    const std::string label = e.name + "##card";
    // One button covers cover and text alike. The hover test and the context menu below refer to
    // the last item, so no other item may come between them and this button.
    const bool clicked = ImGui::InvisibleButton(label.c_str(), ImVec2(w, h + 46));
    const bool hovered = ImGui::IsItemHovered();
    if (hovered) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    if (ImGui::BeginPopupContextItem("card-menu")) {
      card_menu(app, e);
      ImGui::EndPopup();
    }

    std::optional<ui_kit::Texture> cover;
    if (e.thumb) cover = cover_texture(app, *e.thumb, w, h);
    ui_kit::cover_image({x, y, w, h}, cover, 10);
    ui_kit::image_caption(ImVec2(x + w - 8, y + h - 8), length_caption(e.duration));

    // Read before the click is handled at the end of the loop, so a new pick shows its number from
    // the next frame on.
    const std::optional<std::size_t> number = app.join ? pick_number(*app.join, e.dir) : std::nullopt;
    if (number || hovered) dl->AddRect(ImVec2(x + 1, y + 1), ImVec2(x + w - 1, y + h - 1), col(kAccent), 9, 0, 2);
    if (number) {
      dl->AddCircleFilled(ImVec2(x + 22, y + 22), 13, col(kAccent), 32);
      const std::string k = std::to_string(*number);
      const ImVec2 ks = badge_font->CalcTextSizeA(13, FLT_MAX, 0.0f, k.c_str());
      dl->AddText(badge_font, 13, ImVec2(x + 22 - ks.x / 2, y + 22 - ks.y / 2), col(0x1C1C1E), k.c_str());
    }

    // The name wraps at the card's width; the lines that fit above the date show.
    const float name_top = y + h + 8;
    // floor(20 / 13) is 1, so one 13 px line is shown and the wrapped rest of a long name is
    // clipped before it reaches the date.
    const float name_bottom = name_top + 13 * std::max(1.0f, std::floor(20.0f / 13.0f));
    const ImVec4 clip(x, name_top, x + w, name_bottom);
    dl->AddText(name_font, 13, ImVec2(x, name_top), col(0xF5F5F7), e.name.data(), e.name.data() + e.name.size(), w,
                &clip);
    const std::string date = platform::format_date(e.created_unix);
    dl->AddText(date_font, 12, ImVec2(x, y + h + 28), col(0x8E8E93), date.data(), date.data() + date.size());

    if (clicked)
      if (auto dir = primary_click(app.join, e.dir)) open = std::move(*dir);
    ImGui::PopID();
  }
  ImGui::SetCursorScreenPos(start);
  ImGui::Dummy(ImVec2(0, h + 46));
}

std::optional<fs::path> draw_card_rows(App& app, std::span<const LibraryEntry> entries) {
  std::optional<fs::path> open;
  const float W = ImGui::GetContentRegionAvail().x;
  const CardGrid grid = card_grid(W);
  // Has to equal the height draw_card_row reserves. Otherwise the scroll length would change as
  // rows enter and leave the view.
  const float row_h = grid.card_width * 9.0f / 16.0f + 46;
  for (std::size_t first = 0; first < entries.size(); first += grid.columns) {
    // The last row may be short: 10 entries in 4 columns give rows of 4, 4 and 2.
    const std::size_t n = std::min(grid.columns, entries.size() - first);
    const ImVec2 at = ImGui::GetCursorScreenPos();
    // Rows outside the scroll area's view take their place only.
    if (ImGui::IsRectVisible(at, ImVec2(at.x + W, at.y + row_h)))
      draw_card_row(app, entries.subspan(first, n), grid.card_width, open);
    else
      ImGui::Dummy(ImVec2(0, row_h));
    ImGui::Dummy(ImVec2(0, kRowGap));
  }
  return open;
}

void draw(App& app) {
  // Vertical spacing is zero for the whole panel, so the gaps between its parts are just the
  // explicit Dummy items. Horizontal spacing stays, as the rows use it.
  ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(ImGui::GetStyle().ItemSpacing.x, 0));
  if (home::usage_notice_due(std::getenv("ORV_ANALYTICS_URL"), app.usage_prefs)) home::draw_usage_notice(app);

  draw_header(app);
  ImGui::Dummy(ImVec2(0, 14));

  if (app.join) {
    JoinRequests req;
    framed([&](float) { req = draw_join_dialog(app); });
    // The requests are handled after the frame is closed, when no reference into app.join is in
    // use any more. Starting comes before closing, as start_join needs the state that reset drops.
    if (req.start && can_start(*app.join)) start_join(app);
    if (req.close) app.join.reset();
  }

  // The filtered list has to live until the grid is drawn, because the rows are spans into it.
  const std::vector<LibraryEntry> shown = filter(app.entries, app.library_search);
  if (shown.empty()) {
    empty_state();
  } else {
    std::optional<fs::path> open;
    if (ImGui::BeginChild("##cards", ImVec2(0, 0), false)) open = draw_card_rows(app, shown);
    // ImGui wants EndChild even when BeginChild returned false, so it stands outside the
    // condition.
    ImGui::EndChild();
    // Opening waits until all rows are drawn and the child window is closed, so app does not
    // change under the loop.
    if (open) editor::open_project(app, *open);
  }
  ImGui::PopStyleVar();
}

}  // namespace lumivo::library
