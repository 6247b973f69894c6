// Compositions made from arbitrary bytes: a small canvas, small recording and webcam
// images and a state whose numbers are now plausible, now raw bit patterns (NaN,
// infinities, huge, negative). Shared by the property test and the fuzz target.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "orv/render/compose.hpp"
#include "orv/render/pixmap.hpp"

namespace orv::render::testing {

// Reads values from a buffer it does not own, so the bytes must outlive it. Running out is no
// error: further reads give zeros.
class ByteSource {
 public:
  ByteSource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    // The first byte is the lowest, whatever the machine's byte order: 1, 2, 0, 0 gives 513.
    for (int i = 0; i < 4; ++i) v |= uint32_t{byte()} << (8 * i);
    return v;
  }
  // Mostly a value in lo ... hi; one time in eight any float at all.
  float number(float lo, float hi) {
    // A plain value costs two bytes, a raw one five. Once the input is used up the pick is 0, so
    // the raw branch returns 0.0f even where lo is above zero.
    const uint8_t pick = byte();
    if (pick % 8 == 0) {
      const uint32_t bits = u32();
      float f;
      std::memcpy(&f, &bits, 4);
      return f;
    }
    // Byte 0 gives lo and 255 gives hi; byte 51 in the range 0.5 to 4 gives 1.2.
    return lo + (hi - lo) * (byte() / 255.0f);
  }

 private:
  const uint8_t* data_;
  std::size_t size_, pos_ = 0;
};

struct RandomComposition {
  uint32_t width = 1, height = 1;
  Pixmap recording, webcam;
  bool with_webcam = false;
  ComposeState state;
};

inline Pixmap random_image(ByteSource& in, uint32_t max_side) {
  // The remainder plus one keeps each side in 1 to max_side, so an image is never empty.
  const uint32_t w = 1 + in.byte() % max_side, h = 1 + in.byte() % max_side;
  Pixmap p{w, h, std::vector<uint8_t>(std::size_t{w} * h * 4)};
  const uint8_t seed = in.byte();
  // Colours are the low eight bits of index times seed (index 100, seed 3: 300 becomes 44); alpha
  // stays opaque.
  for (std::size_t i = 0; i < p.data.size(); ++i) p.data[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(i * seed);
  return p;
}

// The order of reads is the input format: adding or moving one changes what the later bytes mean.
// Braced lists evaluate left to right, which keeps that order fixed within a line.
inline RandomComposition random_composition(ByteSource& in) {
  RandomComposition c;
  c.width = 1 + in.byte() % 48;
  c.height = 1 + in.byte() % 48;
  c.recording = random_image(in, 40);
  c.with_webcam = in.byte() % 2;
  if (c.with_webcam) c.webcam = random_image(in, 16);
  ComposeState& s = c.state;
  s.camera = {in.number(0, 1), in.number(0, 1), in.number(0.5f, 4)};
  s.camera_prev = in.byte() % 2 ? s.camera : core::CameraSample{in.number(0, 1), in.number(0, 1), in.number(0.5f, 4)};
  s.frame_interval = in.number(0, 0.1f);
  s.motion_blur = in.number(0, 1);
  s.screen_rect = {in.number(-0.2f, 0.5f), in.number(-0.2f, 0.5f), in.number(0, 1.2f), in.number(0, 1.2f)};
  s.crop_rect = {in.number(0, 0.5f), in.number(0, 0.5f), in.number(0.1f, 1), in.number(0.1f, 1)};
  // One time in four the stated size is arbitrary, zero included, and need not match the image.
  s.recording_width = in.byte() % 4 ? c.recording.width : in.u32();
  s.recording_height = in.byte() % 4 ? c.recording.height : in.u32();
  s.corner_radius = in.number(0, 0.3f);
  s.shadow = in.number(-0.1f, 1.2f);
  static const char* const presets[] = {"aurora", "sunset", "paper", "", "Aurora", "night"};
  s.preset = presets[in.byte() % 6];
  if (in.byte() % 2) {
    s.clip_rect = {in.number(-0.1f, 0.6f), in.number(-0.1f, 0.6f), in.number(0, 1.2f), in.number(0, 1.2f)};
  }
  s.stage_center = {in.number(0, 1), in.number(0, 1)};
  s.stage_scale = in.byte() % 2 ? 1.0f : in.number(0.1f, 2);
  const int ripples = in.byte() % 4;
  // Progress may fall outside 0 to 1 even without a raw value.
  for (int i = 0; i < ripples; ++i) s.ripples.push_back({{in.number(0, 64), in.number(0, 64)}, in.number(-0.2f, 1.2f)});
  if (in.byte() % 3) {
    s.cursor_kind = static_cast<core::CursorKind>(in.byte() % 12);
    s.cursor_pos = {in.number(-10, 64), in.number(-10, 64)};
    s.cursor_alpha = in.number(-0.5f, 2);
    s.click_pulse = in.number(0, 1);
    s.cursor_velocity = {in.number(-5000, 5000), in.number(-5000, 5000)};
  }
  s.cursor_size = in.number(0, 4);
  // Drawn independently of with_webcam, so webcam settings without an image occur, and the
  // reverse.
  if (in.byte() % 2) {
    s.webcam_rect = {in.number(-0.3f, 1), in.number(-0.3f, 1), in.number(0, 0.8f), in.number(0, 0.8f)};
    s.webcam_uv = {in.number(0, 0.5f), in.number(0, 0.5f), in.number(0, 1), in.number(0, 1)};
    s.webcam_radius = in.number(0, 0.6f);
    s.webcam_shadow = in.number(-0.5f, 1.5f);
    s.webcam_opacity = in.number(-0.2f, 1.2f);
    s.webcam_mirror = in.byte() % 2 == 1;
  }
  return c;
}

}  // namespace orv::render::testing
