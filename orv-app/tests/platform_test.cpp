/*
 * Tests the platform helpers for dates, file names, URIs, system information, starting programs
 * and the clipboard. The text rules are tables of input and expected output, while the rest works
 * on temporary files, a real child process and the environment. TZ and DISPLAY belong to the whole
 * process, so the tests that change them put the old value back for those that follow.
 */
#include "orv/app/platform.hpp"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app_test_support.hpp"

namespace lumivo {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Sets TZ for one scope.
class ZoneScope {
 public:
  explicit ZoneScope(const char* tz) {
    // Copied into a string because the pointer from getenv may become invalid once setenv changes
    // the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
  }
  ~ZoneScope() {
    // A TZ that was not set before is removed again, which brings back the system's own zone.
    if (old_) {
      ::setenv("TZ", old_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

// Each instant uses the offset in force at that moment, not today's: both CET rows are 10:00 UTC,
// shown as 11:00 in January and 12:00 in July. POSIX zone strings count west as positive, so 3:30
// means 9:05 - 3:30 = 5:35. Hours 0 and 12 both show as 12, and -1 is the last second before 1970.
TEST(FormatDate, TwelveHourClockInTheOffsetOfThatInstant) {
  struct Case {
    const char* tz;
    std::int64_t t;
    std::string_view expect;
  };
  const Case cases[] = {
      {"UTC0", 1709283900, "Mar 1, 9:05 AM"},   // 2024-03-01 09:05 UTC
      {"UTC0", 1709296200, "Mar 1, 12:30 PM"},  // 12:30
      {"UTC0", 1709253000, "Mar 1, 12:30 AM"},  // 00:30
      {"UTC0", -1, "Dec 31, 11:59 PM"},
      {"UTC0", 0, "Jan 1, 12:00 AM"},
      // Central European time with summer time: +1 in January, +2 in July.
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1704103200, "Jan 1, 11:00 AM"},
      {"CET-1CEST,M3.5.0,M10.5.0/3", 1719828000, "Jul 1, 12:00 PM"},
      {"<-0330>3:30", 1709283900, "Mar 1, 5:35 AM"},
      {"UTC0", LLONG_MAX, ""},
      {"UTC0", LLONG_MIN, ""},
  };
  for (const Case& c : cases) {
    ZoneScope zone(c.tz);
    EXPECT_EQ(platform::format_date(c.t), c.expect) << c.tz << " " << c.t;
  }
}

// Forbidden and control characters become one dash per code point, so U+0085 gives one dash
// although it is two bytes in UTF-8. Tab and newline count as control characters, not as white
// space to fold. Runs of other spaces, Unicode ones included, shrink to one. Dots and spaces are
// trimmed from the end, but a leading dot stays. If nothing is left, the name is "recording". A
// byte that is not valid UTF-8 passes through.
TEST(SanitizeFileName, ReplacesForbiddenCharactersAndFoldsWhiteSpace) {
  struct Case {
    std::string_view title;
    std::string_view expect;
  };
  const Case cases[] = {
      {"   ", "recording"},
      {"", "recording"},
      {"...", "recording"},
      {" . . ", "recording"},
      {"a/b: c..", "a-b- c"},
      {"a\tb", "a-b"},
      {"a\nb\r", "a-b-"},
      {"  Demo   take  ", "Demo take"},
      {"x\u00a0\u3000\u2009y\u205f", "x y"},
      {"é<>:\"/\\|?*,ü", "é----------ü"},
      {"a\x7f\u0085\u009fb", "a---b"},
      {"Recording Mar 1, 9:05 AM", "Recording Mar 1- 9-05 AM"},
      {"name. . .", "name"},
      {".hidden", ".hidden"},
      {"a\xff b", "a\xff b"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::sanitize_file_name(c.title), c.expect) << c.title;
}

TEST(UniqueOutputPath, CountsUpFromTwoWhileTheNameIsTaken) {
  TempDir dir;
  EXPECT_EQ(platform::unique_output_path(dir.path(), "Demo", "", "mp4"), dir / "Demo.mp4");
  write_text(dir / "Demo.mp4", "x");
  EXPECT_EQ(platform::unique_output_path(dir.path(), "Demo", "", "mp4"), dir / "Demo (2).mp4");
  std::filesystem::create_directory(dir / "Demo (2).mp4");  // anything that exists counts
  EXPECT_EQ(platform::unique_output_path(dir.path(), "Demo", "", "mp4"), dir / "Demo (3).mp4");
  // The whole file name has to clash, extension included, so the taken mp4 names do not affect a
  // gif.
  EXPECT_EQ(platform::unique_output_path(dir.path(), "Demo", "", "gif"), dir / "Demo.gif");
  EXPECT_EQ(platform::unique_output_path(dir.path(), "Demo", "1080p", "mp4"), dir / "Demo 1080p.mp4");
  // The title goes through the file name rules first: the outer spaces go and the slash cannot
  // lead into another folder.
  EXPECT_EQ(platform::unique_output_path(dir.path(), " a/b ", "", "mp4"), dir / "a-b.mp4");
  // A missing folder is no error; nothing exists in it, so the plain name is free.
  EXPECT_EQ(platform::unique_output_path(dir / "missing", "Demo", "", "mp4"), dir / "missing" / "Demo.mp4");
}

TEST(FileUri, PercentEncodesEverythingButUnreservedBytesAndSlashes) {
  EXPECT_EQ(platform::file_uri("/tmp/x/a b.mp4"), "file:///tmp/x/a%20b.mp4");
  // Encoding works on UTF-8 bytes, so é becomes the two escapes %C3%A9.
  EXPECT_EQ(platform::file_uri("/t/%\"'#?\n é~_-.mp4"), "file:///t/%25%22%27%23%3F%0A%20%C3%A9~_-.mp4");
  // A relative path is resolved against the current directory, since a file URI needs an absolute
  // one.
  EXPECT_EQ(platform::file_uri("rel/a.mp4"), platform::file_uri(std::filesystem::current_path() / "rel/a.mp4"));
}

TEST(OsRelease, ReadsQuotedAndPlainValues) {
  const std::filesystem::path debian = std::filesystem::path(ORV_TEST_DATA_DIR) / "os-release-debian";
  EXPECT_EQ(platform::os_release_value("PRETTY_NAME", debian), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(platform::os_release_value("ID", debian), "debian");
  EXPECT_EQ(platform::os_release_value("NAME", debian), "Debian GNU/Linux");
  EXPECT_EQ(platform::os_release_value("VARIANT", debian), "");
  // The key must match in full; PRETTY does not find PRETTY_NAME.
  EXPECT_EQ(platform::os_release_value("PRETTY", debian), "");

  TempDir dir;
  // Covers the quoting rules. Inside double quotes a backslash is dropped before a quote, a
  // backslash or a dollar sign but kept before n, and $HOME is not expanded. Unquoted values lose
  // trailing spaces and the carriage return, the last of two equal keys wins, and an indented key
  // is not recognised.
  write_text(dir / "os-release",
             "# comment\n"
             "A=\"say \\\"hi\\\" \\\\ \\$HOME \\n\"\n"
             "B='single \"q\"'\n"
             "C=plain  \r\n"
             "D=\"first\"\n"
             "D=\"second\"\n"
             " E=indented\n");
  EXPECT_EQ(platform::os_release_value("A", dir / "os-release"), "say \"hi\" \\ $HOME \\n");
  EXPECT_EQ(platform::os_release_value("B", dir / "os-release"), "single \"q\"");
  EXPECT_EQ(platform::os_release_value("C", dir / "os-release"), "plain");
  EXPECT_EQ(platform::os_release_value("D", dir / "os-release"), "second");
  EXPECT_EQ(platform::os_release_value("E", dir / "os-release"), "");
  EXPECT_EQ(platform::os_release_value("A", dir / "missing"), "");
}

TEST(SystemVersion, PrettyNameAndKernelRelease) {
  struct utsname u {};
  ASSERT_EQ(::uname(&u), 0);
  const std::string kernel = u.release;
  const std::filesystem::path debian = std::filesystem::path(ORV_TEST_DATA_DIR) / "os-release-debian";
  EXPECT_EQ(platform::system_version(debian), "Debian GNU/Linux 12 (bookworm) (kernel " + kernel + ")");
  TempDir dir;
  write_text(dir / "os-release", "NAME=Other\n");
  EXPECT_EQ(platform::system_version(dir / "os-release"), " (kernel " + kernel + ")");
  EXPECT_EQ(platform::system_version(dir / "missing"), " (kernel " + kernel + ")");
  // The host's own release name is unknown, so only the kernel part is checked.
  EXPECT_TRUE(platform::system_version().ends_with(" (kernel " + kernel + ")"));
}

TEST(StartDetached, PassesTheArgumentListAsItIsAndLeavesNoChildToReap) {
  TempDir dir;
  const auto script = dir / "record-args";
  // Ends each argument with a NUL, which cannot occur inside one, so the boundaries stay visible.
  // Writing to a second name and renaming it keeps the loop below from reading a half-written
  // file.
  write_text(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  const std::string tricky = "a b \"q\" 'x' $HOME `id` 100% \n é;|&";
  ASSERT_TRUE(platform::start_detached(script.native(), {tricky, "", "--flag"}));
  // The direct child is already reaped: nothing is left to wait for.
  errno = 0;
  // With WNOHANG, a child still running would give 0 and an unreaped one its pid. Only -1 with
  // ECHILD shows that this process has no children at all.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  std::optional<std::string> got;
  // The script runs on its own, so its output is polled for up to 500 * 10 ms = 5 s.
  for (int i = 0; i < 500 && !(got = read_text(dir / "record-args.out")); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The NULs are added as one-character strings because a literal converted from a char pointer
  // would end at the first one.
  EXPECT_EQ(got, tricky + std::string(1, '\0') + std::string(1, '\0') + "--flag" + std::string(1, '\0'));

  EXPECT_FALSE(platform::start_detached("orv-no-such-program-anywhere", {}));
}

// The two failures need different messages: first DISPLAY is missing, then it names a display
// where no server answers.
TEST(Clipboard, WithoutAnXServerTheCopyFailsWithItsCause) {
  const char* old = std::getenv("DISPLAY");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::unsetenv("DISPLAY");
  auto r = platform::copy_file_to_clipboard("/tmp/x/a b.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "clipboard: no X display (DISPLAY is not set)");
  ::setenv("DISPLAY", ":987", 1);
  r = platform::copy_file_to_clipboard("/tmp/x/a b.mp4");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "clipboard: cannot connect to the X server");
  if (saved) {
    ::setenv("DISPLAY", saved->c_str(), 1);
  } else {
    ::unsetenv("DISPLAY");
  }
}

}  // namespace
}  // namespace lumivo
