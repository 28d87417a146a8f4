#pragma once
// Reports of faulty questions and handouts wait in `report_outbox` until the backend accepts or
// refuses them: one send settles its entry (deleted on a definite answer, an attempt counted
// otherwise and given up at the twentieth), and every sync pass drains one batch, oldest first,
// leaving a route alone for the rest of the pass once it asked to retry later.
#include "account/account_core.h"
#include "common/result.h"
#include "platform/runtime.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace telv::sync {

enum class ReportOutcome { sent = 0, already_reported = 1, daily_limit_reached = 2, refused = 3, retry_later = 4 };

inline constexpr std::int64_t report_attempt_limit = 20;
inline constexpr std::int64_t report_batch_size = 50;

struct ReportOutboxEntry {
  std::string id;
  std::string body;  // JSON text as stored
  std::string route;
};

// The oldest entries by creation time, then id.
common::Result<std::vector<ReportOutboxEntry>, store::StoreError> report_outbox_batch_job(store::Connection& conn);

// Deletes the entry, or for retry-later counts its attempt and drops every entry at the limit.
common::Result<void, store::StoreError> report_outbox_settle_job(store::Connection& conn, const std::string& id,
                                                                 ReportOutcome outcome);

// Posts `body` to "/v1/report-handout" when that is the route, else "/v1/report-question", and
// settles the entry (a failed settle leaves it to be sent again).
asio::awaitable<ReportOutcome> post_report(account::AccountCore& core, platform::Runtime& runtime,
                                           std::shared_ptr<store::AccountDb> db, std::string id, std::string route,
                                           nlohmann::ordered_json body);

// One batch of the outbox, as every sync pass sends it; a batch that cannot be read is empty.
asio::awaitable<void> drain_report_outbox(account::AccountCore& core, platform::Runtime& runtime,
                                          std::shared_ptr<store::AccountDb> db);

}  // namespace telv::sync
