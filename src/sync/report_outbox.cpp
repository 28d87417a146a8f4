/*
 * Sends queued reports one after another, oldest first, and settles each by the backend's answer
 * before the next goes out. drain_report_outbox reads one batch and hands entries to post_report,
 * which sends the body, has classify reduce the reply to an outcome and runs
 * report_outbox_settle_job to delete the entry or count the attempt. Database work goes through
 * spawn_blocking.
 */
#include "sync/report_outbox.h"

#include "account/backend_client.h"
#include "common/json_reader.h"
#include "store/db_call.h"

#include <algorithm>

namespace telv::sync {
namespace {

// Only retry_later can keep an entry queued; the other outcomes delete it. 429 and 401 are tested
// before the general 4xx range, which would otherwise end them as refused: a 404 is final, while a
// 401 or a 503 is tried again.
ReportOutcome classify(const common::Result<account::BackendReply, account::AccountError>& reply) {
  if (!reply) return ReportOutcome::retry_later;
  const std::uint16_t status = reply->status;
  if (status >= 200 && status <= 299) {
    return account::json_get_string(reply->body, "status") == "already_reported" ? ReportOutcome::already_reported
                                                                                  : ReportOutcome::sent;
  }
  if (status == 429) {
    return account::json_error_code(*reply) == "daily_limit_reached" ? ReportOutcome::daily_limit_reached
                                                                      : ReportOutcome::retry_later;
  }
  if (status == 401) return ReportOutcome::retry_later;
  if (status >= 400 && status <= 499) return ReportOutcome::refused;
  return ReportOutcome::retry_later;
}

}  // namespace

common::Result<std::vector<ReportOutboxEntry>, store::StoreError> report_outbox_batch_job(store::Connection& conn) {
  // The id settles the order of entries created at the same time.
  auto stmt = TELV_TRY(conn.prepare("SELECT id, body, route FROM report_outbox ORDER BY created_at, id LIMIT ?1"));
  stmt.bind(1, report_batch_size);
  std::vector<ReportOutboxEntry> entries;
  while (TELV_TRY(stmt.step())) {
    entries.push_back({TELV_TRY(stmt.column_text(0)), TELV_TRY(stmt.column_text(1)), TELV_TRY(stmt.column_text(2))});
  }
  return entries;
}

common::Result<void, store::StoreError> report_outbox_settle_job(store::Connection& conn, const std::string& id,
                                                                 ReportOutcome outcome) {
  return store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    if (outcome != ReportOutcome::retry_later) {
      auto del = TELV_TRY(c.prepare("DELETE FROM report_outbox WHERE id = ?1"));
      return del.bind(1, id).run();
    }
    auto count = TELV_TRY(c.prepare("UPDATE report_outbox SET attempts = attempts + 1 WHERE id = ?1"));
    TELV_TRY(count.bind(1, id).run());
    // Follows the increment, so the attempt that reaches the limit removes its entry in the same
    // job. No id is named: any entry at the limit goes.
    auto drop = TELV_TRY(c.prepare("DELETE FROM report_outbox WHERE attempts >= ?1"));
    return drop.bind(1, report_attempt_limit).run();
  })(conn);
}

asio::awaitable<ReportOutcome> post_report(account::AccountCore& core, platform::Runtime& runtime,
                                           std::shared_ptr<store::AccountDb> db, std::string id, std::string route,
                                           nlohmann::ordered_json body) {
  // The path is one of two literals, so it stays valid across the await. A route other than the
  // handout one goes to the question path.
  const std::string_view path = route == "/v1/report-handout" ? "/v1/report-handout" : "/v1/report-question";
  const std::optional<account::Json> sent(std::move(body));
  auto reply = co_await account::account_api_call(core, path, sent);
  const ReportOutcome outcome = classify(reply);
  auto settle = [db = std::move(db), id = std::move(id), outcome]() mutable {
    return store::db_call_blocking(std::move(db),
                                   [&id, outcome](store::Connection& c) { return report_outbox_settle_job(c, id, outcome); });
  };
  (void)co_await runtime.spawn_blocking(std::move(settle));
  co_return outcome;
}

asio::awaitable<void> drain_report_outbox(account::AccountCore& core, platform::Runtime& runtime,
                                          std::shared_ptr<store::AccountDb> db) {
  auto read = [db] { return store::db_call_blocking(db, [](store::Connection& c) { return report_outbox_batch_job(c); }); };
  auto batch = co_await runtime.spawn_blocking(std::move(read));
  if (!batch) co_return;
  std::vector<std::string> skipped;
  for (auto& entry : *batch) {
    // After a retry_later, further entries of that route are left alone for this run and keep
    // their attempts count. With routes A, B, A and the first failing, the second is still sent
    // and the third is not tried.
    if (std::find(skipped.begin(), skipped.end(), entry.route) != skipped.end()) continue;
    auto parsed = common::read_json<nlohmann::ordered_json>(entry.body);
    // A body that does not parse is passed on as JSON null, so its entry is settled by the outcome
    // like the others.
    nlohmann::ordered_json body = parsed ? std::move(*parsed) : nlohmann::ordered_json(nullptr);
    const ReportOutcome outcome = co_await post_report(core, runtime, db, entry.id, entry.route, std::move(body));
    if (outcome == ReportOutcome::retry_later) skipped.push_back(entry.route);
  }
}

}  // namespace telv::sync
