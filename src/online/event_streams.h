#pragma once
// The stream tasks of the tutor's turns and the duels' live feeds: one backend request answered
// with server-sent events, each event forwarded at once as {"event", "data"}, and one closing
// object when the stream is over. A stream can be aborted from any thread: its connection is
// closed at once, no event follows, and its result slot stays empty.
#include "account/account_core.h"
#include "online/event_stream_parser.h"

#include <asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace telv::common {
class HttpStream;
}

namespace telv::online {

struct StreamSettings {
  std::string_view path;
  std::chrono::milliseconds whole;     // from sending until the body has ended
  std::chrono::milliseconds per_read;  // for each piece of the body, afresh
  bool tutor = true;                   // the tutor's ends carry "status" and read a 401's body
};

inline constexpr StreamSettings tutor_stream_settings{"/v1/web-tutor-turn", std::chrono::seconds(900),
                                                      std::chrono::seconds(60), true};
inline constexpr StreamSettings duel_stream_settings{"/v1/web-pvp-events", std::chrono::seconds(660),
                                                     std::chrono::seconds(45), false};

// Receives each `StreamEvent` message; never blocks.
using StreamEventSink = std::function<void(const Json& message)>;

// The abort handle of one stream. Aborting before the request went out keeps it from going out;
// aborting while it waits for the head or while the body streams closes the connection.
class StreamAbort {
 public:
  void abort();
  bool aborted() const { return aborted_.load(); }

 private:
  friend struct StreamRun;
  std::mutex mu_;
  std::atomic<bool> aborted_{false};
  std::shared_ptr<common::HttpStream> stream_;  // from the request's start to the stream's end
};

// The closing objects.
Json stream_end_ok();
Json stream_end_error(std::string_view code, bool tutor, std::uint16_t status);

// Runs one stream to its end. The result slot: the `StreamEnd`, or nothing when the stream was
// aborted. Events go to `sink` while it runs (none after an abort), never the end.
asio::awaitable<std::optional<Json>> run_event_stream(account::AccountCore& core, StreamSettings settings,
                                                      Json body, StreamEventSink sink,
                                                      std::shared_ptr<StreamAbort> abort);

asio::awaitable<std::optional<Json>> tutor_stream(account::AccountCore& core, Json body, StreamEventSink sink,
                                                  std::shared_ptr<StreamAbort> abort,
                                                  StreamSettings settings = tutor_stream_settings);
asio::awaitable<std::optional<Json>> duel_stream(account::AccountCore& core, Json body, StreamEventSink sink,
                                                 std::shared_ptr<StreamAbort> abort,
                                                 StreamSettings settings = duel_stream_settings);

}  // namespace telv::online
