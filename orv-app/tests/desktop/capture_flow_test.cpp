// A real take through the App's operations on the test desktop: the display, both test
// sound sinks and the synthetic camera, from start_recording to a project folder whose
// files load and export. The test plays the logic step's part at the deadline (the
// recorder's start with the lent camera).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include <orv/capture/recorder.hpp>
#include <orv/core/project.hpp>

#include "../../../orv-capture/tests/desktop/desktop_guard.hpp"
#include "../../../orv-capture/tests/test_support.hpp"
#include "../app_test_support.hpp"
#include "../log_capture.hpp"
#include "desktop_support.hpp"
#include "orv/app/app.hpp"
#include "orv/app/capture_flow.hpp"
#include "orv/app/export_job.hpp"

namespace lumivo {
namespace {

namespace fs = std::filesystem;
namespace cap = orv::capture;
namespace core = orv::core;
using namespace std::chrono_literals;
using orv::test::run;
using test::png_size;
using test::probe;

class CaptureFlowDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    setenv("ORV_FAKE_CAMERA", "1", 1);
    auto displays = cap::screen::list_displays();
    ASSERT_TRUE(displays && !displays->empty());
    app_ = App::create(nullptr, lib_.path(), *displays, cap::AudioCapture::list_inputs());
  }
  test::TempDir lib_;
  std::unique_ptr<App> app_;
};

TEST_F(CaptureFlowDesktop, ShortTakeBecomesALoadableProject) {
  App& app = *app_;
  app.prefs.use_mic = true;
  app.prefs.system_audio = true;
  app.prefs.use_camera = true;
  app.prefs.countdown = false;
  app.prefs.fps = 30;
  auto camera = cap::CameraCapture::open(std::nullopt, 720);
  ASSERT_TRUE(camera) << camera.error().debug_string();
  app.camera_preview.capture = *camera;

  test::TargetLog log("lumivo::app");
  app.start_recording();
  ASSERT_EQ(app.mode.index(), 3u);
  auto& rec = std::get<ActiveRecording>(app.mode.value);
  ASSERT_TRUE(std::holds_alternative<phase::Countdown>(rec.phase));
  EXPECT_LE(std::get<phase::Countdown>(rec.phase).deadline, std::chrono::steady_clock::now());
  const fs::path dir = rec.options.output_dir;
  EXPECT_EQ(dir, lib_ / (rec.id + ".orvproj"));

  // The deadline: the recorder starts with the preview's camera lent.
  auto options = rec.options;
  options.camera = app.camera_preview.capture;
  auto session = cap::recorder::start(std::move(options));
  ASSERT_TRUE(session) << session.error().to_string();
  rec.phase = phase::Capturing{std::move(*session)};

  // A click during the take, on a window of its own: on the bare desktop it would open the
  // window manager's menu.
  orv::test::ClickTarget target(250, 150, 200, 150);
  ASSERT_TRUE(target.ok());
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(run({"xdotool", "mousemove", "300", "200", "click", "1"}), 0);
  EXPECT_TRUE(target.wait_click());
  std::this_thread::sleep_for(2s);
  EXPECT_FALSE(app::stop_on_capture_error(app));  // the capture is healthy

  shell::Frame frame;
  app.toggle_recording(frame);  // the record shortcut during the take
  auto& saving = std::get<phase::Saving>(std::get<ActiveRecording>(app.mode.value).phase);
  ASSERT_EQ(saving.result.wait_for(60s), std::future_status::ready);
  auto result = saving.result.get();
  ASSERT_TRUE(result) << result.error().to_string();
  const auto& [project, input] = *result;

  for (const char* f :
       {"screen.mp4", "events.json", "project.json", "thumb.png", "mic.wav", "system.wav", "camera.mp4"})
    EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
  auto loaded = core::project::load(dir);
  ASSERT_TRUE(loaded) << loaded.error().to_string();
  EXPECT_EQ(*loaded, project);
  EXPECT_TRUE(loaded->name.starts_with("Recording ")) << loaded->name;
  EXPECT_EQ(loaded->id, std::get<ActiveRecording>(app.mode.value).id);
  EXPECT_GT(loaded->source.duration, 2.0);
  EXPECT_TRUE(loaded->edit.mic_muted);  // the test microphone hears silence
  auto events = core::project::load_events(dir);
  ASSERT_TRUE(events);
  EXPECT_FALSE(events->clicks.empty());
  EXPECT_EQ(png_size(dir / "thumb.png"), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));
  EXPECT_EQ(probe(dir / "screen.mp4", "v:0", "stream=codec_name,width,height"), "h264,1920,1080\n");
  EXPECT_FALSE(fs::exists(dir / "backups"));

  auto entries = library::scan(lib_.path());
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().dir, dir);
  EXPECT_EQ(entries.front().name, loaded->name);

  // The automatic export's settings into a free name of Exports.
  const fs::path out = app::free_output_path(app.held_outputs, lib_ / "Exports", loaded->name, "", "mp4");
  std::atomic<bool> cancel = false;
  auto exported = export_::export_to_file(
      dir, *loaded, input, {1080, 60, export_::ExportQuality::Social, export_::ExportFormat::Mp4}, out, [](float) {},
      cancel);
  ASSERT_TRUE(exported) << exported.error().to_string();
  EXPECT_EQ(probe(out, "v:0", "stream=codec_name,width,height"), "h264,1920,1080\n");
  EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), "aac\n");

  const auto lines = log.lines();
  auto at = [&](std::string_view text) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return static_cast<long>(i);
    return -1L;
  };
  EXPECT_GE(at("start recording on"), 0);
  EXPECT_GT(at("stop recording requested"), at("start recording on"));
}

TEST_F(CaptureFlowDesktop, DisplayStillForTheAreaPicker) {
  App& app = *app_;
  app.source = SourceKind::Area;
  app.start_recording();  // no area yet: the picker over a fresh still
  ASSERT_EQ(app.mode.index(), 2u);
  ASSERT_TRUE(app.area_still);
  const auto& d = std::get<AreaPick>(app.mode.value).display;
  EXPECT_EQ(app.area_still->width, d.width);
  EXPECT_EQ(app.area_still->height, d.height);
  EXPECT_EQ(app.area_still->rgba.size(), std::size_t(d.width) * d.height * 4);
}

}  // namespace
}  // namespace lumivo
