// The self-test: `lumivo --self-test [report]` checks the machine instead of opening the
// window (graphics adapter, camera, a 2 s screen recording, three exports of it, sound)
// and writes a plain-text report; the exit code is 0 when every check passed.
//
//   auto path = selftest::report_path(given);   // given, else next to the executable
//   bool ok = selftest::run(path);
//
// The report is rewritten after every check, so one read during the run holds the checks
// finished so far; the SKIP and RESULT lines come with the last write. Every write and
// the removal of the work folder (temp/orv-self-test-<pid>) fail silently. Everything runs
// on the calling thread; the checks wait for the workers they start.
#pragma once

#include <orv/base/error.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/camera.hpp>
#include <orv/capture/recorder.hpp>
#include <orv/capture/screen.hpp>

#include <atomic>
#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "orv/app/export_job.hpp"
#include "orv/app/flow.hpp"

namespace lumivo::selftest {

inline constexpr std::string_view kSwitch = "--self-test";

using CameraOpen = std::expected<std::shared_ptr<orv::capture::CameraCapture>, orv::capture::CameraError>;

// What the run and its checks reach outside; tests replace parts (selftest::seams()).
struct Seams {
  std::function<orv::capture::CaptureCaps()> capture_caps;
  std::function<orv::Result<std::vector<orv::capture::DisplayInfo>>()> list_displays;
  std::function<std::string()> system_version;
  std::function<std::vector<std::string>()> probe_adapter;
  std::function<bool()> runtime_installed;  // the libstdc++ the loader resolved exists
  std::function<std::vector<orv::capture::CameraInfo>()> list_cameras;
  std::function<CameraOpen(std::optional<std::string>, std::uint32_t)> open_camera;
  // Whether the camera has delivered a picture (latest_frame newer than 0).
  std::function<bool(const orv::capture::CameraCapture&)> has_picture;
  std::function<orv::Result<orv::capture::RecorderSession>(orv::capture::RecorderOptions)> start_recorder;
  std::function<orv::Result<orv::capture::CapturedRecording>(orv::capture::RecorderSession)> stop_recorder;
  // The project of a stopped take, its files written into the take folder.
  std::function<orv::Result<FinishedTake>(orv::capture::CapturedRecording, std::string)> finish;
  std::function<orv::Result<void>(const std::filesystem::path& folder, const orv::core::Project&,
                                  const orv::core::InputLog&, const export_::ExportSettings&,
                                  const std::filesystem::path& output)>
      export_to_file;
  std::function<std::vector<std::string>()> list_inputs;
  std::function<orv::Result<orv::capture::AudioCapture>(orv::capture::AudioSource)> start_audio;  // level-only
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::chrono::steady_clock::time_point()> now;
};
Seams default_seams();
Seams& seams();

// The run context of the checks.
struct Context {
  bool all_passed = true;
  std::string report;
  std::filesystem::path path;
};

// The slots the checks share.
struct Slots {
  std::shared_ptr<orv::capture::CameraCapture> camera;  // filled by the camera check, taken by the recording
  std::optional<FinishedTake> project;                  // filled by the recording check
};

// The report file: `given` unchanged; else "self-test-report.txt" in the executable's
// folder when an empty file can be written there (a previous report is lost); else
// "orv-self-test-report.txt" in the temporary folder.
std::filesystem::path report_path(const std::optional<std::filesystem::path>& given);
std::filesystem::path report_path(const std::optional<std::filesystem::path>& given,
                                  const std::optional<std::filesystem::path>& exe_folder,
                                  const std::filesystem::path& temp);

// Every check, the report written; true when every check that ran passed.
bool run(const std::filesystem::path& report);

// Runs one check: appends its line and rewrites the report file.
void run_check(Context& ctx, std::string_view name, const std::function<orv::Result<std::string>()>& check);

// The checks.
orv::Result<std::string> check_graphics();
orv::Result<std::string> check_camera(Slots& slots);
orv::Result<std::string> check_recording(const std::filesystem::path& work, Slots& slots);
orv::Result<std::string> check_export(const std::filesystem::path& work, const Slots& slots,
                                      const export_::ExportSettings& settings);
orv::Result<std::string> check_sound();

// ---- the report's texts ----

struct SystemFacts {
  std::string system;
  std::vector<std::string> adapters;
  std::vector<orv::capture::DisplayInfo> displays;  // empty when they cannot be listed
  orv::capture::CaptureCaps caps;
  bool runtime = false;
};
// The title line, the six system lines and the empty line.
std::string report_head(const SystemFacts& facts);
// "{status}  {name}: {detail} ({seconds:.1} s)" and a line feed.
std::string check_line(bool passed, std::string_view name, std::string_view detail, double seconds);
// An empty line, then the RESULT line.
std::string result_lines(bool all_passed);

// ---- platform (selftest_posix.cpp) ----

// The folder of /proc/self/exe; none when it cannot be read.
std::optional<std::filesystem::path> executable_folder();
// Whether the libstdc++.so.6 that the loader resolved exists.
bool runtime_installed();
// temp/orv-self-test-<pid>.
std::filesystem::path work_folder();
// Starts `xdg-open path` without waiting for it; failures are ignored.
void open_report(const std::filesystem::path& path);

}  // namespace lumivo::selftest
