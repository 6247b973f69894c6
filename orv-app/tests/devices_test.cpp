/*
 * Checks how the recording preferences become the text of settings.json, are read back, and are
 * saved when they change. Loading yields two copies: prefs, corrected against the microphones
 * present and then edited, and saved, which stands for the file's content. save_changed_prefs
 * compares the two with the microphone list in hand, writes if they really differ, and brings
 * saved up to date, so both copies have to be passed on from call to call. The tests that touch
 * the disk work in a temporary folder of their own.
 */
#include "orv/app/devices.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "app_test_support.hpp"

namespace lumivo {
namespace {

using devices::load_record_prefs;
using devices::parse_record_prefs;
using devices::record_prefs_json;
using devices::save_changed_prefs;
using test::read_text;
using test::TempDir;
using test::write_text;

// The exact bytes, with no newline at the end. The order of the keys matters beyond looks, as the
// array form gives its values in the same order.
constexpr std::string_view kDefaultFile =
    "{\n"
    "  \"use_mic\": true,\n"
    "  \"mic\": null,\n"
    "  \"system_audio\": true,\n"
    "  \"use_camera\": false,\n"
    "  \"camera\": null,\n"
    "  \"camera_height\": 1080,\n"
    "  \"countdown\": true,\n"
    "  \"fps\": 60\n"
    "}";

const std::vector<std::string> kMics{"Built-in Audio", "USB Mic"};

TEST(RecordPrefsFile, DefaultsAreWrittenByteForByteInTableOrder) {
  EXPECT_EQ(record_prefs_json(RecordPrefs{}), kDefaultFile);
  RecordPrefs p;
  // Quote, backslash and newline have to be escaped, while é goes out as plain UTF-8.
  p.mic = "Mic \"1\" \\ é\n";
  p.camera = "/dev/v4l/by-id/usb-cam";
  // The largest 32-bit unsigned value, which has to survive the way out and back.
  p.fps = 4294967295u;
  EXPECT_EQ(record_prefs_json(p),
            "{\n  \"use_mic\": true,\n  \"mic\": \"Mic \\\"1\\\" \\\\ é\\n\",\n  \"system_audio\": true,\n"
            "  \"use_camera\": false,\n  \"camera\": \"/dev/v4l/by-id/usb-cam\",\n  \"camera_height\": 1080,\n"
            "  \"countdown\": true,\n  \"fps\": 4294967295\n}");
  EXPECT_EQ(parse_record_prefs(record_prefs_json(p)), p);
}

// One bad value refuses the whole text, so a caller gets either a complete set of preferences or
// none, not a mixture.
TEST(RecordPrefsFile, ReadsObjectAndArrayFormsAndRefusesEverythingElseWhole) {
  RecordPrefs fps30;
  fps30.fps = 30;
  // An array fills the fields by position, and those past its end keep their defaults: three
  // values set use_mic, mic and system_audio.
  RecordPrefs array_form;
  array_form.use_mic = false;
  array_form.mic = "USB Mic";
  array_form.system_audio = false;
  RecordPrefs full{false, "a", false, true, "cam", 720, false, 24};
  struct Case {
    std::string_view text;
    std::optional<RecordPrefs> expect;  // none: refused (the loader then takes every default)
  };
  // Unknown keys are skipped, but a repeated key, a ninth array value, trailing text, invalid
  // UTF-8 and a byte order mark are refused. Numbers must be whole and fit 32 bits: 4294967296 is
  // one too many, and 30.0 doesn't pass as 30.
  const Case cases[] = {
      {R"({"fps": 30})", fps30},
      {" \n\t{\"fps\": 30}\r\n ", fps30},
      {R"({"fps": 30, "theme": {"dark": [1, null]}, "mic": null})", fps30},
      {"{}", RecordPrefs{}},
      {R"([false, "USB Mic", false])", array_form},
      {R"([false, "a", false, true, "cam", 720, false, 24])", full},
      {"[]", RecordPrefs{}},
      {R"({"fps": "30"})", std::nullopt},
      {R"({"fps": -1})", std::nullopt},
      {R"({"fps": 4294967296})", std::nullopt},
      {R"({"fps": 30.0})", std::nullopt},
      {R"({"mic": 5})", std::nullopt},
      {R"({"use_mic": "true"})", std::nullopt},
      {R"({"fps": 30, "fps": 30})", std::nullopt},
      {R"({"fps": 30} x)", std::nullopt},
      {R"({"fps": 30}{})", std::nullopt},
      {R"([false, "a", false, true, "cam", 720, false, 24, 1])", std::nullopt},
      {"{\"mic\": \"\xff\"}", std::nullopt},
      {"\xef\xbb\xbf{}", std::nullopt},
      {"", std::nullopt},
      {"null", std::nullopt},
      {R"({"fps": 30)", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_record_prefs(c.text), c.expect) << c.text;
  }
}

TEST(RecordPrefsLoad, MissingUnreadableOrOversizedFileGivesDefaultsAndWritesNothing) {
  TempDir dir;
  auto loaded = load_record_prefs(dir.path(), kMics);
  EXPECT_EQ(loaded.prefs, RecordPrefs{});
  EXPECT_EQ(loaded.saved, RecordPrefs{});
  // Defaults compared with defaults are no change, so merely starting up creates no file.
  EXPECT_FALSE(save_changed_prefs(dir.path(), kMics, loaded.prefs, loaded.saved));
  EXPECT_FALSE(std::filesystem::exists(dir / "settings.json"));

  // A valid object followed by more than 1 MiB of blanks counts as unreadable.
  write_text(dir / "settings.json", std::string(R"({"fps": 30})") + std::string(1 << 20, ' '));
  // The 11 bytes of JSON come on top of the 1048576 blanks, which passes the limit. Getting the
  // default fps and not 30 shows that the object was not used.
  EXPECT_EQ(load_record_prefs(dir.path(), kMics).saved, RecordPrefs{});
  std::filesystem::remove(dir / "settings.json");
  // A folder in the file's place exists but can't be read as a file.
  std::filesystem::create_directory(dir / "settings.json");
  EXPECT_EQ(load_record_prefs(dir.path(), kMics).saved, RecordPrefs{});

  // A refused file is left as it is.
  std::filesystem::remove(dir / "settings.json");
  write_text(dir / "settings.json", R"({"fps": -1})");
  loaded = load_record_prefs(dir.path(), kMics);
  EXPECT_EQ(loaded.saved, RecordPrefs{});
  // The text on disk stays, so a file with a mistake in it isn't overwritten by defaults on
  // loading.
  EXPECT_EQ(read_text(dir / "settings.json"), R"({"fps": -1})");
}

TEST(RecordPrefsLoad, MicrophoneCorrectionsApplyToTheEditedCopyOnly) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"mic": "Unplugged Mic", "camera": "gone-camera"})");
  auto loaded = load_record_prefs(dir.path(), kMics);
  // saved keeps the name from the file, while prefs falls back to the default input, since that
  // microphone isn't in kMics.
  EXPECT_EQ(loaded.saved.mic, "Unplugged Mic");
  EXPECT_EQ(loaded.prefs.mic, std::nullopt);
  EXPECT_EQ(loaded.prefs.camera, "gone-camera");  // the camera list is not known yet
  EXPECT_TRUE(loaded.prefs.use_mic);

  // Names match byte for byte only.
  write_text(dir / "settings.json", R"({"mic": "usb mic"})");
  EXPECT_EQ(load_record_prefs(dir.path(), kMics).prefs.mic, std::nullopt);
  write_text(dir / "settings.json", R"({"mic": "USB Mic"})");
  EXPECT_EQ(load_record_prefs(dir.path(), kMics).prefs.mic, "USB Mic");

  // Without any microphone, use_mic is off for the take but stays on in the file.
  loaded = load_record_prefs(dir.path(), {});
  EXPECT_FALSE(loaded.prefs.use_mic);
  EXPECT_TRUE(loaded.saved.use_mic);
  EXPECT_EQ(loaded.prefs.mic, std::nullopt);
  // With an empty list, use_mic being off in prefs doesn't count as the user's choice, so nothing
  // is written.
  EXPECT_FALSE(save_changed_prefs(dir.path(), {}, loaded.prefs, loaded.saved));
}

TEST(RecordPrefsSave, UnpluggedRememberedMicrophoneStaysInTheFile) {
  TempDir dir;
  write_text(dir / "settings.json", R"({"mic": "Unplugged Mic"})");
  auto [prefs, saved] = load_record_prefs(dir.path(), kMics);
  // prefs.mic is empty and saved.mic isn't, yet this is no change: the remembered name is missing
  // from the list, so the difference came from loading.
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(save_changed_prefs(dir.path(), kMics, prefs, saved));
  EXPECT_EQ(read_text(dir / "settings.json"), R"({"mic": "Unplugged Mic"})");

  prefs.countdown = false;
  EXPECT_TRUE(save_changed_prefs(dir.path(), kMics, prefs, saved));
  RecordPrefs expect;
  // A write caused by another field carries the remembered name over from saved into the file.
  // prefs.mic stays empty.
  expect.mic = "Unplugged Mic";
  expect.countdown = false;
  EXPECT_EQ(read_text(dir / "settings.json"), record_prefs_json(expect));
  EXPECT_EQ(saved, expect);
  EXPECT_EQ(prefs.mic, std::nullopt);

  // Once it is plugged in and chosen, choosing the default microphone writes null.
  prefs.mic = "Unplugged Mic";
  const std::vector<std::string> now_present{"Built-in Audio", "Unplugged Mic"};
  // The chosen name equals the remembered one, so there is nothing to write.
  EXPECT_FALSE(save_changed_prefs(dir.path(), now_present, prefs, saved));
  prefs.mic.reset();
  // The remembered microphone is in the list now, so an empty mic is a real choice and replaces
  // the name with null.
  EXPECT_TRUE(save_changed_prefs(dir.path(), now_present, prefs, saved));
  expect.mic.reset();
  EXPECT_EQ(read_text(dir / "settings.json"), record_prefs_json(expect));
}

TEST(RecordPrefsSave, UseMicFollowsTheMicrophoneList) {
  TempDir dir;
  // No microphone: the file keeps use_mic true while other values change.
  auto [prefs, saved] = load_record_prefs(dir.path(), {});
  prefs.system_audio = false;
  // system_audio causes the write, and use_mic is taken from saved, not from the false that
  // loading put into prefs.
  EXPECT_TRUE(save_changed_prefs(dir.path(), {}, prefs, saved));
  EXPECT_TRUE(saved.use_mic);
  EXPECT_NE(read_text(dir / "settings.json")->find("\"use_mic\": true"), std::string::npos);
  EXPECT_FALSE(prefs.use_mic);

  // A microphone appears (the capture bar refreshed the list): the false is now saved.
  EXPECT_TRUE(save_changed_prefs(dir.path(), kMics, prefs, saved));
  EXPECT_FALSE(saved.use_mic);
  EXPECT_NE(read_text(dir / "settings.json")->find("\"use_mic\": false"), std::string::npos);
}

TEST(RecordPrefsSave, OneWritePerChangeNoneForAChangeUndoneInTheSameFrame) {
  TempDir dir;
  auto [prefs, saved] = load_record_prefs(dir.path(), kMics);
  prefs.use_camera = true;
  prefs.camera = "orv-test-camera";
  // Two changed fields go out in one write, and saved then equals prefs, so the next call finds
  // nothing to do.
  EXPECT_TRUE(save_changed_prefs(dir.path(), kMics, prefs, saved));
  EXPECT_FALSE(save_changed_prefs(dir.path(), kMics, prefs, saved));
  EXPECT_EQ(parse_record_prefs(*read_text(dir / "settings.json")), prefs);

  // Values are compared when the save is called, so edits that cancel out before it leave no
  // trace.
  prefs.camera_height = 2160;
  prefs.camera_height = 1080;
  prefs.countdown = !prefs.countdown;
  prefs.countdown = !prefs.countdown;
  EXPECT_FALSE(save_changed_prefs(dir.path(), kMics, prefs, saved));
}

TEST(RecordPrefsSave, UnwritableFolderIsNotRetriedUntilTheNextChange) {
  TempDir dir;
  const auto missing = dir / "no-such-folder";
  auto [prefs, saved] = load_record_prefs(missing, kMics);
  prefs.fps = 30;
  // true means that a change was found and a write was tried, not that the write succeeded.
  EXPECT_TRUE(save_changed_prefs(missing, kMics, prefs, saved));
  // saved takes the new value even though nothing reached the disk. Without that, the failing
  // write would be repeated on every frame.
  EXPECT_EQ(saved.fps, 30u);
  EXPECT_FALSE(save_changed_prefs(missing, kMics, prefs, saved));
  EXPECT_EQ(prefs.fps, 30u);
  EXPECT_FALSE(std::filesystem::exists(missing));
}

}  // namespace
}  // namespace lumivo
