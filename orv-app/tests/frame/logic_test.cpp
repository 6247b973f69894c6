// App::logic against fake seams: hotkeys, the Escape registration, tray commands, close
// requests, the capture exclusion, the countdown's end, the save's end, the quick share's
// idle close and the window role.
#include <orv/core/project.hpp>

#include <future>
#include <thread>

#include "frame_fixture.hpp"

namespace lumivo::test {
namespace {

using namespace std::chrono_literals;

// Only the address of this empty object matters: with_manager() casts it so that
// app->shortcut_manager is non-null while the seams answer in its place.
struct ShortcutManagerStub {};

class LogicTest : public FrameTest {
 protected:
  // The app gets the receiving end and the test keeps the sender, so hotkeys.send(id) stands for a
  // key press that the next logic() call picks up. The base SetUp has to run first because app is
  // dereferenced here.
  void SetUp() override {
    FrameTest::SetUp();
    auto [tx, rx] = orv::channel<std::uint32_t>();
    hotkeys = std::move(tx);
    app->hotkey_ids = std::move(rx);
  }
  // A manager handle the fake seams stand behind; never dereferenced.
  void with_manager() {
    // The deleter does nothing because the stub is a member of the fixture. The default one would
    // call delete on an object that never came from new.
    app->shortcut_manager =
        std::shared_ptr<ShortcutManager>(reinterpret_cast<ShortcutManager*>(&stub), [](ShortcutManager*) {});
  }
  // Without this call the app has no tray channel, and close requests then take the minimising
  // path instead of the hiding one.
  void with_tray() {
    auto [tx, rx] = orv::channel<TrayCommand>();
    tray = std::move(tx);
    app->tray_commands = std::move(rx);
  }
  // Replaces whatever mode is current with a recording that counts down to an absolute instant.
  // The tests move `now` or choose the deadline around it: now + 3s is still running in the next
  // frame, while now or now - 1s has already been reached.
  void countdown(Instant deadline) {
    ActiveRecording rec;
    rec.options.output_dir = lib / "rec-1.orvproj";
    rec.phase = phase::Countdown{deadline};
    app->mode.value = std::move(rec);
  }
  // std::get throws std::bad_variant_access when the mode is not a recording, so a test that calls
  // this also checks that the recording was not left.
  ActiveRecording& recording() { return std::get<ActiveRecording>(app->mode.value); }
  // A Saving phase whose thread has ended with `make`'s result (or threw).
  template <class Make>
  void saved(std::uint8_t warning, Make make) {
    ActiveRecording rec;
    rec.options.output_dir = lib / "rec-1.orvproj";
    rec.warning = warning;
    // A packaged_task stores an exception thrown by `make` in the future. On a bare thread the
    // same exception would end the whole test program.
    std::packaged_task<orv::Result<FinishedTake>()> task(make);
    phase::Saving s;
    // The future has to be taken before the task is moved into the thread, because the moved-from
    // task has no shared state left.
    s.result = task.get_future();
    s.thread = std::jthread(std::move(task));
    // Waiting here makes the result ready before any frame runs, so a single logic() call is
    // enough to see the end of the save and no test depends on thread timing.
    s.result.wait();
    rec.phase = std::move(s);
    app->mode.value = std::move(rec);
  }
  bool has_command(const shell::Frame& f, std::size_t variant_index) {
    for (const auto& c : f.commands)
      if (c.index() == variant_index) return true;
    return false;
  }
  template <class C>
  bool has(const shell::Frame& f) {
    for (const auto& c : f.commands)
      if (std::holds_alternative<C>(c)) return true;
    return false;
  }

  orv::Sender<std::uint32_t> hotkeys;
  // Has no channel until with_tray() is called, so a test must call that before sending.
  orv::Sender<TrayCommand> tray;
  ShortcutManagerStub stub;
};

// The tests compare the mode by its variant index: 0 is Home, 3 a recording in any phase, 4 the
// quick share and 5 the editor.
TEST_F(LogicTest, EscapeHotkeyEndsTheCountdownAndIsUnregisteredInTheSameFrame) {
  with_manager();
  countdown(now + 3s);
  auto f1 = frame();
  app->logic(f1);
  EXPECT_TRUE(app->esc_registered);
  // The registration comes ahead of the frame's two other seam calls; the list is cleared below so
  // that the second frame can be judged alone.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0], "register 114");

  calls.clear();
  // 114 is the id that the countdown registered, so this is the press arriving on the channel. One
  // logic() call must read it, go Home and give the key back, which is why the unregister is
  // expected as the first call.
  hotkeys.send(114);
  auto f2 = frame();
  app->logic(f2);
  EXPECT_EQ(app->mode.index(), 0u);
  EXPECT_FALSE(app->esc_registered);
  EXPECT_EQ(calls.front(), "unregister 114");
  EXPECT_EQ(roles.back(), role::Home);
  EXPECT_TRUE(recorder_cameras.empty());  // nothing was captured

  // Outside a countdown Escape is only logged.
  enter_quick_share();
  hotkeys.send(114);
  auto f3 = frame();
  app->logic(f3);
  EXPECT_EQ(app->mode.index(), 4u);
}

// A shortcut manager that writes down its calls; `taken` ids are refused.
class RecordingManager : public ShortcutManager {
 public:
  orv::Result<void> register_hotkey(std::uint32_t id) override {
    // The attempt is written down before it can be refused, so failed registrations show in the
    // log as well.
    log.push_back("register " + std::to_string(id));
    if (id == taken) return orv::fail("BadAccess");
    return {};
  }
  void unregister_hotkey(std::uint32_t id) override { log.push_back("unregister " + std::to_string(id)); }
  std::vector<std::string> log;
  std::uint32_t taken = 0;
};

TEST_F(LogicTest, ProgramSeamsRegisterEscapeWithTheShortcutManager) {
  const auto program = app::default_frame_seams();
  auto& s = app::frame_seams();
  // Only the two hotkey seams are switched to the program's own functions. The others stay fake,
  // so the frames below still run without a real tray.
  s.register_hotkey = program.register_hotkey;
  s.unregister_hotkey = program.unregister_hotkey;
  auto manager = std::make_shared<RecordingManager>();
  app->shortcut_manager = manager;

  // The first frame is refused and leaves esc_registered false, the second succeeds, and the third
  // reads the press and unregisters. That gives the three log lines checked below: two attempts
  // and one release.
  manager->taken = 114;
  countdown(now + 3s);
  auto f1 = frame();
  app->logic(f1);
  EXPECT_FALSE(app->esc_registered);
  manager->taken = 0;
  auto f2 = frame();
  app->logic(f2);
  EXPECT_TRUE(app->esc_registered);
  hotkeys.send(114);
  auto f3 = frame();
  app->logic(f3);
  EXPECT_EQ(app->mode.index(), 0u);
  EXPECT_FALSE(app->esc_registered);
  EXPECT_EQ(manager->log, (std::vector<std::string>{"register 114", "register 114", "unregister 114"}));

  // With no manager, registering reports an error and unregistering does nothing, so both can be
  // called before a manager exists.
  app->shortcut_manager.reset();
  EXPECT_FALSE(program.register_hotkey(*app, 114).has_value());
  program.unregister_hotkey(*app, 114);  // nothing to reach
  EXPECT_FALSE(program.close_tray());    // no tray runs in the tests
}

TEST_F(LogicTest, ProgramSeamsApplyTheWindowRole) {
  const auto program = app::default_frame_seams();
  // Starting from no role means that the role checked below can only have been set by the call
  // under test.
  app->role = kNoRole;
  auto f = frame();
  program.apply_window_role(*app, f, role::Countdown);
  EXPECT_EQ(app->role, role::Countdown);
  EXPECT_TRUE(has<shell::cmd::InnerSize>(f));  // the role's geometry went to the window
}

TEST_F(LogicTest, FailedEscapeRegistrationIsTriedAgainEachFrame) {
  with_manager();
  register_fails = true;
  countdown(now + 3s);
  for (int i = 0; i < 2; ++i) {
    auto f = frame();
    app->logic(f);
    EXPECT_FALSE(app->esc_registered);
  }
  // One attempt per frame: a failure is neither remembered nor repeated within the same frame, so
  // two frames give exactly two calls.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "register 114"), 2);
  register_fails = false;
  auto f = frame();
  app->logic(f);
  EXPECT_TRUE(app->esc_registered);
}

TEST_F(LogicTest, ShowWindowHotkeyDropsQuickShareAndSourceBarOnly) {
  struct Case {
    const char* name;
    std::function<void()> enter;
    // Expected mode index after the hotkey: 0 when the mode is dropped for Home, 5 when the editor
    // stays open.
    std::size_t mode_after;
    bool editor_released;
  };
  const Case cases[] = {
      {"quick share", [&] { enter_quick_share(); }, 0, false},
      {"bar over editor",
       [&] {
         SourceBarMode bar;
         // The bar owns the mode it was opened over. Dropping the bar for Home drops that editor
         // too, hence the one expected "editor released"; the plain editor case keeps its editor
         // and expects none.
         bar.back = std::make_unique<AppMode>();
         EditorState ed;
         ed.dir = lib / "a.orvproj";
         bar.back->value = std::move(ed);
         app->mode.value = std::move(bar);
       },
       0, true},
      {"editor",
       [&] {
         EditorState ed;
         ed.dir = lib / "a.orvproj";
         app->mode.value = std::move(ed);
       },
       5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.enter();
    // Cleared after enter(), because replacing the previous case's mode may itself leave entries
    // that do not belong to the hotkey.
    doubles::script().calls.clear();
    calls.clear();
    // A role left over from another mode. The editor case must end with role::Editor although its
    // mode did not change, which shows that the hotkey forces the role to be applied again.
    app->role = role::QuickShare;
    hotkeys.send(kShowWindowHotkey);
    auto f = frame();
    app->logic(f);
    EXPECT_EQ(app->mode.index(), c.mode_after);
    EXPECT_EQ(calls.front(), "show_window");
    EXPECT_EQ(roles.back(), c.mode_after == 0 ? role::Home : role::Editor);  // applied afresh
    const auto& dc = doubles::script().calls;
    EXPECT_EQ(std::count(dc.begin(), dc.end(), "editor released"), c.editor_released ? 1 : 0);
    // The quick share's export is left running: nothing is cancelled.
    EXPECT_FALSE(cancel_flag->load());
  }
}

TEST_F(LogicTest, OtherHotkeysToggleTheRecording) {
  // Two presses wait in the channel before one frame. Both are handled in that frame and equal ids
  // are not merged, so the recording is toggled twice.
  hotkeys.send(589860);
  hotkeys.send(589860);
  auto f = frame();
  app->logic(f);
  EXPECT_EQ(std::count(doubles::script().calls.begin(), doubles::script().calls.end(), "toggle_recording"), 2);
}

TEST_F(LogicTest, TrayRecordThenQuitInOneFrame) {
  with_tray();
  // Tray commands are plain numbers: 0 opens the window, 1 toggles the recording and 2 quits. They
  // are handled in the order sent, so the hidden window is shown for the recording before the tray
  // is closed.
  tray.send(1);
  tray.send(2);
  auto f = frame();
  f.state.visible = false;
  f.close_requested = true;  // the Close the quit sends is not cancelled
  app->logic(f);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0], "show_without_activating");
  EXPECT_EQ(calls[1], "close_tray");
  EXPECT_EQ(doubles::script().calls, (std::vector<std::string>{"toggle_recording"}));
  EXPECT_TRUE(app->quit_requested);
  EXPECT_TRUE(has<shell::cmd::Close>(f));
  EXPECT_FALSE(has<shell::cmd::CancelClose>(f));

  // Open un-minimises and has the role applied afresh.
  tray.send(0);
  // Set to Home beforehand so that the kNoRole found after the frame must come from the Open
  // command.
  app->role = role::Home;
  roles.clear();
  auto g = frame();
  g.state.minimized = true;
  app->logic(g);
  EXPECT_TRUE(has<shell::cmd::Minimized>(g));
  EXPECT_EQ(app->role, kNoRole);  // minimised Home: no role applied this frame
  EXPECT_TRUE(roles.empty());
}

// A close request never ends the program by itself. Home, the editor and the quick share go to the
// background as Home, while a countdown or a running capture stays in its mode and leaves the
// window as it is.
TEST_F(LogicTest, CloseRequestInEachMode) {
  struct Case {
    const char* name;
    std::function<void()> enter;
    bool tray;
    std::size_t mode_after;
    std::vector<std::string> screen_calls;
  };
  auto editor = [&] {
    EditorState ed;
    ed.dir = lib / "a.orvproj";
    app->mode.value = std::move(ed);
  };
  // Borrows countdown() for the recording's options, then replaces the phase at once, so the
  // deadline of now is never acted on.
  auto capturing = [&] {
    countdown(now);
    recording().phase = phase::Capturing{};
  };
  const Case cases[] = {
      {"home with a tray", [] {}, true, 0, {}},
      {"home without a tray", [] {}, false, 0, {}},
      {"editor", editor, true, 0, {"autosave", "editor released"}},
      {"quick share", [&] { enter_quick_share(); }, false, 0, {}},
      {"countdown", [&] { countdown(now + 10s); }, true, 3, {}},
      {"capturing", capturing, true, 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.tray)
      with_tray();
    else
      app->tray_commands.reset();
    // Leaves the previous case's mode before the next is entered. Anything its release writes down
    // falls before the clear below and cannot count against this case.
    app->mode.value = HomeMode{};
    c.enter();
    doubles::script().calls.clear();
    // Zeroed so that the 30 checked below is set by this frame and not carried over from an
    // earlier case.
    app->role_corrections = 0;
    auto f = frame();
    f.close_requested = true;
    app->logic(f);
    EXPECT_TRUE(has<shell::cmd::CancelClose>(f));
    EXPECT_EQ(app->mode.index(), c.mode_after);
    EXPECT_EQ(doubles::script().calls, c.screen_calls);
    if (c.mode_after == 0) {
      // Exactly one of the two commands is sent: Visible when there is a tray to reopen the window
      // from, Minimized when there is none.
      EXPECT_EQ(has<shell::cmd::Visible>(f), c.tray);
      EXPECT_EQ(has<shell::cmd::Minimized>(f), !c.tray);
      EXPECT_EQ(app->role_corrections, 30u);
    } else {
      EXPECT_FALSE(has<shell::cmd::Visible>(f) || has<shell::cmd::Minimized>(f));
    }
  }
  // After the tray's Quit the request is left alone.
  app->mode.value = HomeMode{};
  app->quit_requested = true;
  auto f = frame();
  f.close_requested = true;
  app->logic(f);
  EXPECT_FALSE(has<shell::cmd::CancelClose>(f));
}

TEST_F(LogicTest, CloseRequestRescansTheLibrary) {
  std::filesystem::create_directories(lib / "x.orvproj");
  orv::core::Project p;
  p.name = "Listed";
  // Written straight to disk after the app was set up, so the entry found below must come from a
  // scan made during this frame.
  ASSERT_TRUE(orv::core::project::save(p, lib / "x.orvproj", 0));
  auto f = frame();
  f.close_requested = true;
  app->logic(f);
  ASSERT_EQ(app->entries.size(), 1u);
  EXPECT_EQ(app->entries[0].name, "Listed");
}

// The passes are timed from the last one with a strict comparison: the first frame makes pass 1,
// 700 ms later there is none, and one nanosecond more brings pass 2.
TEST_F(LogicTest, CaptureExclusionAtTheFirstFrameThenAfterMoreThan700Ms) {
  unsetenv("ORV_ALLOW_CAPTURE");
  auto passes = [&] { return std::count(calls.begin(), calls.end(), "exclude"); };
  auto f1 = frame();
  app->logic(f1);
  EXPECT_EQ(passes(), 1);
  now += 700ms;
  auto f2 = frame();
  app->logic(f2);
  EXPECT_EQ(passes(), 1);  // exactly 0.7 s is not enough
  now += 1ns;
  auto f3 = frame();
  app->logic(f3);
  EXPECT_EQ(passes(), 2);

  setenv("ORV_ALLOW_CAPTURE", "", 1);
  // One second is past the 0.7 s limit, so a pass is due. With the variable now set, that pass
  // calls "allow" instead of "exclude".
  now += 1s;
  auto f4 = frame();
  app->logic(f4);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "allow"), 1);
  unsetenv("ORV_ALLOW_CAPTURE");
}

TEST_F(LogicTest, CountdownEndStartsTheRecorderWithoutACameraItCannotLend) {
  struct Case {
    bool use_camera;
    std::uint8_t warning;
    const char* camera_prop;
  };
  // No preview camera is open in either round. Wanting one gives warning 3, not wanting one leaves
  // 255, which stands for no warning; both start the recorder without a camera.
  for (const auto& c : {Case{true, 3, "\"camera\":false"}, Case{false, 255, "\"camera\":false"}}) {
    SCOPED_TRACE(c.use_camera);
    app->prefs.use_camera = c.use_camera;
    app->prefs.countdown = true;
    countdown(now);  // the deadline is now: reached
    recorder_cameras.clear();
    auto f = frame();
    app->logic(f);
    // Compares the whole list, so it also proves that the recorder was started exactly once.
    ASSERT_EQ(recorder_cameras, std::vector<bool>{false});
    EXPECT_EQ(recording().warning, c.warning);
    EXPECT_TRUE(std::holds_alternative<phase::Capturing>(recording().phase));
    EXPECT_LE(f.repaint_after, 0.1);
    auto events = sent_events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].name, "recording_started");
    EXPECT_NE(events[0].props.find(c.camera_prop), std::string::npos) << events[0].props;
    EXPECT_NE(events[0].props.find("\"countdown\":true"), std::string::npos) << events[0].props;
  }
}

TEST_F(LogicTest, HealthyPreviewCameraIsLentForTheStartOnly) {
  // The variable is set only around open(), so that nothing later in the test program gets the
  // fake camera by accident.
  setenv("ORV_FAKE_CAMERA", "1", 1);
  auto camera = orv::capture::CameraCapture::open(std::nullopt, 360);
  unsetenv("ORV_FAKE_CAMERA");
  ASSERT_TRUE(camera) << camera.error().text;
  app->camera_preview.capture = *camera;
  app->prefs.use_camera = true;
  countdown(now);
  auto f = frame();
  app->logic(f);
  EXPECT_EQ(recorder_cameras, std::vector<bool>{true});
  EXPECT_EQ(recording().warning, 255);
  EXPECT_FALSE(recording().options.camera);               // the recording's own handle is released
  // Two handles exist before the frame, and the recording's options take a third for the start. A
  // count of 2 afterwards shows that it was given back; a leftover handle would make it 3.
  EXPECT_EQ(app->camera_preview.capture.use_count(), 2);  // the preview's and this test's
  auto events = sent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_NE(events[0].props.find("\"camera\":true"), std::string::npos) << events[0].props;
}

TEST_F(LogicTest, RecorderFailureBecomesTheFailedPhase) {
  recorder_error = "display not found";
  // A deadline already a second in the past counts as reached, just like one that equals now.
  countdown(now - 1s);
  auto f = frame();
  app->logic(f);
  const auto* failed = std::get_if<phase::Failed>(&recording().phase);
  // The mode is still a recording and only its phase changed, so the error text stays available
  // for display.
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "display not found");
  auto events = sent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "recording_failed");
  EXPECT_EQ(events[0].props, "{\"stage\":\"start\"}");
}

TEST_F(LogicTest, SaveErrorJoinsItsCauses) {
  saved(255, []() -> orv::Result<FinishedTake> {
    // The context added last is printed first: "disk full" wrapped in "write project.json" reads
    // "write project.json: disk full".
    return orv::fail(orv::Error("disk full").add_context("write project.json"));
  });
  auto f = frame();
  app->logic(f);
  const auto* failed = std::get_if<phase::Failed>(&recording().phase);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "write project.json: disk full");
  EXPECT_FALSE(app->status);
  auto events = sent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].props, "{\"stage\":\"save\"}");
}

// Unlike a returned error, an exception leaves the failure text empty, puts its message in
// app->status and sends no event.
TEST_F(LogicTest, SaveThreadThatThrowsLeavesNoResult) {
  saved(255, []() -> orv::Result<FinishedTake> { throw std::runtime_error("boom"); });
  auto f = frame();
  app->logic(f);
  const auto* failed = std::get_if<phase::Failed>(&recording().phase);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->text, "");
  EXPECT_EQ(app->status, "recording thread panicked");
  EXPECT_TRUE(sent_events().empty());
}

TEST_F(LogicTest, SaveThreadStillRunningIsNotWaitedFor) {
  ActiveRecording rec;
  // Must outlive the logic() call: destroying a promise without a value makes its future ready
  // with a broken_promise error, which would look like a finished save.
  std::promise<orv::Result<FinishedTake>> never;
  phase::Saving s;
  s.result = never.get_future();
  rec.phase = std::move(s);
  app->mode.value = std::move(rec);
  auto f = frame();
  app->logic(f);
  EXPECT_TRUE(std::holds_alternative<phase::Saving>(recording().phase));
  // The unfinished save is polled: logic() returns at once and asks for another frame in 0.1 s to
  // look again.
  EXPECT_DOUBLE_EQ(f.repaint_after, 0.1);
}

TEST_F(LogicTest, SavedTakeExportsAndOpensTheQuickShare) {
  for (std::uint8_t warning : {std::uint8_t{255}, std::uint8_t{1}}) {
    SCOPED_TRACE(int(warning));
    // Without this the second round would find "Demo (2).mp4" still held and could not get the
    // same name again.
    app->held_outputs.clear();  // the earlier round's export has ended
    std::filesystem::create_directories(lib / "Exports");
    // A file of the project's own name already exists, so the export has to move on to "Demo
    // (2).mp4".
    write_text(lib / "Exports" / "Demo.mp4", "taken");
    saved(warning, [] {
      orv::core::Project p;
      p.name = "Demo";
      // Twelve seconds falls into the "10-30s" group, and the event carries that group rather than
      // the exact length.
      p.source.duration = 12;
      return orv::Result<FinishedTake>(FinishedTake{p, {}});
    });
    auto f = frame();
    app->logic(f);
    ASSERT_EQ(app->mode.index(), 4u);
    const auto& qs = quick_share();
    EXPECT_EQ(qs.folder, lib / "rec-1.orvproj");
    EXPECT_EQ(qs.project.name, "Demo");
    EXPECT_FALSE(qs.export_done || qs.pinned || qs.renaming);
    EXPECT_EQ(qs.last_interaction, now);
    EXPECT_EQ(export_folder, lib / "rec-1.orvproj");
    EXPECT_EQ(export_settings,
              (export_::ExportSettings{1080, 60, export_::ExportQuality::Social, export_::ExportFormat::Mp4}));
    EXPECT_EQ(export_output, lib / "Exports" / "Demo (2).mp4");
    EXPECT_EQ(qs.toast, warning == 255 ? std::nullopt : std::optional<std::string>(i18n::tr0(warning)));
    auto events = sent_events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].name, "recording_saved");
    EXPECT_EQ(events[0].props, "{\"length\":\"10-30s\"}");
    EXPECT_EQ(roles.back(), role::QuickShare);
  }
}

// No Demo.mp4 is on disk here, so the second name can only come from the app's list of outputs
// still being written.
TEST_F(LogicTest, AutomaticExportSkipsNamesHeldByRunningExports) {
  auto save_demo = [&] {
    saved(255, [] {
      orv::core::Project p;
      p.name = "Demo";
      return orv::Result<FinishedTake>(FinishedTake{p, {}});
    });
    auto f = frame();
    app->logic(f);
    EXPECT_EQ(app->mode.index(), 4u);
    return export_output.filename().string();
  };
  EXPECT_EQ(save_demo(), "Demo.mp4");
  EXPECT_EQ(save_demo(), "Demo (2).mp4");  // the first export still writes Demo.mp4
  result_slot->set(std::filesystem::path("/tmp/Demo.mp4"));
  EXPECT_EQ(save_demo(), "Demo.mp4");  // ended, and no such file was left
}

// A screen track whose capture has ended with an error, or still runs.
class EndedScreen : public orv::capture::recorder::ScreenTrack {
 public:
  explicit EndedScreen(std::optional<std::string> error) : error_(std::move(error)) {}
  orv::Result<void> stop() override { return {}; }
  std::pair<std::unique_ptr<orv::capture::recorder::VideoWriter>, std::optional<std::string>> take_writer() override {
    return {};
  }
  std::uint64_t frames_written() const override { return 1; }
  std::uint64_t frames_dropped() const override { return 0; }
  // The one answer that differs between the rounds: nullopt reads as a capture still running, a
  // text as one that ended with that error.
  std::optional<std::string> error() const override { return error_; }

 private:
  std::optional<std::string> error_;
};

TEST_F(LogicTest, CaptureErrorStopsTheTakeAndItsToastComesFirst) {
  for (bool failing : {false, true}) {
    SCOPED_TRACE(failing);
    doubles::script().calls.clear();
    orv::capture::RecorderSession session;
    session.capture =
        std::make_unique<EndedScreen>(failing ? std::optional<std::string>("X server gone") : std::nullopt);
    ActiveRecording rec;
    rec.phase = phase::Capturing{std::move(session)};
    app->mode.value = std::move(rec);
    auto f = frame();
    app->logic(f);
    // The stop goes to a test double, so the mode stays a recording and the stored capture_error
    // can be read just after.
    EXPECT_EQ(doubles::script().calls,
              failing ? std::vector<std::string>{"stop_recording"} : std::vector<std::string>{});
    EXPECT_EQ(recording().capture_error, failing ? std::optional<std::string>("X server gone") : std::nullopt);
  }

  // The save of such a take: the capture's error is the toast, ahead of the warning.
  for (bool capture_failed : {false, true}) {
    SCOPED_TRACE(capture_failed);
    saved(1, [] { return orv::Result<FinishedTake>(FinishedTake{}); });
    // Set after saved(), which replaces the whole recording and would wipe it. The warning is 1 in
    // both rounds, so only this field decides which toast appears.
    if (capture_failed) recording().capture_error = "X server gone";
    auto f = frame();
    app->logic(f);
    ASSERT_EQ(app->mode.index(), 4u);
    EXPECT_EQ(quick_share().toast, capture_failed ? "Recording failed: X server gone" : i18n::tr0(1));
  }
}

TEST_F(LogicTest, QuickShareClosesOnlyAfterTheExportEndedAndMoreThan30SIdle) {
  enter_quick_share();
  auto step = [&] {
    auto f = frame();
    app->logic(f);
    return app->mode.index();
  };
  now += 120s;
  EXPECT_EQ(step(), 4u);  // the export runs: it stays however long it is idle
  result_slot->set(std::filesystem::path("/tmp/Demo.mp4"));
  EXPECT_EQ(step(), 4u);
  EXPECT_TRUE(quick_share().export_done);
  // If the idle time did not start over, the 120 s spent exporting would already exceed the limit
  // and the share would close before its result was seen.
  EXPECT_EQ(quick_share().last_interaction, now);  // the idle time starts over
  now += 30s;
  EXPECT_EQ(step(), 4u);  // exactly 30 s is not yet enough
  quick_share().pinned = true;
  // Now 30.001 s idle, so the time alone would close it. Pinning and renaming each hold it open,
  // and neither refreshes the idle time: it closes as soon as both are off, with the clock
  // unchanged.
  now += 1ms;
  EXPECT_EQ(step(), 4u);
  quick_share().pinned = false;
  quick_share().renaming = true;
  EXPECT_EQ(step(), 4u);
  quick_share().renaming = false;
  EXPECT_EQ(step(), 0u);
  EXPECT_EQ(roles.back(), role::Home);
}

TEST_F(LogicTest, FailedExportEndsTheWaitToo) {
  enter_quick_share();
  // An error result ends the export as a success does; otherwise a failed export would keep the
  // quick share open for good.
  result_slot->set(std::unexpected(std::string("cancelled")));
  auto f = frame();
  app->logic(f);
  EXPECT_TRUE(quick_share().export_done);
  now += 31s;
  auto g = frame();
  app->logic(g);
  EXPECT_EQ(app->mode.index(), 0u);
}

TEST_F(LogicTest, RolesFollowTheMode) {
  struct Case {
    std::function<void()> enter;
    bool minimized;
    // Empty means that no role may be applied in that frame. This is the case for a minimised
    // Home, while the source picker gets its role even when minimised.
    std::optional<WindowRole> role;
  };
  const Case cases[] = {
      {[&] { app->mode.value = HomeMode{}; }, false, role::Home},
      {[&] { app->mode.value = HomeMode{}; }, true, std::nullopt},
      {[&] {
         app->mode.value = SourceBarMode{};
         app->bar_menu = BarMenu::None;
       },
       false, role::SourceBar},
      {[&] {
         app->mode.value = SourceBarMode{};
         app->bar_menu = BarMenu::Cameras;
       },
       true, role::SourcePicker},
      {[&] { countdown(now + 10s); }, false, role::Countdown},
      {[&] {
         countdown(now + 10s);
         recording().phase = phase::Failed{"x"};
       },
       false, role::RecordBar},
      {[&] { enter_quick_share(); }, false, role::QuickShare},
  };
  for (const auto& c : cases) {
    c.enter();
    roles.clear();
    auto f = frame();
    f.state.minimized = c.minimized;
    app->logic(f);
    if (c.role)
      EXPECT_EQ(roles, std::vector<WindowRole>{*c.role});
    else
      EXPECT_TRUE(roles.empty());
    // The open menu is app state outside the mode, so it would otherwise carry over into the next
    // case.
    app->bar_menu = BarMenu::None;
  }
}

TEST_F(LogicTest, DevicesRunEveryFrameAfterTheFlow) {
  auto f = frame();
  app->logic(f);
  // Comes last, after the other seam calls of the frame.
  EXPECT_EQ(calls.back(), "devices");
}

}  // namespace
}  // namespace lumivo::test
