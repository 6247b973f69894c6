// The library panel of the real program on the test desktop: a library of three takes
// (fixed names, dates, lengths and thumbnails), searched, opened, deleted and joined, the
// Exports folder and the reveal through a recording `xdg-open`, and the usage notice.
#include <X11/keysym.h>

#include <orv/core/json.hpp>
#include <orv/core/project.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "../take_fixture.hpp"
#include "desktop_support.hpp"
#include "harness.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;
using namespace std::chrono_literals;

// The three takes, newest first as the library lists them.
struct Take {
  const char* folder;
  const char* name;
  std::int64_t created;
  double seconds;
  std::array<std::uint8_t, 3> tint;
};
constexpr Take kTakes[] = {
    {"rec-20260101-100000.orvproj", "Product demo", 1767261600, 2.0, {0x3A, 0x6E, 0xD9}},
    {"rec-20251231-100000.orvproj", "Weekly sync", 1767175200, 3.0, {0x2E, 0xA0, 0x6A}},
    {"rec-20251230-100000.orvproj", "Bug report", 1767088800, 4.0, {0xD9, 0x8A, 0x3A}},
};

// A 640 x 360 thumbnail: a vertical gradient of the tint with a light band.
Image thumbnail(std::array<std::uint8_t, 3> tint) {
  Image img{640, 360, std::vector<std::uint8_t>(640 * 360 * 4)};
  for (int y = 0; y < 360; ++y)
    for (int x = 0; x < 640; ++x) {
      std::uint8_t* p = &img.rgba[(static_cast<std::size_t>(y) * 640 + x) * 4];
      const bool band = y > 150 && y < 210;
      for (int c = 0; c < 3; ++c) p[c] = band ? 230 : static_cast<std::uint8_t>(tint[c] * (0.5 + y / 720.0));
      p[3] = 255;
    }
  return img;
}

// The library of the three takes.
void make_library(const fs::path& lib) {
  for (const Take& t : kTakes) {
    const fs::path dir = lib / t.folder;
    TakeSpec spec;
    spec.seconds = t.seconds;
    auto p = make_take(dir, spec);
    ASSERT_TRUE(p) << dir;
    p->name = t.name;
    p->created_unix = t.created;
    ASSERT_TRUE(orv::core::project::save(*p, dir, 1));
    ASSERT_TRUE(save_png(dir / "thumb.png", thumbnail(t.tint)));
  }
}

// A folder whose `xdg-open` appends its arguments, one a line, to calls.txt beside it.
fs::path xdg_open_stand_in(const fs::path& dir) {
  fs::create_directories(dir);
  const fs::path script = dir / "xdg-open";
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> \"" << (dir / "calls.txt").string()
                        << "\"; done\n";
  fs::permissions(script, fs::perms::owner_all);
  return dir;
}

// The program with the fixture library, the stand-in first on PATH and UTC dates.
class LibraryDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    make_library(lib_.path());
    xdg_open_stand_in(bin_.path());
  }
  std::unique_ptr<Lumivo> start(std::map<std::string, std::string> more = {}) {
    more["ORV_LIBRARY"] = lib_.path().string();
    more["TZ"] = "UTC";
    const char* path = std::getenv("PATH");
    more["PATH"] = bin_.path().string() + ":" + (path ? path : "/usr/bin:/bin");
    return std::make_unique<Lumivo>(std::vector<std::string>{}, more);
  }
  std::string calls() const { return read_file(bin_.path() / "calls.txt"); }
  TempFolder lib_{"library"};
  TempFolder bin_{"bin"};
};

bool wait_shot(std::uint32_t window, const std::function<bool(const Image&)>& pred,
               std::chrono::milliseconds limit = 10s) {
  return wait_until(
      [&] {
        auto shot = screenshot(window);
        return shot && pred(*shot);
      },
      limit);
}

// Types letters (upper case with Shift).
void type(X& x, std::string_view text) {
  for (char c : text) {
    if (c >= 'A' && c <= 'Z')
      x.key(XK_a + (c - 'A'), {XK_Shift_L});
    else
      x.key(static_cast<std::uint32_t>(c));
    std::this_thread::sleep_for(30ms);
  }
}

// Waits until the window is mapped and its first frames are drawn.
bool is_null(const json::Value* v) { return v && std::holds_alternative<json::Null>(v->data); }

bool mapped(std::uint32_t window) {
  return wait_shot(window, [](const Image& i) { return hex(i.at(5, 5)) == "#232325"; });
}

// The state's join object member, as text ("" when join mode is off or it is not text).
std::string join_field(const State& s, const char* key) {
  const auto* j = s.json.find("join");
  const auto* v = j ? j->find(key) : nullptr;
  if (v && std::holds_alternative<std::string>(v->data)) return std::get<std::string>(v->data);
  if (v && std::holds_alternative<json::Null>(v->data)) return "null";
  return "";
}

std::size_t entry_count(const State& s) {
  const auto* e = s.json.find("entries");
  return e && std::holds_alternative<json::Array>(e->data) ? std::get<json::Array>(e->data).size() : 0;
}

// The names of the listed entries (the hook lists the first five).
std::vector<std::string> entry_names(const State& s) {
  std::vector<std::string> out;
  const auto* e = s.json.find("entries");
  if (!e || !std::holds_alternative<json::Array>(e->data)) return out;
  for (const auto& v : std::get<json::Array>(e->data))
    if (const auto* n = v.find("name"); n && std::holds_alternative<std::string>(n->data))
      out.push_back(std::get<std::string>(n->data));
  return out;
}

// The library panel and the footer of a shot: the home column belongs to another screen.
Image panel(const Image& shot) { return crop(shot, 400, 0, 800, 746); }
Image footer(const Image& shot) { return crop(shot, 0, 746, 1200, 34); }

// Points in the 1200 x 780 window (the library's content starts at 432, 28).
constexpr int kCardY = 139;                                           // a card's thumbnail centre, no join dialog
constexpr int kJoinCardY = 222;                                       // the same below the join dialog
constexpr int kCardX[] = {548, 800, 1051};                            // the three cards' centres
constexpr int kExportsX = 1110, kHeaderY = 44;                        // "Exports folder"
constexpr int kJoinX = 985;                                           // "Join clips"
constexpr int kSearchX = 780;                                         // the search field
constexpr int kStartX = 1090, kCancelX = 985, kRowY = 119;            // the join dialog's row
constexpr int kSquareX = 871;                                         // "1:1" of the aspect strip
constexpr int kShowX = 1030;                                          // "Show in folder"
constexpr int kCloseX = 1127;                                         // "Close"
constexpr int kCancelRunningX = 1125;                                 // "Cancel" of a running job
constexpr int kNoticeProbeX = 600, kNoticeProbeY = 32;                // inside the notice card, above its text
constexpr int kGotItX = 1130, kGotItY = 72;                           // "Got it"
constexpr int kDeleteX = 738, kDeleteCancelX = 657, kButtonsY = 421;  // the delete confirmation

TEST_F(LibraryDesktop, HomeScreenSearchAndEmptyState) {
  auto app = start();
  const std::uint32_t window = app->wait_window();
  ASSERT_NE(window, 0u) << app->log();
  ASSERT_TRUE(mapped(window));
  X x;
  x.move(window, 200, 700);  // on the column: no card hovered
  ASSERT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kCardX[2], 100)) != "#2C2C2E"; }));
  std::this_thread::sleep_for(300ms);
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(panel(*shot), "library"));
  EXPECT_TRUE(matches_golden(footer(*shot), "home-footer"));

  // "DEMO" keeps the first card only; "Join clips" stays, as the library holds three.
  const std::string join_face = hex(shot->at(kJoinX - 40, kHeaderY - 10));
  ASSERT_NE(join_face, "#1C1C1E");
  ASSERT_TRUE(click_until(x, window, kSearchX, kHeaderY, [] { return true; }));
  type(x, "DEMO");
  EXPECT_TRUE(wait_shot(window, [](const Image& i) {
    return hex(i.at(kCardX[1], kCardY)) == "#1C1C1E" && hex(i.at(kCardX[0], kCardY)) != "#1C1C1E";
  }));
  EXPECT_TRUE(pixel_is(window, kJoinX - 40, kHeaderY - 10, join_face));
  // "zzz": no card, the film icon and the message.
  x.key(XK_a, {XK_Control_L});  // the whole text, replaced by what is typed
  std::this_thread::sleep_for(50ms);
  type(x, "zzz");
  EXPECT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kCardX[0], kCardY)) == "#1C1C1E"; }));
  x.move(window, 200, 700);
  std::this_thread::sleep_for(300ms);
  shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(panel(*shot), "library-empty"));
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(LibraryDesktop, CardOpensItsProject) {
  auto app = start();
  const std::uint32_t window = app->wait_window();
  ASSERT_NE(window, 0u) << app->log();
  ASSERT_TRUE(mapped(window));
  X x;
  const std::string want = (lib_.path() / kTakes[1].folder).string();
  EXPECT_TRUE(click_until(x, window, kCardX[1], kCardY, [&] {
    auto s = app->state();
    const auto* e = s ? s->json.find("editor") : nullptr;
    return s && s->mode == "Editor" && e && std::holds_alternative<std::string>(e->data) &&
           std::get<std::string>(e->data) == want;
  })) << app->state()->mode;
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(LibraryDesktop, DeleteFromTheCardMenu) {
  auto app = start();
  const std::uint32_t window = app->wait_window();
  ASSERT_NE(window, 0u) << app->log();
  ASSERT_TRUE(mapped(window));
  X x;
  const fs::path target = lib_.path() / kTakes[2].folder;
  auto open_dialog = [&] {
    // The menu opens at the pointer; its one button sits just below and right of it.
    auto before = screenshot(window);
    if (!before) return false;
    const std::string under = hex(before->at(kCardX[2] + 30, kCardY + 8));
    if (!click_until(
            x, window, kCardX[2], kCardY, [&] { return !pixel_is(window, kCardX[2] + 30, kCardY + 8, under); }, 3))
      return false;
    return click_until(x, window, kCardX[2] + 30, kCardY + 15, [&] { return pixel_is(window, 600, 600, "#111112"); });
  };
  ASSERT_TRUE(open_dialog());
  x.move(window, 200, 700);
  std::this_thread::sleep_for(300ms);
  auto shot = screenshot(window);
  ASSERT_TRUE(shot);
  EXPECT_TRUE(matches_golden(panel(*shot), "library-delete"));

  // Cancel keeps the folder and rescans: a project added behind the program's back shows.
  {
    orv::core::Project p;
    p.name = "Old take";
    p.created_unix = 1700000000;
    fs::create_directories(lib_.path() / "rec-old.orvproj");
    ASSERT_TRUE(orv::core::project::save(p, lib_.path() / "rec-old.orvproj", 0));
  }
  user_click(x, window, kDeleteCancelX, kButtonsY);
  EXPECT_TRUE(app->wait_state([](const State& s) { return entry_count(s) == 4; }));
  EXPECT_TRUE(fs::exists(target));

  // Delete removes the folder and its card.
  ASSERT_TRUE(open_dialog());
  user_click(x, window, kDeleteX, kButtonsY);
  EXPECT_TRUE(wait_until([&] { return !fs::exists(target); }));
  EXPECT_TRUE(app->wait_state([](const State& s) {
    return entry_names(s) == std::vector<std::string>{"Product demo", "Weekly sync", "Old take"};
  }));
  EXPECT_EQ(app->stop(), 0);
}

// How many threads of the process carry the name.
int threads_named(pid_t pid, std::string_view name) {
  int n = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "task", ec)) {
    std::string comm = read_file(t.path() / "comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

TEST_F(LibraryDesktop, JoinTwoClips) {
  auto app = start();
  const std::uint32_t window = app->wait_window();
  ASSERT_NE(window, 0u) << app->log();
  ASSERT_TRUE(mapped(window));
  X x;
  const fs::path exports = lib_.path() / "Exports";
  auto job = [&] {
    auto s = app->state();
    return s ? join_field(*s, "job") : std::string();
  };
  auto picks = [&] {
    auto s = app->state();
    const auto* j = s ? s->json.find("join") : nullptr;
    const auto* p = j ? j->find("picks") : nullptr;
    return p && std::holds_alternative<json::Array>(p->data) ? std::get<json::Array>(p->data).size() : 99;
  };
  // Join mode, the first two cards, then the start at the given aspect cell.
  auto join = [&](int aspect_x) {
    if (!click_until(x, window, kJoinX, kHeaderY, [&] { return picks() == 0; })) return false;
    user_click(x, window, kCardX[0], kJoinCardY);
    user_click(x, window, kCardX[1], kJoinCardY);
    if (!wait_until([&] { return picks() == 2; }, 3s)) return false;
    user_click(x, window, aspect_x, kRowY);
    return click_until(x, window, kStartX, kRowY, [&] { return job() != "null" && !job().empty(); });
  };

  ASSERT_TRUE(join(kSquareX)) << app->log();
  ASSERT_TRUE(wait_until([&] { return job() != "running"; }, 180s));
  ASSERT_EQ(job(), "ok") << app->log();
  const fs::path first = exports / "Joined video.mp4";
  ASSERT_TRUE(fs::exists(first));
  EXPECT_EQ(probe(first, "v:0", "stream=codec_name,width,height"), "h264,1080,1080\n");
  EXPECT_EQ(probe(first, "a:0", "stream=codec_name"), "aac\n");
  const double length = std::stod(probe(first, "v:0", "format=duration"));
  EXPECT_NEAR(length, kTakes[0].seconds + kTakes[1].seconds, 0.1);

  // "Show in folder" and "Exports folder" reach the stand-in with the Exports folder.
  user_click(x, window, kShowX, kRowY);
  EXPECT_TRUE(wait_until([&] { return calls().find(exports.string() + "\n") != std::string::npos; })) << calls();
  fs::remove(bin_.path() / "calls.txt");
  user_click(x, window, kExportsX, kHeaderY);
  EXPECT_TRUE(wait_until([&] { return calls() == exports.string() + "\n"; })) << calls();

  // A second join takes the next free name.
  ASSERT_TRUE(click_until(x, window, kCloseX, kRowY, [&] { return job().empty(); }));
  ASSERT_TRUE(join(kSquareX));
  ASSERT_TRUE(wait_until([&] { return job() != "running"; }, 180s));
  EXPECT_EQ(job(), "ok");
  EXPECT_TRUE(fs::exists(exports / "Joined video (2).mp4"));

  // Cancel while the job runs: the dialog goes at once; no output and no partial file.
  ASSERT_TRUE(click_until(x, window, kCloseX, kRowY, [&] { return job().empty(); }));
  ASSERT_TRUE(join(kSquareX));
  ASSERT_EQ(job(), "running");
  user_click(x, window, kCancelRunningX, kRowY);
  EXPECT_TRUE(app->wait_state([](const State& s) { return is_null(s.json.find("join")); }));
  EXPECT_TRUE(wait_until([&] { return threads_named(app->pid(), "orv-join") == 0; }, 60s));
  for (const auto& f : fs::directory_iterator(exports))
    EXPECT_TRUE(f.path().filename() == "Joined video.mp4" || f.path().filename() == "Joined video (2).mp4") << f.path();
  EXPECT_EQ(app->stop(), 0);
}

TEST_F(LibraryDesktop, UsageNoticeUntilDismissed) {
  const std::map<std::string, std::string> env{{"ORV_ANALYTICS_URL", "http://127.0.0.1:9/"}};
  {
    auto app = start(env);
    const std::uint32_t window = app->wait_window();
    ASSERT_NE(window, 0u) << app->log();
    ASSERT_TRUE(mapped(window));
    EXPECT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kNoticeProbeX, kNoticeProbeY)) == "#2C2C2E"; }));
    X x;
    EXPECT_TRUE(click_until(x, window, kGotItX, kGotItY, [&] {
      return read_file(lib_.path() / "analytics.json").find("\"notice_seen\": true") != std::string::npos;
    })) << read_file(lib_.path() / "analytics.json");
    EXPECT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kNoticeProbeX, kNoticeProbeY)) == "#1C1C1E"; }));
    EXPECT_EQ(app->stop(), 0);
  }
  auto again = start(env);
  const std::uint32_t window = again->wait_window();
  ASSERT_NE(window, 0u);
  ASSERT_TRUE(mapped(window));
  ASSERT_TRUE(wait_shot(window, [](const Image& i) { return hex(i.at(kCardX[2], kCardY)) != "#1C1C1E"; }));
  EXPECT_EQ(hex(screenshot(window)->at(kNoticeProbeX, kNoticeProbeY)), "#1C1C1E");
  EXPECT_EQ(again->stop(), 0);
}

}  // namespace
