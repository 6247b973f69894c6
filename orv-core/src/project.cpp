/*
 * Creates projects, turns them into JSON and back, and keeps them in a take folder. Writing goes
 * from to_json through write_value into the write_field overloads, which recurse over each
 * record's field table and stop at the first non-finite float. Reading in from_json tries one
 * direct pass over the text and falls back to a parsed tree, which also supplies the error text.
 * Both project.json and events.json are written to a .tmp file first and then renamed over the
 * target. A new recording gets its default edit state before the automatic zooms and speeds are
 * applied to it.
 */
#include <orv/core/project.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <tuple>
#include <type_traits>
#include <utility>

#include <orv/core/autozoom.hpp>
#include <orv/core/timeline.hpp>

#include "project_fs.hpp"
#include "record_io.hpp"

namespace orv::core {

EditState new_edit_state(double duration) {
  EditState e;
  // NaN needs its own test because NaN < 0.0 is false. Either bad value gives a segment from 0 to
  // 0, so the timeline still starts with one segment.
  double end = (std::isnan(duration) || duration < 0.0) ? 0.0 : duration;
  e.timeline.segments.push_back(ClipSegment{0.0, end, 1.0});
  e.next_zoom_id = 1;
  e.aspect = AspectPreset::Wide;
  e.fill_frame = false;
  // These braces fill fields by position, so reordering or inserting a field in one of the structs
  // would shift the defaults, often without a compile error.
  e.background = BackgroundSettings{"aurora", 0.08f, 0.012f, 0.6f};
  e.cursor = CursorSettings{true, 1.6f, 0.6f, true, false, true};
  e.camera = CameraSettings{0.4f, 0.5f};
  e.autozoom = AutoZoomParams{0.55f, 2.0f};
  e.auto_speed = AutoSpeed{true, 4.0, false, 8.0};
  e.motion_blur = 0.6f;
  e.mic_volume = 1.0f;
  e.system_volume = 0.6f;
  e.mic_muted = false;
  e.system_muted = false;
  e.mic_mode = MicMode::Standard;
  e.click_sound = false;
  e.click_volume = 1.0f;
  e.webcam = WebcamView{};
  e.autozoom_version = 4;
  e.crop = Rect{0.0f, 0.0f, 1.0f, 1.0f};
  return e;
}

namespace {

constexpr double kIdleGap = 2.0;     // a pause must be longer than this to count as idle
constexpr double kIdleMargin = 0.4;  // trimmed from both ends of an idle pause

}  // namespace

// Depends on source.duration and edit.auto_speed being set already. The timeline is reset before
// either switch is looked at, so a call with both switched off still resets it.
void Project::apply_auto_speed(const InputLog& events) {
  const double d = timeline::limit_duration(source.duration);
  Timeline& t = edit.timeline;
  t.reset(d);
  const AutoSpeed& a = edit.auto_speed;
  if (a.typing && !events.typing.empty()) t.set_speed(autozoom::typing_bursts(events.typing), a.typing_speed);
  if (a.idle) t.set_speed(events::idle_ranges(events, d, kIdleGap, kIdleMargin), a.idle_speed);
}

namespace project {
namespace {

// count tells how many of the three stops belong to the gradient. Two-colour presets leave the
// last array element unused, so readers must go by count and not by the array's size.
struct Preset {
  std::string_view name;
  std::array<Srgb8, 3> stops;
  std::size_t count;
};

// The narrowing casts keep the low byte of each shift: 0x6e5bff gives 0x6e, then 0x5b out of
// 0x6e5b, then 0xff. Bits above the lowest 24 are dropped.
constexpr Srgb8 rgb(std::uint32_t v) {
  return Srgb8{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

// The first entry doubles as the fallback for unknown names, so moving another one to the front
// changes how those projects look.
constexpr std::array<Preset, 12> kPresets{{
    {"aurora", {rgb(0x6e5bff), rgb(0x3d7bff), rgb(0x1fb5a6)}, 3},
    {"sunset", {rgb(0xff8a5b), rgb(0xe0457b)}, 2},
    {"lagoon", {rgb(0x1fb5a6), rgb(0x2f6fe4)}, 2},
    {"ember", {rgb(0xf2b53a), rgb(0xe5533d)}, 2},
    {"orchid", {rgb(0xb07cff), rgb(0xe34c9a)}, 2},
    {"forest", {rgb(0x2e8b57), rgb(0x1fb5a6)}, 2},
    {"indigo", {rgb(0x3d7bff), rgb(0x6e5bff)}, 2},
    {"peach", {rgb(0xf472b6), rgb(0xfb923c)}, 2},
    {"graphite", {rgb(0x2e2e33), rgb(0x55555c)}, 2},
    {"candy", {rgb(0xfde68a), rgb(0xf472b6)}, 2},
    {"night", {rgb(0x16161a), rgb(0x3b2a70)}, 2},
    {"paper", {rgb(0xe5e5ea), rgb(0xaeaeb2)}, 2},
}};

}  // namespace

// Names must match exactly, including case. The span points into the constant table, so it stays
// valid for the whole run and the caller owns nothing.
std::span<const Srgb8> background_gradient(std::string_view name) {
  for (const auto& p : kPresets)
    if (p.name == name) return std::span<const Srgb8>(p.stops.data(), p.count);
  return std::span<const Srgb8>(kPresets[0].stops.data(), kPresets[0].count);
}

namespace {

using record_io::Enum;
using record_io::for_each_field;
using record_io::IsEnum;
using record_io::IsRecord;
using record_io::Record;

// ---- writing ----

// Writes into a json::Writer and keeps the path of the field being written, to name a
// non-finite float.
struct Out {
  json::Writer& w;
  // A part is popped only after its value was written, so after a failure the path stays as it
  // was. An Out therefore serves a single write_value call.
  std::vector<std::string> path;
  std::string bad;  // path of the first non-finite float

  // Joins the parts with dots, except before an index: "a", "[2]", "b" becomes "a[2].b". Parts
  // must not be empty, as front() is read. The constant false lets callers return the result
  // directly.
  bool refuse() {
    std::string p;
    for (const auto& part : path) {
      if (!p.empty() && part.front() != '[') p += '.';
      p += part;
    }
    bad = std::move(p);
    return false;
  }
};

bool write_field(Out& o, double v) {
  // JSON has no notation for NaN or infinity, so the whole write fails here instead of producing
  // text that cannot be read back.
  if (!std::isfinite(v)) return o.refuse();
  o.w.f64(v);
  return true;
}
bool write_field(Out& o, float v) {
  if (!std::isfinite(v)) return o.refuse();
  o.w.f32(v);
  return true;
}
bool write_field(Out& o, std::uint64_t v) {
  o.w.u64(v);
  return true;
}
bool write_field(Out& o, std::uint32_t v) {
  o.w.u64(v);
  return true;
}
bool write_field(Out& o, std::int64_t v) {
  o.w.i64(v);
  return true;
}
bool write_field(Out& o, bool v) {
  o.w.boolean(v);
  return true;
}
bool write_field(Out& o, const std::string& v) {
  o.w.string(v);
  return true;
}
bool write_field(Out& o, const std::pair<std::uint32_t, std::uint32_t>& v) {
  o.w.begin_array();
  o.w.u64(v.first);
  o.w.u64(v.second);
  o.w.end_array();
  return true;
}
template <IsEnum E>
bool write_field(Out& o, E v) {
  auto i = static_cast<std::size_t>(v);
  // A value outside the name table is written as the first name, so enums cannot make a write
  // fail. With three names, 0 to 2 map to their own and 7 maps to names[0]; a negative value
  // becomes a huge index and ends there too.
  o.w.string(i < Enum<E>::names.size() ? Enum<E>::names[i] : Enum<E>::names[0]);
  return true;
}

template <IsRecord R>
bool write_field(Out& o, const R& r);

template <class T>
bool write_field(Out& o, const std::optional<T>& v) {
  // An empty optional is written as null, so its key still appears in the object.
  if (!v) {
    o.w.null();
    return true;
  }
  return write_field(o, *v);
}

template <IsRecord R>
bool write_field(Out& o, const std::vector<R>& list) {
  o.w.begin_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    o.path.push_back(fmt::format("[{}]", i));
    // Returning early leaves the array open and the index on the path. The writer's text is then
    // incomplete and must not be used.
    if (!write_field(o, list[i])) return false;
    o.path.pop_back();
  }
  o.w.end_array();
  return true;
}

template <IsRecord R>
bool write_field(Out& o, const R& r) {
  bool ok = true;
  o.w.begin_object();
  for_each_field(Record<R>::fields, [&](const auto& f) {
    // The callback has no way to report a stop, so after a failure this test turns the remaining
    // fields into no-ops and keeps the first error's path.
    if (!ok) return;
    o.w.key(f.key);
    o.path.emplace_back(f.key);
    ok = write_field(o, r.*(f.member));
    if (ok) o.path.pop_back();
  });
  if (ok) o.w.end_object();
  return ok;
}

orv::Error json_error(std::string_view message) {
  return orv::Error(ProjectError::Json, fmt::format("invalid project data: {}", message));
}

}  // namespace

// ---- records in JSON ----

template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(std::move(tree).error());
  // Node 0 is the root of the tree.
  record_io::TreeSource in(*tree, 0);
  T out{};
  if (!record_io::read(in, out)) return std::unexpected(in.error());
  return out;
}

// A value tree holds its numbers as doubles, so its text is written out and read back
// through the same road as project.json (a 32-bit field takes the double's nearest float).
template <class T>
std::expected<T, std::string> read_value(const json::Value& v) {
  json::Writer w(false);
  w.value(v);
  return read_text<T>(w.take());
}

template <class T>
std::expected<void, std::string> write_value(json::Writer& w, const T& v) {
  Out o{w, {}, {}};
  if (!write_field(o, v)) return std::unexpected(fmt::format("{} is not a finite number", o.bad));
  return {};
}

// The template bodies live in this source file, so other sources can link only against the types
// instantiated here. A new type used elsewhere needs its own line. A type with a comma outside
// parentheses, such as a pair, would be split into two macro arguments.
#define ORV_PROJECT_VALUE(T)                                                  \
  template std::expected<T, std::string> read_value<T>(const json::Value& v); \
  template std::expected<T, std::string> read_text<T>(std::string_view text); \
  template std::expected<void, std::string> write_value<T>(json::Writer & w, const T& v);

ORV_PROJECT_VALUE(Vec2)
ORV_PROJECT_VALUE(Rect)
ORV_PROJECT_VALUE(ZoomSegment)
ORV_PROJECT_VALUE(LayoutSegment)
ORV_PROJECT_VALUE(Mask)
ORV_PROJECT_VALUE(BackgroundSettings)
ORV_PROJECT_VALUE(CursorSettings)
ORV_PROJECT_VALUE(CameraSettings)
ORV_PROJECT_VALUE(AutoZoomParams)
ORV_PROJECT_VALUE(AutoSpeed)
ORV_PROJECT_VALUE(Music)
ORV_PROJECT_VALUE(WebcamView)
ORV_PROJECT_VALUE(ClipSegment)
ORV_PROJECT_VALUE(Timeline)
ORV_PROJECT_VALUE(SourceInfo)
ORV_PROJECT_VALUE(EditState)
ORV_PROJECT_VALUE(Project)
ORV_PROJECT_VALUE(ZoomMode)
ORV_PROJECT_VALUE(LayoutKind)
ORV_PROJECT_VALUE(MaskKind)
ORV_PROJECT_VALUE(WebcamShape)
ORV_PROJECT_VALUE(AspectPreset)
ORV_PROJECT_VALUE(MicMode)
ORV_PROJECT_VALUE(std::vector<ZoomSegment>)
ORV_PROJECT_VALUE(std::vector<LayoutSegment>)
ORV_PROJECT_VALUE(std::vector<Mask>)
ORV_PROJECT_VALUE(std::vector<ClipSegment>)
ORV_PROJECT_VALUE(std::optional<Music>)

#undef ORV_PROJECT_VALUE

orv::Result<std::string> to_json(const Project& p) {
  json::Writer w(true);
  // A non-finite float is the one cause of failure, since no other write_field overload refuses a
  // value.
  if (auto r = write_value(w, p); !r) return std::unexpected(json_error(r.error()));
  return w.take();
}

namespace {

// The project read straight from the text, or nothing where the value tree has to decide.
// The text is checked as a whole-text parse checks it, and each field reads through the
// same rules; with no repeated field, and so none for the tree to take the later of, the
// order the fields come in changes nothing. Whatever fails here, or is newer than this
// schema, goes through the tree for its one answer and error text.
std::optional<Project> read_straight(std::string_view text) {
  record_io::TextSource in(text, true);
  Project p;
  // finish() runs only once the read has succeeded, and the reason for a refusal is dropped
  // because the tree pass works it out again.
  if (!record_io::read(in, p) || !in.finish() || p.version > kSchemaVersion) return std::nullopt;
  return p;
}

}  // namespace

orv::Result<Project> from_json(std::string_view text) {
  if (auto p = read_straight(text)) return std::move(*p);
  auto tree = json::Tree::parse(text);
  if (!tree) return std::unexpected(json_error(tree.error()));
  // Schema test on the raw value, before any record is read: a newer file is named as
  // such even when the rest no longer matches these records.
  if (auto version = tree->find(0, "version")) {
    const json::Tree::Node& v = tree->node(*version);
    // A version of another kind, such as a string, skips this test and is left to the record
    // reader below.
    if (v.kind == json::Tree::Kind::Number && v.number.kind == json::Reader::Number::Kind::UInt) {
      auto schema = static_cast<std::uint32_t>(v.number.u);
      if (schema > kSchemaVersion) {
        return orv::fail(ProjectError::TooNew, fmt::format("project was saved by a newer version (schema {})", schema));
      }
    }
  }
  record_io::TreeSource in(*tree, 0);
  Project p;
  if (!record_io::read(in, p)) return std::unexpected(json_error(in.error()));
  return p;
}

// ---- take folder ----

std::string format_backup_number(BackupNumber n) {
  // Digits are produced from the lowest up and then reversed: 507 is stored as 7, 0, 5. Forty
  // places suffice for an unsigned 128-bit number, which has at most 39 digits. The do loop makes
  // zero come out as "0" and not as empty text.
  char digits[40];
  std::size_t len = 0;
  do {
    digits[len++] = static_cast<char>('0' + static_cast<int>(n % 10));
    n /= 10;
  } while (n != 0);
  std::string out(len, '0');
  for (std::size_t i = 0; i < len; ++i) out[i] = digits[len - 1 - i];
  return out;
}

// A missing project.json is an error here, whereas load_events accepts a missing events.json.
orv::Result<Project> load(const std::filesystem::path& dir) {
  ORV_TRY(text, fs::read_file(dir / "project.json"));
  return from_json(text);
}

orv::Result<std::vector<std::filesystem::path>> list_backups(const std::filesystem::path& dir) {
  ORV_TRY(files, fs::list_json_files(dir / "backups"));
  // One folder: path order is the byte order of the file names.
  std::sort(files.begin(), files.end(),
            [](const auto& a, const auto& b) { return a.filename().native() < b.filename().native(); });
  return files;
}

orv::Result<void> save(const Project& p, const std::filesystem::path& dir, BackupNumber backup_number) {
  const auto target = dir / "project.json";
  // On the first save there is nothing to back up. Later the previous file is copied before the
  // new text is even built, so a project refused by to_json leaves project.json as it was but has
  // already added a backup.
  if (fs::has_metadata(target)) {
    const auto backups = dir / "backups";
    ORV_CHECK(fs::create_dirs(backups));
    ORV_CHECK(fs::copy_file(target, backups / fmt::format("project-{}.json", format_backup_number(backup_number))));
    ORV_TRY(files, list_backups(dir));
    // Removes from the front of the name order, which is the order of the numbers while they have
    // equally many digits. The limit is added to i because subtracting it from an unsigned size
    // would wrap when there are fewer files. If the limit were 10, 12 files would lose the first
    // two.
    for (std::size_t i = 0; i + kBackupsKept < files.size(); ++i) ORV_CHECK(fs::remove_file(files[i]));
  }
  ORV_TRY(text, to_json(p));
  auto tmp = target;
  // The temporary file is project.tmp beside the target, so the rename stays within one folder and
  // a failed write does not touch project.json.
  tmp.replace_extension("tmp");
  ORV_CHECK(fs::write_file(tmp, text));
  return fs::rename_file(tmp, target);
}

std::filesystem::path video_path(const Project& p, const std::filesystem::path& dir) {
  return dir / p.source.video_file;
}

std::optional<std::filesystem::path> camera_path(const Project& p, const std::filesystem::path& dir) {
  // Empty when the recording has no camera file. Otherwise the path is only put together, without
  // checking that the file exists.
  if (!p.source.camera_file) return std::nullopt;
  return dir / *p.source.camera_file;
}

orv::Result<InputLog> load_events(const std::filesystem::path& dir) {
  bool not_found = false;
  auto text = fs::read_file(dir / "events.json", &not_found);
  if (!text) {
    // No events file counts as an empty log. Other read failures and unparsable content are still
    // reported, so damaged input is not mistaken for a recording without events.
    if (not_found) return InputLog{};
    return std::unexpected(std::move(text).error());
  }
  auto log = events::from_json(*text);
  if (!log) return std::unexpected(json_error(log.error()));
  return std::move(*log);
}

orv::Result<void> save_events(const std::filesystem::path& dir, const InputLog& log) {
  auto text = events::to_json(log);
  // The text is built before any file is opened, so a log that cannot be written leaves the old
  // events.json in place. Unlike save, this keeps no backup.
  if (!text) return std::unexpected(json_error(text.error().to_string()));
  const auto target = dir / "events.json";
  auto tmp = target;
  tmp.replace_extension("tmp");
  ORV_CHECK(fs::write_file(tmp, *text));
  return fs::rename_file(tmp, target);
}

Project new_from_recording(std::string id, std::string name, std::int64_t created_unix, SourceInfo source,
                           const InputLog& input) {
  Project p;
  p.version = 1;
  p.id = std::move(id);
  p.name = std::move(name);
  p.created_unix = created_unix;
  // Replaces the whole edit state, so it has to come before the two apply calls. apply_auto_speed
  // also reads p.source.duration, which is why the source is moved in ahead of it.
  p.edit = new_edit_state(source.duration);
  p.source = std::move(source);
  p.apply_auto_zooms(input);
  p.apply_auto_speed(input);
  return p;
}

}  // namespace project
}  // namespace orv::core
