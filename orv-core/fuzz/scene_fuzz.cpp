// Builds a scene and mask list from arbitrary bytes (every float field straight from raw
// bits, NaN and infinities included) and evaluates it: nothing may crash or touch memory
// outside the frame, and the camera must stay finite and inside its bounds. When every
// number put in is finite, every number the scene puts out is finite too: the cursor
// track, the camera path and each frame's state, the bubble's video time included.
#include <orv/core/camera.hpp>
#include <orv/core/mask.hpp>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/scene_checks.hpp"

using namespace orv::core;

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  template <class T>
  T take() {
    T v{};
    std::uint8_t buf[sizeof(T)] = {};
    for (std::size_t i = 0; i < sizeof(T) && pos_ < size_; ++i) buf[i] = data_[pos_++];
    std::memcpy(&v, buf, sizeof(T));
    return v;
  }
  std::uint8_t byte() { return take<std::uint8_t>(); }
  float f32() { return seen(take<float>()); }
  double f64() { return seen(take<double>()); }
  // A time of a few seconds, or a raw double now and then.
  double time() { return byte() % 8 == 0 ? f64() : byte() / 32.0; }
  bool done() const { return pos_ >= size_; }
  // Every float and double handed out so far was finite.
  bool all_finite() const { return all_finite_; }

 private:
  template <class T>
  T seen(T v) {
    all_finite_ = all_finite_ && std::isfinite(v);
    return v;
  }

  const std::uint8_t* data_;
  std::size_t size_, pos_ = 0;
  bool all_finite_ = true;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);

  // Masks on a small frame, possibly shorter than its size says.
  const std::uint32_t w = in.byte() % 48, h = in.byte() % 48;
  std::vector<std::uint8_t> frame(static_cast<std::size_t>(w) * h * 4 - (in.byte() % 4 == 0 && w * h ? 1 : 0));
  std::vector<Mask> masks(in.byte() % 4);
  for (auto& m : masks) {
    m.start = in.time();
    m.end = in.time();
    m.rect = Rect{in.f32(), in.f32(), in.f32(), in.f32()};
    m.kind = in.byte() % 2 ? MaskKind::Blur : MaskKind::Mosaic;
    m.strength = in.f32();
  }
  mask::apply(frame, w, h, masks, in.time());

  // A project of at most 8 s.
  Project p;
  p.source.width = in.byte() % 4 == 0 ? in.take<std::uint32_t>() % 10000 : 1920;
  p.source.height = in.byte() % 4 == 0 ? in.take<std::uint32_t>() % 10000 : 1080;
  p.source.duration = in.byte() / 32.0;
  p.edit = new_edit_state(p.source.duration);
  p.edit.aspect = static_cast<AspectPreset>(in.byte() % 5);
  p.edit.fill_frame = in.byte() % 2;
  p.edit.crop = Rect{in.f32(), in.f32(), in.f32(), in.f32()};
  p.edit.background.padding = in.f32();
  p.edit.camera = CameraSettings{in.f32(), in.f32()};
  p.edit.cursor.smoothing = in.f32();
  p.edit.cursor.hide_when_idle = in.byte() % 2;
  for (int k = in.byte() % 5; k > 0; --k) {
    ZoomSegment z;
    z.start = in.time();
    z.end = in.time();
    z.scale = in.f32();
    z.mode = in.byte() % 2 ? ZoomMode::Fixed : ZoomMode::FollowCursor;
    z.focus = Vec2{in.f32(), in.f32()};
    p.edit.zooms.push_back(z);
  }
  if (in.byte() % 2) {
    p.source.camera_file = "camera.mp4";
    p.source.camera_size = {in.take<std::uint32_t>(), in.take<std::uint32_t>()};
    p.edit.webcam.pos = Vec2{in.f32(), in.f32()};
    p.edit.webcam.size = in.f32();
    p.edit.webcam.crop_zoom = in.f32();
    p.edit.webcam.crop_center = Vec2{in.f32(), in.f32()};
    p.edit.webcam.zoomed_size = in.f32();
    p.source.camera_offset = in.byte() % 4 == 0 ? in.f64() : 0.0;
    p.edit.webcam.delay = in.byte() % 4 == 0 ? in.f64() : 0.0;
    for (int k = in.byte() % 4; k > 0; --k)
      p.edit.layouts.push_back(
          LayoutSegment{static_cast<std::uint64_t>(k), in.time(), in.time(), static_cast<LayoutKind>(in.byte() % 4)});
  }
  InputLog log;
  for (int k = in.byte() % 16; k > 0; --k) log.moves.push_back({in.time(), in.f32(), in.f32()});
  for (int k = in.byte() % 4; k > 0; --k) log.clicks.push_back({in.time(), in.f32(), in.f32(), MouseButton::Left});
  log.sort();

  const Scene scene = camera::build_scene(p, log);
  const Rect r = p.edit.fill_frame ? scene.placement.screen : Rect{0, 0, 1, 1};
  for (const CameraSample& s : scene.camera_path) {
    if (!std::isfinite(s.x) || !std::isfinite(s.y) || !std::isfinite(s.scale)) std::abort();
    const float half = 0.5f / s.scale;
    if (2 * half <= r.w && (s.x - half < r.x - 1e-4f || s.x + half > r.x + r.w + 1e-4f)) std::abort();
    if (2 * half <= r.h && (s.y - half < r.y - 1e-4f || s.y + half > r.y + r.h + 1e-4f)) std::abort();
  }
  const bool finite_in = in.all_finite();
  if (finite_in && !checks::finite(scene.cursor_track)) std::abort();
  const double length = scene.timeline.output_duration();
  for (int k = 0; k <= 8; ++k) {
    auto fs = camera::frame_at(scene, length * k / 8, 1.0 / 60);
    if (!fs) std::abort();
    if (!std::isfinite(fs->stage_scale) || !std::isfinite(fs->clip.w)) std::abort();
    if (fs->bubble && (!std::isfinite(fs->bubble->rect.w) || !std::isfinite(fs->bubble->shown.w))) std::abort();
    if (finite_in && !checks::finite(*fs)) std::abort();
  }
  return 0;
}
