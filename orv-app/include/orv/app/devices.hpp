// Recording preferences: the user's choices for the next take (microphone, system audio,
// webcam, countdown, frame rate) and their file `settings.json` in the library folder.
//
// The App loads them once when it is built (devices::load_record_prefs) and keeps two
// copies: `prefs`, which the screens edit in place, and `saved`, what the file holds.
// Once per frame devices::save_changed_prefs compares the two and rewrites the file when
// a value changed, so several edits in one frame give one write and an edit undone within
// the frame gives none.
//
// Bad input: any failure to read or parse the file (missing, unreadable, over 1 MiB, not
// UTF-8, not JSON, a wrong type, a number that is negative or beyond 32 bits, a key given
// twice, text after the value) gives every default, silently; the file is left as it is.
// Writing failures are ignored and not retried until a value changes again.
//
// Cost: save_changed_prefs with nothing changed compares fields and allocates nothing.
// Everything here runs on the UI thread.
#pragma once

#include <orv/base/channel.hpp>
#include <orv/base/error.hpp>
#include <orv/capture/audio.hpp>
#include <orv/capture/camera.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "orv/app/shell.hpp"

namespace lumivo {

// The recording preferences, in the order `settings.json` lists its keys.
struct RecordPrefs {
  bool use_mic = true;                 // record the microphone
  std::optional<std::string> mic;      // microphone by its listed name; none: the default input
  bool system_audio = true;            // record the system audio (monitor of the default output)
  bool use_camera = false;             // record the webcam; also runs the camera preview
  std::optional<std::string> camera;   // camera by its listed id; none: no particular camera
  std::uint32_t camera_height = 1080;  // picture height asked of the camera
  bool countdown = true;               // countdown before a take
  std::uint32_t fps = 60;              // recording frame rate (only an edit of the file changes it)

  friend bool operator==(const RecordPrefs&, const RecordPrefs&) = default;
};

namespace devices {

inline constexpr std::string_view kSettingsFile = "settings.json";

// The two copies the App keeps.
struct LoadedPrefs {
  RecordPrefs prefs;  // what the screens edit: `mic` only when listed, `use_mic` only with a microphone
  RecordPrefs saved;  // the values as read (the file's content)
};

// The preferences a `settings.json` text holds: one object with the known keys (others are
// skipped, missing ones take their defaults) or the same values as an array in key order
// (missing trailing values take their defaults). None on any failure (see the header).
std::optional<RecordPrefs> parse_record_prefs(std::string_view text);

// The file text of prefs: pretty JSON with a two-space indent, keys in the table's order,
// no line break after the closing brace.
std::string record_prefs_json(const RecordPrefs& prefs);

// Reads `settings.json` in library_dir. `saved` is the file's values (all defaults on any
// failure); `prefs` the same with `mic` set to none unless that exact name is among
// microphones, and `use_mic` false when the list is empty. Writes nothing, logs nothing.
LoadedPrefs load_record_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones);

// The values the file should hold for prefs: `use_mic` as saved while no microphone is
// listed; a remembered microphone that is not listed stays remembered when prefs chose
// the default one; the rest as in prefs.
RecordPrefs effective_prefs(const RecordPrefs& prefs, const RecordPrefs& saved,
                            std::span<const std::string> microphones);

// The per-frame save step: when the effective values of prefs differ from saved, writes
// them to `settings.json` in library_dir (created or truncated in place) and sets saved to
// them, whether or not the write succeeded. Returns true when it tried a write.
bool save_changed_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones,
                        const RecordPrefs& prefs, RecordPrefs& saved);

}  // namespace devices

// ---------------------------------------------------------------------------------------
// Device previews: the microphone level meter and the camera preview with its bubble.
//
// devices::update runs once per frame in the logic step: the save step above, then it
// starts, stops and polls both previews, moves the level and shows the camera bubble.
// Opening a device can block, so each opening runs on a short-lived unnamed detached
// thread that hands its one result over a one-slot channel; the UI thread only polls.
// A failed opening (or a thread the system refuses: warning "failed to spawn thread")
// is not retried until the wanted device changes or the preview is stopped.
//
// The bubble is a second SDL window with a software SDL_Renderer of its own (title
// "Lumivo camera", borderless, always on top, no taskbar entry, mapped without the focus,
// 190 x 190 at x 28, y monitor height - 270), holding the texture "camera-live"; an X
// Shape mask rounds its corners. When that window cannot be made, the bubble is a
// floating ImGui window inside the main window (devices::draw_bubble).

using Instant = std::chrono::steady_clock::time_point;

namespace devices {

// A microphone: none is the default input.
using Mic = std::optional<std::string>;
// What the camera preview runs for: the camera id (none: no particular one) and the height.
using CameraWant = std::pair<std::optional<std::string>, std::uint32_t>;
using CameraOpen = std::expected<std::shared_ptr<orv::capture::CameraCapture>, orv::capture::CameraError>;

inline constexpr float kSilence = 0.0005f;  // samples below this count as silence
inline constexpr float kBubbleSide = 190;
inline constexpr const char* kBubbleTitle = "Lumivo camera";

// The bubble's window: holds the "camera-live" texture and shows it.
class Bubble {
 public:
  virtual ~Bubble() = default;
  // Creates the texture from the frame, or replaces its pixels in place.
  virtual void replace(const orv::capture::CameraFrame& frame) = 0;
  // Shows the bubble for this frame (its first call maps it at `pos`, the outer position).
  virtual void show(shell::Frame& frame, shell::Point pos, float aspect) = 0;
  // Rounds the corners of the native window once it exists; true when done.
  virtual bool style() = 0;
  // Inside the ImGui frame: draws the bubble when it has no window of its own.
  virtual void draw_inside(shell::Frame&) {}
};

}  // namespace devices

// The microphone level meter.
struct MicMeter {
  float level = 0;                                    // 0..1: rises at once, falls exponentially
  std::optional<Instant> silent_since;                // since when every sample has been below kSilence
  std::optional<orv::capture::AudioCapture> capture;  // level-only
  std::optional<orv::Receiver<std::optional<orv::capture::AudioCapture>>> pending;
  std::optional<devices::Mic> device;  // what the meter was last started for; none: not running
  std::optional<Instant> last_update;
};

// The camera preview.
struct CameraPreview {
  std::optional<orv::capture::CameraError> error;        // the failure to open, or the running camera's
  std::shared_ptr<orv::capture::CameraCapture> capture;  // width() and height() as opened
  std::optional<orv::Receiver<devices::CameraOpen>> pending;
  std::optional<devices::CameraWant> wanted;  // none: not running
  std::uint64_t last_frame = 0;               // sequence number of the frame in the texture
  std::optional<ImTextureID> texture;         // unused: "camera-live" lives in the bubble
  float aspect = 1;
  bool bubble_styled = false;
  std::unique_ptr<devices::Bubble> bubble;  // the window with its texture, while shown
};

struct App;

namespace devices {

// What update reaches outside the App; tests replace them (devices::seams()).
struct Seams {
  std::function<Instant()> now;
  // Starts a detached thread; throws std::system_error when the system refuses one.
  std::function<void(std::function<void()>)> spawn;
  std::function<orv::Result<orv::capture::AudioCapture>(const Mic&)> start_mic;  // level-only
  std::function<CameraOpen(const std::optional<std::string>&, std::uint32_t)> open_camera;
  // The bubble window; a floating window inside the main window when none can be made.
  std::function<std::unique_ptr<Bubble>()> make_bubble;
};
Seams default_seams();
Seams& seams();

// The per-frame operation (see above).
void update(App& app, shell::Frame& frame);

// Bodies of the opening threads. mic_level_thread logs a failure as the warning
// "microphone level: {}" (target lumivo::devices) and sends none; camera_thread sends the
// open result and logs nothing. A result the receiver no longer wants is dropped.
void mic_level_thread(orv::Sender<std::optional<orv::capture::AudioCapture>> tx, Mic mic,
                      const std::function<orv::Result<orv::capture::AudioCapture>(const Mic&)>& start);
void mic_level_thread(orv::Sender<std::optional<orv::capture::AudioCapture>> tx, Mic mic);
void camera_thread(orv::Sender<CameraOpen> tx, std::optional<std::string> id, std::uint32_t height);

// ---- the rules of update, pure ----

// The window role of the mode and capture-bar menu (the roles' numbering).
std::uint8_t role_of(const App& app);
// Whether the camera preview and the meter are wanted.
bool camera_wanted(bool use_camera, bool home_visible, std::uint8_t role);
bool meter_wanted(bool use_mic, bool home_visible, std::optional<bool> focused, std::uint8_t role);

// The level step: decay by exp(-6 dt) since last_update, then the sample (or none) and
// the silence rule. Returns the repaint delay to ask for, if any.
std::optional<double> step_level(MicMeter& meter, std::optional<float> sample, Instant now, bool camera_running,
                                 bool anything_pending);

// A level sample from the shared peak: at most 1.
float cap_level(float peak);

// The bubble's outer position for a monitor height (0: unknown).
shell::Point bubble_position(float monitor_height);

// Texture coordinates of the mirrored centre crop: u at the left and right edges, v at the
// top and bottom.
struct PreviewUv {
  float u_left = 0, u_right = 0, v_top = 0, v_bottom = 0;
};
PreviewUv preview_uv(float aspect);

// The widget that fills the ImGui bubble: the texture cropped, mirrored, draggable.
void camera_preview(shell::Frame& frame, ImVec2 size, float aspect, ImTextureID texture);

// The floating ImGui bubble of this frame, when the second window could not be made; the
// UI step calls it inside the ImGui frame.
void draw_bubble(App& app, shell::Frame& frame);

// The SDL bubble (devices_sdl.cpp): none when the window or its renderer cannot be made.
std::unique_ptr<Bubble> make_sdl_bubble();
// The floating-window stand-in.
std::unique_ptr<Bubble> make_imgui_bubble();

}  // namespace devices
}  // namespace lumivo
