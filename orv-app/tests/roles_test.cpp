// Window roles against a hand-built frame: the table for several monitors, the commands of an
// application, and the checks with their rate limit, caps and time limit.
#include "orv/app/roles.hpp"

#include <spdlog/sinks/ostream_sink.h>
#include <orv/base/log.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace lumivo;
using namespace lumivo::app;
using std::chrono::milliseconds;

std::string describe(const shell::ViewportCommand& c) {
  namespace cmd = shell::cmd;
  auto b = [](bool on) { return on ? "true" : "false"; };
  if (auto* m = std::get_if<cmd::Minimized>(&c)) return fmt::format("Minimized({})", b(m->on));
  if (auto* m = std::get_if<cmd::Maximized>(&c)) return fmt::format("Maximized({})", b(m->on));
  if (auto* d = std::get_if<cmd::Decorations>(&c)) return fmt::format("Decorations({})", b(d->on));
  if (auto* r = std::get_if<cmd::Resizable>(&c)) return fmt::format("Resizable({})", b(r->on));
  if (auto* l = std::get_if<cmd::Level>(&c))
    return l->level == shell::WindowLevel::AlwaysOnTop ? "Level(top)" : "Level(normal)";
  if (auto* s = std::get_if<cmd::InnerSize>(&c)) return fmt::format("InnerSize({}x{})", s->size.w, s->size.h);
  if (auto* p = std::get_if<cmd::OuterPosition>(&c)) return fmt::format("OuterPosition({},{})", p->pos.x, p->pos.y);
  if (std::holds_alternative<cmd::Focus>(c)) return "Focus";
  return "other";
}

std::vector<std::string> commands(const shell::Frame& f) {
  std::vector<std::string> out;
  for (const auto& c : f.commands) out.push_back(describe(c));
  return out;
}

std::string geometry(WindowRole role, float w, float h) {
  RoleGeometry g = role_geometry(role, {w, h});
  return fmt::format("{}x{} at ({}, {})", g.size.w, g.size.h, g.pos.x, g.pos.y);
}

TEST(Roles, GeometryForEachMonitor) {
  struct Case {
    WindowRole role;
    float w, h;
    const char* expected;
  };
  const Case cases[] = {
      {kRoleHome, 1920, 1080, "1200x780 at (360, 150)"},
      {kRoleCountdown, 1920, 1080, "260x236 at (830, 422)"},
      {kRoleRecordBar, 1920, 1080, "236x50 at (842, 934)"},
      {kRoleQuickShare, 1920, 1080, "340x370 at (24, 638)"},
      {kRoleEditor, 1920, 1080, "1440x900 at (240, 70)"},
      {kRoleSourceBar, 1920, 1080, "810x64 at (555, 920)"},
      {kRoleSourcePicker, 1920, 1080, "810x484 at (555, 500)"},
      {kRoleAreaPicker, 1920, 1080, "1920x1080 at (0, 0)"},
      {kRoleHome, 0, 0, "1200x780 at (360, 150)"},  // no monitor size: 1920 x 1080
      {kRoleHome, 1280, 720, "1200x640 at (40, 40)"},
      {kRoleEditor, 1280, 720, "1240x640 at (20, 20)"},
      {kRoleSourcePicker, 1280, 720, "810x484 at (235, 140)"},
      {kRoleHome, 800, 300, "760x220 at (20, 40)"},
      {kRoleQuickShare, 800, 300, "340x370 at (24, 0)"},
      {kRoleSourceBar, 800, 300, "810x64 at (0, 140)"},
      {kRoleSourcePicker, 800, 300, "810x184 at (0, 20)"},
      {kRoleRecordBar, 800, 300, "236x50 at (282, 154)"},
      {kRoleRecordBar, 200, 100, "236x50 at (-18, -46)"},  // narrower than the bar: not clamped
      {kRoleCountdown, 200, 100, "260x236 at (0, 0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(geometry(c.role, c.w, c.h), c.expected) << role_name(c.role) << " " << c.w;
  EXPECT_EQ(role_name(kRoleSourcePicker), "SourcePicker");
  EXPECT_EQ(role_name(kNoRole), "Unknown");
  EXPECT_FALSE(role_geometry(kRoleRecordBar, {}).focus);
  EXPECT_TRUE(role_geometry(kRoleEditor, {}).resizable);
}

// Info lines of lumivo::app while the test runs.
class InfoCapture {
 public:
  InfoCapture() : sink_(std::make_shared<spdlog::sinks::ostream_sink_st>(out_)) {
    sink_->set_pattern("%v");
    auto& log = orv::log::get("lumivo::app");
    level_ = log.level();
    log.set_level(spdlog::level::info);
    log.sinks().push_back(sink_);
  }
  ~InfoCapture() {
    auto& log = orv::log::get("lumivo::app");
    log.sinks().pop_back();
    log.set_level(level_);
  }
  std::string text() { return out_.str(); }

 private:
  std::ostringstream out_;
  std::shared_ptr<spdlog::sinks::ostream_sink_st> sink_;
  spdlog::level::level_enum level_;
};

// A frame of a 1920 x 1080 monitor whose window has the inside `w` x `h`.
shell::Frame frame_with(float w, float h, shell::WindowState state = {}) {
  shell::Frame f;
  f.monitor = {1920, 1080};
  f.inner = {100, 100, w, h};
  f.state = state;
  return f;
}

class RolesCheck : public ::testing::Test {
 protected:
  // One call at t0 + ms; the frame's commands.
  std::vector<std::string> call(WindowRole role, int ms, shell::Frame f) {
    apply_window_role_at(app_, f, role, t0_ + milliseconds(ms));
    last_repaint_ = f.repaint_after;
    return commands(f);
  }
  App app_;
  Instant t0_ = std::chrono::steady_clock::now();
  double last_repaint_ = 0;
};

TEST_F(RolesCheck, ApplyingSendsTheTableOnceAndLogs) {
  InfoCapture log;
  EXPECT_EQ(call(kRoleCountdown, 0, frame_with(1200, 780)),
            (std::vector<std::string>{"Minimized(false)", "Maximized(false)", "Decorations(false)", "Resizable(false)",
                                      "Level(top)", "InnerSize(260x236)", "OuterPosition(830,422)", "Focus"}));
  EXPECT_DOUBLE_EQ(last_repaint_, 0.030);
  EXPECT_EQ(app_.role, kRoleCountdown);
  EXPECT_EQ(app_.role_frame, 0u);
  // The same role inside 60 ms: only a repaint.
  EXPECT_TRUE(call(kRoleCountdown, 20, frame_with(1200, 780)).empty());
  EXPECT_DOUBLE_EQ(last_repaint_, 0.060);
  EXPECT_EQ(app_.role_corrections, 0u);
  // The record bar takes no focus.
  auto bar = call(kRoleRecordBar, 30, frame_with(260, 236));
  EXPECT_EQ(bar.back(), "OuterPosition(842,934)");
  EXPECT_EQ(log.text(), "window role None -> Countdown\nwindow role Some(Countdown) -> RecordBar\n");

  // Home is decorated and resizable, normal level.
  EXPECT_EQ(call(kRoleHome, 40, frame_with(236, 50)),
            (std::vector<std::string>{"Minimized(false)", "Maximized(false)", "Decorations(true)", "Resizable(true)",
                                      "Level(normal)", "InnerSize(1200x780)", "OuterPosition(360,150)", "Focus"}));
  EXPECT_EQ(app_.role_frame, 1u);
}

TEST_F(RolesCheck, PanelIsCorrectedThirtyTimesAtMost) {
  call(kRoleSourceBar, 0, frame_with(1200, 780));
  int corrections = 0;
  for (int i = 1; i <= 40; ++i) {
    auto c = call(kRoleSourceBar, i * 61, frame_with(1200, 780));  // the size never comes
    if (!c.empty()) {
      ++corrections;
      EXPECT_EQ(c, (std::vector<std::string>{"InnerSize(810x64)", "OuterPosition(555,920)"}));
      EXPECT_DOUBLE_EQ(last_repaint_, 0.060);
    }
  }
  EXPECT_EQ(corrections, 30);
  EXPECT_EQ(app_.role_corrections, 30u);
}

TEST_F(RolesCheck, PanelStatesAndSizeTolerance) {
  call(kRoleQuickShare, 0, frame_with(1200, 780));
  // Within 2 points: nothing, and the check goes on every frame.
  EXPECT_TRUE(call(kRoleQuickShare, 100, frame_with(342, 368)).empty());
  EXPECT_EQ(app_.role_corrections, 0u);
  // Checks keep at least 60 ms from the last correction.
  EXPECT_EQ(call(kRoleQuickShare, 200, frame_with(340, 370, {.maximized = true})),
            std::vector<std::string>{"Maximized(false)"});
  EXPECT_TRUE(call(kRoleQuickShare, 250, frame_with(340, 370, {.minimized = true})).empty());
  EXPECT_EQ(call(kRoleQuickShare, 260, frame_with(340, 370, {.minimized = true})),
            std::vector<std::string>{"Minimized(false)"});
  // An inside of unknown size is not compared; a panel dragged elsewhere stays there.
  EXPECT_TRUE(call(kRoleQuickShare, 400, frame_with(0, 0)).empty());
  shell::Frame moved = frame_with(340, 370);
  moved.inner.x = 900;
  EXPECT_TRUE(call(kRoleQuickShare, 500, moved).empty());
  EXPECT_EQ(app_.role_corrections, 2u);
}

TEST_F(RolesCheck, DecoratedRoleStopsAtTheRightSizeOrAfterTwoSeconds) {
  // The first check has no time limit.
  call(kRoleHome, 0, frame_with(800, 600));
  EXPECT_EQ(call(kRoleHome, 5000, frame_with(800, 600)),
            (std::vector<std::string>{"InnerSize(1200x780)", "OuterPosition(360,150)"}));
  // More than 2 s after the last correction: no more.
  EXPECT_TRUE(call(kRoleHome, 7100, frame_with(800, 600)).empty());
  EXPECT_EQ(app_.role_corrections, 1u);

  // The right size stops the checks: a maximised Home is then left alone.
  call(kRoleEditor, 8000, frame_with(800, 600));
  EXPECT_TRUE(call(kRoleEditor, 8100, frame_with(1440, 900)).empty());
  EXPECT_EQ(app_.role_corrections, 30u);
  EXPECT_TRUE(call(kRoleEditor, 8200, frame_with(1920, 1050, {.maximized = true})).empty());
}

TEST_F(RolesCheck, AreaPickerIsPlacedOnceWithoutChecks) {
  call(kRoleSourceBar, 0, frame_with(810, 64));
  app_.mode.value.emplace<AreaPick>();
  EXPECT_EQ(call(kRoleAreaPicker, 100, frame_with(810, 64)),
            (std::vector<std::string>{"Maximized(false)", "Decorations(false)", "Level(top)"}));
  EXPECT_TRUE(std::isinf(last_repaint_));
  EXPECT_EQ(app_.role_frame, 2u);
  EXPECT_EQ(app_.role_corrections, 30u);
  EXPECT_TRUE(call(kRoleAreaPicker, 300, frame_with(100, 100, {.minimized = true})).empty());
  EXPECT_TRUE(std::isinf(last_repaint_));
  // Leaving it applies the table again.
  app_.mode.value.emplace<HomeMode>();
  EXPECT_EQ(call(kRoleSourceBar, 400, frame_with(1920, 1080)).size(), 8u);
  EXPECT_EQ(app_.role_frame, 0u);
}

}  // namespace
