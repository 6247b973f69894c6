#include <orv/core/records.hpp>

#include <cmath>

namespace orv::core {

EditState new_edit_state(double duration) {
  EditState e;
  double end = (std::isnan(duration) || duration < 0.0) ? 0.0 : duration;
  e.timeline.segments.push_back(ClipSegment{0.0, end, 1.0});
  e.next_zoom_id = 1;
  e.aspect = AspectPreset::Wide;
  e.fill_frame = false;
  e.background = BackgroundSettings{"aurora", 0.08f, 0.012f, 0.6f};
  e.cursor = CursorSettings{true, 1.6f, 0.6f, true, false, true};
  e.camera = CameraSettings{0.4f, 0.5f};
  e.autozoom = AutoZoomParams{0.55f, 2.0f};
  e.auto_speed = AutoSpeed{true, 4.0, false, 8.0};
  e.motion_blur = 0.6f;
  e.mic_volume = 1.0f;
  e.system_volume = 0.6f;
  e.mic_muted = false;
  e.system_muted = false;
  e.mic_mode = MicMode::Standard;
  e.click_sound = false;
  e.click_volume = 1.0f;
  e.webcam = WebcamView{};
  e.autozoom_version = 4;
  e.crop = Rect{0.0f, 0.0f, 1.0f, 1.0f};
  return e;
}

}  // namespace orv::core
