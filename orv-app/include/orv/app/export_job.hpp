// Export jobs: one edited project rendered to a finished file on a thread of its own,
// watched and cancelled by the UI through an ExportHandle.
//
//   auto h = export_::spawn_export(dir, project, log, {1080, 60, Social, Mp4}, out, ui);
//   h.progress->load();       // 0 .. 10000, rises once per batch of frames
//   h.cancel->store(true);    // the job stops at its next batch and reports "cancelled"
//   h.result->get();          // none while running, then the output path or the error text
//
// The file is written to a hidden sibling (".{stem}.partial.{ext}") and renamed into
// place at the end, so the output name never holds half a file. A graphics-card error
// makes the export start over once on the CPU, and every later export of the process
// composes on the CPU (CPU_ONLY). Log target: lumivo::export.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <orv/base/error.hpp>
#include <orv/core/camera.hpp>
#include <orv/core/events.hpp>
#include <orv/core/records.hpp>

#include "orv/app/export_batch.hpp"

namespace orv::render {
class Renderer;
}

namespace lumivo::export_ {

// ---- settings ----

enum class ExportQuality : std::uint8_t { Studio = 0, Social = 1, Web = 2, Small = 3 };
enum class ExportFormat : std::uint8_t { Mp4 = 0, Gif = 1 };

struct ExportSettings {
  std::uint32_t short_side = 1080;  // the output's shorter side, pixels
  std::uint32_t fps = 60;
  ExportQuality quality = ExportQuality::Social;
  ExportFormat format = ExportFormat::Mp4;
  friend bool operator==(const ExportSettings&, const ExportSettings&) = default;
};

// The variant names: "Studio", "Social", "Web", "Small"; "Mp4", "Gif"; "Wide",
// "Vertical", "Square", "Portrait", "Source".
std::string_view quality_name(ExportQuality q);
std::string_view format_name(ExportFormat f);
std::string_view aspect_name(orv::core::AspectPreset a);
// Bits per pixel per frame: Studio 0.25, Social 0.12, Web 0.08, Small 0.05.
double quality_factor(ExportQuality q);

// The edited length in seconds: the sum of (src_end - src_start) / speed over the segments.
double edited_length(const orv::core::Timeline& timeline);

// ---- the handle ----

// The repaint request of the UI; any thread may call it.
class UiContext {
 public:
  virtual ~UiContext() = default;
  virtual void request_repaint() = 0;
};
using UiHandle = std::shared_ptr<UiContext>;  // null: nobody to wake

// What a job ended with: the output path, or the error's chained text.
using JobResult = std::expected<std::filesystem::path, std::string>;

// The job's result, written once at its end under the lock.
class ResultSlot {
 public:
  void set(JobResult r) {
    std::lock_guard lock(mutex_);
    value_ = std::move(r);
  }
  std::optional<JobResult> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<JobResult> value_;
};

struct ExportHandle {
  std::shared_ptr<std::atomic<std::uint32_t>> progress;  // ten-thousandths of the work
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ResultSlot> result;
};

inline constexpr std::uint32_t kProgressDone = 10000;

// The export thread's payload.
struct ExportJob {
  std::filesystem::path folder;
  orv::core::Project project;
  orv::core::InputLog input;
  ExportSettings settings;
  std::filesystem::path output;
  std::shared_ptr<std::atomic<std::uint32_t>> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ResultSlot> result;
  UiHandle ui;
};

// One project as the MP4 exporter takes it.
struct ExportClip {
  std::filesystem::path folder;
  orv::core::Project project;
  orv::core::InputLog input;
};

// ---- compositors ----

// The GPU compositor's calls as the exporter makes them. Failures are graphics-card errors
// (orv::render::gpu::is_gpu_error), whatever context they carry.
class GpuCompose {
 public:
  virtual ~GpuCompose() = default;
  virtual orv::Result<void> upload_recording(std::uint32_t width, std::uint32_t height,
                                             std::span<const std::uint8_t> rgba) = 0;
  virtual orv::Result<void> upload_camera(std::uint32_t width, std::uint32_t height,
                                          std::span<const std::uint8_t> rgba) = 0;
  virtual orv::Result<void> draw(const orv::core::FrameState& state) = 0;
  // The oldest drawn frame; none when every drawn frame was read back.
  virtual orv::Result<std::optional<RgbaFrame>> read_back() = 0;
};

// Every drawn frame not yet read back, oldest first.
orv::Result<std::vector<RgbaFrame>> read_back_all(GpuCompose& gpu);

using GpuFactory = std::function<orv::Result<std::unique_ptr<GpuCompose>>(std::uint32_t, std::uint32_t)>;

// Test seam: replaces the way GPU compositors are made (an empty function restores
// orv::render::gpu::GpuCompositor).
void set_gpu_factory_for_test(GpuFactory factory);

// Gpu or Cpu, owned by the exporter for one clip.
struct Compositor {
  enum class Kind : std::uint8_t { Gpu, Cpu };
  Kind kind = Kind::Cpu;
  std::unique_ptr<GpuCompose> gpu;                   // Gpu
  std::shared_ptr<const orv::render::Renderer> cpu;  // Cpu, with an empty shadow cache
};

// Set after a graphics-card failure of an export or a join, and by the self-test; never
// cleared. Once set, every export composes on the CPU.
extern std::atomic<bool> CPU_ONLY;

// Cpu when CPU_ONLY is set or ORV_CPU_EXPORT exists (any value); else a GPU compositor, or
// Cpu after the warning "exporting on the CPU: {}" when it cannot be made.
Compositor make_compositor(std::uint32_t width, std::uint32_t height);

// ---- the job ----

using ProgressFn = std::function<void(float)>;

// Stores trunc(clamp(fraction, 0, 1) x 10000) (NaN as 0) and asks for a repaint.
void report_progress(std::atomic<std::uint32_t>& progress, UiContext* ui, float fraction);

// The hidden sibling: ".{stem}.partial.{ext}" in the output's folder; stem "export" and
// extension "mp4" when the output has none.
std::filesystem::path partial_path(const std::filesystem::path& output);

// Writes `target` directly: MP4 through export_mp4 at the size of the project's aspect and
// short_side, GIF through export_gif.
orv::Result<void> export_project(const ExportSettings& settings, const std::filesystem::path& folder,
                                 const orv::core::Project& project, const orv::core::InputLog& input,
                                 const ProgressFn& progress, const std::atomic<bool>& cancel,
                                 const std::filesystem::path& target);

// Writes `output` through its partial sibling: the output's folder created, `render` into
// the sibling, once more on the CPU after a graphics-card error (CPU_ONLY set), then the
// rename ("move finished file into place"). After a failed render `failed` is called, and
// the sibling is removed after any failure.
using RenderFn = std::function<orv::Result<void>(const std::filesystem::path& target)>;
orv::Result<void> render_to_file(const std::filesystem::path& output, const RenderFn& render,
                                 const std::function<void(const orv::Error&)>& failed = {});

// One export on the calling thread: export_project through render_to_file.
orv::Result<void> export_to_file(const std::filesystem::path& folder, const orv::core::Project& project,
                                 const orv::core::InputLog& input, const ExportSettings& settings,
                                 const std::filesystem::path& output, const ProgressFn& progress,
                                 const std::atomic<bool>& cancel);

// The body of `orv-export`.
void export_thread(ExportJob job);

// Starts `orv-export` (detached) and returns its handle at once. When the thread cannot be
// started, the result already holds "start export thread: {}".
ExportHandle spawn_export(const std::filesystem::path& folder, orv::core::Project project, orv::core::InputLog input,
                          const ExportSettings& settings, const std::filesystem::path& output, UiHandle ui);

}  // namespace lumivo::export_
