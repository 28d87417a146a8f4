#pragma once
// Sending one set of prepared rows to the backend and recording what it did with each: the blobs
// the rows name go first, rows whose blobs could not go are held back or trimmed, requests the
// backend finds too large are halved, and every answered request is recorded before the next one
// leaves, so a failure later in the set keeps what went before.
#include "common/result.h"
#include "sync/pass_context.h"
#include "sync/push_records.h"
#include "sync/sync_api_error.h"
#include "syncformat/json.h"
#include "syncformat/wire_row.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace telv::sync {

inline constexpr std::string_view push_path = "/v1/premium-sync-push";

// One push reply, read leniently: a member missing or of another type counts as empty.
struct PushResult {
  std::vector<std::pair<std::int64_t, std::string>> rejected;  // (index in the batch, reason)
  std::vector<syncformat::WireRow> merged;
  bool merged_truncated = false;
  std::optional<std::int64_t> cursor;
};

// One "rejected" element: an integer "index" and a string "reason", else nothing.
std::optional<std::pair<std::int64_t, std::string>> parse_rejection(const syncformat::Json& element);

// Empty in every member for anything but an object.
PushResult read_push_result(const syncformat::Json& body);

// {"epoch", "cursor", "rows": [{"kind", "id", "data"[, "base"]}]}.
syncformat::Json push_request_body(std::int64_t epoch, std::int64_t cursor, const std::vector<PushRow>& rows);

// Pushes `rows` for `epoch`; `stats.pushed` counts the accepted rows, `pull_again` is set when the
// backend held merged rows back. A 413 never comes back: a lone row it names is refused as too
// large. Any other failure ends the call with the batches answered so far recorded.
asio::awaitable<common::Result<void, SyncApiError>> sync_push(std::vector<PushRow> rows, const SyncEngineContext& ctx,
                                                              std::int64_t epoch, SyncPassStats& stats);

}  // namespace telv::sync
