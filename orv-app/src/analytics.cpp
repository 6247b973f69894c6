/*
 * Collects named usage events and posts them in batches to an HTTP endpoint from a background
 * thread, keeping unsent ones in a file with one JSON value per line. start() publishes the
 * channel's sending end in g_sender and moves the receiving end, the queue and the install id into
 * sender_thread, which owns them from then on. track_event() drops events while g_enabled is off
 * or no sender is installed. A change of install id travels through the same channel as the
 * events. The user's settings live in a file of their own, and the functions at the end build the
 * catalogue of events.
 */
#include "orv/app/analytics.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include <orv/base/log.hpp>
#include <orv/base/thread.hpp>

#include "analytics_http.hpp"
#include "files.hpp"
#include "json_record.hpp"
#include "orv/app/version.hpp"
#include "utf8.hpp"

namespace lumivo::analytics {

namespace {

// Limits handed to files::read: 1 MiB for the settings and 64 MiB for the queue.
constexpr std::size_t kMaxPrefsBytes = 1 << 20;
constexpr std::size_t kMaxQueueBytes = std::size_t{64} << 20;
constexpr const char* kEndpointVariable = "ORV_ANALYTICS_URL";

spdlog::logger& logger() { return orv::log::get("lumivo::analytics"); }

// ---- process-wide state ----

std::atomic<bool> g_enabled{false};
// Set once, never cleared: the Sender lives until the process ends.
std::atomic<const orv::Sender<AnalyticsMsg>*> g_sender{nullptr};

// ---- JSON values ----

json::Value text(std::string_view s) { return json::Value{std::string(s)}; }
json::Value integer(std::uint64_t v) { return json::Value{v}; }
json::Value boolean(bool v) { return json::Value{v}; }

// Members in ascending byte order of keys, one per key (the later one).
void sort_members(json::Object& o) {
  const auto by_key = [](const json::Member& a, const json::Member& b) { return a.key < b.key; };
  // Members that are already sorted and free of duplicates are left untouched.
  if (std::is_sorted(o.begin(), o.end(), by_key)) {
    if (std::adjacent_find(o.begin(), o.end(), [](auto& a, auto& b) { return a.key == b.key; }) == o.end()) return;
  }
  // The sort must be stable: equal keys keep their order, so the overwrite below leaves the later
  // one. For example b:1, a:2, b:3 becomes a:2, b:3.
  std::stable_sort(o.begin(), o.end(), by_key);
  json::Object unique;
  for (auto& m : o) {
    if (!unique.empty() && unique.back().key == m.key) {
      unique.back() = std::move(m);
    } else {
      unique.push_back(std::move(m));
    }
  }
  o = std::move(unique);
}

// Lets the catalogue functions below list their properties in any order.
json::Object object(std::initializer_list<json::Member> members) {
  json::Object o(members);
  sort_members(o);
  return o;
}

// The queue file holds one event per line, so this text must contain no line break of its own.
std::string compact(const json::Value& v) {
  json::Writer w(false);
  w.value(v);
  return w.take();
}

// ---- analytics.json ----

constexpr std::array<std::string_view, 3> kPrefsKeys{"enabled", "install", "notice_seen"};

// i is the position in kPrefsKeys. A change to that array's order needs the same change here, in
// the mask in parse_prefs and in prefs_json.
bool read_prefs_field(json::Reader& r, std::size_t i, Prefs& p) {
  switch (i) {
    case 0:
      return r.read_bool(p.enabled);
    case 1:
      return r.read_string(p.install);
    default:
      return r.read_bool(p.notice_seen);
  }
}

// ---- the queue ----

void log_queue_error(const orv::Error& e) { logger().debug("analytics queue: {}", e.to_string()); }

void queue_event(SenderState& st, json::Value event) {
  auto& pending = st.queue.pending;
  // Below the limit the file grows by one appended line, which avoids rewriting the whole queue
  // for each event. A failed append is only logged; the event stays in memory and goes into the
  // file with the next full save.
  if (pending.size() < kMaxPending) {
    // The text is made before the event is moved into the queue, as the moved-from value could no
    // longer be written.
    std::string line = compact(event);
    line += '\n';
    pending.push_back(std::move(event));
    if (auto r = files::append(st.queue.file, line); !r) log_queue_error(r.error());
    return;
  }
  // At the limit the oldest event gives way to the new one. Appending cannot take the first line
  // out of the file, so the file is written anew.
  pending.pop_front();
  pending.push_back(std::move(event));
  save_queue(st.queue);
}

void handle(SenderState& st, AnalyticsMsg msg) {
  if (auto* change = std::get_if<InstallIdChange>(&msg)) {
    // Events gathered under the old id are dropped, in memory and on disk, before the new id takes
    // over, so none is sent under an id it was not recorded with.
    st.queue.pending.clear();
    save_queue(st.queue);
    st.install = std::move(change->install);
    return;
  }
  // An empty id means statistics are off; events still in the channel at that moment are dropped
  // here.
  if (st.install.empty()) return;
  // Whatever is not an id change is taken to be an event. std::get throws on a further
  // alternative, so a new message type needs its own branch above.
  queue_event(st, std::move(std::get<json::Value>(msg)));
}

// Whether a failed batch leaves the queue: the endpoint refused it for good.
bool refused_for_good(const http::PostError& e) { return e.status >= 400 && e.status < 500 && e.status != 429; }

// Sends batches back to back until the queue is empty or one fails.
void send_pending(SenderState& st) {
  auto& pending = st.queue.pending;
  while (!pending.empty()) {
    const std::size_t n = std::min(pending.size(), kBatchSize);
    const auto sent = http::post_json(st.endpoint, batch_body(pending, n, st.install), st.timeout);
    // No response, a 5xx or a 429 leaves the batch in the queue for the next round. Success and
    // the other 4xx codes go on to the erase, so a batch that the endpoint will not take does not
    // hold up those behind it.
    if (!sent && !refused_for_good(sent.error())) {
      logger().debug("analytics not sent, will retry: {}", sent.error().text);
      return;
    }
    // The batch leaves the queue only after the answer. If the process ends before the save, the
    // file still holds the batch and a later run sends it again.
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(n));
    save_queue(st.queue);
  }
}

// ---- catalogue names ----

std::string_view aspect_name(orv::core::AspectPreset a) {
  // The names follow the order of the enum's values, which index the array; at() throws for a
  // value past the end.
  static constexpr std::array<std::string_view, 5> kNames{"Wide", "Vertical", "Square", "Portrait", "Source"};
  return kNames.at(static_cast<std::size_t>(a));
}

// Indexed by the value of Feature, so the order must follow that enum. std::array fills missing
// entries with empty names instead of failing to compile.
constexpr std::array<std::string_view, kFeatureCount> kFeatureNames{
    "undo",        "split",       "cut",         "clip_speed",  "zoom",     "aspect", "fill_frame",
    "background",  "padding",     "corners",     "shadow",      "cursor",   "camera", "autozoom_amount",
    "auto_speed",  "motion_blur", "camera_look", "layouts",     "mic_mode", "mute",   "music",
    "click_sound", "volume",      "crop",        "privacy_mask"};

}  // namespace

// ---- analytics.json ----

std::optional<Prefs> parse_prefs(std::string_view text) {
  json::Reader r(text);
  Prefs p;
  // Bit i of the mask in the call below stands for kPrefsKeys[i], so 0b011 demands the first two
  // keys.
  const auto field = [&p](json::Reader& reader, std::size_t i) { return read_prefs_field(reader, i, p); };
  // enabled and install are required; notice_seen defaults to false
  if (!json_record::read(r, "struct Prefs", kPrefsKeys, 0b011, 2, field) || !r.finish()) return std::nullopt;
  return p;
}

std::string prefs_json(const Prefs& p) {
  json::Writer w(true);
  w.begin_object();
  w.key(kPrefsKeys[0]);
  w.boolean(p.enabled);
  w.key(kPrefsKeys[1]);
  w.string(p.install);
  w.key(kPrefsKeys[2]);
  w.boolean(p.notice_seen);
  w.end_object();
  return w.take();
}

Prefs load_prefs(const std::filesystem::path& library_dir) {
  bool missing = false;
  auto text = files::read(library_dir / kPrefsFile, kMaxPrefsBytes, &missing);
  // A missing file alone counts as a first run: statistics on, a fresh id and the notice still to
  // be shown. Saving at once lets the next run find the same id.
  if (!text && missing) {
    Prefs p{true, new_install_id(), false};
    save_prefs(p, library_dir);
    return p;
  }
  // A file that cannot be read or parsed gives statistics off, no id and no notice. It is not
  // overwritten here.
  const Prefs off{false, "", true};
  if (!text) return off;
  return parse_prefs(*text).value_or(off);
}

void save_prefs(const Prefs& prefs, const std::filesystem::path& library_dir) {
  // A failed write is logged and nothing more; the caller's settings stay in force for this run.
  if (auto r = files::write(library_dir / kPrefsFile, prefs_json(prefs)); !r) {
    logger().warn("analytics settings not saved: {}", r.error().to_string());
  }
}

void switch_statistics(Prefs& prefs, const std::filesystem::path& library_dir, bool on) {
  // Without this return, switching on twice would replace the install id and throw away the
  // pending events.
  if (prefs.enabled == on) return;
  prefs.enabled = on;
  // Switching off erases the id and switching on makes a new one, so two periods of use do not
  // share an id.
  prefs.install = on ? new_install_id() : std::string();
  save_prefs(prefs, library_dir);
  // On switching off, the flag drops before the message goes out, so track_event calls made after
  // this line are dropped at their source.
  set_enabled(on);
  // Without a sender there is no thread to tell; start() takes the id from the settings it is
  // given.
  if (started()) send(InstallIdChange{prefs.install});
}

void acknowledge_notice(Prefs& prefs, const std::filesystem::path& library_dir) {
  prefs.notice_seen = true;
  save_prefs(prefs, library_dir);
}

// Without a started sender nothing is sent, so there is nothing to give notice of.
bool notice_due(const Prefs& prefs) { return started() && prefs.enabled && !prefs.notice_seen; }

// ---- events and the channel ----

std::uint64_t event_seconds(std::chrono::system_clock::time_point now) {
  const auto s = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which would wrap to a huge unsigned number; it
  // becomes 0.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

json::Value make_event(std::string_view name, json::Object props, std::uint64_t t) {
  sort_members(props);
  json::Object event;
  event.reserve(3);
  // The three members are pushed in byte order of their keys, so the event itself needs no
  // sorting. A new member must keep that order.
  event.push_back({"name", text(name)});
  event.push_back({"props", json::Value{std::move(props)}});
  event.push_back({"t", integer(t)});
  return json::Value{std::move(event)};
}

std::string_view length_bucket(double seconds) {
  // The negated test also catches NaN, for which seconds < 10.0 would be false. Lower bounds are
  // inclusive: 10.0 falls in "10-30s" and 600.0 in ">10m".
  if (!(seconds >= 10.0)) return "<10s";
  if (seconds < 30.0) return "10-30s";
  if (seconds < 60.0) return "30-60s";
  if (seconds < 180.0) return "1-3m";
  if (seconds < 600.0) return "3-10m";
  return ">10m";
}

// Relaxed order is enough, as the flag publishes no other data.
bool enabled() { return g_enabled.load(std::memory_order_relaxed); }
void set_enabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

// The first call wins. A later one finds the slot taken, deletes its own copy and returns false,
// which makes start() stop.
bool install_sender(orv::Sender<AnalyticsMsg> tx) {
  auto* slot = new orv::Sender<AnalyticsMsg>(std::move(tx));
  const orv::Sender<AnalyticsMsg>* expected = nullptr;
  // The release half pairs with the acquire loads in started(), send() and track_event(), so a
  // thread that sees the pointer also sees the finished Sender.
  if (!g_sender.compare_exchange_strong(expected, slot, std::memory_order_acq_rel)) {
    delete slot;
    return false;
  }
  return true;
}

bool started() { return g_sender.load(std::memory_order_acquire) != nullptr; }

// Does not look at enabled(), so switch_statistics can still pass on the id change after it has
// lowered the flag.
bool send(AnalyticsMsg msg) {
  const auto* tx = g_sender.load(std::memory_order_acquire);
  return tx != nullptr && tx->send(std::move(msg));
}

void track_event(std::string_view name, json::Object props) {
  // Both checks come before the event is built, so a dropped event costs next to nothing.
  if (!enabled()) return;
  const auto* tx = g_sender.load(std::memory_order_acquire);
  if (tx == nullptr) return;
  // The time is taken here, at the event, and not when the batch goes out. A failed send is
  // ignored.
  tx->send(make_event(name, std::move(props), event_seconds(std::chrono::system_clock::now())));
}

// ---- the pending queue ----

std::deque<json::Value> parse_queue(std::string_view text) {
  std::deque<json::Value> out;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    // For a last line without a newline nl is npos, and substr then takes the rest of the text.
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // A line that does not parse, such as one cut short, is skipped and the others are kept.
    if (auto v = json::parse(line)) out.push_back(std::move(*v));
  }
  return out;
}

Queue load_queue(const std::filesystem::path& file) {
  // An unreadable file gives an empty queue, with the path still set for later saves.
  Queue q{file, {}, false};
  auto text = files::read(file, kMaxQueueBytes);
  if (!text) return q;
  q.pending = parse_queue(*text);
  // Remembers a missing final newline for sender_thread, which rewrites the file before anything
  // is appended.
  q.unterminated = !text->empty() && text->back() != '\n';
  return q;
}

void save_queue(const Queue& queue) {
  // An empty queue is kept as no file at all.
  if (queue.pending.empty()) {
    if (auto r = files::remove(queue.file); !r) log_queue_error(r.error());
    return;
  }
  std::string text;
  json::Writer w(false);
  for (const json::Value& v : queue.pending) {
    w.value(v);
    // One Writer serves the whole loop; its text is taken after each value, so that each event
    // gets its own line.
    text += w.take();
    text += '\n';
  }
  if (auto r = files::write(queue.file, text); !r) log_queue_error(r.error());
}

// ---- the sender thread ----

std::string batch_body(const std::deque<json::Value>& pending, std::size_t count, std::string_view install) {
  // The keys are written by hand in ascending order: events, install, version.
  json::Writer w(false);
  w.begin_object();
  w.key("events");
  w.begin_array();
  // count may exceed the queue's size; the loop stops at whichever ends first.
  for (std::size_t i = 0; i < count && i < pending.size(); ++i) w.value(pending[i]);
  w.end_array();
  w.key("install");
  w.string(install);
  w.key("version");
  w.string(version());
  w.end_object();
  return w.take();
}

void sender_thread(SenderState st) {
  using Clock = std::chrono::steady_clock;
  // Without an id nothing left over may be sent, so the queue and its file are cleared at once.
  if (st.install.empty()) {
    st.queue.pending.clear();
    save_queue(st.queue);
  } else if (st.queue.unterminated) {
    save_queue(st.queue);  // an appended line would join the last one
  }
  // The first batch goes out a full period after the start, not immediately.
  auto deadline = Clock::now() + st.period;
  for (;;) {
    const auto now = Clock::now();
    if (now < deadline) {
      // Waits no longer than the time left until the deadline. A message does not move the
      // deadline, so a steady stream of events cannot put off the sending.
      auto msg = st.rx.recv_for(deadline - now);
      if (msg) {
        handle(st, std::move(*msg));
      } else if (msg.error() == orv::RecvError::Disconnected) {
        return;  // the file keeps what is pending
      }
      // A timeout also comes through here; the next pass finds the deadline reached and sends.
      continue;
    }
    if (!st.install.empty()) send_pending(st);
    // Counted from the end of the sending, so a slow post does not cause rounds back to back.
    // Events tracked meanwhile wait in the channel.
    deadline = Clock::now() + st.period;
  }
}

std::optional<std::string> endpoint_from_environment() {
  const char* v = std::getenv(kEndpointVariable);
  // An unset, empty or non-UTF-8 value means no endpoint, and start() then does nothing.
  if (v == nullptr || *v == '\0' || !utf8::valid(v)) return std::nullopt;
  return std::string(v);
}

void start(const Prefs& prefs, const std::filesystem::path& library_dir) {
  auto endpoint = endpoint_from_environment();
  if (!endpoint) return;
  auto [tx, rx] = orv::channel<AnalyticsMsg>();
  // A second call stops here, before it touches the flag or loads the queue.
  if (!install_sender(std::move(tx))) return;
  set_enabled(prefs.enabled);
  SenderState st;
  st.rx = std::move(rx);
  st.endpoint = std::move(*endpoint);
  st.install = prefs.install;
  st.queue = load_queue(library_dir / kQueueFile);
  // std::thread reports a failed start by throwing std::system_error; statistics are then lost but
  // the program goes on.
  try {
    orv::base::spawn("orv-analytics", sender_thread, std::move(st)).detach();  // lives until the process ends
  } catch (const std::system_error&) {
    // Nothing is reported: the channel's receiver is gone with the state, so sends fail.
  }
}

// ---- the catalogue ----

void track(Event e) { track_event(e.name, std::move(e.props)); }

Event app_opened() { return {"app_opened", {}}; }

Event recording_started(const RecordingStarted& e) {
  // Indexed by the enum's value, as are the arrays in the functions below, so their order must
  // follow the enums.
  static constexpr std::array<std::string_view, 3> kSources{"display", "window", "area"};
  return {"recording_started", object({{"source", text(kSources.at(static_cast<std::size_t>(e.source)))},
                                       {"fps", integer(e.fps)},
                                       {"mic", boolean(e.mic)},
                                       {"system_audio", boolean(e.system_audio)},
                                       {"camera", boolean(e.camera)},
                                       {"countdown", boolean(e.countdown)}})};
}

Event recording_failed(FailStage stage) {
  return {"recording_failed", object({{"stage", text(stage == FailStage::Start ? "start" : "save")}})};
}

Event recording_saved(double length_s) {
  // The length goes out as a bucket and not as a number: 95 s becomes "1-3m".
  return {"recording_saved", object({{"length", text(length_bucket(length_s))}})};
}

Event export_ended(const ExportEnded& e) {
  static constexpr std::array<std::string_view, 3> kStatus{"ok", "cancelled", "failed"};
  static constexpr std::array<std::string_view, 2> kFormats{"Mp4", "Gif"};
  static constexpr std::array<std::string_view, 4> kQualities{"Studio", "Social", "Web", "Small"};
  return {"export", object({{"status", text(kStatus.at(static_cast<std::size_t>(e.status)))},
                            {"format", text(kFormats.at(static_cast<std::size_t>(e.format)))},
                            {"quality", text(kQualities.at(static_cast<std::size_t>(e.quality)))},
                            {"short_side", integer(e.short_side)},
                            {"fps", integer(e.fps)},
                            {"aspect", text(aspect_name(e.aspect))},
                            {"length", text(length_bucket(e.length_s))}})};
}

Event join_ended(const JoinEnded& e) {
  return {"join",
          object({{"clips", integer(e.clips)}, {"ok", boolean(e.ok)}, {"aspect", text(aspect_name(e.aspect))}})};
}

Event editor_closed(double open_for_s, Features features) {
  std::vector<std::string_view> names;
  for (std::size_t i = 0; i < kFeatureCount; ++i) {
    if (features.has(static_cast<Feature>(i))) names.push_back(kFeatureNames[i]);
  }
  // Sorted by name, so the list does not depend on the order of the enum.
  std::sort(names.begin(), names.end());
  json::Array list;
  for (std::string_view n : names) list.push_back(text(n));
  return {"editor_closed",
          object({{"open_for", text(length_bucket(open_for_s))}, {"features", json::Value{std::move(list)}}})};
}

Event quick_share(QuickShareAction action) {
  static constexpr std::array<std::string_view, 6> kActions{"copy", "show", "edit", "delete", "close", "drag"};
  return {"quick_share", object({{"action", text(kActions.at(static_cast<std::size_t>(action)))}})};
}

}  // namespace lumivo::analytics
