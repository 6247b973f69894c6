// Window roles: the table, the application of a role and the checks after it.
#include "orv/app/roles.hpp"

#include <orv/base/log.hpp>

#include <algorithm>
#include <array>

namespace lumivo {
namespace app {
namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

using shell::WindowLevel;
using std::chrono::milliseconds;

constexpr std::size_t kAreaPickerMode = 2;  // AppMode's case of the area picker
// Serves as a limit and as a mark for "finished": setting role_corrections to it stops further
// checks for the current role.
constexpr std::uint32_t kMaxCorrections = 30;

// The clamp keeps a window larger than the monitor at the edge: 1920 and 1200 give 360, while 200
// and 260 give 0.
float centred(float outer, float inner) { return std::max((outer - inner) / 2.0f, 0.0f); }

// Must name the same roles that role_geometry marks as decorated, because the later checks rely on
// this function instead of the stored geometry.
bool decorated_role(WindowRole r) { return r == kRoleHome || r == kRoleEditor; }

}  // namespace

// The role's numeric value is the index, so the names must stand in the order of the enumerators.
// Values past the table give "Unknown".
std::string_view role_name(WindowRole role) {
  static constexpr std::array<std::string_view, 8> names{"Home",   "Countdown",  "RecordBar", "QuickShare",
                                                         "Editor", "AreaPicker", "SourceBar", "SourcePicker"};
  return role < names.size() ? names[role] : "Unknown";
}

RoleGeometry role_geometry(WindowRole role, shell::Size monitor) {
  float W = monitor.w, H = monitor.h;
  // One unusable dimension replaces both, so 2560x0 is treated as 1920x1080.
  if (W <= 0 || H <= 0) W = 1920, H = 1080;
  RoleGeometry g;
  switch (role) {
    case kRoleHome:
      // Leaves a margin on small monitors and caps the size on large ones. 1920x1080 gives
      // 1200x780 at (360, 150); 1280x720 gives 1200x640 at (40, 40).
      g.size = {std::min(W - 40, 1200.0f), std::min(H - 80, 780.0f)};
      g.pos = {centred(W, g.size.w), centred(H, g.size.h)};
      g.decorated = g.resizable = true;
      g.level = WindowLevel::Normal;
      break;
    case kRoleCountdown:
      g.size = {260, 236};
      g.pos = {centred(W, 260), centred(H, 236)};
      break;
    case kRoleRecordBar:
      g.size = {236, 50};
      g.pos = {(W - 236) / 2, H - 146};
      g.focus = false;
      break;
    case kRoleQuickShare:
      g.size = {340, 370};
      g.pos = {24, std::max(H - 442, 0.0f)};
      break;
    case kRoleEditor:
      g.size = {std::min(W - 40, 1440.0f), std::min(H - 80, 900.0f)};
      // Sits 20 above the centre: on 1920x1080 the window is 1440x900 at (240, 70).
      g.pos = {centred(W, g.size.w), std::max(centred(H, g.size.h) - 20, 0.0f)};
      g.decorated = g.resizable = true;
      g.level = WindowLevel::Normal;
      break;
    case kRoleAreaPicker:
      g.size = {W, H};
      g.pos = {0, 0};
      g.focus = false;
      break;
    case kRoleSourceBar:
      g.size = {810, 64};
      g.pos = {std::max((W - 810) / 2, 0.0f), H - 160};
      break;
    case kRoleSourcePicker:
    default: {
      // The height is held between 120 and 420 before 64 is added. A monitor height of 1080 gives
      // 484 with y at 500; a height of 300 gives 184 with y at 20.
      float p = std::max(std::min(H - 224, 420.0f), 120.0f) + 64;
      g.size = {810, p};
      g.pos = {std::max((W - 810) / 2, 0.0f), std::max(H - p - 96, 0.0f)};
      break;
    }
  }
  return g;
}

// Works in two phases. A new role sends its whole set of window commands and returns; later calls
// with the same role compare the window with what was asked and send at most one kind of
// correction per call.
void apply_window_role_at(App& app, shell::Frame& frame, WindowRole role, Instant now) {
  namespace cmd = shell::cmd;
  if (role != app.role) {
    RoleGeometry g = role_geometry(role, frame.monitor);
    if (logger().should_log(spdlog::level::info)) {
      std::string previous = app.role == kNoRole ? std::string("None") : fmt::format("Some({})", role_name(app.role));
      logger().info("window role {} -> {}", previous, role_name(role));
    }
    // Read before role and role_frame are overwritten below. A role_frame of 2 means placed over a
    // display, 1 decorated and 0 undecorated.
    bool was_placed = app.role != kNoRole && app.role_frame == 2;
    if (app.mode.index() != kAreaPickerMode) {
      // Takes back the fullscreen state that the placement may have set, ahead of the new size and
      // position.
      if (was_placed && frame.x11_window) leave_display_placement(*frame.x11_window);
      app.role_applied_at = now;
      app.role_size = g.size;
      app.role_pos = g.pos;
      app.role_level = g.level;
      app.role_frame = g.decorated ? 1 : 0;
      app.role_corrections = 0;
      app.role = role;
      frame.send(cmd::Minimized{false});
      frame.send(cmd::Maximized{false});
      frame.send(cmd::Decorations{g.decorated});
      frame.send(cmd::Resizable{g.resizable});
      frame.send(cmd::Level{g.level});
      frame.send(cmd::InnerSize{g.size});
      frame.send(cmd::OuterPosition{g.pos});
      if (role != kRoleRecordBar) frame.send(cmd::Focus{});
      frame.request_repaint_after(0.030);
    } else {
      app.role_applied_at = now;
      app.role_frame = 2;
      // The native placement is not to be corrected towards a role size, so the checks are
      // switched off from the start.
      app.role_corrections = kMaxCorrections;
      app.role = role;
      frame.send(cmd::Maximized{false});
      frame.send(cmd::Decorations{false});
      frame.send(cmd::Level{WindowLevel::AlwaysOnTop});
      if (const auto* pick = std::get_if<AreaPick>(&app.mode.value)) {
        // SDL learns the new size too: a placement it does not make leaves it drawing the old one.
        const auto& d = pick->display;
        if (d.width > 0 && d.height > 0) {
          frame.send(cmd::InnerSize{{static_cast<float>(d.width), static_cast<float>(d.height)}});
          frame.send(cmd::OuterPosition{{static_cast<float>(d.x), static_cast<float>(d.y)}});
        }
        if (auto window = main_window()) place_over_display(*window, d);
      }
    }
    return;
  }

  if (app.role_frame == 2 || app.role_corrections >= kMaxCorrections) return;
  auto since = now - app.role_applied_at;
  // Gives the last commands 60 ms to show up in the frame's state. Each correction restarts this
  // wait through role_applied_at.
  if (since < milliseconds(60)) {
    frame.request_repaint_after(0.060);
    return;
  }
  bool decorated = decorated_role(role);
  // Once a decorated window has been corrected, it is left alone after two seconds, so a later
  // resize by the user is not undone.
  if (decorated && app.role_corrections != 0 && since > std::chrono::seconds(2)) return;
  auto correct = [&] {
    ++app.role_corrections;
    app.role_applied_at = now;
    frame.request_repaint_after(0.060);
  };
  if (frame.state.minimized) {
    correct();
    frame.send(cmd::Minimized{false});
  } else if (frame.state.maximized && !decorated) {
    correct();
    frame.send(cmd::Maximized{false});
  } else if (app.role_size && frame.inner.w > 0 && frame.inner.h > 0 &&
             (std::abs(frame.inner.w - app.role_size->w) > 2 || std::abs(frame.inner.h - app.role_size->h) > 2)) {
    correct();
    frame.send(cmd::InnerSize{*app.role_size});
    if (app.role_pos) frame.send(cmd::OuterPosition{*app.role_pos});
  } else if (decorated) {
    // A decorated window that fits is finished, and the user may resize it from here on.
    // Undecorated windows stay under watch.
    app.role_corrections = kMaxCorrections;
  }
}

}  // namespace app

void App::apply_window_role(shell::Frame& frame, WindowRole role) {
  app::apply_window_role_at(*this, frame, role, std::chrono::steady_clock::now());
}

}  // namespace lumivo
