// The program's table of frame seams: the recorder, the export job, the window calls over
// the shell's viewport commands, GL textures.
//
// STAND-INS until their modules land (each marked below): the shortcut manager's calls, the
// tray's stop handle, the no-activation map and the window roles.
#include "orv/app/frame_seams.hpp"

#include <orv/capture/screen.hpp>

#include <SDL2/SDL_opengl.h>

#include <system_error>
#include <thread>

#include "orv/app/app.hpp"
#include "orv/app/platform.hpp"

namespace lumivo::app {
namespace {

struct ShellRepaint : export_::UiContext {
  void request_repaint() override { shell::request_repaint(); }
};

}  // namespace

FrameSeams default_frame_seams() {
  FrameSeams s;
  s.now = [] { return std::chrono::steady_clock::now(); };
  s.start_recorder = [](orv::capture::RecorderOptions o) { return orv::capture::recorder::start(std::move(o)); };
  s.cancel_recorder = [](orv::capture::RecorderSession session) { orv::capture::recorder::cancel(std::move(session)); };
  s.spawn_export = [](const std::filesystem::path& folder, orv::core::Project project, orv::core::InputLog input,
                      const export_::ExportSettings& settings, const std::filesystem::path& output) {
    return export_::spawn_export(folder, std::move(project), std::move(input), settings, output,
                                 std::make_shared<ShellRepaint>());
  };
  s.exclude_own_windows = [](bool exclude) { orv::capture::screen::exclude_own_windows(exclude); };
  // STAND-IN (global shortcuts): no manager is created yet, so these are never reached.
  s.register_hotkey = [](App&, std::uint32_t) -> orv::Result<void> {
    return orv::fail("global shortcuts are not built yet");
  };
  s.unregister_hotkey = [](App&, std::uint32_t) {};
  // STAND-IN (tray): no tray runs yet.
  s.close_tray = [] { return false; };
  s.show_window = [](shell::Frame& frame) {
    frame.send(shell::cmd::Visible{true});
    frame.send(shell::cmd::Minimized{false});
    frame.send(shell::cmd::Focus{});
  };
  // STAND-IN (tray): a plain map; the no-activation map is the tray's.
  s.show_without_activating = [](shell::Frame& frame) { frame.send(shell::cmd::Visible{true}); };
  // STAND-IN (window roles): the role is only remembered.
  s.apply_window_role = [](App& app, shell::Frame&, WindowRole r) { app.role = r; };
  s.devices_update = [](App& app, shell::Frame& frame) { devices::update(app, frame); };
  s.upload_texture = [](const shell::Image& image) { return shell::upload_texture(image); };
  s.free_texture = [](ImTextureID t) { shell::free_texture(t); };
  s.max_texture_side = [] {
    GLint side = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &side);
    return side > 0 ? static_cast<std::uint32_t>(side) : 0u;
  };
  s.copy_file_to_clipboard = [](const std::filesystem::path& p) { return platform::copy_file_to_clipboard(p); };
  s.reveal_in_explorer = [](const std::filesystem::path& p) { platform::reveal_in_explorer(p); };
  s.start_delete_thread = [](std::filesystem::path dir, std::optional<std::filesystem::path> exported) {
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
  static FrameSeams seams = default_frame_seams();
  return seams;
}

}  // namespace lumivo::app
