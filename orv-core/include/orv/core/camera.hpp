// The scene of a project and the state of each output frame: canvas geometry, the
// virtual camera path, the cursor and click effects, the webcam layout.
//
// A Scene is built once per edit by camera::build_scene and never changed afterwards, so
// several threads may read one at once; camera::frame_at evaluates it for one output
// frame. Times are source seconds unless a name says output; canvas positions are
// normalised canvas coordinates (x across, y down, 0..1).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <orv/core/cursor.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>
#include <orv/core/webcam.hpp>

namespace orv::core {

// Centre and magnification of the virtual camera: a canvas point p shows at
// scale x (p - centre) + 0.5 of the output frame.
struct CameraSample {
  float x = 0.5f;
  float y = 0.5f;
  float scale = 1.0f;  // 1 = unzoomed
  friend bool operator==(const CameraSample&, const CameraSample&) = default;
};

// Where the recording sits on the canvas.
struct ScreenPlacement {
  Rect screen;                        // the recording's rectangle on the canvas
  Rect crop{0.0f, 0.0f, 1.0f, 1.0f};  // the shown part of the recording, over the source frame; sanitised
  float canvas_aspect = 1.0f;         // canvas width / height, at least 0.01
  std::uint32_t source_width = 0;     // pixels
  std::uint32_t source_height = 0;    // pixels
  friend bool operator==(const ScreenPlacement&, const ScreenPlacement&) = default;
};

struct Scene {
  Timeline timeline;  // copy of the edit's timeline; frame_at maps through it
  CursorTrack cursor_track;
  std::vector<CameraSample> camera_path;  // 240 Hz
  // In time order (as a sorted log holds them); entries without a time are left out.
  std::vector<Click> clicks;        // the log's clicks when click_effect is on, else empty
  std::vector<double> click_times;  // the time of every click (all buttons), always filled
  std::vector<ShapeChange> shapes;
  std::string background_preset;
  float padding = 0.0f;  // as stored (unclamped)
  float radius = 0.0f;   // 0 under fill_frame
  float shadow = 0.0f;
  std::optional<WebcamTrack> webcam;  // only when the take has a camera file
  CursorSettings cursor_settings;
  ScreenPlacement placement;
  float motion_blur = 0.0f;
  float fill_scale = 1.0f;  // base camera scale: under fill_frame the screen covers the canvas
  friend bool operator==(const Scene&, const Scene&) = default;
};

// A click ripple.
struct Ripple {
  float x = 0.0f;  // source pixels, as logged
  float y = 0.0f;
  float progress = 0.0f;  // 0 at the click, 1 after 0.45 s
  friend bool operator==(const Ripple&, const Ripple&) = default;
};

// The cursor of one frame.
struct CursorFrame {
  Vec2 position;                         // source pixels, smoothed
  float visibility = 1.0f;               // 0..1 (idle fade)
  float click_pulse = 0.0f;              // 0..1
  Vec2 velocity;                         // source pixels per second over the last 1/60 s
  CursorKind shape = CursorKind::Arrow;  // the shape to draw; never Hidden
  friend bool operator==(const CursorFrame&, const CursorFrame&) = default;
};

// The state of one output frame.
struct FrameState {
  double time = 0.0;  // source time t
  CameraSample camera;
  CameraSample camera_prev;  // at the shutter start (motion blur)
  float shutter = 0.0f;      // shutter interval, output seconds
  float motion_blur = 0.0f;
  CursorSettings cursor_settings;
  std::optional<CursorFrame> cursor;  // absent when no cursor is drawn
  std::vector<Ripple> ripples;        // visible ripples in click order
  std::string background_preset;
  float padding = 0.0f;
  float radius = 0.0f;
  float shadow = 0.0f;
  Rect screen;
  Rect crop;
  float canvas_aspect = 1.0f;
  std::uint32_t source_width = 0;
  std::uint32_t source_height = 0;
  Rect clip{0.0f, 0.0f, 1.0f, 1.0f};  // canvas rectangle showing the screen scene
  Vec2 stage_center{0.5f, 0.5f};      // canvas point of the screen scene's centre
  float stage_scale = 1.0f;           // scale of the screen scene into clip
  std::optional<WebcamBubble> bubble;
  friend bool operator==(const FrameState&, const FrameState&) = default;
};

namespace camera {

// The simulation state that zoom_focus reads.
struct PathState {
  Vec2 follow;       // the dead-zone follower F
  Vec2 look;         // the look target L (F smoothed)
  Vec2 base_center;  // the base centre B
  float base_scale = 1.0f;
  bool has_cursor = false;  // the cursor track is not empty
  ScreenPlacement placement;
};

// The valid crop: sides clamped to 0.1..1, the origin so that the crop stays in the frame.
Rect sanitize_crop(const Rect& crop);

// The scene of a project and its input log. Never fails.
Scene build_scene(const Project& project, const InputLog& log);

// The state of the output frame at output time t with a shutter of `shutter` output
// seconds (one output frame); nothing when t lies outside the scene's timeline.
std::optional<FrameState> frame_at(const Scene& scene, double t, double shutter);

// The state at source time t with the shutter opening at source time t_prev.
FrameState state_at(const Scene& scene, double t, double t_prev);

// The camera path at 240 Hz: ceil(max(duration, 0) x 240) + 1 samples.
std::vector<CameraSample> simulate_path(const std::vector<ZoomSegment>& zooms, const CursorTrack& cursor,
                                        const ScreenPlacement& placement, double duration,
                                        const CameraSettings& settings, bool fill_frame);

// The focus of a zoom in view coordinates for the current simulation state.
Vec2 zoom_focus(const ZoomSegment& zoom, const PathState& state);

// The easing curve from (0, 0) to (1, 1) with control points (x1, y1), (x2, y2) at p.
double cubic_bezier(double x1, double y1, double x2, double y2, double p);

// The centre clamped so that a view of `scale` stays inside `bounds` (centred in it when
// the view is wider).
Vec2 clamp_center(Vec2 center, float scale, const Rect& bounds);

}  // namespace camera

}  // namespace orv::core
