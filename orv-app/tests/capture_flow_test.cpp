// The capture flow against a fake table of device and window calls: source-choice menus,
// the record shortcut's transitions, the refusals of a start, take names, the
// record-finish thread and the finish of a take, the search filters and free export names.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <orv/core/project.hpp>
#include <orv/media/decoder.hpp>

#include <chrono>
#include <fstream>
#include <random>
#include <stdexcept>
#include <thread>

#include "../../orv-capture/tests/test_support.hpp"
#include "app_test_support.hpp"
#include "log_capture.hpp"
#include "orv/app/app.hpp"
#include "orv/app/capture_flow.hpp"
#include "orv/app/text_case.hpp"

namespace lumivo {
namespace {

namespace fs = std::filesystem;
namespace cap = orv::capture;
namespace core = orv::core;
using namespace std::chrono_literals;

// The values depend only on the arguments, so a test can call this again to get the display it
// expects.
cap::DisplayInfo display(std::uint64_t index, bool primary = false) {
  cap::DisplayInfo d;
  d.name = fmt::format("Display {}", index);
  d.index = index;
  d.width = 1920;
  d.height = 1080;
  d.primary = primary;
  d.id = fmt::format("screen-{}", index);
  return d;
}

// Unix seconds of a UTC calendar time.
std::int64_t utc(int y, int mo, int d, int h, int mi, int s) {
  // tm_year counts from 1900 and tm_mon from 0, so March 2026 is stored as 126 and 2. timegm reads
  // the fields as UTC whatever TZ says.
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  return static_cast<std::int64_t>(timegm(&tm));
}

// A screen capture that failed during the take, or works.
class FakeScreen : public cap::recorder::ScreenTrack {
 public:
  // The error is fixed at construction: a text stands for a capture that broke, none for one that
  // works.
  explicit FakeScreen(std::optional<std::string> error) : error_(std::move(error)) {}
  orv::Result<void> stop() override { return {}; }
  std::pair<std::unique_ptr<cap::recorder::VideoWriter>, std::optional<std::string>> take_writer() override {
    return {};
  }
  std::uint64_t frames_written() const override { return 10; }
  std::uint64_t frames_dropped() const override { return 0; }
  std::optional<std::string> error() const override { return error_; }

 private:
  std::optional<std::string> error_;
};

// Puts recording fakes into the table that app::flow_seams() returns, so the flow runs without
// devices or a real window. Most fakes append a line to calls, and tests compare that list to
// check both which calls were made and their order. Both clocks are fields that stand still until
// a test changes them.
class CaptureFlow : public ::testing::Test {
 protected:
  // Take names and titles come from the wall clock in local time. Pinning TZ to UTC makes them
  // agree with utc() on any machine.
  void SetUp() override {
    ::setenv("TZ", "UTC0", 1);
    ::tzset();
    auto& s = app::flow_seams();
    s.list_displays = [this] {
      calls.push_back("list_displays");
      return listed_displays;
    };
    s.list_windows = [this] {
      calls.push_back("list_windows");
      return listed_windows;
    };
    s.list_microphones = [this] {
      calls.push_back("list_microphones");
      return std::vector<std::string>{"Mic A"};
    };
    s.list_cameras = [this] {
      calls.push_back("list_cameras");
      return std::vector<cap::CameraInfo>{};
    };
    s.grab_display = [this](const cap::DisplayInfo& d) {
      calls.push_back("grab " + d.name);
      // A still of 2 x 1 pixels with 4 bytes each, hence 8 bytes.
      return std::optional<cap::DisplayStill>(cap::DisplayStill{2, 1, std::vector<std::uint8_t>(8, 7)});
    };
    s.hide_main_window = [this] { calls.push_back("hide"); };
    s.show_main_window = [this] { calls.push_back("show"); };
    s.bring_to_front = [this] { calls.push_back("front"); };
    // Notes the wait without waiting, so tests stay fast and can still check the length asked for.
    s.sleep = [this](std::chrono::milliseconds ms) { calls.push_back(fmt::format("sleep {}", ms.count())); };
    s.now = [this] { return steady_now; };
    s.wall_now = [this] { return std::chrono::system_clock::from_time_t(wall_now); };
    // Gives a value that differs from cap::kNoWarning, so a test can see when stop_recording has
    // asked the recorder.
    s.recorder_warning = [](const cap::RecorderSession&) { return std::uint8_t{1}; };
    // This runs on the finish thread once a take is stopped, so a test must not change take_dir or
    // mic_file until that result is ready.
    s.stop_recorder = [this](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> { return recording(); };
    // Notes which files exist at this moment. That is how the tests see that the project and its
    // events are saved before the thumbnail is made.
    s.make_thumbnail = [this](const fs::path& dir, const core::Project&, const core::InputLog&) -> orv::Result<void> {
      calls.push_back(fmt::format("thumbnail project.json={} events.json={}", fs::exists(dir / "project.json"),
                                  fs::exists(dir / "events.json")));
      if (thumbnail_fails) return orv::fail("no frames");
      return {};
    };
    // Created after the fakes are in place, with the second display as the primary one.
    app_ = App::create(nullptr, lib_.path(), {display(1), display(2, true)}, {});
  }
  void TearDown() override {
    // The table is shared by the whole process, and these fakes point into this fixture, so they
    // must not outlive it.
    app::flow_seams() = app::default_flow_seams();
    ::unsetenv("TZ");
    ::tzset();
  }

  // Builds the same recording each time for the same take_dir and mic_file. Tests rely on this
  // when they call it again for the expected input log.
  cap::CapturedRecording recording() {
    cap::CapturedRecording r;
    r.output_dir = take_dir;
    r.source_name = "Display 1";
    r.mic_file = mic_file;
    if (mic_file) r.mic_offset = 0.01;
    r.duration = 3.0;
    r.size = {1920, 1080};
    r.fps = 30;
    r.input.moves = {{0.5, 10, 20}};
    return r;
  }

  App& app() { return *app_; }
  ActiveRecording& recording_mode() { return std::get<ActiveRecording>(app().mode.value); }

  // Declared before app_, so the folder is removed only after the app has been destroyed.
  test::TempDir lib_;
  std::unique_ptr<App> app_;
  std::vector<std::string> calls;
  std::vector<cap::DisplayInfo> listed_displays{display(1), display(2, true)};
  // The ids 11 and 12 are the listed ones. Tests use 99 for a window that has gone.
  std::vector<cap::WindowInfo> listed_windows{{"Terminal", "xterm", 11}, {"Notes", "gedit", 12}};
  Instant steady_now = Instant{} + 100s;
  std::time_t wall_now = utc(2026, 3, 7, 15, 5, 9);
  fs::path take_dir;
  std::optional<std::string> mic_file;
  bool thumbnail_fails = false;
};

// --- Source choice ---

TEST_F(CaptureFlow, StartValuesAndPickerMenus) {
  EXPECT_EQ(app().display_index, 1u);  // the primary display
  EXPECT_EQ(app().source, SourceKind::Display);
  EXPECT_EQ(app().bar_menu, BarMenu::None);
  EXPECT_FALSE(app().chosen_window);
  EXPECT_FALSE(app().area);

  struct Case {
    BarMenu kind;
    const char* refreshed;  // the list refreshed, or ""
  } cases[] = {{BarMenu::Windows, "list_windows"},
               {BarMenu::Displays, ""},
               {BarMenu::Microphones, "list_microphones"},
               {BarMenu::Cameras, "list_cameras"}};
  // Opening a menu refreshes just the list it shows, and the display menu refreshes none. The
  // search text is set to "old" each time to show that it gets cleared.
  for (const auto& c : cases) {
    calls.clear();
    app().window_search = "old";
    app().open_picker(c.kind);
    EXPECT_EQ(app().bar_menu, c.kind);
    EXPECT_EQ(app().window_search, "");
    EXPECT_EQ(calls,
              std::string(c.refreshed).empty() ? std::vector<std::string>{} : std::vector<std::string>{c.refreshed});
  }
  EXPECT_EQ(app().windows, listed_windows);
  EXPECT_EQ(app().microphones, std::vector<std::string>{"Mic A"});
}

TEST(WindowMatches, QueriesOverTitlesAndProcessNames) {
  const cap::WindowInfo term{"Terminal — ÉCRAN 2", "xterm", 1};
  // The title holds two bytes that are not valid UTF-8, and the text around them must still be
  // found.
  const cap::WindowInfo broken{"bad \xff\xfe title", "Firefox-ESR", 2};
  struct Case {
    const cap::WindowInfo* window;
    std::string typed;  // as the user typed it; the caller lower-cases it
    bool shown;
  } cases[] = {
      {&term, "", true},           {&term, "TERM", true},      {&term, "term", true},
      {&term, "écran", true},      {&term, "ÉCRAN", true},     {&term, "XTERM", true},  // process name
      {&term, "firefox", false},   {&broken, "firefox", true}, {&broken, "TITLE", true},
      {&broken, "bad \xff", true},  // the invalid byte reads as U+FFFD on both sides
      {&broken, "ecran", false},
  };
  // window_matches expects a query that is already lower-cased and lowers only the window's texts,
  // so passing c.typed directly would make "TERM" fail.
  for (const auto& c : cases)
    EXPECT_EQ(capture_bar::window_matches(*c.window, text::to_lower(c.typed)), c.shown)
        << c.window->title << " / " << c.typed;
}

TEST(TextCase, FullUnicodeLowerCasingAndTrimming) {
  // Lower-casing depends on context: in ΣΑΣ the first sigma becomes σ and the last, at the end of
  // the word, becomes ς.
  EXPECT_EQ(text::to_lower("ÉCRAN Ǆ ΣΑΣ ẞ"), "écran ǆ σας ß");  // final sigma, the capital sharp s
  // Two bytes of UTF-8 become three here, so the output can't be assumed to fit the size of the
  // input.
  EXPECT_EQ(text::to_lower("İ"), "i\u0307");                    // longer than its input
  EXPECT_EQ(text::to_lower("a\xc3"), "a\uFFFD");                // a cut sequence
  EXPECT_EQ(text::to_lower(""), "");
  // Trimming covers Unicode spaces such as the ideographic and the no-break space, and leaves the
  // space inside "Mar 7" alone.
  EXPECT_EQ(text::trim_space(" \t\u3000 Mar 7\u00a0 \n"), "Mar 7");
  EXPECT_EQ(text::trim_space("\u2003 \u2003"), "");
  EXPECT_EQ(text::trim_space("a b"), "a b");
}

TEST(LibraryFilter, NamesOnlyTrimmedAndLowerCased) {
  // The folder name and the title differ, so the cases can tell which of the two the search looks
  // at.
  auto entry = [](std::string dir, std::string name) {
    LibraryEntry e;
    e.dir = dir;
    e.name = std::move(name);
    return e;
  };
  const std::vector<LibraryEntry> entries{entry("/lib/rec-1.orvproj", "Recording Mar 7, 3:05 PM"),
                                          entry("/lib/écran.orvproj", "Demo écran"),
                                          entry("/lib/rec-3.orvproj", "Écran final")};
  auto names = [](const std::vector<LibraryEntry>& v) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.name);
    return out;
  };
  struct Case {
    std::string search;
    std::vector<std::string> kept;
  } cases[] = {
      {"", {"Recording Mar 7, 3:05 PM", "Demo écran", "Écran final"}},
      {" \t\u3000", {"Recording Mar 7, 3:05 PM", "Demo écran", "Écran final"}},
      {"ÉCRAN", {"Demo écran", "Écran final"}},
      {"  écran ", {"Demo écran", "Écran final"}},
      {"RECORDING mar", {"Recording Mar 7, 3:05 PM"}},
      {"orvproj", {}},  // never the folder name
      {"rec-1", {}},
      {"\xff", {}},
  };
  // The search is trimmed and lower-cased before it is compared, so blanks alone keep every entry,
  // and the kept entries stay in their order. The lone byte "\xff" is found in no name.
  for (const auto& c : cases) EXPECT_EQ(names(library::filter(entries, c.search)), c.kept) << c.search;
}

// --- The record shortcut and the bar ---

TEST_F(CaptureFlow, RecordShortcutOpensTheBarOverHomeEditorAndQuickShare) {
  struct Case {
    const char* from;
    AppMode mode;
    std::size_t back;  // the bar's return-to mode
  };
  // The cases are pushed one at a time, which moves each mode in. An initializer list would have
  // to copy them.
  std::vector<Case> cases;
  cases.push_back({"Home", AppMode{HomeMode{}}, 0});
  EditorState editor;
  editor.dir = "/lib/x.orvproj";
  // The editor (index 5) is kept inside the bar to return to, while the quick share is dropped and
  // the bar returns to Home (index 0).
  cases.push_back({"Editor", AppMode{std::move(editor)}, 5});
  cases.push_back({"QuickShare", AppMode{QuickShareState{}}, 0});
  shell::Frame frame;
  for (auto& c : cases) {
    calls.clear();
    app().mode = std::move(c.mode);
    // An empty list is what makes the shortcut list the displays again. The second half of the
    // test keeps the list filled and expects no such call.
    app().displays.clear();
    app().chosen_window = 99;  // not listed any more
    app().bar_menu = BarMenu::Cameras;
    app().toggle_recording(frame);
    ASSERT_EQ(app().mode.index(), 1u) << c.from;
    const auto& bar = std::get<SourceBarMode>(app().mode.value);
    ASSERT_TRUE(bar.back) << c.from;
    EXPECT_EQ(bar.back->index(), c.back) << c.from;
    EXPECT_EQ(app().bar_menu, BarMenu::None);
    EXPECT_FALSE(app().chosen_window) << c.from;
    EXPECT_EQ(app().windows, listed_windows);
    // The lists are refreshed before the window comes to the front.
    EXPECT_EQ(calls, (std::vector<std::string>{"list_displays", "list_windows", "front"})) << c.from;
  }
  // A listed chosen window stays; displays are listed only when empty.
  calls.clear();
  app().mode = AppMode{HomeMode{}};
  // 12 is "Notes" in listed_windows, so the refresh confirms the choice and keeps it.
  app().chosen_window = 12;
  app().toggle_recording(frame);
  EXPECT_EQ(app().chosen_window, 12u);
  EXPECT_EQ(calls, (std::vector<std::string>{"list_windows", "front"}));
}

TEST_F(CaptureFlow, RecordShortcutInTheRecordingPhases) {
  shell::Frame frame;
  // The countdown must be on, or the deadline would be reached at once and there would be no
  // waiting phase to cancel.
  app().prefs.countdown = true;
  app().start_recording();
  ASSERT_EQ(app().mode.index(), 3u);
  app().toggle_recording(frame);  // during the countdown: cancelled
  EXPECT_EQ(app().mode.index(), 0u);
  // Cancelling leaves no folder behind.
  EXPECT_FALSE(fs::exists(lib_ / "rec-20260307-150509.orvproj"));

  // The first round is in the saving phase and the second in the failed one. In both the shortcut
  // logs its request and changes nothing.
  for (int failed = 0; failed < 2; ++failed) {
    ActiveRecording rec;
    rec.id = "rec-x";
    if (failed) {
      rec.phase = phase::Failed{"boom"};
    } else {
      // The promise ends with this block, which leaves a broken-promise error in the future.
      // Nothing here reads the future, since only the phase's index matters.
      std::promise<orv::Result<FinishedTake>> never;
      rec.phase = phase::Saving{never.get_future(), {}};
    }
    app().mode.value = std::move(rec);
    test::TargetLog log("lumivo::app");
    app().toggle_recording(frame);
    ASSERT_EQ(app().mode.index(), 3u);
    EXPECT_EQ(recording_mode().phase.index(), failed ? 3u : 2u);
    EXPECT_EQ(log.starting("info stop recording requested").size(), 1u);
  }
  // While an area is being picked the shortcut does nothing, and the mode stays at index 2.
  app().mode.value = AreaPick{};
  app().toggle_recording(frame);
  EXPECT_EQ(app().mode.index(), 2u);
}

TEST_F(CaptureFlow, BarRecordSequence) {
  shell::Frame frame;
  // Puts the app back into an open bar with an editor as its return-to mode and a menu showing.
  // Each step needs this, because recording moves or drops the bar.
  auto open_bar_over_editor = [&] {
    EditorState editor;
    editor.dir = "/lib/e.orvproj";
    app().mode.value = SourceBarMode{std::make_unique<AppMode>(AppMode{std::move(editor)})};
    app().bar_menu = BarMenu::Displays;
  };
  // Window without a chosen one: the window menu opens, the bar stays.
  open_bar_over_editor();
  app().source = SourceKind::Window;
  app().toggle_recording(frame);
  EXPECT_EQ(app().mode.index(), 1u);
  EXPECT_EQ(app().bar_menu, BarMenu::Windows);
  // A window id of 0 is none, from the bar's button as from the shortcut.
  open_bar_over_editor();
  // Record from the bar must treat 0 like an empty choice and open the window menu, not look for a
  // window with that id.
  app().chosen_window = 0;
  app::record_from_bar(app());
  EXPECT_EQ(app().mode.index(), 1u);
  EXPECT_EQ(app().bar_menu, BarMenu::Windows);
  app().chosen_window.reset();

  // Display: the bar and the editor inside it go, the take counts down.
  open_bar_over_editor();
  // Source and chosen window are set by hand before each step, because open_bar_over_editor resets
  // neither.
  app().source = SourceKind::Display;
  app::record_from_bar(app());
  ASSERT_EQ(app().mode.index(), 3u);
  EXPECT_EQ(app().bar_menu, BarMenu::None);

  // Area: the picker runs on the chosen display with the editor as its return-to mode.
  open_bar_over_editor();
  app().source = SourceKind::Area;
  // An area left over from an earlier pick. Recording from the bar must clear it and ask again.
  app().area = AreaRect{1, 2, 3, 4};
  calls.clear();
  app().toggle_recording(frame);
  ASSERT_EQ(app().mode.index(), 2u);
  const auto& pick = std::get<AreaPick>(app().mode.value);
  ASSERT_TRUE(pick.back);
  EXPECT_EQ(pick.back->index(), 5u);
  EXPECT_EQ(pick.display, display(2, true));
  EXPECT_FALSE(app().area);  // the bar never reuses an area
  EXPECT_EQ(app().bar_menu, BarMenu::None);
  // The still is grabbed between hiding and showing the main window, after a wait of 180 ms, so
  // the order of these four calls is part of the contract.
  EXPECT_EQ(calls, (std::vector<std::string>{"hide", "sleep 180", "grab Display 2", "show"}));
  ASSERT_TRUE(app().area_still);
  EXPECT_EQ(app().area_still->width, 2u);
  // 2 x 1 pixels of 4 bytes, the still that the fake grab returned.
  EXPECT_EQ(app().area_still->rgba.size(), 8u);

  // pick_area outside the bar drops the mode and stays Home.
  app().mode.value = QuickShareState{};
  app().pick_area();
  EXPECT_EQ(app().mode.index(), 0u);
}

// --- Starting a take ---

TEST_F(CaptureFlow, StartBuildsTheTake) {
  app().prefs.use_mic = true;
  app().prefs.mic = std::nullopt;
  app().prefs.fps = 60;
  app().prefs.system_audio = true;
  app().prefs.use_camera = true;
  app().prefs.countdown = true;
  // Only two displays exist, so index 7 is out of range and the take falls back to the first one.
  app().display_index = 7;  // unplugged: the first display
  test::TargetLog log("lumivo::app");
  app().start_recording();
  ASSERT_EQ(app().mode.index(), 3u);
  const auto& rec = recording_mode();
  // With the countdown on, the deadline lies exactly 3 s after the steady clock, which can be
  // compared because the fake clock stands still.
  EXPECT_EQ(std::get<phase::Countdown>(rec.phase).deadline, steady_now + 3s);
  EXPECT_EQ(rec.id, "rec-20260307-150509");
  EXPECT_EQ(rec.options.output_dir, lib_ / "rec-20260307-150509.orvproj");
  EXPECT_EQ(rec.options.display, display(1));
  EXPECT_EQ(rec.options.mic, (cap::MicChoice{true, std::nullopt}));
  EXPECT_EQ(rec.options.source, cap::CaptureSource(cap::CaptureSource::Display{}));
  EXPECT_FALSE(rec.options.camera);  // lent only at the deadline
  EXPECT_EQ(rec.options.fps, 60u);
  EXPECT_TRUE(rec.options.system_audio);
  EXPECT_EQ(rec.warning, cap::kNoWarning);
  // The log line uses the chosen index as it is, so it says "no display" although the take then
  // records the first one.
  EXPECT_EQ(log.starting("info start recording on no display").size(), 1u);

  // Restart: the countdown switched off for the call gives deadline = now.
  app().mode.value = HomeMode{};
  app().prefs.countdown = false;
  app().source = SourceKind::Window;
  // The take looks the id up in the app's own list, which is where the title "Notes" in the
  // options comes from.
  app().windows = listed_windows;
  app().chosen_window = 12;
  app().prefs.mic = "Mic A";
  app().start_recording();
  ASSERT_EQ(app().mode.index(), 3u);
  // The take still goes through the countdown phase, but with a deadline that has already come.
  EXPECT_EQ(std::get<phase::Countdown>(recording_mode().phase).deadline, steady_now);
  EXPECT_EQ(recording_mode().options.source, cap::CaptureSource(cap::CaptureSource::Window{"Notes", 12}));
  EXPECT_EQ(recording_mode().options.mic, (cap::MicChoice{true, "Mic A"}));

  app().mode.value = HomeMode{};
  app().source = SourceKind::Area;
  app().area = AreaRect{10, 20, 300, 200};
  app().prefs.use_mic = false;
  app().start_recording();
  ASSERT_EQ(app().mode.index(), 3u);
  EXPECT_EQ(recording_mode().options.source, cap::CaptureSource(cap::CaptureSource::Area{10, 20, 300, 200}));
  // With use_mic off the whole choice is the default one, even though prefs.mic still names "Mic
  // A".
  EXPECT_EQ(recording_mode().options.mic, cap::MicChoice{});
}

TEST_F(CaptureFlow, StartRefusals) {
  struct Case {
    const char* what;
    // Runs after the reset in the loop, so each case states only what differs from a valid start
    // on a display.
    std::function<void()> arrange;
    std::optional<std::string> status;
    std::size_t mode;
  } cases[] = {
      {"no display",
       [&] {
         // Both lists are emptied, so neither the app's own list nor a fresh listing can provide a
         // display.
         app().displays.clear();
         listed_displays.clear();
       },
       "Recording failed: no display found", 4},
      {"window closed",
       [&] {
         app().source = SourceKind::Window;
         app().chosen_window = 99;
         app().windows = listed_windows;
       },
       "Pick the window to record first.", 4},
      {"no window chosen",
       [&] {
         app().source = SourceKind::Window;
         app().windows = listed_windows;
       },
       "Pick the window to record first.", 4},
      {"window list empty",
       [&] {
         // Window 11 would appear in a fresh listing, but the app's list is empty and the start
         // relies on that one, so it refuses.
         app().source = SourceKind::Window;
         app().chosen_window = 11;
       },
       "Pick the window to record first.", 4},
      {"area not chosen", [&] { app().source = SourceKind::Area; }, std::nullopt, 2},
  };
  for (auto& c : cases) {
    // Each round starts in the quick share (index 4), so a refused start that still reports 4 has
    // left the mode alone.
    app().mode.value = QuickShareState{};
    app().status.reset();
    app().source = SourceKind::Display;
    app().chosen_window.reset();
    app().windows.clear();
    app().area.reset();
    app().displays = {display(1), display(2, true)};
    listed_displays = app().displays;
    c.arrange();
    test::TargetLog log("lumivo::app");
    app().start_recording();
    EXPECT_EQ(app().status, c.status) << c.what;
    EXPECT_EQ(app().mode.index(), c.mode) << c.what;
    // Exactly one line is logged for each start, also for a refused one.
    EXPECT_EQ(log.starting("info start recording on").size(), 1u) << c.what;  // logged before the checks
  }
  // Reads the mode left by the last case, so the area case has to stay last in the table.
  const auto& pick = std::get<AreaPick>(app().mode.value);
  EXPECT_FALSE(pick.back);  // no return-to mode
  EXPECT_EQ(pick.display, display(2, true));
}

TEST_F(CaptureFlow, ThreeStartsInOneSecond) {
  // Names are compared to the second, so this neighbour must not force a suffix.
  fs::create_directories(lib_ / "rec-20260307-150508.orvproj");  // the second before: no effect
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    app().mode.value = HomeMode{};
    app().start_recording();
    ids.push_back(recording_mode().id);
    // The existing folder is what marks a name as taken. Without this step all three starts would
    // get the same id.
    fs::create_directories(recording_mode().options.output_dir);  // as the recorder does
  }
  // The first take has no suffix and the second gets -2, so there is never a -1.
  EXPECT_EQ(ids, (std::vector<std::string>{"rec-20260307-150509", "rec-20260307-150509-2", "rec-20260307-150509-3"}));
  EXPECT_TRUE(fs::is_directory(lib_ / "rec-20260307-150509-3.orvproj"));

  // A plain file or a dangling link holds a name too.
  test::write_text(lib_ / "rec-20260307-150509-4.orvproj", "x");
  // The link's target doesn't exist, so a check that follows links would call the name free. The
  // link itself has to count.
  fs::create_symlink(lib_ / "gone", lib_ / "rec-20260307-150509-5.orvproj");
  // The bare name and the suffixes 2 to 5 are held by folders, a file and a link, which leaves 6.
  EXPECT_EQ(app::name_take(lib_.path(), "20260307-150509").first, "rec-20260307-150509-6");
  EXPECT_EQ(app::take_stamp(std::chrono::system_clock::from_time_t(utc(2025, 12, 31, 23, 59, 58))), "20251231-235958");
}

// --- Stopping and finishing ---

TEST_F(CaptureFlow, StopHandsTheSessionToTheFinishThread) {
  take_dir = lib_ / "rec-a.orvproj";
  fs::create_directories(take_dir);
  ActiveRecording rec;
  rec.id = "rec-a";
  // The id and folder are set by hand because this take skips start_recording and begins in the
  // capturing phase.
  rec.options.output_dir = take_dir;
  rec.phase = phase::Capturing{};
  app().mode.value = std::move(rec);
  // Returns with the phase already set to saving. The work goes on in the finish thread and
  // arrives through the future.
  app().stop_recording();
  auto& saving = std::get<phase::Saving>(recording_mode().phase);
  EXPECT_EQ(recording_mode().warning, 1u);  // the recorder's warning
  // The wait is limited, so a finish that hangs fails the test and doesn't block in get().
  ASSERT_EQ(saving.result.wait_for(10s), std::future_status::ready);
  // A future can be read only once, so the result is kept in a variable for the checks below.
  auto result = saving.result.get();
  ASSERT_TRUE(result) << result.error().to_string();
  EXPECT_EQ(result->first.id, "rec-a");
  EXPECT_TRUE(core::project::load(take_dir));

  // A warning set at the deadline (camera) stays.
  ActiveRecording again;
  again.id = "rec-a";
  // 3 differs from the 1 that the fake recorder gives, so the check can tell which of them was
  // kept.
  again.warning = 3;
  again.phase = phase::Capturing{};
  app().mode.value = std::move(again);
  app().stop_recording();
  EXPECT_EQ(recording_mode().warning, 3u);
}

TEST_F(CaptureFlow, FinishThreadEnds) {
  struct Case {
    const char* what;
    // Each case replaces the fake that stops the recorder, before the thread that calls it is
    // started.
    std::function<orv::Result<cap::CapturedRecording>(cap::RecorderSession)> stop;
    const char* error;  // the result's error; "" for success; nullptr for no result
  };
  const Case cases[] = {
      {"saved", [this](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> { return recording(); }, ""},
      {"stop fails",
       [](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> { return orv::fail("no frames were captured"); },
       "no frames were captured"},
      {"throws", [](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> { throw std::runtime_error("bad"); },
       nullptr},
  };
  take_dir = lib_ / "rec-b.orvproj";
  fs::create_directories(take_dir);
  for (const auto& c : cases) {
    app::flow_seams().stop_recorder = c.stop;
    // An empty session is enough, as the replaced stop call never looks at it.
    auto saving = app::start_finish_thread("rec-b", cap::RecorderSession{});
    ASSERT_EQ(saving.result.wait_for(10s), std::future_status::ready) << c.what;
    std::optional<orv::Result<FinishedTake>> result;
    // get() throws when the thread ended without a result. The empty optional then means exactly
    // that, as opposed to a result that holds an error.
    try {
      result = saving.result.get();
    } catch (...) {
    }
    // The three ends are told apart by the pointer and its first character: nullptr for no result,
    // "" for success, anything else for the error text expected.
    if (c.error == nullptr) {
      EXPECT_FALSE(result) << c.what;
    } else if (*c.error == '\0') {
      ASSERT_TRUE(result && *result) << c.what;
    } else {
      ASSERT_TRUE(result && !*result) << c.what;
      EXPECT_EQ(result->error().to_string(), c.error);
    }
  }
}

TEST_F(CaptureFlow, ReleasingASavingPhaseWaitsForTheFinish) {
  std::atomic<bool> finished = false;
  // The lambda refers to a local variable, which works because dropping the saving phase blocks
  // until the thread is done.
  app::flow_seams().stop_recorder = [&](cap::RecorderSession) -> orv::Result<cap::CapturedRecording> {
    // The delay makes the check meaningful: a release that didn't wait would reach the expectation
    // before finished is set.
    std::this_thread::sleep_for(200ms);
    finished = true;
    return orv::fail("stopped");
  };
  { auto saving = app::start_finish_thread("rec-c", cap::RecorderSession{}); }
  EXPECT_TRUE(finished);
}

TEST_F(CaptureFlow, CaptureErrorStopsTheTake) {
  take_dir = lib_ / "rec-d.orvproj";
  fs::create_directories(take_dir);
  // A working capture stays in the capturing phase (index 1), and one with an error moves to
  // saving (index 2).
  for (bool failing : {false, true}) {
    cap::RecorderSession session;
    session.capture =
        std::make_unique<FakeScreen>(failing ? std::optional<std::string>("X server gone") : std::nullopt);
    ActiveRecording rec;
    rec.id = "rec-d";
    rec.phase = phase::Capturing{std::move(session)};
    app().mode.value = std::move(rec);
    EXPECT_EQ(app::stop_on_capture_error(app()), failing);
    EXPECT_EQ(recording_mode().phase.index(), failing ? 2u : 1u);
    if (failing) {
      // The session has already been handed over at this point, yet the toast still has the
      // capture's error text.
      EXPECT_EQ(app::capture_error_toast(recording_mode()), "Recording failed: X server gone");
    } else {
      EXPECT_EQ(app::capture_error_toast(recording_mode()), std::nullopt);
    }
    // Waits for the finish thread, so it has stopped using the fixture before the next round or
    // the end of the test.
    if (auto* saving = std::get_if<phase::Saving>(&recording_mode().phase)) saving->result.wait();
  }
  app().mode.value = HomeMode{};
  // Outside a recording there is no capture to check, so the answer is false and the mode isn't
  // touched.
  EXPECT_FALSE(app::stop_on_capture_error(app()));
}

// A microphone file of the take: none, noise, speech, garbage, an empty file or a cut WAV.
enum class Mic { None, Noise, Speech, Garbage, Empty, Truncated };

TEST_F(CaptureFlow, FinishRecordingNamesSavesAndChecksTheMicrophone) {
  // 15:05 on the fixed clock becomes "3:05 PM" in the project's name.
  wall_now = utc(2026, 3, 7, 15, 5, 0);
  core::AudioTrack noise;
  noise.channels = 1;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  // 144,000 mono samples within about ±16,383, half of full scale. The seed is fixed, so each run
  // checks the same noise.
  for (int i = 0; i < 3 * 48000; ++i) noise.samples.push_back(static_cast<std::int16_t>(u(rng) * 32767));

  struct Case {
    // Only noise that was read and found to hold no speech mutes the microphone. A file that is
    // damaged or empty leaves it unmuted, and the finish still succeeds.
    Mic mic;
    bool muted;
  } cases[] = {{Mic::None, false},    {Mic::Noise, true},  {Mic::Speech, false},
               {Mic::Garbage, false}, {Mic::Empty, false}, {Mic::Truncated, false}};
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own folder, so files saved by the one before can't make a check pass.
    take_dir = lib_ / fmt::format("rec-{}.orvproj", n++);
    fs::create_directories(take_dir);
    mic_file.reset();
    if (c.mic != Mic::None) mic_file = "mic.wav";
    const fs::path wav = take_dir / "mic.wav";
    switch (c.mic) {
      case Mic::None:
        break;
      case Mic::Noise:
        ASSERT_TRUE(orv::media::decoder::write_wav(wav, noise));
        break;
      case Mic::Speech:
        // Needs the espeak-ng program on the machine, which writes real speech to the file.
        ASSERT_EQ(orv::test::run(
                      {"espeak-ng", "-w", wav.string(), "Hello, this is a short recording of my voice for the test."}),
                  0);
        break;
      case Mic::Garbage:
        test::write_text(wav, "this is not a wave file at all");
        break;
      case Mic::Empty:
        test::write_text(wav, "");
        break;
      case Mic::Truncated: {
        ASSERT_TRUE(orv::media::decoder::write_wav(wav, noise));
        // 30 bytes is less than the 44 of a plain WAV header, so even the header is cut.
        fs::resize_file(wav, 30);
        break;
      }
    }
    calls.clear();
    auto result = app::finish_recording(recording(), "rec-x");
    ASSERT_TRUE(result) << result.error().to_string();
    const auto& [project, log] = *result;
    EXPECT_EQ(project.name, "Recording Mar 7, 3:05 PM");
    EXPECT_EQ(project.created_unix, wall_now);
    EXPECT_EQ(project.id, "rec-x");
    EXPECT_EQ(project.edit.mic_muted, c.muted) << static_cast<int>(c.mic);
    EXPECT_EQ(project.source.video_file, "screen.mp4");
    // The project keeps the microphone's file name even when it is muted or can't be read.
    EXPECT_EQ(project.source.mic_file, mic_file);
    EXPECT_EQ(project.source.width, 1920u);
    EXPECT_EQ(project.source.duration, 3.0);
    EXPECT_EQ(log, recording().input);
    auto loaded = core::project::load(take_dir);
    ASSERT_TRUE(loaded);
    // Loading must give back an equal project, so what finish_recording returns is also what it
    // saved.
    EXPECT_EQ(*loaded, project);
    EXPECT_EQ(core::project::load_events(take_dir).value_or(core::InputLog{}), recording().input);
    EXPECT_FALSE(fs::exists(take_dir / "backups"));
    // The thumbnail is made exactly once, and both files were on disk by then.
    EXPECT_EQ(calls, std::vector<std::string>{"thumbnail project.json=true events.json=true"});
  }
}

TEST_F(CaptureFlow, FinishFailuresAndTheThumbnail) {
  take_dir = lib_ / "rec-e.orvproj";
  fs::create_directories(take_dir);
  thumbnail_fails = true;
  {
    // The log capture lives only in this block, so it covers the first finish alone.
    test::TargetLog log("lumivo::app");
    auto result = app::finish_recording(recording(), "rec-e");
    ASSERT_TRUE(result);
    // A thumbnail that fails costs a warning, not the take: the result above is still a success.
    EXPECT_EQ(log.starting("warning thumbnail: no frames").size(), 1u);
  }
  // A save that fails ends the finish with its error; nothing later runs.
  take_dir = lib_ / "missing" / "rec-f.orvproj";
  calls.clear();
  auto result = app::finish_recording(recording(), "rec-f");
  ASSERT_FALSE(result);
  // The thumbnail fake would have added a line, so an empty list shows that the finish stopped at
  // the save.
  EXPECT_TRUE(calls.empty());
}

// --- Free export names ---

TEST(FreeOutputPath, NamesHeldByRunningJobsAreSkipped) {
  test::TempDir dir;
  std::vector<HeldOutput> held;
  const std::string title = "Recording Mar 7, 3:05 PM";
  // The comma and the colon of the title each become "-", while spaces stay.
  const fs::path first = dir / "Recording Mar 7- 3-05 PM.mp4";
  EXPECT_EQ(app::free_output_path(held, dir.path(), title, "", "mp4"), first);  // no job: unchanged

  auto slot = std::make_shared<export_::ResultSlot>();
  // From now on the name counts as taken although no such file exists yet, because the job's slot
  // has no result.
  app::hold_output(held, first, slot);
  const fs::path second = app::free_output_path(held, dir.path(), title, "", "mp4");
  EXPECT_EQ(second, dir / "Recording Mar 7- 3-05 PM (2).mp4");
  auto slot2 = std::make_shared<export_::ResultSlot>();
  app::hold_output(held, second, slot2);
  // This name is taken by a file on disk, the two before it by running jobs. Both count, so the
  // next free number is 4.
  test::write_text(dir / "Recording Mar 7- 3-05 PM (3).mp4", "x");
  EXPECT_EQ(app::free_output_path(held, dir.path(), title, "", "mp4"), dir / "Recording Mar 7- 3-05 PM (4).mp4");

  // Any result ends the hold, a failure too. No file was written under the first name, so it is
  // free again.
  slot->set(std::unexpected(std::string("cancelled")));  // the first job has ended
  EXPECT_EQ(app::free_output_path(held, dir.path(), title, "", "mp4"), first);
  // Asking for a path also removes the entries of ended jobs, which leaves just the one for slot2.
  EXPECT_EQ(held.size(), 1u);
  // The extra text goes after the title with a space, and the resulting name is neither held nor
  // on disk, so it needs no number.
  EXPECT_EQ(app::free_output_path(held, dir.path(), title, "1080p", "mp4"), dir / "Recording Mar 7- 3-05 PM 1080p.mp4");

  struct Case {
    std::string title;
    std::string name;
  } bad[] = {{"a/b:c", "a-b-c.mp4"}, {"\x01\x02", "--.mp4"}, {"", "recording.mp4"}, {" . ..", "recording.mp4"}};
  // Slashes, colons and control characters become "-" one by one. A title that is empty or made up
  // of spaces and dots falls back to "recording".
  for (const auto& c : bad) EXPECT_EQ(app::free_output_path(held, dir.path(), c.title, "", "mp4"), dir / c.name);
}

}  // namespace
}  // namespace lumivo
