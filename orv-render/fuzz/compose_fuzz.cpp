// Composes a frame from arbitrary bytes (every number now plausible, now raw bits): no
// crash, no access outside a buffer, no undefined conversion, and an opaque frame.
#include <cstdint>
#include <cstdlib>

#include "../tests/random_state.hpp"
#include "orv/render/render.hpp"
#include "orv/render/svg.hpp"

// The cursor art is not built here: the slots are filled below.
std::optional<orv::render::Pixmap> orv::render::rasterize_cursor(orv::core::CursorKind) { return std::nullopt; }

// Cursor slots hold plain translucent squares of the art's sizes, so that cursors draw.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  using namespace orv::render;
  for (int k = 0; k < kCursorKinds; ++k) {
    const auto kind = static_cast<orv::core::CursorKind>(k);
    const CursorArt art = *cursor_art(kind);
    set_cursor_image_for_test(kind,
                              Pixmap{art.width, art.height, std::vector<uint8_t>(art.width * art.height * 4, 128)});
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  using namespace orv::render;
  testing::ByteSource in(data, size);
  const testing::RandomComposition c = testing::random_composition(in);
  const Renderer renderer;
  Pixmap out = *make_canvas(c.width, c.height);
  renderer.draw_composition(c.recording, c.with_webcam ? &c.webcam : nullptr, c.state, out);
  for (std::size_t i = 3; i < out.data.size(); i += 4)
    if (out.data[i] != 255) std::abort();
  return 0;
}
