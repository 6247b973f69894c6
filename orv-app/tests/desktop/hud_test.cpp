// The countdown, the recording bar and the area picker in the App's real window on the test
// desktop: their windows, pictures against goldens, and what their buttons and keys do.
// The App runs in this process (in_process.hpp); a test drives the flow operations the home
// column and capture bar call.
#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../../orv-capture/tests/test_support.hpp"
#include "../app_test_support.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo;
using namespace lumivo::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string where(X& x, std::uint32_t window) {
  Geometry g = x.geometry(window);
  return fmt::format("{}x{} at ({}, {})", g.w, g.h, g.x, g.y);
}

bool wait_where(X& x, std::uint32_t window, const std::string& want, std::string& got) {
  return wait_until([&] {
    got = where(x, window);
    return got == want;
  });
}

// A user's click: the pointer rests on the point, the button is held for a moment.
void click(X& x, std::uint32_t window, int px, int py) {
  x.move(window, px, py);
  std::this_thread::sleep_for(100ms);
  x.press();
  std::this_thread::sleep_for(60ms);
  x.release();
  std::this_thread::sleep_for(60ms);
}

// Paints the image's box with a colour, in place of what changes from frame to frame.
Image masked(Image image, int x0, int y0, int w, int h) {
  for (int y = std::max(0, y0); y < std::min(image.height, y0 + h); ++y)
    for (int x = std::max(0, x0); x < std::min(image.width, x0 + w); ++x) {
      auto* p = &image.rgba[(static_cast<std::size_t>(y) * image.width + x) * 4];
      p[0] = 255, p[1] = 0, p[2] = 255, p[3] = 255;
    }
  return image;
}

// Waits for a screenshot of the window that satisfies pred; the last one taken.
std::optional<Image> shot_when(std::uint32_t window, const std::function<bool(const Image&)>& pred) {
  std::optional<Image> last;
  wait_until([&] {
    last = screenshot(window);
    return last && pred(*last);
  });
  return last;
}

std::size_t mode_of(InProcess& run) {
  std::size_t m = 99;
  run.on_ui([&](App& app, shell::Frame&) { m = app.mode.index(); });
  return m;
}

bool wait_mode(InProcess& run, std::size_t want) {
  return wait_until([&] { return mode_of(run) == want; });
}

std::vector<fs::path> takes(const fs::path& library) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(library, ec))
    if (e.path().extension() == ".orvproj") out.push_back(e.path());
  return out;
}

// A plain take: the display, no microphone, system audio or camera.
void plain_prefs(App& app, bool countdown) {
  app.prefs.use_mic = false;
  app.prefs.system_audio = false;
  app.prefs.use_camera = false;
  app.prefs.countdown = countdown;
  app.source = SourceKind::Display;
}

TEST(HudDesktop, CountdownWindowPictureAndCancelLink) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    run.on_ui([&](App& app, shell::Frame&) {
      plain_prefs(app, true);
      app.start_recording();
      // Time enough to look at it.
      std::get<phase::Countdown>(std::get<ActiveRecording>(app.mode.value).phase).deadline =
          std::chrono::steady_clock::now() + 120s;
    });
    std::string got;
    EXPECT_TRUE(wait_where(x, window, "260x236 at (830, 422)", got)) << got;
    // The ring and the number change every frame: masked.
    auto shot = shot_when(window, [](const Image& i) { return i.width == 260 && hex(i.at(130, 210)) == "#1C1C1E"; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(matches_golden(masked(*shot, 70, 22, 120, 120), "countdown"));

    click(x, window, 130, 204);  // "Cancel with Esc"
    EXPECT_TRUE(wait_mode(run, 0));
    EXPECT_TRUE(takes(library.path()).empty());
  }));
}

TEST(HudDesktop, RecordingBarStopDiscardRestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    auto capturing = [&] {
      return wait_until([&] {
        bool yes = false;
        run.on_ui([&](App& app, shell::Frame&) {
          auto* rec = std::get_if<ActiveRecording>(&app.mode.value);
          yes = rec != nullptr && std::holds_alternative<phase::Capturing>(rec->phase);
        });
        return yes;
      });
    };

    run.on_ui([&](App& app, shell::Frame&) {
      plain_prefs(app, false);
      app.start_recording();
    });
    ASSERT_TRUE(capturing());
    std::string got;
    EXPECT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    // The dot blinks and the time runs: masked.
    auto shot = shot_when(window, [](const Image& i) { return i.width == 236 && hex(i.at(211, 25)) == "#D93A30"; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(matches_golden(masked(*shot, 8, 0, 80, 50), "record-bar"));
    ASSERT_EQ(takes(library.path()).size(), 1u);

    // Stop: the take is saved and the quick share follows.
    click(x, window, 211, 25);
    EXPECT_TRUE(wait_mode(run, 4));
    ASSERT_EQ(takes(library.path()).size(), 1u);
    EXPECT_TRUE(fs::exists(takes(library.path())[0] / "project.json"));
    const fs::path saved = takes(library.path())[0];

    // Discard removes the take folder.
    run.on_ui([&](App& app, shell::Frame&) {
      app.mode.value.emplace<HomeMode>();
      app.start_recording();
    });
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    ASSERT_EQ(takes(library.path()).size(), 2u);
    click(x, window, 171, 25);
    EXPECT_TRUE(wait_mode(run, 0));
    EXPECT_TRUE(wait_until([&] { return takes(library.path()) == std::vector<fs::path>{saved}; }));

    // Restart with the countdown on: a new take at once, the preference kept.
    run.on_ui([&](App& app, shell::Frame&) { app.start_recording(); });
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    run.on_ui([&](App& app, shell::Frame&) { app.prefs.countdown = true; });
    const auto before = takes(library.path());
    std::this_thread::sleep_for(1100ms);  // take names count seconds
    click(x, window, 131, 25);
    EXPECT_TRUE(capturing());
    bool countdown = false;
    run.on_ui([&](App& app, shell::Frame&) { countdown = app.prefs.countdown; });
    EXPECT_TRUE(countdown);
    EXPECT_TRUE(wait_until([&] { return takes(library.path()).size() == before.size(); }));
    EXPECT_NE(takes(library.path()), before);  // the old take went, a new one came
    run.on_ui([&](App& app, shell::Frame&) { app.stop_recording(); });
    EXPECT_TRUE(wait_mode(run, 4));
  }));
}

TEST(HudDesktop, SavingShowsItsSpinner) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  std::promise<orv::Result<FinishedTake>> never;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    run.on_ui([&](App& app, shell::Frame&) {
      ActiveRecording rec;
      rec.phase = phase::Saving{never.get_future(), {}};
      app.mode.value = std::move(rec);
    });
    std::string got;
    EXPECT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    auto shot = shot_when(window, [](const Image& i) { return i.width == 236; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(matches_golden(masked(*shot, 14, 10, 22, 30), "record-bar-saving"));  // the spinner turns
    run.on_ui([&](App& app, shell::Frame&) { app.mode.value.emplace<HomeMode>(); });
  }));
  never.set_value(orv::fail("not saved"));
}

TEST(HudDesktop, FailureShowsTheErrorAndItsCloseReturnsHome) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir root;
  write_text(root / "file", "not a folder");
  InProcess run(root / "file" / "library");  // no folder can be made below a regular file, not even as root
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    run.on_ui([&](App& app, shell::Frame&) {
      plain_prefs(app, false);
      app.start_recording();
    });
    std::string text;
    EXPECT_TRUE(wait_until([&] {
      run.on_ui([&](App& app, shell::Frame&) {
        auto* rec = std::get_if<ActiveRecording>(&app.mode.value);
        if (rec != nullptr)
          if (auto* f = std::get_if<phase::Failed>(&rec->phase)) text = f->text;
      });
      return !text.empty();
    }));
    EXPECT_TRUE(text.starts_with("create project folder: ")) << text;
    std::string got;
    EXPECT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    x.move(window, 120, 80);  // the pointer off the bar
    std::this_thread::sleep_for(300ms);
    auto shot = shot_when(window, [](const Image& i) { return i.width == 236; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(matches_golden(*shot, "record-bar-failed"));
    click(x, window, 211, 25);
    EXPECT_TRUE(wait_mode(run, 0));
  }));
}

}  // namespace
