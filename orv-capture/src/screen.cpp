// The portable side of the screen module: pacing, sizes, bitrate, display and window
// rules, and the capture thread's loop.
#include <orv/base/channel.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/screen.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace orv::capture {

namespace screen {

// The interval is in ticks of 100 ns: 60 fps gives 10,000,000 / 60 = 166,666. A rate of 0 counts
// as 1, which avoids a division by zero.
Pacing make_pacing(std::uint32_t fps) { return Pacing{10'000'000 / std::max<std::int64_t>(fps, 1)}; }

// Decides whether a frame at tick t is kept, and moves next_due. With interval 166,666 and
// next_due 1,000,000, a frame may come an eighth (20,833) early: 970,000 is refused, while 985,000
// passes and next_due becomes 1,166,666, so small jitter does not shift the grid. A frame at
// 1,200,000 is a whole interval late, so the grid restarts from it at 1,366,666 instead of letting
// a burst catch up.
bool pace(Pacing& p, std::int64_t t) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  const std::int64_t eighth = p.interval / 8;
  // The smallest value stands for no due time yet and lets the first frame through; the test keeps
  // the subtraction from running below it.
  const std::int64_t earliest = p.next_due < kMin + eighth ? kMin : p.next_due - eighth;
  if (t < earliest) return false;
  // t - next_due >= interval, without overflow.
  std::int64_t late = 0;
  const bool missed = p.next_due == kMin || __builtin_sub_overflow(t, p.next_due, &late) || late >= p.interval;
  p.next_due = missed ? t + p.interval : p.next_due + p.interval;
  return true;
}

// In microseconds, unlike the ticks of make_pacing(): 60 fps gives 16,666. Rates 0 and 1 both give
// a full second.
std::int64_t min_update_interval_us(std::uint32_t fps) { return fps < 2 ? 1'000'000 : 1'000'000 / fps; }

// Allows 0.2 bits per pixel, held between 8 and 80 Mbit/s. 1920x1080 at 60 fps gives 24,883,200;
// 640x480 at 30 fps gives 1,843,200 and is raised to 8,000,000. Working in double keeps the
// product from wrapping in 32 bits, and the clamp makes the cast back fit.
std::uint32_t bitrate_for(std::uint32_t fps, std::uint32_t width, std::uint32_t height) {
  const double bits = static_cast<double>(fps) * (static_cast<double>(width) * static_cast<double>(height)) * 0.2;
  return static_cast<std::uint32_t>(std::clamp(bits, 8'000'000.0, 80'000'000.0));
}

// Returns a view into text, so the result must not outlive the caller's string. Blank input gives
// an empty view.
std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\r\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Reads the lead byte for the number of continuation bytes n, gathers their six bits each into cp,
// then checks the range. The bytes E2 82 AC give n = 2 and cp = 0x20AC, which passes. Empty text
// is valid.
bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      n = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      n = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      n = 3;
      cp = c & 0x07;
    } else {
      return false;
    }
    for (std::size_t k = 1; k <= n; ++k) {
      // The text ends in the middle of a sequence.
      if (i + k >= text.size()) return false;
      const auto cc = static_cast<unsigned char>(text[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    constexpr std::uint32_t kMinFor[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, surrogates and values past the Unicode range. C0 AF decodes to 0x2F,
    // below the 0x80 that a two-byte form must reach, so it fails.
    if (cp < kMinFor[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
  }
  return true;
}

// Accepts just the layout whose bytes lie in memory as blue, green, red, filler: blue has the
// lowest mask and the low byte comes first. The display grabs label their pixels Bgra, or swap red
// and blue, without looking again, so they depend on this check.
Result<void> check_pixel_layout(const PixelLayout& l) {
  const bool bgrx = (l.depth == 24 || l.depth == 32) && l.bits_per_pixel == 32 && l.true_color && l.bits_per_rgb == 8 &&
                    l.red_mask == 0xFF0000 && l.green_mask == 0xFF00 && l.blue_mask == 0xFF && l.lsb_first;
  if (bgrx) return {};
  return fail(fmt::format(
      "unsupported display depth {}: only 24-bit and 32-bit TrueColor displays with 8-bit channels can be captured",
      l.depth));
}

// A monitor without an area gives nullopt and is left out of the list. An unknown refresh rate,
// passed as 0, becomes 60.
std::optional<DisplayInfo> display_info(const MonitorFacts& m) {
  if (m.width == 0 || m.height == 0) return std::nullopt;
  DisplayInfo d;
  // A name that is blank or not text (EDID bytes are not checked) gives "Display {}".
  const bool usable = !trim(m.friendly_name).empty() && valid_utf8(m.friendly_name);
  d.name = usable ? m.friendly_name : fmt::format("Display {}", m.index);
  d.index = m.index;
  d.width = m.width;
  d.height = m.height;
  d.refresh_hz = m.refresh_hz == 0 ? 60 : m.refresh_hz;
  d.x = m.x;
  d.y = m.y;
  d.primary = m.primary;
  d.id = m.id;
  return d;
}

// Makes sure a non-empty list has a primary display, then puts primaries first and the rest by
// index. If none is marked, the one at (0, 0) is chosen, else the first: index 1 at x = 1920 and
// index 2 at the origin come out as 2, 1.
std::vector<DisplayInfo> order_displays(std::vector<DisplayInfo> displays) {
  const bool any_primary = std::any_of(displays.begin(), displays.end(), [](auto& d) { return d.primary; });
  if (!any_primary && !displays.empty()) {
    auto at_origin = std::find_if(displays.begin(), displays.end(), [](auto& d) { return d.x == 0 && d.y == 0; });
    (at_origin != displays.end() ? *at_origin : displays.front()).primary = true;
  }
  std::stable_sort(displays.begin(), displays.end(), [](const DisplayInfo& a, const DisplayInfo& b) {
    if (a.primary != b.primary) return a.primary;
    return a.index < b.index;
  });
  return displays;
}

// Looks through the base block's 18-byte descriptors for the one tagged 0xFC, whose 13 text bytes
// end early at a newline. Gives an empty string when the block is short or has no such descriptor;
// the bytes are not checked as UTF-8 here, which display_info() does.
std::string edid_monitor_name(std::span<const std::uint8_t> edid) {
  if (edid.size() < 128) return {};
  // Visits offsets 54, 72, 90 and 108; the last descriptor ends at 126, within the 128 bytes
  // required above.
  for (std::size_t off = 54; off + 18 <= 126; off += 18) {
    const auto* d = edid.data() + off;
    if (d[0] == 0 && d[1] == 0 && d[2] == 0 && d[3] == 0xFC) {
      std::string name(reinterpret_cast<const char*>(d + 5), 13);
      name = name.substr(0, name.find('\n'));
      return std::string(trim(name));
    }
  }
  return {};
}

// Filters the facts down to windows worth offering. A pid of 0 means unknown: such a window is
// kept, with an empty process name, and is not compared with own_pid.
std::optional<WindowInfo> window_info(const WindowFacts& w, std::uint32_t own_pid) {
  if (!w.viewable) return std::nullopt;
  if (!w.geometry_ok) return std::nullopt;
  if (w.tool) return std::nullopt;
  if (!w.title) return std::nullopt;  // not valid UTF-8
  const std::string_view title = trim(*w.title);
  if (w.hidden || title.empty() || (w.pid != 0 && w.pid == own_pid)) return std::nullopt;
  if (w.frame_width < 64 || w.frame_height < 64) return std::nullopt;
  return WindowInfo{std::string(title), w.pid == 0 ? std::string() : w.process, w.window};
}

}  // namespace screen

// The caller must hold the shared handler's mutex. Pacing runs first, so a refused frame costs no
// encoding; the writer is opened by the first usable frame, because the size may not be known
// sooner. An error return ends the capture, while an encoder that could not start is stored in
// error instead.
Result<void> ScreenHandler::on_frame_arrived(const ScreenFrame& frame) {
  if (error) return {};
  const std::int64_t t = frame.time;
  if (pacing && !screen::pace(*pacing, t)) return {};

  if (!writer) {
    std::uint32_t w = width;
    std::uint32_t h = height;
    if (!fixed_size) {
      // The size is rounded down to even numbers: 1367x769 becomes 1366x768.
      w = frame.image.width & ~1u;
      h = frame.image.height & ~1u;
    }
    // Too small to open a writer; without a fixed size, a later, larger frame can still do it.
    if (w < 16 || h < 16) return {};
    // From here the size stays as it is, whatever size later frames have.
    fixed_size = true;
    width = w;
    height = h;
    {
      std::lock_guard lock(frame_size->mutex);
      frame_size->size = {w, h};
    }
    auto created = gpu_writer::create(output_path, w, h, fps, screen::bitrate_for(fps, w, h));
    if (!created) {
      // Stored rather than returned, so the loop goes on while the test at the top ignores later
      // frames and creation is not tried again.
      error = created.error().to_string();
      return {};
    }
    writer.emplace(std::move(*created));
  }

  std::int64_t time = 0;
  if (!writer->start) {
    // File times count from this frame, which gets time 0.
    writer->start = t;
  } else {
    time = t - *writer->start;
  }
  // Times in the file must rise, so a frame that is not later than the last one is skipped without
  // an error.
  if (time <= writer->last_time()) return {};

  auto written = writer->write_frame(frame.image, time, crop_x, crop_y);
  if (!written) return fail(std::move(written).error());
  if (*written) {
    std::int64_t unset = 0;
    // 0 means unset, so the exchange succeeds for the first written frame and leaves the cell
    // alone afterwards. Both cells hold clock ticks, not times relative to the start of the file.
    first_frame->compare_exchange_strong(unset, t);
    last_frame->store(t);
  }
  return {};
}

// The capture thread ------------------------------------------------------------

struct ScreenCapture::State {
  // Set by stop() to end the loop, and by the loop itself when it ends on a failure.
  std::atomic<bool> halt{false};
  mutable std::mutex mutex;
  std::optional<Error> result;  // guarded by mutex: set by the capture thread when it fails
  bool stopped = false;         // stop() was called (owner's thread)
};

ScreenCapture::ScreenCapture(std::shared_ptr<SharedScreenHandler> shared, std::shared_ptr<State> state,
                             std::thread thread)
    : shared_(std::move(shared)), state_(std::move(state)), thread_(std::move(thread)) {}

// Joins the thread, since destroying a joinable std::thread ends the program. An object whose
// state_ was moved away has nothing to stop.
ScreenCapture::~ScreenCapture() {
  if (state_) (void)stop();
}

// Asks the loop to halt and joins it before reading the result, so a failure in the last grab is
// included. The first call reports that failure; later calls return success, though error() still
// gives it.
Result<void> ScreenCapture::stop() {
  if (!state_ || state_->stopped) return {};
  state_->stopped = true;
  state_->halt.store(true);
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(state_->mutex);
  if (state_->result) return fail(*state_->result);
  return {};
}

std::optional<std::string> ScreenCapture::error() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mutex);
  if (state_->result) return state_->result->to_string();
  return std::nullopt;
}

namespace {

// Returns when the due tick is reached or halt is set, so the caller has to test halt again. Ticks
// are multiplied by 100 to get nanoseconds.
void sleep_until_tick(std::int64_t due, const std::atomic<bool>& halt) {
  // Sleeps in slices so that a halt is seen within 50 ms.
  constexpr std::int64_t kSlice = 500'000;
  for (;;) {
    const std::int64_t left = due - clock::now();
    if (left <= 0 || halt.load()) return;
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(left, kSlice) * 100));
  }
}

// Reads the handler's writer, so the caller must hold the shared mutex.
std::uint64_t frames_written(const ScreenHandler& h) {
  return h.writer ? static_cast<std::uint64_t>(h.writer->frames_written()) : 0;
}

// Grabs a frame when it is due, passes it to the handler and works out the next due time, until
// halted or failed. Grabbing and sleeping happen without the shared mutex, so the track's methods
// are held up for no longer than one frame's handling.
void capture_loop(FrameSource& source, SharedScreenHandler& shared, ScreenCapture::State& state,
                  const screen::FailureHandler& on_failure) {
  std::int64_t interval = 0;
  {
    std::lock_guard lock(shared.mutex);
    interval = screen::make_pacing(shared.handler.fps).interval;
  }
  std::optional<Error> failure;
  std::uint64_t frames = 0;  // written when the capture failed
  bool writer_failure_told = false;
  std::int64_t due = clock::now();
  while (!state.halt.load()) {
    sleep_until_tick(due, state.halt);
    if (state.halt.load()) break;
    auto grabbed = source.grab();
    if (!grabbed) {
      std::lock_guard lock(shared.mutex);
      frames = frames_written(shared.handler);
      failure = std::move(grabbed).error();
      break;
    }
    if (!*grabbed) {
      due = clock::now() + interval;  // dropped: try again one interval later
      continue;
    }
    std::optional<std::string> writer_error;
    {
      std::lock_guard lock(shared.mutex);
      auto handled = shared.handler.on_frame_arrived(**grabbed);
      if (!handled) {
        frames = frames_written(shared.handler);
        failure = std::move(handled).error();
        break;
      }
      const std::int64_t t = (*grabbed)->time;
      // With pacing, waking at the grid's own due time means the next grab is one that pace()
      // accepts.
      due = shared.handler.pacing ? shared.handler.pacing->next_due : t + interval;
      // A frame the handler ignored (its writer could not be created) leaves the grid where
      // it was: wait one interval rather than grab again at once.
      if (due <= t) due = t + interval;
      // Copied out so that the callback runs without the shared mutex and may call methods that
      // take it.
      if (shared.handler.error && !writer_failure_told) writer_error = shared.handler.error;
    }
    if (writer_error && on_failure) {
      on_failure(Error(fmt::format("video encoder could not start: {}", *writer_error)), 0);
      writer_failure_told = true;
    }
  }
  state.halt.store(true);
  if (!failure) return;
  {
    std::lock_guard lock(state.mutex);
    // Stored before the callback and under a lock that is released first, so error() called from
    // the callback already sees the failure. The callback runs on this thread and must not call
    // stop(), which would join the thread to itself.
    state.result = *failure;
  }
  if (on_failure) on_failure(*failure, frames);
}

}  // namespace

namespace screen {

// Opens the source on the capture thread and waits for the outcome, so the caller gets an opening
// failure as the return value and a ScreenCapture exists just for a source that opened. The
// handler is in place before the thread starts, so filling it needs no lock.
Result<ScreenCapture> start_capture(SourceOpener open, ScreenHandler handler, FailureHandler on_failure) {
  auto shared = std::make_shared<SharedScreenHandler>();
  shared->handler = std::move(handler);
  auto state = std::make_shared<ScreenCapture::State>();
  auto [report_tx, report_rx] = orv::bounded_channel<std::optional<Error>>(1);
  std::thread thread(
      [open = std::move(open), shared, state, tx = std::move(report_tx), on_failure = std::move(on_failure)]() mutable {
        auto source = open();
        if (!source) {
          tx.send(std::move(source).error());
          return;
        }
        tx.send(std::nullopt);
        tx.reset();
        capture_loop(**source, *shared, *state, on_failure);
      });
  auto report = report_rx.recv();
  // An empty inner value means the source opened. An empty outer one means the channel closed
  // without a report. In both failing cases the thread is about to end, so it is joined before
  // returning.
  if (!report || *report) {
    thread.join();
    return fail(report && *report ? std::move(**report) : Error("capture thread ended"));
  }
  return ScreenCapture(std::move(shared), std::move(state), std::move(thread));
}

// The item is copied into the opener because that runs on the capture thread.
Result<ScreenCapture> start_capture(const CaptureItem& item, ScreenHandler handler, FailureHandler on_failure) {
  return start_capture([item] { return open_source(item); }, std::move(handler), std::move(on_failure));
}

}  // namespace screen

}  // namespace orv::capture
