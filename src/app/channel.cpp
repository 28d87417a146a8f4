/*
 * Reads a channel's id from its text form and sends JSON messages to that channel through the
 * shell.
 */
#include "app/channel.h"

namespace telv::app {

std::optional<std::uint64_t> parse_channel_reference(std::string_view text) {
  if (text.substr(0, channel_prefix.size()) != channel_prefix) return std::nullopt;
  const auto digits = text.substr(channel_prefix.size());
  // Fifteen digits stay far below the 64-bit limit, so the sum cannot overflow.
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  std::uint64_t id = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return id;
}

// A default-made channel has no shell and drops the message.
void Channel::send(const nlohmann::ordered_json& message) const {
  if (shell_ != nullptr) shell_->channel_send(id_, message.dump());
}

}  // namespace telv::app
