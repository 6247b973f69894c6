/*
 * Runs one camera on a thread of its own and hands its frames to two consumers: an optional
 * recording and a small RGBA preview. CameraCapture::open starts that thread and waits for its
 * single report, a frame size or an error. From then on each loop turn asks the device or the test
 * pattern for one packed NV12 frame and passes it through writer_step, then preview_step. The
 * handle and the thread meet in CameraShared, where separate mutexes cover the writer, the preview
 * frame and the error status. Recording starts and stops by swapping the writer in or out while
 * the thread keeps running.
 */
#include <orv/base/channel.hpp>
#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/clock.hpp>
#include <orv/capture/gpu_writer.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "camera_backend.hpp"

namespace orv::capture {

namespace {

spdlog::logger& logger() { return orv::log::get("orv_capture::camera"); }

// Only the presence of the variable counts: ORV_FAKE_CAMERA=0 turns the test camera on as well.
bool fake_camera_enabled() { return std::getenv("ORV_FAKE_CAMERA") != nullptr; }

}  // namespace

// One open camera.mp4.
struct CameraWriter {
  std::optional<std::int64_t> first_tick;  // tick of the first written frame
  // Optional so that a CameraWriter can be built before its encoder is moved in; start_recording
  // fills it before the writer is published, and writer_step relies on that.
  std::optional<GpuWriter> encoder;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::int64_t last_written = -1;  // 100-ns units from the first frame
};

// State shared by the handle and `orv-camera`. Lock order: writer_mutex, then status_mutex.
struct CameraShared {
  mutable std::mutex status_mutex;
  std::optional<CameraError> status;  // guarded by status_mutex

  std::mutex writer_mutex;
  // Engaged means a recording is running; writer_step does nothing while it is empty.
  std::optional<CameraWriter> writer;  // guarded by writer_mutex

  mutable std::mutex frame_mutex;
  std::optional<CameraFrame> frame;  // guarded by frame_mutex

  // Set once by the handle's destructor and read at the end of each loop turn, so the turn under
  // way still completes.
  std::atomic<bool> stop{false};
};

// Quotes and backslashes in the text are escaped, so the text a"b comes out as Other("a\"b"). The
// other kinds print their bare name and drop the text.
std::string CameraError::debug_string() const {
  switch (kind) {
    case CameraErrorKind::Denied:
      return "Denied";
    case CameraErrorKind::Busy:
      return "Busy";
    case CameraErrorKind::Missing:
      return "Missing";
    case CameraErrorKind::Other:
      break;
  }
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return "Other(" + quoted + "\")";
}

namespace camera {

// Lower is better, and nullopt means the format has no size and can't be used. With a target of
// 720, 1280x720 at 30 fps scores 0, 640x480 scores 10 * 240 = 2400 and 1920x1080 scores 30 * 360 =
// 10800, so a somewhat smaller picture beats a larger one.
std::optional<std::int64_t> format_score(const NativeFormat& f, std::uint32_t target_height) {
  if (!f.size) return std::nullopt;
  auto [w, h] = *f.size;
  double fps = 30.0;
  if (f.rate) {
    auto [num, den] = *f.rate;
    // A zero denominator counts as 1, which keeps the division finite: 30/0 is read as 30 fps.
    fps = static_cast<double>(num) / static_cast<double>(den == 0 ? 1 : den);
  }
  std::int64_t hh = h, t = target_height;
  std::int64_t score = (hh > t ? 30 : 10) * std::abs(hh - t);
  // Shapes narrower than 4:3 cost 500. 640x480 is exactly 4:3 (1920 against 1920) and pays
  // nothing; 1280x1024 (3840 against 4096) pays.
  if (static_cast<std::uint32_t>(w * 3u) < static_cast<std::uint32_t>(h * 4u)) score += 500;
  // Large enough to outweigh ordinary size differences, so a slow format wins only when the
  // quicker ones are absent or very far from the target height.
  if (fps < 23.0) score += 100'000;
  // A mild pull towards 30 fps: 60 fps adds 60, while 29.97 fps adds trunc(0.06) = 0.
  score += static_cast<std::int64_t>(std::trunc(2.0 * std::fabs(fps - 30.0)));
  return score;
}

std::optional<std::size_t> choose_format(std::span<const NativeFormat> formats, std::uint32_t target_height) {
  std::optional<std::size_t> best;
  std::int64_t best_score = 0;
  for (std::size_t i = 0; i < formats.size(); ++i) {
    auto s = format_score(formats[i], target_height);
    if (!s) continue;
    // The strict comparison keeps the earliest of equal scores, so the order in which the device
    // lists its formats breaks ties.
    if (!best || *s < best_score) {
      best = i;
      best_score = *s;
    }
  }
  return best;
}

// Copies the top left w x h part of an aw x ah NV12 buffer into tightly packed rows. `out` must
// hold w * h * 3 / 2 bytes, with w and h even.
void pack_nv12(std::span<const std::uint8_t> src, std::uint32_t aw, std::uint32_t ah, std::uint32_t w, std::uint32_t h,
               std::span<std::uint8_t> out) {
  const std::size_t len = src.size();
  // The row pitch is worked out from the buffer length, since NV12 takes 1.5 bytes per pixel of
  // pitch. For 720 rows and 1451520 bytes it is 967680 / 720 = 1344, even if aw is 1280. A short
  // buffer would give too small a pitch, so aw is the lower bound.
  const std::size_t pitch = std::max<std::size_t>(aw, (2 * len / 3) / std::max<std::uint32_t>(ah, 1));
  auto copy_row = [&](std::size_t from, std::uint8_t* to) {
    // A row that would run past the source is filled with 128 instead, so a truncated buffer gives
    // grey rows and no read beyond its end.
    if (from + w > len) {
      std::memset(to, 128, w);
    } else {
      std::memcpy(to, src.data() + from, w);
    }
  };
  for (std::uint32_t r = 0; r < h; ++r) copy_row(r * pitch, out.data() + std::size_t{r} * w);
  std::uint8_t* chroma = out.data() + std::size_t{w} * h;
  // Chroma starts after all ah rows of the source, not after the h rows that are kept.
  for (std::uint32_t i = 0; i < h / 2; ++i) copy_row((std::size_t{ah} + i) * pitch, chroma + std::size_t{i} * w);
}

// Converts limited-range video levels with rounded BT.709 factors. Luma 16 with neutral chroma 128
// gives 0, and luma 235 gives 219 * 1.164 = 254.9, cut to 254. Clamping comes before the cast
// because converting an out-of-range float to a byte is undefined.
std::array<std::uint8_t, 4> yuv_to_rgba(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const float yy = (static_cast<float>(y) - 16.0f) * 1.164f;
  const float uu = static_cast<float>(u) - 128.0f;
  const float vv = static_cast<float>(v) - 128.0f;
  auto byte = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
  return {byte(yy + 1.79f * vv), byte(yy - 0.21f * uu - 0.53f * vv), byte(yy + 2.11f * uu), 255};
}

// Keeps the aspect ratio and doesn't enlarge: a frame narrower than kPreviewMaxWidth keeps its
// size. The product is taken in 64 bits so it can't wrap, and the height is at least 1, also for
// an empty input.
std::pair<std::uint32_t, std::uint32_t> preview_size(std::uint32_t w, std::uint32_t h) {
  std::uint32_t pw = std::min(w, kPreviewMaxWidth);
  std::uint32_t ph = w == 0 ? 1 : static_cast<std::uint32_t>(std::uint64_t{h} * pw / w);
  return {pw, std::max<std::uint32_t>(ph, 1)};
}

// Picks the nearest source pixel for each preview pixel, without filtering. It expects tightly
// packed NV12 with even w and h, as the chroma lookup reads whole U and V pairs.
CameraFrame make_preview(std::span<const std::uint8_t> nv12, std::uint32_t w, std::uint32_t h, std::uint64_t seq) {
  auto [pw, ph] = preview_size(w, h);
  CameraFrame f;
  f.width = pw;
  f.height = ph;
  f.seq = seq;
  f.rgba.resize(std::size_t{pw} * ph * 4);
  const std::uint8_t* chroma = nv12.data() + std::size_t{w} * h;
  std::uint8_t* out = f.rgba.data();
  for (std::uint32_t y = 0; y < ph; ++y) {
    const std::size_t sy = std::uint64_t{y} * h / ph;
    const std::uint8_t* luma_row = nv12.data() + sy * w;
    const std::uint8_t* chroma_row = chroma + (sy / 2) * w;
    for (std::uint32_t x = 0; x < pw; ++x) {
      const std::size_t sx = std::uint64_t{x} * w / pw;
      // U and V alternate in a chroma row, one pair for two luma columns. Clearing the low bit
      // finds the U byte: column 5 uses bytes 4 and 5.
      const std::size_t cx = sx & ~std::size_t{1};
      auto px = yuv_to_rgba(luma_row[sx], chroma_row[cx], chroma_row[cx + 1]);
      std::memcpy(out, px.data(), 4);
      out += 4;
    }
  }
  return f;
}

// The box moves from the left edge towards the right over 120 frames, four seconds at 30 fps, then
// jumps back. At i = 60 it is half way.
std::uint32_t test_box_x(std::uint64_t i) { return static_cast<std::uint32_t>((kTestWidth - 200) * (i % 120) / 120); }

void draw_test_pattern(std::uint64_t i, std::span<std::uint8_t> nv12) {
  const std::size_t luma_size = std::size_t{kTestWidth} * kTestHeight;
  std::memset(nv12.data(), 70, luma_size);
  std::memset(nv12.data() + luma_size, 128, luma_size / 2);
  const std::uint32_t x0 = test_box_x(i);
  for (std::uint32_t r = 260; r < 460; ++r) std::memset(nv12.data() + std::size_t{r} * kTestWidth + x0, 210, 200);
  // Dividing by 240 and doubling gives the box's x rounded down to even, so the writes below start
  // on a U byte and the colour stays aligned with the luma box.
  const std::size_t cx = 2 * ((kTestWidth - 200) * (i % 120) / 240);
  // Chroma has half the luma rows, so rows 130 to 229 cover luma rows 260 to 459, and 100 pairs
  // cover the 200 pixel width.
  for (std::uint32_t r = 130; r < 230; ++r) {
    std::uint8_t* row = nv12.data() + luma_size + std::size_t{r} * kTestWidth + cx;
    for (int p = 0; p < 100; ++p) {
      row[2 * p] = 100;
      row[2 * p + 1] = 160;
    }
  }
}

CameraError error_from_errno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return {CameraErrorKind::Denied, {}};
    case EBUSY:
      return {CameraErrorKind::Busy, {}};
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return {CameraErrorKind::Missing, {}};
    default:
      return {CameraErrorKind::Other, std::strerror(err)};
  }
}

}  // namespace camera

namespace {

using Report = std::expected<std::pair<std::uint32_t, std::uint32_t>, CameraError>;

// Holds writer_mutex for the whole encode. Once stop_recording has taken the writer out under that
// mutex, no write to it can still be in progress.
void writer_step(CameraShared& shared, std::span<const std::uint8_t> nv12, std::int64_t tick) {
  std::lock_guard lock(shared.writer_mutex);
  if (!shared.writer) return;
  CameraWriter& w = *shared.writer;
  std::int64_t rel = 0;
  if (!w.first_tick) {
    // The first frame after recording starts sets time zero for the file, so its relative time is
    // 0.
    w.first_tick = tick;
    w.encoder->start = tick;
  } else {
    rel = tick - *w.first_tick;
  }
  // File times must rise strictly, so a frame with a repeated or earlier tick is dropped.
  // last_written starts at -1 to let the first frame, at 0, through.
  if (rel <= w.last_written) return;
  w.last_written = rel;
  const FrameView view{PixelFormat::Nv12, w.width, w.height, w.width, nv12.data()};
  if (auto r = w.encoder->write_frame(view, rel, 0, 0); !r) {
    std::lock_guard status_lock(shared.status_mutex);
    // The first error is kept, since later write failures are often only its consequence. The
    // recording stays in place until it is stopped.
    if (!shared.status) shared.status = CameraError{CameraErrorKind::Other, r.error().to_string()};
  }
}

// Numbers start at 1, which lets a reader that has seen nothing pass 0 to latest_frame. The
// conversion runs between the two locks so that readers don't wait for it.
void preview_step(CameraShared& shared, std::span<const std::uint8_t> nv12, std::uint32_t w, std::uint32_t h) {
  std::uint64_t seq = 1;
  {
    std::lock_guard lock(shared.frame_mutex);
    if (shared.frame) seq = shared.frame->seq + 1;
  }
  // Only orv-camera writes the slot, so the sequence number read above stays current.
  CameraFrame f = camera::make_preview(nv12, w, h, seq);
  std::lock_guard lock(shared.frame_mutex);
  shared.frame = std::move(f);
}

void thread_main(std::optional<std::string> id, std::uint32_t target_height, std::shared_ptr<CameraShared> shared,
                 orv::Sender<Report> report) {
  // The test camera's id selects it even without the environment variable; the variable matters
  // only when no id was asked for.
  const bool test = (id && *id == camera::kTestCameraId) || (!id && fake_camera_enabled());
  std::unique_ptr<camera::CameraSource> source;
  std::uint32_t w = camera::kTestWidth, h = camera::kTestHeight;
  std::int64_t t0 = 0;
  if (test) {
    t0 = clock::now();
  } else {
    auto devices = camera::enumerate_devices();
    if (!devices) {
      report.send(std::unexpected(devices.error()));
      return;
    }
    if (devices->empty()) {
      report.send(std::unexpected(CameraError{CameraErrorKind::Missing, {}}));
      return;
    }
    // An id that is no longer listed falls back to the first device instead of failing.
    const CameraInfo* pick = &devices->front();
    if (id) {
      for (const auto& d : *devices) {
        if (d.id == *id) {
          pick = &d;
          break;
        }
      }
    }
    auto opened = camera::open_device(*pick, target_height);
    if (!opened) {
      report.send(std::unexpected(opened.error()));
      return;
    }
    source = std::move(*opened);
    w = source->width();
    h = source->height();
  }
  report.send(std::pair{w, h});
  report.reset();

  std::vector<std::uint8_t> nv12(std::size_t{w} * h * 3 / 2);
  for (std::uint64_t i = 0;; ++i) {
    std::optional<std::int64_t> tick;
    if (test) {
      // Each deadline is counted from t0, not from the previous frame, so sleep errors don't add
      // up: frame 30 is due exactly one second after t0. The deadline also serves as the tick,
      // which keeps the spacing even.
      const std::int64_t t = t0 + static_cast<std::int64_t>(i * clock::kTicksPerSecond / 30);
      const std::int64_t wait = t - clock::now();
      if (wait > 0) std::this_thread::sleep_for(std::chrono::microseconds(wait / 10));
      camera::draw_test_pattern(i, nv12);
      tick = t;
    } else {
      auto r = source->read(nv12);
      if (!r) {
        logger().warn("camera: {}", r.error().debug_string());
        std::lock_guard lock(shared->status_mutex);
        // A device error replaces any earlier write error, because it also ends the thread.
        shared->status = r.error();
        break;
      }
      tick = *r;
    }
    // Without a tick the buffer holds no new picture, so neither consumer sees it.
    if (tick) {
      writer_step(*shared, nv12, *tick);
      preview_step(*shared, nv12, w, h);
    }
    if (shared->stop.load()) break;
  }
}

}  // namespace

CameraCapture::CameraCapture(std::shared_ptr<CameraShared> shared, std::uint32_t w, std::uint32_t h, std::thread thread)
    : shared_(std::move(shared)), width_(w), height_(h), thread_(std::move(thread)) {}

// Detaches instead of joining, so dropping the handle doesn't wait for a read in progress. The
// thread holds its own reference to the shared state. Nothing here finishes a recording: call
// stop_recording first.
CameraCapture::~CameraCapture() {
  shared_->stop.store(true);
  if (thread_.joinable()) thread_.detach();
}

std::expected<std::shared_ptr<CameraCapture>, CameraError> CameraCapture::open(std::optional<std::string> id,
                                                                               std::uint32_t target_height) {
  auto shared = std::make_shared<CameraShared>();
  auto [tx, rx] = orv::bounded_channel<Report>(1);
  std::thread thread;
  try {
    thread = orv::base::spawn("orv-camera", thread_main, std::move(id), target_height, shared, std::move(tx));
  } catch (const std::system_error& e) {
    return std::unexpected(CameraError{CameraErrorKind::Other, e.what()});
  }
  // Blocks until the device has been opened or has failed. An empty result means the thread went
  // away without reporting.
  auto report = rx.recv();
  if (!report || !*report) {
    // The thread is on its way out by itself, but a std::thread destroyed while joinable
    // terminates the program, so it must be detached.
    thread.detach();
    if (!report) return std::unexpected(CameraError{CameraErrorKind::Other, "camera thread ended"});
    return std::unexpected(report->error());
  }
  auto [w, h] = **report;
  return std::shared_ptr<CameraCapture>(new CameraCapture(std::move(shared), w, h, std::move(thread)));
}

// Returns a full copy made under the lock, or nullopt if there is no frame yet or the caller
// already has this one.
std::optional<CameraFrame> CameraCapture::latest_frame(std::uint64_t seen) const {
  std::lock_guard lock(shared_->frame_mutex);
  if (!shared_->frame || shared_->frame->seq == seen) return std::nullopt;
  return shared_->frame;
}

// An error is not cleared by a new recording; it stays for the life of this handle.
std::optional<CameraError> CameraCapture::error() const {
  std::lock_guard lock(shared_->status_mutex);
  return shared_->status;
}

namespace camera {

// Allows 0.2 bits per pixel at 30 fps, held between 4 and 40 Mbit/s: 1280x720 gives 5,529,600,
// while 640x480 would give 1,843,200 and is raised to 4,000,000.
std::uint32_t bit_rate(std::uint32_t width, std::uint32_t height) {
  return static_cast<std::uint32_t>(std::clamp(double(width) * double(height) * 30.0 * 0.2, 4'000'000.0, 40'000'000.0));
}

}  // namespace camera

// Opens the encoder before taking any lock, so the camera thread keeps delivering previews
// meanwhile.
Result<void> CameraCapture::start_recording(const std::filesystem::path& path) {
  // camera.mp4 goes through the screen's writer, fed with NV12 at a nominal 30 fps.
  const std::uint32_t rate = camera::bit_rate(width_, height_);
  std::optional<Result<GpuWriter>> encoder;
  if (gpu_writer::hardware_available()) {
    encoder = GpuWriter::open(path, width_, height_, 30, rate, true, PixelFormat::Nv12);
    if (!*encoder) logger().warn("camera hardware encoder: {}; using the software one", encoder->error().to_string());
  }
  // Reached with no encoder when hardware is unavailable, or with a failed one when it refused to
  // open; both fall back to software.
  if (!encoder || !*encoder) {
    encoder = GpuWriter::open(path, width_, height_, 30, rate, false, PixelFormat::Nv12);
    if (!*encoder) return std::unexpected(std::move(encoder->error()).add_context("camera file"));
  }
  {
    std::lock_guard lock(path_mutex_);
    recording_path_ = path;
  }
  CameraWriter writer;
  writer.encoder = std::move(**encoder);
  writer.width = width_;
  writer.height = height_;
  // Declared outside the locked block so that a replaced writer is destroyed after the mutex is
  // released. It is dropped without a call to finish.
  std::optional<CameraWriter> old;
  {
    std::lock_guard lock(shared_->writer_mutex);
    old = std::move(shared_->writer);
    shared_->writer = std::move(writer);
  }
  return {};
}

// Returns a recording only if at least one frame arrived and the file was finished; the other
// outcomes are nullopt.
std::optional<CameraRecording> CameraCapture::stop_recording() {
  std::optional<CameraWriter> writer;
  {
    std::lock_guard lock(shared_->writer_mutex);
    writer = std::move(shared_->writer);
    // Moving from an optional leaves it engaged, so without the reset writer_step would go on
    // using the emptied writer.
    shared_->writer.reset();
  }
  if (!writer) return std::nullopt;
  std::optional<std::filesystem::path> path;
  {
    std::lock_guard lock(path_mutex_);
    path = std::move(recording_path_);
    recording_path_.reset();
  }
  const bool wrote = writer->first_tick.has_value();
  if (wrote) {
    auto done = std::move(*writer->encoder).finish(false, 0);
    if (done) return CameraRecording{*writer->first_tick, writer->width, writer->height};
    logger().warn("camera file: {}", done.error().to_string());
  }
  writer.reset();  // closes the file before it is looked at
  if (!path) return std::nullopt;
  // A file that failed to finish still plays up to its last complete fragment: it stays,
  // though the take counts the camera as failed.
  if (const auto fragments = wrote ? gpu_writer::complete_fragments(*path) : 0; fragments > 0) {
    logger().warn("camera file: keeping {} ({} complete fragments)", path->string(), fragments);
    return std::nullopt;
  }
  std::error_code ec;
  std::filesystem::remove(*path, ec);
  return std::nullopt;
}

// A failed listing is logged and gives no real devices, but the test camera is still added, after
// any real ones.
std::vector<CameraInfo> CameraCapture::list_devices() {
  std::vector<CameraInfo> list;
  if (auto devices = camera::enumerate_devices()) {
    list = std::move(*devices);
  } else {
    logger().warn("cameras: {}", devices.error().debug_string());
  }
  if (fake_camera_enabled()) list.push_back({camera::kTestCameraName, camera::kTestCameraId});
  return list;
}

}  // namespace orv::capture
