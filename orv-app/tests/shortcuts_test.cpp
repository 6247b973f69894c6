// Global shortcuts without X: shortcut.txt, the id encoding, start-up registration with its
// fallbacks and warnings against a fake manager, and the home screen's change of shortcut.
#include "orv/app/shortcuts.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <orv/base/log.hpp>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "app_test_support.hpp"
#include "orv/app/app.hpp"

namespace {

using namespace lumivo;
using lumivo::test::read_text;
using lumivo::test::TempDir;
using lumivo::test::write_text;

// Refuses the ids in `taken`; records every call.
class FakeManager : public ShortcutManager {
 public:
  explicit FakeManager(std::set<std::uint32_t> taken) : taken_(std::move(taken)) {}
  orv::Result<void> register_hotkey(std::uint32_t id) override {
    // Recorded before the check for a refusal, so `calls` also shows the attempts that failed,
    // while `held` has only the ids that were granted.
    calls.push_back("+" + std::to_string(id));
    if (taken_.contains(id)) return orv::fail("grabbed by another client");
    held.insert(id);
    return {};
  }
  void unregister_hotkey(std::uint32_t id) override {
    calls.push_back("-" + std::to_string(id));
    held.erase(id);
  }
  std::set<std::uint32_t> taken_;
  std::set<std::uint32_t> held;
  std::vector<std::string> calls;
};

// Warnings of lumivo::app while the test runs.
class WarnCapture {
 public:
  // The sink keeps a reference to out_, so out_ has to stay declared before sink_: it is then
  // built first and destroyed last. The pattern turns a warning into "warning <text>" plus a
  // newline, the form the expected strings use.
  WarnCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(out_)) {
    sink_->set_pattern("%l %v");
    orv::log::get("lumivo::app").sinks().push_back(sink_);
  }
  // Removes whichever sink is last, so captures must nest, and nothing may add another sink to
  // this logger and leave it there while one is alive.
  ~WarnCapture() { orv::log::get("lumivo::app").sinks().pop_back(); }
  std::string text() {
    sink_->flush();
    return out_.str();
  }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
};

// An id holds the modifiers above bit 16 and the key below: 589860 is 9 * 65536 + 36, and 34078888
// is 0x208 * 65536 + 168. They are written out as numbers so that a changed encoding fails the
// tests instead of changing both sides alike.
constexpr std::uint32_t kCtrlAltR = 589860, kCtrlShiftF9 = 34078888, kCtrlAltF10 = 589993;

TEST(Shortcuts, IdsKeepTheirEncoding) {
  EXPECT_EQ(app::kRecordShortcuts[0].id, kCtrlAltR);
  EXPECT_EQ(app::kRecordShortcuts[1].id, kCtrlShiftF9);
  EXPECT_EQ(app::kRecordShortcuts[2].id, kCtrlAltF10);
  EXPECT_EQ(app::kShowWindowId, 0x2080021u);
  EXPECT_EQ(app::kEscapeId, 114u);
  EXPECT_EQ(app::hotkey_modifiers(kCtrlShiftF9), 0x208u);
  EXPECT_EQ(app::hotkey_key(kCtrlAltF10), 169);
  EXPECT_EQ(app::shortcut_label(2), "Ctrl+Alt+F10");
  // An index beyond the three candidates falls back to the label of the first one.
  EXPECT_EQ(app::shortcut_label(7), "Ctrl+Alt+R");
}

TEST(Shortcuts, ShortcutTextNamesAnIndex) {
  struct Case {
    std::string text;
    RecordShortcut index;
  };
  // Blanks around the text are trimmed and ASCII case is ignored; after that the whole text has to
  // equal a label, and anything else gives index 0. The case with the NUL passes its length, 14,
  // because a plain literal would end before that byte and match.
  const Case cases[] = {
      {"Ctrl+Shift+F9", 1},
      {"  CTRL+SHIFT+F9\r\n", 1},  // capitals, blanks before, CR LF after
      {"ctrl+alt+f10", 2},
      {"\xC2\xA0\tCtrl+Alt+F10\xE3\x80\x80", 2},  // no-break and ideographic spaces
      {"Ctrl+Shift+F10", 0},                      // not a candidate
      {"Ctrl+Alt+F10 please", 0},                 // a label with other text
      {"Ctrl + Alt + F10", 0},
      {"", 0},
      {"\r\n", 0},
      {std::string("Ctrl+Shift+F9\0", 14), 0},
      {"\xFF\xFE"
       "Ctrl+Shift+F9",
       0},                         // not UTF-8
      {"Ctrl+Shift+F9\xC3", 0},    // cut short
      {"C\xC5\xA2RL+ALT+F10", 0},  // non-ASCII letters are not folded
  };
  for (const auto& c : cases) EXPECT_EQ(app::parse_shortcut_text(c.text), c.index) << c.text;
}

TEST(Shortcuts, PreferredFromTheFile) {
  TempDir dir;
  EXPECT_EQ(app::preferred_shortcut(dir.path()), 0);  // absent
  write_text(dir / "shortcut.txt", " ctrl+alt+F10 \n");
  EXPECT_EQ(app::preferred_shortcut(dir.path()), 2);
  write_text(dir / "shortcut.txt", "");
  EXPECT_EQ(app::preferred_shortcut(dir.path()), 0);
  std::filesystem::remove(dir / "shortcut.txt");
  std::filesystem::create_directory(dir / "shortcut.txt");  // unreadable as a file
  EXPECT_EQ(app::preferred_shortcut(dir.path()), 0);
}

// The preferred index comes first and the other two follow in ascending order, so each candidate
// is tried once.
TEST(Shortcuts, FallbackOrder) {
  EXPECT_EQ(app::fallback_order(0), (std::array<RecordShortcut, 3>{0, 1, 2}));
  EXPECT_EQ(app::fallback_order(1), (std::array<RecordShortcut, 3>{1, 0, 2}));
  EXPECT_EQ(app::fallback_order(2), (std::array<RecordShortcut, 3>{2, 0, 1}));
}

// Candidates are tried in fallback order until one is granted, and the id for showing the window
// comes last, whatever happened before. With everything refused the index stays at the preferred
// one, 2 in the last case, although nothing is registered.
TEST(Shortcuts, StartUpRegistration) {
  struct Case {
    const char* file;  // nullptr: no shortcut.txt
    std::set<std::uint32_t> taken;
    RecordShortcut index;
    std::vector<std::string> calls;
    std::string warnings;
  };
  const std::string o = std::to_string(app::kShowWindowId);
  const Case cases[] = {
      {nullptr, {}, 0, {"+589860", "+" + o}, ""},
      {"Ctrl+Shift+F9", {}, 1, {"+34078888", "+" + o}, ""},
      {"Ctrl+Shift+F9",
       {kCtrlShiftF9},
       0,
       {"+34078888", "+589860", "+" + o},
       "warning Ctrl+Shift+F9 is taken by another app, using Ctrl+Alt+R\n"},
      {"Ctrl+Alt+F10",
       {kCtrlAltF10, kCtrlAltR},
       1,
       {"+589993", "+589860", "+34078888", "+" + o},
       "warning Ctrl+Alt+F10 is taken by another app, using Ctrl+Shift+F9\n"},
      {"Ctrl+Alt+F10",
       {kCtrlAltF10, kCtrlAltR, kCtrlShiftF9, app::kShowWindowId},
       2,
       {"+589993", "+589860", "+34078888", "+" + o},
       "warning no record shortcut could be registered\n"
       "warning Ctrl+Shift+O is taken: grabbed by another client\n"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.file) write_text(dir / "shortcut.txt", c.file);
    auto manager = std::make_shared<FakeManager>(c.taken);
    // Has to exist before setup_shortcuts runs, since it sees only what is logged during its
    // lifetime.
    WarnCapture warnings;
    auto setup = app::setup_shortcuts(dir.path(), manager);
    SCOPED_TRACE(c.file ? c.file : "(no file)");
    EXPECT_EQ(setup.index, c.index);
    EXPECT_EQ(setup.manager, manager);
    EXPECT_EQ(manager->calls, c.calls);
    EXPECT_EQ(warnings.text(), c.warnings);
    // A fallback is not written back: the file keeps the user's choice, or stays absent, so the
    // next start tries the preferred shortcut first again.
    EXPECT_EQ(read_text(dir / "shortcut.txt"), c.file ? std::optional<std::string>(c.file) : std::nullopt);
  }
}

// The preference is still read from the file, hence index 2, but with no manager there is no
// attempt that could fail and so no warning.
TEST(Shortcuts, WithoutManagerNothingIsRegisteredOrLogged) {
  TempDir dir;
  write_text(dir / "shortcut.txt", "Ctrl+Alt+F10");
  WarnCapture warnings;
  auto setup = app::setup_shortcuts(dir.path(), nullptr);
  EXPECT_EQ(setup.manager, nullptr);
  EXPECT_EQ(setup.index, 2);
  EXPECT_EQ(warnings.text(), "");
}

// Walks one App through a refused change, a granted one and one without a manager. Each step
// starts from the state the step before left, so their order matters. A returned text is the
// message for the user; nullopt means the change was made.
TEST(Shortcuts, HomeScreenChange) {
  TempDir dir;
  auto app = App::create(nullptr, dir.path(), {}, {});
  auto manager = std::make_shared<FakeManager>(std::set<std::uint32_t>{kCtrlAltF10});
  // Stands in for start-up: the current shortcut has to be held already, or the change would have
  // nothing to release and restore.
  ASSERT_TRUE(manager->register_hotkey(kCtrlAltR));
  app->shortcut_manager = manager;
  app->shortcut_index = 0;

  // Refused: the current one is registered again; index and file stay.
  auto taken = app::change_record_shortcut(*app, 2);
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(*taken, "Ctrl+Alt+F10 is already used by another app. Pick another shortcut.");
  EXPECT_EQ(app->shortcut_index, 0);
  EXPECT_EQ(manager->held, (std::set<std::uint32_t>{kCtrlAltR}));
  EXPECT_FALSE(std::filesystem::exists(dir / "shortcut.txt"));

  EXPECT_EQ(app::change_record_shortcut(*app, 1), std::nullopt);
  EXPECT_EQ(app->shortcut_index, 1);
  // Exact equality shows both halves of the change: the new id is held and the old one was
  // released.
  EXPECT_EQ(manager->held, (std::set<std::uint32_t>{kCtrlShiftF9}));
  EXPECT_EQ(read_text(dir / "shortcut.txt"), "Ctrl+Shift+F9");

  // Without a manager only the index and the file change.
  app->shortcut_manager.reset();
  EXPECT_EQ(app::change_record_shortcut(*app, 2), std::nullopt);
  EXPECT_EQ(app->shortcut_index, 2);
  EXPECT_EQ(read_text(dir / "shortcut.txt"), "Ctrl+Alt+F10");
}

}  // namespace
