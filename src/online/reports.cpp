/*
 * Takes a report through storing, sending and replying, in that order. report_route waits until
 * the outbox row is written before it posts, and the post gets the same id, route and body as the
 * row, so both speak of the same report. The database write runs through spawn_blocking while the
 * coroutine waits, and the outcome of the post alone decides the final reply.
 */
#include "online/reports.h"

#include "common/uuid.h"
#include "store/db_call.h"

namespace telv::online {

std::string_view report_backend_route(ReportKind kind) {
  return kind == ReportKind::handout ? kHandoutReportRoute : kQuestionReportRoute;
}

common::Result<void, store::StoreError> report_outbox_insert_job(store::Connection& conn, const std::string& id,
                                                                 const std::string& body, std::int64_t created_at,
                                                                 const std::string& route) {
  return store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    // The route is kept with each row because question and handout reports share this table.
    auto insert = TELV_TRY(c.prepare("INSERT INTO report_outbox(id, body, created_at, route) VALUES (?1, ?2, ?3, ?4)"));
    return insert.bind(1, id).bind(2, body).bind(3, created_at).bind(4, route).run();
  })(conn);
}

asio::awaitable<std::optional<std::string>> enqueue_report(platform::Runtime& runtime,
                                                           std::shared_ptr<store::AccountDb> db, Json body,
                                                           std::string route, std::int64_t created_at) {
  std::string id = common::uuid_v4();
  // The job runs apart from this coroutine's frame, so it owns everything it uses: the database
  // handle and route are moved in, and the body is serialized up front. The id is copied because
  // it is returned at the end.
  auto insert = [db = std::move(db), id, text = body.dump(), created_at, route = std::move(route)]() {
    return store::db_call_blocking(db, [&](store::Connection& c) {
      return report_outbox_insert_job(c, id, text, created_at, route);
    });
  };
  auto inserting = runtime.spawn_blocking(std::move(insert));
  const auto stored = co_await std::move(inserting);
  // The store's error is dropped here; callers learn only that nothing was stored.
  if (!stored) co_return std::nullopt;
  co_return id;
}

OnlineReply report_reply(ReportKind kind, sync::ReportOutcome outcome) {
  switch (outcome) {
    case sync::ReportOutcome::daily_limit_reached: return error_reply(429, "daily_limit_reached");
    case sync::ReportOutcome::retry_later: return OnlineReply{200, Json{{"ok", true}, {"queued", true}}};
    case sync::ReportOutcome::already_reported:
      // Only a handout report tells the page that it was known already; for a question the case
      // leaves the switch and gets the plain {"ok": true}, as sent and refused reports do.
      if (kind == ReportKind::handout) return OnlineReply{200, Json{{"ok", true}, {"already", true}}};
      break;
    case sync::ReportOutcome::sent:
    case sync::ReportOutcome::refused: break;
  }
  return OnlineReply{200, Json{{"ok", true}}};
}

asio::awaitable<OnlineReply> report_route(account::AccountCore& core, platform::Runtime& runtime,
                                          std::shared_ptr<store::AccountDb> db, ReportKind kind, Json backend_body,
                                          std::int64_t now_ms) {
  const std::string route(report_backend_route(kind));
  // `db` and `backend_body` are passed as copies because the post below still needs them. Moving
  // them here would leave it an empty handle and no body.
  auto enqueuing = enqueue_report(runtime, db, backend_body, route, now_ms);
  auto id = co_await std::move(enqueuing);
  if (!id) co_return error_reply(500, "failed");
  auto posting = sync::post_report(core, runtime, std::move(db), std::move(*id), route, std::move(backend_body));
  const sync::ReportOutcome outcome = co_await std::move(posting);
  co_return report_reply(kind, outcome);
}

}  // namespace telv::online
