/*
 * Pins down how a project is read, written and stored on disk, including the exact wording of
 * refusals. The first half works on JSON text alone: single records go through small read and
 * write helpers, whole projects through to_json and from_json, and 300 random projects make the
 * full round trip. The second half uses a fixture that gives each test its own temporary folder,
 * where save, load and the backup list are checked against real files. A save first copies the old
 * project.json into backups, then writes project.tmp, then renames it, and the failure tests rely
 * on that order. Several tests also depend on the values of sample_project and on the golden file
 * that holds its text.
 */
#include <orv/core/project.hpp>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace {

using namespace orv::core;
namespace fs = std::filesystem;

// The refusal text of reading `text` as T, as project.json reads it, or "ok".
template <class T>
std::string read_error(std::string_view text) {
  // Parsing on its own first separates malformed JSON, marked "parse: ", from well-formed JSON of
  // the wrong shape. A typing slip in a table row therefore cannot pass for a refusal by the
  // record reader.
  auto v = json::parse(text);
  if (!v) return "parse: " + v.error();
  auto r = project::read_text<T>(text);
  return r ? "ok" : r.error();
}

// Reads text that is expected to be valid. A failure is recorded and a default T returned, so the
// caller goes on with its other checks. The fatal ASSERT macros cannot be used here, since they
// need a function that returns void.
template <class T>
T read_ok(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  if (!v) return T{};
  auto r = project::read_text<T>(text);
  EXPECT_TRUE(r) << text << ": " << (r ? "" : r.error());
  return r ? *r : T{};
}

// The writer is built with false, which gives text without spaces or line breaks, so expected
// strings can be compared exactly. A refused value is reported as a test failure, and whatever was
// written up to then is returned.
template <class T>
std::string write_compact(const T& value) {
  json::Writer w(false);
  auto r = project::write_value(w, value);
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return w.take();
}

// A file that cannot be opened yields an empty string, not an error. Where that could hide a
// missing file, the caller has to check for it, as the golden test does.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Replaces the whole file. The stream closes when the function returns, so the text has reached
// the file before a following load opens it.
void write_text(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// The project shared by most tests below. Its text is stored in new_project.json, so changing a
// value here, or a default in new_edit_state, also means changing that file. The name holds
// non-ASCII characters, the microphone offset is negative, and system_file stays unset so that a
// null is written.
Project sample_project() {
  Project p;
  p.version = 1;
  p.id = "rec-2026-12-31_104811";
  p.name = "Recording – 31 déc. 2026";
  p.created_unix = 1798714091;
  p.source.video_file = "screen.mp4";
  p.source.width = 1920;
  p.source.height = 1080;
  p.source.fps = 60;
  p.source.duration = 12.5;
  p.source.mic_file = "mic.wav";
  p.source.mic_offset = -0.021;
  p.source.system_offset = 0.0;
  p.source.camera_file = "camera.mp4";
  p.source.camera_offset = 0.135;
  p.source.camera_size = {1280, 720};
  p.source.source_name = "Display 1 / HDMI";
  p.edit = new_edit_state(12.5);
  return p;
}

// The minimal EditState: only its twelve required keys.
constexpr std::string_view kRequiredEdit = R"({
  "timeline": {"segments": [[0, 5, 1]]}, "zooms": [], "next_zoom_id": 3, "aspect": "Square",
  "background": {"preset": "x", "padding": 0, "radius": 0, "shadow": 0},
  "cursor": [true, 1, 0, false, false, false], "camera": [0.5, 0.5], "autozoom": [0.5, 2],
  "auto_speed": [false, 1, false, 1], "motion_blur": 0, "mic_volume": 1, "system_volume": 1})";

// ---- reading: every refusal form ----

struct ReadCase {
  // A plain function pointer to one read_error instance, which lets a single table mix rows for
  // different record types.
  std::string (*read)(std::string_view);
  std::string_view text;
  std::string_view expect;  // "ok" or the refusal text
};

// The rows fix which problem is reported when a text has several. Values are read before missing
// keys are looked for, so {"y": true} complains about the boolean and not about x. Object members
// are visited in sorted order, so a Mask with a bad "strength" and a bad "rect" names rect,
// although strength stands first. In the array form elements are read in turn before surplus ones
// are counted, so [1, 2, 3, null, 5] is refused for its null and not for its length.
TEST(ProjectRead, RefusalTexts) {
  // Numbers keep the form they were written in: 1e3 is whole but counts as floating point, so a
  // u64 field refuses it. Integers are accepted up to the edges of their type, such as
  // 18446744073709551615 for u64 and -9223372036854775808 for i64. That last row gets past
  // created_unix and fails only on the missing version. For f32 only overflow is refused: 3.5e38
  // is too large, while 1e-50 is too small to represent and still reads as ok.
  const ReadCase cases[] = {
      // records: object form, values before missing keys, sorted member order
      {read_error<Vec2>, R"({"y": true})", "invalid type: boolean `true`, expected f32"},
      {read_error<Vec2>, R"({"y": 1})", "missing field `x`"},
      {read_error<Rect>, R"({"x": 0, "y": 0})", "missing field `w`"},
      {read_error<ZoomSegment>, R"({"id":1,"start":0,"end":1,"scale":2,"mode":"Fixed","focus":[0,0]})",
       "missing field `auto`"},
      {read_error<Mask>, R"({"strength": "a", "rect": 5})", "invalid type: integer `5`, expected struct Rect"},
      {read_error<Vec2>, "3", "invalid type: integer `3`, expected struct Vec2"},
      {read_error<Vec2>, "null", "invalid type: null, expected struct Vec2"},
      {read_error<Music>, R"("song")", "invalid type: string \"song\", expected struct Music"},
      // records: array form
      {read_error<Rect>, "[0.1, 0.2, 0.3]", "invalid length 3, expected struct Rect with 4 elements"},
      {read_error<Rect>, "[]", "invalid length 0, expected struct Rect with 4 elements"},
      {read_error<Rect>, "[1, 2, 3, 4, 5]", "invalid length 5, expected fewer elements in array"},
      {read_error<Rect>, "[1, 2, 3, null, 5]", "invalid type: null, expected f32"},
      {read_error<Timeline>, "[]", "invalid length 0, expected struct Timeline with 1 element"},
      {read_error<ClipSegment>, "[0]", "invalid length 1, expected struct ClipSegment with 3 elements"},
      {read_error<WebcamView>, "[true,[1,1],0.3,\"Square\",0.25,true,1,[0.5,0.5],0.5,true,0.7,0,1]",
       "invalid length 13, expected fewer elements in array"},
      {read_error<SourceInfo>, R"(["a", 1, 2, 3, 4.5, null, 0, null, 0, null])",
       "invalid length 10, expected struct SourceInfo with 13 elements"},
      {read_error<Project>, "[2]", "invalid length 1, expected struct Project with 6 elements"},
      // enumerations
      {read_error<MaskKind>, R"({"Blur": null})", "ok"},
      {read_error<MaskKind>, R"({"Blur": 1})", "invalid type: integer `1`, expected unit"},
      {read_error<MaskKind>, R"({"blur": 1})", "unknown variant `blur`, expected `Mosaic` or `Blur`"},
      {read_error<MaskKind>, "{}", "invalid value: map, expected map with a single key"},
      {read_error<MaskKind>, R"({"Blur": null, "Mosaic": null})", "invalid value: map, expected map with a single key"},
      {read_error<MaskKind>, R"("blur")", "unknown variant `blur`, expected `Mosaic` or `Blur`"},
      {read_error<MaskKind>, "1", "invalid type: integer `1`, expected string or map"},
      {read_error<MaskKind>, "[\"Blur\"]", "invalid type: sequence, expected string or map"},
      {read_error<ZoomMode>, R"("fixed")", "unknown variant `fixed`, expected `FollowCursor` or `Fixed`"},
      {read_error<MicMode>, R"("Wide")",
       "unknown variant `Wide`, expected one of `Off`, `Standard`, `NoiseReduction`, `Loud`"},
      {read_error<AspectPreset>, R"("wide")",
       "unknown variant `wide`, expected one of `Wide`, `Vertical`, `Square`, `Portrait`, `Source`"},
      {read_error<LayoutKind>, R"("Pip")",
       "unknown variant `Pip`, expected one of `Overlay`, `Camera`, `Split`, `Screen`"},
      {read_error<WebcamShape>, R"("Round")",
       "unknown variant `Round`, expected one of `Square`, `Classic`, `Wide`, `Tall`"},
      // u64
      {read_error<LayoutSegment>, R"({"id": -1, "start": 0, "end": 1, "kind": "Split"})",
       "invalid value: integer `-1`, expected u64"},
      {read_error<LayoutSegment>, R"({"id": 2.5, "start": 0, "end": 1, "kind": "Split"})",
       "invalid type: floating point `2.5`, expected u64"},
      {read_error<LayoutSegment>, R"({"id": 1e3, "start": 0, "end": 1, "kind": "Split"})",
       "invalid type: floating point `1000.0`, expected u64"},
      {read_error<LayoutSegment>, R"({"id": "1", "start": 0, "end": 1, "kind": "Split"})",
       "invalid type: string \"1\", expected u64"},
      {read_error<LayoutSegment>, R"({"id": 18446744073709551615, "start": 0, "end": 1, "kind": "Split"})", "ok"},
      {read_error<LayoutSegment>, R"({"id": 1, "start": null, "end": 1, "kind": "Split"})",
       "invalid type: null, expected f64"},
      // u32 and i64 (fields of the top-level records)
      {read_error<SourceInfo>, R"({"width": -1})", "invalid value: integer `-1`, expected u32"},
      {read_error<SourceInfo>, R"({"width": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {read_error<SourceInfo>, R"({"width": 1.5})", "invalid type: floating point `1.5`, expected u32"},
      {read_error<SourceInfo>, R"({"width": false})", "invalid type: boolean `false`, expected u32"},
      {read_error<Project>, R"({"created_unix": 9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {read_error<Project>, R"({"created_unix": 0.5})", "invalid type: floating point `0.5`, expected i64"},
      {read_error<Project>, R"({"created_unix": -9223372036854775808})", "missing field `version`"},
      // camera_size
      {read_error<SourceInfo>, R"({"camera_size": 5})", "invalid type: integer `5`, expected a tuple of size 2"},
      {read_error<SourceInfo>, R"({"camera_size": []})", "invalid length 0, expected a tuple of size 2"},
      {read_error<SourceInfo>, R"({"camera_size": [640]})", "invalid length 1, expected a tuple of size 2"},
      {read_error<SourceInfo>, R"({"camera_size": [640, 480, 1]})",
       "invalid length 3, expected fewer elements in array"},
      {read_error<SourceInfo>, R"({"camera_size": [-1, 480, 1]})", "invalid value: integer `-1`, expected u32"},
      // f32 range
      {read_error<Vec2>, "[3.4e38, 0]", "ok"},
      {read_error<Vec2>, "[-3.4e38, 0]", "ok"},
      {read_error<Vec2>, "[3.5e38, 0]", "invalid value: floating point `3.5e38`, expected f32"},
      {read_error<Vec2>, "[1e39, 0]", "invalid value: floating point `1e39`, expected f32"},
      {read_error<Vec2>, "[0, -1e39]", "invalid value: floating point `-1e39`, expected f32"},
      {read_error<Vec2>, "[1e-50, 0]", "ok"},
      // Exactly halfway between FLT_MAX and the next power of two: ties away from FLT_MAX.
      {read_error<Vec2>, "[340282356779733661637539395458142568448, 0]",
       "invalid value: floating point `3.4028235677973366e38`, expected f32"},
      // other field types
      {read_error<CursorSettings>, R"({"visible": 1})", "invalid type: integer `1`, expected a boolean"},
      {read_error<BackgroundSettings>, R"({"preset": 5})", "invalid type: integer `5`, expected a string"},
      {read_error<SourceInfo>, R"({"mic_file": 1})", "invalid type: integer `1`, expected a string"},
      {read_error<EditState>, R"({"zooms": {}})", "invalid type: map, expected a sequence"},
      {read_error<EditState>, R"({"zooms": [{"id": 1}]})", "missing field `start`"},
      {read_error<EditState>, R"({"music": {}})", "missing field `file`"},
      {read_error<EditState>, R"({"mic_mode": "Wide"})",
       "unknown variant `Wide`, expected one of `Off`, `Standard`, `NoiseReduction`, `Loud`"},
      {read_error<EditState>, R"({"zooms": []})", "missing field `timeline`"},
      {read_error<std::vector<Mask>>, "{}", "invalid type: map, expected a sequence"},
      {read_error<std::optional<Music>>, "null", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.expect) << c.text;
}

TEST(ProjectRead, WebcamViewDefaults) {
  const WebcamView defaults;
  // The defaults live in more than one place: the type itself, a new edit state and the reader's
  // values for absent keys. These two checks make sure that changing one without the others is
  // noticed.
  EXPECT_EQ(defaults, new_edit_state(1.0).webcam);
  EXPECT_EQ(read_ok<WebcamView>("{}"), defaults);
  WebcamView no_mirror = defaults;
  no_mirror.mirror = false;
  EXPECT_EQ(read_ok<WebcamView>(R"({"mirror": false})"), no_mirror);
  WebcamView hidden = defaults;
  hidden.visible = false;
  // The array form may stop early here, since the remaining fields take their defaults. A Rect has
  // no such defaults and refuses an array of three.
  EXPECT_EQ(read_ok<WebcamView>("[false]"), hidden);
  // The defaults are the 32-bit values nearest the decimals.
  EXPECT_EQ(defaults.size, 0.3f);
  EXPECT_EQ(defaults.zoomed_size, 0.7f);
}

TEST(ProjectRead, EditStateWithRequiredKeysOnly) {
  // The text gives cursor, camera, autozoom and auto_speed as arrays and background as an object,
  // so both record forms are read inside one parent.
  auto e = read_ok<EditState>(kRequiredEdit);
  EXPECT_EQ(e.timeline.segments, (std::vector<ClipSegment>{{0.0, 5.0, 1.0}}));
  EXPECT_EQ(e.next_zoom_id, 3u);
  EXPECT_EQ(e.aspect, AspectPreset::Square);
  EXPECT_EQ(e.cursor, (CursorSettings{true, 1.0f, 0.0f, false, false, false}));
  // The twelve others take their when-absent values.
  EXPECT_FALSE(e.fill_frame);
  EXPECT_FALSE(e.mic_muted);
  EXPECT_FALSE(e.system_muted);
  EXPECT_EQ(e.mic_mode, MicMode::Off);
  EXPECT_EQ(e.music, std::nullopt);
  EXPECT_FALSE(e.click_sound);
  // Not every absent key means zero. Volume falls back to 1 and the crop to the full frame {0, 0,
  // 1, 1}, because zeros would mean silence and an empty picture.
  EXPECT_EQ(e.click_volume, 1.0f);
  EXPECT_EQ(e.webcam, WebcamView{});
  EXPECT_TRUE(e.layouts.empty());
  // An absent version reads as 0, whereas a new project carries 4, so the two remain
  // distinguishable after loading.
  EXPECT_EQ(e.autozoom_version, 0u);
  EXPECT_EQ(e.crop, (Rect{0.0f, 0.0f, 1.0f, 1.0f}));
  EXPECT_TRUE(e.masks.empty());
  // Written back with all 24 keys, in field order.
  EXPECT_EQ(write_compact(e),
            R"({"timeline":{"segments":[{"src_start":0.0,"src_end":5.0,"speed":1.0}]},"zooms":[],"next_zoom_id":3,)"
            R"("aspect":"Square","fill_frame":false,"background":{"preset":"x","padding":0.0,"radius":0.0,)"
            R"("shadow":0.0},"cursor":{"visible":true,"size":1.0,"smoothing":0.0,"remove_shake":false,)"
            R"("hide_when_idle":false,"click_effect":false},"camera":{"speed":0.5,"dead_zone":0.5},)"
            R"("autozoom":{"sensitivity":0.5,"scale":2.0},"auto_speed":{"typing":false,"typing_speed":1.0,)"
            R"("idle":false,"idle_speed":1.0},"motion_blur":0.0,"mic_volume":1.0,"system_volume":1.0,)"
            R"("mic_muted":false,"system_muted":false,"mic_mode":"Off","music":null,"click_sound":false,)"
            R"("click_volume":1.0,"webcam":{"visible":true,"pos":{"x":1.0,"y":1.0},"size":0.3,"aspect":"Square",)"
            R"("radius":0.25,"mirror":true,"crop_zoom":1.0,"crop_center":{"x":0.5,"y":0.5},"shadow":0.5,)"
            R"("shrink_on_zoom":true,"zoomed_size":0.7,"delay":0.0},"layouts":[],"autozoom_version":0,)"
            R"("crop":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"masks":[]})");
}

TEST(ProjectRead, SourceInfoOptionalTracks) {
  auto s = read_ok<SourceInfo>(
      R"({"video_file": "screen.mp4", "width": 1280, "height": 720, "fps": 30, "duration": 2,
          "mic_file": null, "mic_offset": -0.5, "system_offset": 0.25, "source_name": "Display"})");
  // An explicit null, as for mic_file, and a missing key, as for system_file and camera_file, give
  // the same empty optional. The difference is gone after writing, which puts null for all three.
  EXPECT_EQ(s.mic_file, std::nullopt);
  EXPECT_EQ(s.system_file, std::nullopt);
  EXPECT_EQ(s.camera_file, std::nullopt);
  EXPECT_EQ(s.camera_offset, 0.0);
  EXPECT_EQ(s.camera_size, (std::pair<std::uint32_t, std::uint32_t>{0, 0}));
  EXPECT_EQ(s.duration, 2.0);
  EXPECT_EQ(write_compact(s),
            R"({"video_file":"screen.mp4","width":1280,"height":720,"fps":30,"duration":2.0,"mic_file":null,)"
            R"("mic_offset":-0.5,"system_file":null,"system_offset":0.25,"camera_file":null,"camera_offset":0.0,)"
            R"("camera_size":[0,0],"source_name":"Display"})");
}

TEST(ProjectRead, ValueForms) {
  // Array form, object form of enumerations, integers in float fields, later duplicate
  // keys, unknown keys skipped (and gone when written back).
  EXPECT_EQ(read_ok<Rect>("[0.1, 0.2, 0.3, 0.4]"), (Rect{0.1f, 0.2f, 0.3f, 0.4f}));
  // "id" appears twice, and the later 8 replaces the earlier 7. "note" is no field of Mask, so it
  // is skipped on reading and absent from the text written back.
  auto m = read_ok<Mask>(
      R"({"id": 7, "start": 1, "end": 2.5, "rect": [0, 0, 1, 1], "kind": {"Blur": null}, "strength": 1,
          "note": "hide the e-mail", "id": 8})");
  EXPECT_EQ(m, (Mask{8, 1.0, 2.5, Rect{0, 0, 1, 1}, MaskKind::Blur, 1.0f}));
  EXPECT_EQ(write_compact(m),
            R"({"id":8,"start":1.0,"end":2.5,"rect":{"x":0.0,"y":0.0,"w":1.0,"h":1.0},"kind":"Blur","strength":1.0})");
  // A record in array form may hold a nested one in object form. The last element fills auto_,
  // whose key in the written object is "auto".
  auto z = read_ok<ZoomSegment>(R"([5, 0, 1, 2, "Fixed", {"x": 0.25, "y": 0.75}, true])");
  EXPECT_EQ(z, (ZoomSegment{5, 0.0, 1.0, 2.0f, ZoomMode::Fixed, Vec2{0.25f, 0.75f}, true}));
  EXPECT_EQ(write_compact(z),
            R"({"id":5,"start":0.0,"end":1.0,"scale":2.0,"mode":"Fixed","focus":{"x":0.25,"y":0.75},"auto":true})");
  EXPECT_EQ(read_ok<Music>(R"({"file": "a.mp3", "name": "A", "volume": 1, "duck": true})"),
            (Music{"a.mp3", "A", 1.0f, true}));
  // A value above FLT_MAX that rounds to it is still taken (the midpoint above is not).
  EXPECT_EQ(read_ok<Vec2>("[3.4028235e38, 0]").x, FLT_MAX);
  EXPECT_EQ(read_ok<Vec2>("[-3.4028235677973362e38, 0]").x, -FLT_MAX);
  EXPECT_EQ(read_ok<Vec2>("[3.4028235677973366e38, 0]").x, FLT_MAX);  // just below the tie above FLT_MAX
  // 16777217 is 2^24 + 1 and lies halfway between two floats, so it goes to the even neighbour
  // 16777216. An integer in a float field may therefore lose its last digit without being refused.
  EXPECT_EQ(read_ok<Vec2>("[16777217, 0]").x, 16777216.0f);
  // The same for a double: 2^53 + 1 has no exact value and becomes 2^53, here with a minus sign.
  EXPECT_EQ(read_ok<ClipSegment>("[-9007199254740993, 0, 1]").src_start, -9007199254740992.0);
}

// ---- writing ----

TEST(ProjectWrite, FloatWidths) {
  // 32-bit fields print the shortest text of the float, 64-bit ones of the double.
  EXPECT_EQ(write_compact(Vec2{0.6f, 2.0f}), R"({"x":0.6,"y":2.0})");
  // The typing speed is a double and prints as 0.6 because it was given as one. Large and very
  // small values switch to an exponent, as 1e21 and the 1.5e-7 below show.
  EXPECT_EQ(write_compact(AutoSpeed{true, 0.6, false, 1e21}),
            R"({"typing":true,"typing_speed":0.6,"idle":false,"idle_speed":1e21})");
  // Widening 0.6f to a double exposes the float's rounding error, hence 0.6000000238418579. A
  // 32-bit field passed through the 64-bit path would show the same long digits.
  EXPECT_EQ(write_compact(ClipSegment{static_cast<double>(0.6f), 1.5e-7, 3.0}),
            R"({"src_start":0.6000000238418579,"src_end":1.5e-7,"speed":3.0})");
}

// JSON has no text for infinity or NaN, so the writer has to refuse them. The message gives the
// full path of the field, including list indexes, and each case spoils exactly one field to make
// that path unambiguous.
TEST(ProjectWrite, RefusesNonFiniteNamingTheField) {
  const float inf = std::numeric_limits<float>::infinity();
  const double nan = std::nan("");
  struct Case {
    Project p;
    std::string field;
  };
  std::vector<Case> cases;
  // Takes a valid project, lets the callback spoil it and stores it with the expected path. The
  // change has to come before the move into the list, as p is empty of its contents afterwards.
  auto add = [&](auto change, std::string field) {
    Project p = sample_project();
    change(p);
    cases.push_back({std::move(p), std::move(field)});
  };
  add([&](Project& p) { p.edit.motion_blur = inf; }, "edit.motion_blur");
  add([&](Project& p) { p.source.mic_offset = nan; }, "source.mic_offset");
  add([&](Project& p) { p.edit.webcam.pos.y = -inf; }, "edit.webcam.pos.y");
  add([&](Project& p) { p.edit.music = Music{"m.mp3", "M", std::nanf(""), false}; }, "edit.music.volume");
  add(
      [&](Project& p) {
        // Entries 0 and 1 are default ones with finite values, so the path must carry the index 2
        // and cannot be a fixed first element.
        p.edit.zooms.resize(3);
        p.edit.zooms[2].focus.x = inf;
      },
      "edit.zooms[2].focus.x");
  // Index 0 exists because new_edit_state makes one segment covering the whole take.
  add([&](Project& p) { p.edit.timeline.segments[0].speed = nan; }, "edit.timeline.segments[0].speed");
  for (const auto& c : cases) {
    auto r = project::to_json(c.p);
    ASSERT_FALSE(r) << c.field;
    EXPECT_TRUE(r.error().is(ProjectError::Json));
    EXPECT_EQ(r.error().to_string(), fmt::format("invalid project data: {} is not a finite number", c.field));
  }
}

TEST(ProjectRead, FloatsRoundOnceFromTheText) {
  // A saved float reads back as itself, including one whose shortest text lies on the
  // double that is a tie between two floats (0x15ae43fd, written 7.038531e-26).
  Project p = sample_project();
  // The other patterns are the float after the tie case, the smallest subnormal, the largest
  // finite float and the first float above 1. Comparing bits below rules out a result that is
  // merely close.
  for (std::uint32_t bits : {0x15ae43fdu, 0x15ae43feu, 0x00000001u, 0x7f7fffffu, 0x3f800001u}) {
    p.edit.cursor.size = std::bit_cast<float>(bits);
    auto text = project::to_json(p);
    ASSERT_TRUE(text) << text.error().to_string();
    auto back = project::from_json(*text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(std::bit_cast<std::uint32_t>(back->edit.cursor.size), bits) << *text;
    EXPECT_EQ(*back, p);
  }
  // p still holds the last pattern of the loop, 0x3f800001, which is 1 + 2^-23. Its shortest text
  // is 1.0000001, and the comma makes sure that no further digits follow.
  EXPECT_NE(project::to_json(p)->find("\"size\": 1.0000001,"), std::string::npos);

  // Just above and below the tie between 1 and the next float, as events.json reads them.
  const std::string saved = *project::to_json(sample_project());
  struct Case {
    std::string_view text;
    float want;
  };
  // The tie between 1 and the next float is 1 + 2^-24, or 1.000000059604644775390625. The first
  // text is larger by so little that a double cannot hold the difference: reading it as a double
  // and then narrowing would land on the tie and give 1. Exact ties go to the even neighbour,
  // which is 1 in the third case and the second float above 1 in the fourth, since 1 + 3 * 2^-24
  // lies between the first and the second.
  for (const Case c : {Case{"1.00000005960464477539062501", std::nextafter(1.0f, 2.0f)},
                       Case{"1.00000005960464477539062499", 1.0f}, Case{"1.000000059604644775390625", 1.0f},
                       Case{"1.0000001788139343261718750", std::nextafter(std::nextafter(1.0f, 2.0f), 2.0f)}}) {
    std::string text = saved;
    // Relies on 1.6 being the cursor size of a new edit state. If that default changes, the
    // assertion below stops the test before the replace runs with an invalid position.
    const std::size_t at = text.find("\"size\": 1.6,");
    ASSERT_NE(at, std::string::npos);
    // 12 is the length of the text searched for, comma included, so the replacement brings its own
    // comma.
    text.replace(at, 12, fmt::format("\"size\": {},", c.text));
    auto back = project::from_json(text);
    ASSERT_TRUE(back) << back.error().to_string();
    EXPECT_EQ(back->edit.cursor.size, c.want) << c.text;
  }
}

TEST(ProjectWrite, TextsThatAreNotUtf8StillLoad) {
  // A Latin-1 title or a file name in another encoding must not make the file unloadable.
  Project p = sample_project();
  // A lone 0xe9 byte is "é" in Latin-1 but an incomplete sequence in UTF-8.
  p.source.source_name = "Caf\xe9";
  p.edit.music = Music{"m\xff.mp3", "M", 1.0f, false};
  auto text = project::to_json(p);
  ASSERT_TRUE(text) << text.error().to_string();
  auto back = project::from_json(*text);
  ASSERT_TRUE(back) << back.error().to_string();
  // The bad byte comes back as U+FFFD, three bytes in UTF-8. The text is therefore not preserved
  // exactly, and the music file name below differs from the one that was set.
  EXPECT_EQ(back->source.source_name, "Caf\xef\xbf\xbd");
  ASSERT_TRUE(back->edit.music);
  EXPECT_EQ(back->edit.music->file, "m\xef\xbf\xbd.mp3");
}

TEST(ProjectWrite, GoldenNewProject) {
  auto golden = read_text(fs::path(ORV_TEST_DATA_DIR) / "new_project.json");
  // An unreadable golden file arrives as an empty string. Stopping here gives a clearer failure
  // than a comparison of the full text with nothing.
  ASSERT_FALSE(golden.empty());
  auto text = project::to_json(sample_project());
  ASSERT_TRUE(text) << text.error().to_string();
  // Compared byte for byte, so indentation, key order and number format are all part of what is
  // fixed here. Reading the file back below checks the other direction.
  EXPECT_EQ(*text, golden);
  auto back = project::from_json(golden);
  ASSERT_TRUE(back) << back.error().to_string();
  EXPECT_EQ(*back, sample_project());
}

TEST(ProjectWrite, NewEditStateTimeline) {
  // Zero, negative and NaN durations still give one segment, {0, 0, 1}, and not an empty list.
  // Code that looks at the first segment can count on it being there.
  for (double d : {0.0, -3.0, std::nan(""), -0.0}) {
    EXPECT_EQ(new_edit_state(d).timeline.segments, (std::vector<ClipSegment>{{0.0, 0.0, 1.0}})) << d;
  }
  EXPECT_EQ(new_edit_state(7.25).timeline.segments, (std::vector<ClipSegment>{{0.0, 7.25, 1.0}}));
}

// ---- round trip of random records ----

class Random {
 public:
  // The seed fully determines the sequence, so a failing record can be produced again. All methods
  // draw from the one generator, and an added or removed call changes the values that come after
  // it.
  explicit Random(unsigned seed) : rng_(seed) {}
  std::uint64_t u64() { return rng_(); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(rng_()); }
  bool flip() { return rng_() & 1; }
  // Gives 0 to n - 1. n must not be 0, as the remainder would then divide by zero.
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(rng_() % n); }
  // Any finite value: random bit patterns (subnormals and extremes included) or a short
  // decimal, which exercises the shortest-text path.
  double f64() {
    // Gives -100.000 to 99.999 in steps of a thousandth: a draw of 0 becomes -100.0. The cast to a
    // signed type has to come before the subtraction, or small draws would wrap around to huge
    // values.
    if (flip()) return static_cast<double>(static_cast<std::int64_t>(rng_() % 200000) - 100000) / 1000.0;
    for (;;) {
      // Patterns for infinity and NaN are drawn again, because to_json refuses them and the round
      // trip would stop there. Few patterns are affected, so the loop ends quickly.
      double d = std::bit_cast<double>(rng_());
      if (std::isfinite(d)) return d;
    }
  }
  float f32() {
    // The 32-bit counterpart gives -10.00 to 9.99 in steps of a hundredth.
    if (flip()) return static_cast<float>(static_cast<int>(rng_() % 2000) - 1000) / 100.0f;
    for (;;) {
      float f = std::bit_cast<float>(u32());
      if (std::isfinite(f)) return f;
    }
  }
  std::string text() {
    // The pieces need escaping, take several bytes or look like JSON syntax themselves. Each is
    // valid UTF-8 on its own, so joined texts are valid too. An invalid byte would be replaced on
    // writing and break the comparison.
    static constexpr std::string_view pieces[] = {"a",    "Zoom", "\"", "\\", "/", "\n", "\t", "\x01",
                                                  "\x1f", "é",    "–",  "😀",  " ", "{}", "[",  "null"};
    std::string s;
    // Zero to five pieces, so empty strings occur as well.
    for (std::size_t n = below(6); n > 0; --n) s += pieces[below(std::size(pieces))];
    return s;
  }
  template <class E, std::size_t N>
  E pick() {
    // N has to equal the number of enumerators, counted from 0. A smaller N leaves some untested,
    // and a larger one makes values that have no name to write.
    return static_cast<E>(below(N));
  }
  // Elements of a braced list are evaluated from left to right. With ordinary function arguments
  // the order would be open, and the same seed could give different records on another compiler.
  Vec2 vec2() { return {f32(), f32()}; }
  Rect rect() { return {f32(), f32(), f32(), f32()}; }

 private:
  std::mt19937_64 rng_;
};

Project random_project(Random& r) {
  Project p;
  // Only 0 or 1, since an object with a higher version is refused on loading as too new.
  p.version = r.flip() ? r.u32() % 2 : 1;
  p.id = r.text();
  p.name = r.text();
  // The cast maps the upper half of the unsigned range to negative times, so both signs are
  // tested.
  p.created_unix = static_cast<std::int64_t>(r.u64());
  auto& s = p.source;
  s.video_file = r.text();
  s.width = r.u32();
  s.height = r.u32();
  s.fps = r.u32();
  s.duration = r.f64();
  // Optional tracks are set about half of the time, so null and text both turn up in the written
  // form.
  if (r.flip()) s.mic_file = r.text();
  s.mic_offset = r.f64();
  if (r.flip()) s.system_file = r.text();
  s.system_offset = r.f64();
  if (r.flip()) s.camera_file = r.text();
  s.camera_offset = r.f64();
  s.camera_size = {r.u32(), r.u32()};
  s.source_name = r.text();
  auto& e = p.edit;
  // Zero to three entries, with times in no particular order: an end may lie before its start.
  // Reading and writing check the form of the values and not whether they make sense as a
  // timeline.
  for (std::size_t n = r.below(4); n > 0; --n) e.timeline.segments.push_back({r.f64(), r.f64(), r.f64()});
  for (std::size_t n = r.below(4); n > 0; --n) {
    e.zooms.push_back({r.u64(), r.f64(), r.f64(), r.f32(), r.pick<ZoomMode, 2>(), r.vec2(), r.flip()});
  }
  // Drawn from the full 64-bit range. Values above 2^53 come back intact only if integers are
  // never passed through a double.
  e.next_zoom_id = r.u64();
  e.aspect = r.pick<AspectPreset, 5>();
  e.fill_frame = r.flip();
  e.background = {r.text(), r.f32(), r.f32(), r.f32()};
  e.cursor = {r.flip(), r.f32(), r.f32(), r.flip(), r.flip(), r.flip()};
  e.camera = {r.f32(), r.f32()};
  e.autozoom = {r.f32(), r.f32()};
  e.auto_speed = {r.flip(), r.f64(), r.flip(), r.f64()};
  e.motion_blur = r.f32();
  e.mic_volume = r.f32();
  e.system_volume = r.f32();
  e.mic_muted = r.flip();
  e.system_muted = r.flip();
  e.mic_mode = r.pick<MicMode, 4>();
  if (r.flip()) e.music = Music{r.text(), r.text(), r.f32(), r.flip()};
  e.click_sound = r.flip();
  e.click_volume = r.f32();
  e.webcam = {r.flip(), r.vec2(), r.f32(), r.pick<WebcamShape, 4>(), r.f32(), r.flip(), r.f32(), r.vec2(), r.f32(),
              r.flip(), r.f32(),  r.f64()};
  for (std::size_t n = r.below(4); n > 0; --n)
    e.layouts.push_back({r.u64(), r.f64(), r.f64(), r.pick<LayoutKind, 4>()});
  e.autozoom_version = r.u32();
  e.crop = r.rect();
  for (std::size_t n = r.below(4); n > 0; --n) {
    e.masks.push_back({r.u64(), r.f64(), r.f64(), r.rect(), r.pick<MaskKind, 2>(), r.f32()});
  }
  return p;
}

// Compares bit for bit, so that -0.0 and 0.0 (equal as numbers) are told apart.
template <class T>
void expect_same_bits(const T& a, const T& b, const std::string& what) {
  // The branch is chosen at compile time, so types that are not floating point never reach the
  // bit_cast, which demands operands of equal size.
  if constexpr (std::is_floating_point_v<T>) {
    using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
    EXPECT_EQ(std::bit_cast<Bits>(a), std::bit_cast<Bits>(b)) << what << ": " << a << " vs " << b;
  } else {
    EXPECT_EQ(a, b) << what;
  }
}

TEST(ProjectRoundTrip, RandomRecords) {
  Random r(20261231);
  for (int i = 0; i < 300; ++i) {
    const Project p = random_project(r);
    auto text = project::to_json(p);
    ASSERT_TRUE(text) << text.error().to_string();
    auto back = project::from_json(*text);
    ASSERT_TRUE(back) << back.error().to_string() << "\n" << *text;
    // Field by field first, for a readable failure; then the whole record.
    expect_same_bits(back->source.duration, p.source.duration, "duration");
    expect_same_bits(back->edit.motion_blur, p.edit.motion_blur, "motion_blur");
    expect_same_bits(back->edit.webcam.delay, p.edit.webcam.delay, "webcam.delay");
    expect_same_bits(back->edit.crop.w, p.edit.crop.w, "crop.w");
    EXPECT_EQ(back->source, p.source);
    EXPECT_EQ(back->edit.timeline, p.edit.timeline);
    EXPECT_EQ(back->edit.zooms, p.edit.zooms);
    EXPECT_EQ(back->edit.webcam, p.edit.webcam);
    EXPECT_EQ(back->edit.masks, p.edit.masks);
    EXPECT_EQ(*back, p);
    // Writing the loaded project again must give the same text. This covers whatever to_json
    // writes, including fields that were not compared bit for bit above.
    auto again = project::to_json(*back);
    ASSERT_TRUE(again);
    ASSERT_EQ(*again, *text) << "second write differs";
  }
}

// ---- storage ----

class ProjectStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place with a unique suffix, so this has to be a
    // writable array and not a pointer to a literal.
    char tmpl[] = "/tmp/orv-project-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // With an error code, a failed cleanup does not throw out of the teardown. Tests that lock a
    // file or the folder must unlock it themselves, or it is left behind.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Returns the bare names of all entries, including ones that project::list_backups would skip. A
  // missing folder only sets the error code and gives an empty list. Directory order is
  // unspecified, hence the sort.
  std::vector<std::string> backup_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir_ / "backups", ec)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A valid project.json text with its "version" value replaced.
  static std::string with_version(std::string_view version) {
    // The version text goes in as it stands, so a caller can pass "2" with its quotes to get a
    // string, or 2.0 to get a floating point number.
    auto text = *project::to_json(sample_project());
    auto at = text.find("\"version\": 1,");
    // The search includes the comma but the replaced length does not, so the comma stays in place
    // after the new value.
    text.replace(at, std::strlen("\"version\": 1"), fmt::format("\"version\": {}", version));
    return text;
  }

  fs::path dir_;
};

TEST_F(ProjectStorage, LoadFailures) {
  auto missing = project::load(dir_);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().is(ProjectError::Io));
  EXPECT_EQ(missing.error().to_string(), "file error: No such file or directory");

  // A folder under the file's name exists but cannot be read as a file. The wording depends on the
  // system call that fails, so only the prefix is compared.
  fs::create_directory(dir_ / "project.json");
  auto is_dir = project::load(dir_);
  ASSERT_FALSE(is_dir);
  EXPECT_TRUE(is_dir.error().is(ProjectError::Io));
  EXPECT_TRUE(is_dir.error().to_string().starts_with("file error: ")) << is_dir.error().to_string();
  // The folder has to go, as the cases below write a file of the same name.
  fs::remove(dir_ / "project.json");

  struct Case {
    std::string text;
    ProjectError kind;
    std::string message;
  };
  // Three stages run in order: syntax, schema version, then the record itself. A syntax error wins
  // over version 2, and version 2 wins over a wrong "edit". The schema test looks at the low 32
  // bits: 4294967298 is 2^32 + 2 and counts as schema 2, while 4294967297 leaves 1, passes that
  // test and is then refused as a u32. In the last row both "source" and "edit" lack keys, and
  // edit is reported because it sorts first.
  const Case cases[] = {
      {"", ProjectError::Json, "invalid project data: EOF while parsing a value at line 1 column 0"},
      {R"({"version": 2})", ProjectError::TooNew, "project was saved by a newer version (schema 2)"},
      {R"({"version": 2, "edit": 5, "id": [})", ProjectError::Json,
       "invalid project data: expected value at line 1 column 34"},
      {R"({"version": 2, "edit": 5, "id": []})", ProjectError::TooNew,
       "project was saved by a newer version (schema 2)"},
      {R"({"version": 4294967298})", ProjectError::TooNew, "project was saved by a newer version (schema 2)"},
      {R"({"version": 4294967297})", ProjectError::Json,
       "invalid project data: invalid value: integer `4294967297`, expected u32"},
      {with_version(R"("2")"), ProjectError::Json, "invalid project data: invalid type: string \"2\", expected u32"},
      {with_version("-1"), ProjectError::Json, "invalid project data: invalid value: integer `-1`, expected u32"},
      {with_version("2.0"), ProjectError::Json,
       "invalid project data: invalid type: floating point `2.0`, expected u32"},
      {R"([2])", ProjectError::Json, "invalid project data: invalid length 1, expected struct Project with 6 elements"},
      {R"({"version": 1, "id": "a", "name": "b", "created_unix": 0, "source": {}, "edit": {}})", ProjectError::Json,
       "invalid project data: missing field `timeline`"},
  };
  for (const auto& c : cases) {
    write_text(dir_ / "project.json", c.text);
    auto r = project::load(dir_);
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().is(c.kind)) << c.text;
    EXPECT_EQ(r.error().to_string(), c.message) << c.text;
  }
}

TEST_F(ProjectStorage, VersionsUpToOneLoad) {
  for (std::uint32_t v : {0u, 1u}) {
    write_text(dir_ / "project.json", with_version(std::to_string(v)));
    auto p = project::load(dir_);
    ASSERT_TRUE(p) << p.error().to_string();
    // A version 0 project is neither raised to 1 on loading nor on saving, and the text comparison
    // below would show it if it were.
    EXPECT_EQ(p->version, v);
    ASSERT_TRUE(project::save(*p, dir_, 0));
    EXPECT_EQ(read_text(dir_ / "project.json"), with_version(std::to_string(v)));
  }
}

TEST(ProjectSchema, OnlyAnObjectIsTested) {
  // The array form passes no schema test: its first value is read as any u32.
  const Project p = sample_project();
  // The array form takes its values in field order: version, id, name, created_unix, source, edit.
  // Version 5 would be refused as too new in an object.
  auto text = fmt::format(R"([5, "a", "b", 0, {}, {}])", write_compact(p.source), write_compact(p.edit));
  auto r = project::from_json(text);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(r->version, 5u);
  EXPECT_EQ(r->edit, p.edit);
}

TEST_F(ProjectStorage, SavesKeepTwentyNewestCopies) {
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 1767225600000));
  // Backups are copies of the file about to be replaced. With no project.json yet there is nothing
  // to copy, and the folder is not even created.
  EXPECT_FALSE(fs::exists(dir_ / "backups")) << "first save makes no copy";
  EXPECT_EQ(project::load(dir_), p);

  std::string previous = read_text(dir_ / "project.json");
  // Numbers 1 to 24 make 24 copies. With the limit of 20, the four lowest are removed and 5 to 24
  // remain.
  for (int i = 1; i < 25; ++i) {
    p.name = fmt::format("take {}", i);
    ASSERT_TRUE(project::save(p, dir_, 1767225600000 + i));
    // A copy bears the number of the save that made it but holds the text from the save before.
    EXPECT_EQ(read_text(dir_ / "backups" / fmt::format("project-{}.json", 1767225600000 + i)), previous);
    previous = read_text(dir_ / "project.json");
  }
  std::vector<std::string> expected;
  for (int i = 5; i < 25; ++i) expected.push_back(fmt::format("project-{}.json", 1767225600000 + i));
  EXPECT_EQ(backup_names(), expected);
  EXPECT_FALSE(fs::exists(dir_ / "project.tmp"));
  auto listed = project::list_backups(dir_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 20u);
  // The list is sorted with the oldest first, so the front is the next copy to be removed.
  EXPECT_EQ(listed->front(), dir_ / "backups" / expected.front());
}

TEST_F(ProjectStorage, NumberZeroReplacesItsCopyAndSortsFirst) {
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 0));
  for (int i = 0; i < 3; ++i) {
    std::string previous = read_text(dir_ / "project.json");
    p.name = fmt::format("renamed {}", i);
    ASSERT_TRUE(project::save(p, dir_, 0));
    // Saving with the same number again overwrites the copy, so only the state just before the
    // latest save is kept under it.
    EXPECT_EQ(read_text(dir_ / "backups" / "project-0.json"), previous);
  }
  EXPECT_EQ(backup_names(), std::vector<std::string>{"project-0.json"});
  // These 20 copies join project-0.json to make 21. Its name sorts before the others, so it is
  // dropped as the oldest although it is not the lowest number by file time but by name.
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(project::save(p, dir_, 1767225600000 + i));
  auto names = backup_names();
  EXPECT_EQ(names.size(), 20u);
  EXPECT_EQ(names.front(), "project-1767225600000.json");
}

TEST_F(ProjectStorage, ForeignFilesInBackups) {
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 0));
  const auto b = dir_ / "backups";
  // A folder that sorts first: were it listed, deleting it would fail every trimming save.
  fs::create_directories(b / "a-old.json");
  // What counts as a backup is a regular file whose extension is exactly ".json". notes.json
  // qualifies whatever its name or content. x.JSON differs in case, ".json" is a name without an
  // extension, and the link below leads nowhere.
  write_text(b / "notes.json", "my notes");
  write_text(b / "x.JSON", "x");
  write_text(b / ".json", "dot");
  write_text(b / "readme.txt", "r");
  fs::create_symlink("nowhere.json", b / "dangling.json");
  for (int i = 0; i < 19; ++i) ASSERT_TRUE(project::save(p, dir_, 1767225600000 + i));
  // 19 copies and notes.json: exactly 20, nothing deleted yet.
  EXPECT_TRUE(fs::exists(b / "notes.json"));
  // The 21st entry triggers the trimming. "notes.json" sorts before "project-", so it goes first.
  // The save after this one has no such file left and removes the oldest numbered copy.
  auto r = project::save(p, dir_, 1767225600019);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_FALSE(fs::exists(b / "notes.json")) << "counts, and sorts first";
  EXPECT_TRUE(fs::exists(b / "project-1767225600000.json"));
  ASSERT_TRUE(project::save(p, dir_, 1767225600020));
  EXPECT_FALSE(fs::exists(b / "project-1767225600000.json"));
  for (const char* kept : {"a-old.json", "x.JSON", ".json", "readme.txt"}) EXPECT_TRUE(fs::exists(b / kept)) << kept;
  // is_symlink looks at the link itself. fs::exists would follow it to the missing target and
  // answer false even though the link is still there.
  EXPECT_TRUE(fs::is_symlink(b / "dangling.json"));
  auto listed = project::list_backups(dir_);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->size(), 20u);
  EXPECT_EQ(listed->front().filename(), "project-1767225600001.json");
  EXPECT_EQ(project::load(dir_), p);
}

TEST_F(ProjectStorage, BackupFailuresLeaveProjectFile) {
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 0));
  const std::string before = read_text(dir_ / "project.json");
  p.name = "changed";
  // A file where the backups folder belongs.
  write_text(dir_ / "backups", "not a folder");
  // The copy is made before project.json is touched, so a save that cannot make it fails with the
  // old project intact.
  auto r = project::save(p, dir_, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ProjectError::Io));
  EXPECT_TRUE(r.error().to_string().starts_with("file error: ")) << r.error().to_string();
  EXPECT_EQ(read_text(dir_ / "project.json"), before);
  // A folder where the copy belongs.
  fs::remove(dir_ / "backups");
  // The file named backups was removed just above, as a folder could not be created in its place.
  // The inner folder keeps project-5.json from being empty, so it cannot simply be replaced.
  fs::create_directories(dir_ / "backups" / "project-5.json" / "inside");
  r = project::save(p, dir_, 5);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ProjectError::Io));
  EXPECT_EQ(read_text(dir_ / "project.json"), before);
}

// Sets or clears the immutable flag; false where the file system or the process cannot.
bool set_immutable(const fs::path& p, bool on) {
  // Read access is enough to query and set these flags. Setting the immutable one needs a
  // privilege, and some file systems do not support the calls at all. Both cases end in false and
  // not in a test failure.
  int fd = ::open(p.c_str(), O_RDONLY);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    // The flags are read first and written back with only this bit changed, so other attributes of
    // the file survive.
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

TEST_F(ProjectStorage, FailedRenameLeavesTemporaryFile) {
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 0));
  const std::string before = read_text(dir_ / "project.json");
  // An immutable project.json can be read and copied, but not replaced. Without the
  // flag (no privilege), a read-only folder does the same: project.tmp already exists
  // and stays writable, backups/ is a folder of its own, only the rename is refused.
  const bool immutable = set_immutable(dir_ / "project.json", true);
  bool read_only = false;
  // Root is not held back by permission bits, so a read-only folder would not stop the rename, and
  // that route is left out for it.
  if (!immutable && ::geteuid() != 0) {
    write_text(dir_ / "project.tmp", "leftover");
    fs::create_directory(dir_ / "backups");
    read_only = ::chmod(dir_.c_str(), 0555) == 0;
  }
  if (!immutable && !read_only) GTEST_SKIP() << "cannot make the rename fail here";
  p.name = "changed";
  auto r = project::save(p, dir_, 7);
  // Undone before any assertion. ASSERT_FALSE leaves the test at once, and a file or folder still
  // locked could not be deleted by the teardown.
  if (immutable) set_immutable(dir_ / "project.json", false);
  if (read_only) ::chmod(dir_.c_str(), 0755);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ProjectError::Io));
  EXPECT_TRUE(r.error().to_string().starts_with("file error: ")) << r.error().to_string();
  EXPECT_EQ(read_text(dir_ / "project.json"), before);
  // The new text is complete in project.tmp and the old one is in the backup, which shows that
  // both steps finished before the rename was tried.
  EXPECT_EQ(read_text(dir_ / "project.tmp"), *project::to_json(p));
  EXPECT_EQ(read_text(dir_ / "backups" / "project-7.json"), before);
  // The next save overwrites and renames the leftover.
  ASSERT_TRUE(project::save(p, dir_, 8));
  EXPECT_FALSE(fs::exists(dir_ / "project.tmp"));
  EXPECT_EQ(project::load(dir_), p);
}

TEST_F(ProjectStorage, WideBackupNumbers) {
  // All bits set gives 2^128 - 1, a number of 39 digits.
  const BackupNumber max = ~BackupNumber{0};
  EXPECT_EQ(project::format_backup_number(0), "0");
  EXPECT_EQ(project::format_backup_number(1767225600123), "1767225600123");
  EXPECT_EQ(project::format_backup_number(max), "340282366920938463463374607431768211455");
  Project p = sample_project();
  ASSERT_TRUE(project::save(p, dir_, 0));
  // The braces make the shift happen in the wide type. A plain 1 is an int, for which a shift by
  // 64 is undefined. The result 2^64 is one more than 64 bits can hold, so a narrowed number would
  // show in the file name.
  ASSERT_TRUE(project::save(p, dir_, BackupNumber{1} << 64));
  EXPECT_EQ(backup_names(), std::vector<std::string>{"project-18446744073709551616.json"});
}

TEST_F(ProjectStorage, ListBackupsWithoutFolder) {
  // A missing folder is an error here and not an empty list. That is also the state right after a
  // first save, so callers have to expect it.
  auto r = project::list_backups(dir_);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ProjectError::Io));
}

TEST(ProjectPaths, JoinWithFolder) {
  Project p = sample_project();
  EXPECT_EQ(project::video_path(p, "/v/take.orvproj"), fs::path("/v/take.orvproj/screen.mp4"));
  EXPECT_EQ(project::camera_path(p, "/v/take.orvproj"), fs::path("/v/take.orvproj/camera.mp4"));
  // Joining paths with an absolute right-hand side drops the left one, so an absolute video file
  // is used as it stands and the project folder is ignored. No file has to exist for these checks.
  p.source.video_file = "/mnt/other/screen.mp4";
  EXPECT_EQ(project::video_path(p, "/v/take.orvproj"), fs::path("/mnt/other/screen.mp4"));
  p.source.camera_file.reset();
  EXPECT_EQ(project::camera_path(p, "/v/take.orvproj"), std::nullopt);
}

// ---- events.json ----

TEST_F(ProjectStorage, EventsFile) {
  // A missing events.json is a valid state and reads as an empty log, unlike a missing
  // project.json, which is an error.
  auto empty = project::load_events(dir_);
  ASSERT_TRUE(empty) << empty.error().to_string();
  EXPECT_EQ(*empty, InputLog{});

  InputLog log;
  log.moves = {{0.0, 10.0f, 20.5f}, {0.5, 11.0f, 21.0f}};
  log.clicks = {{0.25, 10.0f, 20.0f, MouseButton::Right}};
  log.keys = {{0.3, true, false, false, false, "C"}};
  log.typing = {0.4, 0.45};
  log.shapes = {{0.0, CursorKind::Text}};
  ASSERT_TRUE(project::save_events(dir_, log));
  EXPECT_FALSE(fs::exists(dir_ / "events.tmp"));
  const std::string text = read_text(dir_ / "events.json");
  // None of the logged values contains white space, so any found here would come from the layout.
  // The file is meant to be one compact line.
  EXPECT_EQ(text.find_first_of(" \n\t\r"), std::string::npos) << text;
  EXPECT_EQ(project::load_events(dir_), log);

  // The keys moves, clicks and keys are present but empty, and the absent "typing" is still
  // refused. Only the start of the message is compared, as more text may follow.
  write_text(dir_ / "events.json", R"({"moves":[],"clicks":[],"keys":[]})");
  auto bad = project::load_events(dir_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().is(ProjectError::Json));
  EXPECT_TRUE(bad.error().to_string().starts_with("invalid project data: missing field `typing`"))
      << bad.error().to_string();

  fs::remove(dir_ / "events.json");
  fs::create_directory(dir_ / "events.json");
  // Only absence counts as an empty log. An entry that exists but cannot be read is reported as a
  // file error.
  auto unreadable = project::load_events(dir_);
  ASSERT_FALSE(unreadable);
  EXPECT_TRUE(unreadable.error().is(ProjectError::Io));
  EXPECT_TRUE(unreadable.error().to_string().starts_with("file error: "));
  // A failed rename leaves the folder named events.json and the new text in events.tmp.
  fs::create_directory(dir_ / "events.json" / "inside");
  auto r = project::save_events(dir_, log);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(ProjectError::Io));
  EXPECT_EQ(read_text(dir_ / "events.tmp"), text);
}

}  // namespace
