// The UI kit's controls in the shell, driven by real X input.
#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <xcb/xtest.h>

#include <algorithm>
#include <thread>

#include "gallery.hpp"
#include "harness.hpp"

namespace {

using namespace lumivo::test;
using lumivo::ui_kit::Box;

class GalleryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    thread_ = std::thread([this] { result_ = run_gallery(record_); });
    ASSERT_TRUE(wait_until([&] {
      std::lock_guard lock(record_.mutex);
      return record_.window != 0 && record_.rects.count("panel") > 0;
    }));
    window_ = record_.window;
    away();
    settle();
  }
  void TearDown() override {
    record_.close = true;
    lumivo::shell::request_repaint();
    thread_.join();
    EXPECT_TRUE(result_.has_value());
  }

  Box rect(const std::string& name) {
    std::lock_guard lock(record_.mutex);
    return record_.rects.at(name);
  }
  std::size_t frames() {
    std::lock_guard lock(record_.mutex);
    return record_.frames.size();
  }
  std::vector<GalleryFrame> frames_since(std::size_t from) {
    std::lock_guard lock(record_.mutex);
    return {record_.frames.begin() + static_cast<std::ptrdiff_t>(std::min(from, record_.frames.size())),
            record_.frames.end()};
  }
  // Whether a frame from `from` on lists `name` in `list` (hovered, held).
  bool seen(std::size_t from, std::vector<std::string> GalleryFrame::*list, const std::string& name) {
    for (const auto& f : frames_since(from))
      if (std::find((f.*list).begin(), (f.*list).end(), name) != (f.*list).end()) return true;
    return false;
  }
  // Waits until no frame ran for 300 ms: input handled, animations over.
  void settle() {
    std::size_t n = frames();
    auto since = std::chrono::steady_clock::now();
    wait_until([&] {
      std::size_t now = frames();
      if (now != n) n = now, since = std::chrono::steady_clock::now();
      return std::chrono::steady_clock::now() - since > std::chrono::milliseconds(300);
    });
  }
  void away() { x_.move(window_, -40, -40); }
  void centre(const std::string& name) {
    Box b = rect(name);
    x_.move(window_, static_cast<int>(b.x + b.w / 2), static_cast<int>(b.y + b.h / 2));
  }
  Image shot() {
    auto s = screenshot(window_);
    EXPECT_TRUE(s.has_value());
    return s.value_or(Image{});
  }

  GalleryRecord record_;
  orv::Result<void> result_;
  std::thread thread_;
  std::uint32_t window_ = 0;
  X x_;
};

TEST_F(GalleryTest, MatchesGolden) { EXPECT_TRUE(matches_golden(shot(), "gallery")); }

TEST_F(GalleryTest, HoveredPlainButton) {
  Box plain = rect("plain");
  Image before = shot();
  EXPECT_EQ(hex(before.at(static_cast<int>(plain.x) + 3, static_cast<int>(plain.y + plain.h / 2))), "#1C1C1E");
  std::size_t from = frames();
  centre("plain");
  ASSERT_TRUE(wait_until([&] { return seen(from, &GalleryFrame::hovered, "plain"); }));
  settle();
  Image after = shot();
  EXPECT_EQ(hex(after.at(static_cast<int>(plain.x) + 3, static_cast<int>(plain.y + plain.h / 2))), "#343436");
  EXPECT_TRUE(matches_golden(crop(after, static_cast<int>(plain.x), static_cast<int>(plain.y),
                                  static_cast<int>(plain.w), static_cast<int>(plain.h)),
                             "gallery-plain-hovered"));
}

TEST_F(GalleryTest, SwitchFlipsInTheFrameOfTheClickAndAnimates) {
  Box sw = rect("switch");
  Image off = shot();
  EXPECT_EQ(hex(off.at(static_cast<int>(sw.x) + 22, static_cast<int>(sw.y) + 9)), "#48484A");
  std::size_t from = frames();
  centre("switch");
  x_.press();
  x_.release();
  // Under load the click can take longer than a quiet spell to arrive.
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : frames_since(from))
      if (f.switch_changed) return true;
    return false;
  }));
  settle();
  int changes = 0;
  for (const auto& f : frames_since(from)) {
    if (!f.switch_changed) continue;
    ++changes;
    EXPECT_TRUE(f.switch_on) << "frame " << f.number;
    EXPECT_NE(std::find(f.clicked.begin(), f.clicked.end(), "switch"), f.clicked.end());
  }
  EXPECT_EQ(changes, 1);
  away();
  settle();
  Image on = shot();
  // The track reached the accent colour; the knob sits at the right end.
  EXPECT_EQ(hex(on.at(static_cast<int>(sw.x) + 6, static_cast<int>(sw.y) + 9)), "#9D8CFF");
  EXPECT_EQ(hex(on.at(static_cast<int>(sw.x) + 21, static_cast<int>(sw.y) + 9)), "#FFFFFF");
}

TEST_F(GalleryTest, DisabledCellIgnoresClicks) {
  Box strip = rect("segmented");
  float cell = (strip.w - 4 - 4) / 3;
  // Each click is waited for until a frame saw the button go up: under load it can come
  // after a quiet spell.
  auto click_cell = [&](int i) {
    std::size_t from = frames();
    x_.click(window_, static_cast<int>(strip.x + 2 + static_cast<float>(i) * (cell + 2) + cell / 2),
             static_cast<int>(strip.y + strip.h / 2));
    ASSERT_TRUE(wait_until([&] {
      for (const auto& f : frames_since(from))
        if (f.released) return true;
      return false;
    })) << "cell "
        << i;
    settle();
  };
  click_cell(1);  // disabled
  EXPECT_EQ(frames_since(frames() - 1).back().segment, 0u);
  click_cell(2);
  EXPECT_EQ(frames_since(frames() - 1).back().segment, 2u);
  click_cell(1);
  EXPECT_EQ(frames_since(frames() - 1).back().segment, 2u);
}

TEST_F(GalleryTest, DraggingThePanelMovesTheWindowAndControlsDoNot) {
  Geometry start = x_.geometry(window_);
  // Empty panel area near the bottom-right corner.
  x_.move(window_, 400, 400);
  settle();
  // The press is seen before the pointer moves: the drag is measured from where the pointer
  // is in the frame that sees the press.
  std::size_t pressed_from = frames();
  x_.press();
  ASSERT_TRUE(wait_until([&] { return seen(pressed_from, &GalleryFrame::held, "panel"); }));
  const int end_x = start.x + 400 + 60, end_y = start.y + 400 + 40;
  auto pointer_to = [&](int x, int y) {
    xcb_test_fake_input(x_.connection(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x_.root(),
                        static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 0);
    x_.sync();
  };
  // A hand moves in steps, each after the last was seen (root coordinates: the window moves).
  for (int i = 1; i <= 10; ++i) {
    std::size_t n = frames();
    pointer_to(start.x + 400 + 6 * i, start.y + 400 + 4 * i);
    wait_until([&] { return frames() > n; }, std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : frames_since(pressed_from))
      if (f.start_move) return true;
    return false;
  })) << "no window move asked for";
  // The window manager follows the motions it sees once it holds the pointer, which can be
  // after the last step: the pointer stirs at the end point until the window follows.
  auto stirred = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] {
    Geometry g = x_.geometry(window_);
    if (g.x - start.x == 60 && g.y - start.y == 40) return true;
    if (std::chrono::steady_clock::now() - stirred > std::chrono::milliseconds(100)) {
      pointer_to(end_x + 1, end_y);
      pointer_to(end_x, end_y);
      stirred = std::chrono::steady_clock::now();
    }
    return false;
  })) << x_.geometry(window_).x - start.x
      << "," << x_.geometry(window_).y - start.y;
  x_.release();
  settle();
  Geometry moved = x_.geometry(window_);
  EXPECT_NEAR(moved.x - start.x, 60, 8);
  EXPECT_NEAR(moved.y - start.y, 40, 8);

  // Pressing a control and dragging leaves the window where it is.
  Box b = rect("secondary");
  int bx = static_cast<int>(b.x + b.w / 2), by = static_cast<int>(b.y + b.h / 2);
  x_.move(window_, bx, by);
  std::size_t control_from = frames();
  x_.press();
  ASSERT_TRUE(wait_until([&] { return seen(control_from, &GalleryFrame::held, "secondary"); }));
  for (int i = 1; i <= 10; ++i) x_.move(window_, bx + 6 * i, by + 4 * i);
  settle();
  x_.release();
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : frames_since(control_from))
      if (f.released) return true;
    return false;
  }));
  settle();
  Geometry after = x_.geometry(window_);
  EXPECT_EQ(after.x, moved.x);
  EXPECT_EQ(after.y, moved.y);
}

TEST_F(GalleryTest, OneEscapeIsPressedInExactlyOneFrame) {
  x_.click(window_, 400, 400);  // focus, on empty panel area
  settle();
  std::size_t from = frames();
  ASSERT_EQ(run_program({"/usr/bin/xdotool", "key", "--window", std::to_string(window_), "Escape"}), 0);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& f : frames_since(from))
      if (f.escape_pressed) return true;
    return false;
  }));
  settle();
  int listed = 0, pressed = 0;
  for (const auto& f : frames_since(from)) {
    listed += static_cast<int>(std::count(f.key_downs.begin(), f.key_downs.end(), SDLK_ESCAPE));
    pressed += f.escape_pressed ? 1 : 0;
  }
  EXPECT_EQ(listed, 1);
  EXPECT_EQ(pressed, 1);
}

}  // namespace
