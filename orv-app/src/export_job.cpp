/*
 * Runs an export from request to finished file on a thread of its own. spawn_export starts
 * export_thread, which goes through export_to_file and render_to_file to export_project, where the
 * format picks the GIF or MP4 writer. The file is rendered under a partial name and renamed only
 * on success. Progress, cancel flag and result are shared between the caller's handle and the
 * thread. A GPU error during rendering restarts the whole render once on the CPU.
 */
#include "orv/app/export_job.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>
#include <orv/render/gpu.hpp>
#include <orv/render/render.hpp>

#include "orv/app/analytics.hpp"
#include "orv/app/export_gif.hpp"
#include "orv/app/export_mp4.hpp"
#include "utf8.hpp"

namespace lumivo::export_ {

namespace core = orv::core;
namespace fs = std::filesystem;
namespace gpu = orv::render::gpu;

// render_to_file sets this after a GPU error and does not clear it, so the next make_compositor
// call skips the card.
std::atomic<bool> CPU_ONLY{false};

namespace {

// Guards g_factory, which may be replaced while an export thread reads it.
std::mutex g_factory_mutex;
GpuFactory g_factory;  // empty: the real compositor

orv::Result<void> checked(gpu::GpuResult<void> r) {
  if (!r) return orv::fail(r.error().error());
  return {};
}

// GpuCompose over orv::render::gpu::GpuCompositor.
class CardCompositor final : public GpuCompose {
 public:
  explicit CardCompositor(gpu::GpuCompositor c) : c_(std::move(c)) {}
  orv::Result<void> upload_recording(std::uint32_t width, std::uint32_t height,
                                     std::span<const std::uint8_t> rgba) override {
    return checked(c_.upload_recording(width, height, rgba));
  }
  orv::Result<void> upload_camera(std::uint32_t width, std::uint32_t height,
                                  std::span<const std::uint8_t> rgba) override {
    return checked(c_.upload_camera(width, height, rgba));
  }
  orv::Result<void> draw(const core::FrameState& state) override { return checked(c_.draw(state)); }
  orv::Result<std::optional<RgbaFrame>> read_back() override {
    auto r = c_.read_back();
    if (!r) return orv::fail(r.error().error());
    // An empty optional means no drawn frame is left; read_back_all stops on it.
    if (!*r) return std::optional<RgbaFrame>{};
    gpu::Image& image = **r;
    return std::optional<RgbaFrame>{RgbaFrame{image.width, image.height, std::move(image.pixels)}};
  }

 private:
  gpu::GpuCompositor c_;
};

orv::Result<std::unique_ptr<GpuCompose>> create_gpu_compositor(std::uint32_t width, std::uint32_t height) {
  GpuFactory factory;
  {
    // Only the copy is made under the lock; creating a compositor may take long and runs without
    // it.
    std::lock_guard lock(g_factory_mutex);
    factory = g_factory;
  }
  if (factory) return factory(width, height);
  auto c = gpu::GpuCompositor::create(width, height);
  if (!c) return orv::fail(c.error().error());
  return std::make_unique<CardCompositor>(std::move(*c));
}

spdlog::logger& logger() { return orv::log::get("lumivo::export"); }

void repaint(UiContext* ui) {
  if (ui) ui->request_repaint();
}

// The text with every ill-formed UTF-8 byte replaced by U+FFFD.
std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    // utf8::next moves i past what it read, so the loop has no step of its own and well-formed
    // characters are copied unchanged from at to i. The bytes 'a', 0xFF, 'b' become 'a', U+FFFD,
    // 'b'.
    const std::size_t at = i;
    if (utf8::next(s, i) == utf8::kInvalid) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.substr(at, i - at));
    }
  }
  return out;
}

// The outermost text of an error: its outermost context, or its message.
std::string outermost(const orv::Error& e) {
  const auto contexts = e.contexts();
  return contexts.empty() ? e.message() : contexts.front();
}

analytics::ExportEnded usage(const ExportJob& job, analytics::ExportStatus status) {
  analytics::ExportEnded e;
  e.status = status;
  // These casts carry the bare number over, so the enumerators must have matching values on both
  // sides.
  e.format = static_cast<analytics::ExportFormat>(job.settings.format);
  e.quality = static_cast<analytics::ExportQuality>(job.settings.quality);
  e.short_side = job.settings.short_side;
  e.fps = job.settings.fps;
  e.aspect = job.project.edit.aspect;
  e.length_s = edited_length(job.project.edit.timeline);
  return e;
}

}  // namespace

// Drains the compositor until it has no frame left. On an error the frames already fetched are
// dropped and only the error goes back.
orv::Result<std::vector<RgbaFrame>> read_back_all(GpuCompose& gpu) {
  std::vector<RgbaFrame> drawn;
  for (;;) {
    auto back = gpu.read_back();
    if (!back) return std::unexpected(std::move(back).error());
    if (!*back) return drawn;
    drawn.push_back(std::move(**back));
  }
}

std::string_view quality_name(ExportQuality q) {
  switch (q) {
    case ExportQuality::Studio:
      return "Studio";
    case ExportQuality::Social:
      return "Social";
    case ExportQuality::Web:
      return "Web";
    case ExportQuality::Small:
      return "Small";
  }
  // Reached only by a value outside the enum; quality_factor falls back to the Social case as
  // well.
  return "Social";
}

std::string_view format_name(ExportFormat f) { return f == ExportFormat::Gif ? "Gif" : "Mp4"; }

std::string_view aspect_name(core::AspectPreset a) {
  switch (a) {
    case core::AspectPreset::Wide:
      return "Wide";
    case core::AspectPreset::Vertical:
      return "Vertical";
    case core::AspectPreset::Square:
      return "Square";
    case core::AspectPreset::Portrait:
      return "Portrait";
    case core::AspectPreset::Source:
      return "Source";
  }
  return "Wide";
}

double quality_factor(ExportQuality q) {
  switch (q) {
    case ExportQuality::Studio:
      return 0.25;
    case ExportQuality::Social:
      return 0.12;
    case ExportQuality::Web:
      return 0.08;
    case ExportQuality::Small:
      return 0.05;
  }
  return 0.12;
}

// Length after cuts and speed changes: 10 to 16 s at speed 2 counts 3 s, and 0 to 4 s at speed 1
// counts 4 s, together 7 s. A speed must not be 0, since it divides. An empty timeline gives 0.
double edited_length(const core::Timeline& timeline) {
  double total = 0.0;
  for (const core::ClipSegment& s : timeline.segments) total += (s.src_end - s.src_start) / s.speed;
  return total;
}

// ---- compositors ----

void set_gpu_factory_for_test(GpuFactory factory) {
  std::lock_guard lock(g_factory_mutex);
  g_factory = std::move(factory);
}

Compositor make_compositor(std::uint32_t width, std::uint32_t height) {
  Compositor c;
  // The variable only has to exist: even an empty value chooses the CPU.
  if (!CPU_ONLY.load() && std::getenv("ORV_CPU_EXPORT") == nullptr) {
    auto gpu = create_gpu_compositor(width, height);
    if (gpu) {
      c.kind = Compositor::Kind::Gpu;
      c.gpu = std::move(*gpu);
      return c;
    }
    // Failing to create the card's compositor does not fail the export, and CPU_ONLY stays unset,
    // so the next export tries the card again.
    logger().warn("exporting on the CPU: {}", gpu.error().to_string());
  }
  c.kind = Compositor::Kind::Cpu;
  c.cpu = std::make_shared<const orv::render::Renderer>();
  return c;
}

// ---- the job ----

void report_progress(std::atomic<std::uint32_t>& progress, UiContext* ui, float fraction) {
  const float f = fraction > 0.0f ? (fraction < 1.0f ? fraction : 1.0f) : 0.0f;  // NaN gives 0
  // The clamp has to come first, because converting a negative or too large float to an unsigned
  // integer is undefined.
  progress.store(static_cast<std::uint32_t>(f * static_cast<float>(kProgressDone)));
  repaint(ui);
}

// Names the working file beside the output, so that the final rename stays within one folder.
// "out/clip.gif" gives "out/.clip.partial.gif"; a name without an extension gets "mp4", and a path
// without a file name gives ".export.partial.mp4".
fs::path partial_path(const fs::path& output) {
  const fs::path name = output.filename();
  std::string stem = "export";
  std::string ext = "mp4";
  if (!name.empty()) {
    stem = lossy(name.stem().native());
    if (const fs::path e = name.extension(); !e.empty()) ext = lossy(e.native().substr(1));
  }
  return output.parent_path() / fmt::format(".{}.partial.{}", stem, ext);
}

orv::Result<void> export_project(const ExportSettings& settings, const fs::path& folder, const core::Project& project,
                                 const core::InputLog& input, const ProgressFn& progress,
                                 const std::atomic<bool>& cancel, const fs::path& target) {
  // The GIF export works out its own size, because it caps the short side.
  if (settings.format == ExportFormat::Gif)
    return export_gif(settings, folder, project, input, progress, cancel, target);
  const FrameSize size = output_size(project, settings.short_side);
  const ExportClip clips[] = {ExportClip{folder, project, input}};
  return export_mp4(clips, size.width, size.height, settings.fps, settings.quality, target, progress, cancel);
}

orv::Result<void> render_to_file(const fs::path& output, const RenderFn& render,
                                 const std::function<void(const orv::Error&)>& failed) {
  const fs::path tmp = partial_path(output);
  // A bare file name has no folder to create, and the file goes to the current directory.
  if (output.has_parent_path()) {
    std::error_code ec;
    fs::create_directories(output.parent_path(), ec);
    if (ec) return orv::fail(ec.message());
  }
  auto done = render(tmp);
  // Only GPU errors are worth a second run. The flag must be set before it, because
  // make_compositor reads it; render therefore has to cope with being called twice for the same
  // path. An error of the second run is final.
  if (!done && gpu::is_gpu_error(done.error())) {
    logger().warn("starting over on the CPU: {}", outermost(done.error()));
    CPU_ONLY.store(true);
    done = render(tmp);
  }
  std::error_code ec;
  if (!done) {
    if (failed) failed(done.error());
    // The outcome of the removal is ignored, so the caller gets the render's own error.
    fs::remove(tmp, ec);
    return done;
  }
  fs::rename(tmp, output, ec);  // rename(2): atomic, replaces a file of that name
  if (ec) {
    // A separate code, because remove would overwrite ec, whose message is still needed below.
    std::error_code ignored;
    fs::remove(tmp, ignored);
    return orv::fail(orv::Error(ec.message()).add_context("move finished file into place"));
  }
  return {};
}

orv::Result<void> export_to_file(const fs::path& folder, const core::Project& project, const core::InputLog& input,
                                 const ExportSettings& settings, const fs::path& output, const ProgressFn& progress,
                                 const std::atomic<bool>& cancel) {
  return render_to_file(
      output,
      [&](const fs::path& tmp) { return export_project(settings, folder, project, input, progress, cancel, tmp); },
      [&](const orv::Error& e) {
        // A cancelled export also comes back as an error, but is not worth a warning.
        if (!cancel.load()) logger().warn("export {} failed: {}", output.string(), e.to_string());
      });
}

void export_thread(ExportJob job) {
  const auto start = std::chrono::steady_clock::now();
  // May be null, which repaint accepts. The job is held by value, so the pointer lasts as long as
  // this function runs.
  UiContext* ui = job.ui.get();
  std::atomic<std::uint32_t>& progress = *job.progress;
  const ProgressFn report = [&](float f) { report_progress(progress, ui, f); };
  auto done = export_to_file(job.folder, job.project, job.input, job.settings, job.output, report, *job.cancel);

  auto& log = logger();
  if (log.should_log(spdlog::level::info)) {
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    log.info("export {} in {:.1f} s: {}", job.output.string(), secs,
             done ? std::string("None") : fmt::format("Some({})", done.error().to_string()));
  }

  analytics::ExportStatus status = analytics::ExportStatus::Ok;
  if (!done) {
    // Any error counts as cancelled once the flag is set, while an export that still finished
    // stays Ok.
    status = job.cancel->load() ? analytics::ExportStatus::Cancelled : analytics::ExportStatus::Failed;
  } else {
    progress.store(kProgressDone);
    repaint(ui);
  }
  analytics::track(analytics::export_ended(usage(job, status)));

  // Set last, when the file is already in place or removed; the repaint after it lets the
  // interface pick the result up.
  job.result->set(done ? JobResult(job.output) : JobResult(std::unexpected(done.error().to_string())));
  repaint(ui);
}

ExportHandle spawn_export(const fs::path& folder, core::Project project, core::InputLog input,
                          const ExportSettings& settings, const fs::path& output, UiHandle ui) {
  // Handle and job share these three objects, so either the caller or the thread may let go first.
  ExportHandle h{std::make_shared<std::atomic<std::uint32_t>>(0), std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<ResultSlot>()};
  ExportJob job{folder, std::move(project), std::move(input), settings, output, h.progress, h.cancel, h.result, ui};
  try {
    // The thread is detached, so the result slot is the caller's way to learn that it has ended.
    orv::base::spawn("orv-export", export_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    // job has been moved from by now, so the failure is reported through h and ui. The caller sees
    // it like any other failed export.
    h.result->set(std::unexpected(fmt::format("start export thread: {}", e.what())));
    repaint(ui.get());
  }
  return h;
}

}  // namespace lumivo::export_
