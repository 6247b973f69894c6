// The device previews and the self-test of the real program on the test desktop: the
// camera bubble read back from X, the meter hearing the test microphone, self-test runs.
#include <xcb/shape.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "harness.hpp"

namespace {

using namespace lumivo::test;
using namespace std::chrono_literals;

// Interns with only_if_exists at 0, so the server creates a name it does not know yet: has_state
// then compares against an atom that no window lists and answers false. A failed request gives
// XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(r);
  return a;
}

// Reads a property as 32-bit values, at most 4096 of them. A missing property, a window that is
// gone or another format gives an empty vector, so callers can loop or compare without a check of
// their own.
std::vector<std::uint32_t> property_values(xcb_connection_t* c, std::uint32_t window, const char* name) {
  auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(c, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 4096),
                                   nullptr);
  std::vector<std::uint32_t> out;
  if (r && r->format == 32) {
    auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
    // The length comes in bytes, hence the division: two atoms are 8 bytes, so 2 values. They are
    // copied here because they live inside the reply freed below.
    out.assign(v, v + xcb_get_property_value_length(r) / 4);
  }
  free(r);
  return out;
}

// The managed client window of that title, or 0.
std::uint32_t find_client(X& x, const std::string& title) {
  // The window manager's list on the root window holds the windows it manages, so a closed or
  // minimised bubble can be waited for as a 0 from here. With equal titles the first in the list
  // wins.
  for (std::uint32_t w : property_values(x.connection(), x.root(), "_NET_CLIENT_LIST"))
    if (x.property_text(w, "_NET_WM_NAME") == title) return w;
  return 0;
}

bool has_state(X& x, std::uint32_t window, const char* state) {
  auto states = property_values(x.connection(), window, "_NET_WM_STATE");
  return std::find(states.begin(), states.end(), atom(x.connection(), state)) != states.end();
}

// A boolean or number of the state hook's object `obj` (a boolean as 0 or 1).
std::optional<double> member(const State& s, const char* obj, const char* key) {
  const auto* o = s.json.find(obj);
  // A missing object, a missing key and a value of another type all end as nullopt. That equals
  // neither 0.0 nor 1.0, so a wait on member(...) == 0.0 goes on until the key is really there.
  const auto* v = o ? o->find(key) : nullptr;
  if (v == nullptr) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&v->data)) return *b ? 1.0 : 0.0;
  // A number may be held as a double or as an unsigned integer, so both are tried.
  if (const auto* d = std::get_if<double>(&v->data)) return *d;
  if (const auto* u = std::get_if<std::uint64_t>(&v->data)) return static_cast<double>(*u);
  return std::nullopt;
}

// The library of a run with these preferences.
fs::path library_with(const TempFolder& root, const std::string& settings) {
  fs::path lib = root.path() / "library";
  fs::create_directories(lib);
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // settings are complete on disk before a caller starts the program.
  std::ofstream(lib / "settings.json") << settings;
  return lib;
}

// Left and right edge of the bright box on the bubble's middle row, when wholly inside.
std::optional<std::pair<int, int>> box_span(const Image& img) {
  int l = -1, r = -1;
  const int y = img.height / 2;
  for (int x = 0; x < img.width; ++x) {
    if (img.at(x, y)[0] > 180) {
      if (l < 0) l = x;
      r = x;
    }
  }
  // l is still -1 when no pixel was bright and 0 when the box touches the left edge; r does the
  // same for the right edge. A box cut by an edge is refused because its visible end stays at the
  // border while the box moves on. On a 190 pixel row, 1 to 188 is the widest span accepted.
  if (l <= 0 || r >= img.width - 1) return std::nullopt;
  return std::pair{l, r};
}

TEST(CameraBubble, MapsAboveUnfocusedShapedMirroredAndFollowsTheMainWindow) {
  TempFolder root("bubble");
  fs::path lib = library_with(root, R"({"use_mic": false, "use_camera": true})");
  Lumivo app({}, {{"ORV_LIBRARY", lib.string()}, {"ORV_FAKE_CAMERA", "1"}});
  const std::uint32_t main = app.wait_window();
  ASSERT_NE(main, 0u) << app.log();
  X x;
  std::uint32_t bubble = 0;
  // The lambda stores the id it finds, so bubble holds the window as soon as the wait succeeds;
  // the checks below all use it.
  ASSERT_TRUE(wait_until([&] { return (bubble = find_client(x, "Lumivo camera")) != 0; })) << app.log();

  // Its place and size, above the others, no taskbar entry, never focused.
  ASSERT_TRUE(wait_until([&] {
    // The window manager may place the window after listing it, so the geometry is polled instead
    // of read once.
    Geometry g = x.geometry(bubble);
    return g.x == 28 && g.y == 810 && g.w == 190 && g.h == 190;
  }));
  EXPECT_TRUE(has_state(x, bubble, "_NET_WM_STATE_ABOVE"));
  EXPECT_TRUE(has_state(x, bubble, "_NET_WM_STATE_SKIP_TASKBAR"));
  // By the window manager convention a user time of 0 asks not to be focused on mapping. Comparing
  // the whole vector also fails when the property is missing.
  EXPECT_EQ(property_values(x.connection(), bubble, "_NET_WM_USER_TIME"), std::vector<std::uint32_t>{0});
  EXPECT_NE(property_values(x.connection(), x.root(), "_NET_ACTIVE_WINDOW"), std::vector<std::uint32_t>{bubble});
  // The line above asks what the window manager announces as active; this asks the X server who
  // really receives the keys.
  auto* focus = xcb_get_input_focus_reply(x.connection(), xcb_get_input_focus(x.connection()), nullptr);
  ASSERT_NE(focus, nullptr);
  EXPECT_NE(focus->focus, bubble);
  free(focus);

  // Shaped: rounded corners cut from the first row.
  std::string shape;
  ASSERT_TRUE(wait_until([&] {
    auto* r = xcb_shape_get_rectangles_reply(
        x.connection(), xcb_shape_get_rectangles(x.connection(), bubble, XCB_SHAPE_SK_BOUNDING), nullptr);
    bool rounded = false;
    // An unshaped window reports one rectangle covering all of it. Rounded corners need several,
    // the first at row 0, starting right of column 0 and narrower than 190. The text in shape is
    // kept for the failure message.
    if (r != nullptr && xcb_shape_get_rectangles_rectangles_length(r) > 1) {
      const xcb_rectangle_t first = xcb_shape_get_rectangles_rectangles(r)[0];
      rounded = first.y == 0 && first.x > 0 && first.width < 190;
      shape = std::to_string(xcb_shape_get_rectangles_rectangles_length(r)) + " rectangles, first " +
              std::to_string(first.x) + "," + std::to_string(first.y) + " " + std::to_string(first.width) + "x" +
              std::to_string(first.height);
    }
    free(r);
    return rounded;
  })) << shape;

  // The test pattern's box runs left to right in the camera: mirrored, it runs right to left.
  int leftward = 0, rightward = 0;
  std::optional<std::pair<int, int>> last;
  wait_until(
      [&] {
        auto shot = screenshot(bubble);
        auto span = shot ? box_span(*shot) : std::nullopt;
        // Counts the direction between two successive shots. From 120 to 100 is one step leftward;
        // a jump of 60 or more is the box starting over at the other side and counts for neither.
        // A shot without a whole box resets last, so no step spans a gap.
        if (span && last && std::abs(span->first - last->first) < 60) {
          if (span->first < last->first) ++leftward;
          if (span->first > last->first) ++rightward;
        }
        last = span;
        return leftward >= 4;
      },
      12s);
  // The wait's own result is not used: the counts decide, and one step rightward is enough to
  // fail.
  EXPECT_GE(leftward, 4);
  EXPECT_EQ(rightward, 0);

  // Minimising the main window closes the camera and the bubble; restoring brings them back.
  ASSERT_EQ(run_program({"/usr/bin/xdotool", "windowminimize", std::to_string(main)}), 0);
  EXPECT_TRUE(wait_until([&] { return find_client(x, "Lumivo camera") == 0; })) << app.log();
  EXPECT_TRUE(app.wait_state([](const State& s) { return member(s, "camera_preview", "running") == 0.0; }));
  ASSERT_EQ(run_program({"/usr/bin/xdotool", "windowactivate", std::to_string(main)}), 0);
  // The id is looked up again, since the bubble may come back as a new window.
  EXPECT_TRUE(wait_until([&] { return (bubble = find_client(x, "Lumivo camera")) != 0; })) << app.log();
  EXPECT_EQ(app.stop(), 0);
}

TEST(CameraBubble, ADragMovesIt) {
  TempFolder root("bubble-drag");
  fs::path lib = library_with(root, R"({"use_mic": false, "use_camera": true})");
  Lumivo app({}, {{"ORV_LIBRARY", lib.string()}, {"ORV_FAKE_CAMERA", "1"}});
  ASSERT_NE(app.wait_window(), 0u) << app.log();
  X x;
  std::uint32_t bubble = 0;
  // The pointer positions below are computed from the bubble's resting place, so the drag waits
  // until it has got there: its middle is then at 123, 905.
  ASSERT_TRUE(wait_until([&] {
    bubble = find_client(x, "Lumivo camera");
    return bubble != 0 && x.geometry(bubble).x == 28;
  })) << app.log();
  // The button stays down until the bubble has followed the pointer (a busy machine may
  // take a while to start the move).
  x.move(x.root(), 28 + 95, 810 + 95);
  x.press();
  bool moved = false;
  for (int i = 1; i <= 250 && !moved; ++i) {
    // The pointer moves 10 pixels a round in both directions until 200 at round 20, then stays
    // there. The wiggle of one pixel keeps motion events coming after that, so a move that starts
    // late still has something to follow. 250 rounds of 20 ms give it at least 5 seconds.
    const int step = std::min(i, 20) * 10, wiggle = i % 2;
    x.move(x.root(), 28 + 95 + step + wiggle, 810 + 95 - step);
    std::this_thread::sleep_for(20ms);
    Geometry g = x.geometry(bubble);
    // Judged from round 20 on, when the pointer has reached its goal: the bubble should be near
    // 228, 610. The 12 pixels allow for the wiggle and a small lag.
    moved = i >= 20 && std::abs(g.x - (28 + 200)) <= 12 && std::abs(g.y - (810 - 200)) <= 12;
  }
  // Reached whether or not the bubble moved, so the button is not left held down on the shared
  // display.
  x.release();
  EXPECT_TRUE(moved) << x.geometry(bubble).x << "," << x.geometry(bubble).y;
  EXPECT_EQ(app.stop(), 0);
}

TEST(MicMeter, HearsAToneIntoTheMicrophoneAndMarksSilence) {
  TempFolder root("meter");
  fs::path lib = library_with(root, R"({"use_mic": true, "use_camera": false})");
  const fs::path tone = root.path() / "tone.wav";
  ASSERT_EQ(run_program({"/usr/bin/sox", "-n", "-r", "48000", "-c", "2", tone.string(), "synth", "3", "sine", "440",
                         "vol", "0.5"}),
            0);
  Lumivo app({}, {{"ORV_LIBRARY", lib.string()}});
  const std::uint32_t main = app.wait_window();
  ASSERT_NE(main, 0u) << app.log();
  ASSERT_EQ(run_program({"/usr/bin/xdotool", "windowactivate", "--sync", std::to_string(main)}), 0);
  // Names the sink that feeds the test microphone; paplay sends the tone there.
  const char* sink = std::getenv("ORV_TEST_MIC_SINK");
  ASSERT_NE(sink, nullptr);
  // Nothing plays yet: the meter rests and marks the silence.
  EXPECT_TRUE(app.wait_state([](const State& s) { return member(s, "mic_meter", "silent_since") == 1.0; }))
      << app.log();
  Process play({"/usr/bin/paplay", "-d", sink, tone.string()}, {});
  EXPECT_TRUE(app.wait_state([](const State& s) {
    auto level = member(s, "mic_meter", "level");
    // Both conditions are tested on the same state, so a loud level still marked as silent does
    // not pass.
    return level && *level > 0.2 && member(s, "mic_meter", "silent_since") == 0.0;
  })) << app.log();
  // After the tone: silence again.
  EXPECT_TRUE(wait_until([&] { return !play.running(); }));
  EXPECT_TRUE(app.wait_state([](const State& s) { return member(s, "mic_meter", "silent_since") == 1.0; }));
  EXPECT_EQ(app.stop(), 0);
}

// A self-test run: its exit code, and the report read while it runs.
struct SelfTest {
  int code = -1;
  std::string report;
  std::string during_recording;  // a read while "Record the screen" ran
  // Starts as true, so a result that was never filled in counts as a folder left behind.
  bool work_folder_left = true;
};

// Runs the program with its report path and polls the file until the process ends, at most 120
// seconds, then reads the final report once more. Polling is what makes the intermediate state
// visible.
SelfTest run_self_test(const fs::path& report, std::map<std::string, std::string> env) {
  SelfTest out;
  std::error_code ec;
  // A report from an earlier run would be taken for this one's by the first polls. The error code
  // keeps a failure here from throwing.
  fs::remove(report, ec);
  Process p({ORV_LUMIVO_BIN, "--self-test", report.string()}, env);
  wait_until(
      [&] {
        std::ifstream in(report);
        std::stringstream text;
        text << in.rdbuf();
        std::string t = text.str();
        // Keeps the first read that has the camera line but not yet the recording's. The ending
        // "s)" plus newline shows that the last line is complete with its time, not caught half
        // written.
        if (out.during_recording.empty() && t.find("Camera") != std::string::npos &&
            t.find("Record the screen") == std::string::npos && t.ends_with("s)\n"))
          out.during_recording = t;
        return !p.running();
      },
      120s);
  out.code = p.stop();
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  out.report = text.str();
  // The work folder carries the process id of the run, so a folder of another run is not mistaken
  // for this one's.
  out.work_folder_left = fs::exists(fs::temp_directory_path() / ("orv-self-test-" + std::to_string(p.pid())));
  return out;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // Blank lines are kept as empty strings, while the newline at the very end adds none: "a\n\nb\n"
  // gives "a", "", "b". The report's line positions rely on this.
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// The line without its time.
std::string untimed(const std::string& line) { return line.substr(0, line.rfind(" (")); }

TEST(SelfTest, RunsEveryCheckOnTheTestDesktop) {
  TempFolder root("self-test");
  const fs::path report = root.path() / "report.txt";
  SelfTest run = run_self_test(report, {{"ORV_FAKE_CAMERA", "1"}, {"HOME", root.path().string()}});
  auto l = lines_of(run.report);
  // Stops the test on any other count, since the checks below index up to l[16].
  ASSERT_EQ(l.size(), 17u) << run.report;
  EXPECT_EQ(l[0], "Lumivo 0.1.0 self-test");
  EXPECT_TRUE(l[1].starts_with("System: Debian GNU/Linux"));
  EXPECT_TRUE(l[2].starts_with("Graphics: llvmpipe"));
  EXPECT_EQ(l[3], "Displays: 1920x1080 60 Hz");
  EXPECT_EQ(l[4], "Borderless capture: no");
  EXPECT_EQ(l[5], "Frame rate limited by the system: no");
  EXPECT_EQ(l[6], "C++ runtime installed: yes");
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(untimed(l[8]), "PASS  Graphics adapter: 1 adapter(s)");
  EXPECT_EQ(untimed(l[9]), "PASS  Camera: 1280x720");
  EXPECT_TRUE(l[10].starts_with("PASS  Record the screen: 1920x1080, 2.")) << l[10];
  EXPECT_NE(l[10].find(", camera 1280x720 starting "), std::string::npos) << l[10];
  EXPECT_TRUE(l[11].starts_with("PASS  Export MP4 1080p: 1920x1080, ")) << l[11];
  EXPECT_TRUE(l[12].starts_with("PASS  Export MP4 720p without the graphics card: 1280x720, ")) << l[12];
  EXPECT_TRUE(l[14].starts_with("PASS  Sound: microphone works (")) << l[14];
  // The system audio part may end the line or be followed by details in brackets; both count as
  // working.
  EXPECT_TRUE(l[14].ends_with("system audio works") || l[14].find("system audio works (") != std::string::npos);
  EXPECT_EQ(l[15], "");
  EXPECT_TRUE(l[13].starts_with("PASS  Export GIF: ")) << l[13];
  EXPECT_EQ(std::count_if(l.begin(), l.end(), [](const std::string& x) { return x.starts_with("PASS  "); }), 7);
  EXPECT_EQ(l[16], "RESULT: everything works on this PC");
  EXPECT_EQ(run.code, 0);
  // A read during the recording holds the lines before it, and no result yet.
  EXPECT_TRUE(run.during_recording.starts_with("Lumivo 0.1.0 self-test\n")) << run.during_recording;
  EXPECT_NE(run.during_recording.find("PASS  Camera: 1280x720"), std::string::npos);
  EXPECT_EQ(run.during_recording.find("RESULT"), std::string::npos);
  EXPECT_FALSE(run.work_folder_left);
}

TEST(SelfTest, WithoutACameraTheSkipLineFollowsSound) {
  TempFolder root("self-test-nocam");
  const fs::path report = root.path() / "report.txt";
  std::map<std::string, std::string> env{{"HOME", root.path().string()}};
  SelfTest run = run_self_test(report, env);
  auto l = lines_of(run.report);
  // Guards the indexes counted from the end: with fewer than four lines, size() - 4 would wrap
  // around to a huge number.
  ASSERT_GE(l.size(), 4u) << run.report;
  // Counted from the end because the skip line moves the camera from its usual place to just after
  // Sound. The 13 characters are exactly "PASS  Sound: ", leaving the details open.
  EXPECT_EQ(l[l.size() - 4].substr(0, 13), "PASS  Sound: ");
  EXPECT_EQ(l[l.size() - 3], "SKIP  Camera: none connected");
  EXPECT_EQ(l[l.size() - 2], "");
  EXPECT_EQ(run.report.find("Camera: 1280"), std::string::npos);
}

}  // namespace
