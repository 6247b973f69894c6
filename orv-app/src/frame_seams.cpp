// The program's table of frame seams: the recorder, the export job, the shortcut manager,
// the tray, the window roles, the device upkeep, the window calls over the shell's viewport
// commands and X, GL textures.
#include "orv/app/frame_seams.hpp"

#include <orv/capture/screen.hpp>

#include <SDL2/SDL_opengl.h>

#include <system_error>
#include <thread>

#include "main_window_x11.hpp"
#include "orv/app/app.hpp"
#include "orv/app/platform.hpp"
#include "orv/app/roles.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/tray.hpp"

namespace lumivo::app {
namespace {

// Handed to the export job as a shared pointer, so it lives as long as the job holds it and lets
// the job wake the UI.
struct ShellRepaint : export_::UiContext {
  void request_repaint() override { shell::request_repaint(); }
};

}  // namespace

// Fills each entry with the real implementation. The frame code calls through this table, so
// replacing an entry redirects its callers without touching them.
FrameSeams default_frame_seams() {
  FrameSeams s;
  // A steady clock never runs backwards, so countdown deadlines and idle times are unaffected by
  // changes to the system time.
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.start_recorder = [](orv::capture::RecorderOptions o) { return orv::capture::recorder::start(std::move(o)); };
  s.cancel_recorder = [](orv::capture::RecorderSession session) { orv::capture::recorder::cancel(std::move(session)); };
  s.spawn_export = [](const std::filesystem::path& folder, orv::core::Project project, orv::core::InputLog input,
                      const export_::ExportSettings& settings, const std::filesystem::path& output) {
    return export_::spawn_export(folder, std::move(project), std::move(input), settings, output,
                                 std::make_shared<ShellRepaint>());
  };
  s.exclude_own_windows = [](bool exclude) { orv::capture::screen::exclude_own_windows(exclude); };
  // A missing manager is reported as an error and not ignored, so the caller does not mark the
  // hotkey as registered.
  s.register_hotkey = [](App& app, std::uint32_t id) -> orv::Result<void> {
    if (!app.shortcut_manager) return orv::fail("no shortcut manager");
    return app.shortcut_manager->register_hotkey(id);
  };
  s.unregister_hotkey = [](App& app, std::uint32_t id) {
    if (app.shortcut_manager) app.shortcut_manager->unregister_hotkey(id);
  };
  s.close_tray = [] { return tray::close_tray(); };
  s.show_window = [](shell::Frame& frame) {
    // Focus is sent last, because a window that is not yet mapped cannot take it.
    frame.send(shell::cmd::Visible{true});
    frame.send(shell::cmd::Minimized{false});
    frame.send(shell::cmd::Focus{});
  };
  // Mapped over X with _NET_WM_USER_TIME 0, as the shortcut handler does; SDL sees the map.
  s.show_without_activating = [](shell::Frame& frame) {
    auto window = frame.x11_window ? std::optional<std::uint32_t>(*frame.x11_window) : main_window();
    mainwin::Connection x;
    // An already viewable window is left untouched. Without a window id or an X connection the
    // shell's Visible command is the fallback.
    if (window && x) {
      if (!mainwin::viewable(x, *window)) mainwin::show_without_activating(x, *window);
      return;
    }
    frame.send(shell::cmd::Visible{true});
  };
  s.apply_window_role = [](App& app, shell::Frame& frame, WindowRole r) { app.apply_window_role(frame, r); };
  s.devices_update = [](App& app, shell::Frame& frame) { devices::update(app, frame); };
  s.upload_texture = [](const shell::Image& image) { return shell::upload_texture(image); };
  s.free_texture = [](ImTextureID t) { shell::free_texture(t); };
  s.max_texture_side = [] {
    // Needs a current GL context. The value stays 0 when the query fails, and thumbnail_texture
    // then refuses every image.
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? static_cast<std::uint32_t>(side) : 0u;
  };
  s.copy_file_to_clipboard = [](const std::filesystem::path& p) { return platform::copy_file_to_clipboard(p); };
  s.reveal_in_explorer = [](const std::filesystem::path& p) { platform::reveal_in_explorer(p); };
  s.start_delete_thread = [](std::filesystem::path dir, std::optional<std::filesystem::path> exported) {
    // The std::thread constructor throws when no thread can be started; that becomes false for the
    // caller to log. Once detached, the worker cannot be joined, so it is given its own paths.
    try {
      std::thread(delete_take_thread, std::move(dir), std::move(exported)).detach();
      return true;
    } catch (const std::system_error&) {
      return false;
    }
  };
  return s;
}

FrameSeams& frame_seams() {
  // Built on the first call and kept until the program ends. Callers share this one object by
  // reference, so a changed entry holds for every later call.
  static FrameSeams seams = default_frame_seams();
  return seams;
}

}  // namespace lumivo::app
