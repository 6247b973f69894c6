/*
 * Runs the joining of several recordings into one video on a background thread. spawn_join builds
 * the shared progress, cancel and result objects, gives one set of pointers to the caller and
 * another to the job, and starts join_thread. That thread loads the clips in order, renders them
 * through export_mp4 into a temporary path supplied by render_to_file, then publishes the outcome
 * and asks for a repaint.
 */
#include "orv/app/export_join.hpp"

#include <fmt/format.h>

#include <system_error>
#include <utility>

#include <orv/base/thread.hpp>

#include <orv/core/project.hpp>

#include "orv/app/analytics.hpp"
#include "orv/app/export_mp4.hpp"

namespace lumivo::export_ {

namespace core = orv::core;
namespace fs = std::filesystem;

orv::Error wrap_project_error(orv::Error e, std::string_view context) {
  return std::move(e).add_context(std::string(context));
}

// Edits change the loaded copy and are not saved here. Auto zooms depend on autozoom_version: at 3
// the automatic segments become Fixed and the version becomes 4, below 3 they are rebuilt from the
// input events, and from 4 on they stay as loaded.
orv::Result<ExportClip> load_join_clip(const fs::path& folder, core::AspectPreset aspect) {
  auto loaded = core::project::load(folder);
  if (!loaded) return orv::fail(wrap_project_error(std::move(loaded).error(), fmt::format("open {}", folder.string())));
  ExportClip clip{folder, std::move(*loaded), {}};
  clip.project.edit.aspect = aspect;
  // Unreadable events are tolerated and leave the input empty. This must come before
  // apply_auto_zooms, which reads clip.input.
  if (auto events = core::project::load_events(folder)) clip.input = std::move(*events);
  core::EditState& edit = clip.project.edit;
  if (edit.autozoom_version == 3) {
    for (core::ZoomSegment& z : edit.zooms) {
      if (z.auto_) z.mode = core::ZoomMode::Fixed;
    }
    edit.autozoom_version = 4;
  } else if (edit.autozoom_version < 3) {
    clip.project.apply_auto_zooms(clip.input);
  }
  return clip;
}

namespace {

orv::Result<void> join(const JoinJob& job) {
  if (job.folders.empty()) return orv::fail("no clips");
  std::vector<ExportClip> clips;
  clips.reserve(job.folders.size());
  // Loading all clips before rendering makes a bad folder fail before any encoding starts.
  for (const fs::path& folder : job.folders) {
    ORV_TRY(clip, load_join_clip(folder, job.aspect));
    clips.push_back(std::move(clip));
  }
  // One file has one frame size, so the first clip decides it for the whole join.
  const FrameSize size = output_size(clips.front().project, job.settings.short_side);
  UiContext* ui = job.ui.get();
  const ProgressFn report = [&](float f) { report_progress(*job.progress, ui, f); };
  return render_to_file(job.output, [&](const fs::path& tmp) {
    return export_mp4(clips, size.width, size.height, job.settings.fps, job.settings.quality, tmp, report, *job.cancel);
  });
}

}  // namespace

void join_thread(JoinJob job) {
  auto done = join(job);
  analytics::track(analytics::join_ended({job.folders.size(), done.has_value(), job.aspect}));
  // The result is set before the repaint request, so the frame that request causes can already
  // find it.
  job.result->set(done ? JobResult(job.output) : JobResult(std::unexpected(done.error().to_string())));
  if (job.ui) job.ui->request_repaint();
}

ExportHandle spawn_join(std::vector<fs::path> folders, fs::path output, const ExportSettings& settings,
                        core::AspectPreset aspect, UiHandle ui) {
  ExportHandle h{std::make_shared<std::atomic<std::uint32_t>>(0), std::make_shared<std::atomic<bool>>(false),
                 std::make_shared<ResultSlot>()};
  JoinJob job{std::move(folders), std::move(output), settings, aspect, h.progress, h.cancel, h.result, ui};
  try {
    // The thread is detached, so the shared pointers in the job keep progress, cancel and result
    // alive even if the caller drops its handle.
    orv::base::spawn("orv-join", join_thread, std::move(job)).detach();
  } catch (const std::system_error& e) {
    h.result->set(std::unexpected(fmt::format("start join thread: {}", e.what())));
    if (ui) ui->request_repaint();
  }
  return h;
}

}  // namespace lumivo::export_
