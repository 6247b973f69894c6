// App::draw_frame with the screen doubles: the capture bar's keys, the area picker's
// confirm and cancel, the recording words, the quick-share actions and leaving the editor.
#include <SDL2/SDL_keycode.h>

#include <orv/core/project.hpp>

#include <cmath>
#include <limits>

#include "frame_fixture.hpp"

namespace lumivo::test {
namespace {

using namespace std::chrono_literals;

// Each test puts a mode into `app`, scripts what a screen double reports, draws a frame and checks
// what changed. Two logs are kept apart: `screen_calls()` lists the doubled screens and flow
// operations, while the fixture's `calls` lists the seams. Mode indices in the checks are 0 home,
// 1 capture bar, 2 area picker, 3 recording, 4 quick share and 5 editor.
class DispatchTest : public FrameTest {
 protected:
  shell::Frame keys(std::initializer_list<SDL_Keycode> pressed) {
    auto f = frame();
    for (auto k : pressed) f.key_downs.push_back({k, 0, false});
    return f;
  }
  // `back` is the mode the bar returns to when it is left. The default is a fresh `AppMode`, which
  // is the home screen, so Escape then ends at index 0.
  void source_bar(std::unique_ptr<AppMode> back = std::make_unique<AppMode>()) {
    SourceBarMode bar;
    bar.back = std::move(back);
    app->mode.value = std::move(bar);
  }
  const std::vector<std::string>& screen_calls() { return doubles::script().calls; }
  // Looks for an exact entry anywhere in the log and says nothing about order. Tests that care
  // about order compare the whole list.
  bool called(std::string_view c) {
    return std::find(screen_calls().begin(), screen_calls().end(), c) != screen_calls().end();
  }
};

TEST_F(DispatchTest, CaptureBarKeys) {
  struct Case {
    const char* name;
    std::vector<SDL_Keycode> keys;
    BarMenu menu;
    SourceKind source;
    std::optional<std::uint32_t> window;
    std::size_t mode_after;
    BarMenu menu_after;
    const char* flow_call;  // the flow operation called, or ""
  };
  // An open menu takes the key first: Escape closes it and keeps the bar, and Enter does nothing.
  // With no menu open, Enter depends on the source. A display records at once, an area opens the
  // picker, and a window records only if one is chosen. Window 0 counts as no window, just like an
  // empty value, and leads to the window picker.
  const Case cases[] = {
      {"escape, no menu: leave", {SDLK_ESCAPE}, BarMenu::None, SourceKind::Display, {}, 0, BarMenu::None, ""},
      {"escape closes the menu only",
       {SDLK_ESCAPE},
       BarMenu::Microphones,
       SourceKind::Display,
       {},
       1,
       BarMenu::None,
       ""},
      {"enter with a menu open", {SDLK_RETURN}, BarMenu::Displays, SourceKind::Display, {}, 1, BarMenu::Displays, ""},
      {"enter records the display",
       {SDLK_RETURN},
       BarMenu::None,
       SourceKind::Display,
       {},
       0,
       BarMenu::None,
       "start_recording countdown=true"},
      {"window source without a window",
       {SDLK_KP_ENTER},
       BarMenu::None,
       SourceKind::Window,
       {},
       1,
       BarMenu::None,
       "open_picker 0"},
      {"window source, window 0",
       {SDLK_RETURN},
       BarMenu::None,
       SourceKind::Window,
       0u,
       1,
       BarMenu::None,
       "open_picker 0"},
      {"window source with a window",
       {SDLK_RETURN},
       BarMenu::None,
       SourceKind::Window,
       77u,
       0,
       BarMenu::None,
       "start_recording countdown=true"},
      {"area source", {SDLK_RETURN}, BarMenu::None, SourceKind::Area, {}, 1, BarMenu::None, "pick_area"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doubles::reset();
    source_bar();
    app->bar_menu = c.menu;
    app->source = c.source;
    app->chosen_window = c.window;
    auto f = frame();
    // `keys()` takes an initializer list, which can't be made from the vector in the table, so the
    // presses are added by hand.
    for (auto k : c.keys) f.key_downs.push_back({k, 0, false});
    draw(f);
    EXPECT_EQ(app->mode.index(), c.mode_after);
    EXPECT_EQ(app->bar_menu, c.menu_after);
    // The bar double must still see the menu as it was before the key. In the Microphones row it
    // sees Microphones although the menu is None after the frame, which shows that the keys are
    // handled after the bar is drawn.
    EXPECT_EQ(doubles::script().bar_menu_seen, c.menu);
    std::vector<std::string> expected{"capture_bar"};
    // An empty `flow_call` starts with the terminating zero, so nothing is added and the bar must
    // be the only entry.
    if (*c.flow_call) expected.emplace_back(c.flow_call);
    EXPECT_EQ(screen_calls(), expected);
  }
}

TEST_F(DispatchTest, LeavingABarOpenedFromTheEditorKeepsTheEditor) {
  auto back = std::make_unique<AppMode>();
  EditorState ed;
  ed.dir = lib / "a.orvproj";
  ed.playhead = 4.5;
  back->value = std::move(ed);
  source_bar(std::move(back));
  auto f = keys({SDLK_ESCAPE});
  draw(f);
  ASSERT_EQ(app->mode.index(), 5u);
  EXPECT_DOUBLE_EQ(std::get<EditorState>(app->mode.value).playhead, 4.5);
  EXPECT_TRUE(roles.empty());  // no return_home
  // The editor was only parked in the bar's `back`, so coming back to it must neither release it
  // nor lose its playhead.
  EXPECT_FALSE(called("editor released"));

  // Recording from that bar closes the editor before the take starts.
  source_bar([&] {
    auto b = std::make_unique<AppMode>();
    b->value = std::move(std::get<EditorState>(app->mode.value));
    return b;
  }());
  // Clears only the log and leaves the rest of the script alone. Otherwise the entry of the first
  // frame would be in the list compared below.
  doubles::script().calls.clear();
  auto g = keys({SDLK_RETURN});
  draw(g);
  EXPECT_EQ(screen_calls(),
            (std::vector<std::string>{"capture_bar", "editor released", "start_recording countdown=true"}));
}

TEST_F(DispatchTest, AreaPickerConfirmAndCancel) {
  struct Case {
    const char* name;
    std::optional<std::pair<ImVec2, ImVec2>> selection;
    std::vector<SDL_Keycode> keys;
    // What the picker's double reports, as its own buttons would. Empty means that only the keys
    // can decide.
    std::optional<std::uint8_t> reported;
    bool from_bar;
    std::size_t mode_after;
    std::optional<AreaRect> area_after;
  };
  const AreaRect before{1, 2, 300, 400};
  // Sides shorter than 16 are raised to 16. In the row with the corner left of the display, x =
  // -20 is held at 0 but the width is still 200 - (-20) = 220; y = 30.5 rounds to 31 and the
  // height 99.5 to 100. Enter needs a selection, while a confirm reported by the screen goes ahead
  // without one and keeps the earlier area.
  const Case cases[] = {
      {"10 x 5 becomes 16 x 16",
       std::pair{ImVec2(100, 50), ImVec2(110, 55)},
       {SDLK_RETURN},
       {},
       false,
       0,
       AreaRect{100, 50, 16, 16}},
      {"3 x 200 without label or buttons: width 16",
       std::pair{ImVec2(500, 300), ImVec2(503, 500)},
       {SDLK_RETURN},
       {},
       false,
       0,
       AreaRect{500, 300, 16, 200}},
      {"corner left of the display",
       std::pair{ImVec2(-20, 30.5f), ImVec2(200, 130)},
       {SDLK_RETURN},
       {},
       false,
       0,
       AreaRect{0, 31, 220, 100}},
      {"escape and enter: enter wins",
       std::pair{ImVec2(0, 0), ImVec2(640, 480)},
       {SDLK_ESCAPE, SDLK_RETURN},
       {},
       false,
       0,
       AreaRect{0, 0, 640, 480}},
      {"enter without a selection stays", {}, {SDLK_RETURN}, {}, false, 2, before},
      {"confirm reported without a selection", {}, {}, kAreaConfirm, false, 0, before},
      {"escape from the home screen", std::pair{ImVec2(0, 0), ImVec2(64, 64)}, {SDLK_ESCAPE}, {}, false, 0, before},
      {"escape from the capture bar", {}, {SDLK_ESCAPE}, {}, true, 1, before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doubles::reset();
    app->area = before;
    // Starts on the other display, so the check for index 1 below can pass only if confirming
    // looks up the picked one.
    app->display_index = 0;
    AreaPick pick;
    pick.display = app->displays[1];
    pick.selection = c.selection;
    // Having a `back` at all is what sends Escape to the capture bar (index 1). Without it, Escape
    // goes home.
    if (c.from_bar) pick.back = std::make_unique<AppMode>();
    app->mode.value = std::move(pick);
    doubles::script().area_result = c.reported;
    auto f = frame();
    for (auto k : c.keys) f.key_downs.push_back({k, 0, false});
    draw(f);
    EXPECT_EQ(app->mode.index(), c.mode_after);
    EXPECT_EQ(app->area, c.area_after);
    const bool confirmed = called("start_recording countdown=true");
    // Index 0 alone doesn't prove a confirm, since Escape from the home screen ends there too. The
    // row whose only key is Escape is therefore taken out.
    EXPECT_EQ(confirmed, c.mode_after == 0 && !(c.keys.size() == 1 && c.keys[0] == SDLK_ESCAPE));
    if (confirmed && c.selection) {
      EXPECT_EQ(app->display_index, 1u);  // found again by its identity
    }
  }
}

TEST_F(DispatchTest, AreaPickerUploadsTheStillOnce) {
  AreaPick pick;
  pick.still = reinterpret_cast<ImTextureID>(std::uintptr_t{900});
  app->mode.value = std::move(pick);
  // 2 x 1 pixels with 4 bytes each make the 8 bytes. The fixture logs this upload as 2 x 100000 +
  // 1 = 200001.
  app->area_still = DisplayStill{2, 1, std::vector<std::uint8_t>(8, 255)};
  auto f = frame();
  draw(f);
  auto g = frame();
  draw(g);
  EXPECT_EQ(uploads, std::vector<std::uint64_t>{200001});
  // The texture the picker held before is released when the new one takes its place. The new
  // handle is 1, because the fixture numbers its uploads from 1.
  EXPECT_EQ(freed, std::vector<std::uintptr_t>{900});
  // The still is emptied once it is uploaded, which is what keeps the second frame from uploading
  // it again.
  EXPECT_FALSE(app->area_still);
  EXPECT_EQ(std::get<AreaPick>(app->mode.value).still, reinterpret_cast<ImTextureID>(std::uintptr_t{1}));
}

TEST(AreaOfSelection, BadPointsStayInRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    ImVec2 a, b;
    float ppp;
    AreaRect want;
  };
  // A NaN coordinate counts as 0, so NaN to 100 gives a width of 100. Values too large for 32 bits
  // stop at 4294967295 and negative positions at 0. The corners aren't swapped: 50 to 10 is a
  // negative width and becomes the minimum of 16. With a NaN scale the position is 0 and both
  // sides are 16.
  const Case cases[] = {
      {{0.5f, 1.5f}, {100.5f, 51.5f}, 1, {1, 2, 100, 50}},  // half away from zero
      {{10, 10}, {20, 20}, 2, {20, 20, 20, 20}},
      {{0, 0}, {101, 40}, 1.5f, {0, 0, 152, 60}},  // 151.5 rounded; the label shows 150
      {{nan, nan}, {100, 100}, 1, {0, 0, 100, 100}},
      {{0, 0}, {nan, 40}, 1, {0, 0, 16, 40}},
      {{inf, -inf}, {inf, inf}, 1, {4294967295u, 0, 16, 4294967295u}},
      {{-5e30f, 1e30f}, {1e30f, 2e30f}, 1, {0, 4294967295u, 4294967295u, 4294967295u}},
      {{50, 50}, {10, 10}, 1, {50, 50, 16, 16}},
      {{10, 10}, {30, 30}, nan, {0, 0, 16, 16}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(app::area_of_selection(c.a, c.b, c.ppp), c.want) << c.a.x << "," << c.a.y << " " << c.b.x << "," << c.b.y;
  }
}

TEST_F(DispatchTest, CountdownCancel) {
  for (bool by_escape : {true, false}) {
    ActiveRecording rec;
    // The deadline lies 3 s ahead and the test clock stands still, so the countdown can't run out
    // by itself during the frame.
    rec.phase = phase::Countdown{now + 3s};
    app->mode.value = std::move(rec);
    // In the Escape pass the double reports nothing, so the key alone has to cancel. In the other
    // pass no key is pressed and the report alone has to.
    doubles::script().countdown_cancel = by_escape ? std::nullopt : std::optional<bool>(true);
    auto f = by_escape ? keys({SDLK_ESCAPE}) : frame();
    draw(f);
    EXPECT_EQ(app->mode.index(), 0u);
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "recorder start") == calls.end());
  }
}

TEST_F(DispatchTest, RecordingWords) {
  struct Case {
    std::string word;
    std::size_t mode_after;
    std::vector<std::string> seams;
    std::vector<std::string> flow;
  };
  // `seams` is compared with the fixture's `calls` and `flow` with the doubles' log. "discard" and
  // "restart" cancel the recorder, while "cancel" leaves the mode without touching it. An empty or
  // unknown word changes nothing. After "stop" the mode stays 3 here, because `stop_recording` is
  // only logged by its double.
  const Case cases[] = {
      {"stop", 3, {}, {"recording_bar", "stop_recording"}},
      {"discard", 0, {"recorder cancel"}, {"recording_bar"}},
      {"restart", 0, {"recorder cancel"}, {"recording_bar", "start_recording countdown=false"}},
      {"cancel", 0, {}, {"recording_bar"}},
      {"", 3, {}, {"recording_bar"}},
      {"explode", 3, {}, {"recording_bar"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    doubles::reset();
    calls.clear();
    // Must be on, or the `countdown=false` of "restart" and the check that the preference comes
    // back would prove nothing.
    app->prefs.countdown = true;
    ActiveRecording rec;
    rec.phase = phase::Capturing{};
    app->mode.value = std::move(rec);
    doubles::script().recording_word = c.word;
    auto f = frame();
    draw(f);
    EXPECT_EQ(app->mode.index(), c.mode_after);
    EXPECT_EQ(calls, c.seams);
    EXPECT_EQ(screen_calls(), c.flow);
    EXPECT_TRUE(app->prefs.countdown);  // "restart" puts the preference back
  }
}

TEST_F(DispatchTest, QuickShareCopyBeforeAndAfterTheExport) {
  enter_quick_share();
  doubles::script().quick_share_action = "copy";
  // Moves the clock past the time stored on entry, so that a renewed `last_interaction` can be
  // told from the old one.
  now += 5s;
  auto f = frame();
  draw(f);
  EXPECT_TRUE(calls.empty());  // no path yet
  EXPECT_FALSE(quick_share().toast);
  EXPECT_EQ(quick_share().last_interaction, now);
  // The event is sent although there was nothing to copy yet: it counts the press, not its
  // success.
  auto events = sent_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "quick_share");
  EXPECT_EQ(events[0].props, "{\"action\":\"copy\"}");

  // Stands for the export finishing. The quick share holds the same slot, so the next frame finds
  // the path there.
  result_slot->set(std::filesystem::path("/x/Demo.mp4"));
  // Two presses must give two copies, which holds only if reading the result leaves it in the
  // slot.
  for (int i = 0; i < 2; ++i) {
    auto g = frame();
    draw(g);
    EXPECT_EQ(quick_share().toast, "Copied. Paste it into any chat.");
  }
  EXPECT_EQ(calls, (std::vector<std::string>{"copy Demo.mp4", "copy Demo.mp4"}));

  clipboard_fails = true;
  auto h = frame();
  draw(h);
  // The toast shows the error itself, with its context "clipboard" in front of the message "no
  // owner".
  EXPECT_EQ(quick_share().toast, "clipboard: no owner");
}

TEST_F(DispatchTest, QuickShareShowCloseAndUnknownNames) {
  enter_quick_share();
  doubles::script().quick_share_action = "show";
  auto f = frame();
  draw(f);
  EXPECT_TRUE(calls.empty());
  result_slot->set(std::filesystem::path("/x/Demo.mp4"));
  auto g = frame();
  draw(g);
  EXPECT_EQ(calls, std::vector<std::string>{"reveal Demo.mp4"});
  // Empties the queue of the two "show" events, so that the check after "launch" sees only what
  // "launch" sent.
  sent_events();

  const Instant before = quick_share().last_interaction;
  // Without this second, a wrongly renewed `last_interaction` would equal the old value and go
  // unnoticed.
  now += 1s;
  doubles::script().quick_share_action = "launch";
  auto h = frame();
  draw(h);
  EXPECT_EQ(app->mode.index(), 4u);
  EXPECT_EQ(quick_share().last_interaction, before);
  EXPECT_TRUE(sent_events().empty());

  doubles::script().quick_share_action = "close";
  auto k = frame();
  draw(k);
  EXPECT_EQ(app->mode.index(), 0u);
  EXPECT_EQ(roles.back(), role::Home);
}

TEST_F(DispatchTest, QuickShareDeleteDuringAndAfterTheExport) {
  struct Case {
    bool finished;
    bool thread_starts;
    std::string call;
  };
  // The exported file is named for deletion only when the export has finished, since before that
  // no path is known. The last row lets the thread fail to start, and the app must still go home.
  for (const auto& c : {Case{false, true, "delete rec-1.orvproj"}, Case{true, true, "delete rec-1.orvproj Demo.mp4"},
                        Case{false, false, "delete rec-1.orvproj"}}) {
    SCOPED_TRACE(c.call);
    calls.clear();
    // The row before raised the flag, so it has to be lowered for the check below to mean
    // anything.
    cancel_flag->store(false);
    // Must come before `enter_quick_share`, which hands the current slot to the job. A slot
    // replaced later wouldn't be the one the app reads.
    result_slot = std::make_shared<export_::ResultSlot>();
    if (c.finished) result_slot->set(std::filesystem::path("/x/Demo.mp4"));
    delete_thread_starts = c.thread_starts;
    enter_quick_share();
    doubles::script().quick_share_action = "delete";
    auto f = frame();
    draw(f);
    EXPECT_TRUE(cancel_flag->load());
    EXPECT_EQ(calls, std::vector<std::string>{c.call});
    EXPECT_EQ(app->mode.index(), 0u);
  }
}

TEST_F(DispatchTest, QuickShareEditHandsTheExportToTheEditor) {
  enter_quick_share();
  doubles::script().quick_share_action = "edit";
  auto f = frame();
  draw(f);  // no project in the folder: the quick share stays, the status tells why
  ASSERT_EQ(app->mode.index(), 4u);
  ASSERT_TRUE(app->status);
  EXPECT_TRUE(app->status->starts_with("open " + (lib / "rec-1.orvproj").string() + ": ")) << *app->status;
  // One owner is the fixture and the other is the job still held by the quick share. A higher
  // count would mean that the failed attempt kept a copy.
  EXPECT_EQ(result_slot.use_count(), 2);  // the copies were released

  orv::core::Project p;
  p.name = "Demo";
  // Now the folder exists and holds a project and an event log, so the same "edit" action succeeds
  // in the next frame.
  std::filesystem::create_directories(lib / "rec-1.orvproj");
  ASSERT_TRUE(orv::core::project::save(p, lib / "rec-1.orvproj", 0));
  ASSERT_TRUE(orv::core::project::save_events(lib / "rec-1.orvproj", {}));
  auto g = frame();
  draw(g);
  ASSERT_EQ(app->mode.index(), 5u);
  const auto& ed = std::get<EditorState>(app->mode.value);
  ASSERT_TRUE(ed.export_job);
  // Comparing the pointers shows that the running export itself was handed over and not a new one
  // started.
  EXPECT_EQ(ed.export_job->result, result_slot);
  EXPECT_EQ(ed.export_job->cancel, cancel_flag);
  EXPECT_FALSE(cancel_flag->load());  // the export goes on
}

TEST_F(DispatchTest, LeavingTheEditorEmptiesTheThumbnails) {
  EditorState ed;
  ed.dir = lib / "a.orvproj";
  app->mode.value = std::move(ed);
  app->thumbnails[lib / "a.orvproj" / "thumb.png"] = reinterpret_cast<ImTextureID>(std::uintptr_t{7});
  app->thumbnails[lib / "b.orvproj" / "thumb.png"] = reinterpret_cast<ImTextureID>(std::uintptr_t{8});
  auto f = frame();
  draw(f);
  EXPECT_EQ(app->mode.index(), 5u);
  // While the editor stays open both entries are kept. They are dropped only in the frame that
  // leaves it.
  EXPECT_EQ(app->thumbnails.size(), 2u);
  doubles::script().editor_leave = true;
  auto g = frame();
  draw(g);
  EXPECT_EQ(app->mode.index(), 0u);
  EXPECT_TRUE(app->thumbnails.empty());
  // The order in which the textures are freed doesn't matter to this test, so the list is sorted
  // before it is compared.
  std::sort(freed.begin(), freed.end());
  EXPECT_EQ(freed, (std::vector<std::uintptr_t>{7, 8}));
  EXPECT_TRUE(called("editor released"));
}

}  // namespace
}  // namespace lumivo::test
