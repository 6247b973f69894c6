#include "orv/render/render.hpp"

#include <gtest/gtest.h>

namespace orv::render {
namespace {

TEST(PixmapFromRgba, AcceptsOnlyMatchingSizes) {
  struct Case {
    uint32_t w, h;
    size_t bytes;
    bool ok;
  };
  const Case cases[] = {
      {2, 2, 16, true},
      {2, 2, 15, false},
      {2, 2, 17, false},
      {0, 2, 0, false},
      {2, 0, 0, false},
      {1, 1, 4, true},
      {kMaxCanvasWidth + 1, 1, 0, false},
  };
  for (const auto& c : cases) {
    auto p = pixmap_from_rgba(c.w, c.h, std::vector<uint8_t>(c.bytes, 7));
    EXPECT_EQ(p.has_value(), c.ok) << c.w << "x" << c.h << " " << c.bytes;
    if (p) {
      EXPECT_EQ(p->width, c.w);
      EXPECT_EQ(p->height, c.h);
      EXPECT_EQ(p->data.size(), c.bytes);
    }
  }
}

}  // namespace
}  // namespace orv::render
