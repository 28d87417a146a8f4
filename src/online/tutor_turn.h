#pragma once
// One turn of the AI tutor: the page's body cut down to the turn's members, refused when too
// large, streamed through the tutor's stream task with at most one turn running, and followed by
// a background sync pass whatever its end.
#include "account/account_core.h"
#include "online/event_streams.h"

#include <asio/awaitable.hpp>

#include <cstddef>
#include <functional>
#include <memory>

namespace telv::online {

inline constexpr std::size_t tutor_turn_max_bytes = 0x10000;

// The page's body as the backend gets it: the turn's members present and not null, in order.
Json forwarded_turn(const Json& body);

// What a turn needs of the program around it.
struct TurnSeams {
  // Registers the new turn's abort handle in place of the previous one, which it aborts.
  std::function<void(std::function<void()> abort)> put;
  // Starts one background sync pass and returns at once.
  std::function<void()> background_sync_pass;
  StreamSettings settings = tutor_stream_settings;
};

// The turn's `StreamEnd`. `core` is null while the secret store is closed.
asio::awaitable<Json> tutor_turn(std::shared_ptr<account::AccountCore> core, Json body, StreamEventSink events,
                                 TurnSeams seams);

}  // namespace telv::online
