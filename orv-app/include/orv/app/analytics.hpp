// Anonymous usage statistics: events such as "a recording started" or "an export ended"
// sent in batches to the endpoint named by ORV_ANALYTICS_URL.
//
// Files in the library folder:
//   analytics.json         Prefs (the user's choice, the install id, the notice), pretty JSON
//   analytics-queue.jsonl  the pending events, one compact JSON object per line, oldest first
//
// Call order: the App reads Prefs with load_prefs() when it is built, then start() (once
// per process; without a usable ORV_ANALYTICS_URL it does nothing), then tracks
// app_opened(). From then on any thread may call track() / track_event(): while
// statistics are off or not started an event is dropped at once, otherwise it goes over
// an unbounded channel to the thread `orv-analytics`, which owns the queue and its file
// and every 60 s POSTs batches of up to 50 events. Nothing is flushed at exit: pending
// events stay in the queue file for the next start.
//
// Every JSON object written here (events, their props, request bodies) is compact with
// its keys in ascending byte order. Emitters build events through the catalogue at the end
// of this header, so names and property names cannot be misspelt.
//
// Bad input: analytics.json over 1 MiB, not JSON or not a valid Prefs means statistics
// off (the file is left alone); queue lines that are not JSON are skipped; a queue file
// over 64 MiB is not read. An endpoint that is not an http(s) URL fails every attempt.
// Log target: lumivo::analytics.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <orv/base/channel.hpp>
#include <orv/core/json.hpp>
#include <orv/core/records.hpp>

namespace lumivo::analytics {

namespace json = orv::core::json;

inline constexpr std::string_view kPrefsFile = "analytics.json";
inline constexpr std::string_view kQueueFile = "analytics-queue.jsonl";
inline constexpr std::size_t kMaxPending = 500;  // the oldest gives way beyond this
inline constexpr std::size_t kBatchSize = 50;    // events per request

// ---- analytics.json ----

struct Prefs {
  bool enabled = false;      // the user allows usage statistics
  std::string install;       // install id; empty: none
  bool notice_seen = false;  // the first-run usage notice was acknowledged

  friend bool operator==(const Prefs&, const Prefs&) = default;
};

// The Prefs an analytics.json text holds: an object with `enabled` and `install`
// (required) and `notice_seen` (false when absent), unknown keys ignored; or the values as
// an array in that order. None for anything else (a key given twice, a wrong type, text
// after the value, not JSON).
std::optional<Prefs> parse_prefs(std::string_view text);

// The file text: pretty JSON, keys `enabled`, `install`, `notice_seen`, no final line break.
std::string prefs_json(const Prefs& prefs);

// A new random install id: a version-4 UUID, 36 lower-case characters (8-4-4-4-12).
std::string new_install_id();

// Reads analytics.json in library_dir. Missing: statistics on with a new install id, the
// notice not seen, written at once. Unreadable or invalid: statistics off, no install id,
// the notice treated as seen; the file is left as it is.
Prefs load_prefs(const std::filesystem::path& library_dir);

// Writes analytics.json in library_dir in place; a failure is logged (warn "analytics
// settings not saved: {}") and not retried. UI thread.
void save_prefs(const Prefs& prefs, const std::filesystem::path& library_dir);

// The settings switch: sets `enabled`, makes a new install id when switched on (empties it
// when off), saves, sets the process-wide flag and, once started, tells `orv-analytics`
// the new id (which drops the pending events). UI thread.
void switch_statistics(Prefs& prefs, const std::filesystem::path& library_dir, bool on);

// The usage notice was acknowledged: sets `notice_seen` and saves. UI thread.
void acknowledge_notice(Prefs& prefs, const std::filesystem::path& library_dir);

// True while the home screen shows the usage notice: started with an endpoint,
// statistics on, the notice not yet acknowledged.
bool notice_due(const Prefs& prefs);

// ---- events and the channel ----

// The new install id for `orv-analytics` (empty: statistics were switched off).
struct InstallIdChange {
  std::string install;
};
// The element of the statistics channel: a usage event, or an install id change.
using AnalyticsMsg = std::variant<json::Value, InstallIdChange>;

// Whole seconds since 1970 of a system-clock time, rounded down; 0 before 1970.
std::uint64_t event_seconds(std::chrono::system_clock::time_point now);

// The usage event {"name", "props", "t"}. props is put in ascending key order.
json::Value make_event(std::string_view name, json::Object props, std::uint64_t t);

// "<10s", "10-30s", "30-60s", "1-3m", "3-10m" or ">10m"; each bound belongs to the next
// bucket; a negative or NaN duration counts as 0.
std::string_view length_bucket(double seconds);

// The process-wide statistics flag (false at start). Relaxed atomics: any thread reads,
// the UI thread writes.
bool enabled();
void set_enabled(bool on);

// Puts tx into the process-wide sender slot, which is set at most once and never cleared.
// False (tx dropped) when it was already set. start() uses it; benches and tests may too.
bool install_sender(orv::Sender<AnalyticsMsg> tx);
// True once the sender slot is set.
bool started();

// Sends one message on the statistics channel without waiting. False when the slot is not
// set or `orv-analytics` has ended; the message is then dropped.
bool send(AnalyticsMsg msg);

// Queues the usage event `name` (a literal) with props, stamped with the system clock.
// Drops it at once while statistics are off or not started. Any thread; never blocks and
// touches no file.
void track_event(std::string_view name, json::Object props);

// ---- the pending queue ----

struct Queue {
  std::filesystem::path file;       // analytics-queue.jsonl
  std::deque<json::Value> pending;  // oldest first
  bool unterminated = false;        // the file's last line has no LF: rewrite before appending
};

// The events of a queue file text: one JSON value per LF-ended line (a CR before the LF
// and a last line without LF count), lines that do not parse skipped, no count limit.
std::deque<json::Value> parse_queue(std::string_view text);
// The queue of a file: parse_queue of its text; empty when it cannot be read or is over
// 64 MiB.
Queue load_queue(const std::filesystem::path& file);

// Brings the file in line with the pending events: rewritten whole (one compact line per
// event) when any are pending, else deleted. Failures: debug "analytics queue: {}".
// `orv-analytics` only.
void save_queue(const Queue& queue);

// ---- the sender thread ----

// What `orv-analytics` owns.
struct SenderState {
  orv::Receiver<AnalyticsMsg> rx;
  std::string endpoint;  // POSTed to as given
  std::string install;   // current install id; empty: events are dropped
  Queue queue;
  std::chrono::milliseconds period{60'000};   // between sending rounds
  std::chrono::milliseconds timeout{15'000};  // for one request
};

// The request body of one batch: {"events":[...],"install":...,"version":...}, compact.
std::string batch_body(const std::deque<json::Value>& pending, std::size_t count, std::string_view install);

// Body of `orv-analytics`: takes messages as they come and, every period, sends the
// pending events in batches until one fails. A batch answered below 400, or with a client
// error other than 429, leaves the queue; anything else keeps it for the next round (debug
// "analytics not sent, will retry: {}"). Returns when every sender is gone.
void sender_thread(SenderState state);

// ORV_ANALYTICS_URL when it is set, valid UTF-8 and not empty.
std::optional<std::string> endpoint_from_environment();

// Starts statistics once per process: with a usable ORV_ANALYTICS_URL, sets the sender
// slot, the flag (from prefs.enabled), loads the queue file of library_dir and starts
// `orv-analytics` (detached; it lives until the process ends). Without one, or when the
// slot was already set, it does nothing; a thread that cannot start is dropped silently.
// The caller tracks app_opened() afterwards in every case. UI thread.
void start(const Prefs& prefs, const std::filesystem::path& library_dir);

// ---- the catalogue of usage events ----

// A usage event ready for track().
struct Event {
  std::string_view name;
  json::Object props;
};

// track_event(e.name, e.props).
void track(Event e);

// The window opened; once per run, right after start().
Event app_opened();

enum class Source : std::uint8_t { Display, Window, Area };
struct RecordingStarted {
  Source source = Source::Display;
  std::uint32_t fps = 0;      // as given to the recorder
  bool mic = false;           // a microphone is recorded
  bool system_audio = false;  // the system audio is recorded
  bool camera = false;        // the camera preference is on and a camera was handed over
  bool countdown = false;     // the countdown preference is on
};
// The capture of a take started.
Event recording_started(const RecordingStarted& e);

enum class FailStage : std::uint8_t { Start, Save };
// The recorder could not start, or saving a finished take returned an error.
Event recording_failed(FailStage stage);

// A finished take was saved as a project of this source duration.
Event recording_saved(double length_s);

enum class ExportStatus : std::uint8_t { Ok, Cancelled, Failed };
enum class ExportFormat : std::uint8_t { Mp4, Gif };
enum class ExportQuality : std::uint8_t { Studio, Social, Web, Small };
struct ExportEnded {
  ExportStatus status = ExportStatus::Ok;  // Cancelled when the cancel flag was set
  ExportFormat format = ExportFormat::Mp4;
  ExportQuality quality = ExportQuality::Social;
  std::uint32_t short_side = 0;  // as requested
  std::uint32_t fps = 0;         // as requested
  orv::core::AspectPreset aspect = orv::core::AspectPreset::Wide;
  double length_s = 0.0;  // edited output duration
};
// An export job ended (export thread).
Event export_ended(const ExportEnded& e);

struct JoinEnded {
  std::uint64_t clips = 0;  // projects in the job, also when loading failed part-way
  bool ok = false;
  orv::core::AspectPreset aspect = orv::core::AspectPreset::Wide;
};
// A join job ended (join thread).
Event join_ended(const JoinEnded& e);

// The kinds of edit an editor session made.
enum class Feature : std::uint8_t {
  Undo,
  Split,
  Cut,
  ClipSpeed,
  Zoom,
  Aspect,
  FillFrame,
  Background,
  Padding,
  Corners,
  Shadow,
  Cursor,
  Camera,
  AutozoomAmount,
  AutoSpeed,
  MotionBlur,
  CameraLook,
  Layouts,
  MicMode,
  Mute,
  Music,
  ClickSound,
  Volume,
  Crop,
  PrivacyMask,
};
inline constexpr std::size_t kFeatureCount = 25;
// A set of Features.
struct Features {
  std::uint32_t bits = 0;
  void add(Feature f) { bits |= 1u << static_cast<unsigned>(f); }
  bool has(Feature f) const { return (bits >> static_cast<unsigned>(f)) & 1u; }
};
// The editor closed after open_for_s seconds (negative: 0) with these kinds of edit
// (written in ascending byte order of their names).
Event editor_closed(double open_for_s, Features features);

enum class QuickShareAction : std::uint8_t { Copy, Show, Edit, Delete, Close, Drag };
// A quick-share button was chosen, or a drag of the exported file started.
Event quick_share(QuickShareAction action);

}  // namespace lumivo::analytics
