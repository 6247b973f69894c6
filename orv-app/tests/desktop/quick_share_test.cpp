// The quick-share window on the test desktop after a real take made through the record
// shortcut's operation: its place, its looks during and after the export, Copy, dragging
// the video onto a drop target, rename, edit and delete. The automatic export is real; the
// test decides when its result reaches the window, so "during the export" lasts as long as
// the test needs.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include <orv/core/project.hpp>

#include "../../../orv-capture/tests/test_support.hpp"
#include "../app_test_support.hpp"
#include "desktop_support.hpp"
#include "drop_target.hpp"
#include "harness.hpp"
#include "in_process.hpp"
#include "orv/app/drag_out.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/platform.hpp"
#include "x_window.hpp"

namespace lumivo {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace lumivo::test;

// Where things are in the 340 x 370 window.
constexpr int kCoverX = 170, kCoverY = 100;
constexpr int kPinX = 310, kPinY = 30, kPinFaceX = 299;
constexpr int kPencilX = 313, kPencilY = 213;
// The action row and the delete row sit lower while the progress bar shows.
struct Rows {
  int actions;  // the centre line of the small buttons
  int bottom;   // the centre line of the delete and close row
};
constexpr Rows kRunning{294, 349}, kReady{284, 339};
constexpr int kCopyX = 61, kDeleteX = 60;

// What the quick share holds, read on the UI thread.
struct View {
  int mode = 0;
  std::optional<std::string> toast;
  std::string exported;  // "running", "succeeded", "failed"
  bool pinned = false, renaming = false;
  std::optional<std::string> drag;
  Instant last_interaction;
  fs::path folder;
  std::optional<fs::path> output;
  std::string name;
};

View view(InProcess& run) {
  View v;
  run.on_ui([&](App& app, shell::Frame&) {
    v.mode = static_cast<int>(app.mode.index());
    const auto* qs = std::get_if<QuickShareState>(&app.mode.value);
    if (qs == nullptr) return;
    v.toast = qs->toast;
    std::optional<JobOutcome> outcome;
    if (qs->export_job.result) outcome = app::poll_job_result(*qs->export_job.result);
    v.exported = !outcome ? "running" : *outcome ? "succeeded" : "failed";
    if (outcome && *outcome) v.output = **outcome;
    v.pinned = qs->pinned;
    v.renaming = qs->renaming;
    if (qs->drag) v.drag = std::string(drag_out::state_name(qs->drag->state()));
    v.last_interaction = qs->last_interaction;
    v.folder = qs->folder;
    v.name = qs->project.name;
  });
  return v;
}

bool wait_view(InProcess& run, const std::function<bool(const View&)>& pred, std::chrono::milliseconds limit = 10s) {
  return wait_until([&] { return pred(view(run)); }, limit);
}

// The size of the drag image: a viewable override-redirect top-level of 128 px wide.
std::optional<std::pair<int, int>> drag_image() {
  X x;
  auto* tree = xcb_query_tree_reply(x.connection(), xcb_query_tree(x.connection(), x.root()), nullptr);
  if (tree == nullptr) return std::nullopt;
  std::optional<std::pair<int, int>> found;
  const xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
    auto* a =
        xcb_get_window_attributes_reply(x.connection(), xcb_get_window_attributes(x.connection(), kids[i]), nullptr);
    if (a != nullptr && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE) {
      const Geometry g = x.geometry(kids[i]);
      if (g.w == 128) found = std::pair{g.w, g.h};
    }
    std::free(a);
  }
  std::free(tree);
  return found;
}

// Drags from a point of the window to a point of the screen, as xdotool does it; `held`
// runs before the release.
void drag(
    std::uint32_t window, int from_x, int from_y, int to_x, int to_y, const std::function<void()>& held = [] {}) {
  X x;
  const Geometry g = x.geometry(window);
  const int x0 = g.x + from_x, y0 = g.y + from_y;
  ASSERT_EQ(xdotool({"mousemove", std::to_string(x0), std::to_string(y0)}), 0);
  std::this_thread::sleep_for(150ms);
  ASSERT_EQ(xdotool({"mousedown", "1"}), 0);
  std::this_thread::sleep_for(100ms);
  for (int i = 1; i <= 12; ++i) {
    const int px = x0 + (to_x - x0) * i / 12, py = y0 + (to_y - y0) * i / 12;
    ASSERT_EQ(xdotool({"mousemove", std::to_string(px), std::to_string(py)}), 0);
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(300ms);
  held();
  ASSERT_EQ(xdotool({"mouseup", "1"}), 0);
}

// Paints the parts that change from take to take (the cover, the title, and while the
// export runs its progress) a flat colour.
Image masked(Image shot, bool running) {
  auto fill = [&](int x0, int y0, int w, int h) {
    for (int y = y0; y < y0 + h && y < shot.height; ++y)
      for (int x = x0; x < x0 + w && x < shot.width; ++x) {
        auto* p = &shot.rgba[(static_cast<std::size_t>(y) * shot.width + x) * 4];
        p[0] = 0xFF, p[1] = 0x00, p[2] = 0xFF, p[3] = 0xFF;
      }
  };
  fill(10, 10, 320, 180);
  fill(10, 200, 290, 26);
  if (running) fill(10, 236, 320, 22);
  return shot;
}

// The masked window against its golden, once a transient look (a hover text fading) has
// gone: tries for up to 3 s, then reports the last screenshot.
::testing::AssertionResult settles_to(std::uint32_t window, bool running, const std::string& name) {
  const auto golden = load_png(fs::path(__FILE__).parent_path().parent_path() / "golden" / (name + ".png"));
  std::optional<Image> shot;
  wait_until(
      [&] {
        shot = screenshot(window);
        return shot && golden && compare(masked(*shot, running), *golden).passes();
      },
      3s);
  if (!shot) return ::testing::AssertionFailure() << "no screenshot";
  return matches_golden(masked(*shot, running), name);
}

class QuickShareDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs the test desktop";
    std::ofstream(lib_.path() / "settings.json")
        << R"({"countdown": false, "use_mic": false, "system_audio": false, "use_camera": false})";
    saved_ = app::frame_seams();
    auto& seams = app::frame_seams();
    // The real export, its result handed on once the gate opens.
    auto real = saved_.spawn_export;
    auto gate = gate_;
    seams.spawn_export = [real, gate](const fs::path& folder, orv::core::Project project, orv::core::InputLog input,
                                      const export_::ExportSettings& settings, const fs::path& output) {
      JobHandles inner = real(folder, std::move(project), std::move(input), settings, output);
      JobHandles shown{std::make_shared<std::atomic<std::uint32_t>>(0), inner.cancel,
                       std::make_shared<export_::ResultSlot>()};
      std::thread([inner, shown, gate] {
        while (true) {
          shown.progress->store(std::min<std::uint32_t>(inner.progress->load(), 9900));
          if (auto r = inner.result->get(); r && (gate->load() || !*r)) {
            shown.progress->store(inner.progress->load());
            shown.result->set(*r);
            shell::request_repaint();
            return;
          }
          std::this_thread::sleep_for(20ms);
        }
      }).detach();
      return shown;
    };
  }
  void TearDown() override {
    if (std::getenv("DISPLAY")) app::frame_seams() = saved_;
  }

  // A take of about 3 s through the record shortcut's operation: the capture bar, the take,
  // the stop; then the quick share.
  void take(InProcess& run) {
    run.on_ui([](App& app, shell::Frame& f) { app.toggle_recording(f); });
    ASSERT_TRUE(wait_view(run, [](const View& v) { return v.mode == 1; }));
    run.on_ui([](App& app, shell::Frame& f) { app.toggle_recording(f); });
    bool capturing = false;
    ASSERT_TRUE(wait_until([&] {
      run.on_ui([&](App& app, shell::Frame&) {
        const auto* rec = std::get_if<ActiveRecording>(&app.mode.value);
        capturing = rec != nullptr && std::holds_alternative<phase::Capturing>(rec->phase);
      });
      return capturing;
    })) << run.log();
    std::this_thread::sleep_for(3s);
    run.on_ui([](App& app, shell::Frame& f) { app.toggle_recording(f); });
    ASSERT_TRUE(wait_view(
        run, [](const View& v) { return v.mode == 4; }, 60s))
        << run.log();
  }

  // The window at its place with its first frames drawn.
  void placed(InProcess& run) {
    X x;
    std::string got;
    ASSERT_TRUE(wait_until([&] {
      const Geometry g = x.geometry(run.window());
      got = fmt::format("{}x{} at ({}, {})", g.w, g.h, g.x, g.y);
      return got == "340x370 at (24, 638)";
    })) << got;
    ASSERT_TRUE(wait_until([&] {
      auto shot = screenshot(run.window());
      return shot && shot->width == 340 && hex(shot->at(3, 200)) == "#1C1C1E";
    }));
  }

  void open_gate() { gate_->store(true); }

  TempDir lib_;
  app::FrameSeams saved_;
  std::shared_ptr<std::atomic<bool>> gate_ = std::make_shared<std::atomic<bool>>(false);
};

TEST_F(QuickShareDesktop, PlaceLooksPinCopyAndDrag) {
  InProcess run(lib_.path());
  DropTarget target(560, 240, 800, 400);
  ASSERT_TRUE(run.run([&] {
    take(run);
    if (HasFatalFailure()) return;
    placed(run);
    if (HasFatalFailure()) return;
    const std::uint32_t window = run.window();
    X x;

    // During the export: the looks, Copy does nothing, a drag delivers nothing.
    x.move(window, 200, kRunning.bottom + 20);  // over no control
    EXPECT_TRUE(settles_to(window, true, "quick-share-exporting"));
    user_click(x, window, kCopyX, kRunning.actions);  // dimmed: not clickable
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(view(run).toast);
    drag(window, kCoverX, kCoverY, 960, 440);
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(target.entered());
    EXPECT_FALSE(target.delivered());
    EXPECT_FALSE(view(run).drag);

    // The pin turns into the accent pin-off, and back.
    ASSERT_TRUE(click_until(x, window, kPinX, kPinY, [&] { return view(run).pinned; }));
    x.move(window, 200, kRunning.bottom + 20);
    EXPECT_TRUE(wait_until([&] {
      auto s = screenshot(window);
      return s && hex(s->at(kPinFaceX, kPinY)) == "#9D8CFF";
    }));
    ASSERT_TRUE(click_until(x, window, kPinX, kPinY, [&] { return !view(run).pinned; }));

    // Resting on the cover keeps putting the idle close off.
    x.move(window, kCoverX, kCoverY);
    const Instant hovered = view(run).last_interaction;
    std::this_thread::sleep_for(300ms);
    x.move(window, kCoverX + 5, kCoverY);
    EXPECT_TRUE(wait_until([&] { return view(run).last_interaction > hovered; }));

    // After the export.
    open_gate();
    ASSERT_TRUE(wait_view(
        run, [](const View& v) { return v.exported == "succeeded"; }, 120s))
        << run.log();
    const View done = view(run);
    ASSERT_TRUE(done.output && fs::is_regular_file(*done.output));
    x.move(window, 200, kReady.bottom + 20);
    EXPECT_TRUE(settles_to(window, false, "quick-share-ready"));

    ASSERT_TRUE(click_until(x, window, kCopyX, kReady.actions, [&] { return view(run).toast.has_value(); }));
    EXPECT_EQ(view(run).toast, "Copied. Paste it into any chat.");
    const std::string uri = platform::file_uri(*done.output);
    EXPECT_EQ(orv::test::output_of({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}), uri + "\r\n");
    auto targets = orv::test::output_of({"xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"});
    ASSERT_TRUE(targets);
    EXPECT_NE(targets->find("x-special/gnome-copied-files"), std::string::npos) << *targets;

    // A drop where nobody takes it is a cancel; the drag onto the drop target delivers the
    // URI, with thumb.png 128 px wide under the pointer meanwhile.
    drag(window, kCoverX, kCoverY, 1700, 150);
    EXPECT_TRUE(wait_view(run, [](const View& v) { return v.drag == "cancelled"; })) << run.log();
    EXPECT_FALSE(target.delivered());  // passed over on the way, and left
    std::optional<std::pair<int, int>> image;
    drag(window, kCoverX, kCoverY, 960, 440, [&] { image = drag_image(); });
    EXPECT_EQ(image, (std::pair{128, 72}));
    EXPECT_TRUE(wait_until([&] { return target.delivered().has_value(); }, 7s)) << run.log();
    EXPECT_EQ(target.delivered(), drag_out::uri_list(*done.output));
    EXPECT_TRUE(wait_view(run, [](const View& v) { return v.drag == "delivered"; })) << run.log();
    EXPECT_EQ(view(run).toast, "Copied. Paste it into any chat.");  // nothing else changed
  }));
}

TEST_F(QuickShareDesktop, RenameThenEditOpensTheEditorWithTheExport) {
  InProcess run(lib_.path());
  ASSERT_TRUE(run.run([&] {
    take(run);
    if (HasFatalFailure()) return;
    placed(run);
    if (HasFatalFailure()) return;
    const std::uint32_t window = run.window();
    X x;
    ASSERT_TRUE(click_until(x, window, kPencilX, kPencilY, [&] { return view(run).renaming; }));
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(xdotool({"key", "--clearmodifiers", "ctrl+a"}), 0);
    ASSERT_EQ(xdotool({"type", "--delay", "40", "Demo take"}), 0);
    ASSERT_EQ(xdotool({"key", "Return"}), 0);
    const fs::path folder = view(run).folder;
    EXPECT_TRUE(wait_view(run, [](const View& v) { return !v.renaming; }));
    EXPECT_EQ(view(run).name, "Demo take");
    EXPECT_TRUE(wait_until([&] {
      auto p = orv::core::project::load(folder);
      return p && p->name == "Demo take";
    }));

    // A double click on the cover while the export runs: the editor, which keeps the export.
    x.move(window, kCoverX, kCoverY);
    std::this_thread::sleep_for(150ms);
    for (int i = 0; i < 2; ++i) {
      x.press();
      std::this_thread::sleep_for(40ms);
      x.release();
      std::this_thread::sleep_for(60ms);
    }
    ASSERT_TRUE(wait_view(run, [](const View& v) { return v.mode == 5; })) << run.log();
    open_gate();
    std::optional<JobOutcome> outcome;
    EXPECT_TRUE(wait_until(
        [&] {
          run.on_ui([&](App& app, shell::Frame&) {
            const auto* ed = std::get_if<EditorState>(&app.mode.value);
            if (ed != nullptr && ed->export_job && ed->export_job->result)
              outcome = app::poll_job_result(*ed->export_job->result);
          });
          return outcome.has_value();
        },
        120s));
    ASSERT_TRUE(outcome && *outcome);
    EXPECT_TRUE(fs::is_regular_file(**outcome));
  }));
}

TEST_F(QuickShareDesktop, DeleteRemovesTheTakeAndItsVideo) {
  InProcess run(lib_.path());
  ASSERT_TRUE(run.run([&] {
    take(run);
    if (HasFatalFailure()) return;
    placed(run);
    if (HasFatalFailure()) return;
    open_gate();
    ASSERT_TRUE(wait_view(
        run, [](const View& v) { return v.exported == "succeeded"; }, 120s))
        << run.log();
    const View v = view(run);
    ASSERT_TRUE(v.output);
    X x;
    ASSERT_TRUE(click_until(x, run.window(), kDeleteX, kReady.bottom, [&] { return view(run).mode == 0; }));
    EXPECT_TRUE(wait_until([&] { return !fs::exists(v.folder) && !fs::exists(*v.output); }, 3s));
    std::vector<LibraryEntry> entries;
    run.on_ui([&](App& app, shell::Frame&) {
      app.entries = library::scan(app.library_dir);
      entries = app.entries;
    });
    for (const auto& e : entries) EXPECT_NE(e.dir, v.folder);
  }));
}

}  // namespace
}  // namespace lumivo
