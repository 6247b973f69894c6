// The countdown, the recording bar and the area picker in the App's real window on the test
// desktop: their windows, pictures against goldens, and what their buttons and keys do.
// The App runs in this process (in_process.hpp); a test drives the flow operations the home
// column and capture bar call.
#include <X11/keysym.h>
#include <imgui_internal.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../../../orv-capture/tests/test_support.hpp"
#include "../app_test_support.hpp"
#include "desktop_support.hpp"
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

// Four colour blocks over the whole display, split at (480, 330), under every other window.
constexpr std::uint32_t kBlocks[4] = {0xD04040, 0x40B040, 0x3050D0, 0xE0C030};  // TL, TR, BL, BR
void paint_blocks(X& x) {
  xcb_connection_t* c = x.connection();
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t back = xcb_generate_id(c);
  const std::uint32_t vals[] = {0x000000, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, back, x.root(), 0, 0, 1920, 1080, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, vals);
  const int xs[2] = {0, 480}, ws[2] = {480, 1440}, ys[2] = {0, 330}, hs[2] = {330, 750};
  for (int i = 0; i < 4; ++i) {
    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t px[] = {kBlocks[i]};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, back, static_cast<std::int16_t>(xs[i % 2]),
                      static_cast<std::int16_t>(ys[i / 2]), static_cast<std::uint16_t>(ws[i % 2]),
                      static_cast<std::uint16_t>(hs[i / 2]), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL, px);
    xcb_map_window(c, w);
  }
  xcb_map_window(c, back);
  const std::uint32_t below[] = {XCB_STACK_MODE_BELOW};
  xcb_configure_window(c, back, XCB_CONFIG_WINDOW_STACK_MODE, below);
  x.sync();
}

void focus(X& x, std::uint32_t window) {
  xcb_set_input_focus(x.connection(), XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  x.sync();
  std::this_thread::sleep_for(100ms);
}

// Whether the last frame showed a tooltip.
bool tooltip_shown(InProcess& run) {
  bool shown = false;
  run.on_ui([&](App&, shell::Frame&) {
    const ImGuiWindow* w = ImGui::FindWindowByName("##Tooltip_00");
    shown = w != nullptr && w->Active;
  });
  return shown;
}

// Pixels of the box that have exactly this colour.
int count_colour(const Image& image, int x0, int y0, int w, int h, const std::string& colour) {
  int n = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) n += hex(image.at(x, y)) == colour ? 1 : 0;
  return n;
}

// The capture bar over Home; with `pick`, its area picker opened as key 3 does.
void show_bar(InProcess& run, bool pick) {
  run.on_ui([&](App& app, shell::Frame&) {
    plain_prefs(app, false);
    SourceBarMode bar;
    bar.back = std::make_unique<AppMode>(AppMode{HomeMode{}});
    app.mode.value = std::move(bar);
    if (pick) app.pick_area();
  });
}
void pick_from_bar(InProcess& run) { show_bar(run, true); }

// Waits for the picker over the display with the still of the blocks under its shade.
bool picker_shown(X& x, std::uint32_t window) {
  std::string got;
  if (!wait_where(x, window, "1920x1080 at (0, 0)", got)) return false;
  return shot_when(window,
                   [](const Image& i) {
                     auto p = i.at(100, 100);
                     return i.width == 1920 && p[0] > p[1] + 30;
                   })
      .has_value();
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

    user_click(x, window, 130, 204);  // "Cancel with Esc"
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

    // Hovering stop shows it with its shortcut.
    x.move(window, 211, 25);
    ASSERT_TRUE(wait_until([&] { return tooltip_shown(run); }));
    std::this_thread::sleep_for(100ms);
    auto tip = screenshot(window);
    ASSERT_TRUE(tip);
    EXPECT_TRUE(matches_golden(masked(*tip, 8, 0, 80, 50), "record-bar-stop-tip"));

    // Stop: the take is saved and the quick share follows.
    user_click(x, window, 211, 25);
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
    user_click(x, window, 171, 25);
    EXPECT_TRUE(wait_mode(run, 0));
    EXPECT_TRUE(wait_until([&] { return takes(library.path()) == std::vector<fs::path>{saved}; }));

    // Restart with the countdown on: a new take at once, the preference kept.
    run.on_ui([&](App& app, shell::Frame&) { app.start_recording(); });
    ASSERT_TRUE(capturing());
    ASSERT_TRUE(wait_where(x, window, "236x50 at (842, 934)", got)) << got;
    run.on_ui([&](App& app, shell::Frame&) { app.prefs.countdown = true; });
    const auto before = takes(library.path());
    std::this_thread::sleep_for(1100ms);  // take names count seconds
    user_click(x, window, 131, 25);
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
    auto shot = shot_when(window, [](const Image& i) { return i.width == 236 && hex(i.at(200, 40)) == "#1C1C1E"; });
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
    auto shot = shot_when(window, [](const Image& i) { return i.width == 236 && hex(i.at(120, 45)) == "#1C1C1E"; });
    ASSERT_TRUE(shot);
    EXPECT_TRUE(matches_golden(*shot, "record-bar-failed"));
    user_click(x, window, 211, 25);
    EXPECT_TRUE(wait_mode(run, 0));
  }));
}

// The capture bar is a floating panel: a source tab's key still shows as its hover text.
TEST(HudDesktop, CaptureBarTabShowsItsKeyOnHover) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    show_bar(run, false);
    std::string got;
    ASSERT_TRUE(wait_where(x, window, "810x64 at (555, 920)", got)) << got;
    x.move(window, 103, 32);  // the display tab
    EXPECT_TRUE(wait_until([&] { return tooltip_shown(run); }, 3s));
  }));
}

TEST(HudDesktop, AreaPickerDragRecordsTheArea) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  paint_blocks(x);
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    pick_from_bar(run);
    ASSERT_TRUE(picker_shown(x, window));
    EXPECT_TRUE(has_state(x, window, "_NET_WM_STATE_ABOVE"));

    x.move(window, 300, 200);
    std::this_thread::sleep_for(100ms);
    x.press();
    std::this_thread::sleep_for(100ms);  // a frame sees the press where it happened
    for (int i = 1; i <= 10; ++i) {
      x.move(window, 300 + 40 * i, 200 + 30 * i);
      std::this_thread::sleep_for(30ms);
    }
    std::this_thread::sleep_for(300ms);
    auto held = screenshot(window);
    ASSERT_TRUE(held);
    EXPECT_EQ(count_colour(*held, 375, 510, 250, 40, "#D93A30"), 0) << "buttons while the button is held";
    x.release();
    auto after = shot_when(window, [](const Image& i) { return count_colour(i, 375, 510, 250, 40, "#D93A30") > 0; });
    ASSERT_TRUE(after);
    // The display's bottom holds the window manager's tray with its clock: left out.
    EXPECT_TRUE(matches_golden(crop(*after, 0, 0, 1920, 1000), "area-picker"));

    focus(x, window);
    x.key(XK_Return);
    ASSERT_TRUE(wait_mode(run, 3));
    AreaRect area;
    run.on_ui([&](App& app, shell::Frame&) { area = app.area.value_or(AreaRect{}); });
    EXPECT_EQ(area, (AreaRect{300, 200, 400, 300}));
    std::this_thread::sleep_for(1500ms);
    run.on_ui([&](App& app, shell::Frame&) { app.stop_recording(); });
    ASSERT_TRUE(wait_mode(run, 4));
    const auto made = takes(library.path());
    ASSERT_EQ(made.size(), 1u);
    const fs::path video = made[0] / "screen.mp4";
    EXPECT_EQ(orv::test::output_of({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                                    "stream=width,height", "-of", "csv=p=0", video.string()})
                  .value_or("<ffprobe failed>"),
              "400,300\n");
    // The centre pixel of the last frame is the colour painted at (500, 350).
    const auto px =
        orv::test::output_of({"ffmpeg", "-v", "error", "-sseof", "-0.4", "-i", video.string(), "-frames:v", "1", "-vf",
                              "format=rgb24,crop=2:2:200:150", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    ASSERT_TRUE(px && px->size() == 12);
    const std::uint32_t want = kBlocks[3];
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(static_cast<unsigned char>((*px)[ch]), (want >> (16 - 8 * ch)) & 0xFF, 24) << "channel " << ch;
  }));
}

TEST(HudDesktop, AreaPickerClickEscapeAndReturn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
  lumivo::test::TempDir library;
  InProcess run(library.path());
  X x;
  paint_blocks(x);
  ASSERT_TRUE(run.run([&] {
    ASSERT_TRUE(wait_until([&] { return run.window() != 0 && viewable(x, run.window()); }));
    const std::uint32_t window = run.window();
    pick_from_bar(run);
    ASSERT_TRUE(picker_shown(x, window));

    // A click without movement: no selection, no buttons, and Enter does nothing.
    user_click(x, window, 600, 400);
    std::this_thread::sleep_for(300ms);
    auto shot = screenshot(window);
    ASSERT_TRUE(shot);
    EXPECT_EQ(count_colour(*shot, 0, 100, 1920, 900, "#D93A30"), 0);
    focus(x, window);
    x.key(XK_Return);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(mode_of(run), 2u);
    bool selected = true;
    run.on_ui([&](App& app, shell::Frame&) { selected = std::get<AreaPick>(app.mode.value).selection.has_value(); });
    EXPECT_FALSE(selected);

    // Escape: back to the capture bar, which keeps its return to Home.
    x.key(XK_Escape);
    ASSERT_TRUE(wait_mode(run, 1));
    bool back_home = false;
    run.on_ui([&](App& app, shell::Frame&) {
      const auto& bar = std::get<SourceBarMode>(app.mode.value);
      back_home = bar.back && bar.back->index() == 0;
    });
    EXPECT_TRUE(back_home);

    // Opened from the home column's "Select area" (the Area source without an area): Escape returns Home.
    run.on_ui([&](App& app, shell::Frame&) {
      app.mode.value.emplace<HomeMode>();
      app.source = SourceKind::Area;
      app.area.reset();
      app.start_recording();
    });
    ASSERT_TRUE(picker_shown(x, window));
    focus(x, window);
    x.key(XK_Escape);
    EXPECT_TRUE(wait_mode(run, 0));
    EXPECT_TRUE(takes(library.path()).empty());
  }));
}

}  // namespace
