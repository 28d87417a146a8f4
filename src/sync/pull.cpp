/*
 * Brings rows from the backend into the local store. `pull_all` and `pull_kinds_catch_up` page
 * through `sync_pull`, each with a cursor of its own in the store, while `refetch_missing_rows`
 * asks for single rows by key. A reply is first read into a checked `PullPage` or row list, then
 * its epoch is compared with the stored one, and only after that are its rows applied and the
 * cursor moved. `pull_all` also requests the next page through `PullAhead` while the current one
 * is being written.
 */
#include "sync/pull.h"

#include "common/clock.h"
#include "common/saturating.h"
#include "sync/apply_pulled.h"
#include "sync/rows_reply.h"
#include "syncformat/dart_time.h"
#include "syncformat/wire_row.h"

#include <asio/experimental/concurrent_channel.hpp>
#include <asio/redirect_error.hpp>
#include <asio/use_awaitable.hpp>

#include <memory>
#include <optional>
#include <utility>

namespace telv::sync {
namespace {

using syncformat::json_array;
using syncformat::json_integer;

// Gives false when the text ends before the range does, so a caller may ask before it has checked
// the length.
bool digits(std::string_view s, std::size_t from, std::size_t n) {
  if (from + n > s.size()) return false;
  for (std::size_t i = from; i < from + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  return true;
}

// The date-time reader also takes forms the backend never sends and reads a text without offset
// as this device's wall clock; the backend's time must say its zone.
bool is_rfc3339_with_offset(std::string_view s) {
  // The shortest accepted text has 20 characters, as in "2024-05-01T10:20:30Z". The length test
  // stands before the fixed positions are indexed, so that none of them lies past the end. Only
  // the shape is checked here, not whether a month or an hour is in range.
  if (!digits(s, 0, 4) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2) || s[7] != '-' || !digits(s, 8, 2)) return false;
  if (s[10] != 'T' && s[10] != 't' && s[10] != ' ') return false;
  if (!digits(s, 11, 2) || s[13] != ':' || !digits(s, 14, 2) || s[16] != ':' || !digits(s, 17, 2)) return false;
  std::size_t i = 19;
  if (i < s.size() && s[i] == '.') {
    const std::size_t start = ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start) return false;
  }
  // What follows the seconds and any fraction must be the zone and nothing else. In
  // "2024-05-01T10:20:30.25+02:00" the fraction ends at index 22 and the zone is the six
  // characters "+02:00".
  const std::string_view zone = s.substr(i);
  if (zone == "Z" || zone == "z") return true;
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && digits(zone, 1, 2) && zone[3] == ':' &&
         digits(zone, 4, 2);
}

// The pointer leads into `object` itself, so it holds only while that object lives and the member
// is not removed.
const Json* member(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// An absent member and one that is no integer give the same empty answer; callers that need the
// value turn it into a bad reply.
std::optional<std::int64_t> integer_member(const Json& object, std::string_view key) {
  const Json* v = member(object, key);
  return v ? json_integer(*v) : std::nullopt;
}

// The static null stands in for an absent member, so that absence and an explicit null take the
// same way through `json_array`.
common::Result<std::vector<Json>, SyncApiError> array_member(const Json& object, std::string_view key) {
  static const Json null;
  const Json* v = member(object, key);
  auto values = json_array(v ? *v : null);
  if (!values) return common::fail(SyncApiError::bad_reply());
  return std::move(*values);
}

asio::awaitable<common::Result<void, SyncApiError>> store_state(const SyncEngineContext& ctx, std::string_view key,
                                                                std::int64_t value) {
  // The job holds only a view of the key, so the key's text must outlive the database call.
  auto job = [key, value](store::Connection& c) { return sync_state_set_job(c, key, value); };
  co_return co_await engine_db_call(ctx.account->runtime, ctx.db, std::move(job));
}

// Applies one pulled page and then keeps its cursor under `cursor_key`: a page is never counted
// as pulled before its rows are in the store.
asio::awaitable<common::Result<void, SyncApiError>> apply_page(const SyncEngineContext& ctx, SyncPassStats& stats,
                                                               PullPage& page, std::string_view cursor_key) {
  auto rows = syncformat::decode_wire_rows(page.rows);
  // The JSON rows are dropped once decoded, so they are not held through the database work that
  // follows.
  page.rows.clear();
  stats.pulled += rows.size();
  stats.unreadable += page.unreadable;
  // A failure here returns before the cursor is stored, so the next pull asks for this same page
  // again.
  if (auto done = co_await apply_pulled_rows(ctx, std::move(rows)); !done) co_return common::fail(std::move(done.error()));
  co_return co_await store_state(ctx, cursor_key, page.cursor);
}

}  // namespace

std::optional<std::int64_t> read_server_time(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  const auto& text = value.get_ref<const std::string&>();
  if (!is_rfc3339_with_offset(text)) return std::nullopt;
  return syncformat::dart_time_millis(value);
}

// Epoch, rows and cursor are required, and without any one of them the whole page is refused: a
// page with no usable cursor could not be followed by another. The remaining members are optional,
// and a malformed one counts as absent.
common::Result<PullPage, SyncApiError> read_pull_page(Json body) {
  if (!body.is_object()) return common::fail(SyncApiError::bad_reply());
  PullPage page;
  const auto epoch = integer_member(body, "epoch");
  if (!epoch) return common::fail(SyncApiError::bad_reply());
  page.epoch = *epoch;
  // `body` is owned by this function, so the array is moved out of it and a full page of rows is
  // not copied.
  if (const auto rows = body.find("rows"); rows != body.end() && rows->is_array()) {
    page.rows = std::move(rows->get_ref<Json::array_t&>());
  } else {
    return common::fail(SyncApiError::bad_reply());
  }
  const auto cursor = integer_member(body, "cursor");
  if (!cursor) return common::fail(SyncApiError::bad_reply());
  page.cursor = *cursor;
  const Json* more = member(body, "has_more");
  // Anything but a real boolean true makes this the last page, which ends the caller's loop
  // instead of repeating requests.
  page.has_more = more != nullptr && more->is_boolean() && more->get<bool>();
  if (const Json* t = member(body, "server_time")) page.server_time_ms = read_server_time(*t);
  return page;
}

Json fetch_keys_json(const std::vector<RowKey>& keys) {
  Json out = Json::array();
  for (const auto& [kind, id] : keys) out.push_back(Json{{"kind", kind}, {"id", id}});
  return out;
}

asio::awaitable<common::Result<PullPage, SyncApiError>> sync_pull(const SyncEngineContext& ctx,
                                                                  std::optional<std::int64_t> epoch,
                                                                  std::int64_t cursor, std::uint64_t limit,
                                                                  const std::optional<std::vector<std::string>>& kinds) {
  Json body = Json::object();
  body["cursor"] = cursor;
  // A device that has no epoch yet sends an explicit null; the member itself is never left out.
  body["epoch"] = epoch ? Json(*epoch) : Json(nullptr);
  body["limit"] = limit;
  // Without a list the member is left out altogether, which asks for all kinds.
  if (kinds) {
    Json names = Json::array();
    for (const auto& k : *kinds) names.push_back(k);
    body["kinds"] = std::move(names);
  }
  auto reply = co_await engine_post(*ctx.account, ctx.http, "/v1/premium-sync-pull", std::move(body));
  if (!reply) co_return common::fail(std::move(reply.error()));
  auto read = read_rows_reply(std::move(*reply));
  if (!read) co_return common::fail(std::move(read.error()));
  auto page = read_pull_page(std::move(read->body));
  // The number of skipped rows is known to the reply reader and is not part of the body, so it is
  // carried over by hand.
  if (page) page->unreadable = read->unreadable;
  co_return page;
}

namespace {

// The main pull's next page, asked for while the page before it is applied, so that the backend's
// answer and its reading overlap the database's work. The request keeps its own copy of what it
// uses of the pass's context; its answer is taken once, before the pull ends.
class PullAhead {
 public:
  using Reply = common::Result<PullPage, SyncApiError>;

  // The spawned coroutine holds the state through its own shared pointer, so the request does not
  // depend on this object or on the caller's context staying alive. The arguments are copied into
  // it for the same reason.
  PullAhead(const SyncEngineContext& ctx, std::optional<std::int64_t> epoch, std::int64_t cursor)
      : state_(std::make_shared<State>(ctx)) {
    ctx.account->runtime.spawn([state = state_, epoch, cursor]() -> asio::awaitable<void> {
      auto reply = co_await sync_pull(state->ctx, epoch, cursor, pull_page_size, std::nullopt);
      // The reply is in place before the signal is sent, so whoever wakes in `take` finds it. The
      // channel has room for one message, which lets the signal be left there even if nobody is
      // waiting yet.
      state->reply.emplace(std::move(reply));
      (void)state->done.try_send(asio::error_code(), true);
    });
  }

  // To be called once: it moves the reply out, and a second call would wait for a signal that is
  // not sent again.
  asio::awaitable<Reply> take() {
    asio::error_code ignored;
    (void)co_await state_->done.async_receive(asio::redirect_error(asio::use_awaitable, ignored));
    co_return std::move(*state_->reply);
  }

 private:
  struct State {
    explicit State(const SyncEngineContext& c)
        : ctx{c.http, c.db, c.account, c.version_code, std::nullopt, c.push_mode, c.server_clock},
          done(c.account->runtime.task_executor(), 1) {}
    SyncEngineContext ctx;
    asio::experimental::concurrent_channel<void(asio::error_code, bool)> done;
    std::optional<Reply> reply;  // set before `done` is sent
  };
  std::shared_ptr<State> state_;
};

}  // namespace

// Pages from the stored cursor until the backend has no more or `pull_max_pages` is reached. Pages
// are applied strictly one after another; only the request for the next one overlaps. Since each
// page stores its cursor, a pull that ends early goes on from the last applied page.
asio::awaitable<common::Result<void, SyncApiError>> pull_all(const SyncEngineContext& ctx, SyncPassStats& stats) {
  platform::Runtime& runtime = ctx.account->runtime;
  auto stored_epoch = co_await sync_state_get(runtime, ctx.db, std::string(key_epoch));
  if (!stored_epoch) co_return common::fail(std::move(stored_epoch.error()));
  std::int64_t epoch = std::move(*stored_epoch);
  auto stored_cursor = co_await sync_state_get(runtime, ctx.db, std::string(key_pull_seq));
  if (!stored_cursor) co_return common::fail(std::move(stored_cursor.error()));
  std::int64_t cursor = std::move(*stored_cursor);
  std::optional<PullAhead> ahead;
  for (int page_no = 0; page_no < pull_max_pages; ++page_no) {
    std::optional<PullAhead::Reply> pulled;
    // Taking the answer and clearing `ahead` at the top means that the error returns before the
    // next `emplace` leave no request running.
    if (ahead) {
      pulled.emplace(co_await ahead->take());
      ahead.reset();
    } else {
      pulled.emplace(co_await sync_pull(ctx, epoch != 0 ? std::optional(epoch) : std::nullopt, cursor, pull_page_size,
                                        std::nullopt));
    }
    if (!*pulled) co_return common::fail(std::move(pulled->error()));
    PullPage& page = **pulled;
    if (page.server_time_ms) {
      // The offset is the backend's time minus this device's: with 10000 there and 9400 here it is
      // 600, so a positive value means that this device is behind. It is refreshed by each page
      // that carries a readable time.
      ctx.server_clock.offset_ms = common::sat_sub(*page.server_time_ms, common::system_clock().now_millis());
      ctx.server_clock.known = true;
    }
    // Compared before anything of the page is stored, so rows of two epochs do not mix. An epoch
    // of 0 means none is stored yet and is not compared.
    if (epoch != 0 && page.epoch != epoch) co_return common::fail(SyncApiError::full_resync(page.epoch));
    // The first reply sets the epoch, and it is stored before any row is applied. Later pages of
    // this same pull are then held to it.
    if (epoch == 0) {
      epoch = page.epoch;
      if (auto done = co_await store_state(ctx, key_epoch, epoch); !done) {
        co_return common::fail(std::move(done.error()));
      }
    }
    // The next page starts at this page's cursor, which is not in the store yet. The second test
    // keeps a request from being sent whose answer no round would take: at `page_no` 1999, with a
    // limit of 2000, nothing is asked ahead.
    if (page.has_more && page_no + 1 < pull_max_pages) {
      ahead.emplace(ctx, epoch != 0 ? std::optional(epoch) : std::nullopt, page.cursor);
    }
    if (auto done = co_await apply_page(ctx, stats, page, key_pull_seq); !done) {
      // The page asked for ahead is answered before the pull ends; what it brought is dropped.
      if (ahead) (void)co_await ahead->take();
      co_return common::fail(std::move(done.error()));
    }
    cursor = page.cursor;
    if (!page.has_more) break;
  }
  co_return common::Result<void, SyncApiError>{};
}

// Works like `pull_all` for the given kinds only, but asks for one page at a time and adopts no
// epoch: any reply whose epoch differs from the stored one ends it. Its progress is kept under
// `key_catch_up_seq`, so the main pull's cursor is left alone.
asio::awaitable<common::Result<void, SyncApiError>> pull_kinds_catch_up(const SyncEngineContext& ctx,
                                                                        SyncPassStats& stats,
                                                                        std::vector<std::string> kinds) {
  platform::Runtime& runtime = ctx.account->runtime;
  auto stored_epoch = co_await sync_state_get(runtime, ctx.db, std::string(key_epoch));
  if (!stored_epoch) co_return common::fail(std::move(stored_epoch.error()));
  const std::int64_t epoch = std::move(*stored_epoch);
  auto stored_cursor = co_await sync_state_get(runtime, ctx.db, std::string(key_catch_up_seq));
  if (!stored_cursor) co_return common::fail(std::move(stored_cursor.error()));
  std::int64_t cursor = std::move(*stored_cursor);
  // Kept for the whole loop, since `sync_pull` takes the list by reference for each page.
  const std::optional<std::vector<std::string>> wanted(std::move(kinds));
  for (int page_no = 0; page_no < pull_max_pages; ++page_no) {
    auto pulled = co_await sync_pull(ctx, epoch, cursor, pull_page_size, wanted);
    if (!pulled) co_return common::fail(std::move(pulled.error()));
    PullPage& page = *pulled;
    if (page.epoch != epoch) co_return common::fail(SyncApiError::full_resync(page.epoch));
    if (auto done = co_await apply_page(ctx, stats, page, key_catch_up_seq); !done) {
      co_return common::fail(std::move(done.error()));
    }
    cursor = page.cursor;
    if (!page.has_more) break;
  }
  co_return common::Result<void, SyncApiError>{};
}

// Takes at most `refetch_max_rows` due rows, gives up those tried too often and requests the
// others in one call. Rows the backend lists as missing are forgotten, and those it returns are
// applied like pulled ones. No cursor is read or moved here.
asio::awaitable<common::Result<void, SyncApiError>> refetch_missing_rows(const SyncEngineContext& ctx) {
  platform::Runtime& runtime = ctx.account->runtime;
  const std::int64_t now_ms = server_now_ms(ctx.server_clock);
  auto due_job = [now_ms](store::Connection& c) { return due_missing_rows_job(c, now_ms, refetch_max_rows); };
  auto due_rows = co_await engine_db_call(runtime, ctx.db, std::move(due_job));
  if (!due_rows) co_return common::fail(std::move(due_rows.error()));
  const auto due = std::move(*due_rows);
  if (due.empty()) co_return common::Result<void, SyncApiError>{};

  std::vector<RowKey> retry;
  std::vector<RowKey> give_up;
  // With a limit of 8, a row at 7 attempts is asked for once more and a row at 8 is given up.
  for (const auto& m : due) {
    (m.attempts < missing_row_max_attempts ? retry : give_up).emplace_back(m.kind, m.id);
  }
  // Done before the request, so rows given up are forgotten even if the backend cannot be reached.
  auto forget = [give_up = std::move(give_up)](store::Connection& c) { return forget_missing_rows_job(c, give_up); };
  if (auto done = co_await engine_db_call(runtime, ctx.db, std::move(forget)); !done) {
    co_return common::fail(std::move(done.error()));
  }
  if (retry.empty()) co_return common::Result<void, SyncApiError>{};

  auto stored_epoch = co_await sync_state_get(runtime, ctx.db, std::string(key_epoch));
  if (!stored_epoch) co_return common::fail(std::move(stored_epoch.error()));
  const std::int64_t epoch = std::move(*stored_epoch);
  Json body = Json::object();
  body["epoch"] = epoch;
  body["keys"] = fetch_keys_json(retry);
  auto reply = co_await engine_post(*ctx.account, ctx.http, "/v1/premium-sync-fetch", std::move(body));
  if (!reply) co_return common::fail(std::move(reply.error()));
  auto read = read_rows_reply(std::move(*reply));
  if (!read) co_return common::fail(std::move(read.error()));
  const Json& answer = read->body;

  std::vector<RowKey> missing;
  if (const Json* listed = member(answer, "missing"); listed != nullptr && listed->is_array()) {
    for (const auto& entry : *listed) {
      // A malformed entry is passed over without failing the reply; its row is then simply not
      // forgotten here.
      if (!entry.is_object()) continue;
      const Json* kind = member(entry, "kind");
      const Json* id = member(entry, "id");
      if (kind == nullptr || id == nullptr || !kind->is_string() || !id->is_string()) continue;
      missing.emplace_back(kind->get<std::string>(), id->get<std::string>());
    }
  }
  const auto reply_epoch = integer_member(answer, "epoch");
  if (!reply_epoch) co_return common::fail(SyncApiError::bad_reply());
  auto values = array_member(answer, "rows");
  if (!values) co_return common::fail(std::move(values.error()));
  // Nothing from the reply has touched the store up to this point, so an answer from another epoch
  // neither forgets nor changes a row.
  if (*reply_epoch != epoch) co_return common::fail(SyncApiError::full_resync(*reply_epoch));

  auto forget_missing = [missing = std::move(missing)](store::Connection& c) {
    return forget_missing_rows_job(c, missing);
  };
  if (auto done = co_await engine_db_call(runtime, ctx.db, std::move(forget_missing)); !done) {
    co_return common::fail(std::move(done.error()));
  }
  auto rows = syncformat::decode_wire_rows(*values);
  co_return co_await apply_pulled_rows(ctx, std::move(rows));
}

}  // namespace telv::sync
