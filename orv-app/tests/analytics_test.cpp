/*
 * Checks the statistics code apart from its network side: the preferences file, the event
 * builders, the queue file, and starting or switching the whole. Parsers and builders are compared
 * with tables of exact texts, and the file cases work in a temporary folder. Starting fills a
 * sender slot that lasts for the life of the process, so those tests run in child processes
 * through isolated(). Inside a child the checks report by returning a text, which becomes the exit
 * code the parent looks at.
 */
#include "orv/app/analytics.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>

#include "app_test_support.hpp"

namespace lumivo {
namespace {

namespace json = orv::core::json;
using namespace analytics;
using test::read_text;
using test::TempDir;
using test::write_text;

// Passing false selects output without spaces or line breaks, so expected texts can be written on
// one line.
std::string compact(const json::Value& v) {
  json::Writer w(false);
  w.value(v);
  return w.take();
}

std::string props_of(const Event& e) { return compact(json::Value{e.props}); }

// Runs checks that touch the process-wide statistics state in a child process of their own,
// so no other test sees the sender slot set. The checks return a failure text, or nothing.
template <class Fn>
void isolated(Fn&& checks) {
  // This style starts the test program afresh for the child instead of continuing from a bare
  // fork, which is unreliable once other threads exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string failure = checks();
        if (!failure.empty()) {
          fprintf(stderr, "%s\n", failure.c_str());
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(AnalyticsPrefs, FileFormsValidAndInvalid) {
  struct Case {
    std::string_view text;
    std::optional<Prefs> expect;
  };
  // The object form needs both enabled and install with the right types, ignores unknown keys and
  // refuses duplicates. The array form gives the same fields by position, with notice_seen
  // optional. The install text need not look like a UUID.
  const Case cases[] = {
      {R"({"enabled": false, "install": ""})", Prefs{false, "", false}},
      {R"({"enabled": true, "install": "id", "notice_seen": true, "other": [1]})", Prefs{true, "id", true}},
      {R"({"install": "not-a-uuid", "enabled": true})", Prefs{true, "not-a-uuid", false}},
      {R"([true, "id"])", Prefs{true, "id", false}},
      {R"([true, "id", true])", Prefs{true, "id", true}},
      {"{}", std::nullopt},
      {R"({"enabled": true})", std::nullopt},
      {R"({"enabled": true, "install": "a", "enabled": true})", std::nullopt},
      {R"({"enabled": 1, "install": "a"})", std::nullopt},
      {R"({"enabled": true, "install": null})", std::nullopt},
      {R"({"enabled": true, "install": "a"} {})", std::nullopt},
      {R"([true])", std::nullopt},
      {R"([true, "id", true, 1])", std::nullopt},
      {"enabled", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_prefs(c.text), c.expect) << c.text;
  // The saved form is fixed to the byte: two-space indent, this key order, the quote escaped and
  // no final line break.
  EXPECT_EQ(prefs_json(Prefs{true, "ab\"c", false}),
            "{\n  \"enabled\": true,\n  \"install\": \"ab\\\"c\",\n  \"notice_seen\": false\n}");
}

TEST(AnalyticsPrefs, MissingFileIsCreatedWithANewInstallIdInvalidOneIsLeftAlone) {
  TempDir dir;
  const Prefs first = load_prefs(dir.path());
  EXPECT_TRUE(first.enabled);
  EXPECT_FALSE(first.notice_seen);
  // The pattern of a random (version 4) UUID: the third group starts with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(first.install,
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << first.install;
  EXPECT_EQ(read_text(dir / "analytics.json"), prefs_json(first));
  // A second load must return the stored id, not create another one.
  EXPECT_EQ(load_prefs(dir.path()), first);
  EXPECT_NE(new_install_id(), new_install_id());

  // What an unusable file yields: statistics off, no id, and the notice marked as seen so that it
  // does not appear.
  const Prefs off{false, "", true};
  // The second text has the right shape but holds a byte that is not valid UTF-8. After each load
  // the file must still have its old content.
  for (std::string_view bad : {"{}", "{\"enabled\": true, \"install\": \"\xff\"}", "[1, 2]"}) {
    write_text(dir / "analytics.json", bad);
    EXPECT_EQ(load_prefs(dir.path()), off) << bad;
    EXPECT_EQ(read_text(dir / "analytics.json"), bad);
  }
  // Spaces after the value are valid JSON, so only the size, just over 1 MiB, can make this file
  // unusable.
  write_text(dir / "analytics.json", R"({"enabled": true, "install": "a"})" + std::string(1 << 20, ' '));
  EXPECT_EQ(load_prefs(dir.path()), off);
  std::filesystem::remove(dir / "analytics.json");
  // A folder in the file's place exists but cannot be read as a file; it must count as invalid,
  // not as missing.
  std::filesystem::create_directory(dir / "analytics.json");
  EXPECT_EQ(load_prefs(dir.path()), off);
}

TEST(AnalyticsEvents, LengthBuckets) {
  struct Case {
    double s;
    std::string_view bucket;
  };
  // Each lower bound belongs to its own bucket: 10.0 is already "10-30s" while 9.99 is not.
  // Negative lengths and NaN fall into the shortest one.
  const Case cases[] = {{9.99, "<10s"},  {10.0, "10-30s"}, {29.999, "10-30s"}, {30.0, "30-60s"},
                        {60.0, "1-3m"},  {180.0, "3-10m"}, {599.9, "3-10m"},   {600.0, ">10m"},
                        {1e300, ">10m"}, {-5.0, "<10s"},   {0.0, "<10s"},      {std::nan(""), "<10s"}};
  for (const Case& c : cases) EXPECT_EQ(length_bucket(c.s), c.bucket) << c.s;
}

TEST(AnalyticsEvents, TimeIsWholeSecondsRoundedDownAndZeroBefore1970) {
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // The result is unsigned, so a time before the epoch has to be held at 0 instead of wrapping to
  // a huge number.
  EXPECT_EQ(event_seconds(epoch - seconds(86400 * 200)), 0u);  // 1969
  // One millisecond before the epoch is the nearest case on that side.
  EXPECT_EQ(event_seconds(epoch - milliseconds(1)), 0u);
  EXPECT_EQ(event_seconds(epoch), 0u);
  EXPECT_EQ(event_seconds(epoch + milliseconds(1999)), 1u);
  EXPECT_EQ(event_seconds(epoch + seconds(1709283900) + microseconds(999999)), 1709283900u);
}

TEST(AnalyticsEvents, EventsAreCompactWithKeysInByteOrder) {
  // Byte order puts capitals first: "B" is 0x42 and "a" is 0x61. A null value is written out, not
  // left out.
  json::Object props{{"b", json::Value{std::uint64_t{2}}}, {"a", json::Value{true}}, {"B", json::Value{}}};
  EXPECT_EQ(compact(make_event("x", props, 5)), R"({"name":"x","props":{"B":null,"a":true,"b":2},"t":5})");
  EXPECT_EQ(compact(make_event("app_opened", app_opened().props, 0)), R"({"name":"app_opened","props":{},"t":0})");

  const Event started = recording_started(
      {.source = Source::Window, .fps = 60, .mic = true, .system_audio = false, .camera = true, .countdown = false});
  EXPECT_EQ(started.name, "recording_started");
  EXPECT_EQ(compact(make_event(started.name, started.props, 7)),
            R"({"name":"recording_started","props":{"camera":true,"countdown":false,"fps":60,"mic":true,)"
            R"("source":"window","system_audio":false},"t":7})");
}

TEST(AnalyticsEvents, CatalogueNamesAndProperties) {
  Features edits;
  // Zoom is added twice and the order is mixed; the expected list further down names it once and
  // is sorted by name.
  for (Feature f : {Feature::Zoom, Feature::Undo, Feature::PrivacyMask, Feature::AutoSpeed, Feature::Cut,
                    Feature::Aspect, Feature::AutozoomAmount, Feature::Zoom}) {
    edits.add(f);
  }
  struct Case {
    Event event;
    std::string_view name;
    std::string_view props;
  };
  const Case cases[] = {
      {app_opened(), "app_opened", "{}"},
      {recording_started({.source = Source::Area, .fps = 30}), "recording_started",
       R"({"camera":false,"countdown":false,"fps":30,"mic":false,"source":"area","system_audio":false})"},
      {recording_failed(FailStage::Start), "recording_failed", R"({"stage":"start"})"},
      {recording_failed(FailStage::Save), "recording_failed", R"({"stage":"save"})"},
      {recording_saved(10.0), "recording_saved", R"({"length":"10-30s"})"},
      {recording_saved(9.99), "recording_saved", R"({"length":"<10s"})"},
      {recording_saved(600.0), "recording_saved", R"({"length":">10m"})"},
      {export_ended({.status = ExportStatus::Cancelled,
                     .format = ExportFormat::Gif,
                     .quality = ExportQuality::Small,
                     .short_side = 480,
                     .fps = 15,
                     .aspect = orv::core::AspectPreset::Portrait,
                     .length_s = 45.0}),
       "export",
       R"({"aspect":"Portrait","format":"Gif","fps":15,"length":"30-60s","quality":"Small","short_side":480,)"
       R"("status":"cancelled"})"},
      {export_ended({}), "export",
       R"({"aspect":"Wide","format":"Mp4","fps":0,"length":"<10s","quality":"Social","short_side":0,"status":"ok"})"},
      {join_ended({.clips = 3, .ok = true, .aspect = orv::core::AspectPreset::Source}), "join",
       R"({"aspect":"Source","clips":3,"ok":true})"},
      {editor_closed(-3.0, {}), "editor_closed", R"({"features":[],"open_for":"<10s"})"},
      {editor_closed(200.0, edits), "editor_closed",
       R"({"features":["aspect","auto_speed","autozoom_amount","cut","privacy_mask","undo","zoom"],)"
       R"("open_for":"3-10m"})"},
      {quick_share(QuickShareAction::Drag), "quick_share", R"({"action":"drag"})"},
      {quick_share(QuickShareAction::Copy), "quick_share", R"({"action":"copy"})"},
  };
  // The name is checked apart from the properties, which are compared as compact text, so a
  // changed key, type or spelling shows up.
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name, c.name);
    EXPECT_EQ(props_of(c.event), c.props) << c.name;
  }
}

TEST(AnalyticsQueue, BlankAndInvalidLinesAreSkipped) {
  // Three of the lines count: the object and the array, each ending in \r, and the last string,
  // which has no line break. Any JSON value is accepted, but text after a value makes its line
  // invalid.
  const auto events = parse_queue("\n{\"name\":\"a\"}\r\n{not json\n   \n[1, 2]\r\n{\"x\":1} trailing\n\"last\"");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(compact(events[0]), R"({"name":"a"})");
  EXPECT_EQ(compact(events[1]), "[1,2]");
  EXPECT_EQ(compact(events[2]), "\"last\"");

  TempDir dir;
  write_text(dir / "q.jsonl", "\n{\"name\":\"a\",\"props\":{},\"t\":1}\n{bad\n{\"name\":\"b\",\"props\":{},\"t\":2}\n");
  // unterminated tells whether the file lacks its final line break. Whoever appends needs that, or
  // the new event would run into the last line.
  const Queue q = load_queue(dir / "q.jsonl");
  EXPECT_EQ(q.pending.size(), 2u);
  EXPECT_FALSE(q.unterminated);
  EXPECT_TRUE(load_queue(dir / "missing.jsonl").pending.empty());
  write_text(dir / "q.jsonl", "{\"name\":\"a\",\"props\":{},\"t\":1}");
  EXPECT_TRUE(load_queue(dir / "q.jsonl").unterminated);
}

TEST(AnalyticsQueue, SaveRewritesWholeLinesOrDeletesTheFile) {
  TempDir dir;
  // The first event has its keys in the order t, name; the saved line has them sorted, since
  // parsing does not keep the original order.
  Queue q{dir / "analytics-queue.jsonl", parse_queue("{\"t\":1,\"name\":\"a\"}\n[true]\n"), false};
  save_queue(q);
  EXPECT_EQ(read_text(q.file), "{\"name\":\"a\",\"t\":1}\n[true]\n");
  // An empty queue is represented by no file at all, not by an empty one.
  q.pending.clear();
  save_queue(q);
  EXPECT_FALSE(std::filesystem::exists(q.file));
  save_queue(q);  // deleting a missing file only logs
}

TEST(AnalyticsStart, WithoutAnEndpointNothingRunsAndNoQueueIsTouched) {
  // The variable is tried unset, empty and as bytes that are not UTF-8; all three must count as no
  // endpoint.
  for (const char* value : {static_cast<const char*>(nullptr), "", "\xff\xfe"}) {
    isolated([value]() -> std::string {
      TempDir dir;
      if (value) {
        ::setenv("ORV_ANALYTICS_URL", value, 1);
      } else {
        ::unsetenv("ORV_ANALYTICS_URL");
      }
      // Loading creates the preferences file even without an endpoint, so only the queue file is
      // expected to stay untouched.
      const Prefs prefs = load_prefs(dir.path());
      if (!std::filesystem::exists(dir / "analytics.json")) return "analytics.json not created";
      write_text(dir / "analytics-queue.jsonl", "{\"name\":\"old\",\"props\":{},\"t\":1}\n");
      start(prefs, dir.path());
      // Tracking without a running sender must be harmless, since callers do not ask first.
      track(app_opened());
      track_event("other", {});
      if (started() || enabled()) return "statistics started";
      if (send(InstallIdChange{""})) return "a message was sent";
      if (test::thread_count("orv-analytics") > 0) return "a statistics thread runs";
      if (read_text(dir / "analytics-queue.jsonl") != "{\"name\":\"old\",\"props\":{},\"t\":1}\n") {
        return "the queue file changed";
      }
      return {};
    });
  }
}

TEST(AnalyticsStart, WithAnEndpointTheThreadTakesTheQueueAndAppendsEvents) {
  isolated([]() -> std::string {
    TempDir dir;
    ::setenv("ORV_ANALYTICS_URL", "http://127.0.0.1:9/never-reached-within-a-minute", 1);
    const Prefs prefs = load_prefs(dir.path());
    // Bad lines stay in the file until it is rewritten; new events are appended.
    const std::string old = "{\"name\":\"old\",\"props\":{},\"t\":1}\ngarbage\n";
    write_text(dir / "analytics-queue.jsonl", old);
    start(prefs, dir.path());
    if (!started() || !enabled()) return "statistics not started";
    start(prefs, dir.path());  // the slot is set once: a second start does nothing
    track(app_opened());
    // The thread writes the file in its own time, so this polls for at most 500 x 10 ms, about
    // five seconds.
    for (int i = 0; i < 500; ++i) {
      const auto text = read_text(dir / "analytics-queue.jsonl").value_or("");
      if (text.size() > old.size() + 8) {
        // The old text must still be there in full, bad line included, with the event behind it.
        // The comparison stops before the time, which varies.
        if (!text.starts_with(old + "{\"name\":\"app_opened\",\"props\":{},\"t\":")) return "queue file: " + text;
        // Counted after the second start(), so a thread it had created would show here.
        if (test::thread_count("orv-analytics") != 1) return "two statistics threads";
        return {};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return "app_opened was not queued";
  });
}

TEST(AnalyticsStart, SwitchingOffDropsEventsAtTheSourceAndClearsTheQueue) {
  isolated([]() -> std::string {
    TempDir dir;
    // The test keeps the receiving end and starts no thread, so it can look at each message
    // directly.
    auto [tx, rx] = orv::channel<AnalyticsMsg>();
    if (!install_sender(tx)) return "slot not set";
    // The slot accepts one sender per process, and the second attempt has to be refused.
    if (install_sender(tx)) return "slot set twice";
    Prefs prefs = load_prefs(dir.path());
    set_enabled(true);
    track_event("one", {{"k", json::Value{std::uint64_t{1}}}});
    auto msg = rx.try_recv();
    if (!msg || !std::holds_alternative<json::Value>(*msg)) return "event not sent";
    const auto now = event_seconds(std::chrono::system_clock::now());
    const json::Value& e = std::get<json::Value>(*msg);
    const auto* t = e.find("t");
    if (!t || !std::holds_alternative<std::uint64_t>(t->data)) return "no t";
    // Accepts a time up to two seconds old and none in the future. Adding 2 to t instead of
    // subtracting it from now keeps the unsigned arithmetic from wrapping.
    if (std::get<std::uint64_t>(t->data) + 2 < now || std::get<std::uint64_t>(t->data) > now) return "wrong t";
    if (compact(*e.find("props")) != R"({"k":1})") return "wrong props";

    const std::string old_id = prefs.install;
    // Switching off must do three things: clear the id in prefs, send the empty id that makes the
    // sender drop its queue, and save the file.
    switch_statistics(prefs, dir.path(), false);
    if (prefs.enabled || !prefs.install.empty() || enabled()) return "not switched off";
    msg = rx.try_recv();
    if (!msg || std::get<InstallIdChange>(*msg).install != "") return "no empty install id sent";
    track_event("dropped", {});
    // Nothing may reach the channel at all here; the event has to be stopped before it is sent.
    if (rx.try_recv()) return "an event was sent while off";
    if (parse_prefs(read_text(dir / "analytics.json").value_or("")) != prefs) return "prefs not saved";

    switch_statistics(prefs, dir.path(), true);
    // A UUID has 32 digits and 4 hyphens, hence 36. Switching on again must not bring the old id
    // back.
    if (!prefs.enabled || prefs.install.size() != 36 || prefs.install == old_id) return "no new install id";
    msg = rx.try_recv();
    if (!msg || std::get<InstallIdChange>(*msg).install != prefs.install) return "new install id not sent";
    // Switching off and on has left the notice unseen. Acknowledging must change both prefs and
    // the file, so the second check loads it afresh.
    if (!notice_due(prefs)) return "notice not due";
    acknowledge_notice(prefs, dir.path());
    if (notice_due(prefs) || !load_prefs(dir.path()).notice_seen) return "notice not acknowledged";
    return {};
  });
}

}  // namespace
}  // namespace lumivo
