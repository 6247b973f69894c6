// UI-thread time of devices::update with the 1280 x 720 test camera running and its bubble
// window on screen (the texture replaced for every new camera frame; aim: under 2 ms per
// new frame), against the peer in the same process: taking the same frames out of the
// camera alone (CameraCapture::latest_frame).
// (without DISPLAY it starts itself under scripts/desktop-harness)
#include <SDL2/SDL.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include "orv/app/app.hpp"
#include "orv/app/devices.hpp"

namespace {

using namespace lumivo;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Figures {
  double median = 0, p95 = 0;
  std::size_t count = 0;
};

Figures figures(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 95 / 100)], v.size()};
}

}  // namespace

int main(int argc, char** argv) {
  if (std::getenv("DISPLAY") == nullptr) {
    // Runs itself on the test desktop.
    std::fflush(stdout);
    std::vector<char*> args = {const_cast<char*>(ORV_DESKTOP_HARNESS), argv[0]};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(args[0], args.data());
    std::printf("devices_bench: needs the test desktop: scripts/desktop-harness %s\n", argv[0]);
    return 0;
  }
  ::setenv("ORV_FAKE_CAMERA", "1", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("devices_bench: no video: %s\n", SDL_GetError());
    return 1;
  }
  const auto lib = std::filesystem::temp_directory_path() / ("orv-devices-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(lib);
  {
    auto app = App::create(nullptr, lib, {}, {});
    app->prefs.use_mic = false;
    app->prefs.use_camera = true;
    app->prefs.camera = orv::capture::camera::kTestCameraId;
    app->prefs.camera_height = 720;
    shell::Frame frame;
    frame.monitor = {1920, 1080};
    frame.state.focused = true;

    // devices::update every 4 ms for 6 s; the calls that took a new camera frame count.
    std::vector<double> with_frame, without;
    const auto end = Clock::now() + std::chrono::seconds(6);
    while (Clock::now() < end) {
      SDL_PumpEvents();
      const std::uint64_t seen = app->camera_preview.last_frame;
      frame.number++;
      const auto t0 = Clock::now();
      devices::update(*app, frame);
      const double t = ms(Clock::now() - t0);
      (app->camera_preview.last_frame != seen && seen != 0 ? with_frame : without).push_back(t);
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    // The peer: the same camera's new frames taken out alone.
    std::vector<double> peer;
    auto camera = app->camera_preview.capture;
    std::uint64_t seen = app->camera_preview.last_frame;
    const auto peer_end = Clock::now() + std::chrono::seconds(3);
    while (camera && Clock::now() < peer_end) {
      const auto t0 = Clock::now();
      auto f = camera->latest_frame(seen);
      const double t = ms(Clock::now() - t0);
      if (f) {
        seen = f->seq;
        peer.push_back(t);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
    }
    const Figures u = figures(with_frame), idle = figures(without), p = figures(peer);
    std::printf("devices::update with a new camera frame: median %.3f ms, p95 %.3f ms over %zu frames (aim < 2 ms)\n",
                u.median, u.p95, u.count);
    std::printf("devices::update without one: median %.3f ms over %zu calls\n", idle.median, idle.count);
    std::printf("peer, latest_frame alone: median %.3f ms over %zu frames\n", p.median, p.count);
    if (p.median > 0) std::printf("ratio update / latest_frame per new frame: %.1f\n", u.median / p.median);
    if (!app->camera_preview.bubble) std::printf("note: no bubble window was made\n");
  }
  std::error_code ec;
  std::filesystem::remove_all(lib, ec);
  SDL_Quit();
  return 0;
}
