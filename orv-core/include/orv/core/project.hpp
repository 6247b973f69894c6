// Project records in JSON, and the storage of a take folder: project.json with its
// rotating copies in backups/, and events.json.
//
// Readers take a parsed json::Value and return the record or the refusal text users see
// after "invalid project data: " ("missing field `timeline`", "invalid type: null,
// expected f32"). Writers put a record into a json::Writer and refuse a non-finite float,
// naming the field, so that every written file loads again.
//
// Storage calls hold no state and take no locks; one take folder must not be saved from
// two threads at once (the temporary file names are fixed per folder).
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <orv/base/error.hpp>
#include <orv/core/events.hpp>
#include <orv/core/json.hpp>
#include <orv/core/records.hpp>

namespace orv::core {

// Root kind of every error of load, save, load_events and save_events. The message is
// the user-facing text:
//   Io      "file error: {}"                                   (the system's error text)
//   Json    "invalid project data: {}"                         (reader or writer message)
//   TooNew  "project was saved by a newer version (schema {})" (the number in the file)
enum class ProjectError { Io, Json, TooNew };

// The number a backup copy is named with, written in decimal: project-{N}.json.
__extension__ typedef unsigned __int128 BackupNumber;

// An 8-bit sRGB colour stop.
struct Srgb8 {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Srgb8&, const Srgb8&) = default;
};

namespace project {

// The schema number this system writes; load refuses larger ones.
inline constexpr std::uint32_t kSchemaVersion = 1;
// Copies kept in backups/ after each save.
inline constexpr std::size_t kBackupsKept = 20;

// ---- records in JSON ----

// Reads T (a record of records.hpp, one of its enumerations, a list of records, or an
// optional Music) from a value: object or array form for records, name or
// single-member object for enumerations. Fails with the refusal text.
template <class T>
std::expected<T, std::string> read_value(const json::Value& v);
// The same from a JSON text, each number rounded once from its digits as project.json
// reads it; a syntax error as json::parse gives it.
template <class T>
std::expected<T, std::string> read_text(std::string_view text);

// Writes T as its JSON object (enumerations as the variant name). Fails, writing a
// partial text, when a float field is not finite: "{} is not a finite number" with the
// field's path ("edit.webcam.pos.x", "zooms[2].scale").
template <class T>
std::expected<void, std::string> write_value(json::Writer& w, const T& v);

// The project.json text of a project: pretty JSON. Fails with ProjectError::Json.
orv::Result<std::string> to_json(const Project& p);

// Reads a project.json text: parse, schema test on the raw value, then the records.
// Fails with ProjectError::Json or ProjectError::TooNew.
orv::Result<Project> from_json(std::string_view text);

// ---- background presets ----

// The colour stops of the named background gradient (exact, case-sensitive match of the
// twelve presets); any other name gives "aurora". Points into a fixed table.
std::span<const Srgb8> background_gradient(std::string_view name);

// ---- new project ----

// The project of a take: version 1, the given id, name, creation time and source, the
// new-project edit state for the source's duration, then the automatic zooms and the
// automatic speed-up generated from `input` (zooms first). Cannot fail.
Project new_from_recording(std::string id, std::string name, std::int64_t created_unix, SourceInfo source,
                           const InputLog& input);

// ---- take folder ----

// Reads dir/project.json. Fails with Io (missing, unreadable, a directory), Json or
// TooNew. Nothing is adjusted beyond the format.
orv::Result<Project> load(const std::filesystem::path& dir);

// Writes dir/project.json through dir/project.tmp. An existing project.json is first
// copied to dir/backups/project-{backup_number}.json and backups/ trimmed to the 20 last
// regular *.json files by name. Fails with Io or Json; project.json is then untouched.
orv::Result<void> save(const Project& p, const std::filesystem::path& dir, BackupNumber backup_number);

// The copies in dir/backups: regular files whose name ends in the extension "json"
// (case-sensitive; ".json" has none), sorted by name. Fails with Io when the folder
// cannot be opened.
orv::Result<std::vector<std::filesystem::path>> list_backups(const std::filesystem::path& dir);

// dir joined with the screen video's name; an absolute name replaces dir.
std::filesystem::path video_path(const Project& p, const std::filesystem::path& dir);
// dir joined with the webcam video's name; nothing when the take has none.
std::optional<std::filesystem::path> camera_path(const Project& p, const std::filesystem::path& dir);

// Reads dir/events.json; a missing file is an empty log. Fails with Io or Json. The log
// is returned as read, unsorted.
orv::Result<InputLog> load_events(const std::filesystem::path& dir);

// Writes dir/events.json (compact) through dir/events.tmp. Fails with Json or Io; the
// previous file stays whole until the final rename.
orv::Result<void> save_events(const std::filesystem::path& dir, const InputLog& log);

// Decimal text of a backup number.
std::string format_backup_number(BackupNumber n);

}  // namespace project
}  // namespace orv::core
