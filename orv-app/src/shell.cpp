// The portable half of the window shell: the frame handle and the key-event rule.
#include "orv/app/shell.hpp"

#include "shell_keys.hpp"

namespace lumivo::shell {

bool Frame::close_cancelled() const {
  for (const auto& c : commands)
    if (std::holds_alternative<cmd::CancelClose>(c)) return true;
  return false;
}

std::vector<bool> held_key_events(std::span<const KeyEvent> batch) {
  std::vector<bool> held(batch.size(), false);
  std::vector<int> pressed;  // keys pressed earlier in this batch and passed on
  std::vector<int> waiting;  // keys with an event held back
  auto has = [](const std::vector<int>& v, int code) {
    for (int c : v)
      if (c == code) return true;
    return false;
  };
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const auto& e = batch[i];
    if (has(waiting, e.code) || (!e.down && has(pressed, e.code))) {
      held[i] = true;
      if (!has(waiting, e.code)) waiting.push_back(e.code);
    } else if (e.down) {
      pressed.push_back(e.code);
    }
  }
  return held;
}

}  // namespace lumivo::shell
