// The clipboard and the file manager on the test desktop: xclip reads what the copy
// offers; reveal reaches a test owner of the file manager's name on the session bus, or
// a stand-in xdg-open.
#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "../../../orv-capture/tests/test_support.hpp"
#include "../app_test_support.hpp"
#include "orv/app/platform.hpp"

namespace lumivo {
namespace {

using namespace std::chrono_literals;
using orv::test::output_of;
using test::eventually;
using test::read_text;
using test::TempDir;
using test::thread_count;
using test::write_text;

// Checks the clipboard and reveal calls from the outside, through real X and D-Bus peers instead
// of mocks. The clipboard test reads each offered format back with xclip and counts the owner
// threads by name. The reveal tests put a bus owner and a PATH script in place before the call,
// then compare what each of them recorded. A failed xclip read becomes a marker string, so it
// shows up in the comparison as a plain mismatch.
std::string clipboard(const char* target) {
  return output_of({"xclip", "-o", "-selection", "clipboard", "-t", target}).value_or("<xclip failed>");
}

TEST(ClipboardDesktop, OffersTheUriListAndTheGnomeFormatUntilAnotherClientTakesIt) {
  ASSERT_TRUE(platform::copy_file_to_clipboard("/tmp/x/a b.mp4"));
  EXPECT_EQ(clipboard("text/uri-list"), "file:///tmp/x/a%20b.mp4\r\n");
  EXPECT_EQ(clipboard("x-special/gnome-copied-files"), "copy\nfile:///tmp/x/a%20b.mp4");
  const std::string targets = clipboard("TARGETS");
  EXPECT_NE(targets.find("text/uri-list\n"), std::string::npos) << targets;
  EXPECT_NE(targets.find("x-special/gnome-copied-files\n"), std::string::npos) << targets;
  EXPECT_EQ(thread_count("orv-clipboard"), 1);

  // A second copy replaces the first, whose thread ends.
  ASSERT_TRUE(platform::copy_file_to_clipboard("/tmp/é \"q\" 100%\n.mp4"));
  // Escaping works on bytes: é is two in UTF-8 and becomes %C3%A9, the quote %22, the percent sign
  // %25 and the newline %0A, while the slashes stay.
  EXPECT_EQ(clipboard("text/uri-list"), "file:///tmp/%C3%A9%20%22q%22%20100%25%0A.mp4\r\n");
  EXPECT_TRUE(eventually([] { return thread_count("orv-clipboard") == 1; }));

  // Another program takes the clipboard: the owner thread ends.
  TempDir dir;
  write_text(dir / "text", "other");
  // With -loops 1 xclip answers a single paste request and exits, so the read at the end of this
  // test must stay the only one after it.
  ASSERT_EQ(orv::test::run({"xclip", "-selection", "clipboard", "-loops", "1", "-i", (dir / "text").string()}), 0);
  EXPECT_TRUE(eventually([] { return thread_count("orv-clipboard") == 0; }));
  EXPECT_EQ(clipboard("UTF8_STRING"), "other");
}

// Owns org.freedesktop.FileManager1 on the session bus and records ShowItems calls.
class FileManagerOwner {
 public:
  explicit FileManagerOwner(bool fail) : fail_(fail) {
    if (sd_bus_open_user(&bus_) < 0) return;
    // The object is added before the name is requested, so a caller that finds the name also finds
    // ShowItems. If either step fails, for instance because the name is already owned, ready_
    // stays false and no thread starts.
    if (sd_bus_add_object_vtable(bus_, &slot_, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", kVtable,
                                 this) < 0 ||
        sd_bus_request_name(bus_, "org.freedesktop.FileManager1", 0) < 0) {
      return;
    }
    ready_ = true;
    thread_ = std::thread([this] {
      while (!stop_) {
        const int r = sd_bus_process(bus_, nullptr);
        if (r < 0) break;
        // Reached only when nothing was pending. The wait is in microseconds, so stop_ is looked
        // at again after 50 ms at the latest.
        if (r == 0) sd_bus_wait(bus_, 50'000);
      }
    });
  }
  FileManagerOwner(const FileManagerOwner&) = delete;
  FileManagerOwner& operator=(const FileManagerOwner&) = delete;
  // The thread must be joined before the slot and the bus are released, because its loop uses the
  // bus until it ends.
  ~FileManagerOwner() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
  }

  bool ready() const { return ready_; }
  // Each call's URIs and startup id.
  std::vector<std::pair<std::vector<std::string>, std::string>> calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  // Runs on thread_, inside sd_bus_process. The arguments must be read in signature order, the
  // array first and then the startup id.
  static int show_items(sd_bus_message* m, void* self_ptr, sd_bus_error* error) {
    auto* self = static_cast<FileManagerOwner*>(self_ptr);
    char** uris = nullptr;
    const char* startup = nullptr;
    if (sd_bus_message_read_strv(m, &uris) < 0 || sd_bus_message_read(m, "s", &startup) < 0) return -EINVAL;
    std::vector<std::string> list;
    for (char** u = uris; u && *u; ++u) {
      list.emplace_back(*u);
      // The array and its strings belong to the caller after the read, so each string is freed
      // once copied and the array after the loop.
      free(*u);
    }
    free(uris);
    {
      std::lock_guard lock(self->mutex_);
      // Recorded before the refusal below, so a refused call still counts in calls().
      self->calls_.emplace_back(std::move(list), startup);
    }
    if (self->fail_) return sd_bus_error_set(error, "org.freedesktop.DBus.Error.Failed", "refused by the test");
    return sd_bus_reply_method_return(m, "");
  }

  static constexpr sd_bus_vtable kVtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("ShowItems", "ass", "", show_items, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END,
  };

  bool fail_;
  sd_bus* bus_ = nullptr;
  sd_bus_slot* slot_ = nullptr;
  bool ready_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;  // guards calls_
  std::vector<std::pair<std::vector<std::string>, std::string>> calls_;
};

// A stand-in xdg-open first on PATH that writes its arguments, NUL-ended, to a file.
class StandInXdgOpen {
 public:
  StandInXdgOpen() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    const auto script = dir_ / "xdg-open";
    // The output is written under a temporary name and then renamed, so the polling reader can't
    // pick up half of it.
    write_text(script, "#!/bin/sh\nprintf '%s\\0' \"$@\" > \"$0.out.tmp\" && mv \"$0.out.tmp\" \"$0.out\"\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", (dir_.path().string() + ":" + old_path_).c_str(), 1);
  }
  ~StandInXdgOpen() { ::setenv("PATH", old_path_.c_str(), 1); }
  // Returns as soon as the output file can be read, or nullopt once the limit has passed.
  std::optional<std::string> arguments(std::chrono::milliseconds limit = 5s) {
    std::optional<std::string> got;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!(got = read_text(dir_ / "xdg-open.out")) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(10ms);
    }
    return got;
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

TEST(RevealDesktop, TheFileManagerOnTheBusGetsTheFileUri) {
  FileManagerOwner owner(false);
  ASSERT_TRUE(owner.ready());
  StandInXdgOpen xdg_open;
  platform::reveal_in_explorer("/tmp/x/a b.mp4");
  const auto calls = owner.calls();  // the call has been answered when reveal returns
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].first, std::vector<std::string>{"file:///tmp/x/a%20b.mp4"});
  EXPECT_EQ(calls[0].second, "");
  // Nothing should arrive here, so the short limit is the time a wrongly started xdg-open gets to
  // show itself.
  EXPECT_EQ(xdg_open.arguments(300ms), std::nullopt);
}

TEST(RevealDesktop, WithoutAFileManagerXdgOpenGetsTheFolderAsItsOnlyArgument) {
  struct Case {
    bool owner;  // an owner that refuses the call
    std::string file;
  };
  const Case cases[] = {
      {false, "/tmp/orv dir \"q\" 100% ;$(id)\n é/a b.mp4"},
      {true, "/tmp/x/a b.mp4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::optional<FileManagerOwner> owner;
    if (c.owner) owner.emplace(true);
    StandInXdgOpen xdg_open;
    platform::reveal_in_explorer(c.file);
    const std::string folder = std::filesystem::path(c.file).parent_path().string();
    // For /tmp/x/a b.mp4 this is /tmp/x and one NUL. A folder split at its spaces or newline would
    // show more NULs.
    EXPECT_EQ(xdg_open.arguments(), folder + std::string(1, '\0'));
    if (c.owner) {
      // The file manager was asked once and refused before the fallback ran.
      EXPECT_EQ(owner->calls().size(), 1u);
    }
  }
}

}  // namespace
}  // namespace lumivo
