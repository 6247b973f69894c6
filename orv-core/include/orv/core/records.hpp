// The records of a project and its edit state: plain values, compared field by field.
//
// Field order is declaration order: the order of the keys when written to JSON and of
// the values in the array form. Times are source seconds (of the recording, from its
// first screen frame) unless a name says otherwise; positions and sizes are normalised
// to 0..1 of a picture's width (x, w) or height (y, h).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace orv::core {

// ---- enumerations (numbered from 0; JSON writes the variant name) ----

enum class ZoomMode : std::uint8_t { FollowCursor, Fixed };
enum class LayoutKind : std::uint8_t { Overlay, Camera, Split, Screen };
enum class MaskKind : std::uint8_t { Mosaic, Blur };
enum class WebcamShape : std::uint8_t { Square, Classic, Wide, Tall };
enum class AspectPreset : std::uint8_t { Wide, Vertical, Square, Portrait, Source };
enum class MicMode : std::uint8_t { Off, Standard, NoiseReduction, Loud };

// ---- small records ----

struct Vec2 {
  float x = 0.0f;
  float y = 0.0f;
  friend bool operator==(const Vec2&, const Vec2&) = default;
};

struct Rect {
  float x = 0.0f;  // top-left corner
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ZoomSegment {
  std::uint64_t id = 0;
  double start = 0.0;
  double end = 0.0;
  float scale = 1.0f;  // magnification; below 1 counts as 1 on the camera path
  ZoomMode mode = ZoomMode::FollowCursor;
  Vec2 focus;          // normalised point of the recorded frame
  bool auto_ = false;  // JSON key "auto": made by the zoom generator
  friend bool operator==(const ZoomSegment&, const ZoomSegment&) = default;
};

struct LayoutSegment {
  std::uint64_t id = 0;
  double start = 0.0;
  double end = 0.0;
  LayoutKind kind = LayoutKind::Overlay;
  friend bool operator==(const LayoutSegment&, const LayoutSegment&) = default;
};

struct Mask {
  std::uint64_t id = 0;
  double start = 0.0;  // active for start <= t < end
  double end = 0.0;
  Rect rect;  // normalised to the recorded frame
  MaskKind kind = MaskKind::Mosaic;
  float strength = 0.0f;  // 0..1, clamped where applied
  friend bool operator==(const Mask&, const Mask&) = default;
};

struct BackgroundSettings {
  std::string preset;
  float padding = 0.0f;
  float radius = 0.0f;
  float shadow = 0.0f;
  friend bool operator==(const BackgroundSettings&, const BackgroundSettings&) = default;
};

struct CursorSettings {
  bool visible = true;
  float size = 1.0f;
  float smoothing = 0.0f;
  bool remove_shake = false;
  bool hide_when_idle = false;
  bool click_effect = false;
  friend bool operator==(const CursorSettings&, const CursorSettings&) = default;
};

struct CameraSettings {
  float speed = 0.0f;      // 0 slow and smooth .. 1 quick
  float dead_zone = 0.0f;  // 0..0.95 of the view
  friend bool operator==(const CameraSettings&, const CameraSettings&) = default;
};

struct AutoZoomParams {
  float sensitivity = 0.0f;
  float scale = 1.0f;
  friend bool operator==(const AutoZoomParams&, const AutoZoomParams&) = default;
};

struct AutoSpeed {
  bool typing = false;
  double typing_speed = 1.0;
  bool idle = false;
  double idle_speed = 1.0;
  friend bool operator==(const AutoSpeed&, const AutoSpeed&) = default;
};

struct Music {
  std::string file;  // relative to the project folder
  std::string name;
  float volume = 1.0f;
  bool duck = false;
  friend bool operator==(const Music&, const Music&) = default;
};

// The webcam bubble. The member initialisers are the defaults of an absent key.
struct WebcamView {
  bool visible = true;
  Vec2 pos{1.0f, 1.0f};
  float size = 0.3f;
  WebcamShape aspect = WebcamShape::Square;
  float radius = 0.25f;
  bool mirror = true;
  float crop_zoom = 1.0f;
  Vec2 crop_center{0.5f, 0.5f};
  float shadow = 0.5f;
  bool shrink_on_zoom = true;
  float zoomed_size = 0.7f;
  double delay = 0.0;  // seconds the camera picture is shown late
  friend bool operator==(const WebcamView&, const WebcamView&) = default;
};

// ---- top-level records ----

struct ClipSegment {
  double src_start = 0.0;
  double src_end = 0.0;
  double speed = 1.0;  // lasts (src_end - src_start) / speed output seconds
  friend bool operator==(const ClipSegment&, const ClipSegment&) = default;
};

// Output time runs through the segments in list order (timeline.cpp; constants in
// timeline.hpp). A segment whose bounds are not finite, whose src_end lies before its
// src_start, whose speed is not a positive finite number or whose output length
// overflows shows nothing and lasts no output time.
struct Timeline {
  std::vector<ClipSegment> segments;

  // Total output length in seconds; 0 for no segments.
  double output_duration() const;
  // Source time shown at output time t; nothing outside the timeline. At a boundary the
  // later segment wins; up to 1e-9 s past the end maps to the last segment's src_end.
  std::optional<double> to_source(double t) const;
  // Output time at which source time s is shown (first segment holding s, both ends
  // inclusive); nothing inside a cut or outside the segments.
  std::optional<double> to_output(double s) const;
  // Splits the segment under output time t; false and no change when no segment is
  // there or a piece would be shorter than 0.05 source seconds.
  bool split_at(double t);
  // Gives the normal-speed parts of the source ranges (start, end) the speed, limited
  // to 0.25..16; earlier ranges win where ranges overlap. A NaN speed changes nothing.
  void set_speed(std::span<const std::pair<double, double>> ranges, double speed);
  // Sets every segment back to speed 1 and joins segments that continue one another,
  // keeping the cuts; every src_end is limited to the duration (a negative or NaN
  // duration counts as 0), never below its src_start.
  void reset(double duration);

  friend bool operator==(const Timeline&, const Timeline&) = default;
};

struct SourceInfo {
  std::string video_file;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t fps = 0;
  double duration = 0.0;                // seconds
  std::optional<std::string> mic_file;  // relative to the take folder
  double mic_offset = 0.0;              // seconds from the first screen frame
  std::optional<std::string> system_file;
  double system_offset = 0.0;
  std::optional<std::string> camera_file;
  double camera_offset = 0.0;
  std::pair<std::uint32_t, std::uint32_t> camera_size{0, 0};  // width, height in pixels
  std::string source_name;
  friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

struct EditState {
  Timeline timeline;
  std::vector<ZoomSegment> zooms;
  std::uint64_t next_zoom_id = 1;
  AspectPreset aspect = AspectPreset::Wide;
  bool fill_frame = false;
  BackgroundSettings background;
  CursorSettings cursor;
  CameraSettings camera;
  AutoZoomParams autozoom;
  AutoSpeed auto_speed;
  float motion_blur = 0.0f;
  float mic_volume = 1.0f;
  float system_volume = 1.0f;
  bool mic_muted = false;
  bool system_muted = false;
  MicMode mic_mode = MicMode::Off;
  std::optional<Music> music;
  bool click_sound = false;
  float click_volume = 1.0f;
  WebcamView webcam;
  std::vector<LayoutSegment> layouts;
  std::uint32_t autozoom_version = 0;
  Rect crop{0.0f, 0.0f, 1.0f, 1.0f};
  std::vector<Mask> masks;

  // Adds a layout segment of `kind` from `at`, at most `length` long and ending by `limit`
  // and before the next segment, with the largest id plus 1; false (nothing added) when a
  // segment covers `at` or less than 0.3 s would remain (webcam.cpp).
  bool add_layout(double at, double length, double limit, LayoutKind kind);

  friend bool operator==(const EditState&, const EditState&) = default;
};

struct InputLog;

struct Project {
  std::uint32_t version = 1;
  std::string id;
  std::string name;
  std::int64_t created_unix = 0;
  SourceInfo source;
  EditState edit;

  // Resets the timeline's speeds, then speeds up typing bursts and idle stretches as
  // edit.auto_speed asks (project.cpp).
  void apply_auto_speed(const InputLog& events);
  // Replaces the zooms marked auto by newly generated ones, advances next_zoom_id past
  // them and sets autozoom_version to 4 (autozoom.cpp).
  void apply_auto_zooms(const InputLog& events);
  // Adds a follow-cursor zoom of `length` seconds at `start`, both limited to the source
  // duration, with the next id; returns that id (autozoom.cpp).
  std::uint64_t add_zoom(double start, double length);

  friend bool operator==(const Project&, const Project&) = default;
};

// The new-project edit state for a source of `duration` seconds: one clip segment from 0
// to the duration (0 when negative or not a number) at speed 1, no zooms, next id 1.
EditState new_edit_state(double duration);

}  // namespace orv::core
