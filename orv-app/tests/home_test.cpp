// The home column's and the capture bar's rules, the record shortcut's change with a fake
// manager, and the bar drawn in a headless ImGui context.
#include "orv/app/home.hpp"

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.hpp"
#include "headless_ui.hpp"
#include "orv/app/app.hpp"
#include "orv/app/i18n.hpp"
#include "orv/app/shortcuts.hpp"

namespace lumivo {
namespace {

namespace cap = orv::capture;
using namespace std::chrono_literals;

// Displays from here differ only in size and rate; they share the index and the id "screen".
cap::DisplayInfo display(std::uint32_t w, std::uint32_t h, std::uint32_t hz = 60) {
  cap::DisplayInfo d;
  d.name = "Display 1";
  d.index = 1;
  d.width = w;
  d.height = h;
  d.refresh_hz = hz;
  d.id = "screen";
  return d;
}

TEST(HomeRules, TilesInTheColumn) {
  // (344 - 10) / 2 = 167: two tiles with 10 px between them fill the column.
  EXPECT_FLOAT_EQ(home::tile_width(344), 167);
  struct Case {
    std::uint32_t w, h;
    float expected;
  };
  // The expected width is 58 * w / h, at most 139. For 5120 x 1440 that would be 206.2, so the cap
  // applies; 1080 x 1920 gives 32.6. Zero sides count as 1 to avoid a division by zero, and 0 x 0
  // therefore gives 58 * 1 / 1.
  const Case cases[] = {
      {1920, 1080, 58.0f * 1920 / 1080},  // 103.1
      {1080, 1920, 58.0f * 1080 / 1920},  // portrait
      {5120, 1440, 139},                  // capped at 167 - 28
      {1920, 0, 139},                     // a zero height counts as 1
      {0, 1080, 58.0f / 1080},            // a zero width counts as 1
      {0, 0, 58},
  };
  for (const auto& c : cases)
    EXPECT_NEAR(home::miniature_width(c.w, c.h, 167), c.expected, 0.01) << c.w << " x " << c.h;
  EXPECT_EQ(home::display_size_text(display(1920, 1080)), "1920 × 1080, 60 Hz");
  EXPECT_EQ(home::display_size_text(display(2560, 1440, 144)), "2560 × 1440, 144 Hz");
}

TEST(HomeRules, MeterFractionAndColour) {
  struct Case {
    float level, fraction;
    ui_kit::Rgba colour;
  };
  // The fractions follow a 60 dB scale, 1 + 20 * log10(level) / 60. Level 0.1 is -20 dB and gives
  // 2/3, 0.5 is -6.02 dB and gives 0.8997, 0.001 is -60 dB and gives 0. Zero, negative and NaN
  // levels must also end at 0, where the logarithm has no usable value.
  const Case cases[] = {
      {0.001f, 0, ui_kit::rgb(0x32D74B)},      {0.5f, 0.900f, ui_kit::rgb(0x32D74B)},
      {0.9f, 0.985f, ui_kit::rgb(0xF2B53A)},   {1.0f, 1, ui_kit::rgb(0xF2B53A)},
      {0, 0, ui_kit::rgb(0x32D74B)},           {-1, 0, ui_kit::rgb(0x32D74B)},
      {4.0f, 1, ui_kit::rgb(0xF2B53A)},  // above 0 dB stays full
      {0.1f, 2.0f / 3, ui_kit::rgb(0x32D74B)}, {std::nanf(""), 0, ui_kit::rgb(0x32D74B)},
      {0.95f, 0.9926f, ui_kit::rgb(0xF2B53A)},
  };
  for (const auto& c : cases) {
    const float v = home::meter_fraction(c.level);
    EXPECT_NEAR(v, c.fraction, 0.0005) << c.level;
    // The colour is chosen from the fraction, not from the level. The cases put the change from
    // green to amber somewhere between 0.900 and 0.985.
    EXPECT_EQ(home::meter_colour(v), c.colour) << c.level;
  }
}

class HomeTexts : public ::testing::Test {
 protected:
  // The tests compare whole sentences, so the texts are installed before each of them. A derived
  // fixture that overrides SetUp has to call this one first.
  void SetUp() override { i18n::install(i18n::build_bundle(), i18n::build_bundle()); }
};

TEST_F(HomeTexts, WarningLine) {
  // One fixed instant serves both as "now" and as the base of every `since`, so the limit of 4 s
  // can be hit to the millisecond without sleeping.
  const Instant now = std::chrono::steady_clock::now();
  const std::string silent = "The microphone is silent. Check that it isn’t muted.";
  const cap::CameraError busy{cap::CameraErrorKind::Busy, {}};
  struct Case {
    std::optional<cap::CameraError> error;
    bool use_mic;
    std::optional<Instant> since;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {std::nullopt, true, std::nullopt, std::nullopt},
      {std::nullopt, true, now - 4000ms, std::nullopt},  // 4 s exactly does not count
      {std::nullopt, true, now - 4010ms, silent},
      {std::nullopt, false, now - 10s, std::nullopt},                                       // microphone off
      {busy, true, now - 10s, "Another app is using the camera. Close it and try again."},  // the camera first
  };
  for (const auto& c : cases) EXPECT_EQ(home::warning_line(c.error, c.use_mic, c.since, now), c.expected);
}

TEST_F(HomeTexts, EachCameraErrorToItsText) {
  using K = cap::CameraErrorKind;
  EXPECT_EQ(home::camera_error_text({K::Denied, {}}),
            "The system doesn’t allow apps to use the camera. Check that you may open the camera device (the video "
            "group).");
  EXPECT_EQ(home::camera_error_text({K::Busy, {}}), "Another app is using the camera. Close it and try again.");
  EXPECT_EQ(home::camera_error_text({K::Missing, {}}), "No camera found. Connect one and try again.");
  // For Other the detail is part of the sentence, word for word.
  EXPECT_EQ(home::camera_error_text({K::Other, "VIDIOC_STREAMON: EIO"}),
            "The camera doesn’t work: VIDIOC_STREAMON: EIO");
}

// Bytes that aren't valid UTF-8 become U+FFFD (EF BF BD), one for each bad byte: the two-byte
// overlong form gives two, the three-byte surrogate three. Valid text, including the long dash,
// passes unchanged.
TEST_F(HomeTexts, OutsideTextIsMadeValid) {
  EXPECT_EQ(home::display_text("Terminal — ~"), "Terminal — ~");
  // The literal is split because a hex escape takes every hex digit that follows; "\xFFb" would be
  // read as one number.
  EXPECT_EQ(home::display_text("a\xFF"
                               "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(home::display_text("\xE2\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // cut short
  EXPECT_EQ(home::display_text("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD");                  // overlong
  EXPECT_EQ(home::display_text("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
  // The explicit length 3 keeps the NUL and the y in the view; a plain literal would end after the
  // x.
  EXPECT_EQ(home::display_text(std::string_view("x\0y", 3)), "x\xEF\xBF\xBDy");           // NUL would cut the text
}

// A manager that refuses the ids in `taken` and writes down its calls.
class FakeManager : public ShortcutManager {
 public:
  orv::Result<void> register_hotkey(std::uint32_t id) override {
    // The call is written down before the refusal, so refused attempts show up in `calls` too.
    calls.push_back("register " + label(id));
    for (std::uint32_t t : taken)
      if (t == id) return orv::fail("taken");
    return {};
  }
  void unregister_hotkey(std::uint32_t id) override { calls.push_back("unregister " + label(id)); }
  // Turns an id into the shortcut's label, so that the expected call lists can be read as text. An
  // id outside the table becomes "?".
  static std::string label(std::uint32_t id) {
    for (const auto& c : app::kRecordShortcuts)
      if (c.id == id) return std::string(c.label);
    return "?";
  }
  // Empty by default, which accepts every shortcut.
  std::vector<std::uint32_t> taken;
  std::vector<std::string> calls;
};

class ShortcutChange : public HomeTexts {
 protected:
  void SetUp() override {
    // Installs the texts, which the status and hint checks below depend on.
    HomeTexts::SetUp();
    app = App::create(nullptr, lib.path(), {display(1920, 1080)}, {});
    manager = std::make_shared<FakeManager>();
    app->shortcut_manager = manager;
    // Index 0 and the file name the same shortcut, Ctrl+Alt+R, so each test starts from a
    // consistent state and can tell a change in either.
    app->shortcut_index = 0;
    test::write_text(lib / "shortcut.txt", "Ctrl+Alt+R");
    // A tray in the App's hands: a restart drops it (no tray host here).
    auto [tx, rx] = orv::channel<TrayCommand>();
    // The fixture holds the sending end, so the channel isn't closed from this side while a test
    // runs.
    tray_tx = std::move(tx);
    app->tray_commands = std::move(rx);
  }
  // Declared before app, so it outlives the App that was given its path.
  test::TempDir lib;
  std::unique_ptr<App> app;
  std::shared_ptr<FakeManager> manager;
  std::optional<orv::Sender<TrayCommand>> tray_tx;
};

TEST_F(ShortcutChange, RefusedKeepsTheOldOne) {
  manager->taken = {app::kRecordShortcuts[1].id};
  home::apply_shortcut(*app, 1);
  EXPECT_EQ(app->status, "Ctrl+Shift+F9 is already used by another app. Pick another shortcut.");
  // The old shortcut is released before the new one is tried. After the refusal it has to be
  // registered again, or the app would be left with no shortcut at all.
  EXPECT_EQ(manager->calls,
            (std::vector<std::string>{"unregister Ctrl+Alt+R", "register Ctrl+Shift+F9", "register Ctrl+Alt+R"}));
  EXPECT_EQ(app->shortcut_index, 0);
  EXPECT_EQ(test::read_text(lib / "shortcut.txt"), "Ctrl+Alt+R");
  EXPECT_TRUE(app->tray_commands.has_value());  // the tray was not restarted
  EXPECT_EQ(home::start_hint(app->shortcut_index), "Or press Ctrl+Alt+R in any app to pick a display, window or area");
}

TEST_F(ShortcutChange, AcceptedWritesTheFileAndRestartsTheTray) {
  home::apply_shortcut(*app, 2);
  EXPECT_FALSE(app->status);
  EXPECT_EQ(manager->calls, (std::vector<std::string>{"unregister Ctrl+Alt+R", "register Ctrl+Alt+F10"}));
  EXPECT_EQ(app->shortcut_index, 2);
  const auto text = test::read_text(lib / "shortcut.txt");
  // An assertion that stops the test, because the lines below dereference the value.
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "Ctrl+Alt+F10");
  // "Ctrl+Alt+F10" is 12 characters, so the file holds the label alone, with no newline.
  EXPECT_EQ(text->size(), 12u);
  EXPECT_FALSE(app->tray_commands.has_value());  // closed; no host to start a new one
  EXPECT_EQ(home::start_hint(app->shortcut_index),
            "Or press Ctrl+Alt+F10 in any app to pick a display, window or area");
}

TEST_F(ShortcutChange, WithoutAManagerTheIndexAndFileChange) {
  // With no manager there is nobody to refuse, so the choice is taken at once.
  app->shortcut_manager.reset();
  home::apply_shortcut(*app, 1);
  EXPECT_EQ(app->shortcut_index, 1);
  EXPECT_EQ(test::read_text(lib / "shortcut.txt"), "Ctrl+Shift+F9");
  // The same choice again changes nothing.
  test::write_text(lib / "shortcut.txt", "edited");
  // The text "edited" is a marker: it would be overwritten if choosing the current index still
  // wrote the file.
  home::apply_shortcut(*app, 1);
  EXPECT_EQ(test::read_text(lib / "shortcut.txt"), "edited");
}

// The bar in an 810 x 484 window of a headless ImGui context.
class BarFrames : public HomeTexts {
 protected:
  void SetUp() override {
    HomeTexts::SetUp();
    // The seams are shared state behind a reference. They are replaced before App::create, so
    // whatever it lists comes from these fakes and not from the machine's devices.
    auto& s = app::flow_seams();
    // Reads the member at each call, so a test can change listed_windows later and have the next
    // listing show it.
    s.list_windows = [this] { return listed_windows; };
    s.list_cameras = [] { return std::vector<cap::CameraInfo>{}; };
    s.list_microphones = [] { return std::vector<std::string>{}; };
    app = App::create(nullptr, lib.path(), {display(1920, 1080)}, {});
    app->windows = listed_windows;
    ui = test::headless_ui_context();
  }
  void TearDown() override {
    ImGui::DestroyContext(ui);
    // The window seam captures this fixture, so it must be gone before the fixture is.
    app::flow_seams() = app::default_flow_seams();
  }

  // One frame as the dispatch runs it; `keys.widget_has_focus` is taken from ImGui.
  CaptureBarResult frame(CaptureBarKeys keys = {}, std::optional<ImVec2> mouse = std::nullopt, bool down = false,
                         const char* typed = nullptr) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(810, 484);
    io.DeltaTime = 1.0f / 60;
    // ImGui takes -FLT_MAX as "no mouse", so a frame without a point hovers nothing.
    io.MousePos = mouse.value_or(ImVec2(-FLT_MAX, -FLT_MAX));
    io.MouseDown[0] = down;
    if (typed != nullptr) io.AddInputCharactersUTF8(typed);
    // WantTextInput is read before NewFrame and so tells whether a text field had the focus in the
    // frame before. A test that needs the focus has to draw frames first.
    keys.widget_has_focus = io.WantTextInput;
    // The menu as it was when the frame began. Both the record rule and the drawing use it, so an
    // Enter that closes a menu can't also start a recording in the same frame.
    const BarMenu m0 = app->bar_menu;
    CaptureBarResult r;
    r.record = keys.enter && m0 == BarMenu::None;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("bar", nullptr, ImGuiWindowFlags_NoDecoration);
    // Begin has already taken the padding; popping here keeps the zero padding away from what the
    // bar draws inside.
    ImGui::PopStyleVar();
    capture_bar::draw(*app, m0, keys, r);
    ImGui::End();
    ImGui::Render();
    return r;
  }

  // A click at a point: hover, press, release; the result of the release frame.
  CaptureBarResult click(ImVec2 at) {
    // ImGui's standard buttons need the pointer over them before the press and report on the
    // release, hence three frames. The results of the first two are dropped.
    frame({}, at, false);
    frame({}, at, true);
    return frame({}, at, false);
  }

  // Measured from the right edge, at x = 794, so it hits the button whatever the width of its
  // label.
  const ImVec2 kRecord{810 - 16, 484 - 32};  // the record button's right end
  // The tabs start at 10 + 34 + 6 + 9 + 6 = 65; two tabs of 82 and 38 px more lead into the third,
  // at x = 267.
  const ImVec2 kAreaTab{10 + 34 + 6 + 9 + 6 + 2 * 82 + 38, 484 - 32};

  test::TempDir lib;
  std::unique_ptr<App> app;
  ImGuiContext* ui = nullptr;
  // The tests refer to these windows by their ids, 11 and 12.
  std::vector<cap::WindowInfo> listed_windows{{"Terminal", "xterm", 11}, {"Notes", "gedit", 12}};
};

TEST_F(BarFrames, EnterPicksTheFirstMatchOnlyInTheWindowMenu) {
  app->open_picker(BarMenu::Windows);
  app->window_search = "GEDIT";  // matched in lower case by the process name
  frame();
  frame({.enter = true});
  // 12 is Notes, the second window listed. Without the search the first match would have been 11.
  EXPECT_EQ(app->chosen_window, 12u);
  EXPECT_EQ(app->bar_menu, BarMenu::None);

  // In the other menus Enter must do nothing: the menu stays open, no window is chosen, and no
  // recording starts because a menu was open when the frame began.
  for (BarMenu other : {BarMenu::Displays, BarMenu::Microphones, BarMenu::Cameras}) {
    app->chosen_window.reset();
    app->bar_menu = other;
    const auto r = frame({.enter = true});
    EXPECT_EQ(app->bar_menu, other) << static_cast<int>(other);
    EXPECT_FALSE(app->chosen_window);
    EXPECT_FALSE(r.record);
  }
}

TEST_F(BarFrames, ADigitTypedIntoTheSearchStaysText) {
  app->open_picker(BarMenu::Windows);
  // The empty field takes the focus: the request is a keyboard-navigation move, applied
  // within a few frames.
  for (int i = 0; i < 6 && !ImGui::GetIO().WantTextInput; ++i) frame();
  // Without the focus the digit would be a shortcut, and the checks below would test something
  // else.
  ASSERT_TRUE(ImGui::GetIO().WantTextInput);
  // A real key press delivers both the key and its character, so both are given. With the field
  // focused the key must not switch the source to windows.
  frame({.digit2 = true}, std::nullopt, false, "2");
  // One more frame lets the queued character reach the field.
  frame();
  EXPECT_EQ(app->window_search, "2");
  EXPECT_EQ(app->source, SourceKind::Display);
  EXPECT_EQ(app->bar_menu, BarMenu::Windows);
  EXPECT_EQ(capture_bar::empty_menu_text(*app, BarMenu::Windows),
            "No windows to record. Open an app and press refresh.");
}

TEST_F(BarFrames, RecordIsDisabledForAWindowSourceWithoutAWindow) {
  EXPECT_TRUE(click(kRecord).record);  // the display source records
  // The same point is clicked three times; only the source and the chosen window change between
  // the clicks.
  app->source = SourceKind::Window;
  EXPECT_FALSE(click(kRecord).record);
  EXPECT_FALSE(capture_bar::can_record(*app));
  app->chosen_window = 11;
  EXPECT_TRUE(click(kRecord).record);
}

TEST_F(BarFrames, TheAreaTabAsksForTheAreaEvenWhenAreaIsTheSource) {
  // The source is Area already, so the request must come from the click itself and not from a
  // change of source.
  app->source = SourceKind::Area;
  EXPECT_TRUE(click(kAreaTab).pick_area);
  EXPECT_TRUE(frame({.digit3 = true}).pick_area);
  app->source = SourceKind::Display;
  // The key has to work with a menu open as well, and there it does three things: it asks for the
  // area, switches the source and closes the menu.
  app->bar_menu = BarMenu::Displays;
  EXPECT_TRUE(frame({.digit3 = true}).pick_area);
  EXPECT_EQ(app->source, SourceKind::Area);
  EXPECT_EQ(app->bar_menu, BarMenu::None);  // a new kind closes the menu
}

// The centre of the camera button: left of the record button, 4 px, the chevron (20) and 2 px.
float camera_button_x() {
  // The record button's width depends on its label, so it is worked out with the kit's own
  // measures and the first font of the atlas, which must exist by now.
  const auto m = ui_kit::text_button_metrics(40);
  // Has to match the label the bar draws for the first shortcut; another text would shift the
  // computed point.
  const std::string record = "Record (Ctrl+Alt+R)";
  const float rw = ui_kit::text_button_width(
      ImGui::GetIO().Fonts->Fonts[0]->CalcTextSizeA(m.font_px, FLT_MAX, 0, record.c_str()).x, true, 40, std::nullopt);
  // The first 10 is the margin on the right, and the last 17 is half of the 34 px camera button.
  return 810 - 10 - rw - 4 - 20 - 2 - 17;
}

TEST_F(BarFrames, WithoutACameraTheCameraButtonOpensTheCameraMenu) {
  // The rest holds only without a camera, which the fixture's empty camera list provides.
  ASSERT_TRUE(app->cameras.empty());
  frame();
  click(ImVec2(camera_button_x(), 484 - 32));
  const bool opened = app->bar_menu == BarMenu::Cameras;
  ASSERT_TRUE(opened);
  // The click opened the menu instead of switching the camera on.
  EXPECT_FALSE(app->prefs.use_camera);
  EXPECT_EQ(capture_bar::empty_menu_text(*app, BarMenu::Cameras), "No camera found. Connect one and try again.");
  frame();  // the menu draws its caption without rows
}

TEST_F(BarFrames, TheAreaSourcesSelectButtonLeavesTheDeviceButtonsFree) {
  app->source = SourceKind::Area;  // one display: "Select area" in place of the chooser
  // Starts switched off, so a click that reaches the microphone button shows as a change to true.
  app->prefs.use_mic = false;
  frame();
  // The microphone button: its chevron (20) and 2 px left of the camera button.
  const auto r = click(ImVec2(camera_button_x() - 17 - 2 - 20 - 2 - 17, 484 - 32));
  EXPECT_TRUE(app->prefs.use_mic);
  // Would be true if "Select area" reached over the device buttons and took the click.
  EXPECT_FALSE(r.pick_area);
}

// The column in a 344 x 690 area, as the side panel gives it.
void draw_home(App& app) {
  // The window is 344 wide with 28 px on either side, which makes the display width of 400.
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(400, 780);
  io.DeltaTime = 1.0f / 60;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(28, 28));
  ImGui::SetNextWindowSize(ImVec2(344, 690));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::PopStyleVar();
  home::draw(app);
  ImGui::End();
  ImGui::Render();
}

TEST_F(BarFrames, FortyWindowsScrollInsideTheirList) {
  // The names are 300 letters long and end in bytes that aren't valid UTF-8, so the one list
  // checks clipping and the cleaning of outside text together.
  app->windows.clear();
  for (std::uint32_t i = 0; i < 40; ++i)
    app->windows.push_back({std::string(300, 'T') + "\xFF\xFE", "proc\xC0", 100 + i});
  app->source = SourceKind::Window;
  draw_home(*app);
  // ImGui works out the scroll range from the content size of the previous frame, so the first
  // frame alone would not show it.
  draw_home(*app);
  const ImGuiWindow* list = nullptr;
  // The list is a child window of ImGui's, found through the internal window table by a part of
  // its name.
  for (ImGuiWindow* w : GImGui->Windows)
    if (std::string_view(w->Name).find("##windows") != std::string_view::npos) list = w;
  ASSERT_NE(list, nullptr);
  EXPECT_FLOAT_EQ(list->Size.y, 232);
  // 40 rows of 44 px and 39 gaps of 4 make 1916; less the visible 232 that leaves 1684 to scroll,
  // with 1 px allowed for rounding.
  EXPECT_GT(list->ScrollMax.y, 40 * 44 + 39 * 4 - 232 - 1);
  EXPECT_FLOAT_EQ(list->Size.x, 344);  // long titles are clipped, not widening the list
}

// The area row alone at the top of a 344 px window: "Select area" is at its right end.
void draw_area_row(App& app, bool down) {
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(344, 60);
  io.DeltaTime = 1.0f / 60;
  // The pointer rests on the button at (332, 15) in every call, and only `down` changes, so three
  // calls in a row make one click.
  io.MousePos = ImVec2(344 - 12, 15);
  io.MouseDown[0] = down;
  ImGui::NewFrame();
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(io.DisplaySize);
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  ImGui::Begin("side", nullptr, ImGuiWindowFlags_NoDecoration);
  ImGui::PopStyleVar();
  home::draw_area_row(app);
  ImGui::End();
  ImGui::Render();
}

TEST_F(BarFrames, SelectAreaNeedsAListedDisplay) {
  int grabs = 0;
  // Counts the attempts and returns no still, so nothing is captured from a real screen.
  app::flow_seams().grab_display = [&](const cap::DisplayInfo&) {
    ++grabs;
    return std::optional<cap::DisplayStill>();
  };
  // Hiding, showing and sleeping do nothing here: there is no main window, and the test needn't
  // wait.
  app::flow_seams().hide_main_window = [] {};
  app::flow_seams().show_main_window = [] {};
  app::flow_seams().sleep = [](std::chrono::milliseconds) {};
  const auto click_select = [&] {
    // Hover, press and release, one frame each.
    for (bool down : {false, true, false}) draw_area_row(*app, down);
  };
  app->source = SourceKind::Area;
  app->display_index = 5;  // past the end: nothing chosen, the button does nothing
  EXPECT_EQ(capture_bar::chooser_text(*app), "");
  click_select();
  EXPECT_EQ(grabs, 0);
  EXPECT_TRUE(std::holds_alternative<HomeMode>(app->mode.value));

  app->display_index = 0;
  click_select();
  EXPECT_EQ(grabs, 1);
  // The mode changes although the fake delivered no still.
  EXPECT_TRUE(std::holds_alternative<AreaPick>(app->mode.value));
}

TEST_F(BarFrames, NoDisplayOrAZeroHeightOne) {
  app->source = SourceKind::Area;
  app->displays.clear();
  draw_home(*app);  // no tile, no failure
  // A height of 0 would divide by zero in the tile's miniature if it weren't counted as 1.
  app->displays = {display(1920, 0)};
  app->display_index = 0;
  draw_home(*app);
  // The test is mostly that both drawings finish; drawing alone must not leave the home screen
  // either.
  EXPECT_TRUE(std::holds_alternative<HomeMode>(app->mode.value));
}

}  // namespace
}  // namespace lumivo
