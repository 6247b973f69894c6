// The recorder: one take into a take folder.
//
//   auto session = recorder::start(options);          // UI thread; blocks until the screen capture runs
//   std::uint8_t w = recorder::warning(*session);     // every frame of the recording screen
//   auto take = recorder::stop(std::move(*session));  // record-finish thread
//   recorder::cancel(std::move(*session));            // or: end everything and delete the folder
//
// Start order: folder, input, microphone, system audio, camera, screen. Stop order: screen,
// input, microphone, system audio, camera. Time zero of the take is the capture-clock tick
// of the first frame written to screen.mp4; every track offset is (track tick - that tick)
// / 10^7 seconds, negative for tracks that began earlier.
//
// Threads a session owns: the screen-capture thread, one `orv-audio` per audio track and the
// two input threads; the lent camera's `orv-camera` outlives it. A session destroyed
// without stop or cancel stops and joins them, completes its files and leaves the take
// folder as it is.
//
// A screen capture that fails during the take (a full disk, the X server gone) is logged
// at once (warn, target orv_capture::recorder, with the frames written) and shows in
// RecorderSession::capture_error(); the take's files keep what was written, and stop
// returns the take as far as it got.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/screen.hpp>
#include <orv/core/events.hpp>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orv::capture {

// What is captured.
struct CaptureSource {
  // The whole display of the options.
  struct Display {
    friend bool operator==(const Display&, const Display&) = default;
  };
  // One top-level window.
  struct Window {
    std::string title;
    std::uint32_t hwnd = 0;  // the X11 window id (WindowInfo::window)
    friend bool operator==(const Window&, const Window&) = default;
  };
  // A rectangle in pixels relative to the display's top-left corner.
  struct Area {
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const Area&, const Area&) = default;
  };

  std::variant<Display, Window, Area> value;

  CaptureSource() = default;
  CaptureSource(Display d) : value(d) {}
  CaptureSource(Window w) : value(std::move(w)) {}
  CaptureSource(Area a) : value(a) {}
  friend bool operator==(const CaptureSource&, const CaptureSource&) = default;
};

// The microphone choice.
struct MicChoice {
  bool enabled = false;
  std::optional<std::string> device;  // nullopt: the default input device
  friend bool operator==(const MicChoice&, const MicChoice&) = default;
};

struct RecorderOptions {
  DisplayInfo display;               // the display captured, or of which an area is; unused for a window
  std::filesystem::path output_dir;  // the take folder; created with its parents
  MicChoice mic;
  CaptureSource source;
  std::shared_ptr<CameraCapture> camera;  // lent by the camera preview; null: no webcam
  std::uint32_t fps = 30;
  bool system_audio = false;
};

// A non-fatal problem of a take; recorder::warning returns the code or kNoWarning.
enum class RecordWarning : std::uint8_t {
  NoMic = 0,     // "warn-no-mic": the microphone track could not start
  MicLost = 1,   // "warn-mic-lost": the microphone track met an error during the take
  NoSystem = 2,  // "warn-no-system": the system-audio track could not start
  Camera = 3,    // "warn-camera": the webcam could not be recorded
};
inline constexpr std::uint8_t kNoWarning = 255;

// Width and height in pixels.
using FrameSize = std::pair<std::uint32_t, std::uint32_t>;

// What recorder::stop returns. The optional files come with their offsets (seconds against
// the first screen frame).
struct CapturedRecording {
  std::filesystem::path output_dir;
  core::InputLog input;
  std::string source_name;
  std::optional<std::string> mic_file;  // "mic.wav"
  std::optional<double> mic_offset;
  std::optional<std::string> system_file;  // "system.wav"
  std::optional<double> system_offset;
  std::optional<std::string> camera_file;  // "camera.mp4"
  std::optional<double> camera_offset;
  std::optional<FrameSize> camera_size;
  double duration = 0.0;  // seconds from the first screen frame to the stop
  FrameSize size;         // of screen.mp4
  std::uint32_t fps = 0;  // asked for
  friend bool operator==(const CapturedRecording&, const CapturedRecording&) = default;
};

namespace recorder {

// ---------------------------------------------------------------------------------------
// The tracks a take drives. recorder::start(options) uses the real capture modules;
// tests hand in their own Backend. Every call runs on the thread of the recorder call
// that makes it.

// A running audio track (AudioCapture underneath).
class AudioTrack {
 public:
  virtual ~AudioTrack() = default;  // releasing without stop lets the track end by itself
  // Stops the track and finalizes its file: the tick of its first sample, 0 when nothing was written.
  virtual Result<std::int64_t> stop() = 0;
  // The text of the first stream or file error, if any.
  virtual std::optional<std::string> error() const = 0;
  // The largest |sample| since the previous call; resets it to 0 (0 once stopped).
  virtual float take_level() { return 0; }
};

// A running input capture (InputCapture underneath).
class InputTrack {
 public:
  virtual ~InputTrack() = default;  // releasing without drain stops it and drops the events
  // Stops the capture and keeps its events for to_input_log.
  virtual void drain() = 0;
  // The InputLog of the drained events, positions made relative to (origin_x, origin_y).
  virtual core::InputLog to_input_log(std::int64_t first_frame, std::int32_t origin_x, std::int32_t origin_y) const = 0;
};

// The screen writer, taken out of the frame handler after the capture thread has ended.
class VideoWriter {
 public:
  virtual ~VideoWriter() = default;  // dropping it completes the file as finalize does
  // Repeats the last frame at the stop tick when it ends earlier, then completes the file.
  virtual Result<void> finish(bool has_first_frame, std::int64_t stop_tick) = 0;
  // Completes the file without repeating any frame.
  virtual Result<void> finalize() = 0;
  // After finish: the time (ticks after the first frame) of the last frame that made it into
  // the file whole, negative when none did; nullopt when it is not known. Asked only after
  // a failure.
  virtual std::optional<std::int64_t> kept_until() const { return std::nullopt; }
};

// The running screen capture: its thread, halt flag and frame handler.
class ScreenTrack {
 public:
  virtual ~ScreenTrack() = default;  // stops and joins the capture thread when still running
  // Halts the capture thread, joins it and returns its result (a frame that could not be written).
  virtual Result<void> stop() = 0;
  // Under the handler's lock: its writer and its stored writer-creation error.
  virtual std::pair<std::unique_ptr<VideoWriter>, std::optional<std::string>> take_writer() = 0;
  // Frames written to screen.mp4 so far; any thread (waits for a frame callback that runs).
  virtual std::uint64_t frames_written() const = 0;
  // Frames skipped so far because the writer's pool was full; any thread, as frames_written.
  virtual std::uint64_t frames_dropped() const = 0;
  // Why the capture stopped working (the thread's failure, else the writer-creation
  // error); nullopt while it works. Any thread.
  virtual std::optional<std::string> error() const = 0;
};

// The cells the frame handler shares with the session.
struct SharedCells {
  std::shared_ptr<std::atomic<std::int64_t>> first_frame;  // tick of the first written frame; 0 while none
  std::shared_ptr<std::atomic<std::int64_t>> last_frame;   // tick of the latest written frame; 0 while none
  std::shared_ptr<FrameSizeCell> frame_size;  // of screen.mp4: fixed at start, or at a window's first frame
};

// What the screen capture is started with.
struct ScreenStart {
  std::variant<DisplayInfo, std::uint32_t> item;  // the monitor (from find_monitor) or a window id
  std::filesystem::path output_path;              // screen.mp4
  std::uint32_t fps = 30;
  std::optional<std::int64_t> pacing_interval;  // ticks; only without a minimum update interval
  std::optional<std::int64_t> min_update_interval_ns;
  bool remove_border = false;
  std::uint32_t crop_x = 0, crop_y = 0;
  bool fixed_size = false;
  FrameSize size;  // when fixed_size
  SharedCells cells;
};

// The entry of `displays` that is `wanted`: the one with its identity (the RandR monitor
// name) when it has one, else the one with its index (counting from 1; 0 finds none).
const DisplayInfo* find_display(const std::vector<DisplayInfo>& displays, const DisplayInfo& wanted);

struct Backend {
  std::function<Result<std::unique_ptr<InputTrack>>()> start_input;
  // Starts an audio track recording into `path`.
  std::function<Result<std::unique_ptr<AudioTrack>>(AudioSource source, const std::filesystem::path& path)> start_audio;
  std::function<CaptureCaps()> capture_caps;
  // The monitor of `display` as listed now, found by its identity (the RandR monitor
  // name), or by its index (counting from 1) when it carries no identity; fails when
  // there is none.
  std::function<Result<DisplayInfo>(const DisplayInfo& display)> find_monitor;
  // Top-left of a window's frame in screen pixels, when it can be read.
  std::function<std::optional<std::pair<std::int32_t, std::int32_t>>(std::uint32_t window)> window_origin;
  // Starts the capture thread and blocks until it runs or has failed.
  std::function<Result<std::unique_ptr<ScreenTrack>>(ScreenStart)> start_screen;
};

// The real capture modules.
const Backend& system_backend();

// ---------------------------------------------------------------------------------------
// Pure steps of start.

struct Geometry {
  FrameSize size;  // of screen.mp4; (0, 0) for a window until its first frame
  std::uint32_t crop_x = 0, crop_y = 0;
  std::int32_t origin_x = 0, origin_y = 0;  // screen position of the captured picture's top-left
  bool fixed_size = false;
  std::string source_name;
};

// The size, crop, origin and name of a source on `display`; `window_origin` is the
// window's frame position, when it could be read.
Geometry geometry(const DisplayInfo& display, const CaptureSource& source,
                  std::optional<std::pair<std::int32_t, std::int32_t>> window_origin);

// The handler's own pacing interval (without a minimum update interval): 10^7 / max(fps, 1).
std::int64_t pacing_interval(std::uint32_t fps);
// The minimum update interval in ns: 1 s below 2 fps, else (10^6 / fps) us.
std::int64_t min_update_interval_ns(std::uint32_t fps);

// The warning to show, first match wins: the microphone lost (1), the camera failing (3),
// the first start-up warning, else kNoWarning.
std::uint8_t pick_warning(bool mic_lost, bool camera_failed, std::span<const RecordWarning> warnings);

}  // namespace recorder

// The running take, owned by the caller. Consumed by recorder::stop or recorder::cancel.
struct RecorderSession {
  std::unique_ptr<recorder::AudioTrack> mic;     // taken out when stopped
  std::unique_ptr<recorder::AudioTrack> system;  // taken out when stopped
  std::unique_ptr<recorder::InputTrack> input;   // taken out when drained
  std::string source_name;
  std::vector<RecordWarning> warnings;  // start-up problems in the order they occurred
  RecorderOptions options;
  recorder::SharedCells cells;
  std::unique_ptr<recorder::ScreenTrack> capture;  // absent once stopped
  std::shared_ptr<CameraCapture> camera;           // set when this take's camera recording started
  std::int64_t started_at = 0;                     // tick right after the screen capture started
  std::int32_t origin_x = 0, origin_y = 0;         // input positions are made relative to it

  // Frames written to screen.mp4 so far. Any thread; waits for a frame callback under way.
  std::uint64_t frames_written() const { return capture ? capture->frames_written() : 0; }
  // Frames the screen writer skipped so far because all 12 pooled frames were still being
  // encoded (the encoder fell behind); they are not in screen.mp4. Any thread, as
  // frames_written.
  std::uint64_t frames_dropped() const { return capture ? capture->frames_dropped() : 0; }
  // Why the screen capture stopped during the take, as text: the failure that ended the
  // capture thread (a frame that could not be written, e.g. on a full disk; the X server
  // gone), or "video encoder could not start: {}". nullopt while capturing works. It does
  // not end the take: the recording flow stops it (recorder::stop still returns what was
  // written). Any thread; cheap enough for every UI frame.
  std::optional<std::string> capture_error() const { return capture ? capture->error() : std::nullopt; }

  RecorderSession() = default;
  RecorderSession(RecorderSession&&) noexcept = default;
  // Ends this session's tracks (as the destructor does), then takes over `o`'s.
  RecorderSession& operator=(RecorderSession&& o) noexcept;
  // Ends and joins every track still held; the take folder stays as it is.
  ~RecorderSession() { end_tracks(); }

 private:
  void end_tracks() noexcept;
};

namespace recorder {

// Creates the take folder and starts every track (see the order above); blocks until the
// screen capture runs. Fails with "create project folder", the input capture's error,
// "display not found" or "could not start screen capture: {}"; microphone, system-audio
// and camera problems become warnings.
Result<RecorderSession> start(RecorderOptions options);
Result<RecorderSession> start(RecorderOptions options, const Backend& backend);

// Ends every track in the stop order, completes every file and returns the take. A
// screen capture that failed after writing frames (capture_error()) still gives the take,
// its duration ending at the last written frame; the failures are logged. Only a take
// without a written frame fails: "already stopped", "stopping capture failed: {}",
// "video encoder could not start: {}", "finishing video failed: {}" or "no frames were
// captured", in that order of precedence; files written so far stay.
Result<CapturedRecording> stop(RecorderSession session);

// Ends every track, ignoring failures, and deletes the take folder.
void cancel(RecorderSession session);

// The warning the recording screen shows: a RecordWarning code or kNoWarning.
std::uint8_t warning(const RecorderSession& session);

// Starts one audio track into dir / file. On failure logs a warning, appends `code` to
// `warnings` and returns null.
std::unique_ptr<AudioTrack> start_audio_track(const Backend& backend, const std::filesystem::path& dir,
                                              std::vector<RecordWarning>& warnings, AudioSource source,
                                              std::string_view file, RecordWarning code);

}  // namespace recorder

}  // namespace orv::capture
