/*
 * Keeps the recording settings as one JSON object in the library folder and reconciles them with
 * the microphones present now. Two copies travel together: saved mirrors the remembered settings,
 * and prefs is the working copy. Loading drops an absent microphone from prefs but leaves it in
 * saved. Saving goes the other way and puts the remembered values back before comparing, so
 * unplugging a microphone does not erase the choice.
 */
#include "orv/app/record_prefs.hpp"

#include <orv/core/json.hpp>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <system_error>

#include "files.hpp"
#include "json_record.hpp"

namespace lumivo::devices {

namespace {

namespace json = orv::core::json;

// The limit passed to files::read, 1,048,576 bytes.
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

// The case numbers are positions in kKeys, so moving or inserting a key means changing this switch
// and record_prefs_json as well. The default case is index 7, fps.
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
  // A named choice wins, and with nothing remembered there is nothing to restore. Example: with
  // "USB" saved and no name in prefs, the list {"Built-in"} gives "USB", while {"USB", "Built-in"}
  // gives none. The result is a reference, so both arguments must outlive it.
  if (prefs.mic || !saved.mic) return prefs.mic;
  // The default microphone was chosen while a name is remembered: keep the name unless
  // that microphone is present (then the choice of the default is meant).
  if (microphones.empty() || !listed(microphones, *saved.mic)) return saved.mic;
  return prefs.mic;
}

}  // namespace

std::optional<RecordPrefs> parse_record_prefs(std::string_view text) {
  json::Reader r(text);
  RecordPrefs p;
  const auto field = [&p](json::Reader& reader, std::size_t i) { return read_field(reader, i, p); };
  // A failure in either step discards the partly filled p, so callers get a complete record or
  // none.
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

LoadedPrefs load_record_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones) {
  LoadedPrefs out;
  // A file that cannot be read leaves the default settings in place, and text that does not parse
  // falls back to them too.
  if (auto text = files::read(library_dir / kSettingsFile, kMaxFileBytes)) {
    out.saved = parse_record_prefs(*text).value_or(RecordPrefs{});
  }
  out.prefs = out.saved;
  // Changes the working copy alone; out.saved keeps the name for when the microphone returns.
  if (out.prefs.mic && !listed(microphones, *out.prefs.mic)) out.prefs.mic.reset();
  out.prefs.use_mic = out.saved.use_mic && !microphones.empty();
  return out;
}

RecordPrefs effective_prefs(const RecordPrefs& prefs, const RecordPrefs& saved,
                            std::span<const std::string> microphones) {
  RecordPrefs e = prefs;
  // Loading turns use_mic off when no microphone is present. Taking the saved flag here keeps that
  // forced value out of the file.
  if (microphones.empty()) e.use_mic = saved.use_mic;
  e.mic = effective_mic(prefs, saved, microphones);
  return e;
}

// Returns true when the effective settings differ from saved, whatever the outcome of the write.
bool save_changed_prefs(const std::filesystem::path& library_dir, std::span<const std::string> microphones,
                        const RecordPrefs& prefs, RecordPrefs& saved) {
  // Compared in place first: the usual frame changes nothing and copies no name.
  const bool use_mic = microphones.empty() ? saved.use_mic : prefs.use_mic;
  // A new field has to join this comparison, or a change to it alone would not be saved.
  const bool same = use_mic == saved.use_mic && effective_mic(prefs, saved, microphones) == saved.mic &&
                    prefs.system_audio == saved.system_audio && prefs.use_camera == saved.use_camera &&
                    prefs.camera == saved.camera && prefs.camera_height == saved.camera_height &&
                    prefs.countdown == saved.countdown && prefs.fps == saved.fps;
  if (same) return false;
  RecordPrefs e = effective_prefs(prefs, saved, microphones);
  (void)files::write(library_dir / kSettingsFile, record_prefs_json(e));  // failures are not reported
  // Comes last because e was built by reading saved.
  saved = std::move(e);
  return true;
}

}  // namespace lumivo::devices

// ---------------------------------------------------------------------------------------
