// Input capture on the test desktop (scripts/desktop-harness): xdotool drives the X
// server, and the drained events must be what the key, button and move rules say.
#include <orv/capture/clock.hpp>
#include <orv/capture/input.hpp>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "../test_support.hpp"

using namespace std::chrono_literals;
using orv::capture::InputEvent;
using orv::core::CursorKind;
namespace input = orv::capture::input;

namespace {

// The assertion leaves this helper only, so a failing xdotool marks the test as failed but the
// test runs on. After the insertion args[1] is the xdotool command, such as "key".
void xdotool(std::vector<std::string> args) {
  args.insert(args.begin(), "xdotool");
  ASSERT_EQ(orv::test::run(args), 0) << args[1];
}

// An override-redirect window (placed exactly, no decorations) whose cursor can carry an
// XFixes name, as cursor themes name theirs.
class TestWindow {
 public:
  // Without a name the window has no cursor of its own and shows its parent's; "blank" gives an
  // invisible cursor, and any other name an I-beam carrying that name. After a failed connection
  // nothing is created and ok() is false.
  TestWindow(std::int16_t x, std::int16_t y, std::uint16_t w, std::uint16_t h, const char* cursor_name = nullptr) {
    c_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    std::uint32_t cursor = XCB_NONE;
    if (cursor_name && std::string_view(cursor_name) == "blank") {  // a 1x1 cursor with an empty mask
      xcb_pixmap_t pix = xcb_generate_id(c_);
      xcb_create_pixmap(c_, 1, pix, screen->root, 1, 1);
      xcb_gcontext_t gc = xcb_generate_id(c_);
      // A new pixmap has undefined contents, so its single pixel is cleared explicitly. Used as
      // the mask, a zero bit means that nothing is drawn.
      std::uint32_t zero = 0;
      xcb_create_gc(c_, gc, pix, XCB_GC_FOREGROUND, &zero);
      xcb_rectangle_t r{0, 0, 1, 1};
      xcb_poly_fill_rectangle(c_, pix, gc, 1, &r);
      cursor = xcb_generate_id(c_);
      xcb_create_cursor(c_, cursor, pix, pix, 0, 0, 0, 0, 0, 0, 0, 0);
      // The context and the pixmap can go at once: the cursor no longer depends on them.
      xcb_free_gc(c_, gc);
      xcb_free_pixmap(c_, pix);
    } else if (cursor_name) {
      xcb_font_t font = xcb_generate_id(c_);
      xcb_open_font(c_, font, 6, "cursor");
      cursor = xcb_generate_id(c_);
      constexpr std::uint16_t kXcXterm = 152;  // the I-beam glyph of the cursor font
      // In the cursor font the mask of a shape is the glyph after it, hence the + 1. The colours
      // are a black foreground on white.
      xcb_create_glyph_cursor(c_, cursor, font, font, kXcXterm, kXcXterm + 1, 0, 0, 0, 0xffff, 0xffff, 0xffff);
      xcb_close_font(c_, font);
      // XFixes expects a client to negotiate the version before its other requests, so this comes
      // before the name is set.
      free(xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 4, 0), nullptr));
      xcb_xfixes_set_cursor_name(c_, cursor, static_cast<std::uint16_t>(std::strlen(cursor_name)), cursor_name);
    }
    window_ = xcb_generate_id(c_);
    std::uint32_t values[] = {screen->white_pixel, 1, cursor};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, x, y, w, h, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_CURSOR, values);
    xcb_map_window(c_, window_);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));  // round trip: mapped
  }
  ~TestWindow() {
    if (c_) xcb_disconnect(c_);
  }
  bool ok() const { return c_ && !xcb_connection_has_error(c_); }

 private:
  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
};

// Serialises the tests that drive the shared X server's input.
class InputDesktop : public ::testing::Test {
 protected:
  // The lock is held across processes for the whole test, and flock blocks until the previous
  // holder is done. A skipped test leaves lock_fd_ at -1, and TearDown then closes nothing.
  void SetUp() override {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "needs scripts/desktop-harness";
    lock_fd_ = ::open("/tmp/orv-desktop-input.lock", O_CREAT | O_RDWR, 0666);
    ASSERT_GE(lock_fd_, 0);
    ASSERT_EQ(flock(lock_fd_, LOCK_EX), 0);
  }
  void TearDown() override {
    // Closing the descriptor releases the lock, as does the end of the process.
    if (lock_fd_ >= 0) ::close(lock_fd_);
  }
  int lock_fd_ = -1;
};

// Copies out the events of one kind in their original order and passes over the others.
template <class E>
std::vector<E> of(const std::vector<InputEvent>& events) {
  std::vector<E> out;
  for (const auto& e : events) {
    if (auto* v = std::get_if<E>(&e.value)) out.push_back(*v);
  }
  return out;
}

TEST_F(InputDesktop, XdotoolInputFollowsTheRules) {
  TestWindow target(100, 100, 200, 200);  // clicks land here, not on the window manager's desktop menu
  ASSERT_TRUE(target.ok());
  // Puts the pointer outside the target before the capture starts, so that the jump to 200,200 is
  // the one move to be recorded.
  xdotool({"mousemove", "10", "10"});
  std::this_thread::sleep_for(100ms);

  auto cap = input::start();
  ASSERT_TRUE(cap) << cap.error().to_string();
  std::int64_t t0 = orv::capture::clock::now();
  xdotool({"mousemove", "200", "200"});
  std::this_thread::sleep_for(100ms);  // longer than the pointer poll
  // The order fixes the indexes checked below: ctrl+c before Tab among the keys, button 1 before
  // button 3 among the clicks.
  for (auto args : std::vector<std::vector<std::string>>{{"key", "ctrl+c"},
                                                         {"type", "ab"},
                                                         {"key", "Tab"},
                                                         {"key", "Left"},
                                                         {"click", "1"},
                                                         {"click", "3"},
                                                         {"click", "4"}}) {
    xdotool(args);
  }
  // Gives the last events time to arrive before drain ends the capture.
  std::this_thread::sleep_for(100ms);
  std::int64_t t1 = orv::capture::clock::now();
  auto events = std::move(*cap).drain();

  auto keys = of<InputEvent::Key>(events);
  // Just ctrl+c and Tab count as keys: the letters a and b come out as Typing, Left as Scroll, and
  // ctrl as a flag on the C.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].key, "C");
  EXPECT_TRUE(keys[0].ctrl);
  EXPECT_FALSE(keys[0].alt || keys[0].shift || keys[0].win);
  EXPECT_EQ(keys[1].key, "Tab");
  EXPECT_FALSE(keys[1].ctrl || keys[1].alt || keys[1].shift || keys[1].win);
  EXPECT_EQ(of<InputEvent::Typing>(events).size(), 2u);  // a, b
  EXPECT_EQ(of<InputEvent::Scroll>(events).size(), 2u);  // Left, wheel
  auto clicks = of<InputEvent::Click>(events);
  ASSERT_EQ(clicks.size(), 2u);
  // Buttons are renumbered: X button 1 is 0 and X button 3 is 1. Button 4, the wheel, is a Scroll
  // and not a click.
  EXPECT_EQ(clicks[0].button, 0);
  EXPECT_EQ(clicks[1].button, 1);
  EXPECT_EQ(clicks[0].x, 200);
  EXPECT_EQ(clicks[0].y, 200);
  auto moves = of<InputEvent::Move>(events);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].x, 200);
  EXPECT_EQ(moves[0].y, 200);
  for (const auto& e : events) {
    std::int64_t t = std::visit([](const auto& v) { return v.t; }, e.value);
    EXPECT_GE(t, t0 - 10'000'000);
    EXPECT_LE(t, t1);
  }

  // The log: positions against the origin, every click also a move.
  auto log = input::to_input_log(events, t0, 100, 50);
  ASSERT_EQ(log.clicks.size(), 2u);
  // The origin is 100,50, so the click at 200,200 becomes 100,150. The three moves are the
  // recorded one plus one for each of the two clicks.
  EXPECT_EQ(log.clicks[0].x, 100.0f);
  EXPECT_EQ(log.clicks[0].y, 150.0f);
  EXPECT_EQ(log.moves.size(), 3u);
  EXPECT_EQ(log.keys.size(), 2u);
}

TEST_F(InputDesktop, TextCursorUnderThePointerAddsATextShape) {
  TestWindow text(400, 400, 200, 200, "xterm");
  ASSERT_TRUE(text.ok());
  // Starts outside the window, which covers 400 to 600 on both axes, so that the cursor changes
  // while the capture runs.
  xdotool({"mousemove", "10", "10"});
  auto cap = input::start();
  ASSERT_TRUE(cap) << cap.error().to_string();
  std::this_thread::sleep_for(100ms);
  xdotool({"mousemove", "500", "500"});
  std::this_thread::sleep_for(200ms);
  auto shapes = of<InputEvent::Shape>(std::move(*cap).drain());
  ASSERT_FALSE(shapes.empty());
  EXPECT_EQ(shapes.back().kind, CursorKind::Text);
  // A shape is reported on change only, so two neighbours of the same kind would be a repeat.
  for (std::size_t i = 1; i < shapes.size(); ++i) EXPECT_NE(shapes[i].kind, shapes[i - 1].kind) << "repeated shape";
}

TEST_F(InputDesktop, InvisibleCursorIsHidden) {
  TestWindow blank(700, 100, 200, 200, "blank");
  ASSERT_TRUE(blank.ok());
  xdotool({"mousemove", "10", "10"});
  auto cap = input::start();
  ASSERT_TRUE(cap) << cap.error().to_string();
  std::this_thread::sleep_for(100ms);
  // This point lies inside the blank window, which spans x 700 to 900 and y 100 to 300.
  xdotool({"mousemove", "800", "200"});
  std::this_thread::sleep_for(200ms);
  auto shapes = of<InputEvent::Shape>(std::move(*cap).drain());
  ASSERT_FALSE(shapes.empty());
  EXPECT_EQ(shapes.back().kind, CursorKind::Hidden);
}

// The numbers given to Typing are its times and serve as tags here: of 1 to 5, only the 4 sent
// while cap runs may come back.
TEST_F(InputDesktop, SenderSlotFollowsTheRunningCapture) {
  input::emit(InputEvent::Typing{1});  // no capture: discarded
  {
    auto released = input::start();
    ASSERT_TRUE(released);
    input::emit(InputEvent::Typing{2});
  }  // released unstopped: stopped, its events discarded
  input::emit(InputEvent::Typing{3});

  // Starting again also shows that the capture dropped above gave up its slot.
  auto cap = input::start();
  ASSERT_TRUE(cap);
  input::emit(InputEvent::Typing{4});
  auto events = std::move(*cap).drain();
  input::emit(InputEvent::Typing{5});  // after drain: discarded
  auto typing = of<InputEvent::Typing>(events);
  ASSERT_EQ(typing.size(), 1u);
  EXPECT_EQ(typing[0].t, 4);
}

// Takes no desktop lock because it sends no input; it points DISPLAY at a number where no server
// is expected.
TEST(InputDesktopNoServer, StartFailsWithoutAnXServer) {
  std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  setenv("DISPLAY", ":987", 1);
  auto cap = input::start();
  // Restored before the assertions, so that a failure cannot leave the wrong display to later
  // tests. An unset DISPLAY comes back as an empty string, which the InputDesktop fixture also
  // treats as missing.
  setenv("DISPLAY", saved.c_str(), 1);
  ASSERT_FALSE(cap);
  EXPECT_EQ(cap.error().to_string(), "could not install input hooks");
}

}  // namespace
