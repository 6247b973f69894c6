// The device previews' rules through devices::update with fake openings, a fake clock and
// a fake bubble: what runs per role and window state, restarts, failures, the level.
#include <gtest/gtest.h>

#include <cmath>
#include <system_error>

#include "app_test_support.hpp"
#include "log_capture.hpp"
#include "orv/app/app.hpp"
#include "orv/app/devices.hpp"

namespace lumivo {
namespace {

namespace cap = orv::capture;
using namespace std::chrono_literals;

// The counts live in a Log shared with the fixture, because the bubble itself belongs to the code
// under test and is destroyed by it. The test can then still read alive == 0 after the bubble is
// gone.
struct FakeBubble : devices::Bubble {
  struct Log {
    int made = 0, alive = 0, replaced = 0, shown = 0;
    std::uint64_t last_seq = 0;
    shell::Point pos;
    float aspect = 0;
  };
  explicit FakeBubble(std::shared_ptr<Log> l) : log(std::move(l)) {
    ++log->made;
    ++log->alive;
  }
  ~FakeBubble() override { --log->alive; }
  // Keeps the sequence number of the frame, so that a test can compare it with
  // camera_preview.last_frame.
  void replace(const cap::CameraFrame& f) override {
    ++log->replaced;
    log->last_seq = f.seq;
  }
  void show(shell::Frame&, shell::Point pos, float aspect) override {
    ++log->shown;
    log->pos = pos;
    log->aspect = aspect;
  }
  bool style() override { return true; }
  std::shared_ptr<Log> log;
};

// update() against fakes: openings run inline and are counted.
class Previews : public ::testing::Test {
 protected:
  // The seams are global state, so they are saved before the fakes go in and put back in TearDown.
  // The fakes capture this fixture and must not outlive it.
  void SetUp() override {
    saved_ = devices::seams();
    auto& s = devices::seams();
    s.now = [this] { return now; };
    // Runs the body before returning, so an opening is finished without threads or waiting. A
    // refusal throws std::system_error, as std::thread does when no thread can be started, and the
    // body is then not run.
    s.spawn = [this](std::function<void()> body) {
      if (refuse_threads) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      body();
    };
    // Fails on purpose: the tests count attempts and need no sound device. mic_meter.capture
    // therefore stays empty in these tests.
    s.start_mic = [this](const devices::Mic& m) -> orv::Result<cap::AudioCapture> {
      mic_starts.push_back(m);
      return orv::fail("no such device");
    };
    // The attempt is recorded before the outcome is chosen, so failed openings count too.
    s.open_camera = [this](const std::optional<std::string>& id, std::uint32_t h) -> devices::CameraOpen {
      camera_opens.push_back({id, h});
      if (open_real_camera) return cap::CameraCapture::open(id, h);
      return std::unexpected(camera_result);
    };
    s.make_bubble = [this] { return std::make_unique<FakeBubble>(bubble); };
    app = App::create(nullptr, dir.path(), {}, {"Built-in", "USB"});
    // Both switches start off, so a test turns on just the device it looks at.
    app->prefs.use_mic = false;
    app->prefs.use_camera = false;
    frame.state.focused = true;
    frame.monitor = {1920, 1080};
  }
  // The app goes first, while the fakes it was using are still installed; the saved seams return
  // afterwards.
  void TearDown() override {
    app.reset();
    devices::seams() = saved_;
  }

  // repaint_after is reset before each update, so its value after run is what the last update
  // asked for, not a leftover. The clock moves after the update: run(50) covers 50 * 16 ms = 0.8 s
  // of fake time.
  void run(int frames = 1) {
    for (int i = 0; i < frames; ++i) {
      frame.number++;
      frame.repaint_after = INFINITY;
      devices::update(*app, frame);
      now += 16ms;
    }
  }

  test::TempDir dir;
  std::unique_ptr<App> app;
  shell::Frame frame;
  Instant now{};
  bool refuse_threads = false;
  bool open_real_camera = false;
  // By default an opening fails as Missing. The preview still remembers what it wanted, and that
  // is what holds back a second attempt.
  cap::CameraError camera_result{cap::CameraErrorKind::Missing, {}};
  // An empty entry stands for the default input.
  std::vector<devices::Mic> mic_starts;
  std::vector<devices::CameraWant> camera_opens;
  std::shared_ptr<FakeBubble::Log> bubble = std::make_shared<FakeBubble::Log>();

 private:
  devices::Seams saved_;
};

// Takes the phase by value and moves it, since a Capturing phase owns its microphone track through
// a unique_ptr and can't be copied.
ActiveRecording recording(RecordingPhase phase) {
  ActiveRecording r;
  r.phase = std::move(phase);
  return r;
}

TEST_F(Previews, WhatRunsPerScreenAndWindowState) {
  // minimized and focused are the input; camera and meter say whether one opening of that kind is
  // expected.
  struct Case {
    const char* what;
    std::function<void(App&)> mode;
    bool minimized, focused;
    bool camera, meter;
  };
  // On Home the camera needs a window that isn't minimised, and the meter needs focus as well. The
  // capture bar runs both without focus, and with its menu open even while minimised. A take keeps
  // the camera but starts no meter, and quick share runs neither.
  const Case cases[] = {
      {"home", [](App& a) { a.mode.value = HomeMode{}; }, false, true, true, true},
      {"home minimised", [](App& a) { a.mode.value = HomeMode{}; }, true, true, false, false},
      {"home unfocused", [](App& a) { a.mode.value = HomeMode{}; }, false, false, true, false},
      {"capture bar unfocused", [](App& a) { a.mode.value = SourceBarMode{}; }, false, false, true, true},
      {"capture bar menu",
       [](App& a) {
         a.mode.value = SourceBarMode{};
         a.bar_menu = BarMenu::Cameras;
       },
       true, false, true, true},
      {"area picker", [](App& a) { a.mode.value = AreaPick{}; }, false, true, true, false},
      {"countdown", [](App& a) { a.mode.value = recording(phase::Countdown{}); }, false, true, true, false},
      {"capturing", [](App& a) { a.mode.value = recording(phase::Capturing{}); }, true, false, true, false},
      {"failed take", [](App& a) { a.mode.value = recording(phase::Failed{"x"}); }, false, true, true, false},
      {"quick share", [](App& a) { a.mode.value = QuickShareState{}; }, false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Forgets what the case before wanted. Otherwise a case with the same choice, such as the
    // capture bar menu after the unfocused bar, would open nothing and count 0.
    app->mic_meter = {};
    app->camera_preview = {};
    // One case sets bar_menu, and changing the mode doesn't clear it, so it is reset here for the
    // cases that follow.
    app->bar_menu = BarMenu::None;
    c.mode(*app);
    app->prefs.use_camera = true;
    app->prefs.use_mic = true;
    frame.state.minimized = c.minimized;
    frame.state.focused = c.focused;
    camera_opens.clear();
    mic_starts.clear();
    run();
    EXPECT_EQ(camera_opens.size(), c.camera ? 1u : 0u);
    EXPECT_EQ(mic_starts.size(), c.meter ? 1u : 0u);
    // The fake openings fail, so the stored wish is checked rather than a running capture.
    EXPECT_EQ(app->camera_preview.wanted.has_value(), c.camera);
    EXPECT_EQ(app->mic_meter.device.has_value(), c.meter);
  }
  // Nothing is wanted with both switches off.
  app->mic_meter = {};
  app->camera_preview = {};
  app->mode.value = HomeMode{};
  app->prefs.use_camera = app->prefs.use_mic = false;
  frame.state = {};
  frame.state.focused = true;
  camera_opens.clear();
  mic_starts.clear();
  run(3);
  EXPECT_TRUE(camera_opens.empty());
  EXPECT_TRUE(mic_starts.empty());
}

// Minimising clears wanted, so the same camera counts as a new choice on restoring: one opening
// over the first five frames, a second after the restore.
TEST_F(Previews, MinimisingHomeStopsTheCameraAndRestoringStartsItAgain) {
  app->prefs.use_camera = true;
  run(5);
  ASSERT_EQ(camera_opens.size(), 1u);
  frame.state.minimized = true;
  run(3);
  EXPECT_FALSE(app->camera_preview.wanted);
  EXPECT_FALSE(app->camera_preview.error);  // stopping drops the stored error
  frame.state.minimized = false;
  run(3);
  EXPECT_EQ(camera_opens.size(), 2u);
}

// An opening follows from a difference between the choice and what was last tried, not from an
// assignment. Setting "USB" twice gives one start, and going back to the default gives another.
TEST_F(Previews, OneRestartPerChangedChoiceAndNoneForTheSame) {
  app->prefs.use_camera = true;
  app->prefs.use_mic = true;
  run(3);
  app->prefs.mic = "USB";
  run(3);
  app->prefs.mic = "USB";  // the same again
  run(3);
  app->prefs.mic.reset();  // back to the default input
  run(3);
  EXPECT_EQ(mic_starts, (std::vector<devices::Mic>{std::nullopt, "USB", std::nullopt}));

  app->prefs.camera = "cam-2";
  run(3);
  // A new height alone reopens the same camera.
  app->prefs.camera_height = 720;
  run(3);
  app->prefs.camera_height = 720;
  run(3);
  EXPECT_EQ(camera_opens, (std::vector<devices::CameraWant>{{std::nullopt, 1080}, {"cam-2", 1080}, {"cam-2", 720}}));
}

// The way home drops both previews with what they ran for, so Home opens them afresh.
TEST_F(Previews, ReturningHomeOpensBothAgain) {
  app->mode.value = SourceBarMode{};
  app->prefs.use_camera = true;
  app->prefs.use_mic = true;
  run(3);
  ASSERT_EQ(camera_opens.size(), 1u);
  ASSERT_EQ(mic_starts.size(), 1u);
  // If the remembered choices survived this call, Home would take both devices as already tried
  // and open neither.
  app->return_home(frame);
  EXPECT_FALSE(app->camera_preview.wanted || app->camera_preview.pending || app->camera_preview.error);
  EXPECT_FALSE(app->mic_meter.device || app->mic_meter.pending);
  run(3);
  EXPECT_EQ(camera_opens.size(), 2u);
  EXPECT_EQ(mic_starts.size(), 2u);
}

// The device stays remembered after the failure, so the other 49 frames neither start it again nor
// log another line.
TEST_F(Previews, AFailingMicrophoneWarnsOnceAndIsNotRetried) {
  test::TargetLog log("lumivo::devices");
  app->prefs.use_mic = true;
  run(50);
  EXPECT_EQ(mic_starts.size(), 1u);
  EXPECT_EQ(log.starting("warning microphone level: "),
            (std::vector<std::string>{"warning microphone level: no such device"}));
  EXPECT_FALSE(app->mic_meter.capture);
  EXPECT_FALSE(app->mic_meter.pending);
  EXPECT_EQ(app->mic_meter.level, 0);
}

TEST_F(Previews, ABusyCameraIsStoredWithoutABubbleOrRetry) {
  camera_result = {cap::CameraErrorKind::Busy, {}};
  app->prefs.use_camera = true;
  run(30);
  EXPECT_EQ(camera_opens.size(), 1u);
  ASSERT_TRUE(app->camera_preview.error);
  EXPECT_EQ(app->camera_preview.error->kind, cap::CameraErrorKind::Busy);
  EXPECT_FALSE(app->camera_preview.capture);
  // A bubble is made for a running capture, not for a wish, so a failed opening leaves made at 0.
  EXPECT_EQ(bubble->made, 0);
}

TEST_F(Previews, ARefusedThreadIsNoCrashAndNotRetried) {
  test::TargetLog log("lumivo::devices");
  refuse_threads = true;
  app->prefs.use_camera = true;
  app->prefs.use_mic = true;
  run(20);
  // One warning for the camera and one for the microphone.
  EXPECT_EQ(log.starting("warning failed to spawn thread").size(), 2u);
  EXPECT_FALSE(app->mic_meter.capture);
  EXPECT_FALSE(app->mic_meter.pending);
  ASSERT_TRUE(app->camera_preview.error);
  EXPECT_EQ(*app->camera_preview.error, (cap::CameraError{cap::CameraErrorKind::Other, "failed to spawn thread"}));
  // Another choice tries again.
  refuse_threads = false;
  app->prefs.camera = "other";
  run();
  // The refused attempt never reached open_camera, since spawn threw before running the body. The
  // one opening counted here is the second attempt.
  EXPECT_EQ(camera_opens.size(), 1u);
}

// The take's microphone feeds the level while capturing.
struct LevelTrack : cap::recorder::AudioTrack {
  // The track keeps a pointer into the test, so the test can set a new peak after the track has
  // been moved into the app.
  explicit LevelTrack(float* l) : level(l) {}
  orv::Result<std::int64_t> stop() override { return 0; }
  std::optional<std::string> error() const override { return std::nullopt; }
  // Reading empties the peak, so a later frame doesn't get the same sample again.
  float take_level() override { return std::exchange(*level, 0.0f); }
  float* level;
};

TEST_F(Previews, TheTakesMicrophoneFeedsTheLevel) {
  float peak = 0.25f;
  phase::Capturing capturing;
  capturing.session.mic = std::make_unique<LevelTrack>(&peak);
  app->mode.value = recording(std::move(capturing));
  app->prefs.use_mic = true;
  run();
  EXPECT_FLOAT_EQ(app->mic_meter.level, 0.25f);
  EXPECT_TRUE(mic_starts.empty());  // no meter of its own during a take
  // 0.050 s is the repaint interval for a live level without a camera; with a camera it is 0.033
  // s.
  EXPECT_DOUBLE_EQ(frame.repaint_after, 0.050);
  peak = 3.0f;  // capped
  run();
  EXPECT_FLOAT_EQ(app->mic_meter.level, 1.0f);
}

TEST_F(Previews, TheBubbleShowsEachNewCameraFrameAndGoesWithThePreview) {
  ::setenv("ORV_FAKE_CAMERA", "1", 1);
  open_real_camera = true;
  app->prefs.use_camera = true;
  app->prefs.camera_height = 720;
  // Updates are repeated until three frames have reached the bubble, because the number of updates
  // that takes isn't fixed.
  ASSERT_TRUE(test::eventually([&] {
    run();
    return bubble->replaced >= 3;
  }));
  EXPECT_EQ(bubble->made, 1);
  EXPECT_EQ(app->camera_preview.last_frame, bubble->last_seq);
  EXPECT_FLOAT_EQ(app->camera_preview.aspect, 1280.0f / 720.0f);
  EXPECT_FLOAT_EQ(bubble->aspect, 1280.0f / 720.0f);
  // The fixture's monitor is 1080 high: 1080 - 270 = 810.
  EXPECT_EQ(bubble->pos, (shell::Point{28, 810}));
  EXPECT_TRUE(app->camera_preview.bubble_styled);
  EXPECT_DOUBLE_EQ(frame.repaint_after, 0.033);
  // No frame newer than the last: no replacement.
  int replaced = bubble->replaced;
  std::uint64_t seen = app->camera_preview.last_frame;
  run();
  // A new frame may arrive between the two updates, so the count is compared only if last_frame
  // stayed the same.
  if (app->camera_preview.last_frame == seen) {
    EXPECT_EQ(bubble->replaced, replaced);
  }

  // Quick share wants no camera, so one update has to drop both the capture and the bubble.
  app->mode.value = QuickShareState{};
  run();
  EXPECT_EQ(bubble->alive, 0);
  EXPECT_FALSE(app->camera_preview.capture);
}

// step_level changes the meter and returns the seconds until the next repaint, or nothing if no
// repaint is needed. The last two arguments stand for a live camera (0.033) and a pending start
// (0.050).
TEST(DeviceLevel, DecaysRisesAndTracksSilence) {
  MicMeter m;
  const Instant t0{};
  EXPECT_EQ(devices::step_level(m, 0.8f, t0, false, false), 0.050);
  EXPECT_FLOAT_EQ(m.level, 0.8f);  // rises at once
  EXPECT_FALSE(m.silent_since);

  // 0.1 s without samples: exp(-0.6) of the level; no repaint while nothing is live.
  EXPECT_EQ(devices::step_level(m, std::nullopt, t0 + 100ms, false, false), std::nullopt);
  // The level falls by exp(-6 * seconds): after 0.1 s, 0.8 becomes about 0.439.
  EXPECT_NEAR(m.level, 0.8f * std::exp(-0.6f), 1e-6);
  // Pending starts or a camera keep the repaints going.
  EXPECT_EQ(devices::step_level(m, std::nullopt, t0 + 200ms, false, true), 0.050);
  EXPECT_EQ(devices::step_level(m, std::nullopt, t0 + 300ms, true, false), 0.033);

  // A quieter sample than the decayed level keeps the decayed level.
  m = {};
  // 1.0 decays to about 0.549 in 0.1 s, which is above the new sample of 0.1 and so stays.
  devices::step_level(m, 1.0f, t0, false, false);
  devices::step_level(m, 0.1f, t0 + 100ms, false, false);
  EXPECT_NEAR(m.level, std::exp(-0.6f), 1e-6);

  // The silence threshold: below 0.0005 starts silent_since and keeps its first instant.
  m = {};
  // 0.0004 starts the silence at t0, and 0.0 a second later doesn't move that instant. 0.0005 is
  // the threshold itself and already counts as sound.
  devices::step_level(m, 0.0004f, t0, false, false);
  ASSERT_TRUE(m.silent_since);
  devices::step_level(m, 0.0f, t0 + 1s, false, false);
  EXPECT_EQ(m.silent_since, t0);
  devices::step_level(m, 0.0005f, t0 + 2s, false, false);
  EXPECT_FALSE(m.silent_since);
  devices::step_level(m, 0.0001f, t0 + 3s, false, false);
  devices::step_level(m, std::nullopt, t0 + 4s, false, false);  // a frame without a sample
  // A missing sample says nothing about silence, so the silence begun at t0 + 3s is dropped.
  EXPECT_FALSE(m.silent_since);

  // A level that is not a number gives way to the sample.
  m = {};
  // Comparisons with NaN are false and NaN times any decay is NaN, so a plain std::max(level,
  // sample) would keep it for good.
  m.level = NAN;
  devices::step_level(m, 0.3f, t0, false, false);
  EXPECT_FLOAT_EQ(m.level, 0.3f);
}

TEST(CameraPreviewCrop, FillsTheSquareFromTheMiddleMirrored) {
  struct Case {
    float aspect;
    devices::PreviewUv uv;
  };
  const Case cases[] = {
      // Landscape 16:9: the middle 9/16 of the width, right edge of the picture on the left.
      {16.0f / 9.0f, {0.5f + 9.0f / 32.0f, 0.5f - 9.0f / 32.0f, 0.0f, 1.0f}},
      // Portrait 3:4: the middle 0.75 of the height.
      {0.75f, {1.0f, 0.0f, 0.125f, 0.875f}},
      {1.0f, {1.0f, 0.0f, 0.0f, 1.0f}},
      {0.1f, {1.0f, 0.0f, 0.45f, 0.55f}},  // the smallest aspect update passes on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    auto uv = devices::preview_uv(c.aspect);
    EXPECT_FLOAT_EQ(uv.u_left, c.uv.u_left);
    EXPECT_FLOAT_EQ(uv.u_right, c.uv.u_right);
    EXPECT_FLOAT_EQ(uv.v_top, c.uv.v_top);
    EXPECT_FLOAT_EQ(uv.v_bottom, c.uv.v_bottom);
    EXPECT_GT(uv.u_left, uv.u_right);  // mirrored
  }
}

// The top edge lies 270 above the bottom of the monitor: 1440 - 270 = 1170. A height of 200 would
// give -70 and is held at 0, and a height of 0 is treated as 1080.
TEST(CameraBubble, SitsNearTheBottomLeftOfTheMonitor) {
  EXPECT_EQ(devices::bubble_position(1080), (shell::Point{28, 810}));
  EXPECT_EQ(devices::bubble_position(1440), (shell::Point{28, 1170}));
  EXPECT_EQ(devices::bubble_position(200), (shell::Point{28, 0}));  // never above the top
  EXPECT_EQ(devices::bubble_position(0), (shell::Point{28, 810}));  // monitor unknown
}

}  // namespace
}  // namespace lumivo
