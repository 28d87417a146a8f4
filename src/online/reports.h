#pragma once
// One report from the page: stored in the account's report outbox first, so that a report made
// offline is never lost, then sent at once; the reply says whether it went, was known already,
// hit the day's limit or waits for a later sync pass.
#include "account/account_core.h"
#include "online/online_reply.h"
#include "platform/runtime.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/store_error.h"
#include "sync/report_outbox.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace telv::online {

enum class ReportKind : std::uint8_t { question, handout };

inline constexpr std::string_view kQuestionReportRoute = "/v1/report-question";
inline constexpr std::string_view kHandoutReportRoute = "/v1/report-handout";

std::string_view report_backend_route(ReportKind kind);

// One outbox row, in a transaction of its own.
common::Result<void, store::StoreError> report_outbox_insert_job(store::Connection& conn, const std::string& id,
                                                                 const std::string& body, std::int64_t created_at,
                                                                 const std::string& route);

// Stores the report under a new id and answers that id; nothing when the store failed.
asio::awaitable<std::optional<std::string>> enqueue_report(platform::Runtime& runtime,
                                                           std::shared_ptr<store::AccountDb> db, Json body,
                                                           std::string route, std::int64_t created_at);

// The page's reply to a report that was sent with `outcome`.
OnlineReply report_reply(ReportKind kind, sync::ReportOutcome outcome);

// The whole flow for a body that passed its checks: 500 "failed" when it could not be stored,
// and then nothing is sent.
asio::awaitable<OnlineReply> report_route(account::AccountCore& core, platform::Runtime& runtime,
                                          std::shared_ptr<store::AccountDb> db, ReportKind kind, Json backend_body,
                                          std::int64_t now_ms);

}  // namespace telv::online
