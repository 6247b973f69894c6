// Global shortcuts on the test desktop: X key grabs, one id per press, the fallback when a
// candidate is grabbed by another client, and a hidden window shown without the focus.
#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "../app_test_support.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "orv/app/shortcuts.hpp"
#include "other_grab.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo;
using namespace lumivo::test;

constexpr std::uint32_t kCtrlAltR = 589860;

// X drops key events while the focus is None (a window that had it was destroyed without
// a successor), grabs included: the tests give it to a window first.
// An earlier test may also have left a menu of jwm open, which holds the keyboard.
void focus_somewhere(std::uint32_t window) {
  X x;
  if (keyboard_grabbed(x)) std::fprintf(stderr, "the keyboard is grabbed by another client\n");
  ASSERT_TRUE(free_keyboard(x)) << "the keyboard stays grabbed";
  ASSERT_TRUE(wait_until([&] { return xdotool({"windowfocus", "--sync", std::to_string(window)}) == 0; }));
}

// Waits until `id` is the last id drained (a marker: X delivers key events in order, so every
// earlier key was handled once it arrived).
bool wait_marker(InProcess& run, std::uint32_t id) {
  return wait_until([&] {
    auto ids = run.ids();
    return !ids.empty() && ids.back() == id;
  });
}

TEST(Shortcuts, OnePressOneId) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  std::vector<std::uint32_t> after_press, after_hold;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0; }));
    focus_somewhere(run.window());
    ASSERT_EQ(xdotool({"key", "ctrl+alt+r"}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+shift+o"}), 0);
    ASSERT_TRUE(wait_marker(run, app::kShowWindowId)) << ::testing::PrintToString(run.ids());
    after_press = run.ids();

    // Held past the auto-repeat delay: still one id.
    ASSERT_EQ(xdotool({"keydown", "ctrl+alt+r"}), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    ASSERT_EQ(xdotool({"keyup", "r"}), 0);
    ASSERT_EQ(xdotool({"keyup", "alt"}), 0);
    ASSERT_EQ(xdotool({"keyup", "ctrl"}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+shift+o"}), 0);
    ASSERT_TRUE(wait_until([&] { return run.ids().size() >= 4 && run.ids().back() == app::kShowWindowId; }))
        << ::testing::PrintToString(run.ids());
    after_hold = run.ids();
  }));
  EXPECT_EQ(after_press, (std::vector<std::uint32_t>{kCtrlAltR, app::kShowWindowId}));
  EXPECT_EQ(after_hold, (std::vector<std::uint32_t>{kCtrlAltR, app::kShowWindowId, kCtrlAltR, app::kShowWindowId}));
}

TEST(Shortcuts, TakenCandidateFallsBack) {
  lumivo::test::TempDir library;
  write_text(library / "shortcut.txt", "Ctrl+Shift+F9");
  OtherGrab other;
  ASSERT_TRUE(other.ok());
  InProcess run(library.path());
  RecordShortcut index = 9;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0; }));
    focus_somewhere(run.window());
    run.on_ui([&](App& app, shell::Frame&) { index = app.shortcut_index; });
    ASSERT_EQ(xdotool({"key", "ctrl+alt+r"}), 0);
    ASSERT_TRUE(wait_marker(run, kCtrlAltR));
  }));
  EXPECT_EQ(index, 0);
  EXPECT_NE(run.log().find("warning Ctrl+Shift+F9 is taken by another app, using Ctrl+Alt+R"), std::string::npos)
      << run.log();
  EXPECT_EQ(read_text(library / "shortcut.txt"), "Ctrl+Shift+F9");
  EXPECT_EQ(run.ids(), (std::vector<std::uint32_t>{kCtrlAltR}));
}

TEST(Shortcuts, HiddenWindowShownWithoutFocus) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    ASSERT_TRUE(free_keyboard(x));
    std::uint32_t window = run.window();
    // Another window has the focus; ours is hidden.
    run.on_ui([](App&, shell::Frame& f) { f.send(shell::cmd::Visible{false}); });
    ASSERT_TRUE(wait_until([&] { return !viewable(x, window); }));
    Process other({"/usr/bin/xmessage", "-name", "other", "other window"}, {});
    std::optional<std::uint32_t> other_window;
    ASSERT_TRUE(wait_until([&] {
      other_window = active_window(x);
      return other_window && *other_window != 0 && *other_window != window;
    }));
    // The pointer away from both windows: jwm's focus follows it.
    ASSERT_EQ(xdotool({"mousemove", "1910", "10"}), 0);
    ASSERT_EQ(xdotool({"key", "ctrl+alt+r"}), 0);
    EXPECT_TRUE(wait_marker(run, kCtrlAltR));
    EXPECT_TRUE(wait_until([&] { return viewable(x, window); }));
    // The window manager had time to act on the map.
    x.sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active_window(x), other_window) << window;
    if (getenv("ORV_DEBUG_XPROP")) run_program({"/usr/bin/xprop", "-id", std::to_string(window)});
    other.stop();
  }));
}

}  // namespace
