// The shell's own screens on the test desktop, with the screen doubles (lumivo-doubles): the
// close request, the home layout, the settings dialog, the delete confirmation and the
// status dialog.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <orv/core/json.hpp>
#include <orv/core/project.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop_support.hpp"
#include "harness.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;

std::map<std::string, std::string> doubles_env(std::map<std::string, std::string> more = {}) {
  more["ORV_TEST_PROGRAM"] = ORV_LUMIVO_DOUBLES_BIN;
  return more;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : 0;
  free(r);
  return a;
}

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW as a window manager does on its close button.
void send_delete_window(X& x, std::uint32_t window) {
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = atom(x.connection(), "WM_PROTOCOLS");
  ev.data.data32[0] = atom(x.connection(), "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(x.connection(), 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(x.connection());
}

bool wait_shot(std::uint32_t window, const std::function<bool(const Image&)>& pred) {
  return wait_until([&] {
    auto shot = screenshot(window);
    return shot && pred(*shot);
  });
}

// A loadable project folder in the library.
void make_project(const fs::path& dir, const std::string& name) {
  fs::create_directories(dir);
  orv::core::Project p;
  p.name = name;
  p.created_unix = 1700000000;
  ASSERT_TRUE(orv::core::project::save(p, dir, 0));
}

std::optional<json::Value> file_json(const fs::path& p) {
  auto v = json::parse(read_file(p));
  if (!v) return std::nullopt;
  return *v;
}

// Points of the doubles' home column and of the dialogs in the 1200 x 780 window.
constexpr int kSettingsX = 128, kSettingsY = 83;
constexpr int kBarX = 128, kBarY = 123;
constexpr int kRescanX = 128, kRescanY = 163;
constexpr int kCardDeleteX = 882, kCardDeleteY = 83;            // the first card's button
constexpr int kDeleteX = 738, kCancelX = 657, kButtonsY = 421;  // the delete confirmation
constexpr int kOkX = 585, kOkY = 32;                            // the status dialog over the capture bar

bool is_null(const json::Value* v) { return v && std::holds_alternative<json::Null>(v->data); }

// The boolean field of the state, none when absent.
std::optional<bool> flag(const State& s, const char* key) {
  const auto* v = s.json.find(key);
  if (!v || !std::holds_alternative<bool>(v->data)) return std::nullopt;
  return std::get<bool>(v->data);
}

// Waits until the window is mapped and its first frames are drawn.
bool mapped(X& x, std::uint32_t window) {
  if (!wait_until([&] { return wm_state(x, window) == 1; })) return false;
  return wait_shot(window, [](const Image& i) { return hex(i.at(5, 5)) == "#232325"; });
}

TEST(Dispatch, CloseRequestWithoutATrayMinimisesAndKeepsRunning) {
  Lumivo app({}, doubles_env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(wait_until([&] { return wm_state(x, window) == 1; }));
  send_delete_window(x, window);
  EXPECT_TRUE(wait_until([&] { return wm_state(x, window) == 3; })) << app.log();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto s = app.state();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->mode, "Home");
  EXPECT_EQ(app.stop(), 0);  // still running until now
}

TEST(Dispatch, HomeLayout) {
  Lumivo app({}, doubles_env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  ASSERT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(5, 5)) == "#232325"; }));
  X x;
  x.move(window, 1100, 700);  // no control hovered
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  // The footer: 34 high across the whole width, over the side column and the library.
  EXPECT_EQ(hex(shot->at(600, 745)), "#1C1C1E");
  EXPECT_EQ(hex(shot->at(600, 746)), "#232325");
  EXPECT_EQ(hex(shot->at(1199, 779)), "#232325");
  EXPECT_EQ(hex(shot->at(399, 760)), "#232325");  // no column line in the footer
  // The side column: 400 wide with its 1 px line on the right edge.
  EXPECT_EQ(hex(shot->at(398, 300)), "#232325");
  EXPECT_EQ(hex(shot->at(399, 300)), "#38383A");
  EXPECT_EQ(hex(shot->at(400, 300)), "#1C1C1E");
  EXPECT_EQ(hex(shot->at(399, 745)), "#38383A");
  EXPECT_TRUE(matches_golden(*shot, "home-doubles"));
  EXPECT_EQ(app.stop(), 0);
}

TEST(Dispatch, SettingsDialog) {
  Lumivo app({}, doubles_env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(mapped(x, window));
  ASSERT_TRUE(click_until(x, window, kSettingsX, kSettingsY, [&] {
    auto s = app.state();
    return s && flag(*s, "settings_open") == true;
  }));
  // The backdrop is black at alpha 100 over the home screen.
  ASSERT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(600, 100)) == "#111112"; }));
  x.move(window, 1100, 700);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_EQ(hex(shot->at(5, 5)), "#151516");
  EXPECT_TRUE(matches_golden(*shot, "settings"));

  // "4K": camera_height 2160 in settings.json on the next frame.
  user_click(x, window, 739, 335);
  EXPECT_TRUE(wait_until([&] {
    auto v = file_json(app.library() / "settings.json");
    const auto* h = v ? v->find("camera_height") : nullptr;
    return h && std::holds_alternative<std::uint64_t>(h->data) && std::get<std::uint64_t>(h->data) == 2160;
  })) << read_file(app.library() / "settings.json")
      << app.state()->json.find("prefs")->find("camera_height")->data.index();

  // The switch: off empties install, on again writes a new one.
  auto install = [&]() -> std::optional<std::string> {
    auto v = file_json(app.library() / "analytics.json");
    const auto* i = v ? v->find("install") : nullptr;
    if (!i || !std::holds_alternative<std::string>(i->data)) return std::nullopt;
    return std::get<std::string>(i->data);
  };
  ASSERT_TRUE(wait_until([&] { return install().has_value(); }));
  const std::string first = *install();
  user_click(x, window, 783, 381);
  EXPECT_TRUE(wait_until([&] { return install() == ""; })) << read_file(app.library() / "analytics.json");
  user_click(x, window, 783, 381);
  EXPECT_TRUE(wait_until([&] { return install() && install()->size() == 36; }));
  EXPECT_NE(install(), first);

  // A click on the backdrop does not close it; Escape does.
  user_click(x, window, 100, 600);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(flag(*app.state(), "settings_open"), true);
  x.key(XK_Escape);
  EXPECT_TRUE(app.wait_state([](const State& s) { return flag(s, "settings_open") == false; }));
  EXPECT_EQ(app.stop(), 0);
}

TEST(Dispatch, DeleteConfirmation) {
  Lumivo app({}, doubles_env());
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  make_project(app.library() / "rec-1.orvproj", "Take \"one\" 'quoted'");
  ASSERT_TRUE(mapped(x, window));
  ASSERT_TRUE(click_until(x, window, kRescanX, kRescanY,
                          [&] { return !pixel_is(window, kCardDeleteX, kCardDeleteY, "#1C1C1E"); }));

  // Cancel keeps the folder and the card.
  ASSERT_TRUE(
      click_until(x, window, kCardDeleteX, kCardDeleteY, [&] { return pixel_is(window, 600, 100, "#111112"); }));
  x.move(window, 1100, 700);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(*shot, "delete-confirmation"));
  user_click(x, window, kCancelX, kButtonsY);
  EXPECT_TRUE(wait_until([&] { return pixel_is(window, 600, 100, "#1C1C1E"); }));  // closed
  EXPECT_TRUE(fs::exists(app.library() / "rec-1.orvproj"));
  EXPECT_FALSE(pixel_is(window, kCardDeleteX, kCardDeleteY, "#1C1C1E"));  // the card stays

  ASSERT_TRUE(
      click_until(x, window, kCardDeleteX, kCardDeleteY, [&] { return pixel_is(window, 600, 100, "#111112"); }));
  user_click(x, window, kDeleteX, kButtonsY);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(app.library() / "rec-1.orvproj"); }));
  // The card is gone: no button where it was.
  EXPECT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kCardDeleteX, kCardDeleteY)) == "#1C1C1E"; }));
  EXPECT_EQ(app.stop(), 0);
}

TEST(Dispatch, StatusOverTheCaptureBar) {
  Lumivo app({},
             doubles_env({{"ORV_TEST_STATUS", "The display could not be found. Connect it again and try once more."}}));
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  ASSERT_TRUE(mapped(x, window));
  ASSERT_TRUE(click_until(x, window, kBarX, kBarY, [&] {
    auto s = app.state();
    return s && s->mode == "SourceBar";
  }));
  const std::uint32_t size[] = {810, 64};
  xcb_configure_window(x.connection(), window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_flush(x.connection());
  ASSERT_TRUE(wait_until([&] { return x.geometry(window).h == 64; }));
  x.move(window, 5, 5);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(*shot, "status-capture-bar"));
  user_click(x, window, kOkX, kOkY);
  EXPECT_TRUE(app.wait_state([](const State& s) { return is_null(s.json.find("status")); }));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
