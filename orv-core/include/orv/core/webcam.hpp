// Webcam layouts: how the screen scene and the camera share the canvas over time.
//
// Coordinates are normalised canvas coordinates; d is the canvas aspect (width / height)
// and lengths in canvas heights are divided by d to become x values. Times are source
// seconds. build_track runs once per scene; layout_at runs for every frame.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include <orv/core/records.hpp>

namespace orv::core {

// The per-scene layout state; present only when the take has a camera file.
struct WebcamTrack {
  // The arrangement in force from each time on, sorted by time, first entry
  // (-infinity, Overlay), no two neighbours of the same kind.
  std::vector<std::pair<double, LayoutKind>> kind_timeline;
  WebcamView view;
  double camera_offset = 0.0;  // seconds from the first screen frame
  float canvas_aspect = 1.0f;  // d, at least 0.01
  float camera_aspect = 1.0f;  // camera width / height, at least 0.01
  bool fill_frame = false;
  friend bool operator==(const WebcamTrack&, const WebcamTrack&) = default;
};

// The geometry of one arrangement; all fourteen values blend during transitions.
struct LayoutGeometry {
  Rect bubble;               // the camera rectangle on the canvas
  Rect clip;                 // the canvas rectangle showing the screen scene
  Vec2 stage_center;         // canvas point on which the screen scene's centre is placed
  float stage_scale = 1.0f;  // factor by which the screen scene (a whole canvas) is scaled
  float radius = 0.0f;       // bubble corner radius, relative to the bubble's size
  float shadow = 0.0f;       // bubble shadow strength
  float opacity = 0.0f;      // 0..1; 0 = no bubble
  friend bool operator==(const LayoutGeometry&, const LayoutGeometry&) = default;
};

struct WebcamBubble {
  double video_time = 0.0;  // camera-video time to show, seconds
  Rect rect;                // the bubble on the canvas
  Rect shown;               // the part of the camera image shown, normalised over the camera frame
  float radius = 0.0f;
  float shadow = 0.0f;
  float opacity = 0.0f;  // above 0.004
  bool mirror = false;   // show the camera image mirrored
  friend bool operator==(const WebcamBubble&, const WebcamBubble&) = default;
};

// The webcam part of one frame.
struct WebcamFrame {
  Rect clip{0.0f, 0.0f, 1.0f, 1.0f};
  Vec2 stage_center{0.5f, 0.5f};
  float stage_scale = 1.0f;
  std::optional<WebcamBubble> bubble;  // absent when no bubble is drawn
  friend bool operator==(const WebcamFrame&, const WebcamFrame&) = default;
};

namespace webcam {

// Length of an animated change of arrangement, seconds.
inline constexpr double kTransition = 0.6;

// The track of the view and the layout segments (those with end > start, stably sorted by
// start; segments less than 0.001 s apart join without a return to Overlay).
WebcamTrack build_track(const WebcamView& view, const std::vector<LayoutSegment>& layouts, float canvas_aspect,
                        bool fill_frame, float camera_aspect, double camera_offset);

// The webcam frame at source time t; `progress` (0..1) is how far the camera is zoomed,
// which shrinks the bubble when the view asks for it.
WebcamFrame layout_at(const WebcamTrack& track, double t, float progress);

// The geometry at time t of the arrangement that starts at kind_timeline[index], blended
// from the previous arrangement during its first 0.6 s, nested at most `depth` levels.
LayoutGeometry transition(const WebcamTrack& track, std::size_t index, double t, float progress, int depth);

// The settled geometry of one arrangement.
LayoutGeometry geometry(const WebcamTrack& track, LayoutKind kind, float progress);

// The WebcamView.pos that centres the unshrunk Overlay bubble on the canvas point (x, y).
Vec2 pos_from_drag(const WebcamTrack& track, float x, float y);

}  // namespace webcam
}  // namespace orv::core
