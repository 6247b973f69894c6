/*
 * Compares the files embedded in the program with the asset folder on disk, which must therefore
 * be readable when the test runs. One test walks the whole table, and the others check the font,
 * icon and application icon lookups. Icon values are used as indexes into the sorted file names,
 * so adding or renaming an icon file shifts the numbers that follow it. Lookups outside the known
 * range must give an empty result.
 */
#include "orv/app/assets.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using lumivo::assets::Font;
using lumivo::assets::Icon;

// The macro has to come from the build as a string literal with the folder's path.
const fs::path kAssets = ORV_APP_ASSETS_DIR;

// A file that can't be opened gives an empty vector, so callers check for emptiness before they
// compare.
std::vector<std::uint8_t> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every embedded file holds exactly the bytes of its source, then an uncounted NUL; the table
// is sorted, so lookups by path find each one.
TEST(Assets, EmbeddedFilesMatchTheirSources) {
  const auto all = lumivo::assets::all();
  ASSERT_GE(all.size(), 51u);  // 3 fonts, 47 icons, the application icon (and the messages)
  for (std::size_t i = 0; i < all.size(); ++i) {
    SCOPED_TRACE(std::string(all[i].path));
    // Strictly less, so a path listed twice fails as well as one out of order.
    if (i > 0) {
      EXPECT_LT(all[i - 1].path, all[i].path);
    }
    const auto disk = read_file(kAssets / all[i].path);
    ASSERT_FALSE(disk.empty());
    // The form with both end iterators also compares the lengths.
    EXPECT_TRUE(std::equal(disk.begin(), disk.end(), all[i].data.begin(), all[i].data.end()));
    // Reads one byte past the span on purpose: the NUL is there but not part of size().
    EXPECT_EQ(all[i].data.data()[all[i].data.size()], 0);
    // Compares addresses, since a lookup must return the table's own bytes and not just equal
    // ones.
    EXPECT_EQ(lumivo::assets::file(all[i].path).data(), all[i].data.data());
  }
  EXPECT_TRUE(lumivo::assets::file("icons/nope.svg").empty());
  EXPECT_TRUE(lumivo::assets::file("").empty());
  EXPECT_TRUE(lumivo::assets::file("icons").empty());
}

TEST(Assets, FontsHaveTheirNamesAndSizes) {
  const struct {
    Font font;
    std::string_view name;
    std::size_t bytes;
  } cases[] = {
      {Font::Regular, "geist", 103'636},
      {Font::Medium, "geist-medium", 106'024},
      {Font::SemiBold, "geist-semibold", 105'492},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lumivo::assets::font_name(c.font), c.name);
    const auto data = lumivo::assets::font(c.font);
    // An assertion, not an expectation: the next check indexes the first four bytes. Replacing a
    // font file means updating its size above.
    ASSERT_EQ(data.size(), c.bytes) << c.name;
    EXPECT_TRUE(data[0] == 0 && data[1] == 1 && data[2] == 0 && data[3] == 0) << c.name << " is not TrueType";
  }
  // 3 is one past SemiBold, the last font.
  EXPECT_TRUE(lumivo::assets::font(static_cast<Font>(3)).empty());
}

// The icons are numbered in the order of their file names, and there is no other icon file.
TEST(Assets, IconsFollowTheirFileNames) {
  std::vector<std::string> files;
  // Stems are sorted without ".svg", and that matters: "a" sorts before "a-2", but "a-2.svg" sorts
  // before "a.svg".
  for (const auto& e : fs::directory_iterator(kAssets / "icons"))
    if (e.path().extension() == ".svg") files.push_back(e.path().stem().string());
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), lumivo::assets::kIconCount);
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto icon = static_cast<Icon>(i);
    EXPECT_EQ(lumivo::assets::icon_name(icon), files[i]);
    EXPECT_EQ(lumivo::assets::icon_uri(icon), "bytes://../assets/icons/" + files[i] + ".svg");
    EXPECT_FALSE(lumivo::assets::icon_svg(icon).empty()) << files[i];
  }
  EXPECT_EQ(lumivo::assets::icon_name(Icon::MousePointer2), "mouse-pointer-2");
  EXPECT_EQ(lumivo::assets::icon_name(Icon::ZoomIn), "zoom-in");
  // The count cast to an Icon is the first value past the end.
  const auto past = static_cast<Icon>(lumivo::assets::kIconCount);
  EXPECT_TRUE(lumivo::assets::icon_name(past).empty());
  EXPECT_TRUE(lumivo::assets::icon_svg(past).empty());
  EXPECT_TRUE(lumivo::assets::icon_uri(past).empty());
}

TEST(Assets, ApplicationIconIsTheEmbeddedDocument) {
  const auto icon = lumivo::assets::app_icon_svg();
  EXPECT_EQ(icon.size(), 322u);
  EXPECT_EQ(lumivo::assets::text("icon.svg").substr(0, 4), "<svg");
}

}  // namespace
