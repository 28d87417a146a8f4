#include "online/event_streams.h"

#include "account/backend_client.h"
#include "common/json_reader.h"

namespace telv::online {

void StreamAbort::abort() {
  std::lock_guard l(mu_);
  aborted_ = true;
  if (stream_ != nullptr) stream_->abort();
}

Json stream_end_ok() { return Json{{"ok", true}}; }

Json stream_end_error(std::string_view code, bool tutor, std::uint16_t status) {
  Json end{{"ok", false}, {"error", std::string(code)}};
  if (tutor) end["status"] = status;
  return end;
}

struct StreamRun {
  // Publishes the started stream to the abort handle; false when the stream was aborted already.
  static bool attach(StreamAbort& a, const std::shared_ptr<common::HttpStream>& s) {
    std::lock_guard l(a.mu_);
    if (a.aborted_) return false;
    a.stream_ = s;
    return true;
  }
  static void detach(StreamAbort& a) {
    std::shared_ptr<common::HttpStream> gone;
    std::lock_guard l(a.mu_);
    gone = std::move(a.stream_);
  }
  // Sends under the abort lock, so that no event follows a finished `abort`.
  static bool forward(StreamAbort& a, const StreamEventSink& sink, ParsedEvent& e) {
    std::lock_guard l(a.mu_);
    if (a.aborted_) return false;
    if (sink) sink(Json{{"event", std::move(e.name)}, {"data", std::move(e.data)}});
    return true;
  }
};

namespace {

// How much of what the backend has already sent one read takes at most.
constexpr std::size_t stream_batch_bytes = std::size_t{256} << 10;

// The string "error" member of a JSON object body, else "failed".
std::string refusal_code(std::string_view body) {
  const auto value = common::read_json<Json>(body);
  if (value && value->is_object()) {
    const auto it = value->find("error");
    if (it != value->end() && it->is_string()) return it->get<std::string>();
  }
  return "failed";
}

}  // namespace

asio::awaitable<std::optional<Json>> run_event_stream(account::AccountCore& core, StreamSettings settings,
                                                      Json body, StreamEventSink sink,
                                                      std::shared_ptr<StreamAbort> abort) {
  const bool tutor = settings.tutor;
  if (abort->aborted()) co_return std::nullopt;
  // The stream is the abort handle's from the moment it is under way: a cancel while the backend
  // holds back its head ends the wait at once, rather than when the head or the time-out comes.
  struct Detach {
    StreamAbort& a;
    ~Detach() { StreamRun::detach(a); }
  } detach{*abort};
  auto opening = account::api_stream_request(
      core, settings.path, body, settings.whole,
      [abort](const std::shared_ptr<common::HttpStream>& s) { return StreamRun::attach(*abort, s); });
  auto opened = co_await std::move(opening);
  if (abort->aborted()) co_return std::nullopt;  // the stream, if any, closes as it goes
  if (!opened) {
    if (opened.error().kind == account::AccountErrorKind::session_ended) {
      co_return stream_end_error("signed_out", tutor, 401);
    }
    co_return stream_end_error("offline", tutor, 0);
  }
  std::shared_ptr<common::HttpStream> stream = std::move(*opened);
  const std::uint16_t status = stream->status();

  platform::Runtime& runtime = core.runtime;
  // Built once as a named value: GCC 12 destroys a capturing lambda written inside `co_await` twice.
  const std::chrono::milliseconds per_read = settings.per_read;
  const auto read_next = [stream, per_read] { return stream->next_for(per_read); };
  // Pieces already waiting ride along in the same hop to the blocking pool: when the backend is
  // ahead, a hop per piece costs more than parsing them. Nothing is waited for beyond the first
  // piece, and an end or failure met on the way stays with the stream for the next read.
  const auto read_waiting = [stream, per_read]() {
    auto first = stream->next_for(per_read);
    if (!first || !first->has_value() || (*first)->empty()) return first;
    while ((*first)->size() < stream_batch_bytes) {
      auto more = stream->next_for(std::chrono::milliseconds(0));
      if (!more || !more->has_value() || (*more)->empty()) break;
      **first += **more;
    }
    return first;
  };
  if (status != 200) {
    if (status == 401 && !tutor) co_return stream_end_error("signed_out", false, 401);
    // The refusal's body, whole (the request's own cap bounds it).
    std::string text;
    bool read_ok = true;
    while (true) {
      auto reading = runtime.spawn_blocking(read_next);
      auto piece = co_await std::move(reading);
      if (abort->aborted()) co_return std::nullopt;
      if (!piece || (piece->has_value() && (*piece)->empty())) {
        read_ok = false;
        break;
      }
      if (!piece->has_value()) break;
      text += **piece;
    }
    if (status == 401) co_return stream_end_error("signed_out", tutor, 401);
    co_return stream_end_error(read_ok ? refusal_code(text) : "failed", tutor, status);
  }

  EventStreamBuffer pending;
  while (true) {
    auto reading = runtime.spawn_blocking(read_waiting);
    auto piece = co_await std::move(reading);
    if (abort->aborted()) co_return std::nullopt;
    // A failed read, or no piece within the per-read time-out (an empty piece).
    if (!piece || (piece->has_value() && (*piece)->empty())) co_return stream_end_error("offline", tutor, 0);
    if (!piece->has_value()) co_return stream_end_ok();
    auto events = parse_event_stream(pending, **piece);
    if (!events) co_return stream_end_error("offline", tutor, 0);
    for (ParsedEvent& e : *events) {
      if (!StreamRun::forward(*abort, sink, e)) co_return std::nullopt;
    }
  }
}

asio::awaitable<std::optional<Json>> tutor_stream(account::AccountCore& core, Json body, StreamEventSink sink,
                                                  std::shared_ptr<StreamAbort> abort, StreamSettings settings) {
  auto running = run_event_stream(core, settings, std::move(body), std::move(sink), std::move(abort));
  co_return co_await std::move(running);
}

asio::awaitable<std::optional<Json>> duel_stream(account::AccountCore& core, Json body, StreamEventSink sink,
                                                 std::shared_ptr<StreamAbort> abort, StreamSettings settings) {
  auto running = run_event_stream(core, settings, std::move(body), std::move(sink), std::move(abort));
  co_return co_await std::move(running);
}

}  // namespace telv::online
