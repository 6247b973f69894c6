// Dear ImGui 1.86 keeps one down flag per key per frame, so a press and its release that
// arrive in one frame (what `xdotool key` sends) would never show the key as down. The
// shell holds such a release, and everything after it of that key, for the next frame.
#pragma once

#include <span>
#include <vector>

namespace lumivo::shell {

struct KeyEvent {
  int code = 0;  // scancode
  bool down = false;
};

// For each event of one frame's batch, in order, whether it waits for the next frame.
std::vector<bool> held_key_events(std::span<const KeyEvent> batch);

}  // namespace lumivo::shell
