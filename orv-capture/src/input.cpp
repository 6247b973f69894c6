/*
 * Turns key, button, pointer and cursor changes into timed events while a take runs, and
 * afterwards into a log in seconds and source-relative pixels. start() puts the sending end of a
 * channel into a process-wide slot and spawns the hook and cursor-shape threads, whose events
 * reach the channel through emit(). InputCapture owns the receiving end, both threads and the quit
 * descriptor; its stop() joins the threads before it closes the descriptor and empties the slot,
 * and drain() then collects what was queued. Ordinary typing is kept as a time only: a key's name
 * is recorded just for Ctrl, Alt or Win combinations and for Tab, Enter and Esc.
 */
#include <orv/base/thread.hpp>
#include <orv/capture/input.hpp>

#include <fmt/format.h>

#include <mutex>
#include <system_error>
#include <utility>

namespace orv::capture {

namespace {

using orv::core::CursorKind;

// The process-wide input sender slot. `generation` tells captures apart, so that a
// capture stopped after a newer one started leaves the newer sender in place.
struct SenderSlot {
  // Guards both fields below; the hook thread, the cursor thread and the code that starts or stops
  // a capture all reach them.
  std::mutex mutex;
  // Empty while no capture runs; emit() then drops its event.
  std::optional<orv::Sender<InputEvent>> sender;
  std::uint64_t generation = 0;
};

// A function-local static is built on first use, and the language makes that initialisation
// thread-safe, so any thread may be the first caller.
SenderSlot& slot() {
  static SenderSlot s;
  return s;
}

// Overwrites any earlier sender, so an older capture that still runs receives nothing more. The
// returned number is what empty_slot() needs later: if captures 1 and 2 were started in turn,
// stopping 1 calls empty_slot(1), finds generation 2 and leaves the sender alone.
std::uint64_t fill_slot(orv::Sender<InputEvent> tx) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.sender = std::move(tx);
  return ++s.generation;
}

void empty_slot(std::uint64_t generation) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.generation == generation) s.sender.reset();
}

// One keysym to virtual-key pair. Several keysyms may share a virtual key, as Return and KP_Enter
// do with 0x0D, so the table cannot be read backwards without ambiguity.
struct KeysymRow {
  std::uint32_t keysym;
  std::uint16_t vk;
};

// X keysyms (keysymdef.h) of the keys that have a virtual-key code beyond digits,
// letters and function keys.
constexpr KeysymRow kKeysyms[] = {
    {0xff08, 0x08},  // BackSpace
    {0xff09, 0x09},  // Tab
    {0xfe20, 0x09},  // ISO_Left_Tab (Shift+Tab)
    {0xff0d, 0x0D},  // Return
    {0xff8d, 0x0D},  // KP_Enter
    {0xff13, 0x13},  // Pause
    {0xffe5, 0x14},  // Caps_Lock
    {0xff1b, 0x1B},  // Escape
    {0x0020, 0x20},  // space
    {0xff55, 0x21},  // Prior
    {0xff56, 0x22},  // Next
    {0xff57, 0x23},  // End
    {0xff50, 0x24},  // Home
    {0xff51, 0x25},  // Left
    {0xff52, 0x26},  // Up
    {0xff53, 0x27},  // Right
    {0xff54, 0x28},  // Down
    {0xff61, 0x2C},  // Print
    {0xff63, 0x2D},  // Insert
    {0xffff, 0x2E},  // Delete
    {0xffeb, 0x5B},  // Super_L
    {0xffec, 0x5C},  // Super_R
    {0xffed, 0x5B},  // Hyper_L
    {0xffee, 0x5C},  // Hyper_R
    {0xff67, 0x5D},  // Menu
    {0xff9e, 0x60},  // KP_Insert (keypad 0)
    {0xff9c, 0x61},  // KP_End
    {0xff99, 0x62},  // KP_Down
    {0xff9b, 0x63},  // KP_Next
    {0xff96, 0x64},  // KP_Left
    {0xff9d, 0x65},  // KP_Begin
    {0xff98, 0x66},  // KP_Right
    {0xff95, 0x67},  // KP_Home
    {0xff97, 0x68},  // KP_Up
    {0xff9a, 0x69},  // KP_Prior
    {0xffaa, 0x6A},  // KP_Multiply
    {0xffab, 0x6B},  // KP_Add
    {0xffac, 0x6C},  // KP_Separator
    {0xffad, 0x6D},  // KP_Subtract
    {0xffae, 0x6E},  // KP_Decimal
    {0xff9f, 0x6E},  // KP_Delete
    {0xffaf, 0x6F},  // KP_Divide
    {0xff7f, 0x90},  // Num_Lock
    {0xff14, 0x91},  // Scroll_Lock
    {0xffe1, 0xA0},  // Shift_L
    {0xffe2, 0xA1},  // Shift_R
    {0xffe3, 0xA2},  // Control_L
    {0xffe4, 0xA3},  // Control_R
    {0xffe9, 0xA4},  // Alt_L
    {0xffea, 0xA5},  // Alt_R
    {0xffe7, 0xA4},  // Meta_L
    {0xffe8, 0xA5},  // Meta_R
    {0xfe03, 0xA5},  // ISO_Level3_Shift (AltGr, the right Alt key)
    {0x003b, 0xBA},  // semicolon
    {0x003d, 0xBB},  // equal
    {0x002c, 0xBC},  // comma
    {0x002d, 0xBD},  // minus
    {0x002e, 0xBE},  // period
    {0x002f, 0xBF},  // slash
    {0x0060, 0xC0},  // grave
    {0x005b, 0xDB},  // bracketleft
    {0x005c, 0xDC},  // backslash
    {0x005d, 0xDD},  // bracketright
    {0x0027, 0xDE},  // apostrophe
    {0x003c, 0xE2},  // less (the key beside left Shift on ISO keyboards)
};

// Display name of a virtual key that is neither a digit, a letter nor a function key.
struct NamedKey {
  std::uint16_t vk;
  const char* name;
};

// A key missing here has no name and so can never become a Key event: Ctrl+Insert (0x2D) ends up
// as plain Typing in key_event().
constexpr NamedKey kNamedKeys[] = {
    {0x08, "Backspace"}, {0x09, "Tab"},      {0x0D, "Enter"}, {0x1B, "Esc"},    {0x20, "Space"},
    {0x21, "PageUp"},    {0x22, "PageDown"}, {0x23, "End"},   {0x24, "Home"},   {0x25, "Left"},
    {0x26, "Up"},        {0x27, "Right"},    {0x28, "Down"},  {0x2E, "Delete"}, {0xBA, ";"},
    {0xBB, "="},         {0xBC, ","},        {0xBD, "-"},     {0xBE, "."},      {0xBF, "/"},
    {0xC0, "`"},         {0xDB, "["},        {0xDC, "\\"},    {0xDD, "]"},      {0xDE, "'"},
};

// Pairs one theme cursor name with the kind it is logged as; many names fold into one kind.
struct CursorName {
  const char* name;
  CursorKind kind;
};

// X core cursor-font names and the CSS names that cursor themes use.
constexpr CursorName kCursorNames[] = {
    {"left_ptr", CursorKind::Arrow},
    {"default", CursorKind::Arrow},
    {"arrow", CursorKind::Arrow},
    {"top_left_arrow", CursorKind::Arrow},
    {"right_ptr", CursorKind::Arrow},
    {"center_ptr", CursorKind::Arrow},
    {"up-arrow", CursorKind::Arrow},
    {"sb_up_arrow", CursorKind::Arrow},
    {"help", CursorKind::Arrow},
    {"question_arrow", CursorKind::Arrow},
    {"whats_this", CursorKind::Arrow},
    {"left_ptr_help", CursorKind::Arrow},
    {"context-menu", CursorKind::Arrow},
    {"xterm", CursorKind::Text},
    {"text", CursorKind::Text},
    {"ibeam", CursorKind::Text},
    {"vertical-text", CursorKind::Text},
    {"watch", CursorKind::Wait},
    {"wait", CursorKind::Wait},
    {"clock", CursorKind::Wait},
    {"progress", CursorKind::Wait},
    {"left_ptr_watch", CursorKind::Wait},
    {"half-busy", CursorKind::Wait},
    {"crosshair", CursorKind::Crosshair},
    {"cross", CursorKind::Crosshair},
    {"tcross", CursorKind::Crosshair},
    {"cross_reverse", CursorKind::Crosshair},
    {"diamond_cross", CursorKind::Crosshair},
    {"nwse-resize", CursorKind::ResizeNwse},
    {"size_fdiag", CursorKind::ResizeNwse},
    {"top_left_corner", CursorKind::ResizeNwse},
    {"bottom_right_corner", CursorKind::ResizeNwse},
    {"nw-resize", CursorKind::ResizeNwse},
    {"se-resize", CursorKind::ResizeNwse},
    {"nesw-resize", CursorKind::ResizeNesw},
    {"size_bdiag", CursorKind::ResizeNesw},
    {"top_right_corner", CursorKind::ResizeNesw},
    {"bottom_left_corner", CursorKind::ResizeNesw},
    {"ne-resize", CursorKind::ResizeNesw},
    {"sw-resize", CursorKind::ResizeNesw},
    {"ew-resize", CursorKind::ResizeEw},
    {"col-resize", CursorKind::ResizeEw},
    {"sb_h_double_arrow", CursorKind::ResizeEw},
    {"h_double_arrow", CursorKind::ResizeEw},
    {"size_hor", CursorKind::ResizeEw},
    {"left_side", CursorKind::ResizeEw},
    {"right_side", CursorKind::ResizeEw},
    {"e-resize", CursorKind::ResizeEw},
    {"w-resize", CursorKind::ResizeEw},
    {"split_h", CursorKind::ResizeEw},
    {"ns-resize", CursorKind::ResizeNs},
    {"row-resize", CursorKind::ResizeNs},
    {"sb_v_double_arrow", CursorKind::ResizeNs},
    {"v_double_arrow", CursorKind::ResizeNs},
    {"size_ver", CursorKind::ResizeNs},
    {"top_side", CursorKind::ResizeNs},
    {"bottom_side", CursorKind::ResizeNs},
    {"n-resize", CursorKind::ResizeNs},
    {"s-resize", CursorKind::ResizeNs},
    {"split_v", CursorKind::ResizeNs},
    {"fleur", CursorKind::Move},
    {"move", CursorKind::Move},
    {"all-scroll", CursorKind::Move},
    {"size_all", CursorKind::Move},
    {"not-allowed", CursorKind::NotAllowed},
    {"no-drop", CursorKind::NotAllowed},
    {"crossed_circle", CursorKind::NotAllowed},
    {"forbidden", CursorKind::NotAllowed},
    {"circle", CursorKind::NotAllowed},
    {"hand2", CursorKind::Pointer},
    {"hand1", CursorKind::Pointer},
    {"hand", CursorKind::Pointer},
    {"pointer", CursorKind::Pointer},
    {"pointing_hand", CursorKind::Pointer},
};

}  // namespace

namespace input {

// Digits and letters have virtual-key codes equal to their ASCII codes, so the code itself is the
// name: 0x41 gives "A". Function keys count from 0x6F: 0x70 gives F1 and 0x87 gives F24. Other
// keys come from the table, and nullopt means the key has no name.
std::optional<std::string> key_name(std::uint16_t vk) {
  if ((vk >= 0x30 && vk <= 0x39) || (vk >= 0x41 && vk <= 0x5A)) return std::string(1, static_cast<char>(vk));
  if (vk >= 0x70 && vk <= 0x87) return fmt::format("F{}", vk - 0x6F);
  for (const auto& k : kNamedKeys) {
    if (k.vk == vk) return std::string(k.name);
  }
  return std::nullopt;
}

// Maps contiguous keysym ranges by arithmetic and the rest by table. Lower-case letters fold onto
// upper case ('a' 0x61 becomes 0x41), F5 (0xffc2) becomes 0x70 + 4 = 0x74, and keypad 7 (0xffb7)
// becomes 0x67. An unknown keysym gives 0, which key_event() still reports as Typing.
std::uint16_t virtual_key(std::uint32_t keysym) {
  if (keysym >= 0x30 && keysym <= 0x39) return static_cast<std::uint16_t>(keysym);
  if (keysym >= 0x41 && keysym <= 0x5A) return static_cast<std::uint16_t>(keysym);
  if (keysym >= 0x61 && keysym <= 0x7A) return static_cast<std::uint16_t>(keysym - 0x20);
  if (keysym >= 0xffbe && keysym <= 0xffd5) return static_cast<std::uint16_t>(0x70 + (keysym - 0xffbe));  // F1-F24
  if (keysym >= 0xffb0 && keysym <= 0xffb9) return static_cast<std::uint16_t>(0x60 + (keysym - 0xffb0));  // KP_0-9
  for (const auto& row : kKeysyms) {
    if (row.keysym == keysym) return row.vk;
  }
  return 0;
}

// Covers the generic Shift, Ctrl and Alt codes (16 to 18), the two Win keys (91 and 92) and the
// left and right variants (160 to 165, which is 0xA0 to 0xA5). Caps Lock (0x14) does not count, so
// pressing it is reported as Typing.
bool is_modifier(std::uint16_t vk) {
  return (vk >= 16 && vk <= 18) || vk == 91 || vk == 92 || (vk >= 160 && vk <= 165);
}

// Decides how much of a key press is kept. The combination test must come before the navigation
// test: Ctrl+Left gives a Key named "Left", while Left alone (37, within 33 to 40) gives a Scroll.
// Shift alone makes no combination, so Shift+A stays a Typing event without a name. Modifier
// presses give no event at all.
std::optional<InputEvent> key_event(std::uint16_t vk, Modifiers mods, std::int64_t t) {
  if (is_modifier(vk)) return std::nullopt;
  auto name = key_name(vk);
  bool combo = name && (mods.ctrl || mods.alt || mods.win || vk == kVkTab || vk == kVkEnter || vk == kVkEsc);
  if (combo) return InputEvent::Key{std::move(*name), t, mods.ctrl, mods.alt, mods.shift, mods.win};
  if (vk >= 33 && vk <= 40) return InputEvent::Scroll{t};
  return InputEvent::Typing{t};
}

// X numbers the buttons 1 left, 2 middle, 3 right, whereas Click uses 0 left, 1 right, 2 middle,
// hence the crossed cases. Buttons 4 to 7 are the wheel directions and become Scroll, for which x
// and y are ignored.
std::optional<InputEvent> button_event(std::uint32_t button, std::int32_t x, std::int32_t y, std::int64_t t) {
  switch (button) {
    case 1:
      return InputEvent::Click{t, x, y, 0};
    case 3:
      return InputEvent::Click{t, x, y, 1};
    case 2:
      return InputEvent::Click{t, x, y, 2};
    case 4:
    case 5:
    case 6:
    case 7:
      return InputEvent::Scroll{t};
    default:
      return std::nullopt;  // back, forward and the rest
  }
}

// The match is exact and case-sensitive. An unknown or empty name gives nullopt, which the cursor
// thread takes as "no change" rather than as an arrow.
std::optional<CursorKind> cursor_kind(std::string_view name) {
  for (const auto& c : kCursorNames) {
    if (name == c.name) return c.kind;
  }
  return std::nullopt;
}

// Sends while holding the slot's lock, so the sender cannot be replaced or destroyed in the middle
// of a send. The send result is dropped, since an event nobody receives is of no use.
void emit(InputEvent event) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  if (s.sender) (void)s.sender->send(std::move(event));
}

orv::core::InputLog to_input_log(std::span<const InputEvent> events, std::int64_t first_frame_tick,
                                 std::int32_t origin_x, std::int32_t origin_y) {
  orv::core::InputLog log;
  // Ticks are 100 ns long, so 15'000'000 ticks after the first frame is 1.5 s. Events from before
  // the first frame get negative times.
  auto seconds = [&](std::int64_t t) { return static_cast<double>(t - first_frame_tick) / 10'000'000.0; };
  // Moves desktop coordinates to the captured source: x = 2000 with an origin of 1920 gives 80. A
  // pointer outside the source gives negative or too large values; nothing is clamped here.
  auto px = [](std::int32_t v, std::int32_t origin) { return static_cast<float>(v - origin); };
  for (const auto& ev : events) {
    std::visit(
        [&](const auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, InputEvent::Move>) {
            log.moves.push_back({seconds(e.t), px(e.x, origin_x), px(e.y, origin_y)});
          } else if constexpr (std::is_same_v<E, InputEvent::Click>) {
            // Reverses the numbering that button_event() chose; any value other than 1 or 2 counts
            // as left.
            auto button = e.button == 1   ? orv::core::MouseButton::Right
                          : e.button == 2 ? orv::core::MouseButton::Middle
                                          : orv::core::MouseButton::Left;
            log.clicks.push_back({seconds(e.t), px(e.x, origin_x), px(e.y, origin_y), button});
          } else if constexpr (std::is_same_v<E, InputEvent::Key>) {
            log.keys.push_back({seconds(e.t), e.ctrl, e.alt, e.shift, e.win, e.key});
          } else if constexpr (std::is_same_v<E, InputEvent::Typing>) {
            log.typing.push_back(seconds(e.t));
          } else if constexpr (std::is_same_v<E, InputEvent::Scroll>) {
            log.scrolls.push_back(seconds(e.t));
          } else {
            // Takes the one remaining alternative, Shape. A new event type needs its own branch
            // above, or it lands here and must have a kind to compile.
            log.shapes.push_back({seconds(e.t), e.kind});
          }
        },
        ev.value);
  }
  // Gives the pointer path a point at each click, even where no Move was recorded. The points go
  // in behind all the moves and so out of time order, which is why sort() has to follow.
  for (const auto& c : log.clicks) log.moves.push_back({c.t, c.x, c.y});
  log.sort();
  return log;
}

// Returns only after the hook thread has reported success or failure, so a successful result means
// the input events are already selected.
orv::Result<InputCapture> start() {
  auto [tx, rx] = orv::channel<InputEvent>();
  // The slot is filled before the thread starts, so that its very first events already have a
  // receiver.
  std::uint64_t generation = fill_slot(std::move(tx));

  // Carries the hook thread's single answer: the quit descriptor or an error.
  auto [ready_tx, ready_rx] = orv::bounded_channel<orv::Result<int>>(1);
  InputCapture cap;
  try {
    cap.hook_thread_ = orv::base::spawn("orv-input-hooks", hook_thread, std::move(ready_tx));
  } catch (const std::system_error& e) {
    empty_slot(generation);
    return orv::fail(e.code().message());
  }
  auto ready = ready_rx.recv();
  // An empty result means the thread dropped its sender without an answer. A thread that reports
  // an error returns right after, and there is no quit descriptor to wake it with, so it is
  // detached instead of joined.
  if (!ready || !*ready) {
    cap.hook_thread_.detach();
    empty_slot(generation);
    if (!ready) return orv::fail("input hook thread ended without reporting");
    return std::unexpected(std::move(*ready).error());
  }
  // From here on cap owns the descriptor and the running thread. Clearing stopped_ is what makes
  // stop(), and so the destructor, do its work.
  cap.events_ = std::move(rx);
  cap.quit_fd_ = **ready;
  cap.generation_ = generation;
  cap.stopped_ = false;
  cap.stop_flag_ = std::make_shared<std::atomic<bool>>(false);
  // Cursor shapes are optional: if this thread cannot start, the capture goes on, and stop() copes
  // because it tests joinable().
  try {
    cap.cursor_thread_ = orv::base::spawn("orv-cursor-shape", cursor_shape_thread, cap.stop_flag_);
  } catch (const std::system_error&) {
    // no shape events then
  }
  return cap;
}

}  // namespace input

// Safe to call repeatedly, as only the first call gets past stopped_. The hook thread is woken
// through the descriptor and the cursor thread through its flag, which it tests once per round, so
// the call blocks until both have finished.
void InputCapture::stop() {
  if (stopped_) return;
  stopped_ = true;
  input::post_quit(quit_fd_);
  if (hook_thread_.joinable()) hook_thread_.join();
  if (cursor_thread_.joinable()) {
    stop_flag_->store(true);
    cursor_thread_.join();
  }
  // Closed only after the join: the hook thread polls this descriptor, and a number closed too
  // early could be reused for something else.
  input::close_quit(std::exchange(quit_fd_, -1));
  empty_slot(generation_);
}

// Stops first, so that no thread of this capture is still sending while the queue is emptied. It
// can be called only on an rvalue, since the capture is used up afterwards.
std::vector<InputEvent> InputCapture::drain() && {
  stop();
  std::vector<InputEvent> out;
  while (auto ev = events_.try_recv()) out.push_back(std::move(*ev));
  return out;
}

// The source is left with stopped_ set and no descriptor, so its destructor neither posts a quit
// nor empties the slot. The generation may be copied as it is, because only a live stop() uses it.
InputCapture::InputCapture(InputCapture&& o) noexcept
    : events_(std::move(o.events_)),
      hook_thread_(std::move(o.hook_thread_)),
      cursor_thread_(std::move(o.cursor_thread_)),
      stop_flag_(std::move(o.stop_flag_)),
      quit_fd_(std::exchange(o.quit_fd_, -1)),
      generation_(o.generation_),
      stopped_(std::exchange(o.stopped_, true)) {}

// The capture held so far is stopped before its threads and descriptor are overwritten. Without
// the self test, assigning an object to itself would end a running capture.
InputCapture& InputCapture::operator=(InputCapture&& o) noexcept {
  if (this != &o) {
    stop();
    events_ = std::move(o.events_);
    hook_thread_ = std::move(o.hook_thread_);
    cursor_thread_ = std::move(o.cursor_thread_);
    stop_flag_ = std::move(o.stop_flag_);
    quit_fd_ = std::exchange(o.quit_fd_, -1);
    generation_ = o.generation_;
    stopped_ = std::exchange(o.stopped_, true);
  }
  return *this;
}

// Blocks until both threads have ended, unless the capture was already stopped or moved from.
InputCapture::~InputCapture() { stop(); }

}  // namespace orv::capture
