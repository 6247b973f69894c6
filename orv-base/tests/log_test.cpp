/*
 * Checks the exact text of log lines by calling format_line directly, then the effect of
 * configure() through real loggers and files. The registry lasts for the whole process, so the
 * fixture puts the default configuration back after each test.
 */
#include <orv/base/log.hpp>

#include <gtest/gtest.h>

#include <unistd.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

system_clock::time_point at_utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms = 0) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} + milliseconds{ms};
}

// Reads the bytes unchanged; a file that cannot be opened gives an empty string.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(LogLine, FormTable) {
  struct Case {
    spdlog::level::level_enum level;
    std::string message;
    std::string expect;
  } cases[] = {
      {spdlog::level::warn, "a", "[2025-03-01T09:05:07Z WARN  lumivo::app] a\n"},
      {spdlog::level::err, "a", "[2025-03-01T09:05:07Z ERROR lumivo::app] a\n"},
      {spdlog::level::critical, "a", "[2025-03-01T09:05:07Z ERROR lumivo::app] a\n"},
      {spdlog::level::info, "a", "[2025-03-01T09:05:07Z INFO  lumivo::app] a\n"},
      {spdlog::level::debug, "", "[2025-03-01T09:05:07Z DEBUG lumivo::app] \n"},
      {spdlog::level::trace, "a\nb\n", "[2025-03-01T09:05:07Z TRACE lumivo::app] a\n    b\n    \n"},
      {spdlog::level::warn, "first\nsecond", "[2025-03-01T09:05:07Z WARN  lumivo::app] first\n    second\n"},
  };
  for (const auto& c : cases) {
    // Fractions of a second are cut, never rounded up.
    EXPECT_EQ(orv::log::format_line(at_utc(2025, 3, 1, 9, 5, 7, 999), c.level, "lumivo::app", c.message, false),
              c.expect);
  }
  // This time is half a second before the epoch. Rounding down gives second -1, which is 23:59:59;
  // cutting towards zero would print 1970-01-01T00:00:00.
  EXPECT_EQ(orv::log::format_line(at_utc(1969, 12, 31, 23, 59, 59, 500), spdlog::level::info, "t", "x", false),
            "[1969-12-31T23:59:59Z INFO  t] x\n");
}

// The escapes must close before the target and the message, so both stay in the terminal's own
// colour, and the indent of the second line is the same as without colour.
TEST(LogLine, ColourMarksOnlyBracketsAndLevel) {
  std::string line =
      orv::log::format_line(at_utc(2025, 3, 1, 9, 5, 7), spdlog::level::warn, "lumivo::app", "a\nb", true);
  EXPECT_EQ(line, "\x1b[2m[\x1b[0m2025-03-01T09:05:07Z \x1b[33mWARN \x1b[0m lumivo::app\x1b[2m]\x1b[0m a\n    b\n");
}

class LogConfigure : public ::testing::Test {
 protected:
  // The process id keeps test runs at the same time apart, and the removal clears what an earlier
  // run with that id left behind.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("orv-log-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Takes the file sink away from the loggers before its folder is deleted, and returns to level
    // warn on standard error.
    orv::log::configure({});
    fs::remove_all(dir_);
  }
  fs::path dir_;
};

TEST_F(LogConfigure, FileIsEmptiedAndHoldsPlainLines) {
  fs::path file = dir_ / "log.txt";
  // The temporary stream closes at the end of this statement, so the old text is on disk before
  // configure() empties the file.
  std::ofstream(file) << "old run\n";
  // Colour is asked for on purpose: a file must stay free of escapes all the same.
  orv::log::configure({.level_spec = "info", .file = file.string(), .colour = true});
  orv::log::get("lumivo::app").info("hello\nworld");
  orv::log::get("lumivo::app").debug("not shown");
  orv::log::get("lumivo::app").flush();
  std::string text = read_file(file);
  EXPECT_EQ(text.find("old run"), std::string::npos);
  // The search starts after the time stamp, which differs from run to run.
  EXPECT_NE(text.find(" INFO  lumivo::app] hello\n    world\n"), std::string::npos) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find("not shown"), std::string::npos);
}

TEST_F(LogConfigure, MissingFolderIsNotCreated) {
  fs::path file = dir_ / "missing" / "log.txt";
  orv::log::configure({.level_spec = "warn", .file = file.string()});
  orv::log::get("lumivo::app").warn("to standard error");
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(LogConfigure, TargetPrefixesAndBadDirectives) {
  fs::path file = dir_ / "levels.txt";
  // "lumivo::app" matches only the "lumivo" prefix and gets info, while "lumivo::export" matches
  // two and takes the longer one's trace. The last directive is dropped, which leaves
  // "orv_capture::audio" at the default, error.
  orv::log::configure({.level_spec = "error,lumivo=info,lumivo::export=trace,orv_capture=loud", .file = file.string()});
  EXPECT_EQ(orv::log::get("lumivo::app").level(), spdlog::level::info);
  EXPECT_EQ(orv::log::get("lumivo::export").level(), spdlog::level::trace);
  EXPECT_EQ(orv::log::get("orv_capture::audio").level(), spdlog::level::err);  // "loud" is no level
  // The logger exists by now, so this also checks that configure() reaches existing loggers and
  // forgets the earlier "lumivo" directive. With no valid level in the text, the default returns
  // to warn.
  orv::log::configure({.level_spec = "nonsense", .file = file.string()});
  EXPECT_EQ(orv::log::get("lumivo::app").level(), spdlog::level::warn);
  // "off" must pass as a real level, unlike the unknown names for which from_str gives the same
  // answer.
  orv::log::configure({.level_spec = "off", .file = file.string()});
  EXPECT_EQ(orv::log::get("lumivo::app").level(), spdlog::level::off);
}

}  // namespace
