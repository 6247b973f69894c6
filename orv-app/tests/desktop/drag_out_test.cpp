// The drag source's X side against drop-target clients on the test desktop: one that asks
// for another type, one that never answers. The pointer is moved by xdotool; the button is
// the test's word.
#include <gtest/gtest.h>

#include <thread>

#include "drop_target.hpp"
#include "harness.hpp"
#include "orv/app/drag_out.hpp"
#include "x_window.hpp"

namespace lumivo {
namespace {

using namespace std::chrono_literals;
using namespace lumivo::test;
using drag_out::State;

// Drags over the target's middle and lets go there; the state at the end.
State drag_onto(DropTarget& target) {
  auto wire = drag_out::open_x11("", std::nullopt);
  EXPECT_TRUE(wire) << wire.error().to_string();
  if (!wire) return State::Failed;
  drag_out::Source drag(std::move(*wire), drag_out::uri_list("/tmp/a b.mp4"), drag_out::Clock::now());
  EXPECT_EQ(xdotool({"mousemove", "100", "100"}), 0);
  drag.update(true, drag_out::Clock::now());
  EXPECT_EQ(xdotool({"mousemove", "960", "440"}), 0);
  EXPECT_TRUE(wait_until([&] {
    drag.update(true, drag_out::Clock::now());
    return target.entered();
  }));
  std::this_thread::sleep_for(200ms);
  drag.update(true, drag_out::Clock::now());
  wait_until(
      [&] {
        drag.update(false, drag_out::Clock::now());
        return !drag.live();
      },
      8s);
  if (drag.state() == State::Failed) ADD_FAILURE() << "failed: " << drag.error();
  return drag.state();
}

TEST(DragOutX11, AnotherTypeIsRefused) {
  DropTarget target(560, 240, 800, 400, {.ask = "text/plain"});
  std::this_thread::sleep_for(300ms);  // mapped and placed
  EXPECT_EQ(drag_onto(target), State::Cancelled);
  EXPECT_TRUE(target.refused());
  EXPECT_FALSE(target.delivered());
}

TEST(DragOutX11, ASilentTargetCostsAtMostTheLimit) {
  DropTarget target(560, 240, 800, 400, {.silent = true});
  std::this_thread::sleep_for(300ms);
  auto wire = drag_out::open_x11("", std::nullopt);
  ASSERT_TRUE(wire);
  drag_out::Source drag(std::move(*wire), "x", drag_out::Clock::now());
  ASSERT_EQ(xdotool({"mousemove", "960", "440"}), 0);
  ASSERT_TRUE(wait_until([&] {
    drag.update(true, drag_out::Clock::now());
    return target.entered();
  }));
  const auto released = drag_out::Clock::now();
  ASSERT_TRUE(wait_until(
      [&] {
        drag.update(false, drag_out::Clock::now());
        return !drag.live();
      },
      8s));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(drag_out::Clock::now() - released);
  EXPECT_EQ(drag.state(), State::Failed);
  EXPECT_EQ(drag.error(), "the drop target did not answer");
  EXPECT_GE(waited, 4900ms);
  EXPECT_LE(waited, 6000ms);
  EXPECT_TRUE(wait_until([&] { return target.left(); }, 2s));
}

}  // namespace
}  // namespace lumivo
