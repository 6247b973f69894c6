/*
 * Pins the numbers behind buttons, switches, segmented controls, list rows and pictures by calling
 * the kit's functions with plain values; no ImGui context is set up. Colours are premultiplied
 * RGBA until to_imgui divides the alpha out and packs them for ImGui. The button tests expect the
 * same values that the colour helpers produce in the first test, so a change to mixing or opacity
 * rounding shows up in several places. The tests share no state and can run in any order.
 */
#include "orv/app/ui_kit.hpp"

#include <gtest/gtest.h>

namespace {

using namespace lumivo::ui_kit;

TEST(UiKitColour, MixOpacityAndStraightAlpha) {
  EXPECT_EQ(mix_toward_white(rgb(0x9D8CFF), 0.08f, false), (Rgba{165, 149, 255, 255}));
  EXPECT_EQ(mix_toward_white(rgb(0x3A3A3C), 0.14f, false), (Rgba{86, 86, 87, 255}));
  // With true, alpha moves toward 255 as well: 100 + 155 * 0.16 = 124.8, rounded to 125.
  EXPECT_EQ(mix_toward_white(Rgba{100, 0, 0, 100}, 0.16f, true), (Rgba{125, 41, 41, 125}));
  // Opacity scales all four channels, which keeps the colour premultiplied: 157 * 0.4 = 62.8 gives
  // 63 and 255 * 0.4 gives 102. Values above 1 act as 1, as the next line shows.
  EXPECT_EQ(at_opacity(rgb(0x9D8CFF), 0.4f), (Rgba{63, 56, 102, 102}));
  EXPECT_EQ(at_opacity(Rgba{255, 255, 255, 255}, 2.0f), (Rgba{255, 255, 255, 255}));
  // (35, 35, 35, 35) is white at alpha 35.
  EXPECT_EQ(to_imgui({35, 35, 35, 35}), IM_COL32(255, 255, 255, 35));
  EXPECT_EQ(to_imgui({0, 0, 0, 155}), IM_COL32(0, 0, 0, 155));
  EXPECT_EQ(to_imgui(rgb(0x343436)), IM_COL32(0x34, 0x34, 0x36, 255));
  // Alpha 0 has to give 0 without a division by it.
  EXPECT_EQ(to_imgui(kTransparent), 0u);
  EXPECT_EQ(to_imgui({85, 85, 88, 153}), IM_COL32(142, 142, 147, 153));  // #8E8E93 at 60 %
}

TEST(UiKitTextButton, Metrics) {
  struct Case {
    // The pairs 44 / 43.9 and 31 / 30 sit on either side of the size steps. Padding and radius
    // change only at the upper one.
    float height, font, icon, padding, radius;
  } cases[] = {{44, 15, 18, 36, 10}, {60, 15, 18, 36, 10}, {43.9f, 13, 16, 24, 7},
               {31, 13, 16, 24, 7},  {30, 12, 15, 24, 7},  {20, 12, 15, 24, 7}};
  for (const auto& c : cases) {
    auto m = text_button_metrics(c.height);
    EXPECT_EQ(m.font_px, c.font) << c.height;
    EXPECT_EQ(m.icon_px, c.icon) << c.height;
    EXPECT_EQ(m.padding, c.padding) << c.height;
    EXPECT_EQ(m.radius, c.radius) << c.height;
  }
  // Padding counts both sides together: 50 + 24 = 74. An icon adds its own size and a 7 px gap,
  // while a given width replaces the sum (120 instead of 111).
  EXPECT_EQ(text_button_width(50, false, 30, std::nullopt), 74);
  EXPECT_EQ(text_button_width(50, true, 30, std::nullopt), 50 + 15 + 7 + 24);
  EXPECT_EQ(text_button_width(50, true, 44, std::nullopt), 50 + 18 + 7 + 36);
  EXPECT_EQ(text_button_width(50, true, 44, 120.0f), 120);
}

TEST(UiKitTextButton, FillsByKindAndState) {
  // The fields are enabled, hovered, pressed. off_hover sets the last two on a disabled control to
  // show that they are ignored.
  const ControlState idle{true, false, false}, hover{true, true, false}, press{true, true, true};
  const ControlState off_hover{false, true, true};
  for (ButtonKind k : {ButtonKind::Plain, ButtonKind::Danger}) {
    EXPECT_EQ(text_button_fill(k, idle), kTransparent);
    EXPECT_EQ(text_button_fill(k, hover), rgb(0x343436));
    EXPECT_EQ(text_button_fill(k, press), (Rgba{35, 35, 35, 35}));
    EXPECT_EQ(text_button_fill(k, off_hover), kTransparent);
  }
  EXPECT_EQ(text_button_fill(ButtonKind::Primary, idle), rgb(0x9D8CFF));
  EXPECT_EQ(text_button_fill(ButtonKind::Primary, hover), (Rgba{165, 149, 255, 255}));
  EXPECT_EQ(text_button_fill(ButtonKind::Record, press), (Rgba{222, 86, 77, 255}));
  // Disabled: the kind's face at 40 %, no hover look.
  EXPECT_EQ(text_button_fill(ButtonKind::Primary, off_hover), (Rgba{63, 56, 102, 102}));
  // This is 0x1C1C1E at 40 %: 28 * 0.4 = 11.2 gives 11.
  EXPECT_EQ(text_button_content(ButtonKind::Primary, false), (Rgba{11, 11, 12, 102}));
  EXPECT_EQ(text_button_content(ButtonKind::Danger, true), rgb(0xFF6961));
  EXPECT_EQ(button_kind_weight(ButtonKind::Primary), kSemiBold);
  EXPECT_EQ(button_kind_weight(ButtonKind::Plain), kMedium);
}

TEST(UiKitIconAndSmallButtons, Faces) {
  const ControlState hover{true, true, false}, press{true, true, true}, off{false, true, true};
  EXPECT_EQ(icon_button_face(kTransparent, press), (Rgba{40, 40, 40, 40}));
  EXPECT_EQ(icon_button_face(kTransparent, hover), rgb(0x343436));
  // A face of its own is lightened when pressed: 44 + 211 * 0.16 = 77.8 gives 78.
  EXPECT_EQ(icon_button_face(rgb(0x2C2C2E), press), (Rgba{78, 78, 79, 255}));
  // A disabled icon button keeps its face and only the tint fades; a disabled small button fades
  // the face itself.
  EXPECT_EQ(icon_button_face(rgb(0x2C2C2E), off), rgb(0x2C2C2E));
  EXPECT_EQ(icon_button_tint(rgb(0xFFFFFF), false), (Rgba{85, 85, 88, 153}));
  EXPECT_EQ(small_button_face(false, hover), (Rgba{61, 61, 63, 255}));
  EXPECT_EQ(small_button_face(true, press), (Rgba{165, 149, 255, 255}));  // no pressed look
  EXPECT_EQ(small_button_face(true, off), (Rgba{63, 56, 102, 102}));
  EXPECT_EQ(small_button_content(true, true), rgb(0x1C1C1E));
}

TEST(UiKitSwitch, EaseTrackAndKnob) {
  EXPECT_FLOAT_EQ(switch_ease(0, true), 0);
  EXPECT_FLOAT_EQ(switch_ease(1, true), 1);
  // The midpoints fit 1 - (1 - t)^3 for true and t^3 for false.
  EXPECT_FLOAT_EQ(switch_ease(0.5f, true), 0.875f);
  EXPECT_FLOAT_EQ(switch_ease(0.5f, false), 0.125f);
  EXPECT_EQ(switch_track(0), rgb(0x48484A));
  EXPECT_EQ(switch_track(1), rgb(0x9D8CFF));
  // Halfway between the two track colours, halves rounding up: (72 + 157) / 2 = 114.5 gives 115.
  EXPECT_EQ(switch_track(0.5f), (Rgba{115, 106, 165, 255}));
  EXPECT_FLOAT_EQ(switch_knob_x(100, 0), 109);
  EXPECT_FLOAT_EQ(switch_knob_x(100, 1), 121);
}

TEST(UiKitSegmented, Cells) {
  // Three options in 200: each cell 64 wide, 2 px inset, 2 px apart.
  for (std::size_t i = 0; i < 3; ++i) {
    // (200 - 2 * 2 - 2 * 2) / 3 = 64, so the last cell ends at 208, 2 px inside the right edge at
    // 210. The height comes back as passed.
    Box c = segmented_cell(10, 20, 200, 24, 3, i);
    EXPECT_FLOAT_EQ(c.w, 64);
    EXPECT_FLOAT_EQ(c.x, 12 + 66 * static_cast<float>(i));
    EXPECT_FLOAT_EQ(c.y, 22);
    EXPECT_FLOAT_EQ(c.h, 24);
  }
  EXPECT_FLOAT_EQ(segmented_cell(0, 0, 100, 20, 1, 0).w, 96);
  // No options give an empty box instead of a division by zero.
  EXPECT_EQ(segmented_cell(0, 0, 100, 20, 0, 0), Box{});
  EXPECT_EQ(segmented_text_colour(true, true), rgb(0xF5F5F7));
  EXPECT_EQ(segmented_text_colour(false, true), rgb(0xAEAEB2));
  // Disabled text is 0x8E8E93 premultiplied at alpha 140, selected or not in the look of its cell:
  // 142 * 140 / 255 gives 78.
  EXPECT_EQ(segmented_text_colour(true, false), (Rgba{78, 78, 81, 140}));
}

TEST(UiKitRows, ListRowLines) {
  EXPECT_FLOAT_EQ(list_row_title_y(100, false), 120);
  EXPECT_FLOAT_EQ(list_row_title_y(100, true), 113);
  EXPECT_FLOAT_EQ(list_row_subtitle_y(100), 129);
}

TEST(UiKitImages, CoverCaptionAndIconSquare) {
  // The result is left, top, right, bottom in texture coordinates. Here 900 / 1600 = 0.5625 of the
  // width shows, from 0.21875 to 0.78125.
  auto uv = cover_uv(100, 100, 1600, 900);  // 16:9 in a square: its middle square
  EXPECT_NEAR(uv[0], 0.5 - 900.0 / 1600 / 2, 1e-6);
  EXPECT_NEAR(uv[2], 0.5 + 900.0 / 1600 / 2, 1e-6);
  EXPECT_FLOAT_EQ(uv[1], 0);
  EXPECT_FLOAT_EQ(uv[3], 1);
  uv = cover_uv(160, 90, 90, 160);  // 9:16 in 16:9: a centred horizontal band
  EXPECT_FLOAT_EQ(uv[0], 0);
  EXPECT_FLOAT_EQ(uv[2], 1);
  EXPECT_NEAR(uv[3] - uv[1], (90.0 / 160) * (90.0 / 160), 1e-6);
  EXPECT_NEAR(uv[1] + uv[3], 1, 1e-6);
  EXPECT_EQ(cover_uv(320, 180, 1920, 1080), (std::array<float, 4>{0, 0, 1, 1}));
  // A picture without a width falls back to the full range.
  EXPECT_EQ(cover_uv(320, 180, 0, 1080), (std::array<float, 4>{0, 0, 1, 1}));
  // The box sits in the bottom right corner (158 + 42 = 200, 82 + 18 = 100), with 12 px added to
  // the text width and 4 to its height.
  EXPECT_EQ(image_caption_box(ImVec2(200, 100), 30, 14), (Box{158, 82, 42, 18}));
  EXPECT_EQ(centred_square(Box{0, 0, 40, 20}, 16), (Box{12, 2, 16, 16}));
}

}  // namespace
