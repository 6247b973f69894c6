// The tray's portable parts: labels, menu entries and events, the icon images, restart.
#include "orv/app/tray.hpp"

#include <orv/render/svg.hpp>

#include "main_window_x11.hpp"
#include "orv/app/app.hpp"
#include "orv/app/assets.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"

// Xlib's macros come after the App's headers.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>

namespace lumivo::tray {

std::array<std::string, 3> menu_labels(RecordShortcut shortcut) {
  return {i18n::tr("tray-open"), i18n::tr_args("tray-record", {{"shortcut", app::shortcut_label(shortcut)}}),
          i18n::tr("tray-quit")};
}

// The vector's order is the order in the menu; the ids are what events carry back. The separator
// has 4 so that 1 to 3 stay the entries with a command.
std::vector<MenuItem> menu_items(const std::array<std::string, 3>& labels) {
  return {{1, labels[0], false}, {2, labels[1], false}, {4, "", true}, {3, labels[2], false}};
}

std::optional<TrayCommand> menu_event(std::int32_t id, std::string_view event) {
  if (event != "clicked" || id < 1 || id > 3) return std::nullopt;
  // Ids 1, 2 and 3 become commands 0, 1 and 2, so the enum has to keep the order open, record,
  // quit.
  return static_cast<TrayCommand>(id - 1);
}

std::vector<std::uint8_t> rgba_to_argb_be(std::span<const std::uint8_t> rgba) {
  // Rounds down to whole pixels. The bytes 11 22 33 FF become FF 11 22 33.
  std::vector<std::uint8_t> out(rgba.size() / 4 * 4);
  for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) {
    out[i] = rgba[i + 3];
    out[i + 1] = rgba[i];
    out[i + 2] = rgba[i + 1];
    out[i + 3] = rgba[i + 2];
  }
  return out;
}

const std::vector<Pixmap>& icon_pixmaps() {
  static const std::vector<Pixmap> pixmaps = [] {
    std::vector<Pixmap> out;
    for (std::int32_t n : {16, 24, 32, 48, 64, 128, 256}) {
      auto rgba = orv::render::rasterize_svg(assets::app_icon_svg(), static_cast<std::uint32_t>(n));
      // A size that cannot be drawn is left out; the others are still offered.
      if (!rgba || rgba->size() != static_cast<std::size_t>(n) * n * 4) continue;
      out.push_back({n, n, rgba_to_argb_be(*rgba)});
    }
    return out;
  }();
  return pixmaps;
}

void restart(App& app) {
  if (!app.tray_commands) return;
  // close_tray takes the old handle out of the slot before spawn_tray stores a new one; the other
  // way round it would stop the new tray.
  close_tray();
  app.tray_commands.reset();
  app.tray_commands = spawn_tray(menu_labels(app.shortcut_index));
}

void bring_to_front() {
  auto window = app::main_window();
  if (!window) return;
  mainwin::Connection x;
  if (x && mainwin::active_window(x) == window) return;
  // X11 has no AttachThreadInput: SDL asks the window manager, which decides.
  for (Uint32 id = 1; id < 16; ++id) {
    SDL_Window* w = SDL_GetWindowFromID(id);
    if (w == nullptr) continue;
    SDL_SysWMinfo info;
    // SDL refuses to fill info unless the version is set beforehand.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(w, &info) && info.subsystem == SDL_SYSWM_X11 && info.info.x11.window == *window) {
      SDL_RaiseWindow(w);
      return;
    }
  }
}

}  // namespace lumivo::tray
