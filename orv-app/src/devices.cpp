/*
 * Keeps the recording preferences in a JSON settings file and runs the microphone meter and the
 * camera preview that depend on them. update is the per-frame step: it saves changed preferences,
 * works out from the app's role and the window state which devices are wanted, starts or drops
 * them, and feeds the level and the bubble. Devices are opened on separate threads that send one
 * result through a one-slot channel, which update polls with try_recv. The saved preferences are
 * kept apart from the current ones so that an absent microphone does not erase its remembered
 * name.
 */
#include "orv/app/devices.hpp"

#include <orv/base/log.hpp>
#include <orv/core/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <system_error>
#include <thread>

#include "files.hpp"
#include "json_record.hpp"
#include "orv/app/app.hpp"
#include "orv/app/frame_step.hpp"

namespace lumivo::devices {

namespace {

namespace json = orv::core::json;

// The size limit handed to the read of the settings file: 1048576 bytes.
constexpr std::size_t kMaxFileBytes = 1 << 20;

// The keys in file order; the index is the field number of read_field and write.
constexpr std::array<std::string_view, 8> kKeys{"use_mic", "mic",           "system_audio", "use_camera",
                                                "camera",  "camera_height", "countdown",    "fps"};

// A string or null.
bool read_name(json::Reader& r, std::optional<std::string>& out) {
  if (r.peek() == 'n') {
    out.reset();
    return r.skip_value();  // only null starts with n
  }
  std::string s;
  if (!r.read_string(s)) return false;
  out = std::move(s);
  return true;
}

// The case numbers are positions in kKeys, and record_prefs_json uses the same positions, so a key
// put in the middle has to move in all three. The default case takes the last one, 7, fps.
bool read_field(json::Reader& r, std::size_t field, RecordPrefs& p) {
  switch (field) {
    case 0:
      return r.read_bool(p.use_mic);
    case 1:
      return read_name(r, p.mic);
    case 2:
      return r.read_bool(p.system_audio);
    case 3:
      return r.read_bool(p.use_camera);
    case 4:
      return read_name(r, p.camera);
    case 5:
      return r.read_u32(p.camera_height);
    case 6:
      return r.read_bool(p.countdown);
    default:
      return r.read_u32(p.fps);
  }
}

void write_name(json::Writer& w, const std::optional<std::string>& name) {
  if (name) {
    w.string(*name);
  } else {
    w.null();
  }
}

bool listed(std::span<const std::string> microphones, const std::string& name) {
  return std::find(microphones.begin(), microphones.end(), name) != microphones.end();
}

// The effective microphone name, borrowed from prefs or saved (nullptr: none).
const std::optional<std::string>& effective_mic(const RecordPrefs& prefs, const RecordPrefs& saved,
                                                std::span<const std::string> microphones) {
  // A name chosen now wins, and with nothing remembered there is nothing to protect.
  if (prefs.mic || !saved.mic) return prefs.mic;
  // The default microphone was chosen while a name is remembered: keep the name unless
  // that microphone is present (then the choice of the default is meant).
  if (microphones.empty() || !listed(microphones, *saved.mic)) return saved.mic;
  return prefs.mic;
}

}  // namespace

// All or nothing: a bad field or text left over after the object gives nullopt, not half-filled
// preferences. Numbers are taken as read, without a range check here.
std::optional<RecordPrefs> parse_record_prefs(std::string_view text) {
  json::Reader r(text);
  RecordPrefs p;
  const auto field = [&p](json::Reader& reader, std::size_t i) { return read_field(reader, i, p); };
  if (!json_record::read(r, "struct RecordPrefs", kKeys, 0, 0, field) || !r.finish()) return std::nullopt;
  return p;
}

std::string record_prefs_json(const RecordPrefs& p) {
  json::Writer w(true);
  w.begin_object();
  w.key(kKeys[0]);
  w.boolean(p.use_mic);
  w.key(kKeys[1]);
  write_name(w, p.mic);
  w.key(kKeys[2]);
  w.boolean(p.system_audio);
  w.key(kKeys[3]);
  w.boolean(p.use_camera);
  w.key(kKeys[4]);
  write_name(w, p.camera);
  w.key(kKeys[5]);
  w.u64(p.camera_height);
  w.key(kKeys[6]);
  w.boolean(p.countdown);
  w.key(kKeys[7]);
  w.u64(p.fps);
  w.end_object();
  return w.take();
}

// saved holds what the file says, or the defaults when it is missing or does not parse. prefs is
// the version usable now: a microphone that is not listed falls back to none, and use_mic is off
// when there are no microphones.
LoadedPrefs load_record_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones) {
  LoadedPrefs out;
  if (auto text = files::read(library_dir / kSettingsFile, kMaxFileBytes)) {
    out.saved = parse_record_prefs(*text).value_or(RecordPrefs{});
  }
  out.prefs = out.saved;
  if (out.prefs.mic && !listed(microphones, *out.prefs.mic)) out.prefs.mic.reset();
  out.prefs.use_mic = out.saved.use_mic && !microphones.empty();
  return out;
}

// Undoes the adjustments of load_record_prefs before a save. Suppose the file has use_mic true and
// mic "USB" and no microphone is connected: prefs then says false and none, but the result is
// again true and "USB", so the file keeps the choice.
RecordPrefs effective_prefs(const RecordPrefs& prefs, const RecordPrefs& saved,
                            std::span<const std::string> microphones) {
  RecordPrefs e = prefs;
  if (microphones.empty()) e.use_mic = saved.use_mic;
  e.mic = effective_mic(prefs, saved, microphones);
  return e;
}

bool save_changed_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones,
                        const RecordPrefs& prefs, RecordPrefs& saved) {
  // Compared in place first: the usual frame changes nothing and copies no name.
  const bool use_mic = microphones.empty() ? saved.use_mic : prefs.use_mic;
  // Has to cover every field of the file; a field left out here would not cause a save when it
  // alone changes.
  const bool same = use_mic == saved.use_mic && effective_mic(prefs, saved, microphones) == saved.mic &&
                    prefs.system_audio == saved.system_audio && prefs.use_camera == saved.use_camera &&
                    prefs.camera == saved.camera && prefs.camera_height == saved.camera_height &&
                    prefs.countdown == saved.countdown && prefs.fps == saved.fps;
  if (same) return false;
  RecordPrefs e = effective_prefs(prefs, saved, microphones);
  (void)files::write(library_dir / kSettingsFile, record_prefs_json(e));  // failures are not reported
  // Taken over whatever the write returned, so a failing write is not tried again on every frame,
  // only after the next change.
  saved = std::move(e);
  return true;
}

}  // namespace lumivo::devices

// ---------------------------------------------------------------------------------------
// Device previews

namespace lumivo::devices {

namespace cap = orv::capture;

namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::devices"); }

// The window roles by number.
constexpr std::uint8_t kHome = 0, kCountdown = 1, kRecordBar = 2, kQuickShare = 3, kEditor = 4, kAreaPicker = 5,
                       kSourceBar = 6, kSourcePicker = 7;

// Starts body on a thread of its own; false (after the warning) when the system refuses.
bool spawn(std::function<void()> body) {
  try {
    seams().spawn(std::move(body));
    return true;
  } catch (const std::system_error& e) {
    logger().warn("failed to spawn thread: {}", e.what());
    return false;
  }
}

// Drops the old capture and any opening still under way, then opens the wanted microphone on a
// thread. device is set before the outcome is known: update compares against it, so a microphone
// that fails to open is not tried again on each frame.
void start_meter(MicMeter& meter, const Mic& wanted) {
  meter.capture.reset();
  meter.pending.reset();
  meter.silent_since.reset();
  meter.device = wanted;
  auto [tx, rx] = orv::bounded_channel<std::optional<cap::AudioCapture>>(1);
  // A refused thread leaves the meter without capture, as a failed opening does.
  if (spawn([tx = std::move(tx), wanted, start = seams().start_mic]() mutable {
        // start was copied out of the seams on the calling thread, so the new thread does not
        // touch that shared object.
        mic_level_thread(std::move(tx), std::move(wanted), start);
      }))
    meter.pending = std::move(rx);
}

// Resetting pending drops the old receiver, so a late result of the previous opening cannot be
// taken for this one. wanted is recorded even if the opening fails, which keeps update from
// restarting the camera on each frame.
void start_camera(CameraPreview& preview, const CameraWant& wanted) {
  app::stop_camera_preview(preview);
  preview.pending.reset();
  preview.last_frame = 0;
  preview.wanted = wanted;
  auto [tx, rx] = orv::bounded_channel<CameraOpen>(1);
  auto body = [tx = std::move(tx), wanted, open = seams().open_camera]() mutable {
    tx.send(open(wanted.first, wanted.second));
  };
  // The receiver is kept only if a thread will send to it; otherwise the error is stored at once.
  if (spawn(std::move(body)))
    preview.pending = std::move(rx);
  else
    preview.error = cap::CameraError{cap::CameraErrorKind::Other, "failed to spawn thread"};
}

// Clearing wanted is what lets the same camera be started again later.
void stop_camera(CameraPreview& preview) {
  app::stop_camera_preview(preview);
  preview.pending.reset();
  preview.last_frame = 0;
  preview.wanted.reset();
}

}  // namespace

Seams default_seams() {
  Seams s;
  s.now = [] { return std::chrono::steady_clock::now(); };
  // Detached, so nothing joins these threads: a body must own all it uses, which is why the
  // callers capture by value or move.
  s.spawn = [](std::function<void()> body) { std::thread(std::move(body)).detach(); };
  s.start_mic = [](const Mic& mic) { return cap::AudioCapture::start(cap::AudioSource::Mic{mic}, std::nullopt); };
  s.open_camera = [](const std::optional<std::string>& id, std::uint32_t height) {
    return cap::CameraCapture::open(id, height);
  };
  s.make_bubble = [] {
    // The SDL bubble is preferred; the ImGui one is the fallback when it cannot be made.
    if (auto b = make_sdl_bubble()) return b;
    return make_imgui_bubble();
  };
  return s;
}

Seams& seams() {
  static Seams s = default_seams();
  return s;
}

// Sends exactly one message in either case. A failure is logged here and sent as nullopt, because
// the meter shows no error and only needs to know that the waiting is over.
void mic_level_thread(orv::Sender<std::optional<cap::AudioCapture>> tx, Mic mic,
                      const std::function<orv::Result<cap::AudioCapture>(const Mic&)>& start) {
  auto capture = start(mic);
  if (!capture) {
    logger().warn("microphone level: {}", capture.error().to_string());
    tx.send(std::nullopt);
    return;
  }
  tx.send(std::move(*capture));  // dropped, and so stopped, when nobody waits any more
}

void mic_level_thread(orv::Sender<std::optional<cap::AudioCapture>> tx, Mic mic) {
  mic_level_thread(std::move(tx), std::move(mic), default_seams().start_mic);
}

void camera_thread(orv::Sender<CameraOpen> tx, std::optional<std::string> id, std::uint32_t height) {
  tx.send(cap::CameraCapture::open(std::move(id), height));
}

// The case numbers are the positions of the alternatives in the app's mode, so a reordering there
// must be followed here. The source bar and a running take each split into two roles, by the open
// menu and by the countdown phase.
std::uint8_t role_of(const App& app) {
  switch (app.mode.index()) {
    case 0:
      return kHome;
    case 1:
      return app.bar_menu == BarMenu::None ? kSourceBar : kSourcePicker;
    case 2:
      return kAreaPicker;
    case 3: {
      const auto& rec = std::get<ActiveRecording>(app.mode.value);
      return std::holds_alternative<phase::Countdown>(rec.phase) ? kCountdown : kRecordBar;
    }
    case 4:
      return kQuickShare;
    default:
      return kEditor;
  }
}

// Quick share and the editor are the roles that leave the camera off. Home counts only through
// home_visible, so minimizing the main window releases the camera.
bool camera_wanted(bool use_camera, bool home_visible, std::uint8_t role) {
  return use_camera && (home_visible || role == kCountdown || role == kRecordBar || role == kAreaPicker ||
                        role == kSourceBar || role == kSourcePicker);
}

// The record bar is absent on purpose of the level's source: during a take the level comes from
// the session's own microphone. On the home view an unknown focus counts as focused, since an
// empty optional differs from false.
bool meter_wanted(bool use_mic, bool home_visible, std::optional<bool> focused, std::uint8_t role) {
  return use_mic && (role == kSourceBar || role == kSourcePicker || (home_visible && focused != false));
}

float cap_level(float peak) { return std::min(peak, 1.0f); }

// Moves the meter one step and returns the seconds until the next repaint, or nullopt when nothing
// needs one. Rises are immediate and falls are gradual, by exp(-6t). With level 0.8 and a sample
// of 0.2 after 0.05 s, the decay is about 0.74, so the level becomes about 0.59 and not 0.2.
std::optional<double> step_level(MicMeter& meter, std::optional<float> sample, Instant now, bool camera_running,
                                 bool anything_pending) {
  float decay = 1;
  // Scaled by the time really elapsed, so the fall looks the same at any frame rate. The first
  // call has no earlier time and keeps a decay of 1.
  if (meter.last_update)
    decay = static_cast<float>(std::exp(-6.0 * std::chrono::duration<double>(now - *meter.last_update).count()));
  meter.last_update = now;
  const double repaint = camera_running ? 0.033 : 0.050;
  if (sample) {
    float decayed = decay * meter.level;
    meter.level = std::isnan(decayed) ? *sample : std::max(*sample, decayed);
    if (*sample < kSilence) {
      // Only the first quiet sample sets the time, so silent_since marks the start of the silence;
      // one sample at or above kSilence clears it.
      if (!meter.silent_since) meter.silent_since = now;
    } else {
      meter.silent_since.reset();
    }
    return repaint;
  }
  meter.level = std::max(decay * meter.level, 0.0f);
  // No sample is not the same as silence, so the silence clock does not run without a microphone.
  meter.silent_since.reset();
  if (anything_pending || camera_running) return repaint;
  return std::nullopt;
}

// A height of 1440 gives y = 1170, and a height below 270 gives 0 instead of a negative position.
// An unknown height is treated like 1080, which gives 810.
shell::Point bubble_position(float monitor_height) {
  if (monitor_height <= 0) return {28, 810};
  return {28, std::max(monitor_height - 270, 0.0f)};
}

PreviewUv preview_uv(float aspect) {
  float a = 0.5f, b = 0.5f;
  if (aspect > 1)
    a = 0.5f / aspect;
  else
    b = 0.5f * aspect;
  return {0.5f + a, 0.5f - a, 0.5f - b, 0.5f + b};
}

void update(App& app, shell::Frame& frame) {
  auto& s = seams();
  // 1. The preferences' save step.
  save_changed_prefs(app.library_dir, app.microphones, app.prefs, app.saved_prefs);

  // 2, 3. The role and the main window's state.
  const std::uint8_t role = role_of(app);
  // A minimized window still has the home role, so the visibility is worked out separately.
  const bool home_visible = app.mode.index() == 0 && !frame.state.minimized;
  const std::optional<bool> focused = frame.state.focused;

  // 4. The take's own microphone level.
  std::optional<float> sample;
  if (auto* rec = std::get_if<ActiveRecording>(&app.mode.value)) {
    if (auto* capturing = std::get_if<phase::Capturing>(&rec->phase); capturing && capturing->session.mic)
      sample = cap_level(capturing->session.mic->take_level());
  }

  // 5, 6. What is wanted.
  std::optional<CameraWant> camera;
  if (camera_wanted(app.prefs.use_camera, home_visible, role))
    camera = CameraWant{app.prefs.camera, app.prefs.camera_height};
  std::optional<Mic> mic;
  if (meter_wanted(app.prefs.use_mic, home_visible, focused, role)) mic = app.prefs.mic;

  // 7. The meter.
  auto& meter = app.mic_meter;
  if (mic) {
    // Acts only on a change of the wanted microphone, which leaves a running capture or a pending
    // opening undisturbed.
    if (meter.device != mic) start_meter(meter, *mic);
  } else if (meter.device) {
    meter.capture.reset();
    meter.pending.reset();
    meter.silent_since.reset();
    meter.device.reset();
  }

  // 8. The camera.
  auto& preview = app.camera_preview;
  if (camera) {
    if (preview.wanted != camera) start_camera(preview, *camera);
  } else if (preview.wanted) {
    stop_camera(preview);
  }

  // 9. The meter's opening.
  if (meter.pending) {
    // An empty channel means that the opening is still running, so pending stays for the next
    // frame. A disconnected one means that the thread ended without sending, which is handled like
    // a failed opening.
    if (auto got = meter.pending->try_recv(); got || got.error() == orv::RecvError::Disconnected) {
      meter.capture.reset();
      if (got && *got) meter.capture = std::move(**got);
      meter.pending.reset();
    }
  }

  // 10. The camera's opening.
  if (preview.pending) {
    if (auto got = preview.pending->try_recv(); got || got.error() == orv::RecvError::Disconnected) {
      preview.pending.reset();
      if (!got) {
        preview.error = cap::CameraError{cap::CameraErrorKind::Other, "camera thread ended without a result"};
      } else if (*got) {
        const auto& c = **got;
        // Read before the capture is moved out of the result on the next line. The height is
        // raised to at least 1 to avoid a division by zero.
        preview.aspect = static_cast<float>(c->width()) / static_cast<float>(std::max<std::uint32_t>(c->height(), 1));
        preview.capture = std::move(**got);
      } else {
        preview.error = got->error();
      }
    }
  }

  // 11. The running camera's error; a stored one stays.
  if (preview.capture && !preview.error) {
    if (auto e = preview.capture->error()) preview.error = std::move(*e);
  }

  // 12. The level.
  if (!sample && meter.capture) sample = cap_level(meter.capture->take_level());
  // Worked out after both polls, so an opening that ended in this frame no longer asks for
  // repaints.
  const bool pending = meter.pending.has_value() || preview.pending.has_value();
  if (auto after = step_level(meter, sample, s.now(), preview.capture != nullptr, pending))
    frame.request_repaint_after(*after);

  // 13. The camera frame.
  if (preview.capture) {
    if (auto f = preview.capture->latest_frame(preview.last_frame)) {
      preview.last_frame = f->seq;
      // Made only once a frame is there, so the bubble does not appear without a picture. If none
      // could be made, the next frame tries again.
      if (!preview.bubble) {
        preview.bubble = s.make_bubble();
        preview.bubble_styled = false;
      }
      if (preview.bubble) preview.bubble->replace(*f);
    }
  }

  // 14. The bubble: shown while the camera runs; gone on the first frame after.
  if (preview.capture && preview.bubble) {
    preview.bubble->show(frame, bubble_position(frame.monitor.h), std::max(preview.aspect, 0.1f));
    // Tried again on each frame until style reports success, and once more for every new bubble.
    if (!preview.bubble_styled) preview.bubble_styled = preview.bubble->style();
  } else if (!preview.capture && preview.bubble) {
    preview.bubble.reset();
    preview.bubble_styled = false;
  }
}

}  // namespace lumivo::devices
