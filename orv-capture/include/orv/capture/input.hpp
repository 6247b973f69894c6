// Input capture: what the user does with mouse and keyboard, system-wide, and what shape
// the cursor has, as capture-clock-stamped events in one channel.
//
//   auto cap = input::start();              // blocks until the X11 event sources are set up
//   ...                                     // the take
//   auto events = std::move(*cap).drain();  // stops both threads, then takes the queue
//   InputLog log = input::to_input_log(events, first_frame_tick, origin_x, origin_y);
//
// Two threads do the work. `orv-input-hooks` reads XInput2 raw key, button and motion
// events of the root window and polls the pointer position every 10 ms (raw motion misses
// warped moves); `orv-cursor-shape` polls the cursor's XFixes name every 15 ms. Both send
// through one process-wide slot that holds the running capture's sender; `input::emit`
// discards events while it is empty. One input capture runs at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <orv/base/channel.hpp>
#include <orv/base/error.hpp>
#include <orv/core/events.hpp>

namespace orv::capture {

// One observation; `t` is a capture-clock reading taken when the input was handled.
struct InputEvent {
  struct Move {
    std::int64_t t = 0;
    std::int32_t x = 0;  // root-window pixels
    std::int32_t y = 0;
    friend bool operator==(const Move&, const Move&) = default;
  };
  struct Click {
    std::int64_t t = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint8_t button = 0;  // 0 left, 1 right, 2 middle
    friend bool operator==(const Click&, const Click&) = default;
  };
  struct Key {
    std::string key;  // a name of input::key_name, never empty
    std::int64_t t = 0;
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool win = false;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Typing {
    std::int64_t t = 0;
    friend bool operator==(const Typing&, const Typing&) = default;
  };
  struct Scroll {
    std::int64_t t = 0;
    friend bool operator==(const Scroll&, const Scroll&) = default;
  };
  struct Shape {
    std::int64_t t = 0;
    orv::core::CursorKind kind = orv::core::CursorKind::Arrow;
    friend bool operator==(const Shape&, const Shape&) = default;
  };

  std::variant<Move, Click, Key, Typing, Scroll, Shape> value;

  InputEvent(Move e) : value(e) {}
  InputEvent(Click e) : value(e) {}
  InputEvent(Key e) : value(std::move(e)) {}
  InputEvent(Typing e) : value(e) {}
  InputEvent(Scroll e) : value(e) {}
  InputEvent(Shape e) : value(e) {}
  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

class InputCapture;
namespace input {
orv::Result<InputCapture> start();
}

// The handle of the running input capture. Releasing it unstopped stops it (queued events
// are then discarded).
class InputCapture {
 public:
  // Ends both threads and empties the sender slot; queued events stay. Runs once.
  void stop();
  // stop(), then every queued event in sending order.
  std::vector<InputEvent> drain() &&;

  ~InputCapture();
  InputCapture(InputCapture&&) noexcept;
  InputCapture& operator=(InputCapture&&) noexcept;
  InputCapture(const InputCapture&) = delete;
  InputCapture& operator=(const InputCapture&) = delete;

 private:
  friend orv::Result<InputCapture> input::start();
  InputCapture() = default;

  orv::Receiver<InputEvent> events_;
  std::thread hook_thread_;    // orv-input-hooks
  std::thread cursor_thread_;  // orv-cursor-shape; not joinable when it could not start
  std::shared_ptr<std::atomic<bool>> stop_flag_;
  int quit_fd_ = -1;              // eventfd that ends orv-input-hooks' loop; owned here
  std::uint64_t generation_ = 0;  // this capture's fill of the sender slot
  bool stopped_ = true;
};

namespace input {

// Virtual-key codes the rules below use.
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkEnter = 0x0D;
inline constexpr std::uint16_t kVkEsc = 0x1B;

// Which modifiers were down when a key went down.
struct Modifiers {
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool win = false;
};

// Starts the capture: fills the sender slot, starts both threads and returns once the
// X11 event selection is in place. Fails with "could not install input hooks" when the
// X server or its XInput2 extension cannot be used.
orv::Result<InputCapture> start();

// Converts events into the take's log: times in seconds from `first_frame_tick`,
// positions relative to (origin_x, origin_y); every click is also a move. Sorted.
orv::core::InputLog to_input_log(std::span<const InputEvent> events, std::int64_t first_frame_tick,
                                 std::int32_t origin_x, std::int32_t origin_y);

// The name of a virtual-key code: digits, letters, F1-F24 and the named keys; nothing
// for any other code.
std::optional<std::string> key_name(std::uint16_t vk);

// The virtual-key code of an X keysym (the unshifted symbol of a key); 0 when it has none.
std::uint16_t virtual_key(std::uint32_t keysym);

// True for the Shift, Control, Alt and Windows keys (codes 16-18, 91, 92, 160-165).
bool is_modifier(std::uint16_t vk);

// The event of a key press that is not a modifier: a key combination (a named key with
// Ctrl, Alt or Win down, or Tab, Enter or Esc), else Scroll for PageUp, PageDown, End, Home
// and the arrows, else Typing. Nothing for modifier keys.
std::optional<InputEvent> key_event(std::uint16_t vk, Modifiers mods, std::int64_t t);

// The event of a pointer button press at (x, y): 1, 3, 2 give clicks 0, 1, 2; the wheel
// buttons 4 to 7 give Scroll; others nothing.
std::optional<InputEvent> button_event(std::uint32_t button, std::int32_t x, std::int32_t y, std::int64_t t);

// The kind of an X cursor name ("left_ptr", "xterm", "hand2", "ew-resize", ...).
std::optional<orv::core::CursorKind> cursor_kind(std::string_view name);

// Sends one event into the running capture's channel; discarded when none runs.
void emit(InputEvent event);

// Thread bodies (input_x11.cpp). hook_thread reports the quit eventfd it polls, or the
// error "could not install input hooks", on `ready`.
void hook_thread(orv::Sender<orv::Result<int>> ready);
void cursor_shape_thread(std::shared_ptr<std::atomic<bool>> stop);
// Wakes hook_thread's loop through its eventfd so that it ends; closes nothing.
void post_quit(int quit_fd);
void close_quit(int quit_fd);

}  // namespace input
}  // namespace orv::capture
