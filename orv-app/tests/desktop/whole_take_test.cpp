// A whole take as a user makes it, with the real program: the home column's choices, speech
// into the test microphone and a tone into the speaker, pointer moves and clicks during the
// take, then the quick share with its finished export, the take folder's files, and the
// library afterwards. The countdown is seen as the 3 s before the capture starts.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <orv/core/json.hpp>
#include <orv/core/project.hpp>

#include "../../../orv-capture/tests/test_support.hpp"
#include "desktop_support.hpp"
#include "drop_target.hpp"
#include "harness.hpp"
#include "orv/app/platform.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;
using namespace std::chrono_literals;

// Points of the 1200 x 780 home window.
constexpr int kDisplayTileX = 110, kDisplayTileY = 225;
constexpr int kMicSwitchX = 345, kMicRowY = 331;
constexpr int kCameraSwitchX = 345, kCameraRowY = 374;
constexpr int kStartX = 200, kStartY = 669;
constexpr int kCloseX = 300, kCloseY = 339;  // the quick share's Close, after the export
constexpr int kStopX = 211, kStopY = 25;     // the recording bar's stop button

const json::Value* path(const State& s, std::initializer_list<const char*> keys) {
  const json::Value* v = &s.json;
  for (const char* k : keys) {
    v = v->find(k);
    if (!v) return nullptr;
  }
  return v;
}
std::string text(const json::Value* v) {
  return v && std::holds_alternative<std::string>(v->data) ? std::get<std::string>(v->data) : std::string();
}
std::optional<bool> flag(const json::Value* v) {
  if (!v || !std::holds_alternative<bool>(v->data)) return std::nullopt;
  return std::get<bool>(v->data);
}

void click(X& x, std::uint32_t window, int px, int py) {
  x.move(window, px, py);
  std::this_thread::sleep_for(100ms);
  x.press();
  std::this_thread::sleep_for(60ms);
  x.release();
  std::this_thread::sleep_for(100ms);
}

TEST(WholeTake, AsAUserMakesIt) {
  const char* mic_sink = std::getenv("ORV_TEST_MIC_SINK");
  if (!mic_sink) GTEST_SKIP() << "needs the test desktop";
  TempFolder sounds("whole-take-sounds");
  const fs::path speech = sounds.path() / "speech.wav", tone = sounds.path() / "tone.wav";
  ASSERT_EQ(
      run_program({"/usr/bin/espeak-ng", "-w", speech.string(),
                   "This is a test of the recorder. It hears the microphone and the speaker. The countdown runs first, "
                   "then the take lasts five seconds, and all the while this voice goes on speaking."}),
      0);
  ASSERT_EQ(run_program({"/usr/bin/sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "20", "sine", "1000",
                         "vol", "0.3"}),
            0);

  DropTarget middle(460, 200, 1000, 380);  // clicks land on a client, never on the root
  TempFolder lib("whole-take-lib");
  Lumivo app({}, {{"ORV_LIBRARY", lib.path().string()}, {"ORV_FAKE_CAMERA", "1"}, {"TZ", "Europe/Berlin"}});
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(wait_until([&] {
    auto shot = screenshot(window);
    return shot && hex(shot->at(5, 5)) == "#232325";
  }));

  // 1. The display tile and the camera switch; microphone, system audio and countdown on.
  click(x, window, kDisplayTileX, kDisplayTileY);
  ASSERT_TRUE(app.wait_state([](const State& s) { return text(path(s, {"mode"})) == "Home"; }));
  if (auto s = app.state(); s && flag(path(*s, {"prefs", "use_mic"})) == false) click(x, window, kMicSwitchX, kMicRowY);
  click(x, window, kCameraSwitchX, kCameraRowY);
  ASSERT_TRUE(app.wait_state([](const State& s) {
    return flag(path(s, {"prefs", "use_camera"})) == true && flag(path(s, {"prefs", "use_mic"})) == true &&
           flag(path(s, {"prefs", "system_audio"})) == true && flag(path(s, {"prefs", "countdown"})) == true;
  })) << app.state()->json.find("prefs")->data.index();

  // 2. Speech into the microphone, a tone into the speaker; Start recording; the countdown.
  Process voice({"/usr/bin/paplay", "-d", mic_sink, speech.string()}, {});
  Process speaker({"/usr/bin/paplay", tone.string()}, {});
  click(x, window, kStartX, kStartY);
  ASSERT_TRUE(app.wait_state([](const State& s) { return text(path(s, {"phase"})) == "Countdown"; })) << app.log();
  const auto counting = std::chrono::steady_clock::now();
  ASSERT_TRUE(app.wait_state([](const State& s) { return text(path(s, {"phase"})) == "Capturing"; })) << app.log();
  EXPECT_GE(std::chrono::steady_clock::now() - counting, 2500ms);  // 3, 2, 1

  // 3. Five seconds of pointer moves, a click on the client every second; then stop.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) {
    std::this_thread::sleep_until(started + i * 250ms);
    const int px = 600 + (i % 10) * 60, py = 300 + (i % 4) * 40;
    ASSERT_EQ(xdotool({"mousemove", std::to_string(px), std::to_string(py)}), 0);
    if (i % 4 == 0) {
      ASSERT_EQ(xdotool({"click", "1"}), 0);
    }
  }
  std::this_thread::sleep_until(started + 5s);
  click(x, window, kStopX, kStopY);  // the recording bar's stop button

  // 4. Within 60 s the quick share says the video is ready; the export is what it should be.
  auto ready = [&] {
    auto s = app.state();
    return s && s->mode == "QuickShare" && text(path(*s, {"quick_share", "export"})) == "succeeded" &&
           path(*s, {"quick_share", "toast"}) &&
           std::holds_alternative<json::Null>(path(*s, {"quick_share", "toast"})->data);
  };
  ASSERT_TRUE(wait_until(ready, 60s)) << app.log();
  std::vector<fs::path> folders;
  for (const auto& e : fs::directory_iterator(lib.path()))
    if (e.path().extension() == ".orvproj") folders.push_back(e.path());
  ASSERT_EQ(folders.size(), 1u);
  const fs::path dir = folders.front();
  auto project = orv::core::project::load(dir);
  ASSERT_TRUE(project) << project.error().to_string();
  const fs::path exported = lib.path() / "Exports" / (lumivo::platform::sanitize_file_name(project->name) + ".mp4");
  ASSERT_TRUE(fs::is_regular_file(exported)) << exported;
  EXPECT_TRUE(project->name.starts_with("Recording ")) << project->name;
  EXPECT_EQ(probe(exported, "v:0", "stream=codec_name,width,height,r_frame_rate"), "h264,1920,1080,60/1\n");
  EXPECT_EQ(probe(exported, "a:0", "stream=codec_name,sample_rate,channels"), "aac,48000,2\n");
  const double length = std::stod(probe(exported, "", "format=duration"));
  EXPECT_NEAR(length, project->edit.timeline.output_duration(), 0.1);

  // 5. The take folder.
  for (const char* f :
       {"screen.mp4", "camera.mp4", "mic.wav", "system.wav", "events.json", "thumb.png", "project.json"})
    EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
  auto events = orv::core::project::load_events(dir);
  ASSERT_TRUE(events);
  EXPECT_GE(events->clicks.size(), 4u);
  EXPECT_EQ(png_size(dir / "thumb.png"), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
  EXPECT_NEAR(project->source.duration, 5.0, 0.4);
  EXPECT_FALSE(project->edit.mic_muted);

  // 6. Close minimises; the show-window shortcut brings Home back with the take first.
  click(x, window, kCloseX, kCloseY);
  ASSERT_TRUE(app.wait_state([](const State& s) { return s.mode == "Home"; })) << app.log();
  EXPECT_TRUE(wait_until([&] { return !viewable(x, window); }));
  ASSERT_TRUE(free_keyboard(x));
  ASSERT_EQ(xdotool({"key", "ctrl+shift+o"}), 0);
  EXPECT_TRUE(wait_until([&] { return viewable(x, window); })) << app.log();
  auto s = app.state();
  ASSERT_TRUE(s);
  const auto* entries = path(*s, {"entries"});
  ASSERT_TRUE(entries && std::holds_alternative<json::Array>(entries->data));
  const auto& list = std::get<json::Array>(entries->data);
  ASSERT_FALSE(list.empty());
  EXPECT_EQ(text(list.front().find("dir")), dir.filename().string());
  EXPECT_EQ(text(list.front().find("name")), project->name);
  speaker.stop();
  voice.stop();
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
