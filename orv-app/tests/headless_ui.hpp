// An ImGui context for frames drawn without a window: no ini file, the default font built.
#pragma once

#include <imgui.h>

namespace lumivo::test {

inline ImGuiContext* headless_ui_context() {
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.Fonts->AddFontDefault();
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  return ctx;
}

}  // namespace lumivo::test
