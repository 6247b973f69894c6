// The self-test's report and run over fake checks: the layout, the line of a check with
// its rounding, SKIP and RESULT lines, the export checks' dependence on the recording,
// the rewrites during the run and the report path.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "app_test_support.hpp"
#include "orv/app/selftest.hpp"

namespace lumivo {
namespace {

namespace cap = orv::capture;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The time is rounded to one decimal, not cut: 1.96 s reads 2.0 and 0.04 s reads 0.0.
TEST(SelfTestReport, CheckLinesRoundTheirTimeCorrectly) {
  struct Case {
    bool passed;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {true, 0.04, "PASS  Sound: ok (0.0 s)\n"},
      {true, 1.96, "PASS  Sound: ok (2.0 s)\n"},
      {false, 0.05, "FAIL  Sound: ok (0.1 s)\n"},  // 0.05 lies just above the half
      {true, 12.34, "PASS  Sound: ok (12.3 s)\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(selftest::check_line(c.passed, "Sound", "ok", c.seconds), c.line);
}

TEST(SelfTestReport, HeadListsTheSystemBlock) {
  selftest::SystemFacts f;
  f.system = "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)";
  f.adapters = {"llvmpipe", "Other"};
  cap::DisplayInfo a, b;
  a.width = 1920, a.height = 1080, a.refresh_hz = 60;
  b.width = 2560, b.height = 1440, b.refresh_hz = 144;
  f.displays = {a, b};
  // The first flag is the borderless line, the second the frame rate line; different values show
  // that the two are not swapped.
  f.caps = {true, false};
  f.runtime = true;
  EXPECT_EQ(selftest::report_head(f),
            "Lumivo 0.1.0 self-test\n"
            "System: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)\n"
            "Graphics: llvmpipe, Other\n"
            "Displays: 1920x1080 60 Hz, 2560x1440 144 Hz\n"
            "Borderless capture: yes\n"
            "Frame rate limited by the system: no\n"
            "C++ runtime installed: yes\n"
            "\n");
  // A machine without anything still gets every line, empty after the colon.
  EXPECT_EQ(selftest::report_head({}),
            "Lumivo 0.1.0 self-test\nSystem: \nGraphics: \nDisplays: \nBorderless capture: no\n"
            "Frame rate limited by the system: no\nC++ runtime installed: no\n\n");
  EXPECT_EQ(selftest::result_lines(true), "\nRESULT: everything works on this PC\n");
  EXPECT_EQ(selftest::result_lines(false), "\nRESULT: something does not work, see FAIL above\n");
}

// The order is the given path, then the program folder, then the temporary folder, where the file
// name gets a prefix. A given path is returned even though its folder does not exist.
TEST(SelfTestReport, PathGivenWritableFolderOrTemporary) {
  test::TempDir dir;
  const fs::path tmp = dir / "tmp";
  fs::create_directory(tmp);
  // Given: used as it stands, nothing written yet.
  EXPECT_EQ(selftest::report_path(fs::path("/no/such/dir/r.txt"), dir.path(), tmp), "/no/such/dir/r.txt");
  // The program folder: an empty report replaces an old one.
  test::write_text(dir / "self-test-report.txt", "old");
  EXPECT_EQ(selftest::report_path(std::nullopt, dir.path(), tmp), dir / "self-test-report.txt");
  EXPECT_EQ(test::read_text(dir / "self-test-report.txt"), "");
  // A folder nobody can write (a regular file stands in its place), or none known.
  test::write_text(dir / "file", "x");
  // A regular file in the folder's place makes the write fail even for root, which permission bits
  // would not.
  EXPECT_EQ(selftest::report_path(std::nullopt, dir / "file", tmp), tmp / "orv-self-test-report.txt");
  EXPECT_EQ(selftest::report_path(std::nullopt, std::nullopt, tmp), tmp / "orv-self-test-report.txt");
}

// The run against fakes: every check passes unless a case says otherwise.
class SelfTestRun : public ::testing::Test {
 protected:
  // The seams are shared by the whole process, so the originals are saved before the fakes go in.
  // Fakes that capture the fixture read its members when called, so a test can still change
  // displays or cameras before the run.
  void SetUp() override {
    saved_ = selftest::seams();
    auto& s = selftest::seams();
    s.capture_caps = [] { return cap::CaptureCaps{}; };
    s.list_displays = [this]() -> orv::Result<std::vector<cap::DisplayInfo>> { return displays; };
    s.system_version = [] { return std::string("Test OS"); };
    s.probe_adapter = [] { return std::vector<std::string>{"llvmpipe"}; };
    s.runtime_installed = [] { return true; };
    s.list_cameras = [this] { return cameras; };
    s.open_camera = [](std::optional<std::string>, std::uint32_t) -> selftest::CameraOpen {
      return std::unexpected(cap::CameraError{cap::CameraErrorKind::Busy, {}});
    };
    // Reads the report from disk in the middle of the run, which shows what had been written by
    // then. The session returned has no capture behind it, so no frame is ever counted.
    s.start_recorder = [this](cap::RecorderOptions o) -> orv::Result<cap::RecorderSession> {
      during_recording = test::read_text(report);
      options = o;
      return cap::RecorderSession{};
    };
    s.stop_recorder = [](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> {
      return orv::fail("not reached");
    };
    s.finish = [](cap::CapturedRecording, std::string) -> orv::Result<FinishedTake> { return orv::fail("x"); };
    s.export_to_file = [this](const fs::path&, const orv::core::Project&, const orv::core::InputLog&,
                              const export_::ExportSettings&, const fs::path&) -> orv::Result<void> {
      ++exports;
      return {};
    };
    s.list_inputs = [] { return std::vector<std::string>{"Mic"}; };
    // The listed microphone fails to start, so the sound check fails unless a test empties the
    // list. The system audio error carries a context, which is printed in front as "system: no
    // output device".
    s.start_audio = [](cap::AudioSource source) -> orv::Result<cap::AudioCapture> {
      if (std::holds_alternative<cap::AudioSource::System>(source.value))
        return orv::fail(orv::Error("no output device").add_context("system"));
      return orv::fail("mic gone");
    };
    // Sleeping only moves the fake clock, so waits take no real time and the seconds in the report
    // are exact.
    s.sleep = [this](std::chrono::milliseconds d) { now += d; };
    s.now = [this] { return now; };
    cap::DisplayInfo d;
    d.width = 1920, d.height = 1080, d.primary = true;
    displays = {d};
  }
  // Several fakes point to this fixture and would dangle if they stayed in place after it.
  void TearDown() override { selftest::seams() = saved_; }

  // Blank lines are kept, as the tests address lines by index. A report that cannot be read gives
  // no lines.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    std::istringstream in(test::read_text(report).value_or(""));
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  }

  test::TempDir dir;
  // Built from dir, which therefore has to be declared before it.
  fs::path report = dir / "report.txt";
  std::chrono::steady_clock::time_point now{};
  std::vector<cap::DisplayInfo> displays;
  std::vector<cap::CameraInfo> cameras;
  // Stays empty if the recorder never starts or the report cannot be read at that moment.
  std::optional<std::string> during_recording;
  cap::RecorderOptions options;
  int exports = 0;

 private:
  selftest::Seams saved_;
};

// A display that is not primary counts as none. The 14 lines are the title, six facts and a blank,
// then four check lines, a blank and the result; the left-out exports get no line of their own.
TEST_F(SelfTestRun, NoPrimaryDisplayFailsTheRecordingAndLeavesOutTheExports) {
  displays[0].primary = false;
  EXPECT_FALSE(selftest::run(report));
  auto l = lines();
  ASSERT_EQ(l.size(), 14u);
  EXPECT_EQ(l[0], "Lumivo 0.1.0 self-test");
  EXPECT_EQ(l[1], "System: Test OS");
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(l[8], "PASS  Graphics adapter: 1 adapter(s) (0.0 s)");
  EXPECT_EQ(l[9], "FAIL  Record the screen: no display (0.0 s)");
  EXPECT_EQ(l[10], "FAIL  Sound: microphone: mic gone (0.0 s)");
  // No camera: its SKIP line stands after Sound.
  EXPECT_EQ(l[11], "SKIP  Camera: none connected");
  EXPECT_EQ(l[12], "");
  EXPECT_EQ(l[13], "RESULT: something does not work, see FAIL above");
  EXPECT_EQ(exports, 0);
  // The work folder is removed after a failed run too.
  EXPECT_FALSE(fs::exists(selftest::work_folder()));
}

// The camera check runs before the recording, which would take over the opened camera. A busy one
// fails its own check, and the recording goes ahead without it.
TEST_F(SelfTestRun, ABusyCameraFailsAndARecordingWithoutFramesToo) {
  cameras = {{"Cam", "cam"}};
  EXPECT_FALSE(selftest::run(report));
  auto l = lines();
  ASSERT_GE(l.size(), 12u);
  EXPECT_EQ(l[9], "FAIL  Camera: Busy (0.0 s)");
  // The fake session never counts a frame: dropped after the 2 s wait.
  EXPECT_EQ(l[10], "FAIL  Record the screen: no frames arrived (2.0 s)");
  EXPECT_EQ(l[11].substr(0, 13), "FAIL  Sound: ");
  EXPECT_EQ(l[12], "");  // no SKIP line with a camera listed
  // The recorder got the primary display whole, the work folder, 60 fps, nothing else.
  EXPECT_EQ(options.display.width, 1920u);
  EXPECT_EQ(options.source, cap::CaptureSource{cap::CaptureSource::Display{}});
  EXPECT_EQ(options.output_dir, selftest::work_folder());
  EXPECT_EQ(options.fps, 60u);
  EXPECT_FALSE(options.mic.enabled);
  EXPECT_FALSE(options.system_audio);
  EXPECT_FALSE(options.camera);
  // A read during the recording check holds the title, the system block and the checks before it.
  ASSERT_TRUE(during_recording);
  EXPECT_TRUE(during_recording->starts_with("Lumivo 0.1.0 self-test\n"));
  EXPECT_TRUE(
      during_recording->ends_with("PASS  Graphics adapter: 1 adapter(s) (0.0 s)\n"
                                  "FAIL  Camera: Busy (0.0 s)\n"));
}

// Missing sound devices are named in the text but do not fail the check; a microphone that is
// listed and will not start does.
TEST_F(SelfTestRun, SoundPassesWithoutMicrophoneOrSystemAudio) {
  auto& s = selftest::seams();
  s.list_inputs = [] { return std::vector<std::string>{}; };
  auto r = selftest::check_sound();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "no microphone, no system audio (system: no output device)");
}

// A screen track that has written one frame.
struct OneFrame : cap::recorder::ScreenTrack {
  orv::Result<void> stop() override { return {}; }
  std::pair<std::unique_ptr<cap::recorder::VideoWriter>, std::optional<std::string>> take_writer() override {
    return {};
  }
  // One frame is enough to end the wait for frames, so the check goes on to stop the recorder and
  // judge the take.
  std::uint64_t frames_written() const override { return 1; }
  std::uint64_t frames_dropped() const override { return 0; }
  std::optional<std::string> error() const override { return std::nullopt; }
};

// Runs the recording check alone, with the take that the recorder hands back chosen by the case.
TEST_F(SelfTestRun, RecordingChecksItsTake) {
  ::setenv("ORV_FAKE_CAMERA", "1", 1);
  struct Case {
    const char* what;
    bool camera;
    cap::CapturedRecording take;
    // Either the summary of a good take or the error text, since the test compares both in the
    // same way.
    std::string result;
  };
  cap::CapturedRecording one_second;
  one_second.duration = 1.0;
  one_second.size = {1920, 1080};
  cap::CapturedRecording nan_long = one_second;
  // NaN compares false with everything, so a plain "is it too short" comparison would let it pass;
  // it must be refused like a short take.
  nan_long.duration = NAN;
  cap::CapturedRecording good = one_second;
  good.duration = 2.04;
  cap::CapturedRecording with_camera = good;
  with_camera.camera_file = "camera.mp4";
  with_camera.camera_size = cap::FrameSize{1280, 720};
  // Exactly halfway between two printed values, so it rounds to the even digit: -0.12, not -0.13.
  with_camera.camera_offset = -0.125;
  const Case cases[] = {
      {"exactly one second", false, one_second, "too short: 1.00 s"},
      {"no duration", false, nan_long, "too short: nan s"},
      {"camera track missing", true, good, "the camera was open but its video is missing"},
      {"good", false, good, "1920x1080, 2.0 s"},
      {"with camera", true, with_camera, "1920x1080, 2.0 s, camera 1280x720 starting -0.12 s"},
  };
  auto& s = selftest::seams();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    s.start_recorder = [this](cap::RecorderOptions o) -> orv::Result<cap::RecorderSession> {
      options = o;
      cap::RecorderSession session;
      session.capture = std::make_unique<OneFrame>();
      return session;
    };
    // This fake and the next hold locals of the current pass by reference, so both are set anew in
    // every pass.
    s.stop_recorder = [&](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> { return c.take; };
    bool finished = false;
    s.finish = [&](cap::CapturedRecording, std::string id) -> orv::Result<FinishedTake> {
      finished = true;
      EXPECT_EQ(id, "self-test");
      return FinishedTake{};
    };
    selftest::Slots slots;
    if (c.camera) {
      auto cam = cap::CameraCapture::open(cap::camera::kTestCameraId, 720);
      ASSERT_TRUE(cam);
      slots.camera = *cam;
    }
    auto r = selftest::check_recording(dir.path(), slots);
    // One second exactly is still too short; a take has to be longer.
    EXPECT_EQ(r ? *r : r.error().to_string(), c.result);
    // The slot is emptied even when the take is then rejected, as in the missing track case.
    EXPECT_FALSE(slots.camera);  // taken by the recording
    EXPECT_EQ(options.camera != nullptr, c.camera);
    // The project is stored only for a good take, and it is what the export checks work from.
    EXPECT_EQ(slots.project.has_value(), r.has_value());
    EXPECT_EQ(finished, r.has_value());
  }
}

// Polls and sleeps alternate on the fake clock, so the number of polls and the time passed can be
// checked exactly.
TEST_F(SelfTestRun, ACameraWithoutAPictureFailsAfterEightSeconds) {
  ::setenv("ORV_FAKE_CAMERA", "1", 1);
  auto& s = selftest::seams();
  s.open_camera = [](std::optional<std::string>, std::uint32_t) {
    return cap::CameraCapture::open(cap::camera::kTestCameraId, 720);
  };
  int polls = 0;
  s.has_picture = [&](const cap::CameraCapture&) {
    ++polls;
    return false;
  };
  selftest::Slots slots;
  auto r = selftest::check_camera(slots);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "no picture: None");
  // 8000 ms in steps of 20 ms are 400 sleeps, plus one last look at the limit itself.
  EXPECT_EQ(polls, 401);  // every 20 ms from 0 to 8 s
  EXPECT_EQ(now, std::chrono::steady_clock::time_point{} + 8s);
  // A camera without a picture is not handed on to the recording.
  EXPECT_FALSE(slots.camera);
  // A picture at once: the size the camera opened with, and the camera waits in its slot.
  s.has_picture = [](const cap::CameraCapture&) { return true; };
  r = selftest::check_camera(slots);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "1280x720");
  EXPECT_TRUE(slots.camera);
}

// A report that cannot be written must neither stop the run nor change its verdict.
TEST_F(SelfTestRun, AReportBelowARegularFileIsNotWrittenAndTheResultStands) {
  test::write_text(dir / "file", "x");
  report = dir / "file" / "report.txt";
  EXPECT_FALSE(selftest::run(report));
  EXPECT_EQ(test::read_text(dir / "file"), "x");
  // With no microphone and no system audio the sound check passes, which leaves the recording as
  // the failing check below.
  selftest::seams().list_inputs = [] { return std::vector<std::string>{}; };
  selftest::seams().start_audio = [](cap::AudioSource) -> orv::Result<cap::AudioCapture> { return orv::fail("x"); };
  // Without a display the run still fails on the recording alone.
  displays.clear();
  EXPECT_FALSE(selftest::run(dir / "missing" / "report.txt"));
  // The run does not create a missing report folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// Calls the export check directly, so the slot is filled by hand with a take whose timeline lasts
// two seconds.
TEST_F(SelfTestRun, ExportChecksJudgeTheFile) {
  // A GIF by its size alone; an MP4 by its frames and duration against the timeline.
  selftest::Slots slots;
  orv::core::Project p;
  p.edit.timeline.segments = {{0.0, 2.0, 1.0}};
  slots.project = FinishedTake{p, {}};
  auto& s = selftest::seams();
  s.export_to_file = [](const fs::path&, const orv::core::Project&, const orv::core::InputLog&,
                        const export_::ExportSettings&, const fs::path& out) -> orv::Result<void> {
    // 3000 bytes are shown as 2 KB: the size is divided by 1024 and cut. The content is no real
    // GIF, so the pass shows that it is not decoded.
    test::write_text(out, std::string(3000, 'g'));
    return {};
  };
  auto gif =
      selftest::check_export(dir.path(), slots, {360, 15, export_::ExportQuality::Social, export_::ExportFormat::Gif});
  ASSERT_TRUE(gif);
  EXPECT_EQ(*gif, "2 KB");
  EXPECT_TRUE(fs::exists(dir / "out.gif"));
  // An export that wrote nothing.
  s.export_to_file = [](const fs::path&, const orv::core::Project&, const orv::core::InputLog&,
                        const export_::ExportSettings&, const fs::path&) -> orv::Result<void> { return {}; };
  // The out.gif of the step before is still there, but these settings look for an MP4, so the
  // check must report no file.
  auto none = selftest::check_export(dir.path(), slots, {});
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().to_string().starts_with("no file: "));
  // An MP4 that is no video: the decoder's error passes through.
  test::write_text(dir / "out.mp4", "not a video");
  s.export_to_file = [](const fs::path&, const orv::core::Project&, const orv::core::InputLog&,
                        const export_::ExportSettings&, const fs::path&) -> orv::Result<void> { return {}; };
  EXPECT_FALSE(selftest::check_export(dir.path(), slots, {}));
}

}  // namespace
}  // namespace lumivo
