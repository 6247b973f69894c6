// The window shell: one SDL2 window with an OpenGL 3.3 core context, Dear ImGui 1.86 on
// its SDL2 and OpenGL3 backends, and the event loop that drives the application.
//
//   shell::run("Lumivo", options, [](shell::Context& ctx) { return std::make_unique<MyApp>(...); });
//
// run() creates the window hidden, makes the GL context and the ImGui context, calls the
// creator once, shows the window, and then runs frames until the loop ends. A frame runs
// only when input arrived (and once more after it, so hover states settle), when a
// repaint was asked for (request_repaint, from any thread) or when a delayed repaint asked
// for by the last frame falls due. Per frame: Application::logic, Application::ui, then
// the draw data is rendered over Application::clear_color and the frame's viewport
// commands are applied to the window.
//
// The loop ends (run returns success) on a Close command, on SDL_QUIT (SIGTERM, SIGINT)
// and on a close request of the window that no CancelClose of the same frame answered.
// Everything here runs on the thread that called run(), except request_repaint.
#pragma once

#include <orv/base/error.hpp>

#include <SDL2/SDL_events.h>
#include <SDL2/SDL_keycode.h>
#include <imgui.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace lumivo::shell {

struct Size {
  float w = 0;
  float h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Rect {
  float x = 0;  // on the X screen
  float y = 0;
  float w = 0;
  float h = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

enum class WindowLevel : std::uint8_t { Normal, AlwaysOnTop };

// What the window manager says of the window at the frame's start.
struct WindowState {
  bool visible = true;
  bool minimized = false;
  bool maximized = false;
  bool focused = false;
  bool decorated = true;
  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// One key-down event of the frame, auto-repeats included.
struct KeyDown {
  SDL_Keycode key = SDLK_UNKNOWN;
  std::uint16_t mods = 0;  // SDL_Keymod bits
  bool repeat = false;
  friend bool operator==(const KeyDown&, const KeyDown&) = default;
};

// Viewport commands: a frame collects them and the shell applies them in order after it.
namespace cmd {
struct Minimized {
  bool on = true;
};
struct Maximized {
  bool on = true;
};
struct Visible {  // hide or show (map) the window
  bool on = true;
};
struct Decorations {
  bool on = true;
};
struct Resizable {
  bool on = true;
};
struct Level {
  WindowLevel level = WindowLevel::Normal;
};
struct InnerSize {
  Size size;
};
struct OuterPosition {  // the top-left corner of the frame the window manager draws
  Point pos;
};
struct Focus {};
struct Close {};
struct CancelClose {};
struct Title {
  std::string text;
};
struct StartMove {};  // a native move of the window that follows the pointer
}  // namespace cmd

using ViewportCommand = std::variant<cmd::Minimized, cmd::Maximized, cmd::Visible, cmd::Decorations, cmd::Resizable,
                                     cmd::Level, cmd::InnerSize, cmd::OuterPosition, cmd::Focus, cmd::Close,
                                     cmd::CancelClose, cmd::Title, cmd::StartMove>;

// The frame handle: what the window looks like at the frame's start, and what the frame
// asks of the shell. A plain record, so tests build one by hand.
struct Frame {
  std::uint64_t number = 0;                 // 1 for the first frame
  std::optional<std::uint32_t> x11_window;  // the main window's X11 id; none on another SDL driver
  Size monitor;                             // size of the monitor the window is on, in pixels
  Rect inner;                               // the window's inside on the screen
  WindowState state;
  bool close_requested = false;    // the user or the window manager asked to close the window
  std::vector<KeyDown> key_downs;  // this frame's key-down events, in order
  double dt = 0;                   // seconds since the previous frame

  std::vector<ViewportCommand> commands;                           // applied after the frame, in order
  double repaint_after = std::numeric_limits<double>::infinity();  // seconds; the earliest asked for

  void send(ViewportCommand c) { commands.push_back(std::move(c)); }
  void request_repaint() { repaint_after = 0; }
  void request_repaint_after(double seconds) {
    if (seconds < repaint_after) repaint_after = seconds < 0 ? 0 : seconds;
  }
  bool pressed(SDL_Keycode key) const {
    for (const auto& k : key_downs)
      if (k.key == key) return true;
    return false;
  }
  // Whether a CancelClose is among the commands.
  bool close_cancelled() const;
};

// The application the shell drives; every call runs on the UI thread.
class Application {
 public:
  virtual ~Application() = default;
  virtual void logic(Frame& frame) = 0;  // first in each frame, before ImGui::NewFrame's widgets
  virtual void ui(Frame& frame) = 0;     // inside the ImGui frame
  virtual std::array<float, 4> clear_color() const { return {0, 0, 0, 1}; }
};

// Straight-alpha RGBA image, rows top first.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

struct Options {
  std::string title;
  std::string app_id;  // the WM_CLASS class
  Size inner_size{800, 600};
  Size min_inner_size{1, 1};
  std::optional<Image> icon;  // _NET_WM_ICON
  bool centered = true;
  bool resizable = true;
  bool decorated = true;
  int swap_interval = 1;  // vertical sync
};

// What the creator gets: the ImGui context is current and the GL context made.
struct Context {
  ImGuiContext* imgui = nullptr;
  std::optional<std::uint32_t> x11_window;
};

using CreateApp = std::function<std::unique_ptr<Application>(Context&)>;

// Runs the window until the loop ends; an error when SDL, the window or GL cannot start.
orv::Result<void> run(std::string_view name, const Options& options, const CreateApp& create);

// Asks the running loop for a frame; callable from any thread, a no-op without a loop.
void request_repaint();

// Textures for ImGui from straight-alpha RGBA (UI thread, inside run). 0 when it fails.
ImTextureID upload_texture(const Image& image);
void free_texture(ImTextureID texture);

// Asks for the font atlas to be built again before the next frame. UI thread.
void rebuild_fonts();

// A hook the loop runs before each frame, outside ImGui's frame (where the font atlas may
// change); the fonts add the sizes asked for during the last frame there. UI thread.
void set_before_frame(std::function<void()> hook);

// A hook run once when the running loop ends, after the application is dropped and before
// the GL and ImGui contexts go (caches of textures and fonts empty themselves). UI thread.
void on_shutdown(std::function<void()> hook);

// A new SDL user event type whose events the loop hands to `handler` on the UI thread,
// between frames; they count as no input. Any thread may push them (SDL_PushEvent). 0 when
// SDL has no type left. Handlers stay for the process.
std::uint32_t add_user_event(std::function<void(const SDL_UserEvent&)> handler);

// The window's X properties that SDL has no call for (UI thread, inside run; each a
// no-op on another driver): _GTK_THEME_VARIANT, which asks the window manager for a dark
// frame.
void set_dark_theme_variant(std::string_view variant);

}  // namespace lumivo::shell
