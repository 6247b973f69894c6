// The home column and the capture bar of the real program on the test desktop: the
// column's picture, its options written to settings.json, the window list and the take of
// a window, the record shortcut's change, the bar and its window menu.
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <orv/core/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "../../../orv-capture/tests/test_support.hpp"
#include "desktop_support.hpp"
#include "harness.hpp"
#include "other_grab.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;

// Replaces whatever the file held. The stream is flushed and closed on return, so a program
// started afterwards reads the complete text.
void write_file(const fs::path& p, const std::string& text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The 0 passed as only_if_exists makes the server create the atom when it is missing. Without a
// reply the result is 0, which is XCB_ATOM_NONE. The reply is allocated by xcb and has to be freed
// here.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// Takes a new screenshot on each poll. A screenshot that fails counts as "not yet", so pred is
// called with a real image.
bool wait_shot(std::uint32_t window, const std::function<bool(const Image&)>& pred) {
  return wait_until([&] {
    auto shot = screenshot(window);
    return shot && pred(*shot);
  });
}

// The result points into s, so it must not outlive that State. Callers test it for null before
// reading the value.
const json::Value* field(const State& s, const char* key) { return s.json.find(key); }

// A JSON number may be held as a double or as a signed or unsigned integer; folding the three into
// one type lets tests compare it directly with a window id or an index. A double 2.0 gives 2. A
// null pointer, string, bool or JSON null gives nullopt, which equals no number, so a wait on it
// keeps polling.
std::optional<std::uint64_t> number(const json::Value* v) {
  if (!v) return std::nullopt;
  if (const auto* n = std::get_if<double>(&v->data)) return static_cast<std::uint64_t>(*n);
  if (const auto* n = std::get_if<std::int64_t>(&v->data)) return static_cast<std::uint64_t>(*n);
  if (const auto* n = std::get_if<std::uint64_t>(&v->data)) return *n;
  return std::nullopt;
}

std::optional<std::uint64_t> number(const State& s, const char* key) { return number(field(s, key)); }

// A library with settings.json: microphone off, so no live meter.
struct Library {
  TempFolder dir{"home-library"};
  // The file must be written before the program starts, so tests create the Library ahead of the
  // Lumivo. The camera starts off and the rate at 60, which makes "true" and "30" in the file
  // later proof of a click. Pass false for countdown when a test should go straight from Start to
  // recording.
  explicit Library(bool countdown = true) {
    write_file(
        dir.path() / "settings.json",
        std::string(R"({"use_mic": false, "mic": null, "system_audio": true, "use_camera": false, "camera": null,)"
                    R"( "camera_height": 1080, "countdown": )") +
            (countdown ? "true" : "false") + R"(, "fps": 60})");
  }
  // Takes the extra variables by value and adds ORV_LIBRARY last, so the library folder wins over
  // an entry of the same name in more.
  std::map<std::string, std::string> env(std::map<std::string, std::string> more = {}) const {
    more["ORV_LIBRARY"] = dir.path().string();
    return more;
  }
};

// Waits until the home column is drawn.
bool home_drawn(X& x, std::uint32_t window) {
  // WM_STATE 1 is NormalState: the window manager has mapped the window. That alone does not mean
  // a frame was painted, so the column's background colour at (5, 5) is awaited as well.
  if (!wait_until([&] { return wm_state(x, window) == 1; })) return false;
  return wait_shot(window, [](const Image& i) { return hex(i.at(5, 5)) == "#232325"; });
}

TEST(HomeColumn, MatchesItsPicture) {
  Library lib;
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(home_drawn(x, window));
  x.move(window, 700, 400);  // nothing hovered in the column
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  // The crop below and the click points further down are fixed positions in a 1200 x 780 window,
  // so another size should fail here and not as a puzzling picture difference.
  ASSERT_EQ(shot->width, 1200);
  ASSERT_EQ(shot->height, 780);
  // The crop keeps the left 400 pixels and stops 34 rows above the bottom edge (780 - 746).
  EXPECT_TRUE(matches_golden(crop(*shot, 0, 0, 400, 746), "home-column"));
  EXPECT_EQ(app.stop(), 0);
}

// The window under the root whose WM_NAME is title (depth first); 0 when none.
std::uint32_t find_titled(X& x, xcb_window_t parent, const std::string& title) {
  auto* r = xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), parent), nullptr);
  if (!r) return 0;
  std::vector<xcb_window_t> kids(xcb_query_tree_children(r),
                                 xcb_query_tree_children(r) + xcb_query_tree_children_length(r));
  free(r);
  for (xcb_window_t w : kids) {
    if (x.property_text(w, "WM_NAME") == title) return w;
    if (std::uint32_t found = find_titled(x, w, title)) return found;
  }
  return 0;
}

// A test client: a 320 x 200 window of this process with the title and _NET_WM_PID, on a
// connection of its own; closed when dropped.
struct Client {
  xcb_connection_t* c = nullptr;
  std::uint32_t window = 0;
  // Returns after the window manager has had time to take the window over, so a program started
  // next can find it in its window list.
  Client(X& x, const std::string& title) {
    c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    window = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 40, 40, 320, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL, values);
    // The same bytes go into WM_NAME and _NET_WM_NAME, so a reader of either property sees the
    // same title.
    const auto len = static_cast<std::uint32_t>(title.size());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, len, title.data());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_NAME"), atom(c, "UTF8_STRING"), 8, len,
                        title.data());
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(c, window);
    // Without the flush the requests could stay in this connection's buffer, and the wait below,
    // which asks through the other connection x, would not see the window mapped.
    xcb_flush(c);
    wait_until([&] { return wm_state(x, window) == 1; });
  }
  // Clearing c marks the client as closed, so a second call, such as the destructor's after an
  // earlier close, does nothing.
  void close() {
    if (c == nullptr) return;
    xcb_destroy_window(c, window);
    xcb_flush(c);
    xcb_disconnect(c);
    c = nullptr;
  }
  ~Client() { close(); }
};

// Opens the capture bar with the record shortcut; false when it did not come.
bool open_bar(Lumivo& app, X& x, std::uint32_t window) {
  // The key is sent to the desktop and not to a given window, so this goes through the program's
  // global shortcut.
  if (xdotool({"key", "ctrl+alt+r"}) != 0) return false;
  if (!app.wait_state([](const State& s) { return s.mode == "SourceBar"; })) {
    ADD_FAILURE() << "no bar: " << (app.state() ? app.state()->mode : "-");
    return false;
  }
  Geometry g;
  // The mode can change before the window has its new shape. Clicks are relative to the window, so
  // the bar's geometry must be settled before the click below. On the 1920 wide display the bar is
  // centred: (1920 - 810) / 2 = 555.
  if (!wait_until([&] {
        g = x.geometry(window);
        return g.x == 555 && g.y == 920 && g.w == 810 && g.h == 64;
      })) {
    ADD_FAILURE() << g.w << "x" << g.h << " at (" << g.x << ", " << g.y << ")";
    return false;
  }
  // The keys go to the bar.
  user_click(x, window, 400, 2);
  return true;
}

// Points of the column in the 1200 x 780 window.
constexpr int kWindowTabX = 200, kTabsY = 99;
// These points hold for the window list as the tests set it up; the first row is expected to be
// the test client.
constexpr int kFirstRowX = 200, kFirstRowY = 196;  // the window list's first row
constexpr int kRefreshX = 359, kRefreshY = 151;
constexpr int kStartX = 200, kStartY = 669;
constexpr int kShortcutX = 290, kShortcutY = 534;
// Used with x = kShortcutX - 30 = 260, and valid while the list is open.
constexpr int kShiftF9Y = 559, kAltF10Y = 571;  // entries of the open shortcut list
constexpr int kOkX = 774, kOkY = 411;           // the status dialog's button
// The row's y also places the crop of the camera row's picture: 20 pixels above and 20 below, so
// 354 to 394.
constexpr int kCameraSwitchX = 345, kCameraRowY = 374;
constexpr int kFps30X = 288, kFpsY = 494;

TEST(HomeColumn, CameraSwitchAndFrameRateAreSaved) {
  Library lib;
  Lumivo app({}, lib.env({{"ORV_FAKE_CAMERA", "1"}}));
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(home_drawn(x, window));
  user_click(x, window, kCameraSwitchX, kCameraRowY);
  // Checks the program's own state first, then the file, so a failure tells a missed click from a
  // setting that was not saved.
  ASSERT_TRUE(app.wait_state([](const State& s) {
    const auto* p = field(s, "prefs");
    const auto* v = p ? p->find("use_camera") : nullptr;
    return v && std::holds_alternative<bool>(v->data) && std::get<bool>(v->data);
  })) << app.log();
  // The file is polled because it may be written after the state changes. It is searched as text,
  // so the match depends on the writer putting one space after the colon.
  EXPECT_TRUE(wait_until([&] {
    return read_file(lib.dir.path() / "settings.json").find("\"use_camera\": true") != std::string::npos;
  })) << read_file(lib.dir.path() / "settings.json");
  std::this_thread::sleep_for(std::chrono::milliseconds(400));  // the switch's knob has arrived
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(crop(*shot, 28, kCameraRowY - 20, 344, 40), "home-camera-row"));
  user_click(x, window, kFps30X, kFpsY);
  EXPECT_TRUE(wait_until([&] {
    return read_file(lib.dir.path() / "settings.json").find("\"fps\": 30") != std::string::npos;
  })) << read_file(lib.dir.path() / "settings.json");
  EXPECT_EQ(app.stop(), 0);
}

// The take folders of the library.
std::vector<fs::path> takes(const fs::path& library) {
  // With the error_code overload, a library folder that cannot be opened gives an empty list and
  // no exception. The order of the result is unspecified.
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(library, ec))
    if (e.path().extension() == ".orvproj") out.push_back(e.path());
  return out;
}

TEST(HomeColumn, WindowTabRecordsTheChosenWindow) {
  Library lib(false);
  X x;
  // Created before the program starts, so the window is already there when the list is first read.
  Client client(x, "Orv Client Window");
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  ASSERT_TRUE(home_drawn(x, window));
  user_click(x, window, kWindowTabX, kTabsY);
  // Source 1 is the window tab.
  ASSERT_TRUE(app.wait_state([](const State& s) { return number(s, "source") == 1u; }));
  x.move(window, 700, 400);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(crop(*shot, 28, 138, 344, 80), "home-window-list"));  // title and process
  user_click(x, window, kFirstRowX, kFirstRowY);
  // The state holds the X window id, so the row clicked can be matched exactly with the client's
  // window.
  ASSERT_TRUE(app.wait_state([&](const State& s) { return number(s, "chosen_window") == client.window; }))
      << client.window;
  user_click(x, window, kStartX, kStartY);
  ASSERT_TRUE(app.wait_state([](const State& s) { return s.mode == "Recording"; })) << app.log();
  // The mode alone does not show that capture has begun, so the log line is awaited too. The 1.5
  // seconds after it give the take some content.
  ASSERT_TRUE(app.wait_log("start recording on")) << app.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  focus_window(client.window);                   // the bar takes no focus
  ASSERT_EQ(xdotool({"key", "ctrl+alt+r"}), 0);  // the record shortcut stops the take
  std::vector<fs::path> found;
  // Stopping finishes the take in the background, hence the longer limit of 30 seconds. The size
  // is tested first, so found[0] is read when there is exactly one take.
  ASSERT_TRUE(wait_until(
      [&] {
        found = takes(lib.dir.path());
        return found.size() == 1 && fs::exists(found[0] / "project.json");
      },
      std::chrono::seconds(30)))
      << app.log();
  // The video has the client's 320 x 200 size, which shows that the window was recorded and not
  // the whole display.
  EXPECT_EQ(orv::test::output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                  "stream=width,height", "-of", "csv=p=0", (found[0] / "screen.mp4").string()}),
            "320,200\n");
  EXPECT_EQ(app.stop(), 0);
}

TEST(HomeColumn, AClosedWindowIsNoLongerChosen) {
  Library lib;
  X x;
  // Held by pointer so that the test can destroy the window while the program is running.
  auto client = std::make_unique<Client>(x, "Orv Client Window");
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  ASSERT_TRUE(home_drawn(x, window));
  user_click(x, window, kWindowTabX, kTabsY);
  user_click(x, window, kFirstRowX, kFirstRowY);
  // Proves that the window had been chosen. Otherwise the message at the end could appear simply
  // because no row was ever picked.
  ASSERT_TRUE(app.wait_state([&](const State& s) { return number(s, "chosen_window") == client->window; }));
  client.reset();
  user_click(x, window, kRefreshX, kRefreshY);
  // The gone window's handle may stay, but no row shows it: the list is empty.
  ASSERT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kFirstRowX, kFirstRowY)) == "#232325"; }));
  user_click(x, window, kStartX, kStartY);
  // Start must be refused with this message, even if the state still carries the closed window's
  // id.
  EXPECT_TRUE(app.wait_state([](const State& s) {
    const auto* v = field(s, "status");
    return v && std::holds_alternative<std::string>(v->data) &&
           std::get<std::string>(v->data) == "Pick the window to record first.";
  })) << app.log();
  EXPECT_EQ(app.stop(), 0);
}

TEST(HomeColumn, ATakenShortcutIsRefused) {
  Library lib;
  // The competing grab is in place before the program starts and lasts to the end of the test.
  OtherGrab other;
  ASSERT_TRUE(other.ok());
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(home_drawn(x, window));
  user_click(x, window, kShortcutX, kShortcutY);
  user_click(x, window, kShortcutX - 30, kShiftF9Y);
  EXPECT_TRUE(app.wait_state([](const State& s) {
    const auto* v = field(s, "status");
    return v && std::holds_alternative<std::string>(v->data) &&
           std::get<std::string>(v->data) == "Ctrl+Shift+F9 is already used by another app. Pick another shortcut.";
  })) << app.log();
  // A refused shortcut must leave no trace: the index stays at 0 and no shortcut.txt is written.
  EXPECT_EQ(number(*app.state(), "shortcut_index"), 0u);
  EXPECT_FALSE(fs::exists(lib.dir.path() / "shortcut.txt"));
  // The dialog is dismissed and the status seen to be null before the column is clicked again.
  user_click(x, window, kOkX, kOkY);
  ASSERT_TRUE(app.wait_state([](const State& s) {
    const auto* v = field(s, "status");
    return v && std::holds_alternative<json::Null>(v->data);
  }));
  user_click(x, window, kShortcutX, kShortcutY);
  user_click(x, window, kShortcutX - 30, kAltF10Y);
  ASSERT_TRUE(app.wait_state([](const State& s) { return number(s, "shortcut_index") == 2u; })) << app.log();
  // Read without a wait, so the program must have written the file by the time its state shows
  // index 2.
  EXPECT_EQ(read_file(lib.dir.path() / "shortcut.txt"), "Ctrl+Alt+F10");
  // The server's keymap binds Ctrl+Alt+F10 to a console switch, which swallows the key
  // before any grab sees it; a desktop's keymap has no such action.
  ASSERT_EQ(run_program({"/usr/bin/setxkbmap", "-option", "srvrkeys:none"}), 0);
  // Pressing the new shortcut shows that it is really grabbed, beyond being shown and saved.
  ASSERT_EQ(xdotool({"key", "ctrl+alt+F10"}), 0);
  EXPECT_TRUE(app.wait_state([](const State& s) { return s.mode == "SourceBar"; })) << app.log();
  EXPECT_EQ(app.stop(), 0);
}

TEST(CaptureBar, WindowMenuByKeysAndEscape) {
  Library lib;
  X x;
  // A second window gives the search below something to filter out: "ORV CLIENT" fits "Orv Client
  // Window" but not "Orv Other Notes", and its capitals test that case is ignored.
  Client other(x, "Orv Other Notes");
  Client client(x, "Orv Client Window");
  ASSERT_NE(client.window, 0u);
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  ASSERT_TRUE(home_drawn(x, window));
  ASSERT_TRUE(open_bar(app, x, window)) << app.log();
  x.move(window, 800, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  auto bar = screenshot(window);
  ASSERT_TRUE(bar);
  EXPECT_TRUE(matches_golden(*bar, "capture-bar"));  // one display: its text, no chooser button

  x.key(XK_2);
  // bar_menu is 0 while the window menu is open and 255 when no menu is.
  ASSERT_TRUE(app.wait_state([](const State& s) { return number(s, "bar_menu") == 0u; }));
  // The window grows upwards and its bottom edge stays put: 920 + 64 and 500 + 484 are both 984.
  ASSERT_TRUE(wait_until([&] {
    Geometry g = x.geometry(window);
    return g.x == 555 && g.y == 500 && g.w == 810 && g.h == 484;
  }));
  // Escape with the menu open closes only the menu.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  x.key(XK_Escape);
  ASSERT_TRUE(app.wait_state([](const State& s) { return number(s, "bar_menu") == 255u; }));
  EXPECT_EQ(app.state()->mode, "SourceBar");
  // Waits for the window to shrink back, so that the height of 484 awaited next belongs to the
  // second opening.
  ASSERT_TRUE(wait_until([&] { return x.geometry(window).h == 64; }));

  // Key 2 again (Window, still no window chosen) opens the menu; the search takes the keys.
  x.key(XK_2);
  ASSERT_TRUE(app.wait_state([](const State& s) { return number(s, "bar_menu") == 0u; }));
  ASSERT_TRUE(wait_until([&] { return x.geometry(window).h == 484; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_EQ(xdotool({"type", "--delay", "30", "ORV CLIENT"}), 0);
  x.move(window, 800, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  auto menu = screenshot(window);
  ASSERT_TRUE(menu);
  EXPECT_TRUE(matches_golden(*menu, "capture-bar-window-menu"));
  x.key(XK_Return);
  // Both conditions are tested on one state: Return must choose the filtered window and close the
  // menu.
  EXPECT_TRUE(app.wait_state([&](const State& s) {
    return number(s, "chosen_window") == client.window && number(s, "bar_menu") == 255u;
  })) << client.window;
  EXPECT_EQ(app.state()->mode, "SourceBar");

  // Escape with no menu leaves the bar opened over Home: minimised without a tray.
  ASSERT_TRUE(wait_until([&] { return x.geometry(window).h == 64; }));
  x.key(XK_Escape);
  EXPECT_TRUE(app.wait_state([](const State& s) { return s.mode == "Home"; }));
  // WM_STATE 3 is IconicState, a minimised window.
  EXPECT_TRUE(wait_until([&] { return wm_state(x, window) == 3; }));
  EXPECT_EQ(app.stop(), 0);
}

TEST(CaptureBar, KeyThreeOpensTheAreaPicker) {
  Library lib;
  X x;
  Lumivo app({}, lib.env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  ASSERT_TRUE(home_drawn(x, window));
  ASSERT_TRUE(open_bar(app, x, window)) << app.log();
  x.key(XK_3);
  EXPECT_TRUE(app.wait_state([](const State& s) { return s.mode == "AreaPicker"; })) << app.log();
  // Over a still of the display.
  const auto state = app.state();
  // The state is kept in a local because still points into it.
  ASSERT_TRUE(state);
  const auto* still = field(*state, "area_still");
  EXPECT_TRUE(still && std::holds_alternative<bool>(still->data) && std::get<bool>(still->data));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
