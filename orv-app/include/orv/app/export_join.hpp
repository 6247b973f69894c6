// Joining projects: several takes rendered one after another into one MP4, all in the
// chosen aspect at the size the first one gives, on the thread `orv-join`.
//
//   JoinJob job{folders, out, settings, aspect, h.progress, h.cancel, h.result, ui};
//   orv::base::spawn("orv-join", export_::join_thread, std::move(job)).detach();
//
// The projects on disk are never changed. The job ends with the usage event `join`, then
// the result slot and a repaint.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <orv/base/error.hpp>
#include <orv/core/records.hpp>

#include "orv/app/export_job.hpp"

namespace lumivo::export_ {

// The join thread's payload. Of the settings, short_side, fps and quality are read; a
// join is always MP4.
struct JoinJob {
  std::vector<std::filesystem::path> folders;  // in play order
  std::filesystem::path output;
  ExportSettings settings;
  orv::core::AspectPreset aspect = orv::core::AspectPreset::Wide;
  std::shared_ptr<std::atomic<std::uint32_t>> progress;
  std::shared_ptr<std::atomic<bool>> cancel;
  std::shared_ptr<ResultSlot> result;
  UiHandle ui;
};

// `e` under the context `context`: "open /a/take: file error: No such file or directory".
orv::Error wrap_project_error(orv::Error e, std::string_view context);

// One take as the join renders it, in memory only: the aspect replaced, an input log that
// cannot be read taken as empty, automatic zooms brought to version 4 (version 3: made
// Fixed; below 3: made anew from the input log). Fails with "open {folder}: ...".
orv::Result<ExportClip> load_join_clip(const std::filesystem::path& folder, orv::core::AspectPreset aspect);

// The body of `orv-join`: "no clips" for an empty list, else every clip loaded and the
// lot rendered through render_to_file at the first clip's size.
void join_thread(JoinJob job);

// Starts `orv-join` detached with a fresh handle (progress 0, cancel clear, empty slot).
// When the thread cannot start, the slot holds "start join thread: {cause}" at once.
ExportHandle spawn_join(std::vector<std::filesystem::path> folders, std::filesystem::path output,
                        const ExportSettings& settings, orv::core::AspectPreset aspect, UiHandle ui);

}  // namespace lumivo::export_
