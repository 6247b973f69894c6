// The guard between desktop tests: what a test can leave on the shared desktop is found and
// put back to rest.
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "desktop_guard.hpp"

namespace {

using namespace orv::test;

bool eventually(const std::function<bool()>& pred) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// A second X client beside the guard's. Check xcb_connection_has_error before using it: root()
// reads the setup, which a failed connection lacks.
struct Connection {
  Connection() : c(xcb_connect(nullptr, nullptr)) {}
  ~Connection() { xcb_disconnect(c); }
  xcb_window_t root() const { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }
  void sync() const { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }
  // For a motion, detail 0 means absolute coordinates, measured from the root window passed along;
  // buttons and keys ignore both. The sync makes the server take the event before the next step.
  void fake(std::uint8_t type, std::uint8_t detail, int x = 0, int y = 0) const {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? root() : XCB_NONE,
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    sync();
  }
  xcb_connection_t* c;
};

class DesktopGuardTest : public ::testing::Test {
 protected:
  // x_ is built before SetUp runs, so without a display it is already a failed connection; the
  // skip has to come before the assertion.
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop";
    ASSERT_FALSE(xcb_connection_has_error(x_.c));
  }
  Connection x_;
};

// A click on the bare desktop opens the window manager's menu, which holds pointer and
// keyboard: every later click and key of a test would go to it.
TEST_F(DesktopGuardTest, AClickOnTheDesktopOpensAMenuThatTheResetCloses) {
  x_.fake(XCB_MOTION_NOTIFY, 0, 300, 200);
  x_.fake(XCB_BUTTON_PRESS, 1);
  x_.fake(XCB_BUTTON_RELEASE, 1);
  std::string left;
  // The menu opens some time after the click, hence the polling. The poll that succeeds leaves its
  // text in left, which the keyboard check then reads.
  ASSERT_TRUE(eventually([&] {
    return (left = desktop_leftovers(x_.c)).find("pointer is grabbed") != std::string::npos;
  })) << desktop_report(x_.c);
  EXPECT_NE(left.find("keyboard is grabbed"), std::string::npos) << left;

  std::string done = reset_desktop(x_.c);
  EXPECT_NE(done.find("a grab was held: Escape"), std::string::npos) << done;
  EXPECT_EQ(desktop_leftovers(x_.c), "") << desktop_report(x_.c);
}

// A click on a window of the test's own reaches no menu.
TEST_F(DesktopGuardTest, AClickOnAClickTargetLeavesTheDesktopQuiet) {
  // Covers x 250 to 450 and y 150 to 300, so the click at 300,200 lands inside.
  ClickTarget target(250, 150, 200, 150);
  ASSERT_TRUE(target.ok());
  x_.fake(XCB_MOTION_NOTIFY, 0, 300, 200);
  x_.fake(XCB_BUTTON_PRESS, 1);
  x_.fake(XCB_BUTTON_RELEASE, 1);
  ASSERT_TRUE(target.wait_click());
  // Looks for grabs alone: the target is still mapped here and is itself listed as a window left.
  EXPECT_EQ(desktop_leftovers(x_.c).find("grabbed"), std::string::npos) << desktop_report(x_.c);
}

// A client that lives on with a window and a grab, with a button held down.
TEST_F(DesktopGuardTest, ReleasesButtonsAndClosesALeftoverClient) {
  Connection other;
  ASSERT_FALSE(xcb_connection_has_error(other.c));
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(other.c)).data;
  xcb_window_t w = xcb_generate_id(other.c);
  std::uint32_t values[] = {1};
  xcb_create_window(other.c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(other.c, w);
  // The grab needs a viewable window. The server handles requests in order, and an
  // override-redirect window is mapped without the window manager, so w is ready by now.
  auto* g = xcb_grab_pointer_reply(other.c,
                                   xcb_grab_pointer(other.c, 0, w, XCB_EVENT_MASK_BUTTON_PRESS, XCB_GRAB_MODE_ASYNC,
                                                    XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, XCB_CURRENT_TIME),
                                   nullptr);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->status, XCB_GRAB_STATUS_SUCCESS);
  std::free(g);
  // No release follows: the button must still be down when the reset starts.
  x_.fake(XCB_BUTTON_PRESS, 1);
  std::string left = desktop_leftovers(x_.c);
  EXPECT_NE(left.find("the pointer is grabbed"), std::string::npos) << left;
  EXPECT_NE(left.find("buttons down: mask 0x100"), std::string::npos) << left;
  // The window has no name, so the geometry comes straight after the id.
  EXPECT_NE(left.find(fmt::format("a window is left: 0x{:x} 1920x1080+0+0 override-redirect", w)), std::string::npos)
      << left;

  std::string done = reset_desktop(x_.c);
  EXPECT_NE(done.find("released button 1"), std::string::npos) << done;
  EXPECT_NE(done.find("closed the client"), std::string::npos) << done;
  // The killed side learns of its end only by using the socket; this round trip makes the error
  // show before it is checked.
  other.sync();
  EXPECT_TRUE(xcb_connection_has_error(other.c)) << "the leftover client lives on";
  EXPECT_EQ(desktop_leftovers(x_.c), "") << desktop_report(x_.c);
}

}  // namespace
