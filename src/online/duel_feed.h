#pragma once
// The live event feed of a duel: one stream per token the page chose, a newer feed under the same
// token aborting the older one, and no sync pass afterwards.
#include "account/account_core.h"
#include "online/event_streams.h"

#include <asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>

namespace telv::online {

// The feed's request body, or nothing when the page's body is refused.
struct FeedRequest {
  std::string token;
  Json body;  // {"match_id"} and "since" when the page gave a usable one
};
std::optional<FeedRequest> read_feed_request(const Json& body);

struct FeedSeams {
  // Registers the feed's abort handle under the token, aborting the feed it replaces.
  std::function<void(const std::string& token, std::function<void()> abort)> put;
  // Removes the token's entry when it is still this feed's, aborting nothing.
  std::function<void(const std::string& token)> remove;
  StreamSettings settings = duel_stream_settings;
};

// The feed's `StreamEnd`. `core` is null while the secret store is closed.
asio::awaitable<Json> duel_events(std::shared_ptr<account::AccountCore> core, Json body, StreamEventSink events,
                                  FeedSeams seams);

}  // namespace telv::online
