/*
 * Checks how a recording is planned, started, stopped and abandoned. Table tests cover the pure
 * helpers first: geometry, frame intervals, display lookup and warning choice. Whole takes then
 * run through rec::start, rec::stop and rec::cancel on a backend of fake tracks, which append each
 * call to a shared World and read their scripted failures from it. A test fills the World before
 * the start, or changes it between start and stop, and then compares the call order, the returned
 * take and the folder on disk. Times are ticks of 100 ns, so 10,000,000 make a second.
 */
#include <orv/capture/clock.hpp>
#include <orv/capture/recorder.hpp>

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

namespace rec = orv::capture::recorder;
namespace fs = std::filesystem;
using orv::capture::CaptureSource;
using orv::capture::DisplayInfo;
using orv::capture::FrameSize;
using orv::capture::RecorderOptions;
using orv::capture::RecordWarning;

// The crop is relative to the display while the origin is in desktop coordinates, so the display's
// own position is added. An area at 10, 10 on a display at 100, -50 keeps crop 10, 10 and gets
// origin 110, -40.
TEST(RecorderGeometry, SourcesOnADisplay) {
  const DisplayInfo fhd{"Studio", 1, 1920, 1080, 60, 100, -50, true, "screen"};
  struct Case {
    DisplayInfo display;
    CaptureSource source;
    FrameSize size;
    std::uint32_t crop_x, crop_y;
    std::int32_t origin_x, origin_y;
    // Serves both as the expected source name and as the label of a failing case. An area's name
    // carries the corrected size, not the requested one: 5 × 5 is named 16 × 16.
    std::string name;
  } cases[] = {
      {fhd, CaptureSource::Display{}, {1920, 1080}, 0, 0, 100, -50, "Studio"},
      {{"Odd", 2, 1365, 767, 60, 0, 0, false, "b"}, CaptureSource::Display{}, {1364, 766}, 0, 0, 0, 0, "Odd"},
      {{"Laptop", 2, 1366, 768, 60, 0, 0, false, "c"}, CaptureSource::Display{}, {1366, 768}, 0, 0, 0, 0, "Laptop"},
      // Too small: raised to 16 at the given origin.
      {fhd, CaptureSource::Area{10, 10, 5, 5}, {16, 16}, 10, 10, 110, -40, "Studio area 16 \u00d7 16"},
      // Past the corner: the origin is pulled back to 16 pixels inside.
      {fhd, CaptureSource::Area{1910, 1070, 100, 100}, {16, 16}, 1904, 1064, 2004, 1014, "Studio area 16 \u00d7 16"},
      // Odd width rounds down; a side running past the edge is cut there.
      {fhd, CaptureSource::Area{0, 1000, 101, 200}, {100, 80}, 0, 1000, 100, 950, "Studio area 100 \u00d7 80"},
  };
  for (const auto& c : cases) {
    // No window origin is passed, so the expected origins can come only from the display and the
    // crop. For the area at 1910, 1070 the crop becomes 1920 - 16 = 1904 and 1080 - 16 = 1064, and
    // the origin 100 + 1904 = 2004 and -50 + 1064 = 1014. In the last case a height of 200 from
    // row 1000 leaves 1080 - 1000 = 80.
    auto g = rec::geometry(c.display, c.source, std::nullopt);
    EXPECT_EQ(g.size, c.size) << c.name;
    EXPECT_EQ(g.crop_x, c.crop_x) << c.name;
    EXPECT_EQ(g.crop_y, c.crop_y) << c.name;
    EXPECT_EQ(g.origin_x, c.origin_x) << c.name;
    EXPECT_EQ(g.origin_y, c.origin_y) << c.name;
    EXPECT_TRUE(g.fixed_size) << c.name;
    EXPECT_EQ(g.source_name, c.name);
  }
}

// A window has no size at planning time: 0 × 0 with fixed_size false leaves the size to the first
// usable frame. Its frame origin is already in desktop coordinates, so the display's 100, 100 must
// not be added to it.
TEST(RecorderGeometry, WindowOriginFromItsFrameOrZero) {
  const DisplayInfo d{"Studio", 1, 1920, 1080, 60, 100, 100, true, "screen"};
  CaptureSource w = CaptureSource::Window{"Editor", 42};
  auto g = rec::geometry(d, w, std::pair{300, -20});
  EXPECT_EQ(g.source_name, "Editor");
  EXPECT_FALSE(g.fixed_size);
  EXPECT_EQ(g.size, (FrameSize{0, 0}));
  EXPECT_EQ(std::pair(g.origin_x, g.origin_y), std::pair(300, -20));
  g = rec::geometry(d, w, std::nullopt);  // frame bounds unreadable: screen origin, not the display's
  EXPECT_EQ(std::pair(g.origin_x, g.origin_y), std::pair(0, 0));
}

// The two helpers use different units. Pacing counts 100 ns ticks, 10,000,000 / 30 = 333,333. The
// minimum update interval is in nanoseconds but cut to whole microseconds: 1,000,000 / 60 = 16,666
// µs gives 16,666,000, not 16,666,666. A rate of 0 counts as 1, which also avoids a division by
// zero.
TEST(RecorderGeometry, FrameIntervals) {
  EXPECT_EQ(rec::pacing_interval(30), 333'333);
  EXPECT_EQ(rec::pacing_interval(0), 10'000'000);
  EXPECT_EQ(rec::min_update_interval_ns(60), 16'666'000);
  EXPECT_EQ(rec::min_update_interval_ns(1), 1'000'000'000);
  EXPECT_EQ(rec::min_update_interval_ns(0), 1'000'000'000);
}

// Display indices start at 1 and can be reassigned when monitors come and go, so a non-empty id
// decides alone. The index counts only for a display without an id.
TEST(RecorderDisplay, FoundByIdentityNotByPosition) {
  auto display = [](std::uint64_t index, std::string id) {
    DisplayInfo d;
    d.index = index;
    d.id = std::move(id);
    return d;
  };
  // The list changed order since the display was chosen: HDMI-1 is now second.
  const std::vector<DisplayInfo> now{display(1, "DP-2"), display(2, "HDMI-1")};
  struct Case {
    DisplayInfo wanted;
    int found;  // index into `now`, -1 for none
  } cases[] = {
      {display(1, "HDMI-1"), 1},                             // identity wins over the old index
      {display(2, "DP-2"), 0},   {display(1, "VGA-1"), -1},  // unplugged: never another display at its old index
      {display(2, ""), 1},                                   // no identity: by index
      {display(0, ""), -1},      {display(3, ""), -1},
  };
  for (const auto& c : cases) {
    const DisplayInfo* got = rec::find_display(now, c.wanted);
    // Compares addresses, not contents: the result points into the list that was passed in, so
    // that list has to outlive the pointer. The wanted index 2 with no id is element 1 of `now`.
    EXPECT_EQ(got, c.found < 0 ? nullptr : &now[c.found]) << c.wanted.id << " " << c.wanted.index;
  }
}

// The warning is a single byte: 0 for no microphone at the start, 1 for a microphone lost during
// the take, 2 for no system audio, 3 for the camera and 255 for nothing to report. A microphone
// lost during the take ranks first, then a failing camera, then the first entry of the start-up
// list.
TEST(RecorderWarning, Precedence) {
  using W = RecordWarning;
  struct Case {
    bool mic_lost, camera_failed;
    std::vector<W> warnings;
    std::uint8_t expect;
  } cases[] = {
      {false, false, {}, 255},
      {false, false, {W::NoMic}, 0},
      {false, false, {W::NoSystem, W::Camera}, 2},  // the first start-up problem
      {true, false, {W::NoSystem, W::Camera}, 1},   // a lost microphone beats the list
      {false, true, {W::NoMic}, 3},                 // a failing attached camera beats the list
      {true, true, {}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rec::pick_warning(c.mic_lost, c.camera_failed, c.warnings), c.expect)
        << c.mic_lost << c.camera_failed << c.warnings.size();
  }
}

// ---------------------------------------------------------------------------------------
// A whole take over fake tracks.

namespace {

// The script and the record of one fake take. The fakes hold a reference to it and still write to
// `calls` from their destructors, so a World has to be declared before the session that uses it.
struct World {
  std::vector<std::string> calls;
  std::map<std::string, orv::Error> start_errors;  // "input", "mic", "system", "monitor", "screen"
  std::optional<std::string> mic_error;            // the mic's error slot during the take
  // What stopping each audio track returns: the tick at which its sound began. Zero means that the
  // track recorded nothing, and the take then lists no file for it.
  std::int64_t mic_tick = 0, system_tick = 0;
  std::optional<orv::Error> capture_result;  // the capture thread's failure
  std::optional<std::string> capture_error;  // what the running capture reports
  std::uint64_t frames_dropped = 0;
  std::optional<std::string> writer_error;
  // When false, take_writer hands over a null writer, as when the encoder could not be opened.
  bool has_writer = true;
  std::optional<orv::Error> finish_error;
  // Counted from the first frame, unlike the absolute ticks in first_frame and last_frame.
  // 19,666,667 therefore ends the video at 1.9666667 s. Unset means the file gives no limit, and
  // -1 that it holds no whole frame.
  std::optional<std::int64_t> kept_until;  // the file's last whole frame, after a failure
  std::optional<rec::ScreenStart> screen;  // what the screen was started with
  // The two arguments of the writer's finish. It stays empty when finish was not called, which
  // tells a finished video from one that was only finalized.
  std::optional<std::pair<bool, std::int64_t>> finished;
  bool finalized = false;
  std::int64_t first_frame = 0, last_frame = 0;  // written into the cells when the capture stops
  std::optional<std::tuple<std::int64_t, std::int32_t, std::int32_t>> log_args;
};

// Stop and release are logged separately, so a test can see that a track is stopped before it is
// destroyed.
struct FakeAudio : rec::AudioTrack {
  // The tick is copied when the track starts, so a test has to set mic_tick or system_tick before
  // rec::start. The error slot is read from the World on each call and can change during the take.
  FakeAudio(World& w, std::string name, std::int64_t tick) : w(w), name(std::move(name)), tick(tick) {}
  ~FakeAudio() override { w.calls.push_back("release " + name); }
  orv::Result<std::int64_t> stop() override {
    w.calls.push_back("stop " + name);
    return tick;
  }
  std::optional<std::string> error() const override { return name == "mic" ? w.mic_error : std::nullopt; }
  World& w;
  std::string name;
  std::int64_t tick;
};

struct FakeInput : rec::InputTrack {
  explicit FakeInput(World& w) : w(w) {}
  ~FakeInput() override { w.calls.push_back("release input"); }
  void drain() override { w.calls.push_back("drain input"); }
  // Keeps the arguments and returns an empty log: the tests check which start tick and which
  // origin the events are measured from, not the events.
  orv::core::InputLog to_input_log(std::int64_t first, std::int32_t x, std::int32_t y) const override {
    w.log_args = std::tuple{first, x, y};
    return {};
  }
  World& w;
};

struct FakeWriter : rec::VideoWriter {
  explicit FakeWriter(World& w) : w(w) {}
  orv::Result<void> finish(bool has_first, std::int64_t stop_tick) override {
    // Noted before the scripted error is returned, so a test can tell that completion was
    // attempted even when it failed.
    w.finished = std::pair{has_first, stop_tick};
    if (w.finish_error) return std::unexpected(*w.finish_error);
    return {};
  }
  // The way out without a final frame, taken when a session is cancelled or dropped.
  orv::Result<void> finalize() override {
    w.finalized = true;
    return {};
  }
  std::optional<std::int64_t> kept_until() const override { return w.kept_until; }
  World& w;
};

struct FakeScreen : rec::ScreenTrack {
  explicit FakeScreen(World& w) : w(w) {}
  orv::Result<void> stop() override {
    w.calls.push_back("stop screen");
    // The copied cells still point at the values that rec::stop reads afterwards. They are filled
    // before any failure is returned, because a capture that broke off may have written frames
    // that the take must keep. `screen` is set by then, since start_screen stores it before it
    // creates this track.
    if (auto c = w.screen->cells; c.first_frame) {
      c.first_frame->store(w.first_frame);
      c.last_frame->store(w.last_frame);
    }
    if (w.capture_result) return std::unexpected(*w.capture_result);
    return {};
  }
  // Stays zero even in takes that succeed. Whether a frame exists shows in the first-frame cell,
  // not in this count.
  std::uint64_t frames_written() const override { return 0; }
  std::uint64_t frames_dropped() const override { return w.frames_dropped; }
  std::optional<std::string> error() const override { return w.capture_error; }
  // Ownership of the writer passes to the caller, together with the reason when there is none.
  std::pair<std::unique_ptr<rec::VideoWriter>, std::optional<std::string>> take_writer() override {
    std::unique_ptr<rec::VideoWriter> writer;
    if (w.has_writer) writer = std::make_unique<FakeWriter>(w);
    return {std::move(writer), w.writer_error};
  }
  World& w;
};

// Each callback captures the World by reference, so it has to outlive the backend and any session
// started from it.
rec::Backend fake_backend(World& w) {
  rec::Backend b;
  // Logs the attempt before it looks for a scripted error, so a start that fails still appears in
  // `calls`.
  auto failing = [&w](const std::string& what) -> std::optional<orv::Error> {
    w.calls.push_back("start " + what);
    if (auto it = w.start_errors.find(what); it != w.start_errors.end()) return it->second;
    return std::nullopt;
  };
  b.start_input = [&w, failing]() -> orv::Result<std::unique_ptr<rec::InputTrack>> {
    if (auto e = failing("input")) return std::unexpected(*e);
    return std::make_unique<FakeInput>(w);
  };
  b.start_audio = [&w, failing](orv::capture::AudioSource source,
                                const fs::path& path) -> orv::Result<std::unique_ptr<rec::AudioTrack>> {
    const bool system = std::holds_alternative<orv::capture::AudioSource::System>(source.value);
    const std::string name = system ? "system" : "mic";
    // A wrong file name returns before the attempt is logged. As a failed audio start is only a
    // warning, a mix-up of the two files would show as a missing "start mic" or "start system" in
    // the call list.
    if (path.filename() != (system ? "system.wav" : "mic.wav")) return orv::fail("wrong file " + path.string());
    if (auto e = failing(name)) return std::unexpected(*e);
    return std::make_unique<FakeAudio>(w, name, system ? w.system_tick : w.mic_tick);
  };
  // With these capabilities the screen is started with remove_border set and without a minimum
  // update interval.
  b.capture_caps = [] { return orv::capture::CaptureCaps{true, false}; };
  b.find_monitor = [&w, failing](const DisplayInfo& wanted) -> orv::Result<DisplayInfo> {
    if (auto e = failing("monitor")) return std::unexpected(*e);
    DisplayInfo d;
    d.index = wanted.index;
    // A name that differs from the one in the options. It lets a test see that the capture is
    // given the display found just now and not the one stored when the user chose it.
    d.name = "found";
    return d;
  };
  b.window_origin = [](std::uint32_t) { return std::optional<std::pair<std::int32_t, std::int32_t>>{}; };
  b.start_screen = [&w, failing](rec::ScreenStart st) -> orv::Result<std::unique_ptr<rec::ScreenTrack>> {
    // Stored even if the start then fails. FakeScreen::stop also relies on it to reach the cells.
    w.screen = st;
    if (auto e = failing("screen")) return std::unexpected(*e);
    return std::make_unique<FakeScreen>(w);
  };
  return b;
}

// Each test process works in its own folder, named by process id. It is cleared before a test as
// well as after it, in case an earlier run with the same id left something behind.
class RecorderTake : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orv-recorder-test-" + std::to_string(getpid()));
    fs::remove_all(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  RecorderOptions options(bool mic = true, bool system = true) {
    RecorderOptions o;
    o.display = {"Studio", 1, 1920, 1080, 60, 0, 0, true, "screen"};
    // Two levels that do not exist yet, so rec::start has to create the parent folder too.
    o.output_dir = root_ / "takes" / "take-1";
    o.mic.enabled = mic;
    // Even, larger than 16 and inside the display, so geometry leaves it unchanged. With the
    // display at 0, 0 the crop and the desktop origin are both 100, 200.
    o.source = CaptureSource::Area{100, 200, 640, 360};
    o.fps = 30;
    o.system_audio = system;
    return o;
  }

  fs::path root_;
  World w_;
};

}  // namespace

// Follows a complete take without failures. Input and audio start before the screen, so their
// recordings are already running when the first frame arrives. On the way out the screen stops
// first and the input track is released last, once its log has been built.
TEST_F(RecorderTake, StartAndStopOrdersAndOffsets) {
  auto backend = fake_backend(w_);
  w_.first_frame = 50'000'000;
  w_.last_frame = 90'000'000;
  w_.mic_tick = 45'000'000;
  w_.system_tick = 48'000'000;
  auto s = rec::start(options(), backend);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_TRUE(fs::is_directory(root_ / "takes" / "take-1"));
  EXPECT_EQ(w_.calls,
            (std::vector<std::string>{"start input", "start mic", "start system", "start monitor", "start screen"}));
  ASSERT_TRUE(w_.screen);
  ASSERT_TRUE(std::holds_alternative<DisplayInfo>(w_.screen->item));
  EXPECT_EQ(std::get<DisplayInfo>(w_.screen->item).name, "found");
  EXPECT_EQ(w_.screen->output_path, root_ / "takes" / "take-1" / "screen.mp4");
  EXPECT_EQ(w_.screen->pacing_interval, 333'333);  // no minimum update interval here
  EXPECT_EQ(w_.screen->min_update_interval_ns, std::nullopt);
  EXPECT_TRUE(w_.screen->remove_border);
  // The crop comes from the area in the options, and the output size from its corrected geometry.
  EXPECT_EQ(w_.screen->crop_x, 100u);
  EXPECT_EQ(w_.screen->crop_y, 200u);
  EXPECT_TRUE(w_.screen->fixed_size);
  EXPECT_EQ(w_.screen->size, (FrameSize{640, 360}));
  EXPECT_EQ(rec::warning(*s), 255);
  EXPECT_GT(s->started_at, 0);

  // Cleared so that the next comparison sees the calls made by rec::stop alone.
  w_.calls.clear();
  auto take = rec::stop(std::move(*s));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"stop screen", "drain input", "stop mic", "release mic", "stop system",
                                                "release system", "release input"}));
  EXPECT_EQ(take->mic_file, "mic.wav");
  // An offset is the track's first tick minus the first frame's, in seconds: (45,000,000 -
  // 50,000,000) / 10,000,000 = -0.5. Negative means that the sound began before the video. System
  // audio at 48,000,000 gives -0.2 in the same way.
  EXPECT_DOUBLE_EQ(*take->mic_offset, -0.5);
  EXPECT_EQ(take->system_file, "system.wav");
  EXPECT_DOUBLE_EQ(*take->system_offset, -0.2);
  EXPECT_EQ(take->camera_file, std::nullopt);
  EXPECT_EQ(take->size, (FrameSize{640, 360}));
  EXPECT_EQ(take->source_name, "Studio area 640 \u00d7 360");
  EXPECT_EQ(take->fps, 30u);
  EXPECT_EQ(take->output_dir, root_ / "takes" / "take-1");
  ASSERT_TRUE(w_.finished);
  // With a capture that ended normally, finish is told that there is a first frame and may hold
  // the last picture until the stop tick.
  EXPECT_TRUE(w_.finished->first);
  // The stop tick is now, long after the last fake frame: the duration runs to it.
  EXPECT_DOUBLE_EQ(take->duration, static_cast<double>(w_.finished->second - 50'000'000) / 1e7);
  // Input events are placed relative to the first video frame and the area's top left corner on
  // the desktop, so that they line up with the picture.
  EXPECT_EQ(w_.log_args, (std::tuple<std::int64_t, std::int32_t, std::int32_t>{50'000'000, 100, 200}));
}

TEST_F(RecorderTake, DurationRunsToTheLastFrameWhenItCameAfterTheStopTick) {
  auto backend = fake_backend(w_);
  // Frames written between the stop tick and the capture thread's end count.
  w_.last_frame = orv::capture::clock::now() + 100'000'000;
  // The last frame lies 10 s in the future, so the stop tick, read from the real clock, is certain
  // to come before it. The first frame is 30,000,000 ticks earlier, which makes the 3.0 s expected
  // below.
  w_.first_frame = w_.last_frame - 30'000'000;
  auto s = rec::start(options(false, false), backend);
  ASSERT_TRUE(s.has_value());
  auto take = rec::stop(std::move(*s));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  ASSERT_TRUE(w_.finished);
  EXPECT_LT(w_.finished->second, w_.last_frame);
  EXPECT_DOUBLE_EQ(take->duration, 3.0);
}

// A track that started but delivered nothing and a track that was switched off look the same in
// the take: neither a file nor an offset.
TEST_F(RecorderTake, TracksThatRecordedNothingAreMissing) {
  auto backend = fake_backend(w_);
  w_.first_frame = 50'000'000;
  w_.mic_tick = 0;  // the microphone delivered nothing
  auto s = rec::start(options(true, false), backend);
  ASSERT_TRUE(s.has_value());
  auto take = rec::stop(std::move(*s));
  ASSERT_TRUE(take.has_value());
  EXPECT_EQ(take->mic_file, std::nullopt);
  EXPECT_EQ(take->mic_offset, std::nullopt);
  EXPECT_EQ(take->system_file, std::nullopt);
}

TEST_F(RecorderTake, AudioStartFailuresBecomeWarnings) {
  auto backend = fake_backend(w_);
  w_.start_errors.emplace("mic", orv::Error("no microphone"));
  w_.start_errors.emplace("system", orv::Error("no output device for system audio"));
  auto s = rec::start(options(), backend);
  ASSERT_TRUE(s.has_value());
  // Warnings are kept in the order in which the tracks were tried, and rec::warning reports the
  // first of them, here 0 for the microphone.
  EXPECT_EQ(s->warnings, (std::vector<RecordWarning>{RecordWarning::NoMic, RecordWarning::NoSystem}));
  EXPECT_EQ(s->mic, nullptr);
  EXPECT_EQ(rec::warning(*s), 0);
}

TEST_F(RecorderTake, MicLostDuringTheTakeWins) {
  auto backend = fake_backend(w_);
  w_.start_errors.emplace("system", orv::Error("no output device for system audio"));
  auto s = rec::start(options(), backend);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(rec::warning(*s), 2);
  // Set while the session runs. The next call has to notice it, so the warning cannot be worked
  // out once at the start; it changes from 2 to 1.
  w_.mic_error = "stream failed";
  EXPECT_EQ(rec::warning(*s), 1);
}

// Unlike audio, a failure of input, monitor or screen fails the whole start. Whatever had started
// by then must be ended, and the folder already made is left in place.
TEST_F(RecorderTake, StartErrors) {
  struct Case {
    std::string failing;
    std::string text;
    bool folder_stays;
  } cases[] = {
      {"input", "could not install input hooks", true},
      {"monitor", "display not found: no such monitor", true},
      {"screen", "could not start screen capture: no shared memory", true},
  };
  for (const auto& c : cases) {
    // A fresh World for each case, since call counts from an earlier case would spoil the checks
    // below.
    World w;
    auto backend = fake_backend(w);
    w.start_errors.emplace("input", orv::Error("could not install input hooks"));
    if (c.failing != "input") {
      w.start_errors.clear();
      w.start_errors.emplace(c.failing, orv::Error(c.failing == "monitor" ? "no such monitor" : "no shared memory"));
    }
    auto s = rec::start(options(), backend);
    ASSERT_FALSE(s.has_value()) << c.failing;
    EXPECT_EQ(s.error().to_string(), c.text);
    EXPECT_EQ(fs::is_directory(root_ / "takes" / "take-1"), c.folder_stays);
    if (c.failing != "input") {
      // Everything started before the screen was released again.
      EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "release input"), 1) << c.failing;
      EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "stop mic"), 1) << c.failing;
      EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "stop system"), 1) << c.failing;
    } else {
      // Input is started first, so its failure leaves nothing to release and no audio track is
      // even tried.
      EXPECT_EQ(w.calls, (std::vector<std::string>{"start input"}));
    }
    // Without this the folder of one case would satisfy the folder check of the next.
    fs::remove_all(root_);
  }

  // A folder that cannot be made.
  fs::create_directories(root_);
  {
    // A plain file named "takes" stands where the parent folder should go, so take-1 cannot be
    // created below it.
    std::FILE* f = std::fopen((root_ / "takes").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  World w;
  auto backend = fake_backend(w);
  auto s = rec::start(options(), backend);
  ASSERT_FALSE(s.has_value());
  // Only the context is compared, as the rest of the message comes from the operating system.
  EXPECT_EQ(s.error().contexts(), std::vector<std::string>{"create project folder"});
  // The folder is made before any track starts, so this failure has nothing to undo.
  EXPECT_TRUE(w.calls.empty());
}

// In each case first_frame stays 0, which stands for no frame written, and a recorded microphone
// does not rescue the take. When several things went wrong the earliest cause is reported: a
// capture failure is named ahead of the trailer error that followed it.
TEST_F(RecorderTake, StopFailsOnlyWithoutAWrittenFrame) {
  struct Case {
    std::string name;
    std::function<void(World&)> setup;
    std::string text;
  } cases[] = {
      {"capture failed", [](World& w) { w.capture_result = orv::Error("XShmGetImage failed"); },
       "stopping capture failed: XShmGetImage failed"},
      {"capture failed before the encoder",
       [](World& w) {
         w.capture_result = orv::Error("X connection lost");
         w.finish_error = orv::Error("write trailer: I/O error");
       },
       "stopping capture failed: X connection lost"},
      {"no encoder",
       [](World& w) {
         w.writer_error = "libx264 encoder not found";
         w.has_writer = false;
       },
       "video encoder could not start: libx264 encoder not found"},
      {"finish failed", [](World& w) { w.finish_error = orv::Error("write trailer: I/O error"); },
       "finishing video failed: write trailer: I/O error"},
      {"no frames", [](World& w) { w.mic_tick = 123; }, "no frames were captured"},
  };
  for (const auto& c : cases) {
    World w;
    auto backend = fake_backend(w);
    c.setup(w);
    auto s = rec::start(options(), backend);
    ASSERT_TRUE(s.has_value()) << c.name;
    auto take = rec::stop(std::move(*s));
    ASSERT_FALSE(take.has_value()) << c.name;
    EXPECT_EQ(take.error().to_string(), c.text) << c.name;
    // Finish runs whenever there is a writer, even after the capture has failed, and is skipped
    // only for the case without an encoder.
    EXPECT_EQ(w.finished.has_value(), w.has_writer) << c.name;  // the file is completed all the same
    // The rest of the session still ends.
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "stop mic"), 1) << c.name;
    EXPECT_EQ(std::count(w.calls.begin(), w.calls.end(), "release input"), 1) << c.name;
    EXPECT_TRUE(fs::is_directory(root_ / "takes" / "take-1")) << c.name;
    fs::remove_all(root_);
  }

  // A default session holds no tracks and is treated like one already stopped: the caller gets an
  // error and no track is touched.
  orv::capture::RecorderSession empty;
  auto take = rec::stop(std::move(empty));
  ASSERT_FALSE(take.has_value());
  EXPECT_EQ(take.error().to_string(), "already stopped");
}

TEST_F(RecorderTake, CaptureThatFailedPartWayKeepsItsTake) {
  // A full disk or a lost X server ends the capture 3 s into a take stopped at 10 s: the
  // take comes back with what was written, its video ending at the last written frame.
  struct Case {
    std::string name;
    std::optional<orv::Error> capture_result;
    std::optional<orv::Error> finish_error;
    std::optional<std::int64_t> kept_until;  // the file's last whole frame
    double duration;                         // 0: runs to the stop
  } cases[] = {
      {"X server gone", orv::Error("X connection lost"), std::nullopt, std::nullopt, 3.0},
      {"disk full", orv::Error("write frame: No space left on device"),
       orv::Error("write frame: No space left on device"), std::nullopt, 3.0},
      // The last fragment never reached the disk: the take ends where the file does.
      {"disk full, file cut short", orv::Error("write frame: No space left on device"),
       orv::Error("write frame: No space left on device"), 19'666'667, 1.9666667},
      // The finish went through once space came back, but the frames of the failed write are lost.
      {"disk full, finish succeeded, file cut short", orv::Error("write frame: No space left on device"), std::nullopt,
       19'666'667, 1.9666667},
      {"trailer failed", std::nullopt, orv::Error("finish mp4: No space left on device"), std::nullopt, 0},
      {"trailer failed, file cut short", std::nullopt, orv::Error("finish mp4: No space left on device"), 29'000'000,
       2.9},
  };
  // First and last frame are fixed at 50,000,000 and 80,000,000, so a capture that failed gives
  // 3.0 s unless kept_until ends it sooner: 19,666,667 / 10,000,000 = 1.9666667.
  for (const auto& c : cases) {
    World w;
    auto backend = fake_backend(w);
    w.first_frame = 50'000'000;
    w.last_frame = 80'000'000;
    w.mic_tick = 49'000'000;
    w.capture_result = c.capture_result;
    w.finish_error = c.finish_error;
    w.kept_until = c.kept_until;
    auto s = rec::start(options(true, false), backend);
    ASSERT_TRUE(s.has_value()) << c.name;
    // capture_error asks the running track on each call, so the failure becomes visible as soon as
    // it is set, before the take is stopped.
    EXPECT_EQ(s->capture_error(), std::nullopt) << c.name;  // while the capture works
    if (c.capture_result) w.capture_error = c.capture_result->to_string();
    EXPECT_EQ(s->capture_error(), w.capture_error) << c.name;
    auto take = rec::stop(std::move(*s));
    ASSERT_TRUE(take.has_value()) << c.name << ": " << take.error().to_string();
    EXPECT_EQ(take->mic_file, "mic.wav") << c.name;
    EXPECT_DOUBLE_EQ(*take->mic_offset, -0.1) << c.name;
    ASSERT_TRUE(w.finished) << c.name;
    // After a capture failure the last frame is not repeated and the take ends with it.
    EXPECT_EQ(w.finished->first, !c.capture_result) << c.name;
    if (c.duration > 0) {
      // The tolerance is one tick of 100 ns.
      EXPECT_NEAR(take->duration, c.duration, 1e-7) << c.name;
    } else {
      EXPECT_GT(take->duration, 3.0) << c.name;  // runs to the stop
    }
    EXPECT_TRUE(w.log_args) << c.name;
    fs::remove_all(root_);
  }
}

TEST_F(RecorderTake, DiskFullBeforeAnyWholeFrameFailsTheTake) {
  // Frames were accepted, but the disk filled before the first one reached the file whole:
  // a take would point at a video that plays nothing.
  World w;
  auto backend = fake_backend(w);
  w.first_frame = 50'000'000;
  w.last_frame = 60'000'000;
  w.capture_result = orv::Error("write frame: No space left on device");
  // Differs from an empty value: -1 says that the file holds no whole frame, so neither the first
  // nor the last frame cell can justify a take.
  w.kept_until = -1;
  auto s = rec::start(options(true, false), backend);
  ASSERT_TRUE(s.has_value());
  auto take = rec::stop(std::move(*s));
  ASSERT_FALSE(take.has_value());
  EXPECT_EQ(take.error().to_string(), "no frame reached screen.mp4: write frame: No space left on device");
  ASSERT_TRUE(w.finished);  // the files were still completed
}

TEST_F(RecorderTake, DroppedFramesAreCountedWhileRecording) {
  auto backend = fake_backend(w_);
  auto s = rec::start(options(false, false), backend);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->frames_dropped(), 0u);
  // The count is read from the screen track at each call. A session without a track answers 0 and
  // no error, so a caller may ask without checking first.
  w_.frames_dropped = 7;
  EXPECT_EQ(s->frames_dropped(), 7u);
  orv::capture::RecorderSession stopped;
  EXPECT_EQ(stopped.frames_dropped(), 0u);
  EXPECT_EQ(stopped.capture_error(), std::nullopt);
}

// Cancelling ignores the capture failure, since nothing is kept. The input is released without
// being drained, as no log is needed, and the writer is finalized before the folder goes.
TEST_F(RecorderTake, CancelDeletesTheFolderEvenAfterACaptureFailure) {
  auto backend = fake_backend(w_);
  w_.capture_result = orv::Error("XShmGetImage failed");
  auto s = rec::start(options(), backend);
  ASSERT_TRUE(s.has_value());
  {
    // A file inside the folder, so the deletion has to remove contents as well.
    std::FILE* f = std::fopen((root_ / "takes" / "take-1" / "screen.mp4").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
  }
  w_.calls.clear();
  rec::cancel(std::move(*s));
  EXPECT_FALSE(fs::exists(root_ / "takes" / "take-1"));
  EXPECT_TRUE(w_.finalized);
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"stop screen", "release input", "stop mic", "release mic",
                                                "stop system", "release system"}));
}

// Ending a session without stop or cancel must still end each track once. The first block replaces
// the session by assignment, the second lets it go out of scope, and both have to give the same
// order of calls.
TEST_F(RecorderTake, DroppedSessionEndsItsTracksAndKeepsTheFolder) {
  auto backend = fake_backend(w_);
  const std::vector<std::string> ended = {"stop screen", "release input", "stop mic",
                                          "release mic", "stop system",   "release system"};
  {
    auto s = rec::start(options(), backend);
    ASSERT_TRUE(s.has_value());
    w_.calls.clear();
    *s = orv::capture::RecorderSession{};  // overwritten: ends the tracks too
    EXPECT_EQ(w_.calls, ended);
    w_.calls.clear();
  }
  // The session that was overwritten is empty, so leaving the scope must not end the old tracks a
  // second time.
  EXPECT_TRUE(w_.calls.empty());
  {
    auto s = rec::start(options(), backend);
    ASSERT_TRUE(s.has_value());
    w_.calls.clear();
  }
  EXPECT_EQ(w_.calls, ended);
  EXPECT_FALSE(w_.finished);  // completed without a repeated last frame
  EXPECT_TRUE(w_.finalized);
  EXPECT_TRUE(fs::is_directory(root_ / "takes" / "take-1"));
}

// A camera that cannot write its file costs the take its camera track but does not fail the start.
// The take folder exists beforehand here, and rec::start has to accept that.
TEST_F(RecorderTake, CameraThatCannotRecordIsAWarningAndNoTrack) {
  auto cam = orv::capture::CameraCapture::open(std::string("orv-test-camera"), 720);
  ASSERT_TRUE(cam.has_value());
  auto backend = fake_backend(w_);
  w_.first_frame = 50'000'000;
  auto o = options(false, false);
  o.camera = *cam;
  // camera.mp4 cannot be created: a folder of that name is in the way.
  fs::create_directories(o.output_dir / "camera.mp4");
  auto s = rec::start(std::move(o), backend);
  ASSERT_TRUE(s.has_value()) << s.error().to_string();
  EXPECT_EQ(w_.calls, (std::vector<std::string>{"start input", "start monitor", "start screen"}));
  EXPECT_EQ(s->warnings, std::vector<RecordWarning>{RecordWarning::Camera});
  EXPECT_EQ(s->camera, nullptr);       // not attached
  // Separate from `camera`, which is set only while the camera records into this take.
  EXPECT_EQ(s->options.camera, *cam);  // the lent handle is kept until the session ends
  EXPECT_EQ(rec::warning(*s), 3);
  auto take = rec::stop(std::move(*s));
  ASSERT_TRUE(take.has_value()) << take.error().to_string();
  EXPECT_EQ(take->camera_file, std::nullopt);
  EXPECT_EQ(take->camera_offset, std::nullopt);
  EXPECT_EQ(take->camera_size, std::nullopt);
  EXPECT_EQ(take->mic_file, std::nullopt);
  EXPECT_EQ(take->system_file, std::nullopt);
  EXPECT_EQ((*cam)->error(), std::nullopt);  // the camera itself runs on for its preview
}

// The camera handle belongs to the caller and outlives the session, so a failed start or stop has
// to detach the recording itself. Both passes share one handle. The screen starts last, so its
// failure comes after the other tracks are up.
TEST_F(RecorderTake, CameraRecordingIsStoppedWhenStartOrStopFails) {
  auto cam = orv::capture::CameraCapture::open(std::string("orv-test-camera"), 720);
  ASSERT_TRUE(cam.has_value());
  for (bool at_start : {true, false}) {
    World w;
    auto backend = fake_backend(w);
    if (at_start) {
      w.start_errors.emplace("screen", orv::Error("no shared memory"));
    } else {
      w.capture_result = orv::Error("XShmGetImage failed");
    }
    auto o = options(false, false);
    o.camera = *cam;
    auto s = rec::start(std::move(o), backend);
    if (!at_start) {
      ASSERT_TRUE(s.has_value());
      EXPECT_FALSE(rec::stop(std::move(*s)).has_value());
    } else {
      EXPECT_FALSE(s.has_value());
    }
    // The lent camera no longer writes into the take: nothing is installed any more, even
    // after frames kept coming.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // Returns nothing when no recording is attached. A recording left behind by either path would
    // be handed back here.
    EXPECT_EQ((*cam)->stop_recording(), std::nullopt) << at_start;
    fs::remove_all(root_);
  }
}
