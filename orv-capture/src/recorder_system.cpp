// The recorder's tracks over the real capture modules.
#include <orv/base/log.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/input.hpp>
#include <orv/capture/recorder.hpp>
#include <orv/capture/screen.hpp>

#include <fmt/format.h>

namespace orv::capture::recorder {

namespace {

// An empty capture_ marks the track as stopped, and the methods test it before they touch the
// capture.
class AudioCaptureTrack final : public AudioTrack {
 public:
  explicit AudioCaptureTrack(AudioCapture capture) : capture_(std::move(capture)) {}

  // Gives the second value of the capture's result. capture_ is emptied before the result is
  // checked, so a failed stop is final too: calling again gives "already stopped", not a retry.
  // Read error() before this, since it has nothing to report once capture_ is empty.
  Result<std::int64_t> stop() override {
    if (!capture_) return orv::fail("already stopped");
    auto r = std::move(*capture_).stop();
    capture_.reset();
    if (!r) return std::unexpected(std::move(r.error()));
    return r->second;
  }
  std::optional<std::string> error() const override { return capture_ ? capture_->error() : std::nullopt; }
  float take_level() override { return capture_ ? capture_->take_level() : 0.0f; }

 private:
  std::optional<AudioCapture> capture_;
};

// Works in two steps: drain() ends the capture and keeps its events, then to_input_log() converts
// them. The events stay here, so the log can be built again with another origin.
class InputCaptureTrack final : public InputTrack {
 public:
  explicit InputCaptureTrack(InputCapture capture) : capture_(std::move(capture)) {}

  // A second call returns at once and leaves the events of the first in place.
  void drain() override {
    if (!capture_) return;
    events_ = std::move(*capture_).drain();
    capture_.reset();
  }
  // Until drain() has run events_ is empty, so the log would be built from no events.
  core::InputLog to_input_log(std::int64_t first_frame, std::int32_t origin_x, std::int32_t origin_y) const override {
    return input::to_input_log(events_, first_frame, origin_x, origin_y);
  }

 private:
  std::optional<InputCapture> capture_;  // released unstopped: it stops and drops its events
  std::vector<InputEvent> events_;
};

// Keeps the output path beside the writer, so that kept_until() can still inspect the file once
// finish() has used the writer up.
class GpuVideoWriter final : public VideoWriter {
 public:
  GpuVideoWriter(GpuWriter writer, std::filesystem::path path) : writer_(std::move(writer)), path_(std::move(path)) {}

  // Empties writer_ before finishing, so the writer is spent whether or not this succeeds. A later
  // finish() or finalize() gets the error above.
  Result<void> finish(bool has_first_frame, std::int64_t stop_tick) override {
    if (!writer_) return orv::fail("writer already finished");
    auto w = std::move(*writer_);
    writer_.reset();
    return std::move(w).finish(has_first_frame, stop_tick);
  }
  Result<void> finalize() override { return finish(false, 0); }
  std::optional<std::int64_t> kept_until() const override {
    return gpu_writer::last_whole_frame(path_).value_or(-1);  // a file without a whole frame plays nothing
  }

 private:
  std::optional<GpuWriter> writer_;
  std::filesystem::path path_;
};

// Joins two sources of state: capture_ knows whether its thread failed, and the shared handler,
// which that thread changes for each frame, holds the writer. Access to shared.handler therefore
// takes shared.mutex.
class ScreenCaptureTrack final : public ScreenTrack {
 public:
  explicit ScreenCaptureTrack(ScreenCapture capture) : capture_(std::move(capture)) {}

  Result<void> stop() override { return capture_.stop(); }

  // Hands over the writer and the encoder's start error, leaving both empty in the handler. Call
  // stop() first: on_frame_arrived() opens a writer when it finds none, so a frame arriving after
  // this would create one again at the same path. The writer is null when no frame got as far as
  // opening one, or when it was already taken.
  std::pair<std::unique_ptr<VideoWriter>, std::optional<std::string>> take_writer() override {
    auto& shared = *capture_.handler();
    std::lock_guard lock(shared.mutex);
    std::unique_ptr<VideoWriter> writer;
    if (shared.handler.writer)
      writer = std::make_unique<GpuVideoWriter>(std::move(*shared.handler.writer), shared.handler.output_path);
    shared.handler.writer.reset();
    auto error = std::move(shared.handler.error);
    shared.handler.error.reset();
    return {std::move(writer), std::move(error)};
  }

  // Asks the live writer, so the count reads 0 before the first usable frame and again after
  // take_writer().
  std::uint64_t frames_written() const override {
    auto& shared = *capture_.handler();
    std::lock_guard lock(shared.mutex);
    return shared.handler.writer ? static_cast<std::uint64_t>(shared.handler.writer->frames_written()) : 0;
  }

  std::uint64_t frames_dropped() const override {
    auto& shared = *capture_.handler();
    std::lock_guard lock(shared.mutex);
    return shared.handler.writer ? static_cast<std::uint64_t>(shared.handler.writer->frames_dropped()) : 0;
  }

  // A failure of the capture itself goes before an encoder that could not start. capture_.error()
  // has released its own lock by the time shared.mutex is taken, so the two are not held together.
  std::optional<std::string> error() const override {
    if (auto e = capture_.error()) return e;
    auto& shared = *capture_.handler();
    std::lock_guard lock(shared.mutex);
    if (shared.handler.error) return fmt::format("video encoder could not start: {}", *shared.handler.error);
    return std::nullopt;
  }

 private:
  ScreenCapture capture_;
};

// Turns the request into a handler and starts the capture thread. The cells are the way back:
// on_frame_arrived() writes the frame size and the first and last frame times into them.
Result<std::unique_ptr<ScreenTrack>> start_screen(ScreenStart st) {
  ScreenHandler h;
  if (st.pacing_interval) h.pacing = Pacing{*st.pacing_interval};
  h.output_path = std::move(st.output_path);
  h.frame_size = st.cells.frame_size;
  h.first_frame = st.cells.first_frame;
  h.last_frame = st.cells.last_frame;
  h.crop_x = st.crop_x;
  h.crop_y = st.crop_y;
  h.fixed_size = st.fixed_size;
  // Taken as given when fixed_size is set; otherwise the first usable frame's size replaces both.
  h.width = st.size.first;
  h.height = st.size.second;
  h.fps = st.fps;
  CaptureItem item;
  if (const auto* display = std::get_if<DisplayInfo>(&st.item)) {
    item.kind = CaptureItem::Kind::Display;
    item.display = *display;
  } else {
    item.kind = CaptureItem::Kind::Window;
    item.window = std::get<std::uint32_t>(st.item);
  }
  // Told on the capture thread as soon as the capture fails, not only at stop.
  auto on_failure = [](const Error& error, std::uint64_t frames) {
    orv::log::get("orv_capture::recorder").warn("screen capture failed after {} frames: {}", frames, error.to_string());
  };
  ORV_TRY(capture, screen::start_capture(item, std::move(h), on_failure));
  return std::make_unique<ScreenCaptureTrack>(std::move(capture));
}

// Lists the displays anew and matches the wanted one against them. On failure the message names
// the id, or the index when the wanted display has no id.
Result<DisplayInfo> find_monitor(const DisplayInfo& wanted) {
  ORV_TRY(displays, screen::list_displays());
  if (auto found = find_display(displays, wanted)) return *found;
  if (!wanted.id.empty()) return orv::fail(fmt::format("no monitor named {}", wanted.id));
  return orv::fail(fmt::format("no monitor {}", wanted.index));
}

}  // namespace

// Built once, on the first call; C++ makes other threads wait for that initialisation. The start
// functions return a failure through ORV_TRY before a track is made, so a track wraps a capture
// that did start.
const Backend& system_backend() {
  static const Backend backend = [] {
    Backend b;
    b.start_input = []() -> Result<std::unique_ptr<InputTrack>> {
      ORV_TRY(capture, input::start());
      return std::make_unique<InputCaptureTrack>(std::move(capture));
    };
    b.start_audio = [](AudioSource source, const std::filesystem::path& path) -> Result<std::unique_ptr<AudioTrack>> {
      ORV_TRY(capture, AudioCapture::start(std::move(source), path));
      return std::make_unique<AudioCaptureTrack>(std::move(capture));
    };
    b.capture_caps = screen::capture_caps;
    b.find_monitor = find_monitor;
    b.window_origin = screen::window_origin;
    b.start_screen = start_screen;
    return b;
  }();
  return backend;
}

}  // namespace orv::capture::recorder
