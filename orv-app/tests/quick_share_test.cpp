// The quick share's texts and the drag source against a scripted drop target.
#include <gtest/gtest.h>

#include <deque>

#include "orv/app/drag_out.hpp"
#include "orv/app/flow.hpp"

namespace lumivo {
namespace {

using namespace std::chrono_literals;
using drag_out::Clock;
using drag_out::Point;
using drag_out::State;

// Every byte outside letters, digits and a few marks such as slash, dot and hyphen becomes a
// percent code, so é, two bytes in UTF-8, gives two codes. The percent sign itself is encoded too:
// "100% #1" turns into "100%25%20%231". The line ends in CR LF even for a single file.
TEST(QuickShareText, UriListOfAFile) {
  struct Case {
    const char* path;
    const char* uri;
  } cases[] = {
      {"/tmp/a b/Recording Mar 7- 3-05 PM.mp4", "file:///tmp/a%20b/Recording%20Mar%207-%203-05%20PM.mp4\r\n"},
      {"/x/100% #1.mp4", "file:///x/100%25%20%231.mp4\r\n"},
      {"/x/Aufnahme \xC3\xA9t\xC3\xA9.mp4", "file:///x/Aufnahme%20%C3%A9t%C3%A9.mp4\r\n"},
      {"/x/a?b&c=d;e'f\".mp4", "file:///x/a%3Fb%26c%3Dd%3Be%27f%22.mp4\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(drag_out::uri_list(c.path), c.uri) << c.path;
}

// The outcome decides the kind, and the toast replaces the text only in the Ready state. While the
// export runs or after it failed, the same warning is passed in and must not show.
TEST(QuickShareText, StatusLineByTheExportState) {
  using quick_share::Status;
  const std::optional<std::string> warning = "No microphone found. Recording without it.";
  struct Case {
    std::optional<JobOutcome> outcome;
    // Progress counts ten-thousandths: 4200 is 42% and a fraction of 0.42. The text is rounded, so
    // 9999 already reads 100% while the bar stands at 0.9999; 12000 is held at 1.
    std::uint32_t progress;
    std::optional<std::string> toast;
    Status::Kind kind;
    std::string text;
    float fraction;
  } cases[] = {
      {std::nullopt, 4200, warning, Status::Running, "Preparing 1080p MP4, 42%", 0.42f},  // the toast waits
      {std::nullopt, 0, std::nullopt, Status::Running, "Preparing 1080p MP4, 0%", 0},
      {std::nullopt, 9999, std::nullopt, Status::Running, "Preparing 1080p MP4, 100%", 0.9999f},
      {std::nullopt, 12000, std::nullopt, Status::Running, "Preparing 1080p MP4, 100%", 1},
      {JobOutcome(std::unexpected("cancelled")), 4200, warning, Status::Failed, "Export failed: cancelled", 0},
      {JobOutcome("/tmp/out.mp4"), 10000, warning, Status::Ready, *warning, 0},
      {JobOutcome("/tmp/out.mp4"), 10000, std::nullopt, Status::Ready, "Ready. Drag it into any app.", 0},
  };
  for (const auto& c : cases) {
    auto s = quick_share::status_line(c.outcome, c.progress, c.toast);
    EXPECT_EQ(s.kind, c.kind) << c.text;
    EXPECT_EQ(s.text, c.text);
    EXPECT_FLOAT_EQ(s.fraction, c.fraction) << c.text;
  }
}

// Each segment adds its source length divided by its speed, and the sum is cut down to whole
// seconds, so 125.9 s shows as 2:05. Minutes do not roll over into hours: 3600 s at half speed
// last 7200 s, shown as 120:00.
TEST(QuickShareText, LengthOfTheEditedTimeline) {
  using Segments = std::vector<orv::core::ClipSegment>;
  struct Case {
    Segments segments;
    const char* text;
  } cases[] = {
      {{{0, 3, 1}, {3, 6, 4}, {6, 10, 1}}, "0:07"},  // 3 + 0.75 + 4 = 7.75
      {{{0, 125.9, 1}}, "2:05"},
      {{{0, 3600, 0.5}}, "120:00"},
      {{}, "0:00"},
      {{{5, 2, 1}}, "0:00"},                          // backwards: no length
      {{{0, 10, 0}, {0, 4, -1}, {0, 2, 1}}, "0:02"},  // speeds that show nothing
  };
  for (const auto& c : cases) {
    orv::core::Project p;
    p.edit.timeline.segments = c.segments;
    EXPECT_EQ(quick_share::length_text(p), c.text);
  }
}

// A drop target as scripted: one window at x >= 1000 (id 7) that answers as its behaviour
// says, a window at x < 0 that is not aware of drops, and the program's own window (none
// found) elsewhere.
enum class Behaviour { Accept, Refuse, Silent, OtherType, NoFinish };

// The source owns the wire, so the test keeps this struct outside it to steer the target and read
// what happened. It must outlive the source, whose destructor may still send a leave.
struct Script {
  Behaviour behaviour = Behaviour::Accept;
  Point pointer{100, 100};
  std::vector<std::string> sent;  // what the source did, in order
  // Replies wait here until the source polls, as messages from another program would.
  std::deque<drag_out::Event> queue;
  // Stays empty when the source refuses the requested type.
  std::optional<std::string> delivered;
  bool lost = false;
};

class ScriptedWire : public drag_out::Wire {
 public:
  explicit ScriptedWire(Script& s) : s_(s) {}
  std::optional<Point> pointer() override { return s_.pointer; }
  // The farther window is tested first, because x >= 2000 also satisfies the second condition.
  std::optional<drag_out::Target> target_at(Point p) override {
    if (p.x >= 2000) return drag_out::Target{8, 5};  // a second target
    if (p.x >= 1000) return drag_out::Target{7, 5};
    return std::nullopt;
  }
  void enter(const drag_out::Target& t) override { s_.sent.push_back("enter " + std::to_string(t.window)); }
  // Only x is recorded, which is enough to tell the test's pointer steps apart. A silent target
  // queues no status, so the source is left waiting for the answer to its first position.
  void position(const drag_out::Target& t, Point p) override {
    s_.sent.push_back("position " + std::to_string(t.window) + " " + std::to_string(p.x));
    if (s_.behaviour != Behaviour::Silent)
      s_.queue.push_back(drag_out::msg::Status{t.window, s_.behaviour != Behaviour::Refuse});
  }
  void leave(const drag_out::Target& t) override { s_.sent.push_back("leave " + std::to_string(t.window)); }
  // A drop carries no data: the target asks for it in a type of its choice, and the source has to
  // answer that request before the drag can end.
  void drop(const drag_out::Target& t) override {
    s_.sent.push_back("drop " + std::to_string(t.window));
    const bool other = s_.behaviour == Behaviour::OtherType;
    s_.queue.push_back(drag_out::msg::Request{t.window, 99, 0, other ? "text/plain" : "text/uri-list", 0});
  }
  // Without data the finish message reports failure, which is how the OtherType case ends as
  // Cancelled. With NoFinish the data is handed over but never acknowledged.
  void answer(const drag_out::msg::Request& r, std::optional<std::string_view> data) override {
    s_.sent.push_back("answer " + r.type + (data ? "" : " refused"));
    if (data) s_.delivered = std::string(*data);
    if (s_.behaviour != Behaviour::NoFinish) s_.queue.push_back(drag_out::msg::Finished{r.requestor, data.has_value()});
  }
  // A lost connection hides whatever is still queued and is reported on every poll.
  std::optional<drag_out::Event> poll() override {
    if (s_.lost) return drag_out::msg::Lost{};
    if (s_.queue.empty()) return std::nullopt;
    auto e = s_.queue.front();
    s_.queue.pop_front();
    return e;
  }
  void move_image(Point) override {}

 private:
  Script& s_;
};

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) out += (out.empty() ? "" : ", ") + s;
  return out;
}

// Each behaviour gets the same pointer path and release, so the differences in the sent list come
// from the target's answers alone. A refusing target still hears every position, but the release
// sends it a leave in place of a drop.
TEST(DragOut, AgainstAScriptedTarget) {
  const std::string data = drag_out::uri_list("/tmp/a b/take.mp4");
  struct Case {
    Behaviour behaviour;
    State end;
    const char* sent;
    bool delivered;
  } cases[] = {
      {Behaviour::Accept, State::Delivered,
       "enter 7, position 7 1000, position 7 1050, position 7 1100, drop 7, answer text/uri-list", true},
      {Behaviour::Refuse, State::Cancelled, "enter 7, position 7 1000, position 7 1050, position 7 1100, leave 7",
       false},
      {Behaviour::Silent, State::Failed, "enter 7, position 7 1000, leave 7", false},
      {Behaviour::OtherType, State::Cancelled,
       "enter 7, position 7 1000, position 7 1050, position 7 1100, drop 7, answer text/plain refused", false},
      {Behaviour::NoFinish, State::Failed,
       "enter 7, position 7 1000, position 7 1050, position 7 1100, drop 7, answer text/uri-list", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behaviour));
    Script s;
    s.behaviour = c.behaviour;
    // Time is passed in by hand, so the five-second limit is tested without waiting.
    Clock::time_point t{};
    drag_out::Source drag(std::make_unique<ScriptedWire>(s), data, t);
    drag.update(true, t);  // over the program's window: no target
    EXPECT_TRUE(s.sent.empty());
    s.pointer = {1000, 300};
    drag.update(true, t += 16ms);
    s.pointer = {1050, 300};  // a silent target hears no more positions
    drag.update(true, t += 16ms);
    s.pointer = {1100, 300};
    drag.update(true, t += 16ms);
    EXPECT_EQ(drag.state(), State::Dragging);
    // The release comes at 64 ms. The two further updates let the source poll the replies that its
    // drop has queued.
    drag.update(false, t += 16ms);  // the release
    drag.update(false, t += 16ms);
    drag.update(false, t += 16ms);
    if (c.end == State::Failed) {
      EXPECT_TRUE(drag.live());
      // This update is 4.932 s after the release and the next one 5.132 s after it, so the limit
      // has to fall between the two.
      drag.update(false, t += 4900ms);  // still within the limit
      EXPECT_TRUE(drag.live());
      drag.update(false, t += 200ms);
    }
    EXPECT_EQ(drag.state(), c.end) << joined(s.sent);
    EXPECT_FALSE(drag.live());
    EXPECT_EQ(joined(s.sent), c.sent);
    // NoFinish counts as delivered although it ends as Failed: the target got the data, only its
    // confirmation is missing.
    EXPECT_EQ(s.delivered.has_value(), c.delivered);
    if (c.delivered) {
      EXPECT_EQ(*s.delivered, data);
    }
    // An error text exists exactly when the drag failed; a refusal or a cancelled drag leaves it
    // empty.
    EXPECT_EQ(drag.error().empty(), c.end != State::Failed) << drag.error();
  }
}

// The old target must get its leave before the new one gets its enter. Moving off window 8 sends
// the leave at once, so the later release finds no target and only cancels.
TEST(DragOut, TargetsChangeWithThePointerAndNobodyUnderItCancels) {
  Script s;
  Clock::time_point t{};
  {
    drag_out::Source drag(std::make_unique<ScriptedWire>(s), "x", t);
    s.pointer = {1000, 0};
    drag.update(true, t);
    s.pointer = {2000, 0};
    drag.update(true, t);
    s.pointer = {500, 0};  // off every target
    drag.update(true, t);
    drag.update(false, t);
    EXPECT_EQ(drag.state(), State::Cancelled);
  }
  EXPECT_EQ(joined(s.sent), "enter 7, position 7 1000, leave 7, enter 8, position 8 2000, leave 8");

  // Ended while over a target (the window closed): it is left.
  Script held;
  {
    // The inner block destroys the source with the button still held, so the final leave can only
    // come from its destructor.
    drag_out::Source drag(std::make_unique<ScriptedWire>(held), "x", t);
    held.pointer = {1000, 0};
    drag.update(true, t);
  }
  EXPECT_EQ(joined(held.sent), "enter 7, position 7 1000, leave 7");
}

TEST(DragOut, ALostConnectionIsAnError) {
  Script s;
  Clock::time_point t{};
  drag_out::Source drag(std::make_unique<ScriptedWire>(s), "x", t);
  s.pointer = {1000, 0};
  drag.update(true, t);
  // The pointer is still over window 7, yet no leave may follow, since there is no connection left
  // to send it on.
  s.lost = true;
  drag.update(true, t);
  EXPECT_EQ(drag.state(), State::Failed);
  EXPECT_EQ(drag.error(), "the X connection was lost");
  drag.update(false, t);  // nothing more is sent
  EXPECT_EQ(joined(s.sent), "enter 7, position 7 1000");
}

}  // namespace
}  // namespace lumivo
