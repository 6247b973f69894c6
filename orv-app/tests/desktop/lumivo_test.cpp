// The whole program on the test desktop: its window, its log and its end.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "harness.hpp"

namespace {

using namespace lumivo::test;

TEST(Lumivo, MainWindow) {
  Lumivo app;
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  X x;
  EXPECT_EQ(x.property_text(window, "_NET_WM_NAME"), "Lumivo");
  auto cls = x.property_text(window, "WM_CLASS");
  ASSERT_TRUE(cls.has_value());
  EXPECT_EQ(*cls, std::string("lumivo\0Lumivo\0", 14));
  EXPECT_EQ(x.property_text(window, "_GTK_THEME_VARIANT"), "dark");
  Geometry g = x.geometry(window);
  EXPECT_EQ(g.w, 1200);
  EXPECT_EQ(g.h, 780);
  // Centred on the 1920 x 1080 desktop; the window manager's frame may shift the inside.
  EXPECT_NEAR(g.x + g.w / 2, 960, 30);
  EXPECT_NEAR(g.y + g.h / 2, 540, 40);

  // The application icon: the red disc with the white pointer arrow, clear corners.
  auto icon = x.icon(window);
  ASSERT_TRUE(icon.has_value());
  auto& [iw, ih, argb] = *icon;
  ASSERT_EQ(iw, 64u);
  ASSERT_EQ(ih, 64u);
  auto px = [&](int ix, int iy) { return argb[static_cast<std::size_t>(iy) * 64 + static_cast<std::size_t>(ix)]; };
  EXPECT_EQ(px(10, 32), 0xFFE5382Au);  // disc, left of the arrow
  EXPECT_EQ(px(52, 48), 0xFFE5382Au);  // disc, lower right
  EXPECT_EQ(px(29, 32), 0xFFFFFFFFu);  // arrow
  EXPECT_EQ(px(1, 1) >> 24, 0u);       // outside the disc

  // The home screen (once its first frame is drawn): side column and footer #232325, the
  // library #1C1C1E.
  std::optional<Image> shot;
  EXPECT_TRUE(wait_until([&] {
    shot = screenshot(window);
    return shot && hex(shot->at(5, 5)) == "#232325";
  }));
  ASSERT_TRUE(shot.has_value());
  EXPECT_EQ(hex(shot->at(5, 5)), "#232325");
  EXPECT_EQ(hex(shot->at(600, 390)), "#1C1C1E");
  EXPECT_EQ(hex(shot->at(1190, 770)), "#232325");
  EXPECT_EQ(app.stop(), 0);
}

// The frames the shell logged so far.
std::size_t frames_logged(const Lumivo& app) {
  std::string text = app.log();
  std::size_t n = 0;
  for (std::size_t at = 0; (at = text.find("lumivo::shell] frame ", at)) != std::string::npos; ++at) ++n;
  return n;
}

// Waits until no frame was logged for 300 ms.
bool frames_stop(const Lumivo& app) {
  std::size_t n = frames_logged(app);
  auto since = std::chrono::steady_clock::now();
  return wait_until([&] {
    std::size_t now = frames_logged(app);
    if (now != n) n = now, since = std::chrono::steady_clock::now();
    return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
  });
}

TEST(Lumivo, TitleComesBackNextFrameAndFramesStop) {
  // The microphone meter off: a live meter asks for frames by design.
  TempFolder dir("idle");
  std::ofstream(dir.path() / "settings.json") << R"({"use_mic": false})";
  Lumivo app({}, {{"SPDLOG_LEVEL", "info,lumivo::shell=trace"}, {"ORV_LIBRARY", dir.path().string()}});
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u);
  // Idle: the window's own title changes make no frames.
  EXPECT_TRUE(frames_stop(app)) << frames_logged(app) << " frames";
  X x;
  ASSERT_EQ(run_program({"/usr/bin/xdotool", "set_window", "--name", "Something else", std::to_string(window)}), 0);
  EXPECT_TRUE(wait_until([&] { return x.property_text(window, "_NET_WM_NAME") == "Lumivo"; }))
      << x.property_text(window, "_NET_WM_NAME").value_or("(none)");
  EXPECT_TRUE(wait_until([&] { return x.property_text(window, "WM_NAME") == "Lumivo"; }));
  EXPECT_TRUE(frames_stop(app)) << frames_logged(app) << " frames";
  EXPECT_EQ(app.stop(), 0);
}

TEST(Lumivo, LogFileIsEmptiedAtStart) {
  TempFolder dir("log");
  auto log = dir.path() / "old.log";
  std::ofstream(log) << "a line of an earlier run\n";
  Lumivo app({}, {{"ORV_LOG_FILE", log.string()}, {"ORV_LOG_STYLE", "Always"}});
  ASSERT_NE(app.wait_window(), 0u);
  std::string text;
  ASSERT_TRUE(wait_until([&] {
    std::ifstream in(log);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return text.find("window shown") != std::string::npos;
  })) << text;
  EXPECT_EQ(text.find("earlier run"), std::string::npos);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);  // "Always" is automatic: no escapes in a file
  EXPECT_NE(text.find("Z INFO  lumivo::app] library folder "), std::string::npos) << text;
  EXPECT_EQ(app.stop(), 0);
}

TEST(Lumivo, BadEnvironmentStillStarts) {
  TempFolder dir("bad-env");
  Lumivo app({}, {{"ORV_OPEN_PROJECT", (dir.path() / "no.orvproj").string()},
                  {"ORV_AUTOPLAY", ""},
                  {"ORV_LOG_FILE", (dir.path() / "missing" / "x.log").string()},
                  {"SPDLOG_LEVEL", "\xff"}});
  ASSERT_TRUE(app.wait_state([](const State& s) { return s.window != 0; }));
  auto s = app.state();
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->mode, "Home");
  const auto* status = s->json.find("status");
  ASSERT_NE(status, nullptr);
  ASSERT_TRUE(std::holds_alternative<std::string>(status->data));
  EXPECT_TRUE(std::get<std::string>(status->data).starts_with("open " + (dir.path() / "no.orvproj").string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
  EXPECT_EQ(app.stop(), 0);
}

}  // namespace
