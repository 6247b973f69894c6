// Window roles on the test desktop: each role's window as X reports it, a minimised panel
// brought back within the cap, and the area picker over the whole display.
#include <gtest/gtest.h>

#include <atomic>

#include "../app_test_support.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/roles.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo;
using namespace lumivo::test;

// The role the test chooses, applied on every frame as the logic step does; the logic
// step's own application (the role of the mode) is switched off meanwhile.
struct RoleDriver {
  explicit RoleDriver(InProcess& run) {
    app::frame_seams().apply_window_role = [](App&, shell::Frame&, WindowRole) {};
    run.on_logic = [this](App& app, shell::Frame& f) {
      WindowRole r = role.load();
      if (r != kNoRole) app.apply_window_role(f, r);
    };
  }
  ~RoleDriver() { app::frame_seams().apply_window_role = app::default_frame_seams().apply_window_role; }
  // A new role reaches the next frame: the loop may be idle.
  void set(WindowRole r) {
    role = r;
    shell::request_repaint();
  }
  std::atomic<WindowRole> role{kNoRole};
};

// The window's outer rectangle (its inside plus the frame jwm draws around it).
Geometry outer(X& x, std::uint32_t window) {
  Geometry g = x.geometry(window);
  auto extents = property32(x, window, "_NET_FRAME_EXTENTS");  // left, right, top, bottom
  if (extents.size() == 4) {
    g.x -= static_cast<int>(extents[0]);
    g.y -= static_cast<int>(extents[2]);
  }
  return g;
}

std::string text(const Geometry& inner, const Geometry& out) {
  return fmt::format("{}x{} at ({}, {})", inner.w, inner.h, out.x, out.y);
}

TEST(RolesDesktop, EachRoleHasItsGeometry) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  RoleDriver driver(run);
  X x;
  struct Case {
    WindowRole role;
    const char* expected;
  };
  const Case cases[] = {
      {app::kRoleCountdown, "260x236 at (830, 422)"}, {app::kRoleRecordBar, "236x50 at (842, 934)"},
      {app::kRoleQuickShare, "340x370 at (24, 638)"}, {app::kRoleEditor, "1440x900 at (240, 70)"},
      {app::kRoleSourceBar, "810x64 at (555, 920)"},  {app::kRoleSourcePicker, "810x484 at (555, 500)"},
      {app::kRoleHome, "1200x780 at (360, 150)"},
  };
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    for (const auto& c : cases) {
      driver.set(c.role);
      std::string got;
      EXPECT_TRUE(wait_until([&] {
        got = text(x.geometry(window), outer(x, window));
        return got == c.expected;
      })) << app::role_name(c.role)
          << ": " << got;
      bool panel = c.role != app::kRoleHome && c.role != app::kRoleEditor;
      EXPECT_EQ(has_state(x, window, "_NET_WM_STATE_ABOVE"), panel) << app::role_name(c.role);
      if (panel) {
        EXPECT_EQ(x.geometry(window).x, outer(x, window).x) << "a panel has no frame";
      }
    }
  }));
}

TEST(RolesDesktop, MinimisedPanelComesBackWithinTheCap) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  RoleDriver driver(run);
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    driver.set(app::kRoleRecordBar);
    ASSERT_TRUE(wait_until([&] { return x.geometry(window).w == 236; }));
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(window)}), 0);
      EXPECT_TRUE(wait_until([&] { return viewable(x, window); })) << "minimised " << i;
    }
    std::uint32_t corrections = 0;
    run.on_ui([&](App& app, shell::Frame&) {
      corrections = app.role_corrections;
      app.role_corrections = 29;  // one correction left
    });
    EXPECT_GE(corrections, 2u);
    ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(window)}), 0);
    EXPECT_TRUE(wait_until([&] { return viewable(x, window); }));
    ASSERT_EQ(xdotool({"windowminimize", "--sync", std::to_string(window)}), 0);
    // The thirtieth correction was the last: the panel stays minimised.
    EXPECT_FALSE(wait_until([&] { return viewable(x, window); }, std::chrono::milliseconds(1500)));
    run.on_ui([&](App& app, shell::Frame&) { corrections = app.role_corrections; });
    EXPECT_EQ(corrections, 30u);
  }));
}

TEST(RolesDesktop, AreaPickerCoversTheDisplayAboveAll) {
  lumivo::test::TempDir library;
  InProcess run(library.path());
  RoleDriver driver(run);
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    std::uint32_t window = run.window();
    driver.set(app::kRoleSourceBar);
    ASSERT_TRUE(wait_until([&] { return x.geometry(window).w == 810; }));
    auto before = screenshot(x.root());
    ASSERT_TRUE(before);
    ASSERT_NE(hex(before->at(5, 1075)), "#000000") << "the bottom row is black without the window";
    run.on_ui([&](App& app, shell::Frame&) {
      AreaPick pick;
      pick.display.width = 1920;
      pick.display.height = 1080;
      app.mode.value = std::move(pick);
      driver.role = app::kRoleAreaPicker;
    });
    std::string got;
    EXPECT_TRUE(wait_until([&] {
      Geometry g = x.geometry(window);
      got = fmt::format("{}x{} at ({}, {})", g.w, g.h, g.x, g.y);
      return got == "1920x1080 at (0, 0)";
    })) << got;
    EXPECT_TRUE(has_state(x, window, "_NET_WM_STATE_ABOVE"));
    // jwm keeps its tray at the bottom out of the work area: the window is fullscreen over it.
    EXPECT_TRUE(has_state(x, window, "_NET_WM_STATE_FULLSCREEN"));
    EXPECT_TRUE(wait_until([&] {
      auto shot = screenshot(x.root());
      // The picker's panel is black where no still is shown.
      return shot && hex(shot->at(5, 1075)) == "#000000" && hex(shot->at(1914, 1075)) == "#000000";
    })) << "the bottom row of the screen is not the window's";

    // Leaving the area picker applies the table again, without the fullscreen state.
    run.on_ui([&](App& app, shell::Frame&) {
      app.mode.value.emplace<HomeMode>();
      driver.role = app::kRoleHome;
    });
    EXPECT_TRUE(wait_until([&] {
      got = text(x.geometry(window), outer(x, window));
      return got == "1200x780 at (360, 150)";
    })) << got;
    EXPECT_FALSE(has_state(x, window, "_NET_WM_STATE_FULLSCREEN"));
  }));
}

}  // namespace
