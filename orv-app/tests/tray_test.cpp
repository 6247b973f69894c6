// The tray's parts without a bus: labels, menu entries and events, the icon images, and a
// start without a session bus.
#include "orv/app/tray.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_test_support.hpp"

namespace {

using namespace lumivo;

TEST(Tray, MenuLabelsNameTheShortcut) {
  EXPECT_EQ(tray::menu_labels(0),
            (std::array<std::string, 3>{"Open Lumivo", "Start or stop recording (Ctrl+Alt+R)", "Quit"}));
  EXPECT_EQ(tray::menu_labels(1)[1], "Start or stop recording (Ctrl+Shift+F9)");
  EXPECT_EQ(tray::menu_labels(2)[1], "Start or stop recording (Ctrl+Alt+F10)");
}

TEST(Tray, MenuEntriesAndEvents) {
  auto items = tray::menu_items({"a", "b", "c"});
  // Three labels make four entries. Ids follow the labels and not the positions, so the last label
  // sits at index 3 with id 3.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, 1);
  EXPECT_EQ(items[0].label, "a");
  EXPECT_EQ(items[1].id, 2);
  EXPECT_TRUE(items[2].separator);
  EXPECT_EQ(items[3].id, 3);
  EXPECT_EQ(items[3].label, "c");

  struct Case {
    std::int32_t id;
    const char* event;
    std::optional<TrayCommand> command;
  };
  // A command needs both a known id and the exact event name: "Clicked" with a capital gives
  // nothing even for a valid id.
  const Case cases[] = {
      {1, "clicked", tray::kOpen},  {2, "clicked", tray::kRecord}, {3, "clicked", tray::kQuit},
      {4, "clicked", std::nullopt},  // the separator
      {0, "clicked", std::nullopt}, {-1, "clicked", std::nullopt}, {1000, "clicked", std::nullopt},
      {2, "hovered", std::nullopt}, {2, "opened", std::nullopt},   {2, "Clicked", std::nullopt},
      {2, "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tray::menu_event(c.id, c.event), c.command) << c.id << " " << c.event;
}

TEST(Tray, IconImagesInNetworkOrder) {
  // Alpha moves to the front of each pixel. The result is compared byte by byte, so it does not
  // depend on the machine's byte order.
  EXPECT_EQ(tray::rgba_to_argb_be(std::vector<std::uint8_t>{1, 2, 3, 4, 10, 20, 30, 40}),
            (std::vector<std::uint8_t>{4, 1, 2, 3, 40, 10, 20, 30}));
  const auto& pixmaps = tray::icon_pixmaps();
  ASSERT_EQ(pixmaps.size(), 7u);
  std::vector<std::int32_t> sizes;
  for (const auto& p : pixmaps) {
    sizes.push_back(p.width);
    EXPECT_EQ(p.height, p.width);
    ASSERT_EQ(p.argb.size(), static_cast<std::size_t>(p.width) * p.height * 4);
    // Drawn: some pixels opaque, the corners clear or not, but not all the same.
    std::size_t opaque = 0;
    // In this layout alpha is the first byte of each pixel, hence the test at i itself.
    for (std::size_t i = 0; i < p.argb.size(); i += 4) opaque += p.argb[i] == 255;
    // size / 4 is the pixel count and the second / 4 a quarter of it: at 16 x 16, more than 64 of
    // 256 pixels must be opaque.
    EXPECT_GT(opaque, p.argb.size() / 4 / 4) << p.width;
  }
  EXPECT_EQ(sizes, (std::vector<std::int32_t>{16, 24, 32, 48, 64, 128, 256}));
}

// The threads of this process named `name`.
int threads_named(const std::string& name) {
  int n = 0;
  // Linux lists one folder per thread here, with the thread's name in comm. The kernel keeps at
  // most 15 characters, so a longer `name` would never match.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    n += comm == name;
  }
  return n;
}

TEST(Tray, NoSessionBusNoTray) {
  lumivo::test::TempDir dir;
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied because setenv may invalidate the pointer getenv returned. Afterwards `old` serves only
  // as a null test, which keeps an unset variable apart from an empty one.
  std::string saved = old ? old : "";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  auto commands = tray::spawn_tray(tray::menu_labels(0));
  EXPECT_FALSE(commands.has_value());
  EXPECT_FALSE(tray::close_tray());  // nothing was put in the slot
  // Polled rather than checked once, as a finishing thread can stay listed for a moment.
  EXPECT_TRUE(lumivo::test::eventually([] { return threads_named("orv-tray") == 0; }));
  if (old)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

}  // namespace
