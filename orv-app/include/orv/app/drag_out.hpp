// Dragging one file out of the program to another application: the source side of XDND
// (version 5), offering the action XdndActionCopy only and the type text/uri-list.
//
//   auto wire = drag_out::open_x11(folder / "thumb.png", own_window);   // its own connection
//   state.drag = std::make_unique<drag_out::Source>(std::move(*wire), drag_out::uri_list(file), now);
//   ... every frame: state.drag->update(button_held, now); while state.drag->live(), repaint soon
//
// The drag runs across frames: each update reads the pointer, follows it from target to
// target (XdndEnter, then XdndPosition on each move, one at a time, each waiting for the
// target's XdndStatus), and on the release sends XdndDrop when the target accepted, else
// XdndLeave. After the release it waits at most 5 s for the target (its status, then
// XdndFinished). A drop nobody accepts is a cancel; a lost connection or a target that does
// not answer in time is an error. Conversions of XdndSelection are answered in every
// update: text/uri-list gets the data, any other type a refusal (property None).
//
// The X side (the Wire) is drag_out_x11.cpp; tests script one. UI thread only.
#pragma once

#include <orv/base/error.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace lumivo::drag_out {

using Clock = std::chrono::steady_clock;

// How long the drag waits for the target after the release.
inline constexpr std::chrono::seconds kAnswerLimit{5};

// The text/uri-list of one file: its percent-encoded file:// URI and CRLF.
std::string uri_list(const std::filesystem::path& file);

// A window that takes drops, and the protocol version it speaks.
struct Target {
  std::uint32_t window = 0;
  std::uint32_t version = 0;
  friend bool operator==(const Target&, const Target&) = default;
};

struct Point {
  int x = 0;  // on the root window
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// What the drag hears from the other side.
namespace msg {
struct Status {  // XdndStatus
  std::uint32_t target = 0;
  bool accept = false;
};
struct Finished {  // XdndFinished
  std::uint32_t target = 0;
  bool accepted = false;
};
struct Request {  // a conversion of XdndSelection into `type`
  std::uint32_t requestor = 0;
  std::uint32_t property = 0;
  std::uint32_t type_atom = 0;
  std::string type;
  std::uint32_t time = 0;
};
struct Lost {};  // the connection is gone
}  // namespace msg
using Event = std::variant<msg::Status, msg::Finished, msg::Request, msg::Lost>;

// The X side of one drag.
class Wire {
 public:
  virtual ~Wire() = default;
  // The pointer on the root window; none when it cannot be read.
  virtual std::optional<Point> pointer() = 0;
  // The XdndAware window under the point (version 3 or later); none over the program's own
  // windows and over windows that take no drops.
  virtual std::optional<Target> target_at(Point p) = 0;
  virtual void enter(const Target& t) = 0;
  virtual void position(const Target& t, Point p) = 0;
  virtual void leave(const Target& t) = 0;
  virtual void drop(const Target& t) = 0;
  // Answers a conversion with the data, or refuses it when there is none.
  virtual void answer(const msg::Request& r, std::optional<std::string_view> data) = 0;
  // The next event, without blocking.
  virtual std::optional<Event> poll() = 0;
  // Moves the drag image with the pointer (nothing when there is none).
  virtual void move_image(Point p) = 0;
};

enum class State : std::uint8_t {
  Dragging,   // the button is held
  Releasing,  // released while a status is outstanding: waiting for it
  Dropped,    // XdndDrop sent: waiting for XdndFinished
  Delivered,
  Cancelled,
  Failed,
};

// "dragging", "releasing", "dropped", "delivered", "cancelled", "failed".
std::string_view state_name(State s);

class Source {
 public:
  Source(std::unique_ptr<Wire> wire, std::string data, Clock::time_point now);
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;
  ~Source();  // leaves a target it is still over

  // One frame: reads the pointer and the wire's events and acts on them.
  void update(bool button_held, Clock::time_point now);

  State state() const { return state_; }
  bool live() const { return state_ == State::Dragging || state_ == State::Releasing || state_ == State::Dropped; }
  // The failure's text (State::Failed).
  const std::string& error() const { return error_; }

 private:
  void handle(const Event& e);
  void follow(Point p);
  void send_position();
  void release(Clock::time_point now);
  void end(State s, std::string error = {});

  std::unique_ptr<Wire> wire_;
  std::string data_;
  State state_ = State::Dragging;
  std::string error_;
  std::optional<Target> target_;
  std::optional<Point> at_;       // the pointer's last place
  std::optional<Point> sent_;     // the place of the last XdndPosition
  bool waiting_status_ = false;   // an XdndPosition is not answered yet
  bool accepted_ = false;         // the target's last status accepted
  Clock::time_point deadline_{};  // after the release
};

// The X side on a connection of its own: a helper window that owns XdndSelection and sends
// the messages, and the drag image, `image` (a PNG) 128 px wide in an override-redirect
// window (none when it cannot be read). `own_window` and its frame never count as targets.
// Fails when the X server cannot be reached.
orv::Result<std::unique_ptr<Wire>> open_x11(const std::filesystem::path& image,
                                            std::optional<std::uint32_t> own_window);

}  // namespace lumivo::drag_out
