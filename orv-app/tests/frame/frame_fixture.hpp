// The fixture of the frame tests: an App in a private library, fake frame seams that write
// down what they were asked, a steered clock, the usage events and a headless ImGui frame.
#pragma once

#include <gtest/gtest.h>
#include <imgui.h>

#include <orv/base/channel.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../app_test_support.hpp"
#include "../headless_ui.hpp"
#include "orv/app/analytics.hpp"
#include "orv/app/app.hpp"
#include "orv/app/frame_seams.hpp"
#include "orv/app/frame_step.hpp"
#include "orv/app/i18n.hpp"
#include "screens_double.hpp"

namespace lumivo::test {

namespace json = orv::core::json;

// One usage event as sent: its name and its props as compact JSON.
struct SentEvent {
  std::string name;
  // Stays empty when the event has no props.
  std::string props;
};

// A test sets the mode or a field such as `register_fails`, builds a frame with `frame()`, passes
// it to `draw()` and reads the logs: `calls`, `roles`, `uploads`, `freed` and `sent_events()`. The
// fakes capture `this` and sit in seams shared by the whole process, so they must not outlive the
// test.
class FrameTest : public ::testing::Test {
 protected:
  // One receiver serves all tests of the process, because the sender is installed only when this
  // first runs. Events therefore carry over from test to test until `sent_events()` drains them.
  static orv::Receiver<analytics::AnalyticsMsg>& events_rx() {
    static orv::Receiver<analytics::AnalyticsMsg> rx = [] {
      auto [tx, r] = orv::channel<analytics::AnalyticsMsg>();
      analytics::install_sender(tx);
      return std::move(r);
    }();
    return rx;
  }

  void SetUp() override {
    i18n::install(i18n::build_bundle(), i18n::build_bundle());
    // Called for its effect alone: the first call installs the sender before usage events are
    // switched on.
    events_rx();
    analytics::set_enabled(true);
    sent_events();  // drop what earlier tests left
    doubles::reset();
    orv::capture::DisplayInfo d;
    d.name = "Display 1";
    d.index = 1;
    d.width = 1920;
    d.height = 1080;
    d.id = "screen";
    d.primary = true;
    // A copy of the first display with the same size but another id, so a test can tell whether a
    // display is found by its identity.
    orv::capture::DisplayInfo d2 = d;
    d2.name = "Display 2";
    d2.index = 2;
    d2.id = "HDMI-1";
    d2.primary = false;
    // Created before the fakes are set, so nothing the creation does can show up in `calls`.
    app = App::create(nullptr, lib.path(), {d, d2}, {});
    now = std::chrono::steady_clock::now();
    auto& s = app::frame_seams();
    // Reads the member at each call, so a test moves time simply by adding to `now`.
    s.now = [this] { return now; };
    s.start_recorder = [this](orv::capture::RecorderOptions o) -> orv::Result<orv::capture::RecorderSession> {
      recorder_cameras.push_back(o.camera != nullptr);
      // Logged before the error is checked, so a start that fails leaves its entry too.
      calls.push_back("recorder start");
      if (recorder_error) return orv::fail(*recorder_error);
      return orv::capture::RecorderSession{};
    };
    s.cancel_recorder = [this](orv::capture::RecorderSession) { calls.push_back("recorder cancel"); };
    // Starts nothing: it keeps the arguments for the test to look at and returns handles whose
    // cancel flag and result slot the fixture controls.
    s.spawn_export = [this](const std::filesystem::path& folder, orv::core::Project p, orv::core::InputLog,
                            const export_::ExportSettings& settings, const std::filesystem::path& out) {
      calls.push_back("spawn_export");
      export_folder = folder;
      export_project_name = p.name;
      export_settings = settings;
      export_output = out;
      return handles();
    };
    s.exclude_own_windows = [this](bool exclude) { calls.push_back(exclude ? "exclude" : "allow"); };
    s.register_hotkey = [this](App&, std::uint32_t id) -> orv::Result<void> {
      calls.push_back("register " + std::to_string(id));
      if (register_fails) return orv::fail("taken");
      return {};
    };
    s.unregister_hotkey = [this](App&, std::uint32_t id) { calls.push_back("unregister " + std::to_string(id)); };
    s.close_tray = [this] {
      calls.push_back("close_tray");
      return true;
    };
    s.show_window = [this](shell::Frame&) { calls.push_back("show_window"); };
    s.show_without_activating = [this](shell::Frame&) { calls.push_back("show_without_activating"); };
    s.apply_window_role = [this](App& a, shell::Frame&, WindowRole r) {
      roles.push_back(r);
      // The role is stored as well as logged, so code that reads `app->role` later sees the one it
      // asked for.
      a.role = r;
    };
    s.devices_update = [this](App&, shell::Frame&) { calls.push_back("devices"); };
    s.upload_texture = [this](const shell::Image& image) {
      // Packs the size into one number, 64 x 36 becoming 6400036, which is unambiguous for heights
      // below 100000. The handle is the number of uploads so far, so the first is 1 and none is
      // null.
      uploads.push_back(image.width * 100000 + image.height);
      return reinterpret_cast<ImTextureID>(static_cast<std::uintptr_t>(uploads.size()));
    };
    s.free_texture = [this](ImTextureID t) { freed.push_back(reinterpret_cast<std::uintptr_t>(t)); };
    s.max_texture_side = [this] { return max_side; };
    s.copy_file_to_clipboard = [this](const std::filesystem::path& p) -> orv::Result<void> {
      calls.push_back("copy " + p.filename().string());
      if (clipboard_fails) return orv::fail(orv::Error("no owner").add_context("clipboard"));
      return {};
    };
    s.reveal_in_explorer = [this](const std::filesystem::path& p) {
      calls.push_back("reveal " + p.filename().string());
    };
    // Deletes nothing. It logs the folder and, if there is one, the exported file, as in "delete
    // rec-1.orvproj Demo.mp4", and the returned flag decides whether the thread counts as started.
    s.start_delete_thread = [this](std::filesystem::path dir, std::optional<std::filesystem::path> exported) {
      calls.push_back("delete " + dir.filename().string() + (exported ? " " + exported->filename().string() : ""));
      return delete_thread_starts;
    };
  }

  void TearDown() override {
    // The app goes first, while the fakes and the ImGui context still exist for whatever its
    // destruction needs. Only then are the default seams put back.
    app.reset();
    app::frame_seams() = app::default_frame_seams();
    // The context is made by the first `draw()`, so a test that draws nothing has none to destroy.
    if (ui_) ImGui::DestroyContext(ui_);
  }

  // A frame of the visible main window 42.
  shell::Frame frame() {
    shell::Frame f;
    // Counts up from 1, so two frames of the same test don't share a number.
    f.number = ++frame_number;
    f.x11_window = 42;
    f.state.visible = true;
    return f;
  }

  // draw_frame inside a headless ImGui frame of a 1200 x 780 window.
  void draw(shell::Frame& f) {
    if (!ui_) ui_ = test::headless_ui_context();
    ImGui::SetCurrentContext(ui_);
    ImGuiIO& io = ImGui::GetIO();
    // ImGui needs a display size and a positive time step before `NewFrame`. Fixed values also
    // make the layout the same on each run.
    io.DisplaySize = ImVec2(1200, 780);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    app->draw_frame(f);
    ImGui::Render();
  }

  // A running export's handles; its result slot is `result_slot`.
  JobHandles handles() {
    JobHandles h;
    // Progress is new for each call, but the cancel flag and the result slot are the fixture's
    // own. That is how a test sees a cancel or finishes the export.
    h.progress = std::make_shared<std::atomic<std::uint32_t>>(0);
    h.cancel = cancel_flag;
    h.result = result_slot;
    return h;
  }

  // The usage events sent since the last call.
  static std::vector<SentEvent> sent_events() {
    std::vector<SentEvent> out;
    for (;;) {
      // Doesn't wait, so the loop ends as soon as the queue is empty. Messages that aren't JSON
      // events are taken out and dropped.
      auto m = events_rx().try_recv();
      if (!m) break;
      if (const auto* v = std::get_if<json::Value>(&*m)) {
        SentEvent e;
        if (const auto* n = v->find("name")) e.name = std::get<std::string>(n->data);
        if (const auto* p = v->find("props")) {
          json::Writer w(false);
          w.value(*p);
          e.props = w.take();
        }
        out.push_back(e);
      }
    }
    return out;
  }

  // Goes straight into the mode without a recording. The folder is only named, not created, so a
  // test that opens the project has to write it first.
  void enter_quick_share() {
    QuickShareState qs;
    qs.folder = lib / "rec-1.orvproj";
    qs.project.name = "Demo";
    qs.last_interaction = now;
    qs.export_job = handles();
    app->mode.value = std::move(qs);
  }
  // Throws if the app has left the quick share, so check the mode index first when an action may
  // have changed it.
  QuickShareState& quick_share() { return std::get<QuickShareState>(app->mode.value); }

  TempDir lib;
  std::unique_ptr<App> app;
  Instant now;
  std::uint64_t frame_number = 0;
  std::vector<std::string> calls;
  std::vector<WindowRole> roles;
  std::vector<bool> recorder_cameras;
  // When set, the fake recorder fails to start with this text.
  std::optional<std::string> recorder_error;
  bool register_fails = false;
  bool clipboard_fails = false;
  bool delete_thread_starts = true;
  std::vector<std::uint64_t> uploads;
  std::vector<std::uintptr_t> freed;
  // The fake seam reads this at each call, so a test can change the limit between two loads.
  std::uint32_t max_side = 8192;
  std::filesystem::path export_folder, export_output;
  std::string export_project_name;
  export_::ExportSettings export_settings{0, 0, export_::ExportQuality::Studio, export_::ExportFormat::Gif};
  std::shared_ptr<std::atomic<bool>> cancel_flag = std::make_shared<std::atomic<bool>>(false);
  // A test may put in a new slot, but only before it calls `handles()`, since a job keeps the slot
  // it was given.
  std::shared_ptr<export_::ResultSlot> result_slot = std::make_shared<export_::ResultSlot>();

 private:
  ImGuiContext* ui_ = nullptr;
};

}  // namespace lumivo::test
