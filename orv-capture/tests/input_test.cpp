/*
 * Checks the rules that turn raw X input into the events and the log of a recording, using plain
 * values and no X server. The tests follow the path of the data: keysyms become virtual key codes,
 * codes and modifiers become key, typing or scroll events, and buttons become clicks or scrolls.
 * Cursor names are mapped to kinds separately. The last test turns a list of such events into a
 * log with times in seconds from the first frame and positions relative to an origin. The tests
 * share no state, so their order doesn't matter.
 */
#include <orv/capture/input.hpp>

#include <gtest/gtest.h>

using namespace orv::capture;
using orv::core::CursorKind;
namespace input = orv::capture::input;

namespace {

// Pins the edges of the code ranges as well as their members: 0x3A follows "9", 0x40 and 0x5B
// enclose the letters, and 0x88 follows F24. F-keys count up from 0x70, so F24 is 0x70 + 23 =
// 0x87. A key without a name can't form a combination, as the Ctrl+Insert case further down shows.
TEST(KeyName, TableOfCodes) {
  struct Case {
    std::uint16_t vk;
    std::optional<std::string> name;
  } cases[] = {
      {0x30, "0"},          {0x39, "9"},          {0x41, "A"},          {0x5A, "Z"},
      {0x70, "F1"},         {0x87, "F24"},        {0x08, "Backspace"},  {0x09, "Tab"},
      {0x0D, "Enter"},      {0x1B, "Esc"},        {0x20, "Space"},      {0x21, "PageUp"},
      {0x22, "PageDown"},   {0x23, "End"},        {0x24, "Home"},       {0x25, "Left"},
      {0x26, "Up"},         {0x27, "Right"},      {0x28, "Down"},       {0x2E, "Delete"},
      {0xBA, ";"},          {0xBB, "="},          {0xBC, ","},          {0xBD, "-"},
      {0xBE, "."},          {0xBF, "/"},          {0xC0, "`"},          {0xDB, "["},
      {0xDC, "\\"},         {0xDD, "]"},          {0xDE, "'"},          {0x2D, std::nullopt},  // Insert
      {0x14, std::nullopt},                                                                    // Caps Lock
      {0x60, std::nullopt},                                                                    // keypad 0
      {0x88, std::nullopt},                                                                    // past F24
      {0x3A, std::nullopt}, {0x40, std::nullopt}, {0x5B, std::nullopt}, {0x0000, std::nullopt},
      {0xE2, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(input::key_name(c.vk), c.name) << std::hex << c.vk;
}

// Both cases of a letter give one code: 'a' and 'A' are 0x41. A keypad key keeps its code whatever
// Num Lock makes of it, so KP_7 and KP_Home are both 0x67. Left and right Ctrl stay distinct
// (0xA2, 0xA3). A result of 0 means the keysym has no code; key_event counts that as typing.
TEST(VirtualKey, KeysymsMapToCodes) {
  struct Case {
    std::uint32_t keysym;
    std::uint16_t vk;
  } cases[] = {
      {'a', 0x41},     {'z', 0x5A},    {'A', 0x41},    {'5', 0x35},    {0xffbe, 0x70},  // F1
      {0xffd5, 0x87},                                                                   // F24
      {0xff09, 0x09},  {0xfe20, 0x09},                                                  // Tab, ISO_Left_Tab
      {0xff0d, 0x0D},  {0xff8d, 0x0D},                                                  // Return, KP_Enter
      {0xff1b, 0x1B},  {' ', 0x20},    {0xff51, 0x25}, {0xff56, 0x22}, {0xffff, 0x2E}, {0xff08, 0x08},
      {0xff63, 0x2D},                   // Insert
      {0xffb7, 0x67},  {0xff95, 0x67},  // KP_7, KP_Home
      {0xffe3, 0xA2},  {0xffe4, 0xA3}, {0xffe1, 0xA0}, {0xffe9, 0xA4}, {0xffeb, 0x5B}, {0xfe03, 0xA5},
      {';', 0xBA},     {'`', 0xC0},    {'\'', 0xDE},   {'\\', 0xDC},   {0x00fc, 0},  // udiaeresis
      {0x1008ff13, 0},                                                               // XF86AudioRaiseVolume
  };
  for (const auto& c : cases) EXPECT_EQ(input::virtual_key(c.keysym), c.vk) << std::hex << c.keysym;
}

// A modifier pressed by itself gives nothing. Arrows and page keys scroll, alone or with Shift,
// but Ctrl+Left is a combination. Tab, Enter and Esc are combinations even alone, while other keys
// need Ctrl, Alt or Win. Shift is not enough: Shift+A is typing. What remains counts as typing,
// including Ctrl+Insert, whose key has no name.
TEST(KeyEvent, CombinationRules) {
  using M = input::Modifiers;
  enum Expect { Combo, Typing, Scroll, Nothing };
  struct Case {
    const char* what;
    std::uint16_t vk;
    M mods;
    Expect expect;
  } cases[] = {
      {"Ctrl+C", 'C', {.ctrl = true}, Combo},
      {"C alone", 'C', {}, Typing},
      {"Shift+A", 'A', {.shift = true}, Typing},
      {"Tab alone", 0x09, {}, Combo},
      {"Enter alone", 0x0D, {}, Combo},
      {"Esc alone", 0x1B, {}, Combo},
      {"Shift+Tab", 0x09, {.shift = true}, Combo},
      {"Left alone", 0x25, {}, Scroll},
      {"PageUp alone", 0x21, {}, Scroll},
      {"Down alone", 0x28, {}, Scroll},
      {"Shift+Down", 0x28, {.shift = true}, Scroll},
      {"Ctrl+Left", 0x25, {.ctrl = true}, Combo},
      {"Delete alone", 0x2E, {}, Typing},
      {"Backspace alone", 0x08, {}, Typing},
      {"Win+D", 'D', {.win = true}, Combo},
      {"F5 alone", 0x74, {}, Typing},
      {"Alt+F4", 0x73, {.alt = true}, Combo},
      {"Ctrl+Insert (no name)", 0x2D, {.ctrl = true}, Typing},
      {"Ctrl alone", 0xA2, {.ctrl = true}, Nothing},
      {"Shift alone", 0xA0, {}, Nothing},
      {"Win alone", 0x5B, {}, Nothing},
      {"Alt code", 0x12, {}, Nothing},
      {"unmapped key", 0, {}, Typing},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto e = input::key_event(c.vk, c.mods, 42);
    switch (c.expect) {
      case Combo: {
        // The assertion ends the test on an empty or different event, so std::get below can't
        // throw.
        ASSERT_TRUE(e && std::holds_alternative<InputEvent::Key>(e->value));
        const auto& k = std::get<InputEvent::Key>(e->value);
        // The expected name comes from key_name, so a Combo row must use a code that has a name;
        // dereferencing an empty optional would be undefined. The 42 shows that the time passes
        // through unchanged.
        EXPECT_EQ(k, (InputEvent::Key{*input::key_name(c.vk), 42, c.mods.ctrl, c.mods.alt, c.mods.shift, c.mods.win}));
        break;
      }
      case Typing:
        // Comparing the optional itself needs no check first: an empty one is simply unequal to an
        // event.
        EXPECT_EQ(e, InputEvent(InputEvent::Typing{42}));
        break;
      case Scroll:
        EXPECT_EQ(e, InputEvent(InputEvent::Scroll{42}));
        break;
      case Nothing:
        EXPECT_FALSE(e);
        break;
    }
  }
}

// X numbers the middle button 2 and the right one 3, while a click stores right as 1 and middle as
// 2, so the two swap places. The arguments are button, x, y, time, but the event holds the time
// first; the distinct values 5, 6 and 7 would reveal a mix-up.
TEST(ButtonEvent, ButtonsAndWheels) {
  EXPECT_EQ(input::button_event(1, 5, 6, 7), InputEvent(InputEvent::Click{7, 5, 6, 0}));
  EXPECT_EQ(input::button_event(3, 5, 6, 7), InputEvent(InputEvent::Click{7, 5, 6, 1}));
  EXPECT_EQ(input::button_event(2, 5, 6, 7), InputEvent(InputEvent::Click{7, 5, 6, 2}));
  for (std::uint32_t wheel : {4u, 5u, 6u, 7u})
    EXPECT_EQ(input::button_event(wheel, 5, 6, 7), InputEvent(InputEvent::Scroll{7}));
  // Buttons outside 1 to 7, such as the side buttons 8 and 9, give no event.
  for (std::uint32_t other : {0u, 8u, 9u, 12u}) EXPECT_FALSE(input::button_event(other, 5, 6, 7)) << other;
}

// Core X font names and CSS names lead to the same kinds, so "xterm" and "text" are both Text.
// Matching is case-sensitive: "Xterm" is unknown. An unknown name gives nullopt rather than Arrow,
// so a caller can tell the two apart.
TEST(CursorKindNames, ThemeAndCoreNames) {
  struct Case {
    const char* name;
    std::optional<CursorKind> kind;
  } cases[] = {
      {"left_ptr", CursorKind::Arrow},
      {"default", CursorKind::Arrow},
      {"help", CursorKind::Arrow},
      {"xterm", CursorKind::Text},
      {"text", CursorKind::Text},
      {"hand2", CursorKind::Pointer},
      {"pointer", CursorKind::Pointer},
      {"watch", CursorKind::Wait},
      {"progress", CursorKind::Wait},
      {"crosshair", CursorKind::Crosshair},
      {"fleur", CursorKind::Move},
      {"ew-resize", CursorKind::ResizeEw},
      {"sb_v_double_arrow", CursorKind::ResizeNs},
      {"nwse-resize", CursorKind::ResizeNwse},
      {"bottom_left_corner", CursorKind::ResizeNesw},
      {"not-allowed", CursorKind::NotAllowed},
      {"", std::nullopt},
      {"Xterm", std::nullopt},
      {"custom-app-cursor", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(input::cursor_kind(c.name), c.kind) << c.name;
}

TEST(ToInputLog, OriginNegativeTimesAndClicksAsMoves) {
  constexpr std::int64_t first = 50'000'000;  // the first screen frame at 5 s
  // Event times are in ticks of 100 ns, so one second is 10,000,000 of them.
  constexpr std::int64_t s = 10'000'000;
  // The list is deliberately out of time order: the move at 0.1 s comes last, yet it must be the
  // first entry in the log's moves.
  std::vector<InputEvent> events = {
      InputEvent::Shape{first - s / 2, CursorKind::Text},  // before the first frame, still in force
      InputEvent::Move{first - s / 2, 300, 300},           // before the first frame: dropped
      InputEvent::Click{first + s, 100, 50, 0},
      InputEvent::Click{first + 2 * s, 90, 40, 1},
      InputEvent::Click{first + 3 * s, 110, 60, 2},
      InputEvent::Key{"C", first + s / 2, true, false, false, false},
      InputEvent::Typing{first + s / 4},
      InputEvent::Scroll{first + 100 * s},  // beyond any video's end: kept
      InputEvent::Move{first + s / 10, 150, 75},
  };
  // The origin (100, 50) is subtracted from each position. The second click, at (90, 40) two
  // seconds after the first frame, becomes (-10, -10) at 2.0: positions left of or above the
  // origin are kept as negative numbers.
  auto log = input::to_input_log(events, first, 100, 50);

  using orv::core::MouseButton;
  EXPECT_EQ(log.clicks, (std::vector<orv::core::Click>{{1.0, 0, 0, MouseButton::Left},
                                                       {2.0, -10, -10, MouseButton::Right},
                                                       {3.0, 10, 10, MouseButton::Middle}}));
  // Each click also adds a move at its own time and place, so three clicks and one move in range
  // give four entries.
  EXPECT_EQ(log.moves, (std::vector<orv::core::MouseMove>{{0.1, 50, 25}, {1.0, 0, 0}, {2.0, -10, -10}, {3.0, 10, 10}}));
  EXPECT_EQ(log.keys, (std::vector<orv::core::KeyCombo>{{0.5, true, false, false, false, "C"}}));
  EXPECT_EQ(log.typing, std::vector<double>{0.25});
  EXPECT_EQ(log.scrolls, std::vector<double>{100.0});
  // The shape was set half a second before the first frame. Its time is raised to 0.0 instead of
  // the entry being dropped, so the log knows the cursor from the start.
  EXPECT_EQ(log.shapes, (std::vector<orv::core::ShapeChange>{{0.0, CursorKind::Text}}));

  // No events give an empty log, not an error.
  EXPECT_EQ(input::to_input_log({}, first, 0, 0), orv::core::InputLog{});
}

}  // namespace
