#pragma once
// An unbounded channel with many senders and one receiver, for commands to a thread of its own.
// A send never waits; once the receiver is gone, a send fails and its value is released at once.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace telv::audio {

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mu;
  std::condition_variable ready;
  std::deque<T> queue;
  bool receiver_gone = false;
};
}  // namespace detail

template <class T>
class ChannelSender {
 public:
  ChannelSender() = default;
  explicit ChannelSender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}

  // False when there is no channel or its receiver is gone; the value is released either way.
  bool send(T value) const {
    if (!s_) return false;
    {
      std::lock_guard l(s_->mu);
      if (s_->receiver_gone) return false;
      s_->queue.push_back(std::move(value));
    }
    s_->ready.notify_one();
    return true;
  }

  explicit operator bool() const { return s_ != nullptr; }

 private:
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class ChannelReceiver {
 public:
  ChannelReceiver() = default;
  explicit ChannelReceiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) {}
  ChannelReceiver(ChannelReceiver&&) noexcept = default;
  ChannelReceiver& operator=(ChannelReceiver&& other) noexcept {
    close();
    s_ = std::move(other.s_);
    return *this;
  }
  ChannelReceiver(const ChannelReceiver&) = delete;
  ChannelReceiver& operator=(const ChannelReceiver&) = delete;
  ~ChannelReceiver() { close(); }

  // Takes the oldest value into `out`, waiting at most `timeout` for one; false on a time-out.
  bool receive_for(std::chrono::steady_clock::duration timeout, T& out) {
    std::unique_lock l(s_->mu);
    if (!s_->ready.wait_for(l, timeout, [this] { return !s_->queue.empty(); })) return false;
    out = std::move(s_->queue.front());
    s_->queue.pop_front();
    return true;
  }

 private:
  // Later sends fail; what is still queued is released here, outside the lock.
  void close() {
    if (!s_) return;
    std::deque<T> left;
    {
      std::lock_guard l(s_->mu);
      s_->receiver_gone = true;
      left.swap(s_->queue);
    }
    s_.reset();
  }

  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
std::pair<ChannelSender<T>, ChannelReceiver<T>> channel_new() {
  auto s = std::make_shared<detail::ChannelState<T>>();
  return {ChannelSender<T>(s), ChannelReceiver<T>(s)};
}

}  // namespace telv::audio
