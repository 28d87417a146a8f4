#pragma once
// The page's event subscriptions: each one ties an event name to a channel of the page and has
// an id that ends it. Shared by both shells; thread-safe.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::platform {

class EventListeners {
 public:
  std::uint64_t add(std::string event, std::uint64_t channel) {
    std::lock_guard l(mu_);
    const std::uint64_t id = next_id_++;
    entries_.push_back(Entry{id, std::move(event), channel});
    return id;
  }

  void remove(std::string_view event, std::uint64_t id) {
    std::lock_guard l(mu_);
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id && e.event == event; });
  }

  // (listener id, channel) of every subscription to `event`, in subscription order.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> for_event(std::string_view event) const {
    std::lock_guard l(mu_);
    std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
    for (const auto& e : entries_) {
      if (e.event == event) out.emplace_back(e.id, e.channel);
    }
    return out;
  }

 private:
  struct Entry {
    std::uint64_t id;
    std::string event;
    std::uint64_t channel;
  };
  mutable std::mutex mu_;
  std::uint64_t next_id_ = 1;
  std::vector<Entry> entries_;
};

}  // namespace telv::platform
