/*
 * Records real takes on a live X desktop and checks the returned take data against the files left
 * in the take folder. Options built by the fixture go into rec::start, the session runs for a time
 * the test sets, and rec::stop or rec::cancel ends it. Options and session are moved into these
 * calls, so whatever a test still needs from them is read beforehand. Helper processes share one
 * list that teardown ends.
 */
#include <orv/capture/recorder.hpp>
#include <orv/core/project.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../test_support.hpp"
#include "desktop_guard.hpp"

namespace rec = orv::capture::recorder;
namespace fs = std::filesystem;
using orv::capture::CameraCapture;
using orv::capture::CaptureSource;
using orv::capture::RecorderOptions;
using orv::capture::RecordWarning;

namespace {

using orv::test::run;
using orv::test::spawn;

class RecorderDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    setenv("ORV_FAKE_CAMERA", "1", 1);
    // The take folder is one level below the per-process folder, so that wake.wav stays out of it
    // and a test can ask whether the take folder itself exists.
    dir_ = fs::temp_directory_path() / ("orv-recorder-desktop-" + std::to_string(getpid())) / "take";
    // Tests run in one process share the pid and thus this path, so remains of an earlier one go
    // first.
    fs::remove_all(dir_.parent_path());
  }
  void TearDown() override {
    // The list may hold only pids above zero: kill() with 0 or a negative number signals whole
    // groups. The wait has no limit, so a helper must end on SIGTERM.
    for (pid_t p : players_) {
      kill(p, SIGTERM);
      waitpid(p, nullptr, 0);
    }
    fs::remove_all(dir_.parent_path());
  }

  // Plays silence into both test sinks and records each source once, so that they deliver
  // sound from the start (a fresh null sink sends its first chunk only after a second or so).
  void wake_sound_server() {
    for (const char* env : {"ORV_TEST_MIC_SINK", "ORV_TEST_SPEAKER_SINK"}) {
      const char* sink = std::getenv(env);
      if (!sink) continue;
      pid_t p = spawn({"pacat", "--playback", std::string("--device=") + sink, "--format=s16le", "--rate=48000",
                       "--channels=2", "--latency-msec=20", "--raw", "/dev/zero"});
      if (p > 0) players_.push_back(p);
    }
    for (bool system : {false, true}) {
      auto source = system ? orv::capture::AudioSource(orv::capture::AudioSource::System{})
                           : orv::capture::AudioSource(orv::capture::AudioSource::Mic{});
      // The file goes into the parent folder, which the caller has to create first.
      auto cap = orv::capture::AudioCapture::start(source, dir_.parent_path() / "wake.wav");
      ASSERT_TRUE(cap.has_value()) << cap.error().to_string();
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ASSERT_TRUE(std::move(*cap).stop().has_value());
    }
  }

  std::vector<pid_t> players_;  // helper programs, ended in TearDown
  // Describes a whole-display take with both sound sources; tests change what they need. With no
  // display listed, the expectation fails and o.display keeps its default value.
  RecorderOptions options() {
    auto displays = orv::capture::screen::list_displays();
    EXPECT_TRUE(displays.has_value() && !displays->empty());
    RecorderOptions o;
    if (displays && !displays->empty()) o.display = displays->front();
    o.output_dir = dir_;
    o.mic.enabled = true;
    o.source = CaptureSource::Display{};
    o.fps = 30;
    o.system_audio = true;
    return o;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(RecorderDesktop, WholeTakeBecomesAProject) {
  fs::create_directories(dir_.parent_path());
  wake_sound_server();
  auto cam = CameraCapture::open(std::nullopt, 720);
  ASSERT_TRUE(cam.has_value()) << cam.error().debug_string();
  auto o = options();
  o.camera = *cam;
  ASSERT_EQ(o.display.index, 1u);
  // Copied now, because o is moved into the session before the name is compared.
  const std::string display_name = o.display.name;

  auto session = rec::start(std::move(o));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(rec::warning(*session), orv::capture::kNoWarning);

  // Input activity while the take runs; the click on a window of its own (on the bare
  // desktop it would open the window manager's menu, which takes the keys after it).
  orv::test::ClickTarget target(350, 250, 200, 150);
  ASSERT_TRUE(target.ok());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // The pointer goes to (400, 300) and then by (50, 40) to (450, 340), which must lie on the
  // target window for the click to arrive.
  EXPECT_EQ(run({"xdotool", "mousemove", "400", "300"}), 0);
  EXPECT_EQ(run({"xdotool", "mousemove_relative", "--", "50", "40"}), 0);
  EXPECT_EQ(run({"xdotool", "click", "1"}), 0);
  EXPECT_TRUE(target.wait_click());
  EXPECT_EQ(run({"xdotool", "key", "ctrl+c"}), 0);
  EXPECT_EQ(run({"xdotool", "type", "--delay", "50", "hello"}), 0);
  // An absolute deadline: time spent on the input steps counts towards the 4 s instead of adding
  // to it, which the duration check below relies on.
  std::this_thread::sleep_until(t0 + std::chrono::seconds(4));
  // Four seconds at 30 fps give about 120 frames; anything above half of that passes. Read before
  // stop, which takes the session.
  EXPECT_GT(session->frames_written(), 60u);

  auto take = rec::stop(std::move(*session));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  for (const char* f : {"screen.mp4", "mic.wav", "system.wav", "camera.mp4"}) {
    EXPECT_TRUE(fs::is_regular_file(dir_ / f)) << f;
  }
  EXPECT_EQ(take->mic_file, "mic.wav");
  EXPECT_EQ(take->system_file, "system.wav");
  EXPECT_EQ(take->camera_file, "camera.mp4");
  std::printf("offsets: mic %+.3f s, system %+.3f s, camera %+.3f s; duration %.3f s\n", take->mic_offset.value_or(99),
              take->system_offset.value_or(99), take->camera_offset.value_or(99), take->duration);
  // Offsets are seconds from the first screen frame, so these bounds let the sound begin less than
  // a second before the picture, but not after it.
  for (auto off : {take->mic_offset, take->system_offset}) {
    ASSERT_TRUE(off);
    EXPECT_GT(*off, -1.0);
    EXPECT_LE(*off, 0.0);
  }
  // The test camera stamps frames on its own 30 fps grid, so its first recorded frame may
  // come up to one frame after the first screen frame.
  ASSERT_TRUE(take->camera_offset);
  EXPECT_GT(*take->camera_offset, -1.0);
  // One frame at 30 fps lasts 0.0333 s, hence 0.034.
  EXPECT_LE(*take->camera_offset, 0.034);
  EXPECT_EQ(take->camera_size, (orv::capture::FrameSize{1280, 720}));
  EXPECT_NEAR(take->duration, 4.0, 0.2);
  EXPECT_EQ(take->size, (orv::capture::FrameSize{1920, 1080}));
  EXPECT_EQ(take->fps, 30u);
  EXPECT_EQ(take->source_name, display_name);
  EXPECT_FALSE(take->input.clicks.empty());
  EXPECT_FALSE(take->input.moves.empty());
  EXPECT_FALSE(take->input.keys.empty());
  for (const auto& m : take->input.moves) EXPECT_GE(m.t, 0.0);

  const auto screen = orv::test::decode_video(dir_ / "screen.mp4");
  ASSERT_TRUE(screen.opened);
  EXPECT_EQ(screen.codec, "h264");
  EXPECT_EQ(screen.width, 1920);

  // The take as a project, saved and loaded back.
  orv::core::SourceInfo src;
  src.video_file = "screen.mp4";
  src.width = take->size.first;
  src.height = take->size.second;
  src.fps = take->fps;
  src.duration = take->duration;
  src.mic_file = take->mic_file;
  src.mic_offset = take->mic_offset.value_or(0.0);
  src.system_file = take->system_file;
  src.system_offset = take->system_offset.value_or(0.0);
  src.camera_file = take->camera_file;
  src.camera_offset = take->camera_offset.value_or(0.0);
  src.camera_size = take->camera_size.value_or(orv::capture::FrameSize{0, 0});
  src.source_name = take->source_name;
  auto project = orv::core::project::new_from_recording("take-1", "Take 1", 1'767'000'000, src, take->input);
  ASSERT_TRUE(orv::core::project::save(project, dir_, 0).has_value());
  ASSERT_TRUE(orv::core::project::save_events(dir_, take->input).has_value());
  auto loaded = orv::core::project::load(dir_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().to_string();
  // Compares the whole project, so a field changed or lost on the way through the disk shows up
  // here.
  EXPECT_EQ(*loaded, project);
  auto events = orv::core::project::load_events(dir_);
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(*events, take->input);
}

// Cancels after half a second of recording, when the take is under way, and expects the whole
// output folder to be gone, not just its files.
TEST_F(RecorderDesktop, CancelLeavesNoTakeFolder) {
  auto o = options();
  auto session = rec::start(std::move(o));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  rec::cancel(std::move(*session));
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(RecorderDesktop, UnreachableSoundServerGivesWarnings) {
  const char* old = std::getenv("PULSE_SERVER");
  // Copied into a string because setenv may invalidate the pointer from getenv; after that, old
  // serves only to tell whether the variable was set.
  const std::string saved = old ? old : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/orv-no-pulse", 1);
  auto session = rec::start(options());
  // Restored before the first assertion, since a failing ASSERT returns at once and would leave
  // later tests in this process with the unreachable server.
  if (old) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  // The order counts too: microphone first, then system sound. These start warnings are in the
  // session's list, while rec::warning stays 0.
  EXPECT_EQ(session->warnings, (std::vector<RecordWarning>{RecordWarning::NoMic, RecordWarning::NoSystem}));
  EXPECT_EQ(rec::warning(*session), 0);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto take = rec::stop(std::move(*session));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(take->mic_file, std::nullopt);
  EXPECT_EQ(take->system_file, std::nullopt);
  EXPECT_TRUE(fs::is_regular_file(dir_ / "screen.mp4"));
  EXPECT_NEAR(take->duration, 1.0, 0.2);
}

// The window asks for an odd 301x201, while the take must have even sides: 301 rounded down gives
// 300, 201 gives 200, the lower bounds checked below.
TEST_F(RecorderDesktop, WindowTakeTakesItsSizeFromTheFirstFrame) {
  pid_t win = spawn({"xmessage", "-name", "orv-window-take", "-title", "orv window take", "-geometry",
                     "301x201+250+150", "recorded window"});
  ASSERT_GT(win, 0);
  // Listed for teardown at once, so that the window is closed even when a later assertion ends the
  // test.
  players_.push_back(win);
  std::optional<orv::capture::WindowInfo> target;
  // The window shows up some time after the spawn, so the list is asked up to 50 times, 100 ms
  // apart: about 5 s.
  for (int i = 0; i < 50 && !target; ++i) {
    for (const auto& w : orv::capture::screen::list_windows()) {
      if (w.title == "orv window take") target = w;
    }
    if (!target) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_TRUE(target) << "xmessage window not listed";

  auto o = options();
  o.mic.enabled = false;
  o.system_audio = false;
  o.source = CaptureSource::Window{target->title, target->window};
  // Asked before the start, to compare with the origin the session took; the window has to stay
  // put in between.
  auto origin = orv::capture::screen::window_origin(target->window);
  auto session = rec::start(std::move(o));
  ASSERT_TRUE(session.has_value()) << session.error().to_string();
  if (origin) {
    EXPECT_EQ(std::pair(session->origin_x, session->origin_y), *origin);
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  auto take = rec::stop(std::move(*session));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(take->source_name, "orv window take");
  EXPECT_EQ(take->size.first % 2, 0u);
  EXPECT_EQ(take->size.second % 2, 0u);
  EXPECT_GE(take->size.first, 300u);
  EXPECT_GE(take->size.second, 200u);
  EXPECT_LT(take->size.first, 1920u);
  const auto video = orv::test::decode_video(dir_ / "screen.mp4");
  ASSERT_TRUE(video.opened);
  EXPECT_EQ(video.width, static_cast<int>(take->size.first));
  EXPECT_EQ(video.height, static_cast<int>(take->size.second));
}
