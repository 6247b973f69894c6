// The drag source's protocol steps, apart from X.
#include "orv/app/drag_out.hpp"

#include <orv/base/log.hpp>

#include "orv/app/platform.hpp"

namespace lumivo::drag_out {
namespace {

spdlog::logger& logger() { return orv::log::get("lumivo::app"); }

}  // namespace

std::string uri_list(const std::filesystem::path& file) { return platform::file_uri(file) + "\r\n"; }

std::string_view state_name(State s) {
  switch (s) {
    case State::Dragging:
      return "dragging";
    case State::Releasing:
      return "releasing";
    case State::Dropped:
      return "dropped";
    case State::Delivered:
      return "delivered";
    case State::Cancelled:
      return "cancelled";
    case State::Failed:
      return "failed";
  }
  return "failed";
}

Source::Source(std::unique_ptr<Wire> wire, std::string data, Clock::time_point)
    : wire_(std::move(wire)), data_(std::move(data)) {}

Source::~Source() {
  if (wire_ && target_ && (state_ == State::Dragging || state_ == State::Releasing)) wire_->leave(*target_);
}

void Source::update(bool button_held, Clock::time_point now) {
  if (!live()) return;
  while (live()) {
    auto e = wire_->poll();
    if (!e) break;
    handle(*e);
  }
  if (!live()) return;
  if (state_ == State::Dragging) {
    if (auto p = wire_->pointer()) {
      wire_->move_image(*p);
      follow(*p);
    }
    if (!button_held) release(now);
    return;
  }
  if (now >= deadline_) {
    if (state_ == State::Releasing) {
      if (target_) wire_->leave(*target_);
      target_.reset();
      end(State::Failed, "the drop target did not answer");
    } else {
      target_.reset();
      end(State::Failed, "the drop target did not finish within 5 s");
    }
  }
}

void Source::handle(const Event& e) {
  if (std::holds_alternative<msg::Lost>(e)) {
    target_.reset();  // nothing can be sent any more
    end(State::Failed, "the X connection was lost");
    return;
  }
  if (const auto* r = std::get_if<msg::Request>(&e)) {
    if (r->type == "text/uri-list")
      wire_->answer(*r, data_);
    else
      wire_->answer(*r, std::nullopt);
    return;
  }
  if (const auto* s = std::get_if<msg::Status>(&e)) {
    if (!target_ || s->target != target_->window) return;  // an answer of a window left behind
    waiting_status_ = false;
    accepted_ = s->accept;
    if (state_ == State::Releasing) {
      if (accepted_) {
        wire_->drop(*target_);
        state_ = State::Dropped;
      } else {
        wire_->leave(*target_);
        target_.reset();
        end(State::Cancelled);
      }
      return;
    }
    if (at_ && at_ != sent_) send_position();  // the pointer moved on meanwhile
    return;
  }
  if (const auto* f = std::get_if<msg::Finished>(&e)) {
    if (state_ != State::Dropped || !target_ || f->target != target_->window) return;
    target_.reset();
    end(f->accepted ? State::Delivered : State::Cancelled);
  }
}

void Source::follow(Point p) {
  at_ = p;
  auto t = wire_->target_at(p);
  if (t != target_) {
    if (target_) wire_->leave(*target_);
    target_ = t;
    waiting_status_ = false;
    accepted_ = false;
    sent_.reset();
    if (target_) wire_->enter(*target_);
  }
  if (target_ && !waiting_status_ && sent_ != at_) send_position();
}

void Source::send_position() {
  wire_->position(*target_, *at_);
  sent_ = at_;
  waiting_status_ = true;
}

void Source::release(Clock::time_point now) {
  deadline_ = now + kAnswerLimit;
  if (!target_) {
    end(State::Cancelled);
    return;
  }
  if (waiting_status_) {
    state_ = State::Releasing;
    return;
  }
  if (accepted_) {
    wire_->drop(*target_);
    state_ = State::Dropped;
    return;
  }
  wire_->leave(*target_);
  target_.reset();
  end(State::Cancelled);
}

void Source::end(State s, std::string error) {
  state_ = s;
  error_ = std::move(error);
  if (s == State::Failed) logger().warn("drag: {}", error_);
}

}  // namespace lumivo::drag_out
