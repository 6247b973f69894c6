// Whole compositions against checked-in pictures, per channel within 2 levels.
// ORV_UPDATE_GOLDEN=1 rewrites the pictures instead.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "support.hpp"

namespace orv::render {
namespace {

using namespace testing;

struct GoldenCase {
  std::string name;
  std::function<void(ComposeState&)> edit;
  bool webcam = false;
};

std::vector<GoldenCase> golden_cases() {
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
         s.camera = s.camera_prev = {0.3f, 0.62f, 3.0f};
       }},
      {"ripples",
       [](ComposeState& s) {
         s.preset = "night";
         s.cursor_size = 1.5f;
         s.ripples = {{{50.0f, 40.0f}, 0.1f}, {{130.0f, 70.0f}, 0.5f}};
       }},
      {"cursor_trail",
       [](ComposeState& s) {
         s.motion_blur = 1.0f;
         s.cursor_kind = core::CursorKind::Arrow;
         s.cursor_pos = {110.0f, 50.0f};
         s.cursor_alpha = 1.0f;
         s.cursor_size = 3.0f;
         s.cursor_velocity = {3000.0f, 600.0f};
       }},
      {"motion_blur",
       [](ComposeState& s) {
         s.motion_blur = 1.0f;
         s.camera = {0.55f, 0.5f, 1.6f};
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
         s.webcam_mirror = true;
       },
       true},
  };
}

std::string golden_path(const std::string& name, uint32_t w, uint32_t h) {
  return std::string(ORV_TEST_DATA_DIR) + "/golden/" + name + "_" + std::to_string(w) + "x" + std::to_string(h) +
         ".png";
}

TEST(CompositionGolden, MatchesPictures) {
  hold_test_cursors();
  const bool update = std::getenv("ORV_UPDATE_GOLDEN") != nullptr;
  const Pixmap rec = recording_frame();
  const Pixmap cam = webcam_frame();
  for (const auto& [w, h] : {std::pair{96u, 54u}, std::pair{160u, 90u}}) {
    for (const auto& c : golden_cases()) {
      SCOPED_TRACE(c.name + " " + std::to_string(w));
      ComposeState s = plain_state();
      c.edit(s);
      const Renderer renderer;
      const Pixmap got = compose(renderer, rec, c.webcam ? &cam : nullptr, s, w, h);
      ASSERT_TRUE(opaque(got));
      const std::string path = golden_path(c.name, w, h);
      if (update) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(stbi_write_png(path.c_str(), int(w), int(h), 4, got.data.data(), int(w * 4)));
        continue;
      }
      int gw = 0, gh = 0, n = 0;
      uint8_t* want = stbi_load(path.c_str(), &gw, &gh, &n, 4);
      ASSERT_NE(want, nullptr) << "missing " << path;
      ASSERT_EQ(gw, int(w));
      ASSERT_EQ(gh, int(h));
      Pixmap expected{w, h, std::vector<uint8_t>(want, want + std::size_t{w} * h * 4)};
      stbi_image_free(want);
      EXPECT_LE(max_diff(got, expected), 2) << path;
    }
  }
  if (update) GTEST_SKIP() << "rewrote the pictures";
}

}  // namespace
}  // namespace orv::render
