// The tray on the test session bus with a watcher of the test's own: the item and its menu as
// a host sees them, Activate and the menu's commands, a restart, and no tray without a watcher
// or a host.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "../app_test_support.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "orv/app/shortcuts.hpp"
#include "orv/app/tray.hpp"
#include "sni_bus.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo;
using namespace lumivo::test;

// Counts threads of this very process, which works because the program under test runs inside it.
// The kernel cuts thread names to 15 characters, so a longer `name` would not match. A thread that
// ends during the walk leaves `comm` empty and is not counted.
int threads_named(const std::string& name) {
  int n = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == name;
  }
  return n;
}

// Waits for the n-th registration and gives its name.
std::string wait_item(TestWatcher& watcher, std::size_t n) {
  // Stays empty if the wait times out, so callers check the name or fail on their first use of it.
  // `n` counts from 1: the second registration is items[1].
  std::string name;
  wait_until([&] {
    auto items = watcher.items();
    if (items.size() < n) return false;
    name = items[n - 1];
    return true;
  });
  return name;
}

TEST(Tray, ItemAndMenuAsTheHostSeesThem) {
  // Declared before `run`, so the watcher's name is owned when the program looks for it, and the
  // watcher outlives the program.
  TestWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  lumivo::test::TempDir library;
  InProcess run(library.path());
  HostClient host;
  X x;
  ASSERT_TRUE(run.run([&] {
    std::string item = wait_item(watcher, 1);
    // The process id is the test's own, as the program runs in the same process.
    ASSERT_TRUE(item.starts_with("org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-")) << item;
    EXPECT_EQ(host.item_string(item, "Category"), "ApplicationStatus");
    EXPECT_EQ(host.item_string(item, "Id"), "Lumivo");
    EXPECT_EQ(host.item_string(item, "Title"), "Lumivo");
    EXPECT_EQ(host.item_string(item, "Status"), "Active");
    EXPECT_EQ(host.item_path(item, "Menu"), "/MenuBar");
    EXPECT_EQ(host.item_is_menu(item), false);
    EXPECT_EQ(host.tooltip_title(item), "Lumivo");
    auto sizes = host.icon_sizes(item);
    std::vector<std::array<std::int64_t, 3>> expected;
    // Four bytes per pixel: 16 x 16 gives 1024 bytes, 256 x 256 gives 262144. The order of the
    // sizes counts too.
    for (std::int64_t n : {16, 24, 32, 48, 64, 128, 256}) expected.push_back({n, n, n * n * 4});
    EXPECT_EQ(sizes, expected);
    // The order is that of the menu, not of the ids: separator 4 comes before Quit, which has id
    // 3.
    EXPECT_EQ(host.layout(item),
              (std::vector<LayoutEntry>{
                  {1, "Open Lumivo"}, {2, "Start or stop recording (Ctrl+Alt+R)"}, {4, "-"}, {3, "Quit"}}));

    // Activate (a left click) shows and raises the hidden window, then sends Open.
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    // Hidden first, so that being viewable later can be put down to Activate.
    run.on_ui([](App&, shell::Frame& f) { f.send(shell::cmd::Visible{false}); });
    ASSERT_TRUE(wait_until([&] { return !viewable(x, window); }));
    ASSERT_EQ(xdotool({"mousemove", "1910", "10"}), 0);
    EXPECT_EQ(host.activate(item), "");
    // Compares the whole list, so a second command from the same click would fail here.
    EXPECT_TRUE(wait_until([&] { return run.commands() == std::vector<TrayCommand>{tray::kOpen}; }));
    // Checked without a wait: the window has to be shown before the command is sent. The focus
    // below is waited for, because the window manager gives it in its own time.
    EXPECT_TRUE(viewable(x, window));
    EXPECT_TRUE(wait_until([&] { return active_window(x) == window; }));
  }));
}

// run.commands() keeps what earlier steps sent, so the expected list grows through the test: first
// Record, then Record and Quit.
TEST(Tray, MenuCommands) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  lumivo::test::TempDir library;
  InProcess run(library.path());
  HostClient host;
  X x;
  ASSERT_TRUE(run.run([&] {
    std::string item = wait_item(watcher, 1);
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    // The home role raises the window once; the other window comes after that.
    ASSERT_TRUE(wait_until([&] { return active_window(x) == window; }));
    // jwm's focus follows the pointer, so it is parked away from the windows and cannot change the
    // active one by itself.
    ASSERT_EQ(xdotool({"mousemove", "1910", "10"}), 0);
    Process other({"/usr/bin/xmessage", "-name", "other", "other window"}, {});
    std::optional<std::uint32_t> other_window;
    // A value of 0 means that no window is active, which can happen while the focus changes hands.
    // The id is kept to show later that the focus has not moved.
    ASSERT_TRUE(wait_until([&] {
      other_window = active_window(x);
      return other_window && *other_window != 0 && *other_window != window;
    }));

    // Record does not raise the window.
    EXPECT_EQ(host.event(item, 2, "clicked"), "");
    ASSERT_TRUE(wait_until([&] { return run.commands().size() == 1; }));
    EXPECT_EQ(run.commands(), std::vector<TrayCommand>{tray::kRecord});
    EXPECT_EQ(active_window(x), other_window);

    // Unknown ids and events, and a call with another signature, do nothing.
    EXPECT_EQ(host.event(item, 4, "clicked"), "");
    EXPECT_EQ(host.event(item, 99, "clicked"), "");
    EXPECT_EQ(host.event(item, 1, "hovered"), "");
    // The item is expected to refuse the call with an error, unlike the unknown ids and events
    // above, which succeed and are ignored.
    EXPECT_EQ(host.bad_event(item, 1), "org.freedesktop.DBus.Error.InvalidArgs");
    EXPECT_EQ(active_window(x), other_window);

    // Quit raises the window, then sends Quit.
    EXPECT_EQ(host.event(item, 3, "clicked"), "");
    ASSERT_TRUE(wait_until([&] { return run.commands().size() == 2; }));
    // Exactly two commands also shows that none of the four calls in between sent one.
    EXPECT_EQ(run.commands(), (std::vector<TrayCommand>{tray::kRecord, tray::kQuit}));
    EXPECT_TRUE(wait_until([&] { return active_window(x) == window; }));
    other.stop();
  }));
}

// No TestWatcher is set up here: raising the window is tested apart from an item on the bus.
TEST(Tray, BringToFrontActivatesTheWindow) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    // The home role raises the window once; the other window comes after that.
    ASSERT_TRUE(wait_until([&] { return active_window(x) == window; }));
    ASSERT_EQ(xdotool({"mousemove", "1910", "10"}), 0);
    Process other({"/usr/bin/xmessage", "-name", "other", "other window"}, {});
    ASSERT_TRUE(wait_until([&] {
      auto active = active_window(x);
      return active && *active != 0 && *active != window;
    }));
    // Called through on_ui, like the other tests' access to the program's state.
    run.on_ui([](App&, shell::Frame&) { tray::bring_to_front(); });
    EXPECT_TRUE(wait_until([&] { return active_window(x) == window; }));
    other.stop();
  }));
}

TEST(Tray, RestartReplacesTheItem) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  lumivo::test::TempDir library;
  InProcess run(library.path());
  HostClient host;
  ASSERT_TRUE(run.run([&] {
    std::string first = wait_item(watcher, 1);
    ASSERT_FALSE(first.empty());
    // The shortcut changes before the restart, so that the new menu is built with the new label;
    // index 1 is Ctrl+Shift+F9.
    run.on_ui([](App& app, shell::Frame&) {
      app::change_record_shortcut(app, 1);
      tray::restart(app);
    });
    // The watcher keeps the first name in its list, so the new item is the second registration.
    std::string second = wait_item(watcher, 2);
    ASSERT_FALSE(second.empty());
    EXPECT_NE(second, first);
    // Waits for the bus to drop the old name, which shows that the first item's connection let go
    // of it.
    EXPECT_TRUE(wait_until([&] { return !host.has_owner(first); }));
    EXPECT_TRUE(host.has_owner(second));
    auto layout = host.layout(second);
    ASSERT_TRUE(layout.has_value());
    // Position 1 in the menu is the entry with id 2, Start or stop recording.
    EXPECT_EQ((*layout)[1].label, "Start or stop recording (Ctrl+Shift+F9)");
    // One thread, not two: the restart has ended the old tray's thread.
    EXPECT_EQ(threads_named("orv-tray"), 1);
    // The new tray answers; the old one is gone.
    EXPECT_EQ(host.event(second, 2, "clicked"), "");
    EXPECT_TRUE(wait_until([&] { return run.commands() == std::vector<TrayCommand>{tray::kRecord}; }));
  }));
}

TEST(Tray, WatcherGoingAwayLeavesTheProgramRunning) {
  // On the heap, so that it can be destroyed in the middle of the run.
  auto watcher = std::make_unique<TestWatcher>();
  ASSERT_TRUE(watcher->ok());
  lumivo::test::TempDir library;
  InProcess run(library.path());
  HostClient host;
  ASSERT_TRUE(run.run([&] {
    std::string item = wait_item(*watcher, 1);
    watcher.reset();
    // The host calls the item by its own bus name, so a click still arrives without a watcher.
    EXPECT_EQ(host.event(item, 2, "clicked"), "");
    EXPECT_TRUE(wait_until([&] { return run.commands() == std::vector<TrayCommand>{tray::kRecord}; }));
  }));
}

// No watcher, or a watcher without a host: no tray, no thread left, the window minimises.
TEST(Tray, NoWatcherOrHostNoTray) {
  // The first round has no watcher at all; the second has one that answers false to
  // IsStatusNotifierHostRegistered.
  for (bool with_watcher : {false, true}) {
    std::optional<TestWatcher> watcher;
    if (with_watcher) watcher.emplace(false);
    lumivo::test::TempDir library;
    InProcess run(library.path());
    // Starts as true, so the check below fails if the lambda on the UI thread did not run.
    bool has_tray = true;
    ASSERT_TRUE(run.run([&] {
      ASSERT_TRUE(wait_until([&] { return run.window() != 0; }));
      run.on_ui([&](App& app, shell::Frame&) { has_tray = app.tray_commands.has_value(); });
      // A wait, since a tray thread that gives up may take a moment to end.
      EXPECT_TRUE(wait_until([] { return threads_named("orv-tray") == 0; }));
    }));
    EXPECT_FALSE(has_tray) << with_watcher;
    if (watcher) {
      // The item still registers once with a watcher that has no host; the tray is given up all
      // the same.
      EXPECT_EQ(watcher->items().size(), 1u);
    }
  }
}

}  // namespace
