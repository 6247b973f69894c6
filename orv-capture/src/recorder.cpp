/*
 * Runs a take from start to finish: start() brings up input, audio, camera and finally the screen
 * capture through a Backend, and stop() shuts them down and describes the finished files. A
 * RecorderSession holds everything that is running, and end_tracks() releases it. The tick of the
 * first screen frame is the zero point for the offsets, the input log and the duration; it travels
 * through shared atomic cells, where 0 means that no frame has come yet. Audio and camera failures
 * only add warnings, while a failure of the folder, input, display or screen capture ends the
 * start. cancel() stops everything and deletes the take folder.
 */
#include <orv/base/log.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/recorder.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace orv::capture {

namespace {

namespace fs = std::filesystem;

spdlog::logger& logger() { return orv::log::get("orv_capture::recorder"); }

// Negative when the tick lies before the first frame, which is normal for audio and camera, as
// they are started ahead of the screen.
double offset_seconds(std::int64_t tick, std::int64_t first_frame) {
  return static_cast<double>(tick - first_frame) / static_cast<double>(clock::kTicksPerSecond);
}

}  // namespace

// Ends the tracks this session still runs before taking over the other's. Without the self test, a
// self-assignment would end its own take.
RecorderSession& RecorderSession::operator=(RecorderSession&& o) noexcept {
  if (this == &o) return *this;
  end_tracks();
  mic = std::move(o.mic);
  system = std::move(o.system);
  input = std::move(o.input);
  source_name = std::move(o.source_name);
  warnings = std::move(o.warnings);
  options = std::move(o.options);
  cells = std::move(o.cells);
  capture = std::move(o.capture);
  camera = std::move(o.camera);
  started_at = o.started_at;
  origin_x = o.origin_x;
  origin_y = o.origin_y;
  return *this;
}

// Each member is emptied once it is stopped, so a second call finds nothing to do. Results are
// dropped because nobody is left to report them to.
void RecorderSession::end_tracks() noexcept {
  if (capture) {
    (void)capture->stop();
    // The writer is taken only after stop(), when the capture has finished with it.
    auto [writer, error] = capture->take_writer();
    if (writer) (void)writer->finalize();  // every frame written stays in the file
    capture.reset();
  }
  input.reset();
  if (camera) {
    (void)camera->stop_recording();
    camera.reset();
  }
  if (mic) (void)mic->stop();
  mic.reset();
  if (system) (void)system->stop();
  system.reset();
}

namespace recorder {

// An id, when given, decides alone: if no display has it, the index is not tried. Without an id
// the index is used, and index 0 counts as unset and matches nothing. The result points into
// displays, so it is valid only while that vector is left unchanged.
const DisplayInfo* find_display(const std::vector<DisplayInfo>& displays, const DisplayInfo& wanted) {
  for (const auto& d : displays) {
    if (wanted.id.empty() ? (wanted.index != 0 && d.index == wanted.index) : d.id == wanted.id) return &d;
  }
  return nullptr;
}

Geometry geometry(const DisplayInfo& display, const CaptureSource& source,
                  std::optional<std::pair<std::int32_t, std::int32_t>> window_origin) {
  Geometry g;
  if (std::holds_alternative<CaptureSource::Display>(source.value)) {
    // Clearing the lowest bit rounds down to an even size: 1367 becomes 1366.
    g.size = FrameSize{display.width & ~1u, display.height & ~1u};
    g.origin_x = display.x;
    g.origin_y = display.y;
    g.fixed_size = true;
    g.source_name = display.name;
  } else if (const auto* area = std::get_if<CaptureSource::Area>(&source.value)) {
    // Each axis: the origin stays 16 pixels inside the display, the side at least 16 and even.
    auto axis = [](std::uint32_t side, std::uint32_t pos, std::uint32_t len) {
      // With side 1920, pos 1910 and len 300, the largest origin is 1904, so crop is 1904 and the
      // size is min(300, 16) = 16. With pos 100 and len 301 the crop stays 100 and the size is
      // rounded down to 300. As crop never exceeds side, the subtraction below cannot wrap around.
      const std::uint32_t largest = side > 16 ? side - 16 : 0;
      const std::uint32_t crop = std::min(pos, largest);
      std::uint32_t size = std::min(len, side - crop);
      size = std::max<std::uint32_t>(size, 16) & ~1u;
      return std::pair{crop, size};
    };
    auto [cx, w] = axis(display.width, area->x, area->w);
    auto [cy, h] = axis(display.height, area->y, area->h);
    g.size = FrameSize{w, h};
    g.crop_x = cx;
    g.crop_y = cy;
    // The crop is relative to the display, while the origin is in desktop coordinates like the
    // input events, so the display's own position is added.
    g.origin_x = display.x + static_cast<std::int32_t>(cx);
    g.origin_y = display.y + static_cast<std::int32_t>(cy);
    g.fixed_size = true;
    g.source_name = fmt::format("{} area {} \u00d7 {}", display.name, w, h);
  } else {
    // No size is set for a window; stop() reads the final one from the shared frame size cell.
    // Without a known position the origin keeps its default.
    const auto& window = std::get<CaptureSource::Window>(source.value);
    if (window_origin) {
      g.origin_x = window_origin->first;
      g.origin_y = window_origin->second;
    }
    g.source_name = window.title;
  }
  return g;
}

// Ticks between two frames; 0 fps is treated as 1 to avoid dividing by zero.
std::int64_t pacing_interval(std::uint32_t fps) { return clock::kTicksPerSecond / std::max<std::uint32_t>(fps, 1); }

// Computed in whole microseconds and rounded down: 60 fps gives 16'666 µs, so 16'666'000 ns. Being
// slightly short, the interval does not hold back frames that arrive on time. 0 and 1 fps both
// give one second.
std::int64_t min_update_interval_ns(std::uint32_t fps) {
  if (fps < 2) return 1'000'000'000;
  return static_cast<std::int64_t>(1'000'000 / fps) * 1000;
}

// Only one warning can be shown. A loss during the take outranks those from the start, of which
// the earliest wins.
std::uint8_t pick_warning(bool mic_lost, bool camera_failed, std::span<const RecordWarning> warnings) {
  if (mic_lost) return static_cast<std::uint8_t>(RecordWarning::MicLost);
  if (camera_failed) return static_cast<std::uint8_t>(RecordWarning::Camera);
  if (!warnings.empty()) return static_cast<std::uint8_t>(warnings.front());
  return kNoWarning;
}

std::unique_ptr<AudioTrack> start_audio_track(const Backend& backend, const fs::path& dir,
                                              std::vector<RecordWarning>& warnings, AudioSource source,
                                              std::string_view file, RecordWarning code) {
  auto track = backend.start_audio(std::move(source), dir / file);
  // Null tells the caller to go on without this track; the reason is logged and the code is kept
  // for warning().
  if (!track) {
    logger().warn("{}: {}", file, track.error().to_string());
    warnings.push_back(code);
    return nullptr;
  }
  return std::move(*track);
}

Result<RecorderSession> start(RecorderOptions options) { return start(std::move(options), system_backend()); }

Result<RecorderSession> start(RecorderOptions options, const Backend& backend) {
  // 1. The take folder.
  std::error_code ec;
  // A folder that already exists is no error here.
  fs::create_directories(options.output_dir, ec);
  if (ec || !fs::is_directory(options.output_dir)) {
    Error err(ec ? ec.message() : std::string("not a directory"));
    return std::unexpected(std::move(err).add_context("create project folder"));
  }
  const fs::path dir = options.output_dir;

  // 2. Input; its error ends the start as it is.
  ORV_TRY(input, backend.start_input());

  // Created once input runs; from here on it holds each started part, so that an early return can
  // release them.
  RecorderSession s;
  s.input = std::move(input);

  // 4, 5. Audio tracks; a failure becomes a warning.
  if (options.mic.enabled) {
    s.mic = start_audio_track(backend, dir, s.warnings, AudioSource::Mic{options.mic.device}, "mic.wav",
                              RecordWarning::NoMic);
  }
  if (options.system_audio) {
    s.system =
        start_audio_track(backend, dir, s.warnings, AudioSource::System{}, "system.wav", RecordWarning::NoSystem);
  }

  // 6. The lent camera.
  if (options.camera) {
    if (auto r = options.camera->start_recording(dir / "camera.mp4"); !r) {
      logger().warn("{}", r.error().to_string());
      s.warnings.push_back(RecordWarning::Camera);
    } else {
      // Set only once recording has begun, so a non-null s.camera means there is a recording to
      // stop; stop(), cancel() and warning() rely on that.
      s.camera = options.camera;
    }
  }

  // 7, 8. Shared cells and the geometry of the source.
  std::optional<std::pair<std::int32_t, std::int32_t>> window_origin;
  // Points into options, so options must not be moved away until the capture item has been chosen
  // below.
  const auto* window = std::get_if<CaptureSource::Window>(&options.source.value);
  if (window) window_origin = backend.window_origin(window->hwnd);
  Geometry g = geometry(options.display, options.source, window_origin);
  // Shared with the capture through st.cells, so stop() can still read the ticks after the capture
  // object is gone.
  s.cells.first_frame = std::make_shared<std::atomic<std::int64_t>>(0);
  s.cells.last_frame = std::make_shared<std::atomic<std::int64_t>>(0);
  s.cells.frame_size = std::make_shared<FrameSizeCell>();
  s.cells.frame_size->size = g.size;
  s.source_name = g.source_name;
  s.origin_x = g.origin_x;
  s.origin_y = g.origin_y;

  // 9 - 12. Capture settings and pacing.
  const CaptureCaps caps = backend.capture_caps();
  ScreenStart st;
  st.output_path = dir / "screen.mp4";
  st.fps = options.fps;
  // Exactly one of the two is set: either the backend limits the update rate itself, in
  // nanoseconds, or frames are paced in clock ticks.
  if (caps.min_update_interval) {
    st.min_update_interval_ns = min_update_interval_ns(options.fps);
  } else {
    st.pacing_interval = pacing_interval(options.fps);
  }
  st.remove_border = caps.border_removable;
  st.crop_x = g.crop_x;
  st.crop_y = g.crop_y;
  st.fixed_size = g.fixed_size;
  st.size = g.size;
  st.cells = s.cells;

  // 13. The capture item. A failure from here on releases what was started (the
  // session's destructor); the folder stays.
  if (window) {
    st.item = window->hwnd;
  } else {
    auto monitor = backend.find_monitor(options.display);
    if (!monitor) {
      s.options = std::move(options);
      return std::unexpected(std::move(monitor.error()).add_context("display not found"));
    }
    st.item = *monitor;
  }

  // 14. The screen capture, last.
  auto capture = backend.start_screen(std::move(st));
  s.options = std::move(options);
  if (!capture) return orv::fail(fmt::format("could not start screen capture: {}", capture.error().to_string()));
  s.capture = std::move(*capture);

  // 15.
  s.started_at = clock::now();
  logger().info("starting capture: {}", s.source_name);
  return s;
}

Result<CapturedRecording> stop(RecorderSession s) {
  // Whatever is left in `s` when this returns early is released by its destructor.
  const std::int64_t stop_tick = clock::now();
  logger().info("stop recording requested");
  auto capture = std::move(s.capture);
  if (!capture) return orv::fail("already stopped");

  // The capture thread's failure (it ended the capture during the take) no longer ends
  // the stop: every file is completed and the take keeps what was written.
  const auto stopped = capture->stop();
  auto [writer, writer_error] = capture->take_writer();
  // The capture is gone before the cells are read, so the ticks loaded from here on are final.
  capture.reset();
  const std::int64_t first = s.cells.first_frame->load();
  Result<void> finished;
  std::optional<std::int64_t> kept_until;  // after a failure: the last frame in the file
  // There may be no writer, for example when the encoder could not start; writer_error then
  // carries the reason.
  if (writer) {
    // No repeat of the last frame after a failure: the video ends where the capture did.
    finished = writer->finish(first != 0 && stopped.has_value(), stop_tick);
    // A write that failed part-way (a full disk) may have lost frames the capture accepted,
    // whether or not the finish itself then succeeded.
    if (!finished || !stopped) kept_until = writer->kept_until();
    writer.reset();
  }

  auto input = std::move(s.input);
  // Collects the queued events now; they are converted further down, once the first frame's tick
  // is known to be valid.
  if (input) input->drain();
  // Without a first frame nothing can be placed in time. The most basic cause is reported first:
  // the capture, then the encoder, then finishing the file.
  if (first == 0) {
    if (!stopped) return orv::fail(fmt::format("stopping capture failed: {}", stopped.error().to_string()));
    if (writer_error) return orv::fail(fmt::format("video encoder could not start: {}", *writer_error));
    if (!finished) return orv::fail(fmt::format("finishing video failed: {}", finished.error().to_string()));
    return orv::fail("no frames were captured");
  }
  // kept_until counts from the first frame, so a negative value means that not even that one is
  // whole in the file.
  if (kept_until && *kept_until < 0) {
    // The disk filled before the first frame reached the file whole: no video plays.
    const std::string why = !stopped ? stopped.error().to_string() : finished.error().to_string();
    return orv::fail(fmt::format("no frame reached screen.mp4: {}", why));
  }
  if (!stopped)
    logger().warn("the take keeps what was captured until the capture failed: {}", stopped.error().to_string());
  if (!finished) logger().warn("finishing video failed: {}", finished.error().to_string());

  CapturedRecording out;
  if (auto mic = std::move(s.mic)) {
    auto r = mic->stop();
    // A tick of 0 means the track delivered nothing, so it is left out of the result.
    if (r && *r != 0) {
      out.mic_file = "mic.wav";
      out.mic_offset = offset_seconds(*r, first);
    }
  }
  if (auto system = std::move(s.system)) {
    auto r = system->stop();
    if (r && *r != 0) {
      out.system_file = "system.wav";
      out.system_offset = offset_seconds(*r, first);
    }
  }
  if (auto camera = std::move(s.camera)) {
    if (auto rec = camera->stop_recording()) {
      out.camera_file = "camera.mp4";
      out.camera_offset = offset_seconds(rec->first_tick, first);
      out.camera_size = FrameSize{rec->width, rec->height};
    }
  }
  if (input) out.input = input->to_input_log(first, s.origin_x, s.origin_y);
  {
    // The size is guarded by its own mutex because, unlike the ticks, it is not atomic.
    std::lock_guard lock(s.cells.frame_size->mutex);
    out.size = s.cells.frame_size->size;
  }
  std::int64_t last = s.cells.last_frame->load();
  // With first 1000, last 5000 and stop_tick 5200, a normal stop ends at 5200 and lasts 4200
  // ticks. If finishing failed with kept_until 3000, the end drops to min(5200, 4000) = 4000,
  // which is 3000 ticks.
  if (stopped) last = std::max(last, stop_tick);  // finish repeated the last frame at the stop
  // A file cut short (a full disk) ends at its last whole frame, not at the last one accepted.
  if (kept_until) last = std::min(last, first + *kept_until);
  out.duration = offset_seconds(last, first);
  out.output_dir = s.options.output_dir;
  out.source_name = s.source_name;
  out.fps = s.options.fps;
  return out;
}

// Every part that writes into the folder is stopped before the folder is removed, so no file is
// still being written while it is deleted. Errors are ignored throughout.
void cancel(RecorderSession s) {
  if (auto capture = std::move(s.capture)) {
    (void)capture->stop();
    auto [writer, error] = capture->take_writer();
    if (writer) (void)writer->finalize();
  }
  s.input.reset();
  if (auto camera = std::move(s.camera)) (void)camera->stop_recording();
  if (auto mic = std::move(s.mic)) (void)mic->stop();
  if (auto system = std::move(s.system)) (void)system->stop();
  std::error_code ec;
  // Removes the folder with everything in it, including files that were there before the take.
  fs::remove_all(s.options.output_dir, ec);
}

// Reads the live state of the tracks, so the answer can change during a take. A microphone that
// never started is not "lost": s.mic is null then, and its NoMic code is already in s.warnings.
std::uint8_t warning(const RecorderSession& s) {
  const bool mic_lost = s.mic && s.mic->error().has_value();
  const bool camera_failed = s.camera && s.camera->error().has_value();
  return pick_warning(mic_lost, camera_failed, s.warnings);
}

}  // namespace recorder

}  // namespace orv::capture
