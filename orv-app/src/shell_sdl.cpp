// The window shell over SDL2, OpenGL 3.3 core and Dear ImGui 1.86's SDL2 and OpenGL3
// backends. X11 properties that SDL has no call for go through SDL's own Xlib display.
#include <orv/base/log.hpp>

#include <SDL2/SDL.h>
#include <SDL2/SDL_opengl.h>
#include <SDL2/SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include <atomic>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <deque>
#include <mutex>
#include <vector>

#include "orv/app/shell.hpp"
#include "shell_keys.hpp"
#include "wm_x11.hpp"

namespace lumivo::shell {
namespace {

// Runs one window from creation to teardown: run starts SDL, the GL context and ImGui in that
// order, has the caller create the application, then hands over to Loop. Loop sleeps until input,
// a repaint request or a due time, turns the gathered events into a Frame, lets the application
// add commands while it draws, and applies those commands afterwards. Other threads reach the loop
// through SDL's event queue, with two atomics and a mutex guarding what they share; the fonts flag
// and the hooks belong to the UI thread.
spdlog::logger& logger() { return orv::log::get("lumivo::shell"); }

// Zero means no loop takes repaint requests, and request_repaint then does nothing.
std::atomic<std::uint32_t> g_repaint_event{0};  // SDL user event type while a loop runs
// True from the push of a repaint event until the loop takes it out, so many requests share one
// queue entry.
std::atomic<bool> g_repaint_pending{false};
bool g_fonts_dirty = false;                     // UI thread only
std::function<void()> g_before_frame;           // UI thread only
// Run in the order added, after the application is destroyed but while the GL context and ImGui
// still exist.
std::vector<std::function<void()>> g_shutdown;  // UI thread only
SDL_Window* g_window = nullptr;
// Lets a type be added on another thread while the loop searches the list.
std::mutex g_user_events_mutex;
std::vector<std::pair<std::uint32_t, std::function<void(const SDL_UserEvent&)>>> g_user_events;

// The handler of a user event type added with add_user_event, or none.
std::function<void(const SDL_UserEvent&)> user_event_handler(std::uint32_t type) {
  // SDL's built-in events lie below SDL_USEREVENT, so they skip the lock and the search.
  if (type < SDL_USEREVENT) return {};
  std::lock_guard lock(g_user_events_mutex);
  // The handler is returned as a copy, so it runs after the lock is released and may itself call
  // add_user_event without a deadlock.
  for (const auto& [t, h] : g_user_events)
    if (t == type) return h;
  return {};
}

struct X11 {
  Display* display = nullptr;
  Window window = 0;
};

// Gives nothing under another video driver such as Wayland; callers then fall back to plain SDL
// calls or leave the step out.
std::optional<X11> x11_of(SDL_Window* window) {
  if (window == nullptr) return std::nullopt;
  SDL_SysWMinfo info;
  // SDL reads the version to learn which struct layout the caller was built with, so it must be
  // set before the query.
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  return X11{info.info.x11.display, info.info.x11.window};
}

// The pointer on the root and whether the left button is down, from the X server itself
// (SDL's global state is a cache that absolute XTEST moves never refresh).
struct Pointer {
  int x = 0, y = 0;
  bool left = false;
};

Pointer query_pointer(const std::optional<X11>& x) {
  Pointer p;
  if (x) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    unsigned int mask = 0;
    // False means the pointer is on another X screen; SDL's cached state then overwrites the
    // coordinates.
    if (XQueryPointer(x->display, DefaultRootWindow(x->display), &root, &child, &p.x, &p.y, &wx, &wy, &mask)) {
      p.left = (mask & Button1Mask) != 0;
      return p;
    }
  }
  Uint32 buttons = SDL_GetGlobalMouseState(&p.x, &p.y);
  p.left = (buttons & SDL_BUTTON(SDL_BUTTON_LEFT)) != 0;
  return p;
}

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// A window move that follows the pointer, for window managers without _NET_WM_MOVERESIZE.
struct PointerMove {
  bool active = false;
  bool native = false;  // the window manager moves the window
  // Both pairs are in screen coordinates and fixed at the start of the move, so missed pointer
  // events cannot add up to drift.
  int start_mouse_x = 0, start_mouse_y = 0;
  int start_win_x = 0, start_win_y = 0;
};

class Loop {
 public:
  Loop(SDL_Window* window, Application& app) : window_(window), app_(app) {}

  // One turn gathers events, decides whether they deserve a frame and, if so, builds, draws and
  // applies it. Input buys two frames, its own and one more through extra_frames, so what ImGui
  // works out in the first can show in the second.
  void run() {
    bool want_frame = true;  // the first frame
    int extra_frames = 0;
    auto last_frame = std::chrono::steady_clock::now();
    double due_at = INFINITY;  // seconds on the steady clock's scale of `epoch_`
    const auto epoch = std::chrono::steady_clock::now();
    while (!quit_) {
      std::vector<SDL_Event> batch;
      // Dropping the copied messages is possible here because held_ carries only key events over,
      // so no kept event still points into them.
      wm_msgs_.clear();
      bool woke = false, timed_out = false;
      if (!want_frame && extra_frames == 0 && held_.empty()) {
        SDL_Event e;
        double now = seconds_since(epoch);
        int timeout_ms = -1;
        // Rounded up so the wait does not end before the due time: 16.3 ms left gives 17. With no
        // due time it stays -1, which waits without limit.
        if (std::isfinite(due_at)) timeout_ms = static_cast<int>(std::ceil(std::max(0.0, due_at - now) * 1000.0));
        // During a window move the pointer is checked at least every 16 ms, as a release that the
        // window manager took brings no event.
        if (move_.active) timeout_ms = timeout_ms < 0 ? 16 : std::min(timeout_ms, 16);
        int got = timeout_ms < 0 ? SDL_WaitEvent(&e) : SDL_WaitEventTimeout(&e, timeout_ms);
        if (got)
          batch.push_back(keep(e));
        else
          timed_out = true;
        woke = true;
      }
      // Takes what is already queued, so a burst of events shares one frame.
      SDL_Event e;
      while (SDL_PollEvent(&e)) batch.push_back(keep(e));
      bool repaint = false;
      bool input = handle_events(batch, repaint);
      // Only input, a repaint request or the due time make a frame; other events wait on.
      if (woke && !input && !repaint && !timed_out && !quit_ && seconds_since(epoch) < due_at) continue;
      if (woke) want_frame = true;
      // A turn that did not sleep and got no input uses up the extra frame, unless a frame was
      // wanted anyway.
      if (input)
        extra_frames = 1;
      else if (extra_frames > 0 && !want_frame)
        --extra_frames;
      want_frame = false;
      if (quit_) break;

      Frame frame;
      frame.number = ++frame_number_;
      // The floor of 0.1 ms keeps the step positive even when two frames start on the same clock
      // reading.
      frame.dt = std::max(1e-4, seconds_since(last_frame));
      last_frame = std::chrono::steady_clock::now();
      fill_frame(frame);
      run_frame(frame);
      apply(frame);
      // The application has seen the request by now and may have answered with CancelClose;
      // without that answer the close goes through.
      if (frame.close_requested && !frame.close_cancelled()) quit_ = true;
      // The delay counts from the end of this frame: 0.5 asked for at second 3.2 wakes the loop at
      // 3.7. An infinite delay leaves it to events.
      due_at = std::isfinite(frame.repaint_after) ? seconds_since(epoch) + frame.repaint_after : INFINITY;
      if (frame.repaint_after <= 0) want_frame = true;
      logger().trace("frame {}", frame.number);
    }
  }

 private:
  // A system event's message lives in SDL's queue entry, which the next event may reuse:
  // the event keeps a copy of its own.
  SDL_Event keep(SDL_Event e) {
    if (e.type == SDL_SYSWMEVENT && e.syswm.msg != nullptr) {
      // This must stay a deque: its push_back leaves earlier elements where they are, and events
      // of this batch already point at them.
      wm_msgs_.push_back(*e.syswm.msg);
      e.syswm.msg = &wm_msgs_.back();
    }
    return e;
  }

  // Feeds the batch (and what the last frame held) to ImGui; true when it held input.
  bool handle_events(std::vector<SDL_Event>& batch, bool& repaint) {
    // Held events go ahead of the new ones, so a release held last time still comes before a new
    // press of that key.
    std::vector<SDL_Event> events = std::move(held_);
    held_.clear();
    events.insert(events.end(), batch.begin(), batch.end());
    std::vector<KeyEvent> keys;
    for (const auto& e : events)
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP)
        keys.push_back({static_cast<int>(e.key.keysym.scancode), e.type == SDL_KEYDOWN});
    // There is one flag per key event, not per event, hence the separate index k. A press and
    // release of one key in a batch give false and true: ImGui gets the press now and the release
    // in the next frame.
    std::vector<bool> held = held_key_events(keys);
    std::size_t k = 0;
    bool input = false;
    key_downs_.clear();
    for (const auto& e : events) {
      if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP) {
        if (held[k++]) {
          held_.push_back(e);
          continue;
        }
        if (e.type == SDL_KEYDOWN)
          key_downs_.push_back({e.key.keysym.sym, static_cast<std::uint16_t>(e.key.keysym.mod), e.key.repeat != 0});
      }
      if (e.type == g_repaint_event.load()) {
        // Cleared before the frame is drawn, so a request made during the frame queues a new event
        // instead of being lost.
        g_repaint_pending = false;
        repaint = true;
        continue;
      }
      // These events neither reach ImGui nor count as input; a handler that wants a frame calls
      // request_repaint.
      if (auto handler = user_event_handler(e.type)) {
        handler(e.user);
        continue;
      }
      switch (e.type) {
        case SDL_QUIT:
          // Ends the loop before the next frame, so the application gets no chance to cancel.
          quit_ = true;
          break;
        case SDL_WINDOWEVENT:
          // Only noted here; the coming frame carries the request to the application, which may
          // refuse it.
          if (e.window.event == SDL_WINDOWEVENT_CLOSE) close_requested_ = true;
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) {
            // The release can arrive in the same batch, and run_frame would then see the button as
            // up and lose the click. The position serves start_move.
            pressed_this_frame_ = true;
            press_x_ = e.button.x;
            press_y_ = e.button.y;
          }
          break;
        case SDL_SYSWMEVENT: {
          // A title that something else set: a frame puts ours back. Our own setting of
          // it is no input, or each frame would make the next.
          const XEvent& x = e.syswm.msg->msg.x11.event;
          if (x.type == PropertyNotify && (x.xproperty.atom == XA_WM_NAME || x.xproperty.atom == net_wm_name_) &&
              window_title(x.xproperty.atom) != applied_title_) {
            // Makes the next Title command write the title again even though its text has not
            // changed.
            title_dirty_ = true;
            break;
          }
          continue;  // other X events are no input
        }
        default:
          break;
      }
      ImGui_ImplSDL2_ProcessEvent(&e);
      input = true;
    }
    return input || !held_.empty();
  }

  // The close flag and the key presses are handed over and cleared, so a single frame reports each
  // of them.
  void fill_frame(Frame& frame) {
    if (x11_) frame.x11_window = static_cast<std::uint32_t>(x11_->window);
    int display = SDL_GetWindowDisplayIndex(window_);
    SDL_Rect bounds{0, 0, 0, 0};
    if (display >= 0 && SDL_GetDisplayBounds(display, &bounds) == 0)
      frame.monitor = {static_cast<float>(bounds.w), static_cast<float>(bounds.h)};
    int x = 0, y = 0, w = 0, h = 0;
    SDL_GetWindowPosition(window_, &x, &y);
    SDL_GetWindowSize(window_, &w, &h);
    frame.inner = {static_cast<float>(x), static_cast<float>(y), static_cast<float>(w), static_cast<float>(h)};
    Uint32 flags = SDL_GetWindowFlags(window_);
    frame.state.visible = (flags & SDL_WINDOW_SHOWN) != 0 && (flags & SDL_WINDOW_HIDDEN) == 0;
    frame.state.minimized = (flags & SDL_WINDOW_MINIMIZED) != 0;
    frame.state.maximized = (flags & SDL_WINDOW_MAXIMIZED) != 0;
    frame.state.focused = (flags & SDL_WINDOW_INPUT_FOCUS) != 0;
    frame.state.decorated = (flags & SDL_WINDOW_BORDERLESS) == 0;
    frame.close_requested = close_requested_;
    close_requested_ = false;
    frame.key_downs = std::move(key_downs_);
    key_downs_.clear();
  }

  void run_frame(Frame& frame) {
    // The hook comes first, so a rebuild_fonts call in it takes effect in this same frame.
    if (g_before_frame) g_before_frame();
    if (g_fonts_dirty) {
      g_fonts_dirty = false;
      // Must happen between ImGui frames, as the atlas is locked while one is open. Clearing the
      // pixel data makes the backend build the atlas anew from the fonts it now holds.
      ImGui_ImplOpenGL3_DestroyFontsTexture();
      ImGui::GetIO().Fonts->ClearTexData();
      ImGui_ImplOpenGL3_CreateFontsTexture();
    }
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplSDL2_NewFrame();
    // The backend keeps SDL's idea of the buttons, which misses a release the window
    // manager took during a native move: the X server's state decides.
    Pointer pointer = query_pointer(x11_);
    ImGuiIO& io = ImGui::GetIO();
    // Placed after the SDL backend's frame, which writes the button state, and before
    // ImGui::NewFrame, which reads it. A press from this batch stays down for one frame even if
    // the button is up again.
    if (!pointer.left && !pressed_this_frame_) io.MouseDown[0] = false;
    if (x11_) {
      // The backend reads the pointer from SDL's global cache, stale after absolute moves.
      int wx = 0, wy = 0, ww = 0, wh = 0;
      SDL_GetWindowPosition(window_, &wx, &wy);
      SDL_GetWindowSize(window_, &ww, &wh);
      // From screen to window coordinates: pointer x 500 with the window at 420 gives 80.
      float mx = static_cast<float>(pointer.x - wx), my = static_cast<float>(pointer.y - wy);
      bool inside = mx >= 0 && my >= 0 && mx < static_cast<float>(ww) && my < static_cast<float>(wh);
      // While the button is down the position counts even outside the window, so drags go on;
      // otherwise -FLT_MAX tells ImGui there is no pointer.
      if (inside || io.MouseDown[0])
        io.MousePos = ImVec2(mx, my);
      else
        io.MousePos = ImVec2(-FLT_MAX, -FLT_MAX);
    }
    pressed_this_frame_ = false;
    // Comes before the application's part and before its commands are applied, so a move started
    // in this frame is first followed in the next.
    follow_pointer(pointer, frame);

    // Runs outside the ImGui frame, so widgets belong in ui, which is called between NewFrame and
    // Render.
    app_.logic(frame);
    ImGui::NewFrame();
    app_.ui(frame);
    ImGui::Render();
    int w = 0, h = 0;
    // The drawable is measured in pixels and can be larger than the window size on a scaled
    // display.
    SDL_GL_GetDrawableSize(window_, &w, &h);
    glViewport(0, 0, w, h);
    auto c = app_.clear_color();
    glClearColor(c[0], c[1], c[2], c[3]);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    SDL_GL_SwapWindow(window_);
  }

  void follow_pointer(const Pointer& pointer, Frame& frame) {
    if (!move_.active) return;
    if (!pointer.left) {
      move_.active = false;
      return;
    }
    // Keeps frames coming while the button is down, so the release is noticed for a native move
    // too.
    frame.request_repaint_after(0.016);
    if (move_.native) return;
    // Start position plus the pointer's way since then: window at 100, press at 140 and pointer at
    // 155 give 115.
    SDL_SetWindowPosition(window_, move_.start_win_x + pointer.x - move_.start_mouse_x,
                          move_.start_win_y + pointer.y - move_.start_mouse_y);
  }

  void start_move() {
    Pointer pointer = query_pointer(x11_);
    // The button may be up again before the command gets here; no move starts then.
    if (!pointer.left) return;
    int gx = pointer.x, gy = pointer.y;
    move_ = {};
    move_.active = true;
    SDL_GetWindowPosition(window_, &move_.start_win_x, &move_.start_win_y);
    // The move starts where the button went down, so that point stays under the pointer
    // (ImGui's own press point is where the pointer was at the next frame).
    gx = move_.start_win_x + press_x_;
    gy = move_.start_win_y + press_y_;
    move_.start_mouse_x = gx;
    move_.start_mouse_y = gy;
    // Without X11, or when this call reports failure, native stays false and follow_pointer sets
    // the position itself.
    if (!x11_ || !wm::start_move(x11_->display, x11_->window, gx, gy)) {
      logger().debug("window move follows the pointer");
      return;
    }
    logger().debug("window move by the window manager from {},{}", gx, gy);
    move_.native = true;
  }

  // Commands run in the order they were issued, so the later of two conflicting ones wins. The
  // overload of apply_one is picked at compile time; a command type without one does not build.
  void apply(const Frame& frame) {
    for (const auto& command : frame.commands) {
      std::visit([&](const auto& c) { apply_one(c); }, command);
    }
  }

  // Restoring needs the flag check: SDL_RestoreWindow on a window that is maximized but not
  // minimized would undo the maximized state.
  void apply_one(const cmd::Minimized& c) {
    if (c.on)
      SDL_MinimizeWindow(window_);
    else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MINIMIZED)
      SDL_RestoreWindow(window_);
  }
  void apply_one(const cmd::Maximized& c) {
    if (c.on)
      SDL_MaximizeWindow(window_);
    else if (SDL_GetWindowFlags(window_) & SDL_WINDOW_MAXIMIZED)
      SDL_RestoreWindow(window_);
  }
  void apply_one(const cmd::Visible& c) {
    if (c.on)
      SDL_ShowWindow(window_);
    else
      SDL_HideWindow(window_);
  }
  void apply_one(const cmd::Decorations& c) { SDL_SetWindowBordered(window_, c.on ? SDL_TRUE : SDL_FALSE); }
  void apply_one(const cmd::Resizable& c) { SDL_SetWindowResizable(window_, c.on ? SDL_TRUE : SDL_FALSE); }
  void apply_one(const cmd::Level& c) {
    SDL_SetWindowAlwaysOnTop(window_, c.level == WindowLevel::AlwaysOnTop ? SDL_TRUE : SDL_FALSE);
  }
  void apply_one(const cmd::InnerSize& c) {
    SDL_SetWindowSize(window_, static_cast<int>(std::lround(c.size.w)), static_cast<int>(std::lround(c.size.h)));
  }
  void apply_one(const cmd::OuterPosition& c) {
    // SDL places the inside; the frame's extents (_NET_FRAME_EXTENTS) lie around it.
    int top = 0, left = 0, bottom = 0, right = 0;
    // The extents are 0 when SDL cannot tell them. With a left border of 1 and a top of 28, the
    // outer position 100,50 puts the inside at 101,78.
    SDL_GetWindowBordersSize(window_, &top, &left, &bottom, &right);
    SDL_SetWindowPosition(window_, static_cast<int>(std::lround(c.pos.x)) + left,
                          static_cast<int>(std::lround(c.pos.y)) + top);
  }
  void apply_one(const cmd::Focus&) { SDL_RaiseWindow(window_); }
  // Ends the loop after this frame, even if CancelClose is among the same frame's commands.
  void apply_one(const cmd::Close&) { quit_ = true; }
  // Nothing to do here: run reads this command through Frame::close_cancelled.
  void apply_one(const cmd::CancelClose&) {}
  void apply_one(const cmd::Title& c) {
    // The title may be sent in every frame; only a new text, or one overwritten from outside,
    // reaches SDL.
    if (!title_dirty_ && c.text == applied_title_) return;
    SDL_SetWindowTitle(window_, c.text.c_str());
    applied_title_ = c.text;
    title_dirty_ = false;
  }
  // The window's title property as it stands on the server.
  std::optional<std::string> window_title(Atom property) {
    if (!x11_) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 4-byte units, so at most 16384 bytes are read. A property that does not
    // exist still gives Success, with type None.
    if (XGetWindowProperty(x11_->display, x11_->window, property, 0, 4096, False, AnyPropertyType, &type, &format,
                           &count, &after, &data) != Success)
      return std::nullopt;
    std::optional<std::string> text;
    if (data != nullptr && type != None && format == 8) text.emplace(reinterpret_cast<const char*>(data), count);
    if (data != nullptr) XFree(data);
    return text;
  }
  void apply_one(const cmd::StartMove&) { start_move(); }

 public:
  // run fills in these two before the loop starts; without X11 they keep their empty values and
  // the X paths are skipped.
  std::optional<X11> x11_;
  Atom net_wm_name_ = 0;

 private:
  SDL_Window* window_;
  Application& app_;
  bool quit_ = false;
  bool close_requested_ = false;
  bool pressed_this_frame_ = false;
  int press_x_ = 0, press_y_ = 0;  // the last left press, in the window
  std::uint64_t frame_number_ = 0;
  // Key events kept for the next batch; while there are any, the loop does not sleep.
  std::vector<SDL_Event> held_;
  std::deque<SDL_SysWMmsg> wm_msgs_;  // the messages of this batch's system events
  std::vector<KeyDown> key_downs_;
  std::optional<std::string> applied_title_;  // the last title set; none before the first
  bool title_dirty_ = true;                   // something else changed the title since
  PointerMove move_;
};

}  // namespace

// Callable from other threads, as SDL's queue does its own locking. The type is checked first, so
// a request made without a loop leaves the pending flag alone.
void request_repaint() {
  std::uint32_t type = g_repaint_event.load();
  if (type == 0 || g_repaint_pending.exchange(true)) return;
  SDL_Event e{};
  e.type = type;
  // Without this reset, later requests would believe an event was on its way and push none.
  if (SDL_PushEvent(&e) != 1) g_repaint_pending = false;
}

// Needs the GL context current on the calling thread. The size is widened before it is multiplied:
// a 3x2 image must bring exactly 24 bytes, or GL could read past the buffer. A null id means no
// texture.
ImTextureID upload_texture(const Image& image) {
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != static_cast<std::size_t>(image.width) * image.height * 4)
    return ImTextureID{};
  // Larger than the GL allows: no texture rather than an empty one.
  GLint max_side = 0;
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &max_side);
  if (max_side > 0 &&
      (image.width > static_cast<std::uint32_t>(max_side) || image.height > static_cast<std::uint32_t>(max_side)))
    return ImTextureID{};
  GLuint tex = 0;
  glGenTextures(1, &tex);
  if (tex == 0) return ImTextureID{};
  // The old binding is put back at the end, so an upload in the middle of other GL work does not
  // disturb it.
  GLint last = 0;
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &last);
  glBindTexture(GL_TEXTURE_2D, tex);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, static_cast<GLsizei>(image.width), static_cast<GLsizei>(image.height), 0,
               GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(last));
  return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(tex));
}

void free_texture(ImTextureID texture) {
  auto tex = static_cast<GLuint>(reinterpret_cast<std::uintptr_t>(texture));
  if (tex != 0) glDeleteTextures(1, &tex);
}

// Returns 0 when SDL has no types left. Otherwise the handler stays registered and runs on the
// loop's thread.
std::uint32_t add_user_event(std::function<void(const SDL_UserEvent&)> handler) {
  std::uint32_t type = SDL_RegisterEvents(1);
  if (type == static_cast<std::uint32_t>(-1)) return 0;
  std::lock_guard lock(g_user_events_mutex);
  g_user_events.emplace_back(type, std::move(handler));
  return type;
}

// Only sets a flag, as the atlas cannot change inside an ImGui frame; run_frame does the work
// before the next one.
void rebuild_fonts() { g_fonts_dirty = true; }

void set_before_frame(std::function<void()> hook) { g_before_frame = std::move(hook); }

void on_shutdown(std::function<void()> hook) { g_shutdown.push_back(std::move(hook)); }

// Works on the window that run made; without one, a call does nothing.
void set_dark_theme_variant(std::string_view variant) {
  auto x = x11_of(g_window);
  if (!x) return;
  Atom prop = XInternAtom(x->display, "_GTK_THEME_VARIANT", False);
  Atom utf8 = XInternAtom(x->display, "UTF8_STRING", False);
  XChangeProperty(x->display, x->window, prop, utf8, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(variant.data()), static_cast<int>(variant.size()));
  // Xlib buffers requests; the flush sends this one now instead of with later X traffic.
  XFlush(x->display);
}

// Each resource gets a local guard once it is made, so a failing return undoes just what was
// built, in reverse order. Keep the guards in this sequence: the ImGui backends must stop before
// their context and the GL context go.
orv::Result<void> run(std::string_view name, const Options& options, const CreateApp& create) {
  // Otherwise closing the window would also send SDL_QUIT, which ends the loop before the
  // application could cancel.
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_APP_NAME, std::string(name).c_str());
  if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) return orv::fail(std::string("SDL: ") + SDL_GetError());
  struct SdlQuit {
    ~SdlQuit() { SDL_Quit(); }
  } sdl_quit;

  SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, 0);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

  // Hidden until the class, the icon and the application are in place.
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN;
  if (options.resizable) flags |= SDL_WINDOW_RESIZABLE;
  if (!options.decorated) flags |= SDL_WINDOW_BORDERLESS;
  int pos = options.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED;
  SDL_Window* window =
      SDL_CreateWindow(options.title.c_str(), pos, pos, static_cast<int>(std::lround(options.inner_size.w)),
                       static_cast<int>(std::lround(options.inner_size.h)), flags);
  if (window == nullptr) return orv::fail(std::string("create window: ") + SDL_GetError());
  struct WindowFree {
    SDL_Window* w;
    ~WindowFree() {
      g_window = nullptr;
      SDL_DestroyWindow(w);
    }
  } window_free{window};
  g_window = window;
  SDL_SetWindowMinimumSize(window, static_cast<int>(options.min_inner_size.w),
                           static_cast<int>(options.min_inner_size.h));

  auto x11 = x11_of(window);
  if (x11) {
    // WM_CLASS before the window is mapped.
    XClassHint hint;
    // The instance name is in lower case and the class as given: an id of "Demo" gives "demo" and
    // "Demo".
    std::string res_name = options.app_id;
    for (auto& ch : res_name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    hint.res_name = res_name.data();
    hint.res_class = const_cast<char*>(options.app_id.c_str());
    XSetClassHint(x11->display, x11->window, &hint);
    XWindowAttributes attrs;
    // XSelectInput replaces this client's whole mask, so the bits SDL chose are read and kept.
    // PropertyChangeMask brings the PropertyNotify events behind the title check.
    if (XGetWindowAttributes(x11->display, x11->window, &attrs))
      XSelectInput(x11->display, x11->window, attrs.your_event_mask | PropertyChangeMask);
  }
  if (options.icon && options.icon->width > 0 &&
      options.icon->rgba.size() == static_cast<std::size_t>(options.icon->width) * options.icon->height * 4) {
    // The surface only borrows the icon's pixels; SDL_SetWindowIcon makes its own copy, so the
    // surface can be freed right after.
    SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
        const_cast<std::uint8_t*>(options.icon->rgba.data()), static_cast<int>(options.icon->width),
        static_cast<int>(options.icon->height), 32, static_cast<int>(options.icon->width * 4), SDL_PIXELFORMAT_RGBA32);
    if (surface != nullptr) {
      SDL_SetWindowIcon(window, surface);
      SDL_FreeSurface(surface);
    }
  }

  SDL_GLContext gl = SDL_GL_CreateContext(window);
  if (gl == nullptr) return orv::fail(std::string("create GL context: ") + SDL_GetError());
  struct GlFree {
    SDL_GLContext c;
    ~GlFree() { SDL_GL_DeleteContext(c); }
  } gl_free{gl};
  SDL_GL_MakeCurrent(window, gl);
  if (SDL_GL_SetSwapInterval(options.swap_interval) != 0)
    logger().debug("swap interval {} refused: {}", options.swap_interval, SDL_GetError());

  IMGUI_CHECKVERSION();
  ImGuiContext* imgui = ImGui::CreateContext();
  struct ImGuiFree {
    ImGuiContext* c;
    ~ImGuiFree() { ImGui::DestroyContext(c); }
  } imgui_free{imgui};
  // Null names keep ImGui from writing its settings and log files.
  ImGui::GetIO().IniFilename = nullptr;
  ImGui::GetIO().LogFilename = nullptr;
  if (!ImGui_ImplSDL2_InitForOpenGL(window, gl)) return orv::fail("ImGui SDL2 backend failed to start");
  struct SdlBackendFree {
    ~SdlBackendFree() { ImGui_ImplSDL2_Shutdown(); }
  } sdl_backend_free;
  if (!ImGui_ImplOpenGL3_Init("#version 330 core")) return orv::fail("ImGui OpenGL3 backend failed to start");
  struct GlBackendFree {
    ~GlBackendFree() { ImGui_ImplOpenGL3_Shutdown(); }
  } gl_backend_free;

  // SDL leaves these events off by default, and the loop's title check depends on them.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  std::uint32_t repaint = SDL_RegisterEvents(1);
  if (repaint == static_cast<std::uint32_t>(-1)) return orv::fail("no SDL user event left");
  // From here on request_repaint works, so the application may ask for a frame while it is being
  // created.
  g_repaint_event = repaint;
  struct RepaintOff {
    ~RepaintOff() { g_repaint_event = 0; }
  } repaint_off;

  Context ctx{imgui, x11 ? std::optional<std::uint32_t>(static_cast<std::uint32_t>(x11->window)) : std::nullopt};
  std::unique_ptr<Application> app = create(ctx);
  if (!app) return orv::fail("the application could not be created");
  SDL_ShowWindow(window);
  logger().info("window shown ({}x{})", options.inner_size.w, options.inner_size.h);

  Loop loop(window, *app);
  loop.x11_ = x11;
  if (x11) loop.net_wm_name_ = XInternAtom(x11->display, "_NET_WM_NAME", False);
  loop.run();
  app.reset();  // before the GL context goes: the app frees its textures
  // Moved out first, so a hook that calls on_shutdown cannot change the list being walked.
  auto hooks = std::move(g_shutdown);
  g_shutdown.clear();
  for (auto& h : hooks) h();
  g_before_frame = nullptr;
  return {};
}

}  // namespace lumivo::shell
