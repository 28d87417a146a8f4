#pragma once
// A streamed reply channel that the page created and passed as a command argument. On the wire
// it is the text "__CHANNEL__:<id>"; the native side sends JSON messages over it, in order, and
// the shell numbers them so the page delivers them strictly in that order.
#include "platform/shell.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace telv::app {

inline constexpr std::string_view channel_prefix = "__CHANNEL__:";

// The id of a channel reference, or nothing when `text` is not one.
std::optional<std::uint64_t> parse_channel_reference(std::string_view text);

class Channel {
 public:
  Channel() = default;
  Channel(platform::Shell* shell, std::uint64_t id) : shell_(shell), id_(id) {}
  std::uint64_t id() const { return id_; }
  // Sends one message; a page side that has gone away simply never reads it.
  void send(const nlohmann::ordered_json& message) const;

 private:
  platform::Shell* shell_ = nullptr;
  std::uint64_t id_ = 0;
};

}  // namespace telv::app
