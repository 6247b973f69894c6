// Joining projects: the clip loading (aspect, input log, automatic zooms), the size from
// the first clip, the joined file, the usage event and the failures that leave no file.
#include "orv/app/export_join.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>

#include "app_test_support.hpp"
#include "export_support.hpp"
#include "orv/app/export_mp4.hpp"
#include "take_fixture.hpp"

namespace lumivo::export_ {
namespace {

namespace core = orv::core;
namespace fs = std::filesystem;
using orv::test::probe;

// `clips` starts at -1 so that an event without a numeric count stays distinct from a join of zero
// clips, which is a real case below.
struct JoinEvent {
  std::int64_t clips = -1;
  bool ok = false;
  std::string aspect;
};

// The `join` events queued since the last call.
std::vector<JoinEvent> join_events() {
  std::vector<JoinEvent> out;
  // This drains the one channel the whole process shares: messages that are not JSON and events
  // with other names are thrown away, and a second call returns only what was sent since.
  while (auto m = test::usage_events().try_recv()) {
    const auto* v = std::get_if<core::json::Value>(&*m);
    if (!v || std::get<std::string>(v->find("name")->data) != "join") continue;
    const auto* props = v->find("props");
    JoinEvent e;
    if (const auto* c = props->find("clips")) {
      // A JSON number may be held as signed, unsigned or double. The variant holds one alternative
      // at a time, so at most one of these three lines takes effect.
      if (const auto* i = std::get_if<std::int64_t>(&c->data)) e.clips = *i;
      if (const auto* u = std::get_if<std::uint64_t>(&c->data)) e.clips = static_cast<std::int64_t>(*u);
      if (const auto* d = std::get_if<double>(&c->data)) e.clips = static_cast<std::int64_t>(*d);
    }
    e.ok = std::get<bool>(props->find("ok")->data);
    e.aspect = std::get<std::string>(props->find("aspect")->data);
    out.push_back(e);
  }
  return out;
}

// Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened gives
// an empty string, not an error.
std::string bytes_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// `out` is built from `tmp`, so `tmp` must stay declared first. The fixture does not create the
// Exports folder, so a join that succeeds has to have made it.
struct Join : ::testing::Test {
  test::TempDir tmp;
  fs::path out = tmp / "Exports" / "Joined.mp4";
  std::shared_ptr<test::CountingUi> ui = std::make_shared<test::CountingUi>();

  void SetUp() override {
    // The result is dropped on purpose: the call empties the queue of events from earlier tests,
    // and the first call in the process also installs the sender, without which no event would be
    // caught.
    join_events();
    ::setenv("ORV_CPU_EXPORT", "", 1);
  }
  // The environment belongs to the process, so the variable would otherwise carry over into tests
  // that run later.
  void TearDown() override { ::unsetenv("ORV_CPU_EXPORT"); }

  // Uses EXPECT because the ASSERT macros return without a value and compile only in void
  // functions. A failed fixture is therefore reported but the test runs on.
  fs::path take(const std::string& name, std::uint32_t w, std::uint32_t h, double seconds = 1.0) {
    test::TakeSpec spec;
    spec.width = w, spec.height = h, spec.seconds = seconds;
    const fs::path dir = tmp / name;
    EXPECT_TRUE(test::make_take(dir, spec)) << "fixture";
    return dir;
  }
  // Each job gets its own progress, cancel flag and result slot, so runs within a test do not mix.
  // `ui` is shared, so its repaint count adds up over them. `cancel` is set before the job starts.
  JoinJob job(std::vector<fs::path> folders, core::AspectPreset aspect, bool cancel = false) {
    return JoinJob{std::move(folders),
                   out,
                   {360, 30, ExportQuality::Social, ExportFormat::Mp4},
                   aspect,
                   std::make_shared<std::atomic<std::uint32_t>>(0),
                   std::make_shared<std::atomic<bool>>(cancel),
                   std::make_shared<ResultSlot>(),
                   ui};
  }
  // Runs the job on this thread; returns its result.
  JobResult run(JoinJob j) {
    // Copies the shared pointer first, because the job is moved away on the next line and its own
    // pointer goes with it.
    auto slot = j.result;
    join_thread(std::move(j));
    // An empty slot becomes the error "no result", so a job that ends without storing anything
    // fails the test instead of crashing it.
    return slot->get().value_or(std::unexpected("no result"));
  }
  // Lists every entry, hidden ones included, so a partial file left behind would show up. A folder
  // that does not exist counts as empty.
  std::vector<std::string> exports() {
    std::vector<std::string> names;
    if (fs::exists(out.parent_path()))
      for (const auto& e : fs::directory_iterator(out.parent_path())) names.push_back(e.path().filename().string());
    return names;
  }
};

TEST_F(Join, TakesOfTwoSizesAtTheChosenAspect) {
  const fs::path a = take("a", 320, 180, 1.0), b = take("b", 240, 240, 1.0);
  // Snapshots of both project files, compared after the join to show that it only reads the takes.
  const std::string json_a = bytes_of(a / "project.json"), json_b = bytes_of(b / "project.json");
  auto r = run(job({a, b}, core::AspectPreset::Wide));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, out);
  EXPECT_EQ(probe(out, "v:0", "stream=width"), "640");
  EXPECT_EQ(probe(out, "v:0", "stream=height"), "360");
  EXPECT_EQ(probe(out, "v:0", "stream=nb_read_frames", true), "60");  // 1 s + 1 s at 30 fps
  EXPECT_EQ(bytes_of(a / "project.json"), json_a);
  EXPECT_EQ(bytes_of(b / "project.json"), json_b);
  EXPECT_EQ(exports(), std::vector<std::string>{"Joined.mp4"});
  const auto events = join_events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].clips, 2);
  EXPECT_TRUE(events[0].ok);
  EXPECT_EQ(events[0].aspect, "Wide");
  EXPECT_GE(ui->repaints, 2);  // progress, then the result

  // Source: the first take sets the ratio.
  fs::remove(out);
  // The square take now comes first, so a short side of 360 gives 360x360 although the other take
  // is 16:9.
  r = run(job({b, a}, core::AspectPreset::Source));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(probe(out, "v:0", "stream=width"), "360");
  EXPECT_EQ(probe(out, "v:0", "stream=height"), "360");
  // The first run's event was already drained above, so index 0 is this run's.
  EXPECT_EQ(join_events()[0].aspect, "Source");
}

TEST_F(Join, FailuresSendTheEventAndLeaveNoFile) {
  const fs::path a = take("a", 320, 180, 2.0);
  struct Case {
    std::vector<fs::path> folders;
    bool cancel;
    // Only the start is compared, because the rest of some messages comes from the system or the
    // JSON parser.
    std::string error_start;
  } cases[] = {
      {{}, false, "no clips"},
      {{a, tmp / "empty"}, false, fmt::format("open {}: file error: ", (tmp / "empty").string())},
      {{a, tmp / "garbage"}, false, fmt::format("open {}: invalid project data: ", (tmp / "garbage").string())},
      {{a}, true, "cancelled"},
  };
  // The table above only names these paths; the folders must exist before the loop. One has no
  // project file, the other gets one that does not parse, and both follow a good first take.
  fs::create_directories(tmp / "empty");
  fs::create_directories(tmp / "garbage");
  // The temporary stream closes at the end of the statement, so the text is on disk before the job
  // reads it.
  std::ofstream(tmp / "garbage" / "project.json") << "{ not json";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error_start);
    auto r = run(job(c.folders, core::AspectPreset::Square, c.cancel));
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_TRUE(exports().empty());
    const auto events = join_events();
    ASSERT_EQ(events.size(), 1u);
    // The event counts the folders asked for, not the clips loaded: 0, 2, 2 and 1 for the four
    // cases.
    EXPECT_EQ(events[0].clips, static_cast<std::int64_t>(c.folders.size()));
    EXPECT_FALSE(events[0].ok);
    EXPECT_EQ(events[0].aspect, "Square");
  }
}

TEST_F(Join, ClipLoading) {
  const fs::path a = take("a", 320, 180, 3.0);
  auto saved = core::project::load(a);
  ASSERT_TRUE(saved);

  // A missing or garbage events.json: an empty log.
  fs::remove(a / "events.json");
  auto clip = load_join_clip(a, core::AspectPreset::Vertical);
  ASSERT_TRUE(clip) << clip.error().to_string();
  EXPECT_EQ(clip->project.edit.aspect, core::AspectPreset::Vertical);
  EXPECT_EQ(clip->input, core::InputLog{});
  EXPECT_EQ(clip->folder, a);
  std::ofstream(a / "events.json") << "[garbage";
  clip = load_join_clip(a, core::AspectPreset::Vertical);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->input, core::InputLog{});

  core::InputLog input;
  input.clicks = {{1.0, 100.0f, 60.0f, core::MouseButton::Left}, {1.4, 110.0f, 70.0f, core::MouseButton::Left}};
  input.moves = {{0.9, 100.0f, 60.0f}, {1.5, 110.0f, 70.0f}};
  ASSERT_TRUE(core::project::save_events(a, input));

  core::Project p = *saved;
  // Neither zoom sets a mode. The copy differs in id, times and `auto_`, so a change to one alone
  // must come from that flag.
  core::ZoomSegment manual;
  manual.id = 50, manual.start = 0.1, manual.end = 0.6;
  core::ZoomSegment automatic = manual;
  automatic.id = 51, automatic.start = 2.0, automatic.end = 2.8, automatic.auto_ = true;
  p.edit.zooms = {manual, automatic};
  // Kept above the ids 50 and 51 already in use.
  p.edit.next_zoom_id = 52;

  // Version 3: the automatic zooms become Fixed.
  p.edit.autozoom_version = 3;
  ASSERT_TRUE(core::project::save(p, a, 2));
  // The upgrade must happen only in the loaded copy; the file is compared with these bytes below.
  const std::string on_disk = bytes_of(a / "project.json");
  clip = load_join_clip(a, core::AspectPreset::Wide);
  ASSERT_TRUE(clip);
  ASSERT_EQ(clip->project.edit.zooms.size(), 2u);
  EXPECT_EQ(clip->project.edit.zooms[0].mode, core::ZoomMode::FollowCursor);
  EXPECT_EQ(clip->project.edit.zooms[1].mode, core::ZoomMode::Fixed);
  EXPECT_EQ(clip->project.edit.autozoom_version, 4u);
  EXPECT_EQ(bytes_of(a / "project.json"), on_disk);

  // Version 2: made anew from the input log.
  p.edit.autozoom_version = 2;
  ASSERT_TRUE(core::project::save(p, a, 3));
  clip = load_join_clip(a, core::AspectPreset::Wide);
  ASSERT_TRUE(clip);
  core::Project expected = p;
  // The aspect is set before the zooms are made, so any influence it has on them is in the
  // expected value too.
  expected.edit.aspect = core::AspectPreset::Wide;
  expected.apply_auto_zooms(input);
  EXPECT_EQ(clip->project.edit.zooms, expected.edit.zooms);
  EXPECT_EQ(clip->project.edit.autozoom_version, 4u);
  // Guards against a hollow pass: had the rebuild changed nothing, the equality above would hold
  // without proving anything.
  EXPECT_NE(clip->project.edit.zooms, p.edit.zooms);

  // Version 4: left alone.
  p.edit.autozoom_version = 4;
  ASSERT_TRUE(core::project::save(p, a, 4));
  clip = load_join_clip(a, core::AspectPreset::Wide);
  ASSERT_TRUE(clip);
  EXPECT_EQ(clip->project.edit.zooms, p.edit.zooms);
}

TEST(WrapProjectError, ContextFirstThenTheCauses) {
  orv::Error e(core::ProjectError::Io, "file error: No such file or directory");
  const orv::Error w = wrap_project_error(e, "open /a/take");
  EXPECT_EQ(w.to_string(), "open /a/take: file error: No such file or directory");
  // Wrapping adds text in front but keeps the original kind, so callers can still test for `Io`.
  EXPECT_TRUE(w.is(core::ProjectError::Io));
}

}  // namespace
}  // namespace lumivo::export_
