// Screen lists and captures on the test desktop (scripts/desktop-harness: Xvfb 1920x1080,
// jwm). Each test paints with its own test window at its own place, so tests may run
// side by side on the one display.
#include "support.hpp"

#include <orv/capture/clock.hpp>
#include <orv/capture/screen.hpp>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace orv::capture {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orv::test::Child;

// Works on the capture layer directly: a test fills a ScreenHandler, record() runs it and finishes
// the file, and the result is read back through ffprobe and decoded pixels.
class DesktopScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "needs the test desktop (scripts/desktop-harness)";
    // Set in the environment, so child processes started by a test inherit it as well.
    setenv("ORV_SOFTWARE_ENCODER", "1", 1);
    // Pid and test name together give each test its own folder, also when several test processes
    // run at once.
    dir_ = fs::temp_directory_path() / ("orv-desktop-screen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // GoogleTest calls TearDown after a skip in SetUp too; dir_ is still empty then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }

  // Starts the test window program and returns once it printed "ready". The window lives as long
  // as the returned Child, whose destructor kills the process, so the caller must keep the pointer
  // while it needs the picture.
  static std::unique_ptr<Child> window(std::vector<std::string> args) {
    args.insert(args.begin(), ORV_TEST_WINDOW_BIN);
    auto child = std::make_unique<Child>(args);
    EXPECT_TRUE(child->started());
    EXPECT_TRUE(child->wait_for_line("ready"));
    std::this_thread::sleep_for(200ms);  // let the window manager settle it
    return child;
  }

  static DisplayInfo display() {
    auto ds = screen::list_displays();
    EXPECT_TRUE(ds && !ds->empty());
    return ds && !ds->empty() ? ds->front() : DisplayInfo{};
  }

  // Records `item` for `seconds` and finishes the file; returns the handler's state.
  static std::shared_ptr<SharedScreenHandler> record(const CaptureItem& item, ScreenHandler h,
                                                     std::chrono::milliseconds length,
                                                     const std::function<void()>& midway = {}) {
    // The handler moves into the capture here; from now on it is reached through
    // capture->handler(), under its mutex.
    auto capture = screen::start_capture(item, std::move(h));
    EXPECT_TRUE(capture) << capture.error().to_string();
    if (!capture) return nullptr;
    if (midway) {
      std::this_thread::sleep_for(length / 2);
      midway();
      std::this_thread::sleep_for(length / 2);
    } else {
      std::this_thread::sleep_for(length);
    }
    auto shared = capture->handler();
    std::int64_t stop_tick = 0;
    {
      std::lock_guard lock(shared->mutex);
      const std::int64_t first = shared->handler.first_frame->load();
      // The clock counts 10'000 ticks per millisecond, so 3000 ms add 30'000'000 ticks. The sleep
      // above began before the first frame was known; the loop below waits out the rest, with the
      // mutex released.
      stop_tick = first + length.count() * 10'000;  // the take's length from its first frame
    }
    while (clock::now() < stop_tick) std::this_thread::sleep_for(1ms);
    // The capture is stopped before the writer is taken out of the handler, so that the file is
    // finished after the recording has ended.
    auto stopped = capture->stop();
    EXPECT_TRUE(stopped) << stopped.error().to_string();
    std::lock_guard lock(shared->mutex);
    auto& handler = shared->handler;
    EXPECT_FALSE(handler.error) << *handler.error;
    EXPECT_TRUE(handler.writer);
    if (handler.writer) {
      // A first_frame of 0 means that no frame arrived, which finish is told through its first
      // argument. It consumes the writer, so the moved-from object is dropped right after.
      auto finished = std::move(*handler.writer).finish(handler.first_frame->load() != 0, stop_tick);
      EXPECT_TRUE(finished) << finished.error().to_string();
      handler.writer.reset();
    }
    return shared;
  }

  // Allows 4 steps of difference per channel, because the encoding is lossy and the colour values
  // are rounded.
  static void expect_colour(const fs::path& file, int frame, int x, int y, orv::test::Yuv want) {
    auto got = orv::test::decoded_pixel(file, frame, x, y);
    ASSERT_TRUE(got) << file;
    EXPECT_NEAR(got->y, want.y, 4) << "at " << x << "," << y;
    EXPECT_NEAR(got->u, want.u, 4) << "at " << x << "," << y;
    EXPECT_NEAR(got->v, want.v, 4) << "at " << x << "," << y;
  }

  fs::path dir_;
};

TEST_F(DesktopScreen, ListsTheXvfbMonitorAsThePrimaryDisplay) {
  auto ds = screen::list_displays();
  ASSERT_TRUE(ds) << ds.error().to_string();
  ASSERT_EQ(ds->size(), 1u);
  const DisplayInfo& d = ds->front();
  EXPECT_EQ(d.name, "Display 1");
  EXPECT_EQ(d.id, "screen");
  EXPECT_EQ(d.index, 1u);
  EXPECT_EQ(d.width, 1920u);
  EXPECT_EQ(d.height, 1080u);
  EXPECT_EQ(d.refresh_hz, 60u);  // Xvfb reports 0 Hz
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.y, 0);
  EXPECT_TRUE(d.primary);
}

TEST_F(DesktopScreen, DisplayStillIsRgbaWithOpaqueAlpha) {
  auto painter = window({"--rgb", "00C8FF", "--geometry", "40x40+1700+40", "--override"});
  auto still = screen::grab_display(display());
  ASSERT_TRUE(still);
  // 1920 x 1080 pixels of 4 bytes each.
  EXPECT_EQ(still->pixels.size(), 8'294'400u);
  bool opaque = true;
  // Alpha is the fourth byte of each pixel: 3, 7, 11 and so on. One flag gathers the result, which
  // spares an assertion for each of two million pixels.
  for (std::size_t i = 3; i < still->pixels.size(); i += 4) opaque = opaque && still->pixels[i] == 255;
  EXPECT_TRUE(opaque);
  // Pixel (1720, 60) is the middle of the 40x40 window at (1700, 40). Its three colour bytes all
  // differ, so a swapped red and blue would be noticed.
  const std::size_t at = (std::size_t{60} * 1920 + 1720) * 4;
  EXPECT_EQ(still->pixels[at], 0x00);
  EXPECT_EQ(still->pixels[at + 1], 0xC8);
  EXPECT_EQ(still->pixels[at + 2], 0xFF);
  DisplayInfo empty = display();
  empty.width = 0;
  EXPECT_FALSE(screen::grab_display(empty));
}

TEST_F(DesktopScreen, RecordsTheDisplayAtThirtyFps) {
  auto painter = window({"--rgb", "FF0000", "--geometry", "300x200+1200+700", "--override"});
  const fs::path file = dir_ / "screen.mp4";
  const DisplayInfo d = display();
  ScreenHandler h;
  h.output_path = file;
  h.fps = 30;
  h.pacing = screen::make_pacing(30);
  h.fixed_size = true;
  // Clearing the lowest bit rounds down to an even size: 1081 would become 1080, while 1920 stays.
  h.width = d.width & ~1u;
  h.height = d.height & ~1u;
  auto shared = record(CaptureItem{CaptureItem::Kind::Display, d, 0}, std::move(h), 3000ms);
  ASSERT_TRUE(shared);

  auto probe = orv::test::ffprobe(file);
  EXPECT_EQ(probe["codec_name"], "h264");
  EXPECT_EQ(probe["profile"], "High");
  EXPECT_EQ(probe["width"], "1920");
  EXPECT_EQ(probe["height"], "1080");
  EXPECT_NEAR(std::atof(probe["duration"].c_str()), 3.0, 0.15);
  // Three seconds at 30 fps make 90 frames; five may be missing.
  EXPECT_GE(std::atoi(probe["nb_read_frames"].c_str()), 85);
  // Frame 45 is about 1.5 s into the take, and (1350, 800) is the centre of the red window. Pure
  // red becomes Y 63, U 102, V 240.
  expect_colour(file, 45, 1350, 800, orv::test::bt709(255, 0, 0));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->handler.frame_size->size, (std::pair<std::uint32_t, std::uint32_t>{1920, 1080}));
  EXPECT_GT(shared->handler.last_frame->load(), shared->handler.first_frame->load());
}

TEST_F(DesktopScreen, AreaInTheCornerIsCroppedToSixteenPixels) {
  // The area (1910, 1070, 100, 100) settles at a 16x16 capture at (1904, 1064).
  auto painter = window({"--rgb", "00FF00", "--geometry", "16x16+1904+1064", "--override"});
  const fs::path file = dir_ / "screen.mp4";
  ScreenHandler h;
  h.output_path = file;
  h.fps = 30;
  h.pacing = screen::make_pacing(30);
  h.fixed_size = true;
  h.width = 16;
  h.height = 16;
  h.crop_x = 1904;
  h.crop_y = 1064;
  ASSERT_TRUE(record(CaptureItem{CaptureItem::Kind::Display, display(), 0}, std::move(h), 1000ms));
  auto probe = orv::test::ffprobe(file);
  EXPECT_EQ(probe["width"], "16");
  EXPECT_EQ(probe["height"], "16");
  // The green window covers exactly the captured square, so a crop shifted by even one pixel would
  // bring another colour into a corner.
  for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}}) {
    expect_colour(file, 10, x, y, orv::test::bt709(0, 255, 0));
  }
}

TEST_F(DesktopScreen, WindowIsListedAndCapturedAndKeepsItsSizeThroughAResize) {
  // The title has spaces at both ends, and the list must return it trimmed. The resize after 1500
  // ms falls inside the 3 s recording.
  auto client = window({"--title", "  Orv Capture Test ", "--rgb", "0000FF", "--geometry", "320x240+600+300",
                        "--resize", "400x300", "--after-ms", "1500"});
  std::optional<WindowInfo> listed;
  for (auto& w : screen::list_windows()) {
    if (w.title == "Orv Capture Test") listed = w;
  }
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->process, "orv-test-window");

  const fs::path file = dir_ / "screen.mp4";
  // Neither fixed_size nor a width and height is set, unlike in the display tests: the size has to
  // come from the window itself.
  ScreenHandler h;
  h.output_path = file;
  h.fps = 30;
  h.pacing = screen::make_pacing(30);
  auto shared = record(CaptureItem{CaptureItem::Kind::Window, {}, listed->window}, std::move(h), 3000ms);
  ASSERT_TRUE(shared);
  // The line was printed during the recording and has waited in the pipe since, so a short limit
  // is enough.
  EXPECT_TRUE(client->wait_for_line("resized", 1000ms));

  auto probe = orv::test::ffprobe(file);
  EXPECT_EQ(probe["width"], "320");
  EXPECT_EQ(probe["height"], "240");
  EXPECT_GE(std::atoi(probe["nb_read_frames"].c_str()), 80);  // frames kept coming after the resize
  expect_colour(file, 10, 160, 120, orv::test::bt709(0, 0, 255));
  // Frame 80 is about 2.7 s in, well after the resize, and frame 10 well before it. With exactly
  // 80 frames, the last one is taken.
  expect_colour(file, 80, 160, 120, orv::test::bt709(0, 0, 255));
  std::lock_guard lock(shared->mutex);
  EXPECT_EQ(shared->handler.frame_size->size, (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
}

TEST_F(DesktopScreen, OwnWindowsAreNotListed) {
  // A window of this process, managed by the window manager like any other.
  int screen_number = 0;
  // The connection must stay open until the list was read, because the X server destroys a
  // client's windows when it disconnects.
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t own = xcb_generate_id(c);
  const std::uint32_t bg = 0x808080;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, own, s->root, 50, 600, 300, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    s->root_visual, XCB_CW_BACK_PIXEL, &bg);
  const std::string title = "Orv Own Window";
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                      static_cast<std::uint32_t>(title.size()), title.data());
  // 11 is the length of the atom's name. The reply is allocated by xcb and has to be freed by the
  // caller.
  auto* pid_atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
  const std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
  std::free(pid_atom);
  xcb_map_window(c, own);
  // xcb buffers requests; without the flush the window might not exist yet when the list is read.
  xcb_flush(c);
  // Serves as the counter-check: an empty list would also lack the own window. Waiting for this
  // one gives the window manager time for the first as well.
  auto other = window({"--title", "Orv Other Window", "--geometry", "300x200+400+600"});

  bool own_listed = false, other_listed = false;
  for (auto& w : screen::list_windows()) {
    // Matched by id or by title, so that the window is also found if it is listed under another
    // id.
    own_listed = own_listed || w.window == own || w.title == title;
    other_listed = other_listed || w.title == "Orv Other Window";
  }
  EXPECT_TRUE(other_listed);
  EXPECT_FALSE(own_listed);
  screen::exclude_own_windows(true);  // a no-op on X11
  xcb_disconnect(c);
}

TEST_F(DesktopScreen, KilledRecordingLeavesAPlayableFile) {
  const fs::path file = dir_ / "screen.mp4";
  Child recorder({ORV_TEST_RECORD_BIN, file.string(), "30"});
  ASSERT_TRUE(recorder.started());
  ASSERT_TRUE(recorder.wait_for_line("recording"));
  std::this_thread::sleep_for(3s);
  // SIGKILL leaves the program no chance to finish its file, so what plays was written during the
  // recording. The call also reaps the child, so ffprobe reads a file that no longer grows.
  recorder.kill(SIGKILL);
  auto probe = orv::test::ffprobe(file);
  EXPECT_EQ(probe["codec_name"], "h264");
  // The limits lie below the 3 s of recording, since the last stretch before the kill may be lost.
  EXPECT_GE(std::atof(probe["duration"].c_str()), 2.0);
  EXPECT_GE(std::atoi(probe["nb_read_frames"].c_str()), 60);
}

}  // namespace
}  // namespace orv::capture
