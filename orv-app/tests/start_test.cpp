#include "orv/app/start.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using lumivo::app::log_config;
using lumivo::app::settle_library_folder;
using lumivo::app::videos_folder;

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orv-start-test-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_, fs::perms::owner_all, ec);
    fs::remove_all(root_);
  }
  fs::path root_;
};

TEST(LogConfig, LevelStyleAndFile) {
  struct Case {
    const char* level;
    const char* style;
    const char* file;
    bool terminal;
    std::string want_level;
    bool want_colour;
    std::string want_file;
  } cases[] = {
      {nullptr, nullptr, nullptr, false, "warn", false, ""},
      {"info,lumivo::shell=trace", nullptr, nullptr, false, "info,lumivo::shell=trace", false, ""},
      {"\xff\xfe", nullptr, nullptr, false, "warn", false, ""},  // not UTF-8: as if absent
      {"", nullptr, nullptr, false, "", false, ""},
      {"debug", "never", nullptr, true, "debug", false, ""},
      {"debug", "always", nullptr, false, "debug", true, ""},
      {"debug", "Always", nullptr, true, "debug", true, ""},  // automatic: the terminal decides
      {"debug", "Always", nullptr, false, "debug", false, ""},
      {"debug", "auto", "/tmp/x.log", true, "debug", false, "/tmp/x.log"},  // never colour into a file
      {"debug", nullptr, "", true, "debug", true, ""},                      // an empty path is no file
  };
  for (const auto& c : cases) {
    auto cfg = log_config(c.level, c.style, c.file, c.terminal);
    EXPECT_EQ(cfg.level_spec, c.want_level) << (c.level ? c.level : "(null)");
    EXPECT_EQ(cfg.colour, c.want_colour) << (c.style ? c.style : "(null)") << " " << c.terminal;
    EXPECT_EQ(cfg.file, c.want_file);
  }
}

TEST_F(TempDir, VideosFolder) {
  fs::path home = root_ / "home";
  fs::create_directories(home / ".config");
  // No user-dirs file and no Videos folder: none.
  EXPECT_EQ(videos_folder(nullptr, home.c_str(), nullptr), std::nullopt);
  fs::create_directories(home / "Videos");
  EXPECT_EQ(videos_folder(nullptr, home.c_str(), nullptr), home / "Videos");
  EXPECT_EQ(videos_folder("", home.c_str(), nullptr), home / "Videos");
  // The environment wins; relative values and the home folder itself count as unset.
  EXPECT_EQ(videos_folder("/srv/films", home.c_str(), nullptr), fs::path("/srv/films"));
  EXPECT_EQ(videos_folder("films", home.c_str(), nullptr), std::nullopt);
  EXPECT_EQ(videos_folder(home.c_str(), home.c_str(), nullptr), std::nullopt);
  // The user-dirs file, "$HOME/..." form, under XDG_CONFIG_HOME or ~/.config.
  std::ofstream(home / ".config" / "user-dirs.dirs") << "# comment\nXDG_VIDEOS_DIR=\"$HOME/Filme\"\n";
  EXPECT_EQ(videos_folder(nullptr, home.c_str(), nullptr), home / "Filme");
  fs::create_directories(root_ / "cfg");
  std::ofstream(root_ / "cfg" / "user-dirs.dirs") << "XDG_VIDEOS_DIR=\"/data/v\"\n";
  EXPECT_EQ(videos_folder(nullptr, home.c_str(), (root_ / "cfg").c_str()), fs::path("/data/v"));
  EXPECT_EQ(videos_folder(nullptr, nullptr, nullptr), std::nullopt);
}

TEST_F(TempDir, LibraryFolderFromTheVariable) {
  fs::path lib = root_ / "deep" / "er" / "lib";
  EXPECT_EQ(settle_library_folder(lib.c_str(), root_ / "videos", root_ / "tmp"), lib);
  EXPECT_TRUE(fs::is_directory(lib));
  // Empty: the default under Videos.
  fs::create_directories(root_ / "videos");
  EXPECT_EQ(settle_library_folder("", root_ / "videos", root_ / "tmp"), root_ / "videos" / "Lumivo");
  EXPECT_TRUE(fs::is_directory(root_ / "videos" / "Lumivo"));
  // No Videos folder: the temporary folder is the base.
  EXPECT_EQ(settle_library_folder(nullptr, std::nullopt, root_ / "tmp"), root_ / "tmp" / "Lumivo");
}

TEST_F(TempDir, OldFolderIsRenamedOnlyWhenAlone) {
  fs::path base = root_ / "videos";
  fs::create_directories(base / "Orvessa" / "rec-1.orvproj");
  EXPECT_EQ(settle_library_folder(nullptr, base, root_), base / "Lumivo");
  EXPECT_TRUE(fs::is_directory(base / "Lumivo" / "rec-1.orvproj"));
  EXPECT_FALSE(fs::exists(base / "Orvessa"));
  // Both exist: the new one is used and the old one stays.
  fs::create_directories(base / "Orvessa" / "old");
  EXPECT_EQ(settle_library_folder(nullptr, base, root_), base / "Lumivo");
  EXPECT_TRUE(fs::is_directory(base / "Orvessa" / "old"));
}

TEST_F(TempDir, FailedRenameKeepsTheOldFolder) {
  // A dangling link named Lumivo: nothing exists there (links followed), yet the rename
  // cannot replace the link with a folder.
  fs::path base = root_ / "videos";
  fs::create_directories(base / "Orvessa");
  fs::create_directory_symlink(root_ / "nowhere", base / "Lumivo");
  EXPECT_EQ(settle_library_folder(nullptr, base, root_), base / "Orvessa");
  EXPECT_TRUE(fs::is_directory(base / "Orvessa"));
}

TEST_F(TempDir, UncreatableFolderIsIgnored) {
  std::ofstream(root_ / "file") << "x";
  EXPECT_EQ(settle_library_folder((root_ / "file" / "lib").c_str(), std::nullopt, root_), root_ / "file" / "lib");
}

}  // namespace
