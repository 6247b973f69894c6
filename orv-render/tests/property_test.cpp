// Random compositions, non-finite and huge numbers included: each draws without failing
// and leaves an opaque frame of its size. (The fuzz target runs the same under the
// address and undefined-behaviour sanitizers.)
#include <random>

#include "orv/render/render.hpp"
#include "random_state.hpp"
#include "support.hpp"

namespace orv::render {
namespace {

TEST(RandomCompositions, StayOpaqueWhateverTheState) {
  testing::hold_test_cursors();
  std::mt19937 rng(7);
  std::vector<uint8_t> bytes(512);
  for (int i = 0; i < 3000; ++i) {
    for (auto& b : bytes) b = static_cast<uint8_t>(rng());
    testing::ByteSource in(bytes.data(), bytes.size());
    const testing::RandomComposition c = testing::random_composition(in);
    const Renderer renderer;
    Pixmap out = *make_canvas(c.width, c.height);
    renderer.draw_composition(c.recording, c.with_webcam ? &c.webcam : nullptr, c.state, out);
    ASSERT_EQ(out.data.size(), std::size_t{c.width} * c.height * 4) << i;
    ASSERT_TRUE(testing::opaque(out)) << i;
  }
}

}  // namespace
}  // namespace orv::render
