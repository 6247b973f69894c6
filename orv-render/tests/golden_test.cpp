// Whole compositions against checked-in pictures, per channel within 2 levels.
// ORV_UPDATE_GOLDEN=1 rewrites the pictures instead.
#include <stb_image.h>
#include <stb_image_write.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "golden_states.hpp"
#include "support.hpp"

namespace orv::render {
namespace {

using namespace testing;

// The size is part of the name, as in plain_96x54.png, so the two sizes of a case do not overwrite
// each other.
std::string golden_path(const std::string& name, uint32_t w, uint32_t h) {
  return std::string(ORV_TEST_DATA_DIR) + "/golden/" + name + "_" + std::to_string(w) + "x" + std::to_string(h) +
         ".png";
}

TEST(CompositionGolden, MatchesPictures) {
  hold_test_cursors();
  // Only the variable's presence counts, so even a value of 0 rewrites the pictures.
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
      // This comes before the update branch, so a picture with transparent pixels is never written
      // as a reference.
      ASSERT_TRUE(opaque(got));
      const std::string path = golden_path(c.name, w, h);
      if (update) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(stbi_write_png(path.c_str(), int(w), int(h), 4, got.data.data(), int(w * 4)));
        continue;
      }
      int gw = 0, gh = 0, n = 0;
      // The last argument makes stb_image deliver four channels whatever the file holds, matching
      // the composed layout; n receives the file's own count.
      uint8_t* want = stbi_load(path.c_str(), &gw, &gh, &n, 4);
      ASSERT_NE(want, nullptr) << "missing " << path;
      ASSERT_EQ(gw, int(w));
      ASSERT_EQ(gh, int(h));
      // The pixels are copied, so the stb_image buffer can be freed before the comparison.
      Pixmap expected{w, h, std::vector<uint8_t>(want, want + std::size_t{w} * h * 4)};
      stbi_image_free(want);
      EXPECT_LE(max_diff(got, expected), 2) << path;
    }
  }
  // An updating run compares nothing, so it is reported as skipped and not as passed.
  if (update) GTEST_SKIP() << "rewrote the pictures";
}

}  // namespace
}  // namespace orv::render
