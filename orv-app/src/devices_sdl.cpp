// The camera bubble's windows: a second SDL window with a software SDL_Renderer of its own,
// rounded by an X Shape mask, and the floating ImGui window used when that cannot be made.
#include <orv/base/log.hpp>

#include <SDL2/SDL.h>

#include <cmath>

#include "devices_x11.hpp"
#include "orv/app/app.hpp"
#include "orv/app/devices.hpp"
#include "orv/app/i18n.hpp"

namespace lumivo::devices {
namespace {

namespace cap = orv::capture;

spdlog::logger& logger() { return orv::log::get("lumivo::devices"); }

constexpr int kSide = static_cast<int>(kBubbleSide);
constexpr int kCornerRadius = 8;  // what the rounded corners of other systems draw

// Keeps the GL context of the main window current across calls into SDL's renderer.
class KeepGlCurrent {
 public:
  KeepGlCurrent() : window_(SDL_GL_GetCurrentWindow()), context_(SDL_GL_GetCurrentContext()) {}
  ~KeepGlCurrent() {
    if (window_ != nullptr && context_ != nullptr && SDL_GL_GetCurrentContext() != context_)
      SDL_GL_MakeCurrent(window_, context_);
  }

 private:
  SDL_Window* window_;
  SDL_GLContext context_;
};

class SdlBubble final : public Bubble {
 public:
  SdlBubble(SDL_Window* window, SDL_Renderer* renderer) : window_(window), renderer_(renderer) {
    id_ = SDL_GetWindowID(window_);
    SDL_AddEventWatch(&SdlBubble::watch, this);
  }

  ~SdlBubble() override {
    KeepGlCurrent keep;
    SDL_DelEventWatch(&SdlBubble::watch, this);
    if (texture_ != nullptr) SDL_DestroyTexture(texture_);
    SDL_DestroyRenderer(renderer_);
    SDL_DestroyWindow(window_);
  }

  void replace(const cap::CameraFrame& frame) override {
    KeepGlCurrent keep;
    const int w = static_cast<int>(frame.width), h = static_cast<int>(frame.height);
    if (texture_ == nullptr || w != tex_w_ || h != tex_h_) {
      if (texture_ != nullptr) SDL_DestroyTexture(texture_);
      texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_RGBA32, SDL_TEXTUREACCESS_STREAMING, w, h);
      if (texture_ == nullptr) {
        logger().warn("camera-live texture: {}", SDL_GetError());
        return;
      }
      SDL_SetTextureScaleMode(texture_, SDL_ScaleModeLinear);
      tex_w_ = w;
      tex_h_ = h;
    }
    SDL_UpdateTexture(texture_, nullptr, frame.rgba.data(), w * 4);
    dirty_ = true;
  }

  void show(shell::Frame& frame, shell::Point pos, float aspect) override {
    KeepGlCurrent keep;
    if (!mapped_) {
      SDL_SetWindowPosition(window_, static_cast<int>(std::lround(pos.x)), static_cast<int>(std::lround(pos.y)));
      map_without_focus();
      mapped_ = true;
      dirty_ = true;
    }
    follow_drag(frame);
    if (aspect != aspect_) dirty_ = true;
    aspect_ = aspect;
    if (!dirty_ || texture_ == nullptr) return;
    dirty_ = false;
    const PreviewUv uv = preview_uv(aspect);
    // The crop runs from u_right to u_left; the flip mirrors it.
    SDL_Rect src{static_cast<int>(std::lround(uv.u_right * static_cast<float>(tex_w_))),
                 static_cast<int>(std::lround(uv.v_top * static_cast<float>(tex_h_))), 0, 0};
    src.w = std::max(1, static_cast<int>(std::lround((uv.u_left - uv.u_right) * static_cast<float>(tex_w_))));
    src.h = std::max(1, static_cast<int>(std::lround((uv.v_bottom - uv.v_top) * static_cast<float>(tex_h_))));
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    SDL_RenderCopyEx(renderer_, texture_, &src, nullptr, 0, nullptr, SDL_FLIP_HORIZONTAL);
    SDL_RenderPresent(renderer_);
  }

  bool style() override {
    x11::set_rounded_shape(window_, kSide, kCornerRadius);  // a failure leaves square corners
    return true;
  }

 private:
  static int watch(void* self, SDL_Event* e) {
    static_cast<SdlBubble*>(self)->on_event(*e);
    return 0;
  }

  void on_event(const SDL_Event& e) {
    switch (e.type) {
      case SDL_WINDOWEVENT:
        if (e.window.windowID == id_ && e.window.event == SDL_WINDOWEVENT_EXPOSED) dirty_ = true;
        break;
      case SDL_MOUSEBUTTONDOWN:
        if (e.button.windowID == id_ && e.button.button == SDL_BUTTON_LEFT) {
          pressed_ = true;
          press_x_ = e.button.x;
          press_y_ = e.button.y;
        }
        break;
      case SDL_MOUSEMOTION:
        if (e.motion.windowID == id_ && pressed_ && (e.motion.state & SDL_BUTTON_LMASK) != 0 && !moving_)
          drag_started_ = true;
        break;
      case SDL_MOUSEBUTTONUP:
        if (e.button.button == SDL_BUTTON_LEFT) pressed_ = moving_ = drag_started_ = false;
        break;
      default:
        break;
    }
  }

  void map_without_focus() {
    x11::prepare_map_without_focus(window_);
    SDL_ShowWindow(window_);
  }

  // A drag on the bubble: the window manager moves it, else it follows the pointer.
  void follow_drag(shell::Frame& frame) {
    if (drag_started_ && !moving_) {
      drag_started_ = false;
      moving_ = true;
      SDL_GetWindowPosition(window_, &start_x_, &start_y_);
      native_ = x11::start_wm_move(window_, start_x_ + press_x_, start_y_ + press_y_);
    }
    if (!moving_ || native_) return;
    int gx = 0, gy = 0;
    if ((SDL_GetGlobalMouseState(&gx, &gy) & SDL_BUTTON_LMASK) == 0) {
      moving_ = pressed_ = false;
      return;
    }
    SDL_SetWindowPosition(window_, gx - press_x_, gy - press_y_);
    frame.request_repaint_after(0.016);
  }

  SDL_Window* window_;
  SDL_Renderer* renderer_;
  SDL_Texture* texture_ = nullptr;  // "camera-live"
  int tex_w_ = 0, tex_h_ = 0;
  std::uint32_t id_ = 0;
  bool mapped_ = false;
  bool dirty_ = true;
  float aspect_ = 1;
  bool pressed_ = false, drag_started_ = false, moving_ = false, native_ = false;
  int press_x_ = 0, press_y_ = 0, start_x_ = 0, start_y_ = 0;
};

// The bubble as a floating window inside the main window.
class ImGuiBubble final : public Bubble {
 public:
  ~ImGuiBubble() override {
    if (texture_) shell::free_texture(texture_);
  }
  void replace(const cap::CameraFrame& frame) override {
    // The shell uploads whole images: the old texture goes, the new one takes its place.
    if (texture_) shell::free_texture(texture_);
    texture_ = shell::upload_texture(shell::Image{frame.width, frame.height, frame.rgba});
  }
  void show(shell::Frame& frame, shell::Point pos, float aspect) override {
    pos_ = pos;
    aspect_ = aspect;
    shown_ = frame.number;
  }
  bool style() override { return false; }  // no native window of that title
  void draw_inside(shell::Frame& frame) override {
    if (shown_ != frame.number || !texture_) return;
    // The main window's inside is the frame of reference here.
    ImGui::SetNextWindowPos(ImVec2(pos_.x - frame.inner.x, pos_.y - frame.inner.y), ImGuiCond_Appearing);
    ImGui::SetNextWindowSize(ImVec2(kBubbleSide, kBubbleSide));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    constexpr ImGuiWindowFlags kFlags = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoSavedSettings |
                                        ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("Lumivo camera##bubble", nullptr, kFlags))
      camera_preview(frame, ImGui::GetContentRegionAvail(), aspect_, texture_);
    ImGui::End();
    ImGui::PopStyleVar();
  }

 private:
  ImTextureID texture_{};
  shell::Point pos_;
  float aspect_ = 1;
  std::uint64_t shown_ = 0;
};

}  // namespace

std::unique_ptr<Bubble> make_sdl_bubble() {
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return nullptr;
  KeepGlCurrent keep;
  // The software renderer draws into the window's own framebuffer, never through GL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  constexpr Uint32 kFlags =
      SDL_WINDOW_HIDDEN | SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
  SDL_Window* window = SDL_CreateWindow(kBubbleTitle, 28, 810, kSide, kSide, kFlags);
  if (window == nullptr) {
    logger().warn("camera bubble window: {}", SDL_GetError());
    return nullptr;
  }
  SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
  if (renderer == nullptr) {
    logger().warn("camera bubble renderer: {}", SDL_GetError());
    SDL_DestroyWindow(window);
    return nullptr;
  }
  return std::make_unique<SdlBubble>(window, renderer);
}

std::unique_ptr<Bubble> make_imgui_bubble() { return std::make_unique<ImGuiBubble>(); }

void camera_preview(shell::Frame& frame, ImVec2 size, float aspect, ImTextureID texture) {
  const ImVec2 p0 = ImGui::GetCursorScreenPos();
  const ImVec2 p1(p0.x + size.x, p0.y + size.y);
  const PreviewUv uv = preview_uv(aspect);
  ImGui::GetWindowDrawList()->AddImage(texture, p0, p1, ImVec2(uv.u_left, uv.v_top), ImVec2(uv.u_right, uv.v_bottom));
  const std::string label = i18n::tr("cam-preview");  // the item's name for accessibility tools
  const ImGuiID id = ImGui::GetID(label.c_str());
  ImGui::InvisibleButton(label.c_str(), ImVec2(std::max(size.x, 1.0f), std::max(size.y, 1.0f)));
  ImGuiStorage* storage = ImGui::GetStateStorage();
  if (ImGui::IsItemActive() && ImGui::IsMouseDragging(ImGuiMouseButton_Left)) {
    if (!storage->GetBool(id)) {  // once per drag
      storage->SetBool(id, true);
      frame.send(shell::cmd::StartMove{});
    }
  } else if (!ImGui::IsItemActive()) {
    storage->SetBool(id, false);
  }
}

void draw_bubble(App& app, shell::Frame& frame) {
  if (app.camera_preview.capture && app.camera_preview.bubble) app.camera_preview.bubble->draw_inside(frame);
}

}  // namespace lumivo::devices
