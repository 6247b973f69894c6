// The countdown's and the recording bar's numbers and rows, and the area picker under
// synthetic drags in a headless ImGui frame.
#include "orv/app/hud.hpp"

#include <orv/capture/clock.hpp>

#include <gtest/gtest.h>
#include <imgui.h>

#include <cmath>
#include <limits>
#include <string>

#include "headless_ui.hpp"
#include "orv/app/frame_step.hpp"

namespace lumivo {
namespace {

using ui_kit::rgb;

TEST(Countdown, NumberAndArc) {
  struct Case {
    float r;
    int number;
    float arc;
  };
  const Case cases[] = {
      {2.3f, 3, 0.3f},  {0.2f, 1, 0.2f},
      {0.0f, 1, 0.0f},  // past the deadline, before the capture starts
      {1.0f, 1, 0.0f},  // on a whole second the ring is empty
      {-4.0f, 1, 0.0f}, {std::numeric_limits<float>::quiet_NaN(), 1, 0.0f},
  };
  for (const auto& c : cases) {
    const auto face = hud::countdown_face(c.r);
    EXPECT_EQ(face.number, c.number) << c.r;
    EXPECT_NEAR(face.arc, c.arc, 1e-5) << c.r;
  }
  const Instant t0{};
  EXPECT_EQ(hud::remaining_seconds(t0, t0 + std::chrono::seconds(1)), 0.0f);
  EXPECT_NEAR(hud::remaining_seconds(t0 + std::chrono::milliseconds(2300), t0), 2.3f, 1e-5);
}

TEST(RecordingBar, DotAndTime) {
  struct Dot {
    double t;
    ui_kit::Rgba colour;
  };
  for (const Dot& d :
       {Dot{0, rgb(0xFF453A)}, Dot{0.7, rgb(0xD93A30)}, Dot{1.3, rgb(0xFF453A)}, Dot{1.9, rgb(0xD93A30)}})
    EXPECT_EQ(hud::dot_colour(d.t), d.colour) << d.t;

  struct Time {
    double t;
    const char* text;
  };
  for (const Time& c : {Time{75, "1:15"}, Time{3600, "60:00"}, Time{-0.5, "0:00"}, Time{59.99, "0:59"},
                        Time{6000, "100:00"}, Time{std::nan(""), "0:00"}})
    EXPECT_EQ(hud::elapsed_text(c.t), c.text) << c.t;
}

ActiveRecording capturing(std::uint8_t warning) {
  ActiveRecording rec{phase::Capturing{}, {}, "take", warning, std::nullopt};
  std::get<phase::Capturing>(rec.phase).session.started_at = 0;
  return rec;
}

TEST(RecordingBar, RowContent) {
  const std::int64_t now = orv::capture::clock::kTicksPerSecond * 75;
  // A camera warning set at the deadline shows from the first frame, in place of the meter.
  const auto warned = hud::bar_row(capturing(3), true, 0);
  EXPECT_EQ(warned.kind, hud::BarRow::Kind::Capturing);
  EXPECT_EQ(warned.warning, std::optional<std::uint8_t>(3));
  EXPECT_EQ(warned.warning_text, "The camera could not be recorded.");
  EXPECT_FALSE(warned.meter);

  const auto plain = hud::bar_row(capturing(orv::capture::kNoWarning), false, now);
  EXPECT_EQ(plain.text, "1:15");
  EXPECT_FALSE(plain.warning);
  EXPECT_FALSE(plain.meter);
  EXPECT_EQ(plain.buttons, (std::vector<std::string>{"stop", "discard", "restart"}));

  EXPECT_TRUE(hud::bar_row(capturing(orv::capture::kNoWarning), true, now).meter);

  ActiveRecording failed{phase::Failed{""}, {}, "take", orv::capture::kNoWarning, std::nullopt};
  const auto f = hud::bar_row(failed, true, now);
  EXPECT_EQ(f.kind, hud::BarRow::Kind::Failed);
  EXPECT_EQ(f.text, "Recording failed: ");
  EXPECT_EQ(f.buttons, (std::vector<std::string>{"cancel"}));
  const std::string long_error(5000, 'e');
  EXPECT_EQ(hud::failed_row(long_error).tooltip, long_error);  // whole in the tooltip

  ActiveRecording counting{phase::Countdown{}, {}, "take", orv::capture::kNoWarning, std::nullopt};
  EXPECT_EQ(hud::bar_row(counting, true, now).kind, hud::BarRow::Kind::Empty);
  EXPECT_EQ(hud::saving_row().text, "Saving…");
}

TEST(AreaRules, SpanClampsAndLabels) {
  const ImVec2 lo(0, 0), hi(1920, 1080);
  const auto s = area::span({700, 500}, {300, 200}, lo, hi);
  EXPECT_EQ(s.first.x, 300);
  EXPECT_EQ(s.first.y, 200);
  EXPECT_EQ(s.second.x, 700);
  EXPECT_EQ(s.second.y, 500);
  const auto clamped = area::span({100, 100}, {2500, -50}, lo, hi);
  EXPECT_EQ(clamped.first.x, 100);
  EXPECT_EQ(clamped.first.y, 0);
  EXPECT_EQ(clamped.second.x, 1920);
  EXPECT_EQ(clamped.second.y, 100);

  EXPECT_EQ(area::size_label(s, 1), "400 × 300");
  EXPECT_EQ(area::size_label({{0, 0}, {101, 51}}, 1.5f), "150 × 76");  // 151.5 and 76.5 truncated, even
  EXPECT_EQ(area::size_label({{0, 0}, {7, 9}}, 1), "6 × 8");
  EXPECT_EQ(app::area_of_selection({0, 0}, {101, 51}, 1.5f).width, 152u);  // stored rounded
  EXPECT_FALSE(area::shows_controls({{0, 0}, {3, 200}}));
  EXPECT_FALSE(area::shows_controls({{0, 0}, {200, 4}}));
  EXPECT_TRUE(area::shows_controls({{0, 0}, {5, 5}}));

  const auto shade = area::shade(s, {0, 0, 1920, 1080});
  EXPECT_EQ(shade[0], (ui_kit::Box{0, 0, 1920, 200}));
  EXPECT_EQ(shade[1], (ui_kit::Box{0, 500, 1920, 580}));
  EXPECT_EQ(shade[2], (ui_kit::Box{0, 200, 300, 300}));
  EXPECT_EQ(shade[3], (ui_kit::Box{700, 200, 1220, 300}));
}

// The picker alone in a headless 1920 x 1080 frame, driven by pointer states.
class AreaPickerTest : public ::testing::Test {
 protected:
  AreaPickerTest() { ui_ = test::headless_ui_context(); }
  ~AreaPickerTest() override { ImGui::DestroyContext(ui_); }

  std::uint8_t frame(ImVec2 pointer, bool down) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(1920, 1080);
    io.DeltaTime = 1.0f / 60;
    io.MousePos = pointer;
    io.MouseDown[0] = down;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin("##area", nullptr, ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove);
    std::uint8_t result = kAreaStay;
    area::draw(pick, result);
    ImGui::End();
    ImGui::PopStyleVar();
    ImGui::Render();
    return result;
  }

  // Press at a, move to b in steps, release there.
  void drag(ImVec2 a, ImVec2 b) {
    frame(a, false);
    frame(a, true);
    for (int i = 1; i <= 4; ++i) frame(ImVec2(a.x + (b.x - a.x) * i / 4, a.y + (b.y - a.y) * i / 4), true);
    frame(b, false);
  }

  AreaPick pick;
  ImGuiContext* ui_ = nullptr;
};

TEST_F(AreaPickerTest, DragsMakeSelections) {
  drag({300, 200}, {700, 500});
  ASSERT_TRUE(pick.selection);
  const auto forward = *pick.selection;
  EXPECT_EQ(forward.first.x, 300);
  EXPECT_EQ(forward.first.y, 200);
  EXPECT_EQ(forward.second.x, 700);
  EXPECT_EQ(forward.second.y, 500);

  // A new drag replaces it; the reversed one gives the same rectangle.
  drag({700, 500}, {300, 200});
  ASSERT_TRUE(pick.selection);
  EXPECT_EQ(pick.selection->first.x, forward.first.x);
  EXPECT_EQ(pick.selection->first.y, forward.first.y);
  EXPECT_EQ(pick.selection->second.x, forward.second.x);
  EXPECT_EQ(pick.selection->second.y, forward.second.y);

  // Past the window's edge it clamps.
  drag({1800, 1000}, {2600, 1500});
  ASSERT_TRUE(pick.selection);
  EXPECT_EQ(pick.selection->second.x, 1920);
  EXPECT_EQ(pick.selection->second.y, 1080);
}

TEST_F(AreaPickerTest, ClickWithoutMovementMakesNone) {
  frame({400, 400}, false);
  frame({400, 400}, true);
  frame({400, 400}, true);
  frame({400, 400}, false);
  EXPECT_FALSE(pick.selection);
  EXPECT_FALSE(pick.drag_start);
}

TEST_F(AreaPickerTest, ThinSelectionStillConfirmsAtSixteen) {
  drag({500, 300}, {503, 500});
  ASSERT_TRUE(pick.selection);
  EXPECT_FALSE(area::shows_controls(*pick.selection));
  // No buttons: a click where the record button of a wide selection would sit does nothing.
  EXPECT_EQ(frame({450, 530}, false), kAreaStay);
  const AreaRect r = app::area_of_selection(pick.selection->first, pick.selection->second, 1);
  EXPECT_EQ(r.width, 16u);
  EXPECT_EQ(r.height, 200u);
}

TEST_F(AreaPickerTest, ButtonsConfirmAndCancel) {
  drag({300, 200}, {700, 500});
  // The row is centred on the selection (x 500) at y 530: Record area left, Cancel right.
  frame({450, 530}, false);
  frame({450, 530}, true);
  EXPECT_EQ(frame({450, 530}, false), kAreaConfirm);
  frame({565, 530}, false);
  frame({565, 530}, true);
  EXPECT_EQ(frame({565, 530}, false), kAreaCancel);
  // Still the same selection: the clicks made no drag.
  EXPECT_EQ(pick.selection->second.x, 700);
}

TEST_F(AreaPickerTest, PointerOffTheWindowIsSkipped) {
  drag({300, 200}, {700, 500});
  const float lost = -std::numeric_limits<float>::max();  // ImGui's "no pointer"
  frame({100, 100}, false);
  frame({100, 100}, true);
  frame({200, 200}, true);
  frame({lost, lost}, true);
  ASSERT_TRUE(pick.selection);
  EXPECT_EQ(pick.selection->second.x, 200);
  EXPECT_EQ(pick.selection->second.y, 200);
}

}  // namespace
}  // namespace lumivo
