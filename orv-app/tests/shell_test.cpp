/*
 * Checks, without opening a window, which key events of a batch are held back and how a Frame
 * gathers repaint requests, commands and key presses.
 */
#include "orv/app/shell.hpp"

#include <gtest/gtest.h>

#include "../src/shell_keys.hpp"

namespace {

using lumivo::shell::held_key_events;
using lumivo::shell::KeyEvent;

// A release is held when its press stands earlier in the same batch, and whatever follows is held
// too so that the order survives: down, up, down of key 41 gives false, true, true.
TEST(ShellKeys, ReleaseInTheFrameOfItsPressWaits) {
  struct Case {
    std::vector<KeyEvent> batch;
    std::vector<bool> held;
  } cases[] = {
      {{}, {}},
      {{{41, true}}, {false}},
      {{{41, false}}, {false}},                                      // the press came in an earlier frame
      {{{41, true}, {41, false}}, {false, true}},                    // xdotool key Escape
      {{{41, true}, {41, false}, {41, true}}, {false, true, true}},  // the second press keeps the order
      {{{41, true}, {42, true}, {42, false}, {41, false}}, {false, false, true, true}},
      {{{41, true}, {41, true}, {41, false}}, {false, false, true}},  // auto-repeat, then the release
      {{{42, false}, {41, true}}, {false, false}},
  };
  for (const auto& c : cases) EXPECT_EQ(held_key_events(c.batch), c.held);
}

TEST(ShellFrame, RequestsAndCommands) {
  lumivo::shell::Frame f;
  EXPECT_FALSE(f.close_cancelled());
  // The shortest delay wins and a negative one counts as zero: 0.5 then 2.0 leaves 0.5, and -1
  // brings it to 0.0.
  f.request_repaint_after(0.5);
  f.request_repaint_after(2.0);
  EXPECT_DOUBLE_EQ(f.repaint_after, 0.5);
  f.request_repaint_after(-1);
  EXPECT_DOUBLE_EQ(f.repaint_after, 0.0);
  f.send(lumivo::shell::cmd::Title{"x"});
  f.send(lumivo::shell::cmd::CancelClose{});
  EXPECT_TRUE(f.close_cancelled());
  f.key_downs.push_back({SDLK_ESCAPE, 0, false});
  EXPECT_TRUE(f.pressed(SDLK_ESCAPE));
  EXPECT_FALSE(f.pressed(SDLK_RETURN));
}

}  // namespace
