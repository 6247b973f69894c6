// Cost of the two per-frame steps on an idle home frame: App::logic (peer: the preference
// save check it runs each frame, alone) and App::draw_frame inside an ImGui frame (peer: an
// ImGui frame that draws nothing). Headless: a font atlas without GL, the real home column.
#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "bench_support.hpp"
#include "orv/app/app.hpp"
#include "orv/app/devices.hpp"

using namespace lumivo;
using orv::bench::best_seconds;

namespace {

constexpr int kLogicFrames = 200'000;
constexpr int kUiFrames = 20'000;

// Runs one ImGui frame from NewFrame to Render without a window. No platform backend fills in the
// display size and time step, so they are set here before NewFrame reads them. A null app skips
// only draw_frame, which leaves the peer loop with otherwise the same work.
void ui_frame(App* app, shell::Frame& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1200, 780);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  if (app != nullptr) app->draw_frame(frame);
  ImGui::Render();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/orv-frame-bench-XXXXXX";
  // mkdtemp writes the chosen name over the X characters, so tmpl has to be a writable array and
  // not a pointer to a literal.
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  ImGuiContext* ctx = ImGui::CreateContext();
  // With no ini file name ImGui neither loads window settings from the working directory nor saves
  // them there.
  ImGui::GetIO().IniFilename = nullptr;
  auto app = App::create(ctx, dir, {}, {});
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  // Asking for the pixels builds the font atlas, which has to happen before the first NewFrame;
  // the pixels themselves are not used.
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);

  shell::Frame frame;
  frame.number = 1;
  frame.state.visible = true;
  app->logic(frame);  // the first frame's capture-exclusion pass

  const double logic = best_seconds(5,
                                    [&] {
                                      for (int i = 0; i < kLogicFrames; ++i) {
                                        // One Frame serves all the calls, so commands left by one
                                        // call would otherwise carry over into the next and change
                                        // what is timed.
                                        frame.commands.clear();
                                        app->logic(frame);
                                      }
                                    }) /
                       kLogicFrames;
  const double save_check =
      best_seconds(5,
                   [&] {
                     for (int i = 0; i < kLogicFrames; ++i)
                       devices::save_changed_prefs(app->library_dir, app->microphones, app->prefs, app->saved_prefs);
                   }) /
      kLogicFrames;

  const double ui = best_seconds(5,
                                 [&] {
                                   for (int i = 0; i < kUiFrames; ++i) ui_frame(app.get(), frame);
                                 }) /
                    kUiFrames;
  const double empty_ui = best_seconds(5,
                                       [&] {
                                         for (int i = 0; i < kUiFrames; ++i) ui_frame(nullptr, frame);
                                       }) /
                          kUiFrames;

  std::printf("App::logic, idle home frame: %.3f us (aim < 20 us); preference check alone: %.3f us; ratio %.2f\n",
              logic * 1e6, save_check * 1e6, logic / save_check);
  std::printf("App::draw_frame, idle home frame: %.3f us (aim < 1000 us); empty ImGui frame: %.3f us; ratio %.2f\n",
              ui * 1e6, empty_ui * 1e6, ui / empty_ui);
  // The app was created with this context and directory, so it goes before either of them.
  app.reset();
  ImGui::DestroyContext(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
