/*
 * Checks how the library finds take folders on disk and turns them into a sorted list. The fixture
 * writes real projects into a temporary root through the core save function, and library::scan
 * reads them back, so saving and loading are exercised together. A test may then damage or add to
 * a folder before it scans. The extension rule is tested apart from the disk, on path strings
 * alone.
 */
#include "orv/app/library.hpp"

#include <orv/core/project.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace lumivo;

// The process id keeps test processes that run side by side out of each other's folder. Tests
// within one process share the name, so SetUp clears it before use; remove_all accepts a folder
// that does not exist.
class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orv-library-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A take folder whose project.json loads.
  fs::path take(const std::string& folder, const std::string& name, std::int64_t created,
                std::vector<orv::core::ClipSegment> segments = {{0, 10, 1}}) {
    orv::core::Project p;
    p.id = folder;
    p.name = name;
    p.created_unix = created;
    p.source.width = 64;
    p.source.height = 64;
    p.source.duration = 10;
    p.source.video_file = "screen.mp4";
    p.edit = orv::core::new_edit_state(10);
    // Replaces the segments of the new edit state, so passing {} gives a take with an empty
    // timeline. A segment is start, end and speed.
    p.edit.timeline.segments = std::move(segments);
    fs::path dir = root_ / folder;
    fs::create_directories(dir);
    EXPECT_TRUE(orv::core::project::save(p, dir, 1));
    return dir;
  }
  fs::path root_;
};

// The match is case sensitive and looks at the last path component only: a trailing slash leaves
// that component empty, and a name that is nothing but ".orvproj" counts as having no extension.
TEST(LibraryExtension, Table) {
  struct Case {
    const char* path;
    bool take;
  } cases[] = {
      {"/l/rec-1.orvproj", true},  {"/l/a.b.orvproj", true}, {"/l/.orvproj", false},   {"/l/x.ORVPROJ", false},
      {"/l/x.orvproj.bak", false}, {"/l/orvproj", false},    {"/l/x.orvproj/", false}, {"/l/..", false},
      {"/l/x.orvprojx", false},    {"/l/..orvproj", true},  // the last dot is not the first character
  };
  for (const auto& c : cases) EXPECT_EQ(library::has_take_extension(c.path), c.take) << c.path;
}

// Eight items are created and three are listed. The rejected takes carry the latest times, 400 to
// 600, so one that slipped through would land at the front.
TEST_F(Library, ScanListsLoadableTakesNewestFirst) {
  take("b.orvproj", "Older", 100);
  take("a.orvproj", "Newest", 300);
  take("c.orvproj", "Middle", 200, {{2, 12, 2}, {20, 21, 1}});
  take("UPPER.ORVPROJ", "Capitals", 400);
  take("plain", "No extension", 500);
  fs::create_directories(root_ / "empty.orvproj");          // no project.json
  std::ofstream(root_ / "file.orvproj") << "not a folder";  // a plain file
  fs::path newer = take("newer.orvproj", "Newer schema", 600);
  {
    // Overwrites the valid file that take() wrote. The block closes the stream, so the text is on
    // disk before the scan.
    std::ofstream out(newer / "project.json", std::ios::trunc);
    out << "{\"version\": 2}";
  }
  auto entries = library::scan(root_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "Newest");
  EXPECT_EQ(entries[1].name, "Middle");
  EXPECT_EQ(entries[2].name, "Older");
  EXPECT_EQ(entries[0].dir, root_ / "a.orvproj");
  EXPECT_DOUBLE_EQ(entries[1].duration, 5.0 + 1.0);  // 2..12 at speed 2, then 1 s
  EXPECT_EQ(entries[1].created_unix, 200);
}

TEST_F(Library, ThumbnailAndEmptyTimeline) {
  fs::path with = take("with.orvproj", "With", 1, {});
  std::ofstream(with / "thumb.png") << "x";
  take("without.orvproj", "Without", 2);
  fs::path link = take("link.orvproj", "Link", 3);
  // A check that follows links would call this thumbnail missing; scan must report it all the
  // same.
  fs::create_symlink(root_ / "gone.png", link / "thumb.png");  // dangling, but something is there
  auto entries = library::scan(root_);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].thumb, link / "thumb.png");
  EXPECT_EQ(entries[1].thumb, std::nullopt);
  EXPECT_EQ(entries[2].thumb, with / "thumb.png");
  EXPECT_EQ(entries[2].duration, 0.0);
}

// Directory order is unspecified, so the expected order is read from the folder itself once all
// takes exist. An unstable sort by time could shuffle these equal entries.
TEST_F(Library, EqualTimesKeepTheListingOrder) {
  for (int i = 0; i < 6; ++i) take("t" + std::to_string(i) + ".orvproj", "T" + std::to_string(i), 42);
  std::vector<std::string> listed;
  for (const auto& e : fs::directory_iterator(root_)) listed.push_back(e.path().filename().string());
  auto entries = library::scan(root_);
  ASSERT_EQ(entries.size(), listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(entries[i].dir.filename().string(), listed[i]);
}

TEST_F(Library, MissingFolderGivesNothing) { EXPECT_TRUE(library::scan(root_ / "missing").empty()); }

}  // namespace
