// Display and window lists, display stills, and the screen capture.
//
// Lists: list_displays (RandR monitors), list_windows (EWMH client list), grab_display (a
// still of one display), exclude_own_windows (not possible on X11: a no-op). They run on
// the caller's thread and keep no state.
//
// Capture: start_capture runs a capture thread (unnamed) that grabs the display (MIT-SHM
// from the root window) or a window (its Composite pixmap through MIT-SHM) on the
// handler's pacing grid and calls ScreenHandler::on_frame_arrived for every frame under the
// handler's mutex. The X server never puts the cursor into the image. The handler creates
// the writer (gpu_writer.hpp) at the first usable frame.
//
//   ScreenHandler h;  h.output_path = ...; h.fps = ...; h.pacing = screen::make_pacing(fps);
//   auto capture = screen::start_capture(item, std::move(h));      // blocks until it runs
//   ... capture->stop();                                           // joins; thread's result
//   std::lock_guard lock(capture->handler()->mutex); take writer and error out.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/gpu_writer.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace orv::capture {

// One display.
struct DisplayInfo {
  std::string name;         // shown to the user: the monitor's EDID name, else "Display {index}"
  std::uint64_t index = 0;  // 1-based position in the RandR monitor list
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 60;  // 60 when the mode's rate is unknown or 0 (Xvfb)
  std::int32_t x = 0;             // top-left corner on the X screen
  std::int32_t y = 0;
  bool primary = false;
  std::string id;  // identity: the RandR monitor name ("screen" on Xvfb, "HDMI-1", ...)
  friend bool operator==(const DisplayInfo&, const DisplayInfo&) = default;
};

// One capturable top-level window.
struct WindowInfo {
  std::string title;         // trimmed, never empty
  std::string process;       // /proc/PID/comm of its process, or empty
  std::uint32_t window = 0;  // X11 window id (the client window)
  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// A display still: width x height RGBA pixels, rows top to bottom, alpha 255.
struct DisplayStill {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;
};

struct CaptureCaps {
  bool border_removable = false;
  bool min_update_interval = false;
  friend bool operator==(const CaptureCaps&, const CaptureCaps&) = default;
};

// What the X11 side reads of one RandR monitor.
struct MonitorFacts {
  std::string id;             // monitor name atom
  std::uint64_t index = 0;    // 1-based
  std::string friendly_name;  // from EDID, may be empty
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t refresh_hz = 0;  // 0: unknown
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool primary = false;
};

// What the X11 side reads of one top-level window.
struct WindowFacts {
  std::uint32_t window = 0;
  bool viewable = false;             // mapped and viewable
  bool geometry_ok = false;          // GetGeometry answered
  bool tool = false;                 // dock, toolbar, menu, utility, splash, notification, override-redirect...
  std::optional<std::string> title;  // _NET_WM_NAME or WM_NAME as UTF-8; nullopt when not valid UTF-8
  bool hidden = false;               // _NET_WM_STATE_HIDDEN (minimised)
  std::uint32_t pid = 0;             // _NET_WM_PID, 0 when absent
  std::int64_t frame_width = 0;      // with _NET_FRAME_EXTENTS
  std::int64_t frame_height = 0;
  std::string process;  // /proc/PID/comm, empty when unreadable
};

// How the X server lays out the pixels of a display (its root window).
struct PixelLayout {
  std::uint32_t depth = 0;
  std::uint32_t bits_per_pixel = 0;  // of the pixmap format of that depth
  bool true_color = false;           // the root visual's class is TrueColor
  std::uint32_t bits_per_rgb = 0;    // bits per channel
  std::uint32_t red_mask = 0, green_mask = 0, blue_mask = 0;
  bool lsb_first = true;  // image byte order
};

// Frame pacing of the handler: frames are taken on a grid of `interval` ticks.
struct Pacing {
  std::int64_t interval = 0;
  std::int64_t next_due = std::numeric_limits<std::int64_t>::min();
  friend bool operator==(const Pacing&, const Pacing&) = default;
};

// The size of screen.mp4, shared with the recorder's session.
struct FrameSizeCell {
  std::mutex mutex;
  std::pair<std::uint32_t, std::uint32_t> size;  // guarded by mutex
};

// One grabbed frame: capture-clock time and the image (valid during the callback).
struct ScreenFrame {
  std::int64_t time = 0;
  FrameView image;
};

// The frame handler: paces frames, creates the writer at the first usable frame and writes
// frames with strictly increasing times.
class ScreenHandler {
 public:
  std::optional<Pacing> pacing;     // present when the capture source does not pace itself
  std::optional<GpuWriter> writer;  // absent until the first usable frame
  std::filesystem::path output_path;
  std::optional<std::string> error;  // why the writer could not be created; later frames are ignored
  std::shared_ptr<FrameSizeCell> frame_size = std::make_shared<FrameSizeCell>();
  std::shared_ptr<std::atomic<std::int64_t>> first_frame = std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<std::atomic<std::int64_t>> last_frame = std::make_shared<std::atomic<std::int64_t>>(0);
  std::uint32_t crop_x = 0;  // origin of the written region inside the frame (areas)
  std::uint32_t crop_y = 0;
  bool fixed_size = false;  // true from the start for a display or an area
  std::uint32_t width = 0;  // even once settled
  std::uint32_t height = 0;
  std::uint32_t fps = 30;

  // Handles one frame: success also when the frame is dropped or ignored; an error (a
  // frame that could not be written) ends the capture.
  Result<void> on_frame_arrived(const ScreenFrame& frame);
};

// The handler behind its mutex, shared by the capture thread and the session.
struct SharedScreenHandler {
  std::mutex mutex;
  ScreenHandler handler;  // guarded by mutex
};

// Where frames come from; made and used on the capture thread only.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // The next frame, stamped with clock::now() at the grab. nullopt: no frame this time (a
  // resize was seen and that frame dropped, or the window is gone). An error ends the
  // capture.
  virtual Result<std::optional<ScreenFrame>> grab() = 0;
};

// What to capture.
struct CaptureItem {
  enum class Kind : std::uint8_t { Display, Window };
  Kind kind = Kind::Display;
  DisplayInfo display;       // Display: its rectangle of the root window is grabbed
  std::uint32_t window = 0;  // Window: X11 window id
};

// The control handle of a running capture: its thread, halt flag and shared handler.
class ScreenCapture {
 public:
  ScreenCapture(ScreenCapture&&) noexcept = default;
  ScreenCapture& operator=(ScreenCapture&&) noexcept = delete;
  ~ScreenCapture();  // stops and joins when stop() was not called

  // Asks the capture thread to quit, joins it and returns its result (the handler's write
  // error or the source's error that ended it early). Later calls return success.
  Result<void> stop();
  // The text of the error that ended the capture thread early; nullopt while it runs well.
  // Any thread, also while the capture runs.
  std::optional<std::string> error() const;
  const std::shared_ptr<SharedScreenHandler>& handler() const { return shared_; }

  struct State;
  ScreenCapture(std::shared_ptr<SharedScreenHandler> shared, std::shared_ptr<State> state, std::thread thread);

 private:
  std::shared_ptr<SharedScreenHandler> shared_;
  std::shared_ptr<State> state_;
  std::thread thread_;  // the capture thread
};

namespace screen {

// Portable rules ---------------------------------------------------------------

// Pacing for fps (0 counts as 1): interval 10,000,000 / fps, next_due the smallest value.
Pacing make_pacing(std::uint32_t fps);
// Whether a frame at t is taken; moves next_due along the grid (or restarts it at t when a
// whole interval or more was missed).
bool pace(Pacing& pacing, std::int64_t t);
// The minimum update interval in microseconds: 1 s below 2 fps, else 1,000,000 / fps.
std::int64_t min_update_interval_us(std::uint32_t fps);
// fps x width x height x 0.2 clamped to [8,000,000, 80,000,000] bits per second.
std::uint32_t bitrate_for(std::uint32_t fps, std::uint32_t width, std::uint32_t height);

// Succeeds for the one layout frames are read in, 8-bit B G R X bytes (24-bit or 32-bit
// TrueColor with 8-bit channels); fails for any other, naming the depth.
Result<void> check_pixel_layout(const PixelLayout& layout);
// A DisplayInfo for a monitor, or nothing when it has no size.
std::optional<DisplayInfo> display_info(const MonitorFacts& monitor);
// Primary first, then by index (stable). When none is primary, the one whose corner is at
// (0,0), else the first, becomes primary.
std::vector<DisplayInfo> order_displays(std::vector<DisplayInfo> displays);
// The monitor name of an EDID block (descriptor 0xFC), trimmed; empty when absent.
std::string edid_monitor_name(std::span<const std::uint8_t> edid);
// A WindowInfo, or nothing for a window a user would not record (rules in screen.cpp).
std::optional<WindowInfo> window_info(const WindowFacts& window, std::uint32_t own_pid);
// Text without leading and trailing white space.
std::string_view trim(std::string_view text);
// Whether text is valid UTF-8.
bool valid_utf8(std::string_view text);

// X11 --------------------------------------------------------------------------

// The displays; fails with the context "enumerate displays".
Result<std::vector<DisplayInfo>> list_displays();
// The capturable windows, front to back; empty when they cannot be enumerated.
std::vector<WindowInfo> list_windows();
// A still of one display, or nothing.
std::optional<DisplayStill> grab_display(const DisplayInfo& display);
// Keeping the program's windows out of captures is not possible on X11: logs that once.
void exclude_own_windows(bool exclude);
// X11 has neither a capture border nor a system-side frame limit: (false, false); so
// is ORV_OLD_WINDOWS.
CaptureCaps capture_caps();
// Root coordinates of the top-left pixel of a window's captured picture, or nothing.
std::optional<std::pair<std::int32_t, std::int32_t>> window_origin(std::uint32_t window);

// The frame source of an item (an X connection of its own). Call on the capture thread.
Result<std::unique_ptr<FrameSource>> open_source(const CaptureItem& item);

// Capture ----------------------------------------------------------------------

// Told on the capture thread, outside the handler's lock, when the capture fails: once
// when the thread ends early (with the frames written until then), and once when the
// writer could not be created ("video encoder could not start: {}", 0 frames).
using FailureHandler = std::function<void(const Error& error, std::uint64_t frames_written)>;

// Starts the capture thread with `handler`; returns once the source is open and the
// capture runs, or with the source's error.
Result<ScreenCapture> start_capture(const CaptureItem& item, ScreenHandler handler, FailureHandler on_failure = {});
// The same with a source made on the capture thread by `open` (tests use their own).
using SourceOpener = std::function<Result<std::unique_ptr<FrameSource>>()>;
Result<ScreenCapture> start_capture(SourceOpener open, ScreenHandler handler, FailureHandler on_failure = {});

}  // namespace screen

}  // namespace orv::capture
