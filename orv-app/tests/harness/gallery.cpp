/*
 * Runs a window that shows the kit's widgets and writes down, frame by frame, where they are and
 * what the input did to them. Each ui() call draws the widgets, gathers their responses in a local
 * record and publishes it to the shared GalleryRecord under its mutex. Control comes back through
 * the same record: its flags make logic() close the window and ui() keep repainting. run_gallery()
 * prepares fonts and theme before it creates the Gallery, and the record passed in has to outlive
 * the run.
 */
#include "gallery.hpp"

#include <imgui.h>

#include <variant>

#include "orv/app/app.hpp"
#include "orv/app/fonts.hpp"

namespace lumivo::test {
namespace {

// Turns ImGui's coordinates into window ones: with the viewport at (100, 50), a widget at (116,
// 66) is stored as (16, 16). The stored place then holds wherever the window stands.
ui_kit::Box relative(ui_kit::Box b) {
  ImVec2 origin = ImGui::GetMainViewport()->Pos;
  return {b.x - origin.x, b.y - origin.y, b.w, b.h};
}

}  // namespace

void Gallery::logic(shell::Frame& frame) {
  if (record_.close) frame.send(shell::cmd::Close{});
}

void Gallery::ui(shell::Frame& frame) {
  using namespace ui_kit;
  GalleryFrame rec;
  rec.number = frame.number;
  for (const auto& k : frame.key_downs) rec.key_downs.push_back(k.key);
  // The false turns key repeat off, so holding Escape down counts as one press.
  rec.escape_pressed = ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), false);
  rec.released = ImGui::IsMouseReleased(ImGuiMouseButton_Left);
  std::map<std::string, Box> rects;
  // Rectangles are keyed by name, so each widget needs its own; a second use would overwrite the
  // first rectangle.
  auto note = [&](const std::string& name, const Response& r) {
    rects[name] = relative(r.rect);
    if (r.clicked) rec.clicked.push_back(name);
    if (r.hovered) rec.hovered.push_back(name);
    if (r.pressed) rec.held.push_back(name);
  };

  ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos);
  ImGui::SetNextWindowSize(vp->Size);
  // Three style values are pushed here, and the PopStyleVar(3) after End() has to match that
  // count.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0);
  ImGui::Begin("gallery", nullptr,
               ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                   ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoBackground);
  note("panel", floating_panel());

  note("primary", text_button("Primary", std::nullopt, ButtonKind::Primary, 30));
  ImGui::SameLine();
  note("secondary", text_button("Secondary", std::nullopt, ButtonKind::Secondary, 30));
  ImGui::SameLine();
  note("plain", text_button("Plain", std::nullopt, ButtonKind::Plain, 30));
  ImGui::SameLine();
  note("danger", text_button("Danger", std::nullopt, ButtonKind::Danger, 30));

  note("record", text_button("Record", Icon::RecordDot, ButtonKind::Record, 44));
  ImGui::SameLine();
  ImGui::BeginDisabled();
  note("disabled", text_button("Disabled", std::nullopt, ButtonKind::Primary, 44));
  ImGui::EndDisabled();

  note("icon-settings", icon_button(Icon::Settings, "Settings", {32, 16, kTransparent, rgb(0xF5F5F7), 7}));
  ImGui::SameLine();
  note("icon-close", icon_button(Icon::X, "Close", {32, 16, rgb(0x2C2C2E), rgb(0xF5F5F7), 16}));
  ImGui::SameLine();
  note("small-mic", small_button("Mic", Icon::Mic, false, 64, 56));
  ImGui::SameLine();
  note("small-accent", small_button("Camera", Icon::Video, true, 64, 56));

  Response sw = switch_(switch_on_, "switch");
  note("switch", sw);
  rec.switch_changed = sw.changed;
  // Read after switch_() has run, so a click shows its new state in the same frame's record.
  rec.switch_on = switch_on_;
  ImGui::SameLine();
  ImGui::BeginGroup();
  ImGui::PushItemWidth(240);
  toggle_row("Countdown", std::string_view("3 s"), countdown_);
  ImGui::PopItemWidth();
  ImGui::EndGroup();

  static const std::vector<std::string> options{"30 fps", "Off", "60 fps"};
  static const bool enabled[] = {true, false};
  // Taken before the strip is drawn, because drawing moves the cursor and no response with a
  // rectangle is used here.
  ImVec2 strip = ImGui::GetCursorScreenPos();
  segmented("fps", segment_, options, 200, 24, enabled);
  rects["segmented"] = relative(Box{strip.x, strip.y, 200, 28});
  rec.segment = segment_;

  note("row-selected", list_row("Display 1", std::string_view("1920 × 1080"), true, 200));
  ImGui::SameLine();
  note("row-plain", list_row("Terminal", std::nullopt, false, 200));

  note("search", search_field(search_, "Search projects", 200));
  ImGui::SameLine();
  ImGui::BeginGroup();
  title("Title text");
  caption("Caption text");
  ImGui::EndGroup();

  ImVec2 p = ImGui::GetCursorScreenPos();
  cover_image({p.x, p.y, 96, 54}, std::nullopt, 8);
  image_caption(ImVec2(p.x + 96 - 4, p.y + 54 - 4), "0:42");
  ImGui::End();
  ImGui::PopStyleVar(3);
  end_frame(frame);
  // Scanned after end_frame(), so that a window move requested there is counted too.
  for (const auto& c : frame.commands) rec.start_move |= std::holds_alternative<shell::cmd::StartMove>(c);
  if (record_.keep_repainting) frame.request_repaint();

  // Locked only once drawing is over, so a reader waits briefly and sees the rectangles together
  // with the frame they belong to.
  std::lock_guard lock(record_.mutex);
  if (frame.x11_window) record_.window = *frame.x11_window;
  record_.rects = std::move(rects);
  record_.frames.push_back(std::move(rec));
}

shell::Options gallery_options() {
  shell::Options o;
  o.title = "Lumivo gallery";
  o.app_id = "LumivoGallery";
  o.inner_size = {440, 420};
  o.decorated = false;
  o.resizable = false;
  return o;
}

orv::Result<void> run_gallery(GalleryRecord& record) {
  return shell::run("Lumivo gallery", gallery_options(), [&](shell::Context& ctx) {
    // Has to come first: the theme call below takes its style from the current ImGui context.
    ImGui::SetCurrentContext(ctx.imgui);
    fonts::install("×");
    app::apply_theme(ImGui::GetStyle());
    return std::make_unique<Gallery>(record);
  });
}

}  // namespace lumivo::test
