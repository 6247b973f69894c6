/*
 * Tests graphics, camera, recording, export and sound in turn and writes a text report as it goes.
 * run() collects system facts for the heading and passes each check through run_check, which times
 * it, adds a PASS or FAIL line and rewrites the report. The order matters because Slots carries
 * the open camera into the recording check and the recorded project into the exports. Device
 * access, recording, exporting and time go through the function table behind seams(), so a
 * replaced entry changes what the checks use. Recordings and exports live in a work folder that
 * run() removes at the end.
 */
#include "orv/app/selftest.hpp"

#include <orv/core/project.hpp>
#include <orv/media/decoder.hpp>
#include <orv/render/gpu.hpp>

#include <fmt/format.h>

#include <cmath>
#include <fstream>
#include <system_error>
#include <thread>

#include "orv/app/platform.hpp"

namespace lumivo::selftest {

namespace fs = std::filesystem;
namespace cap = orv::capture;
namespace core = orv::core;
using namespace std::chrono_literals;

namespace {

// Creates or truncates the file and writes the text; failures are ignored.
void write_report(const fs::path& path, const std::string& text) {
  // Truncating is right because callers pass the whole report each time, not just the new line.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out << text;
}

// Puts the separator between parts only; an empty list gives an empty string, which leaves a bare
// label in the report heading.
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string fail_text(const orv::Error& e) { return e.to_string(); }

}  // namespace

// Binds each entry to the real implementation. The lambdas also fix arguments the checks do not
// choose, such as the ignored progress callback of the export.
Seams default_seams() {
  Seams s;
  s.capture_caps = [] { return cap::screen::capture_caps(); };
  s.list_displays = [] { return cap::screen::list_displays(); };
  s.system_version = [] { return platform::system_version(); };
  s.probe_adapter = [] { return orv::render::gpu::probe_adapter(); };
  s.runtime_installed = [] { return runtime_installed(); };
  s.list_cameras = [] { return cap::CameraCapture::list_devices(); };
  s.open_camera = [](std::optional<std::string> id, std::uint32_t h) { return cap::CameraCapture::open(id, h); };
  s.has_picture = [](const cap::CameraCapture& c) { return c.latest_frame(0).has_value(); };
  s.start_recorder = [](cap::RecorderOptions o) { return cap::recorder::start(std::move(o)); };
  s.stop_recorder = [](cap::RecorderSession session) { return cap::recorder::stop(std::move(session)); };
  s.finish = [](cap::CapturedRecording r, std::string id) {
    return app::finish_recording(std::move(r), std::move(id));
  };
  s.export_to_file = [](const fs::path& folder, const core::Project& project, const core::InputLog& input,
                        const export_::ExportSettings& settings, const fs::path& output) {
    // Nothing sets this flag, so an export started here runs until it succeeds or fails.
    const std::atomic<bool> cancel{false};
    return export_::export_to_file(
        folder, project, input, settings, output, [](float) {}, cancel);
  };
  s.list_inputs = [] { return cap::AudioCapture::list_inputs(); };
  s.start_audio = [](cap::AudioSource source) { return cap::AudioCapture::start(std::move(source), std::nullopt); };
  s.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  s.now = [] { return std::chrono::steady_clock::now(); };
  return s;
}

// Hands out one shared table, built on the first call. The reference is mutable, so assigning an
// entry affects the checks that run afterwards.
Seams& seams() {
  static Seams s = default_seams();
  return s;
}

// ---- the report ----

std::string report_head(const SystemFacts& f) {
  std::vector<std::string> displays;
  // Gives text such as "1920x1080 60 Hz" for each display.
  for (const auto& d : f.displays) displays.push_back(fmt::format("{}x{} {} Hz", d.width, d.height, d.refresh_hz));
  std::string out = "Lumivo 0.1.0 self-test\n";
  out += fmt::format("System: {}\n", f.system);
  out += fmt::format("Graphics: {}\n", join(f.adapters, ", "));
  out += fmt::format("Displays: {}\n", join(displays, ", "));
  out += fmt::format("Borderless capture: {}\n", f.caps.border_removable ? "yes" : "no");
  out += fmt::format("Frame rate limited by the system: {}\n", f.caps.min_update_interval ? "yes" : "no");
  out += fmt::format("C++ runtime installed: {}\n", f.runtime ? "yes" : "no");
  out += "\n";
  return out;
}

// Example: true, "Export GIF", "812 KB" and 3.42 give "PASS  Export GIF: 812 KB (3.4 s)".
std::string check_line(bool passed, std::string_view name, std::string_view detail, double seconds) {
  return fmt::format("{}  {}: {} ({:.1f} s)\n", passed ? "PASS" : "FAIL", name, detail, seconds);
}

std::string result_lines(bool all_passed) {
  return fmt::format("\nRESULT: {}\n",
                     all_passed ? "everything works on this PC" : "something does not work, see FAIL above");
}

// Picks the first that applies: the given path, a file beside the program, then the temporary
// folder.
fs::path report_path(const std::optional<fs::path>& given, const std::optional<fs::path>& exe_folder,
                     const fs::path& temp) {
  if (given) return *given;
  if (exe_folder && !exe_folder->empty()) {
    fs::path candidate = *exe_folder / "self-test-report.txt";
    // Whether the folder is writable is found by opening the file, which creates it or empties an
    // earlier report. If that fails, the temporary folder is used.
    if (std::ofstream out(candidate, std::ios::binary | std::ios::trunc); out) return candidate;
  }
  return temp / "orv-self-test-report.txt";
}

fs::path report_path(const std::optional<fs::path>& given) {
  // Answered here as well, so a given path needs no lookup of the temporary or program folder.
  if (given) return *given;
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  return report_path(given, executable_folder(), temp);
}

// Turns the outcome of one check into a report line. A failure clears all_passed and nothing here
// sets it again, so one failed check decides the final result while the later checks still run.
void run_check(Context& ctx, std::string_view name, const std::function<orv::Result<std::string>()>& check) {
  const auto start = seams().now();
  auto result = check();
  std::string detail;
  if (result) {
    detail = std::move(*result);
  } else {
    ctx.all_passed = false;
    detail = fail_text(result.error());
  }
  const double elapsed = std::chrono::duration<double>(seams().now() - start).count();
  ctx.report += check_line(result.has_value(), name, detail, elapsed);
  // Written after each check, so the results so far are on disk if a later one crashes or hangs.
  write_report(ctx.path, ctx.report);
}

// ---- the checks ----

orv::Result<std::string> check_graphics() {
  auto adapters = seams().probe_adapter();
  if (adapters.empty()) return orv::fail("no graphics adapter, not even the software one");
  return fmt::format("{} adapter(s)", adapters.size());
}

// Opening a camera is not proof that it works, so this waits for a first picture. On success the
// camera stays open in slots for the recording check.
orv::Result<std::string> check_camera(Slots& slots) {
  auto& s = seams();
  auto opened = s.open_camera(std::nullopt, 1080);
  if (!opened) return orv::fail(opened.error().debug_string());
  std::shared_ptr<cap::CameraCapture> camera = std::move(*opened);
  const auto start = s.now();
  while (!s.has_picture(*camera)) {
    // The picture is looked for before the clock, so a camera that is ready passes without
    // sleeping. Otherwise it is polled every 20 ms for up to 8 seconds.
    if (s.now() - start >= 8s) {
      auto e = camera->error();
      // "None" in the message means that no picture came and the camera reported no error either.
      std::string form = e ? fmt::format("Some({})", e->debug_string()) : "None";
      camera.reset();  // closes the camera
      return orv::fail(fmt::format("no picture: {}", form));
    }
    s.sleep(20ms);
  }
  std::string detail = fmt::format("{}x{}", camera->width(), camera->height());
  slots.camera = std::move(camera);
  return detail;
}

// Records the primary display for about two seconds, with the camera if the previous check left
// one, and turns the result into a project for the exports. Microphone and system audio stay out;
// check_sound covers them.
orv::Result<std::string> check_recording(const fs::path& work, Slots& slots) {
  auto& s = seams();
  // Takes the camera out of the slots whatever happens next, so an early return cannot leave it
  // open there.
  std::shared_ptr<cap::CameraCapture> camera = std::move(slots.camera);
  slots.camera.reset();
  auto displays = s.list_displays();
  const cap::DisplayInfo* display = nullptr;
  if (displays) {
    for (const auto& d : *displays) {
      if (d.primary) {
        // Points into displays, which therefore has to live until the options have copied the
        // entry.
        display = &d;
        break;
      }
    }
  }
  if (display == nullptr) return orv::fail("no display");

  cap::RecorderOptions options;
  options.display = *display;
  options.source = cap::CaptureSource::Display{};
  options.output_dir = work;
  options.mic = {};
  options.system_audio = false;
  options.fps = 60;
  options.camera = camera;
  // Noted before the local pointer is dropped, to tell a lost camera video from a run without a
  // camera further down.
  const bool had_camera = camera != nullptr;
  camera.reset();
  ORV_TRY(session, s.start_recorder(std::move(options)));
  s.sleep(2000ms);
  if (session.frames_written() == 0) {
    { auto abandoned = std::move(session); }  // ends its tracks; the folder goes with the work folder
    return orv::fail("no frames arrived");
  }
  ORV_TRY(recording, s.stop_recorder(std::move(session)));
  // Written as a negated comparison so that a duration that is not a number fails too. The
  // recording ran for about 2 s, and more than 1 s is enough.
  if (!(recording.duration > 1.0)) return orv::fail(fmt::format("too short: {:.2f} s", recording.duration));
  if (had_camera && !recording.camera_file) return orv::fail("the camera was open but its video is missing");
  std::string camera_text;
  if (recording.camera_file) {
    const auto size = recording.camera_size.value_or(cap::FrameSize{0, 0});
    // The plus sign in the format shows the direction of the offset: 0.12 prints as "+0.12 s".
    camera_text = fmt::format(", camera {}x{} starting {:+.2f} s", size.first, size.second,
                              recording.camera_offset.value_or(0.0));
  }
  std::string detail =
      fmt::format("{}x{}, {:.1f} s{}", recording.size.first, recording.size.second, recording.duration, camera_text);
  ORV_TRY(take, s.finish(std::move(recording), "self-test"));
  // Set only when everything before it succeeded; run() looks at this slot to decide whether the
  // exports take place.
  slots.project = std::move(take);
  return detail;
}

// Exports the recorded project with the given settings and inspects the file. A GIF passes when
// the export succeeds and its size can be read; an MP4 is also decoded and its length compared
// with the timeline.
orv::Result<std::string> check_export(const fs::path& work, const Slots& slots,
                                      const export_::ExportSettings& settings) {
  if (!slots.project) return orv::fail("no recording");
  const bool gif = settings.format == export_::ExportFormat::Gif;
  const fs::path output = work / (gif ? "out.gif" : "out.mp4");
  const auto& [project, input] = *slots.project;
  ORV_CHECK(seams().export_to_file(work, project, input, settings, output));
  std::error_code ec;
  const auto bytes = fs::file_size(output, ec);
  if (ec) return orv::fail(orv::Error(ec.message()).add_context("no file"));
  // Whole kilobytes, rounded down: 1,000 bytes show as 0 KB.
  const auto kb = bytes / 1024;
  if (output.extension() == ".gif") return fmt::format("{} KB", kb);

  ORV_TRY(decoder, orv::media::VideoDecoder::open_nv12(output));
  std::uint64_t frames = 0;
  // Decodes to the end instead of trusting the header, so a frame that fails to decode fails the
  // check. An empty frame marks the end of the stream.
  for (;;) {
    ORV_TRY(frame, decoder.next_frame());
    if (!frame) break;
    ++frames;
  }
  double expected = 0;
  // Speed shortens a segment: source seconds 1 to 5 at speed 2 add 2 s to the expected length.
  for (const auto& seg : project.edit.timeline.segments) expected += (seg.src_end - seg.src_start) / seg.speed;
  const double measured = decoder.duration();
  // With 2.0 s expected, 120 frames and 2.1 s pass, while 2.4 s fails.
  if (frames > 10 && std::abs(expected - measured) < 0.3)
    return fmt::format("{}x{}, {} frames, {} KB", decoder.width(), decoder.height(), frames, kb);
  return orv::fail(fmt::format("{} frames, {:.2f} s instead of {:.2f} s", frames, measured, expected));
  // The decoder is released here; there is no media framework to shut down on Linux.
}

// Having no microphone is only noted, but one that is present and cannot start fails the check.
// System audio that cannot start is reported without failing.
orv::Result<std::string> check_sound() {
  auto& s = seams();
  std::vector<std::string> parts;
  if (!s.list_inputs().empty()) {
    auto mic = s.start_audio(cap::AudioSource::Mic{});
    if (!mic) return orv::fail(std::move(mic.error()).add_context("microphone"));
    s.sleep(400ms);
    // Silence does not fail the check either, since a quiet room is no fault; the level only
    // chooses the wording.
    const float level = std::min(mic->take_level(), 1.0f);
    parts.push_back(fmt::format("microphone works ({})", level > 0.0005f ? "hears sound" : "silent"));
  } else {
    parts.emplace_back("no microphone");
  }
  if (auto system = s.start_audio(cap::AudioSource::System{}); !system)
    parts.push_back(fmt::format("no system audio ({})", system.error().to_string()));
  else
    parts.emplace_back("system audio works");
  return join(parts, ", ");
}

// ---- the run ----

bool run(const fs::path& report) {
  // The order of the calls below is also the order of the report, apart from skipped checks, whose
  // lines are held back until the end.
  auto& s = seams();
  SystemFacts facts;
  facts.caps = s.capture_caps();
  if (auto displays = s.list_displays()) facts.displays = std::move(*displays);
  facts.system = s.system_version();
  facts.adapters = s.probe_adapter();
  facts.runtime = s.runtime_installed();

  Context ctx;
  ctx.path = report;
  ctx.report = report_head(facts);
  const fs::path work = work_folder();
  std::string skipped;
  Slots slots;

  run_check(ctx, "Graphics adapter", check_graphics);
  if (!s.list_cameras().empty())
    run_check(ctx, "Camera", [&] { return check_camera(slots); });
  else
    skipped += "SKIP  Camera: none connected\n";
  run_check(ctx, "Record the screen", [&] { return check_recording(work, slots); });
  // Without a recording the exports would repeat the same failure, so they are left out and the
  // recording's FAIL line stands for them.
  if (slots.project) {
    using export_::ExportFormat;
    using export_::ExportQuality;
    run_check(ctx, "Export MP4 1080p", [&] {
      return check_export(work, slots, {1080, 60, ExportQuality::Social, ExportFormat::Mp4});
    });
    export_::CPU_ONLY = true;  // this and every later export composes on the CPU
    run_check(ctx, "Export MP4 720p without the graphics card", [&] {
      return check_export(work, slots, {720, 30, ExportQuality::Social, ExportFormat::Mp4});
    });
    run_check(ctx, "Export GIF", [&] {
      return check_export(work, slots, {360, 15, ExportQuality::Social, ExportFormat::Gif});
    });
  }
  run_check(ctx, "Sound", check_sound);

  std::error_code ec;
  fs::remove_all(work, ec);  // a failure is ignored
  ctx.report += skipped;
  ctx.report += result_lines(ctx.all_passed);
  // The last write adds the skipped checks and the RESULT line, so a report without that line
  // comes from a run that did not reach its end.
  write_report(ctx.path, ctx.report);
  slots = {};
  return ctx.all_passed;
}

}  // namespace lumivo::selftest
