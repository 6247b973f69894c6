// The composition states of the golden pictures, shared by the CPU golden test and the
// GPU agreement test: each case edits plain_state().
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "support.hpp"

namespace orv::render::testing {

// The name is also part of the picture's file name, so renaming a case makes the golden test look
// for another file. The webcam flag decides whether a camera frame is passed along with the state.
struct GoldenCase {
  std::string name;
  std::function<void(ComposeState&)> edit;
  bool webcam = false;
};

inline std::vector<GoldenCase> golden_cases() {
  return {
      {"plain", [](ComposeState&) {}},
      {"corners_shadow",
       [](ComposeState& s) {
         s.corner_radius = 0.06f;
         s.shadow = 0.7f;
         s.preset = "sunset";
       }},
      {"zoomed_bicubic",
       [](ComposeState& s) {
         // Both cameras are set together, so the zoom adds no camera motion that could blur the
         // picture.
         s.camera = s.camera_prev = {0.3f, 0.62f, 3.0f};
       }},
      {"ripples",
       [](ComposeState& s) {
         s.preset = "night";
         s.cursor_size = 1.5f;
         // One ripple is near its start and one halfway, so two stages of the animation are
         // pictured.
         s.ripples = {{{50.0f, 40.0f}, 0.1f}, {{130.0f, 70.0f}, 0.5f}};
       }},
      {"cursor_trail",
       [](ComposeState& s) {
         s.motion_blur = 1.0f;
         s.cursor_kind = core::CursorKind::Arrow;
         s.cursor_pos = {110.0f, 50.0f};
         s.cursor_alpha = 1.0f;
         s.cursor_size = 3.0f;
         // This edit gives motion to the cursor alone and leaves the camera as it was.
         s.cursor_velocity = {3000.0f, 600.0f};
       }},
      {"motion_blur",
       [](ComposeState& s) {
         s.motion_blur = 1.0f;
         s.camera = {0.55f, 0.5f, 1.6f};
         // The camera pans and zooms in the same frame.
         s.camera_prev = {0.3f, 0.4f, 1.1f};
       }},
      {"clip",
       [](ComposeState& s) {
         s.shadow = 0.5f;
         s.clip_rect = {0.5f, 0.0f, 0.5f, 1.0f};
         s.stage_center = {0.6f, 0.5f};
         s.stage_scale = 0.7f;
       }},
      {"stage_scale",
       [](ComposeState& s) {
         s.corner_radius = 0.04f;
         s.stage_center = {0.42f, 0.45f};
         s.stage_scale = 0.6f;
         s.preset = "lagoon";
       }},
      {"bubble",
       [](ComposeState& s) {
         s.webcam_rect = {0.64f, 0.5f, 0.28f, 0.42f};
         s.webcam_uv = {0.1f, 0.0f, 0.8f, 1.0f};
         s.webcam_radius = 0.5f;
         s.webcam_shadow = 1.0f;
         s.webcam_opacity = 1.0f;
         // Setting the mirror also switches the bubble on, since an empty value means none.
         // Mirrored, its left edge shows the camera at 0.1 + 0.8 = 0.9 of the width.
         s.webcam_mirror = true;
       },
       true},
  };
}

}  // namespace orv::render::testing
