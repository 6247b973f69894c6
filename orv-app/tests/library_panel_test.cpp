// The library panel's rules: the card grid, the length caption, picking in join mode, the
// join dialog's status and the usage notice.
#include "orv/app/library_panel.hpp"

#include <orv/core/project.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app_test_support.hpp"

namespace {

using namespace lumivo;
namespace fs = std::filesystem;
using orv::core::AspectPreset;

// Cards are at least 230 wide with a gap of 18, so a second column first fits at 230 + 18 + 230 =
// 478, and 477 still gives one card. Four columns at 992 share what three gaps leave: (992 - 54) /
// 4 = 234.5. There is at least one column whatever the width, and a single card takes the width as
// it comes, even 0 or -50.
TEST(LibraryPanel, CardGrid) {
  struct Case {
    float width;
    std::size_t columns;
    float card;
  } cases[] = {
      {229, 1, 229}, {478, 2, 230}, {477, 1, 477}, {230, 1, 230}, {992, 4, 234.5f}, {0, 1, 0}, {-50, 1, -50},
  };
  for (const auto& c : cases) {
    const auto g = library::card_grid(c.width);
    EXPECT_EQ(g.columns, c.columns) << c.width;
    EXPECT_FLOAT_EQ(g.card_width, c.card) << c.width;
  }
  // NaN compares false with everything, so it can slip past a range check; the column count must
  // still come out as 1. The card width is left unchecked here.
  EXPECT_EQ(library::card_grid(std::numeric_limits<float>::quiet_NaN()).columns, 1u);
}

// Seconds are cut, not rounded: 59.9 stays at 0:59. Minutes do not roll over into hours, so 7322 s
// is 122 * 60 + 2 and reads 122:02. Negative and NaN lengths read as zero.
TEST(LibraryPanel, LengthCaption) {
  struct Case {
    double seconds;
    const char* text;
  } cases[] = {
      {59.9, "0:59"}, {3600, "60:00"}, {-3, "0:00"},     {std::nan(""), "0:00"},
      {0, "0:00"},    {61.5, "1:01"},  {7322, "122:02"},
  };
  for (const auto& c : cases) EXPECT_EQ(library::length_caption(c.seconds), c.text) << c.seconds;
}

// Saves real projects into a temporary folder, because the first pick loads the project to learn
// its aspect. Tests that only count picks use made-up paths instead.
class Picks : public ::testing::Test {
 protected:
  // A loadable project folder whose edit has the aspect.
  fs::path project(const std::string& name, AspectPreset aspect) {
    const fs::path dir = dir_ / (name + ".orvproj");
    fs::create_directories(dir);
    orv::core::Project p;
    p.name = name;
    p.edit.aspect = aspect;
    EXPECT_TRUE(orv::core::project::save(p, dir, 0));
    return dir;
  }
  // A job that counts as running: progress 0 and an empty result slot. No thread stands behind it,
  // so a test moves the job on by storing progress or setting the result itself.
  static JobHandles handles() {
    return {std::make_shared<std::atomic<std::uint32_t>>(0), std::make_shared<std::atomic<bool>>(false),
            std::make_shared<export_::ResultSlot>()};
  }
  test::TempDir dir_;
};

TEST_F(Picks, NumbersFollowClickOrderAndUnpickingMovesLaterOnesUp) {
  const fs::path a = project("A", AspectPreset::Wide), b = project("B", AspectPreset::Wide),
                 c = project("C", AspectPreset::Wide);
  JoinState join;
  // The second b takes b out again. The picks are then a, c, and c moves from number 3 to 2, since
  // a number is the position in the list plus one.
  for (const auto& d : {a, b, c, b}) library::toggle_pick(join, d);
  EXPECT_EQ(library::pick_number(join, a), 1u);
  EXPECT_EQ(library::pick_number(join, b), std::nullopt);
  EXPECT_EQ(library::pick_number(join, c), 2u);
  EXPECT_EQ(join.picks, (std::vector<fs::path>{a, c}));
  // Compared component by component, not normalised.
  EXPECT_EQ(library::pick_number(join, dir_.path() / "." / "A.orvproj"), std::nullopt);
  EXPECT_EQ(library::pick_number(join, dir_.path() / "A.orvproj"), 1u);
}

// The choice is an index: Source gives 0, Vertical 1 and Portrait 3. It is set only when a pick
// goes into an empty list, so a choice made later in the dialog survives further picks.
TEST_F(Picks, FirstPickPreselectsTheAspect) {
  const fs::path vertical = project("V", AspectPreset::Vertical), source = project("S", AspectPreset::Source),
                 square = project("Q", AspectPreset::Square), portrait = project("P", AspectPreset::Portrait);
  JoinState join;
  library::toggle_pick(join, vertical);
  EXPECT_EQ(join.aspect_choice, 1u);
  // Later picks leave the choice alone.
  library::toggle_pick(join, square);
  EXPECT_EQ(join.aspect_choice, 1u);
  // Unpicking everything and picking another sets it again.
  library::toggle_pick(join, vertical);
  library::toggle_pick(join, square);
  // The next pick has to be a first pick for the check below to mean anything, so the test stops
  // here if one is left.
  ASSERT_TRUE(join.picks.empty());
  library::toggle_pick(join, source);
  EXPECT_EQ(join.aspect_choice, 0u);
  library::toggle_pick(join, source);
  library::toggle_pick(join, portrait);
  EXPECT_EQ(join.aspect_choice, 3u);

  // A first pick that does not load is still picked; the choice stays.
  JoinState other;
  // Starting from 2 makes an unwanted reset visible when the project cannot be loaded.
  other.aspect_choice = 2;
  library::toggle_pick(other, dir_ / "gone.orvproj");
  EXPECT_EQ(other.aspect_choice, 2u);
  EXPECT_EQ(other.picks.size(), 1u);
}

// Only the number of picks and the presence of a job matter here; the paths are plain names that
// the test does not create.
TEST_F(Picks, StartNeedsTwoPicksAndNoJob) {
  JoinState join;
  EXPECT_FALSE(library::can_start(join));
  join.picks = {"/a.orvproj"};
  EXPECT_FALSE(library::can_start(join));
  join.picks.push_back("/b.orvproj");
  EXPECT_TRUE(library::can_start(join));
  join.job = handles();
  EXPECT_FALSE(library::can_start(join));
}

// The return value is the project to open, or nullopt when the click was used up by picking or
// ignored. Picking changes the join state passed in.
TEST_F(Picks, PrimaryClickByJoinState) {
  const fs::path a = project("A", AspectPreset::Wide), b = project("B", AspectPreset::Wide);
  std::optional<JoinState> join;
  EXPECT_EQ(library::primary_click(join, a), a);  // outside join mode: open

  join.emplace();
  EXPECT_EQ(library::primary_click(join, a), std::nullopt);  // picking
  EXPECT_EQ(library::primary_click(join, b), std::nullopt);
  ASSERT_EQ(join->picks, (std::vector<fs::path>{a, b}));

  join->job = handles();  // running: nothing happens
  EXPECT_EQ(library::primary_click(join, a), std::nullopt);
  EXPECT_EQ(join->picks, (std::vector<fs::path>{a, b}));

  // A job is finished once its result slot is filled, and an error fills it just as a path does.
  // The click then opens b instead of unpicking it, so the picks stay as they were.
  join->job->result->set(std::unexpected("no clips"));  // finished: opens, join mode stays
  EXPECT_EQ(library::primary_click(join, b), b);
  ASSERT_TRUE(join.has_value());
  EXPECT_EQ(join->picks, (std::vector<fs::path>{a, b}));
}

TEST_F(Picks, DialogStatus) {
  JoinState join;
  EXPECT_EQ(library::join_status(join), "Click clips in the order they should play.");
  join.picks = {"/a.orvproj", "/b.orvproj"};
  EXPECT_EQ(library::join_status(join), "2 selected");
  join.job = handles();
  EXPECT_EQ(library::join_status(join), "Exporting… 0%");
  struct Case {
    std::uint32_t progress;
    // Progress counts hundredths of a percent: 4200 is 42% and 10000 is 100%. 9949 must not show
    // as 100%.
    const char* text;
  } running[] = {{4200, "Exporting… 42%"}, {9949, "Exporting… 99%"}, {10000, "Exporting… 100%"}};
  for (const auto& c : running) {
    join.job->progress->store(c.progress);
    EXPECT_EQ(library::join_status(join), c.text) << c.progress;
  }
  // The result outranks the progress, which still stands at 10000 from the loop above.
  join.job->result->set(std::unexpected("open /x/a.orvproj: file error: No such file or directory"));
  EXPECT_EQ(library::join_status(join), "Export failed: open /x/a.orvproj: file error: No such file or directory");
  // A new set of handles gives the success case an empty result slot, as the old one already holds
  // the error.
  join.job = handles();
  join.job->result->set(fs::path("/x/Exports/Joined video.mp4"));
  EXPECT_EQ(library::join_status(join), "Joined video is ready");
}

TEST(UsageNotice, ShownOnlyWithAnEndpointStatisticsOnAndNotSeen) {
  const analytics::Prefs on{true, "id", false}, off{false, "", false}, seen{true, "id", true};
  struct Case {
    const char* endpoint;
    analytics::Prefs prefs;
    bool due;
  } cases[] = {
      {nullptr, on, false},
      {"", on, false},
      {"\xff\xfe", on, false},
      {"http://127.0.0.1:9/", on, true},
      {"http://127.0.0.1:9/", off, false},
      {"http://127.0.0.1:9/", seen, false},
  };
  // The message swaps a null endpoint for a word, because streaming a null char pointer is
  // undefined behaviour.
  for (const auto& c : cases)
    EXPECT_EQ(home::usage_notice_due(c.endpoint, c.prefs), c.due)
        << (c.endpoint ? c.endpoint : "unset") << " enabled " << c.prefs.enabled << " seen " << c.prefs.notice_seen;
}

// The first flag marks the notice as seen and the second opens the settings. Both the running app
// and the saved preferences must agree after the call, or the notice would come back at the next
// start.
TEST(UsageNotice, FlagsOpenSettingsAndDismissAtOnce) {
  test::TempDir dir;
  struct Case {
    home::NoticeFlags flags;
    bool settings_open, notice_seen;
  } cases[] = {
      {{false, false}, false, false},
      {{true, false}, false, true},  // "Got it"
      {{true, true}, true, true},    // "Settings": both in one click
  };
  for (const auto& c : cases) {
    auto app = App::create(nullptr, dir.path(), {}, {});
    app->usage_prefs = {true, "id", false};
    // The rows share one folder, so the file is reset each time. Otherwise the third row would
    // find notice_seen already true from the second and pass without anything being saved.
    analytics::save_prefs(app->usage_prefs, dir.path());
    home::apply_notice_flags(*app, c.flags);
    EXPECT_EQ(app->settings_open, c.settings_open);
    EXPECT_EQ(app->usage_prefs.notice_seen, c.notice_seen);
    EXPECT_EQ(analytics::load_prefs(dir.path()).notice_seen, c.notice_seen) << "analytics.json";
  }
}

}  // namespace
