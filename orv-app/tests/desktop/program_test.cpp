// The whole program with its global shortcuts and its tray: a take from the record shortcut
// into the library, the countdown cancelled by a key, and the tray's close and Quit.
#include <orv/core/json.hpp>
#include <orv/core/project.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../../../orv-capture/tests/test_support.hpp"
#include "desktop_support.hpp"
#include "harness.hpp"
#include "orv/app/platform.hpp"
#include "sni_bus.hpp"
#include "x_window.hpp"

namespace {

using namespace lumivo::test;
namespace json = orv::core::json;
using namespace std::chrono_literals;

// A library folder whose settings.json holds `settings`.
class Library {
 public:
  explicit Library(const std::string& settings) : dir_("program-lib") {
    std::ofstream(dir_.path() / "settings.json") << settings;
  }
  const fs::path& path() const { return dir_.path(); }

 private:
  TempFolder dir_;
};

std::string str(const State& s, const char* key) {
  const auto* v = s.json.find(key);
  return v && std::holds_alternative<std::string>(v->data) ? std::get<std::string>(v->data) : std::string();
}

// The folder name of the first library entry in the state, empty when none.
std::string first_entry(const State& s) {
  const auto* v = s.json.find("entries");
  if (!v || !std::holds_alternative<json::Array>(v->data)) return {};
  const auto& a = std::get<json::Array>(v->data);
  if (a.empty()) return {};
  const auto* dir = a.front().find("dir");
  return dir && std::holds_alternative<std::string>(dir->data) ? std::get<std::string>(dir->data) : std::string();
}

// Presses the record shortcut until the state shows `pred`: a key pressed while the window
// manager re-stacks windows can find the focus None, and X then drops it.
bool shortcut_until(Lumivo& app, const std::function<bool(const State&)>& pred) {
  for (int i = 0; i < 3; ++i) {
    if (xdotool({"key", "ctrl+alt+r"}) != 0) return false;
    if (wait_until(
            [&] {
              auto s = app.state();
              return s && pred(*s);
            },
            4s))
      return true;
    if (auto w = app.state(); w && w->window) focus_window(w->window);
  }
  return false;
}

std::vector<fs::path> take_folders(const fs::path& library) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(library, ec))
    if (e.path().extension() == ".orvproj") out.push_back(e.path());
  return out;
}

TEST(Program, RecordShortcutTakesTheDisplayIntoTheLibrary) {
  Library lib(R"({"countdown": false})");
  Lumivo app({}, {{"ORV_LIBRARY", lib.path().string()}, {"ORV_FAKE_CAMERA", "1"}});
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  focus_window(window);

  // Home, then the capture bar, then the take.
  ASSERT_TRUE(shortcut_until(app, [](const State& s) { return s.mode == "SourceBar"; })) << app.log();
  ASSERT_TRUE(shortcut_until(app, [](const State& s) { return str(s, "phase") == "Capturing"; })) << app.log();
  const std::string take = str(*app.state(), "take_id");
  ASSERT_TRUE(take.starts_with("rec-")) << take;
  std::this_thread::sleep_for(3s);
  ASSERT_TRUE(shortcut_until(app, [](const State& s) {
    return s.mode != "Recording" || str(s, "phase") != "Capturing";
  })) << app.log();
  ASSERT_TRUE(wait_until([&] { return app.state() && app.state()->mode == "QuickShare"; }, 60s)) << app.log();
  EXPECT_EQ(first_entry(*app.state()), take + ".orvproj");

  const fs::path dir = lib.path() / (take + ".orvproj");
  for (const char* f : {"screen.mp4", "events.json", "project.json", "thumb.png"})
    EXPECT_TRUE(fs::is_regular_file(dir / f)) << f;
  auto project = orv::core::project::load(dir);
  ASSERT_TRUE(project) << project.error().to_string();
  EXPECT_TRUE(project->name.starts_with("Recording ")) << project->name;
  EXPECT_GT(project->source.duration, 2.0);
  EXPECT_TRUE(orv::core::project::load_events(dir).has_value());
  EXPECT_EQ(png_size(dir / "thumb.png"), (std::pair<std::uint32_t, std::uint32_t>{640, 360}));

  // The automatic export ends into Exports under the project's name.
  const fs::path exported = lib.path() / "Exports" / (lumivo::platform::sanitize_file_name(project->name) + ".mp4");
  ASSERT_TRUE(wait_until([&] { return fs::is_regular_file(exported); }, 120s)) << app.log();
  EXPECT_EQ(probe(exported, "v:0", "stream=codec_name,width,height"), "h264,1920,1080\n");
  EXPECT_EQ(probe(exported, "a:0", "stream=codec_name"), "aac\n");

  const std::string log = app.log();
  std::size_t at = 0;
  for (const char* line : {"start recording on", "starting capture", "stop recording requested", "recording saved"}) {
    std::size_t found = log.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " after byte " << at << "\n" << log;
    if (found != std::string::npos) at = found;
  }
  EXPECT_EQ(app.stop(), 0);
}

TEST(Program, KeyDuringTheCountdownReturnsHomeWithoutATake) {
  for (const char* key : {"Escape", "ctrl+alt+r"}) {
    SCOPED_TRACE(key);
    Library lib(R"({"countdown": true})");
    Lumivo app({}, {{"ORV_LIBRARY", lib.path().string()}});
    std::uint32_t window = app.wait_window();
    ASSERT_NE(window, 0u) << app.log();
    focus_window(window);
    ASSERT_TRUE(shortcut_until(app, [](const State& s) { return s.mode == "SourceBar"; })) << app.log();
    ASSERT_TRUE(shortcut_until(app, [](const State& s) { return str(s, "phase") == "Countdown"; })) << app.log();
    ASSERT_TRUE(app.wait_log("esc hotkey registered=true: ok")) << app.log();
    std::this_thread::sleep_for(1s);
    ASSERT_EQ(xdotool({"key", key}), 0);
    EXPECT_TRUE(wait_until([&] { return app.state() && app.state()->mode == "Home"; })) << app.log();
    std::this_thread::sleep_for(3s);  // past the countdown's end
    EXPECT_EQ(app.state()->mode, "Home");
    EXPECT_TRUE(take_folders(lib.path()).empty());
    EXPECT_EQ(app.log().find("starting capture"), std::string::npos);
    EXPECT_TRUE(app.wait_log("esc hotkey registered=false: ok")) << app.log();
    EXPECT_EQ(app.stop(), 0);
  }
}

// Sends WM_PROTOCOLS / WM_DELETE_WINDOW as a window manager does on its close button.
void send_delete_window(X& x, std::uint32_t window) {
  auto* c = x.connection();
  auto intern = [&](const char* name) {
    auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(strlen(name)), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    free(r);
    return a;
  };
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = intern("WM_PROTOCOLS");
  ev.data.data32[0] = intern("WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_flush(c);
}

// The item the program registered with the watcher.
std::string wait_item(TestWatcher& watcher, pid_t pid) {
  std::string name;
  wait_until([&] {
    for (const auto& item : watcher.items())
      if (item.starts_with("org.kde.StatusNotifierItem-" + std::to_string(pid) + "-")) name = item;
    return !name.empty();
  });
  return name;
}

TEST(Program, CloseRequestWithATrayHidesTheWindowAndQuitEnds) {
  TestWatcher watcher;
  ASSERT_TRUE(watcher.ok());
  Lumivo app;
  std::uint32_t window = app.wait_window();
  ASSERT_NE(window, 0u) << app.log();
  const std::string item = wait_item(watcher, app.pid());
  ASSERT_FALSE(item.empty()) << app.log();
  ASSERT_TRUE(app.wait_state([](const State& s) {
    const auto* t = s.json.find("tray");
    return t && std::holds_alternative<bool>(t->data) && std::get<bool>(t->data);
  }));
  X x;
  ASSERT_TRUE(wait_until([&] { return viewable(x, window); }));

  // The close button hides the window; the program runs on in Home.
  send_delete_window(x, window);
  EXPECT_TRUE(wait_until([&] { return !viewable(x, window); })) << app.log();
  EXPECT_NE(wm_state(x, window), 3u);  // hidden, not iconified
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.state()->mode, "Home");

  // The tray's Quit ends the program with 0 and takes the item away.
  HostClient host;
  EXPECT_EQ(host.event(item, 3, "clicked"), "");
  EXPECT_TRUE(wait_until([&] { return !app.running(); })) << app.log();
  EXPECT_EQ(app.stop(), 0);
  EXPECT_FALSE(host.has_owner(item));
}

}  // namespace
