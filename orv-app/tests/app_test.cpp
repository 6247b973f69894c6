/*
 * Builds App objects from a null first argument, a scratch folder and hand-made display and
 * microphone lists, then reads their public fields. The pure helpers for the primary display, font
 * order, partial export names and autoplay run against small tables of cases. The tests on the
 * AppDir fixture start from an empty folder, so what App::create deletes and what
 * editor::open_project loads can be checked on disk. Modes are compared by variant index, where 0
 * is Home and 5 the editor. The JSON test pins the whole state text, so a new, renamed or moved
 * key means a change here too.
 */
#include "orv/app/app.hpp"

#include <orv/core/project.hpp>

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using namespace lumivo;

// The process id in the folder name keeps test processes that run at the same time apart. Tests in
// one process share the path, so SetUp clears it before creating it again.
class AppDir : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("orv-app-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  // remove_all deletes a symbolic link itself and doesn't follow it, so the links made by a test
  // are safe to leave here.
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

orv::capture::DisplayInfo display(bool primary) {
  orv::capture::DisplayInfo d;
  d.primary = primary;
  return d;
}

// With no display, or none flagged primary, the index falls back to 0. When two are flagged the
// first wins: {false, true, true} gives 1.
TEST(App, PrimaryIndex) {
  EXPECT_EQ(app::primary_index({}), 0u);
  std::vector<orv::capture::DisplayInfo> none{display(false), display(false)};
  EXPECT_EQ(app::primary_index(none), 0u);
  std::vector<orv::capture::DisplayInfo> second{display(false), display(true), display(true)};
  EXPECT_EQ(app::primary_index(second), 1u);
}

// The requested font comes first and the defaults keep their order at the end. The flag puts
// "segoe" between them, and empty defaults leave just the requested name.
TEST(App, FontFamily) {
  std::vector<std::string> defaults{"ProggyClean", "emoji"};
  EXPECT_EQ(app::font_family("geist", true, defaults),
            (std::vector<std::string>{"geist", "segoe", "ProggyClean", "emoji"}));
  EXPECT_EQ(app::font_family("geist-medium", false, defaults),
            (std::vector<std::string>{"geist-medium", "ProggyClean", "emoji"}));
  EXPECT_EQ(app::font_family("geist-semibold", false, {}), (std::vector<std::string>{"geist-semibold"}));
}

// A name counts only with a leading dot, a lower-case ".partial" and then ".mp4" or ".gif". The
// part between may be empty, as in ".partial.mp4", but a byte that is not valid UTF-8 makes the
// answer false.
TEST(App, PartialExportNames) {
  struct Case {
    const char* name;
    bool partial;
  } cases[] = {
      {".clip.partial.mp4", true},  {".clip.partial.gif", true}, {"clip.partial.mp4", false},
      {".clip.PARTIAL.mp4", false}, {".partial.mp4", true},      {".partial.mp", false},
      {"x.partial.mp4", false},     {".a.partial.webm", false},  {".\xff.partial.mp4", false},
  };
  for (const auto& c : cases) EXPECT_EQ(app::is_partial_export(c.name), c.partial) << c.name;
}

TEST_F(AppDir, LeftoverPartialExportsAreRemovedAtCreate) {
  // The folder has to be filled before App::create, because the cleanup happens inside that call.
  fs::path exports = root_ / "Exports";
  fs::create_directories(exports);
  for (const char* n : {".clip.partial.mp4", ".clip.partial.gif", "clip.partial.mp4", ".clip.PARTIAL.mp4"})
    std::ofstream(exports / n) << "x";
  fs::create_directories(exports / ".dir.partial.mp4" / "inside");  // folders stay, empty or not
  fs::create_directories(exports / ".empty.partial.gif");
  // The link's target lies outside Exports, so a cleanup that followed the link would show up as a
  // missing target.mp4.
  std::ofstream(root_ / "target.mp4") << "x";
  fs::create_symlink(root_ / "target.mp4", exports / ".link.partial.mp4");  // and links
  auto app = App::create(nullptr, root_, {display(false), display(true)}, {});
  EXPECT_FALSE(fs::exists(exports / ".clip.partial.mp4"));
  EXPECT_FALSE(fs::exists(exports / ".clip.partial.gif"));
  EXPECT_TRUE(fs::exists(exports / "clip.partial.mp4"));
  EXPECT_TRUE(fs::exists(exports / ".clip.PARTIAL.mp4"));
  EXPECT_TRUE(fs::exists(exports / ".dir.partial.mp4" / "inside"));
  EXPECT_TRUE(fs::exists(exports / ".empty.partial.gif"));
  EXPECT_TRUE(fs::is_symlink(exports / ".link.partial.mp4"));
  EXPECT_TRUE(fs::exists(root_ / "target.mp4"));
  // The displays passed were {not primary, primary}, so the start index is that of the second.
  EXPECT_EQ(app->display_index, 1u);
  EXPECT_EQ(app->mode.index(), 0u);
  EXPECT_EQ(app->role, kNoRole);
  EXPECT_EQ(app->bar_menu, BarMenu::None);
  EXPECT_FALSE(app->prefs.use_mic);  // no microphone listed
  EXPECT_TRUE(app->entries.empty());
  // A fresh app's last_exclusion already lies at least 10 s in the past.
  EXPECT_GE(std::chrono::steady_clock::now() - app->last_exclusion, std::chrono::seconds(10));
}

// A root that doesn't exist must not make the creation fail, and an empty display list still gives
// index 0.
TEST_F(AppDir, CreateWithoutExportsFolder) {
  auto app = App::create(nullptr, root_ / "missing", {}, {"Mic"});
  EXPECT_EQ(app->display_index, 0u);
  EXPECT_EQ(app->microphones, std::vector<std::string>{"Mic"});
}

// The play fields get stale values on purpose (an anchor, 7 frames, 3 late ones), so a test can
// see that autoplay resets them.
EditorState editor_with(std::vector<orv::core::ClipSegment> segments, double playhead) {
  EditorState e;
  e.scene.timeline.segments = std::move(segments);
  e.playhead = playhead;
  e.play_anchor = std::chrono::steady_clock::now();
  e.play_frames = 7;
  e.play_late_frames = 3;
  return e;
}

// The output length L is the sum of (end - start) / speed: {0, 10, 2} gives 5 and {0, 4, 1} with
// {6, 8, 1} gives 4 + 2 = 6. A playhead at or past L - 0.001 goes back to 0, so 4.9995 rewinds and
// 4.99 stays.
TEST(App, Autoplay) {
  // Five seconds ahead of the real clock, so play_stats_start matches only if autoplay uses the
  // time passed in.
  auto now = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  struct Case {
    std::vector<orv::core::ClipSegment> segments;
    double playhead;
    double want;
  } cases[] = {
      {{{0, 10, 2}}, 5.0, 0.0},     // at L
      {{{0, 10, 2}}, 4.9995, 0.0},  // within 1 ms of L
      {{{0, 10, 2}}, 4.99, 4.99},   // before it
      {{{0, 10, 2}}, 9.0, 0.0},     // past it
      {{}, 0.0, 0.0},               // empty timeline: L - 0.001 is negative
      {{{0, 4, 1}, {6, 8, 1}}, 2.0, 2.0},
  };
  for (auto& c : cases) {
    auto e = editor_with(c.segments, c.playhead);
    app::autoplay(e, now);
    EXPECT_DOUBLE_EQ(e.playhead, c.want);
    EXPECT_TRUE(e.playing);
    // The anchor is cleared here, not set to now, although playing is already true.
    EXPECT_FALSE(e.play_anchor.has_value());
    EXPECT_EQ(e.play_stats_start, now);
    EXPECT_EQ(e.play_frames, 0u);
    EXPECT_EQ(e.play_late_frames, 0u);
  }
}

TEST_F(AppDir, OpenProject) {
  auto app = App::create(nullptr, root_, {}, {});
  // Not a take folder: the mode stays, the status names the folder outermost.
  editor::open_project(*app, root_ / "nothing.orvproj");
  EXPECT_EQ(app->mode.index(), 0u);
  ASSERT_TRUE(app->status.has_value());
  EXPECT_TRUE(app->status->starts_with("open " + (root_ / "nothing.orvproj").string() + ": ")) << *app->status;

  orv::core::Project p;
  p.name = "Demo";
  p.source.duration = 3;
  p.source.width = p.source.height = 64;
  p.source.video_file = "screen.mp4";
  p.edit = orv::core::new_edit_state(3);
  fs::path dir = root_ / "demo.orvproj";
  fs::create_directories(dir);
  ASSERT_TRUE(orv::core::project::save(p, dir, 1));
  // Broken JSON in the input log refuses the whole project, although the project itself was saved
  // correctly.
  std::ofstream(dir / "events.json") << "{not json";
  // The status is cleared before each attempt, so a message left by the previous one can't satisfy
  // the check.
  app->status.reset();
  editor::open_project(*app, dir);
  EXPECT_EQ(app->mode.index(), 0u);
  ASSERT_TRUE(app->status.has_value());

  fs::remove(dir / "events.json");  // a missing input log is an empty one
  app->status.reset();
  editor::open_project(*app, dir);
  ASSERT_EQ(app->mode.index(), 5u);
  const auto& e = std::get<EditorState>(app->mode.value);
  EXPECT_EQ(e.dir, dir);
  EXPECT_EQ(e.project.name, "Demo");
  EXPECT_DOUBLE_EQ(e.scene.timeline.output_duration(), 3.0);
  EXPECT_FALSE(app->status.has_value());
  std::string state = app::test_state_json(*app, 77);
  EXPECT_NE(state.find("\"mode\":\"Editor\""), std::string::npos) << state;
  EXPECT_NE(state.find("\"window\":77"), std::string::npos);
  // The path is compared unescaped, which holds as long as the temporary folder has no quote or
  // backslash in its name.
  EXPECT_NE(state.find("\"editor\":\"" + dir.string() + "\""), std::string::npos);
}

TEST_F(AppDir, StateJson) {
  auto app = App::create(nullptr, root_, {}, {});
  app->status = "a \"quoted\"\nline";
  app->settings_open = true;
  std::string s = app::test_state_json(*app, std::nullopt);
  // The complete text is compared, so key order counts as well. Unset values print as null, while
  // silent_since and area_still print only whether they are set. kNoRole and BarMenu::None both
  // print as 255.
  EXPECT_EQ(
      s,
      "{\"mode\":\"Home\",\"role\":255,\"window\":null,\"settings_open\":true,\"status\":\"a "
      "\\\"quoted\\\"\\nline\",\"prefs\":{\"use_mic\":false,\"mic\":null,\"system_audio\":true,\"use_camera\":"
      "false,\"camera\":null,\"camera_height\":1080,\"countdown\":true,\"fps\":60},\"shortcut_index\":0,"
      "\"tray\":false,\"mic_meter\":{\"level\":0.0,\"silent_since\":false},\"camera_preview\":{\"running\":"
      "false,\"error\":null},\"editor\":null,\"quick_share\":null,\"phase\":null,\"take_id\":null,\"source\":0,"
      "\"display_index\":0,\"chosen_window\":null,\"area\":null,\"area_still\":false,\"bar_menu\":255,\"entries\":[],"
      "\"join\":null}");

  // The quick share: its toast, the export's state and progress, the flags and the drag.
  QuickShareState qs;
  qs.toast = "Copied.";
  qs.export_job = {std::make_shared<std::atomic<std::uint32_t>>(4200), std::make_shared<std::atomic<bool>>(false),
                   std::make_shared<export_::ResultSlot>()};
  qs.pinned = true;
  // A copy of the handles is kept because qs is moved into the app next. Both copies share the
  // result slot, so the test can end the job from outside.
  JobHandles job = qs.export_job;
  app->mode.value = std::move(qs);
  // Cuts the text from the key to the first closing brace. That works while the toast holds no
  // brace and drag is null, since a nested object would end the cut early.
  auto quick_share = [&] {
    std::string t = app::test_state_json(*app, std::nullopt);
    auto at = t.find("\"quick_share\":");
    return at == std::string::npos ? t : t.substr(at, t.find('}', at) - at + 1);
  };
  EXPECT_EQ(quick_share(),
            "\"quick_share\":{\"toast\":\"Copied.\",\"export\":\"running\",\"progress\":4200,\"pinned\":true,"
            "\"renaming\":false,\"drag\":null}");
  // No call on the app is needed in between: the JSON reads the shared slot each time, so the
  // state goes from running to failed and, after the second set, to succeeded.
  job.result->set(std::unexpected("cancelled"));
  EXPECT_NE(quick_share().find("\"export\":\"failed\""), std::string::npos);
  job.result->set(fs::path("/tmp/x.mp4"));
  EXPECT_NE(quick_share().find("\"export\":\"succeeded\""), std::string::npos);

  ActiveRecording rec;
  rec.id = "rec-20260307-150509";
  rec.phase = phase::Failed{};
  // Assigning a new mode destroys the quick share, but job still keeps its slot alive.
  app->mode.value = std::move(rec);
  app->source = SourceKind::Area;
  app->area = AreaRect{1, 2, 30, 40};
  app->chosen_window = 77;
  app->area_still = DisplayStill{1920, 1080, {}};
  app->bar_menu = BarMenu::Cameras;
  app->entries.push_back(LibraryEntry{root_ / "rec-1.orvproj", "Recording Mar 7, 3:05 PM", std::nullopt, 5, 1.0});
  s = app::test_state_json(*app, std::nullopt);
  // Area prints as source 2 and Cameras as bar_menu 3. An entry is listed by its folder name only,
  // without the root.
  EXPECT_NE(s.find("\"phase\":\"Failed\",\"take_id\":\"rec-20260307-150509\",\"source\":2,\"display_index\":0,"
                   "\"chosen_window\":77,\"area\":[1,2,30,40],\"area_still\":true,\"bar_menu\":3,"
                   "\"entries\":[{\"dir\":\"rec-1.orvproj\",\"name\":\"Recording Mar 7, 3:05 PM\"}],"),
            std::string::npos)
      << s;

  // Join mode: the picks by folder name, the aspect row and the job's state.
  app->join = JoinState{{root_ / "a.orvproj", root_ / "b.orvproj"}, 2, std::nullopt};
  // "join" is the last key, so comparing the end of the text is enough and covers the closing
  // braces too.
  EXPECT_TRUE(app::test_state_json(*app, std::nullopt)
                  .ends_with("\"join\":{\"picks\":[\"a.orvproj\",\"b.orvproj\"],\"aspect\":2,\"job\":null}}"));
  app->join->job = JobHandles{std::make_shared<std::atomic<std::uint32_t>>(0),
                              std::make_shared<std::atomic<bool>>(false), std::make_shared<export_::ResultSlot>()};
  EXPECT_TRUE(app::test_state_json(*app, std::nullopt).ends_with("\"job\":\"running\"}}"));
  // A failed join carries its error text in the job field, unlike the quick share, whose export
  // field is just "failed".
  app->join->job->result->set(std::unexpected("no clips"));
  EXPECT_TRUE(app::test_state_json(*app, std::nullopt).ends_with("\"job\":\"failed: no clips\"}}"));
}

}  // namespace
