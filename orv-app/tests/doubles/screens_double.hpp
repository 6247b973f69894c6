// Doubles of the screens and flow operations for tests of the shell: each screen draws a
// labelled panel and reports what the test scripted; every call is written down.
//
//   doubles::script().quick_share_action = "copy";   // reported by the next frames
//   app.draw_frame(frame);
//   EXPECT_EQ(doubles::script().calls, (std::vector<std::string>{"quick_share"}));
//
// In the program (lumivo-doubles) the home panels carry buttons that a desktop test
// clicks: see screens_double.cpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "orv/app/app.hpp"

namespace lumivo::doubles {

struct Script {
  // What the screens report (none: leave the value the shell prepared).
  std::optional<bool> bar_leave, bar_pick_area, bar_record;
  std::optional<std::uint8_t> area_result;
  std::optional<bool> countdown_cancel;
  std::string recording_word;
  std::string quick_share_action;
  bool editor_leave = false;
  // What the capture bar was given.
  BarMenu bar_menu_seen = BarMenu::None;
  CaptureBarKeys bar_keys_seen;
  CaptureBarResult bar_prepared;
  // Calls in order: "toggle_recording", "start_recording countdown=true", "stop_recording",
  // "pick_area", "open_picker 0", "autosave", "editor", "quick_share", ...
  std::vector<std::string> calls;
};

Script& script();
void reset();

}  // namespace lumivo::doubles
