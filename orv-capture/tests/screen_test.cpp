/*
 * Tests screen capture from the arithmetic up to the running thread. The rules for pacing,
 * bitrate, pixel layouts, displays and windows are checked on plain structs, without an X server.
 * ScreenHandler is then fed frames by hand and encodes them into a scratch folder. At the end
 * start_capture runs a thread that takes frames from a fake source and passes them through the
 * same handler, which the test reads under its mutex. Frame times are ticks of 100 ns.
 */
#include <orv/capture/clock.hpp>
#include <orv/capture/screen.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

namespace orv::capture {
namespace {

namespace fs = std::filesystem;

// A frame may come early by an eighth of the interval, 333,333 / 8 = 41,666 ticks. With the next
// one due at 1,333,333 the limit is 1,291,667, so 1,290,000 is refused and 1,300,000 is taken.
TEST(ScreenPacing, TakesFramesOnTheGridWithAnEighthOfTolerance) {
  Pacing p = screen::make_pacing(30);
  EXPECT_EQ(p.interval, 333'333);
  // The smallest value stands for "no frame yet" and makes the first frame due whatever its time
  // is.
  EXPECT_EQ(p.next_due, std::numeric_limits<std::int64_t>::min());
  struct Step {
    std::int64_t t;
    bool taken;
    std::int64_t next_due;
  } steps[] = {
      {1'000'000, true, 1'333'333},   // first frame
      {1'290'000, false, 1'333'333},  // below 1,333,333 - 41,666
      {1'300'000, true, 1'666'666},   // early within the tolerance: along the grid
      {1'666'666, true, 1'999'999},
  };
  for (auto s : steps) {
    EXPECT_EQ(screen::pace(p, s.t), s.taken) << s.t;
    // A refused frame leaves the grid alone. One taken early moves it by one interval from the due
    // time, 1,333,333 + 333,333 = 1,666,666, and not from the frame's own time, so small errors do
    // not add up.
    EXPECT_EQ(p.next_due, s.next_due) << s.t;
  }
  // A gap of a whole interval or more restarts the grid at the frame.
  Pacing q = screen::make_pacing(30);
  ASSERT_TRUE(screen::pace(q, 1'000'000));
  ASSERT_TRUE(screen::pace(q, 1'300'000));
  // The frame was due at 1,666,666 and comes 433,334 ticks late, more than one interval. The grid
  // restarts at 2,100,000 + 333,333 = 2,433,333, which avoids a burst of frames to catch up.
  EXPECT_TRUE(screen::pace(q, 2'100'000));
  EXPECT_EQ(q.next_due, 2'433'333);
  // The same time twice: the second is early.
  EXPECT_FALSE(screen::pace(q, 2'100'000));
}

TEST(ScreenPacing, FpsZeroCountsAsOneAndExtremeTimesDoNotOverflow) {
  EXPECT_EQ(screen::make_pacing(0).interval, 10'000'000);
  EXPECT_EQ(screen::make_pacing(1).interval, 10'000'000);
  EXPECT_EQ(screen::make_pacing(60).interval, 166'666);
  Pacing p = screen::make_pacing(30);
  // Subtracting the tolerance from the "no frame yet" value would already overflow, so the
  // comparison has to allow for it.
  EXPECT_TRUE(screen::pace(p, std::numeric_limits<std::int64_t>::min() + 5));  // first frame, any time
  EXPECT_EQ(p.next_due, std::numeric_limits<std::int64_t>::min() + 5 + 333'333);
  // The distance from the previous due time does not fit a signed 64-bit number. The time is
  // chosen so that adding one interval lands exactly on the largest value.
  EXPECT_TRUE(screen::pace(p, std::numeric_limits<std::int64_t>::max() - 333'333));  // a huge gap restarts
  EXPECT_EQ(p.next_due, std::numeric_limits<std::int64_t>::max());
}

// Whole microseconds, rounded down: 1,000,000 / 60 = 16,666. A rate of 0 is treated as 1.
TEST(ScreenPacing, MinUpdateInterval) {
  struct Case {
    std::uint32_t fps;
    std::int64_t us;
  } cases[] = {{0, 1'000'000}, {1, 1'000'000}, {2, 500'000}, {30, 33'333}, {60, 16'666}};
  for (auto c : cases) EXPECT_EQ(screen::min_update_interval_us(c.fps), c.us) << c.fps;
}

// The rate is a fifth of a bit per pixel and frame: 1920 × 1080 × 30 / 5 = 12,441,600. The result
// is held between 8,000,000 and 80,000,000, so a 16 × 16 area is raised to the lower bound. The
// last case multiplies to almost 2^96, more than 64 bits hold, and must still end at the upper
// bound.
TEST(ScreenBitrate, ScalesWithRateAndSizeWithinTheClamp) {
  struct Case {
    std::uint32_t fps, w, h, bits;
  } cases[] = {
      {30, 1920, 1080, 12'441'600}, {60, 1920, 1080, 24'883'200},  {30, 16, 16, 8'000'000},
      {0, 1920, 1080, 8'000'000},   {240, 3840, 2160, 80'000'000}, {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 80'000'000},
  };
  for (auto c : cases) EXPECT_EQ(screen::bitrate_for(c.fps, c.w, c.h), c.bits) << c.fps << " " << c.w << "x" << c.h;
}

TEST(ScreenPixels, OnlyEightBitBgrxTrueColorIsCaptured) {
  // Blue sits in the lowest mask and the least significant byte comes first, so a pixel lies in
  // memory as blue, green, red and one spare byte. That is the order in which frames are passed on
  // as Bgra.
  const PixelLayout bgrx{24, 32, true, 8, 0xFF0000, 0xFF00, 0xFF, true};
  // Copies the accepted layout and changes one property, so a refused case can fail for that
  // property alone.
  auto with = [&](auto change) {
    PixelLayout l = bgrx;
    change(l);
    return l;
  };
  struct Case {
    std::string name;
    PixelLayout layout;
    bool ok;
  } cases[] = {
      {"24-bit", bgrx, true},
      {"32-bit", with([](PixelLayout& l) { l.depth = 32; }), true},
      // Xvfb -screen 0 WxHx16: 5-6-5 bits in 16-bit pixels.
      {"16-bit", {16, 16, true, 6, 0xF800, 0x07E0, 0x001F, true}, false},
      {"30-bit", {30, 32, true, 10, 0x3FF00000, 0xFFC00, 0x3FF, true}, false},
      {"packed 24-bit pixels", with([](PixelLayout& l) { l.bits_per_pixel = 24; }), false},
      {"red and blue swapped", with([](PixelLayout& l) { std::swap(l.red_mask, l.blue_mask); }), false},
      {"DirectColor", with([](PixelLayout& l) { l.true_color = false; }), false},
      {"most significant byte first", with([](PixelLayout& l) { l.lsb_first = false; }), false},
      {"8-bit PseudoColor", {8, 8, false, 8, 0, 0, 0, true}, false},
  };
  for (const auto& c : cases) {
    auto r = screen::check_pixel_layout(c.layout);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!r) {
      // The message names the depth whatever property was refused, so a 24-bit display with
      // swapped colours also reads "unsupported display depth 24".
      EXPECT_EQ(r.error().to_string(),
                fmt::format("unsupported display depth {}: only 24-bit and 32-bit TrueColor displays with 8-bit "
                            "channels can be captured",
                            c.layout.depth))
          << c.name;
    }
  }
}

// Size and refresh rate are the same throughout, so only index, position, primary flag and name
// can influence the result.
MonitorFacts monitor(std::uint64_t index, std::int32_t x, std::int32_t y, bool primary, std::string name = "") {
  return MonitorFacts{"M" + std::to_string(index), index, std::move(name), 1920, 1080, 60, x, y, primary};
}

std::vector<std::uint64_t> indices(const std::vector<DisplayInfo>& ds) {
  std::vector<std::uint64_t> out;
  for (auto& d : ds) out.push_back(d.index);
  return out;
}

// The primary display leads and the others follow by index. If no monitor is flagged, the one at
// 0, 0 is taken; if there is none there either, the first in the list. That is why index 3 comes
// before index 1 in the third case.
TEST(ScreenDisplays, PrimaryFirstThenByIndex) {
  struct Case {
    std::vector<MonitorFacts> monitors;
    std::vector<std::uint64_t> order;
    std::uint64_t primary;
  } cases[] = {
      {{monitor(2, 0, 0, true), monitor(1, 1920, 0, false)}, {2, 1}, 2},
      {{monitor(3, 1920, 0, false), monitor(1, -1920, 0, false), monitor(2, 0, 0, false)}, {2, 1, 3}, 2},  // (0,0)
      {{monitor(3, 1920, 0, false), monitor(1, 3840, 0, false)}, {3, 1}, 3},  // none at (0,0): the first
      {{monitor(1, 0, 0, false)}, {1}, 1},                                    // Xvfb
  };
  for (auto& c : cases) {
    std::vector<DisplayInfo> ds;
    for (auto& m : c.monitors) ds.push_back(*screen::display_info(m));
    auto ordered = screen::order_displays(ds);
    EXPECT_EQ(indices(ordered), c.order);
    ASSERT_FALSE(ordered.empty());
    // The flag has to be set on the result even when no monitor carried it, and on one display
    // only.
    EXPECT_TRUE(ordered[0].primary);
    EXPECT_EQ(ordered[0].index, c.primary);
    EXPECT_EQ(std::count_if(ordered.begin(), ordered.end(), [](auto& d) { return d.primary; }), 1);
  }
}

// A name that is empty, blank or not valid UTF-8 is replaced by "Display" and the index. A refresh
// rate of 0 becomes 60, so later arithmetic does not meet a zero rate.
TEST(ScreenDisplays, NamesRefreshAndIdentity) {
  struct Case {
    MonitorFacts m;
    std::string name;
    std::uint32_t refresh;
  } cases[] = {
      {monitor(2, 0, 0, false, ""), "Display 2", 60},
      {monitor(2, 0, 0, false, "  \t"), "Display 2", 60},
      {monitor(1, 0, 0, false, "DELL U2720Q"), "DELL U2720Q", 60},
      {monitor(3, 0, 0, false, "\xFF\xFEtv"), "Display 3", 60},                      // not text
      {MonitorFacts{"screen", 1, "", 1920, 1080, 0, 0, 0, false}, "Display 1", 60},  // Xvfb reports 0 Hz
      {MonitorFacts{"DP-1", 1, "", 2560, 1440, 144, 0, 0, false}, "Display 1", 144},
  };
  for (auto& c : cases) {
    auto d = screen::display_info(c.m);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->name, c.name);
    EXPECT_EQ(d->refresh_hz, c.refresh);
    EXPECT_EQ(d->id, c.m.id);
    EXPECT_EQ(d->width, c.m.width);
  }
  // A monitor without an area is switched off and gives no display at all.
  EXPECT_FALSE(screen::display_info(MonitorFacts{"off", 1, "", 0, 0, 0, 0, 0, false}));
}

TEST(ScreenDisplays, EdidMonitorName) {
  std::vector<std::uint8_t> edid(128, 0);
  // Descriptor 2 (offset 72) holds the monitor name, padded after the line feed.
  const std::uint8_t name[] = {0, 0, 0, 0xFC, 0, 'D', 'E', 'L', 'L', ' ', 'U', '2', '7', '\n', ' ', ' ', ' ', ' '};
  std::copy(std::begin(name), std::end(name), edid.begin() + 72);
  EXPECT_EQ(screen::edid_monitor_name(edid), "DELL U27");
  // The name ends at byte 89 and would fit into these 100 bytes, but a block shorter than 128
  // bytes is refused as a whole.
  EXPECT_EQ(screen::edid_monitor_name(std::span(edid).first(100)), "");  // truncated block
  edid[75] = 0xFF;                                                       // serial number, not a name
  EXPECT_EQ(screen::edid_monitor_name(edid), "");
}

// Passes each of the filters, so a case that changes one fact shows the effect of that fact. The
// title has white space around it, which the listing must trim.
WindowFacts good_window() {
  WindowFacts w;
  w.window = 0x400001;
  w.viewable = true;
  w.geometry_ok = true;
  w.title = "  Editor — notes.txt \t";
  w.pid = 4242;
  w.frame_width = 640;
  w.frame_height = 480;
  w.process = "gedit";
  return w;
}

// A window is left out if it cannot be seen, has no readable title, belongs to the recorder's own
// process or measures less than 64 pixels on either side. A missing process name or process id is
// not a reason to hide it.
TEST(ScreenWindows, FiltersWhatAUserWouldNotRecord) {
  const std::uint32_t own = 777;
  struct Case {
    const char* what;
    void (*change)(WindowFacts&);
    bool listed;
  } cases[] = {
      {"ordinary", [](WindowFacts&) {}, true},
      {"unmapped", [](WindowFacts& w) { w.viewable = false; }, false},
      {"no geometry", [](WindowFacts& w) { w.geometry_ok = false; }, false},
      {"tool window", [](WindowFacts& w) { w.tool = true; }, false},
      {"title not UTF-8", [](WindowFacts& w) { w.title = std::nullopt; }, false},
      {"blank title", [](WindowFacts& w) { w.title = " \t "; }, false},
      {"minimised", [](WindowFacts& w) { w.hidden = true; }, false},
      {"own process", [](WindowFacts& w) { w.pid = 777; }, false},
      {"63 x 400", [](WindowFacts& w) { w.frame_width = 63, w.frame_height = 400; }, false},
      {"400 x 63", [](WindowFacts& w) { w.frame_width = 400, w.frame_height = 63; }, false},
      {"64 x 64", [](WindowFacts& w) { w.frame_width = 64, w.frame_height = 64; }, true},
      {"process unreadable", [](WindowFacts& w) { w.process = ""; }, true},
      {"no pid", [](WindowFacts& w) { w.pid = 0; }, true},
  };
  for (auto& c : cases) {
    WindowFacts w = good_window();
    c.change(w);
    // The caller passes its own process id, 777 here, so the recorder does not offer its own
    // windows.
    auto info = screen::window_info(w, own);
    EXPECT_EQ(info.has_value(), c.listed) << c.what;
    if (info) {
      EXPECT_EQ(info->title, "Editor — notes.txt") << c.what;
      EXPECT_EQ(info->window, 0x400001u);
    }
  }
  // Without a process id the name cannot be tied to the window, so it is cleared although the
  // facts contain "gedit".
  WindowFacts no_pid = good_window();
  no_pid.pid = 0;
  EXPECT_EQ(screen::window_info(no_pid, own)->process, "");
  EXPECT_EQ(screen::window_info(good_window(), own)->process, "gedit");
}

// The refused texts cover a lead byte without its continuation, an overlong form, a surrogate, a
// value past the end of Unicode and a stray continuation byte. Window titles and monitor names
// that fail such a check are not shown.
TEST(ScreenWindows, Utf8Validation) {
  struct Case {
    std::string text;
    bool valid;
  } cases[] = {
      {"plain", true},
      {"Editor — ü €", true},
      {"\xF0\x9F\x8E\xA5 take", true},
      {"\xC3", false},
      {"\xC0\xAF", false},          // truncated, overlong
      {"\xED\xA0\x80", false},      // surrogate
      {"\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"a\x80z", false},
  };
  for (auto& c : cases) EXPECT_EQ(screen::valid_utf8(c.text), c.valid) << c.text;
}

// The frame handler with a real (software) writer writing into a scratch folder.
class ScreenHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("ORV_SOFTWARE_ENCODER", "1", 1);
    // Process id and test name together keep tests that run at the same time out of each other's
    // files.
    dir_ = fs::temp_directory_path() / ("orv-screen-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The view points into pixels_, which the next call overwrites. It is valid only until then, so
  // a test hands each frame over before it makes another.
  ScreenFrame frame(std::int64_t t, std::uint32_t w, std::uint32_t h) {
    pixels_.assign(std::size_t{w} * h * 4, 0x80);
    return ScreenFrame{t, FrameView{PixelFormat::Bgra, w, h, w * 4, pixels_.data()}};
  }

  fs::path dir_;
  std::vector<std::uint8_t> pixels_;
};

TEST_F(ScreenHandlerTest, WindowSizeSettlesAtTheFirstUsableFrame) {
  ScreenHandler h;
  h.output_path = dir_ / "screen.mp4";
  h.fps = 30;
  // A frame narrower than 16 pixels is no error: the call succeeds, no file is opened, and the
  // handler waits for a larger one.
  ASSERT_TRUE(h.on_frame_arrived(frame(1'000'000, 10, 500)));
  EXPECT_FALSE(h.writer);
  EXPECT_FALSE(h.fixed_size);
  EXPECT_EQ(h.frame_size->size, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(h.first_frame->load(), 0);

  // Odd sides are rounded down, 801 × 601 to 800 × 600, and the size is then fixed for the whole
  // video. The time of this frame becomes the start of the file.
  ASSERT_TRUE(h.on_frame_arrived(frame(2'000'000, 801, 601)));
  ASSERT_TRUE(h.writer);
  EXPECT_EQ(h.width, 800u);
  EXPECT_EQ(h.height, 600u);
  EXPECT_EQ(h.frame_size->size, (std::pair<std::uint32_t, std::uint32_t>{800, 600}));
  EXPECT_EQ(h.first_frame->load(), 2'000'000);
  EXPECT_EQ(*h.writer->start, 2'000'000);

  // The same time again is dropped; a later one is written; the size stays.
  ASSERT_TRUE(h.on_frame_arrived(frame(2'000'000, 801, 601)));
  EXPECT_EQ(h.writer->frames_written(), 1);
  // A larger window is still written into the 800 × 600 video. The writer counts from its start,
  // 2,400,000 - 2,000,000 = 400,000, while the two frame cells keep absolute times.
  ASSERT_TRUE(h.on_frame_arrived(frame(2'400'000, 900, 700)));
  EXPECT_EQ(h.writer->frames_written(), 2);
  EXPECT_EQ(h.writer->last_time(), 400'000);
  EXPECT_EQ(h.first_frame->load(), 2'000'000);
  EXPECT_EQ(h.last_frame->load(), 2'400'000);
  // A frame that shrank below the video size is skipped by the writer: no tick moves.
  ASSERT_TRUE(h.on_frame_arrived(frame(2'800'000, 640, 480)));
  EXPECT_EQ(h.last_frame->load(), 2'400'000);
  // Finishing consumes the writer, hence the move.
  ASSERT_TRUE(std::move(*h.writer).finish(true, 3'000'000));
}

TEST_F(ScreenHandlerTest, WindowSizeIsEvenAndAtLeastSixteen) {
  struct Case {
    std::uint32_t w, h;
    // Both sides must reach 16 before rounding: 500 × 15 waits, 17 × 17 becomes 16 × 16.
    std::pair<std::uint32_t, std::uint32_t> video;  // {0, 0}: no writer yet
  } cases[] = {
      {10, 500, {0, 0}},  {500, 15, {0, 0}},    {17, 17, {16, 16}},
      {16, 16, {16, 16}}, {33, 100, {32, 100}}, {801, 601, {800, 600}},
  };
  for (auto c : cases) {
    ScreenHandler h;
    // One file per size, so no case overwrites the video of another.
    h.output_path = dir_ / fmt::format("{}x{}.mp4", c.w, c.h);
    ASSERT_TRUE(h.on_frame_arrived(frame(1'000'000, c.w, c.h)));
    EXPECT_EQ(h.writer.has_value(), c.video.first != 0) << c.w << "x" << c.h;
    EXPECT_EQ(h.frame_size->size, c.video) << c.w << "x" << c.h;
    if (h.writer) {
      EXPECT_EQ(h.writer->width(), c.video.first);
      EXPECT_EQ(h.writer->height(), c.video.second);
      EXPECT_EQ(h.first_frame->load(), 1'000'000);
      ASSERT_TRUE(std::move(*h.writer).finish(true, 1'000'000));
    } else {
      // Still undecided and without an error, so a later, larger frame can open the video.
      EXPECT_FALSE(h.fixed_size);
      EXPECT_FALSE(h.error);
    }
  }
}

// For an area the size is known beforehand and the crop is cut from each full frame. Here it
// touches the corner exactly: 1904 + 16 = 1920 and 1064 + 16 = 1080.
TEST_F(ScreenHandlerTest, FixedSizeAndCropForAnArea) {
  ScreenHandler h;
  h.output_path = dir_ / "screen.mp4";
  h.fixed_size = true;
  h.width = 16;
  h.height = 16;
  h.crop_x = 1904;
  h.crop_y = 1064;
  h.pacing = screen::make_pacing(30);
  ASSERT_TRUE(h.on_frame_arrived(frame(5'000'000, 1920, 1080)));
  ASSERT_TRUE(h.writer);
  EXPECT_EQ(h.writer->width(), 16u);
  EXPECT_EQ(h.first_frame->load(), 5'000'000);
  ASSERT_TRUE(h.on_frame_arrived(frame(5'100'000, 1920, 1080)));  // paced out
  EXPECT_EQ(h.writer->frames_written(), 1);
  // Exactly one interval after the first frame at 5,000,000. The frame refused in between did not
  // move the due time.
  ASSERT_TRUE(h.on_frame_arrived(frame(5'333'333, 1920, 1080)));
  EXPECT_EQ(h.writer->frames_written(), 2);
  ASSERT_TRUE(std::move(*h.writer).finish(true, 5'400'000));
}

// The handler keeps the writer's failure in `error` and still reports success for the frame. Later
// frames do not try to open the file again, and the first-frame cell stays 0, which marks a video
// without frames.
TEST_F(ScreenHandlerTest, WriterFailureIsKeptAndLaterFramesIgnored) {
  ScreenHandler h;
  h.output_path = dir_ / "no-such-folder" / "screen.mp4";
  ASSERT_TRUE(h.on_frame_arrived(frame(1'000'000, 64, 64)));
  EXPECT_FALSE(h.writer);
  ASSERT_TRUE(h.error);
  EXPECT_NE(h.error->find("no-such-folder"), std::string::npos) << *h.error;
  ASSERT_TRUE(h.on_frame_arrived(frame(2'000'000, 64, 64)));
  EXPECT_FALSE(h.writer);
  EXPECT_EQ(h.first_frame->load(), 0);
}

// What a FakeSource did, read by the test while the capture runs.
struct SourceLog {
  // Atomic because the capture thread counts while the test reads.
  std::atomic<int> grabs{0};
  std::atomic<bool> failed{false};
};

// Frames of a solid image stamped at the grab, or a scripted failure.
class FakeSource final : public FrameSource {
 public:
  explicit FakeSource(int fail_after, std::shared_ptr<SourceLog> log = std::make_shared<SourceLog>())
      : fail_after_(fail_after), log_(std::move(log)), pixels_(32 * 32 * 4, 0x40) {}
  Result<std::optional<ScreenFrame>> grab() override {
    // A negative limit means that the source does not fail. A limit of 3 delivers three frames and
    // fails at the fourth grab.
    if (fail_after_ >= 0 && grabs_ >= fail_after_) {
      log_->failed = true;
      return fail("grab failed");
    }
    ++grabs_;
    ++log_->grabs;
    return std::optional(ScreenFrame{clock::now(), FrameView{PixelFormat::Bgra, 32, 32, 128, pixels_.data()}});
  }

 private:
  int fail_after_;
  int grabs_ = 0;
  std::shared_ptr<SourceLog> log_;
  std::vector<std::uint8_t> pixels_;
};

// Returns a function and not a source: start_capture opens the source itself, and the copied
// pointer ties it to the test's log.
screen::SourceOpener fake_opener(std::shared_ptr<SourceLog> log, int fail_after = -1) {
  return
      [log, fail_after] { return Result<std::unique_ptr<FrameSource>>(std::make_unique<FakeSource>(fail_after, log)); };
}

// Polls `done` until it holds or `limit` has passed: a loaded machine may run the capture
// thread late, so tests wait for what they need instead of sleeping a fixed time.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  // The steady clock is used so that a change of the system time cannot shorten or stretch the
  // wait.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(ScreenHandlerTest, CaptureThreadKeepsItsRateOnceTheWriterFailed) {
  // Every frame is ignored after the failure; the thread still grabs on the grid only.
  ScreenHandler h;
  h.output_path = dir_ / "no-such-folder" / "screen.mp4";
  h.fps = 20;
  // 20 frames a second give a grid of 500,000 ticks, or 50 ms.
  h.pacing = screen::make_pacing(20);
  auto log = std::make_shared<SourceLog>();
  const std::int64_t began = clock::now();
  std::atomic<int> told{0};
  auto on_failure = [&](const Error& e, std::uint64_t frames) {
    // The callback receives the handler's error with its context in front. No writer was opened,
    // so the frame count is 0.
    EXPECT_NE(e.to_string().find("video encoder could not start: "), std::string::npos) << e.to_string();
    EXPECT_EQ(frames, 0u);
    ++told;
  };
  auto capture = screen::start_capture(fake_opener(log), std::move(h), on_failure);
  ASSERT_TRUE(capture) << capture.error().to_string();
  ASSERT_TRUE(wait_until([&] { return log->grabs >= 4; }));
  EXPECT_EQ(told.load(), 1);                  // once, not for every ignored frame
  EXPECT_EQ(capture->error(), std::nullopt);  // the thread itself runs on
  ASSERT_TRUE(capture->stop());
  const std::int64_t elapsed = clock::now() - began;
  // One grab per 50 ms, plus two to spare: 200 ms are 2,000,000 ticks and allow 4 + 2 = 6 grabs.
  // `began` is read before the start, so the measured time is never shorter than the run, and a
  // slow machine only raises the limit.
  EXPECT_LE(log->grabs, elapsed / 500'000 + 2) << "over " << elapsed / 10'000 << " ms";
  std::lock_guard lock(capture->handler()->mutex);
  EXPECT_TRUE(capture->handler()->handler.error);
  EXPECT_FALSE(capture->handler()->handler.writer);
}

TEST_F(ScreenHandlerTest, CaptureThreadPacesFramesAndStops) {
  ScreenHandler h;
  h.output_path = dir_ / "screen.mp4";
  h.fps = 20;
  h.pacing = screen::make_pacing(20);
  auto log = std::make_shared<SourceLog>();
  const std::int64_t began = clock::now();
  auto capture = screen::start_capture(fake_opener(log), std::move(h));
  ASSERT_TRUE(capture) << capture.error().to_string();
  auto& shared = *capture->handler();
  // Takes the mutex anew for each look, so the capture thread can go on writing between two polls.
  // Until the first frame has opened the writer the count is 0.
  auto written = [&] {
    std::lock_guard lock(shared.mutex);
    return shared.handler.writer ? shared.handler.writer->frames_written() : 0;
  };
  // A stalled loop never gets there (250 ms on an idle machine).
  ASSERT_TRUE(wait_until([&] { return written() >= 6; }));
  ASSERT_TRUE(capture->stop());
  const std::int64_t elapsed = clock::now() - began;
  EXPECT_TRUE(capture->stop());  // a second stop is a no-op
  std::lock_guard lock(shared.mutex);
  auto& handler = shared.handler;
  ASSERT_TRUE(handler.writer);
  // On the 50 ms grid: no more grabs and frames than grid points in the time it ran, so a
  // free-running loop shows.
  EXPECT_LE(log->grabs, elapsed / 500'000 + 2) << "over " << elapsed / 10'000 << " ms";
  EXPECT_LE(handler.writer->frames_written(), elapsed / 500'000 + 2);
  // Stopping the capture leaves the writer open inside the handler, and completing the file is up
  // to whoever holds it.
  ASSERT_TRUE(std::move(*handler.writer).finish(true, clock::now()));
}

// A source can fail in two places. Once frames are flowing, the failure ends the thread and is
// reported by the callback, by error() and by stop(). If the source cannot be opened,
// start_capture itself fails.
TEST_F(ScreenHandlerTest, SourceErrorsEndTheCaptureOrItsStart) {
  ScreenHandler h;
  h.output_path = dir_ / "screen.mp4";
  auto log = std::make_shared<SourceLog>();
  // The failure is told as it happens, with the frames written until then, and can be
  // read while the capture is still held.
  std::mutex told_mutex;
  std::vector<std::pair<std::string, std::uint64_t>> told;
  // Runs while the capture is going, so the list has its own mutex. The list and the mutex are
  // declared before the capture and therefore outlive it.
  auto on_failure = [&](const Error& e, std::uint64_t frames) {
    std::lock_guard lock(told_mutex);
    told.emplace_back(e.to_string(), frames);
  };
  auto capture = screen::start_capture(fake_opener(log, 3), std::move(h), on_failure);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(wait_until([&] { return capture->error().has_value(); }));
  EXPECT_EQ(capture->error(), "grab failed");
  {
    std::lock_guard lock(told_mutex);
    // No pacing is set on this handler, so all three frames grabbed before the failure are counted
    // as written.
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::uint64_t>>{{"grab failed", 3}}));
  }
  // The failure remains stored, so stop still returns it after it has been told and read.
  auto stopped = capture->stop();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().to_string(), "grab failed");

  // The opener's error comes back unchanged, and no capture exists that would have to be stopped.
  auto refused = screen::start_capture(
      [] { return Result<std::unique_ptr<FrameSource>>(fail("MIT-SHM attach failed")); }, ScreenHandler{});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().to_string(), "MIT-SHM attach failed");
}

}  // namespace
}  // namespace orv::capture
