/*
 * Checks the page's body, runs the backend's event stream for it and answers with the closing
 * object. The abort handle is shared between the running stream and the callback registered under
 * the token, which itself is not sent to the backend.
 */
#include "online/duel_feed.h"

#include "common/uuid.h"

namespace telv::online {

std::optional<FeedRequest> read_feed_request(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const auto token = body.find("token");
  const auto match = body.find("match_id");
  if (token == body.end() || !token->is_string() || match == body.end() || !match->is_string()) return std::nullopt;
  const auto& t = token->get_ref<const std::string&>();
  const auto& m = match->get_ref<const std::string&>();
  if (t.empty() || t.size() > 64 || !common::is_uuid_text(m)) return std::nullopt;
  FeedRequest r{t, Json{{"match_id", m}}};
  const auto since = body.find("since");
  // An unusable "since", such as a number or a string of 65 bytes, is left out and the feed still
  // runs; a bad token or match id refuses it.
  if (since != body.end() && since->is_string() && since->get_ref<const std::string&>().size() <= 64) {
    r.body["since"] = *since;
  }
  return r;
}

asio::awaitable<Json> duel_events(std::shared_ptr<account::AccountCore> core, Json body, StreamEventSink events,
                                  FeedSeams seams) {
  if (!core) co_return stream_end_error("keychain_unavailable", false, 0);
  auto request = read_feed_request(body);
  if (!request) co_return stream_end_error("invalid_body", false, 0);
  auto abort = std::make_shared<StreamAbort>();
  // Registered before the stream starts, so an early abort keeps the request from going out.
  if (seams.put) seams.put(request->token, [abort] { abort->abort(); });
  auto streaming = duel_stream(*core, std::move(request->body), std::move(events), abort, seams.settings);
  std::optional<Json> end = co_await std::move(streaming);
  if (seams.remove) seams.remove(request->token);
  co_return end ? std::move(*end) : stream_end_error("aborted", false, 0);
}

}  // namespace telv::online
