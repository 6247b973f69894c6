// Multi-producer, single-consumer channels, bounded or unbounded.
//
//   auto [tx, rx] = orv::channel<int>();          // unbounded
//   auto [tx, rx] = orv::bounded_channel<int>(6); // send blocks while 6 are queued
//   tx.send(1);                                   // false once the receiver is gone
//   std::optional<int> v = rx.recv();             // nullopt once every sender is gone and empty
//
// Senders are copyable (each copy counts as a sender); the receiver is move-only.
// Dropping the last sender disconnects the channel: queued values can still be received.
// Dropping the receiver makes every send fail and wakes blocked senders.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace orv {

enum class RecvError {
  Empty,         // try_recv: nothing queued
  Timeout,       // recv_for: nothing arrived in time
  Disconnected,  // every sender is gone and nothing is queued
};

enum class TrySendError {
  Full,          // bounded channel at capacity
  Disconnected,  // the receiver is gone
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;  // guards everything below
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> queue;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& o) : state_(o.state_) {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  Sender(Sender&& o) noexcept : state_(std::move(o.state_)) {}
  Sender& operator=(Sender o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // Queues v, blocking while a bounded channel is full. False when the receiver is gone
  // (v is dropped).
  bool send(T v) const {
    if (!state_) return false;
    std::unique_lock lock(state_->mutex);
    state_->not_full.wait(lock, [&] {
      return !state_->receiver_alive || state_->capacity == 0 || state_->queue.size() < state_->capacity;
    });
    if (!state_->receiver_alive) return false;
    state_->queue.push_back(std::move(v));
    lock.unlock();
    state_->not_empty.notify_one();
    return true;
  }

  // Queues v without blocking.
  std::expected<void, TrySendError> try_send(T v) const {
    if (!state_) return std::unexpected(TrySendError::Disconnected);
    std::unique_lock lock(state_->mutex);
    if (!state_->receiver_alive) return std::unexpected(TrySendError::Disconnected);
    if (state_->capacity != 0 && state_->queue.size() >= state_->capacity) return std::unexpected(TrySendError::Full);
    state_->queue.push_back(std::move(v));
    lock.unlock();
    state_->not_empty.notify_one();
    return {};
  }

  // Drops this sender now (as its destructor would).
  void reset() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      --state_->senders;
    }
    state_->not_empty.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : state_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& o) noexcept : state_(std::move(o.state_)) {}
  Receiver& operator=(Receiver&& o) noexcept {
    if (this != &o) {
      close();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~Receiver() { close(); }

  // Blocks for the next value; nullopt once disconnected and empty.
  std::optional<T> recv() {
    if (!state_) return std::nullopt;
    std::unique_lock lock(state_->mutex);
    state_->not_empty.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return pop(lock);
  }

  // Waits at most `timeout` for the next value.
  template <class Rep, class Period>
  std::expected<T, RecvError> recv_for(std::chrono::duration<Rep, Period> timeout) {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    bool ready =
        state_->not_empty.wait_for(lock, timeout, [&] { return !state_->queue.empty() || state_->senders == 0; });
    if (!ready) return std::unexpected(RecvError::Timeout);
    auto v = pop(lock);
    if (!v) return std::unexpected(RecvError::Disconnected);
    return std::move(*v);
  }

  // The next value if one is queued.
  std::expected<T, RecvError> try_recv() {
    if (!state_) return std::unexpected(RecvError::Disconnected);
    std::unique_lock lock(state_->mutex);
    if (state_->queue.empty()) {
      return std::unexpected(state_->senders == 0 ? RecvError::Disconnected : RecvError::Empty);
    }
    return std::move(*pop(lock));
  }

  // Closes the channel: later sends fail, blocked senders wake. Queued values are dropped.
  void close() {
    if (!state_) return;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      state_->queue.clear();
    }
    state_->not_full.notify_all();
    state_.reset();
  }

  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->queue.empty()) return std::nullopt;
    T v = std::move(state_->queue.front());
    state_->queue.pop_front();
    lock.unlock();
    state_->not_full.notify_one();
    return v;
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

// An unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

// A bounded channel holding at most `capacity` values (at least 1).
template <class T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto s = std::make_shared<detail::ChannelState<T>>();
  s->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace orv
