// The area picker's crosshair through SDL: ImGui 1.86 has no crosshair cursor, so the
// backend is kept from changing the cursor while it shows.
#include <SDL.h>
#include <imgui.h>

#include "orv/app/hud.hpp"

namespace lumivo::area {

namespace {

struct Crosshair {
  bool on = false;
  SDL_Cursor* cursor = nullptr;
  bool had_flag = false;
};
Crosshair g_crosshair;

}  // namespace

void crosshair(bool on) {
  ImGuiIO& io = ImGui::GetIO();
  if (on) {
    if (!g_crosshair.on) {
      g_crosshair.on = true;
      g_crosshair.had_flag = (io.ConfigFlags & ImGuiConfigFlags_NoMouseCursorChange) != 0;
      io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
      if (g_crosshair.cursor == nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0)
        g_crosshair.cursor = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_CROSSHAIR);
    }
    if (g_crosshair.cursor != nullptr) SDL_SetCursor(g_crosshair.cursor);
    return;
  }
  if (!g_crosshair.on) return;
  g_crosshair.on = false;
  if (!g_crosshair.had_flag) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
  if (g_crosshair.cursor != nullptr && SDL_WasInit(SDL_INIT_VIDEO) != 0) SDL_SetCursor(SDL_GetDefaultCursor());
}

}  // namespace lumivo::area
