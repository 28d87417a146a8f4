/*
 * Runs one tutor turn: trims and measures the body, registers an abort handle, awaits the stream,
 * then starts a sync pass.
 */
#include "online/tutor_turn.h"

#include "online/body_fields.h"

namespace telv::online {

Json forwarded_turn(const Json& body) { return pick_body_fields(body, kTutorTurnKeys); }

asio::awaitable<Json> tutor_turn(std::shared_ptr<account::AccountCore> core, Json body, StreamEventSink events,
                                 TurnSeams seams) {
  if (!core) co_return stream_end_error("keychain_unavailable", true, 503);
  Json turn = forwarded_turn(body);
  // Measured after trimming, so dropped members do not count; exactly 65,536 bytes still pass.
  if (turn.dump().size() > tutor_turn_max_bytes) co_return stream_end_error("payload_too_large", true, 413);
  auto abort = std::make_shared<StreamAbort>();
  // Must precede the await below, so that the previous turn is stopped before this one streams.
  if (seams.put) seams.put([abort] { abort->abort(); });
  auto streaming = tutor_stream(*core, std::move(turn), std::move(events), abort, seams.settings);
  std::optional<Json> end = co_await std::move(streaming);
  if (seams.background_sync_pass) seams.background_sync_pass();
  // An empty slot: a newer turn or the page's cancel stopped this one.
  co_return end ? std::move(*end) : stream_end_ok();
}

}  // namespace telv::online
