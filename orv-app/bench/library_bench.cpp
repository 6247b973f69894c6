// CPU cost of one Home frame with 1,000 projects in the library (App::draw_frame inside
// an ImGui frame: footer, column, header, search filter and card grid), with an empty
// search and with one that keeps a tenth of the cards; peers: the search filter alone and
// the Home frame of an empty library. Headless: a font atlas without GL, no thumbnails.
#include <time.h>

#include <imgui.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "orv/app/app.hpp"
#include "orv/app/capture_flow.hpp"

using namespace lumivo;

namespace {

constexpr int kFrames = 500;
constexpr int kEntries = 1000;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The fewest CPU seconds per call over several runs of `frames` calls.
template <class Fn>
double cpu_per_call(int frames, Fn&& fn) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    const double t0 = cpu_seconds();
    for (int i = 0; i < frames; ++i) fn();
    best = std::min(best, (cpu_seconds() - t0) / frames);
  }
  return best;
}

void ui_frame(App& app, shell::Frame& frame) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1200, 780);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  app.draw_frame(frame);
  ImGui::Render();
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/orv-library-bench-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  ImGuiContext* ctx = ImGui::CreateContext();
  ImGui::GetIO().IniFilename = nullptr;
  auto app = App::create(ctx, dir, {}, {});
  unsigned char* px = nullptr;
  int w = 0, h = 0;
  ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  shell::Frame frame;
  frame.number = 1;
  frame.state.visible = true;

  ui_frame(*app, frame);
  const double empty = cpu_per_call(kFrames, [&] { ui_frame(*app, frame); });

  for (int i = 0; i < kEntries; ++i) {
    LibraryEntry e;
    e.dir = dir / fmt::format("rec-20260101-{:06}.orvproj", i);
    e.name = fmt::format("Recording {} of the weekly product demo", i);
    e.created_unix = 1767225600 - i * 3600;
    e.duration = 30.0 + i;
    app->entries.push_back(std::move(e));
  }
  ui_frame(*app, frame);
  const double all = cpu_per_call(kFrames, [&] { ui_frame(*app, frame); });
  const double filter_all = cpu_per_call(kFrames, [&] { (void)library::filter(app->entries, ""); });

  app->library_search.assign(1, '7');  // 271 of the 1,000 names hold a 7
  ui_frame(*app, frame);
  const double searched = cpu_per_call(kFrames, [&] { ui_frame(*app, frame); });
  const double filter_searched = cpu_per_call(kFrames, [&] { (void)library::filter(app->entries, "7"); });

  std::printf("Home frame, %d projects, no search: %.3f ms CPU (aim < 3 ms); the filter alone: %.3f ms\n", kEntries,
              all * 1e3, filter_all * 1e3);
  std::printf("Home frame, %d projects, search \"7\": %.3f ms CPU (aim < 3 ms); the filter alone: %.3f ms\n", kEntries,
              searched * 1e3, filter_searched * 1e3);
  std::printf("Home frame, empty library: %.3f ms CPU\n", empty * 1e3);
  app.reset();
  ImGui::DestroyContext(ctx);
  std::filesystem::remove_all(dir);
  return 0;
}
