#pragma once
// The sync engine's reads: pages of rows changed after a cursor (all kinds, or a catch-up of kinds
// that joined sync later) and a fetch of named rows that earlier pulls could not complete. Every
// reply carries the backend's epoch; one that differs from this device's ends the pass with a
// full resync before anything of it is applied.
#include "common/result.h"
#include "sync/engine_store.h"
#include "sync/pass_context.h"
#include "sync/sync_api_error.h"
#include "syncformat/json.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::sync {

inline constexpr std::uint64_t pull_page_size = 500;
inline constexpr int pull_max_pages = 2000;
inline constexpr std::int64_t refetch_max_rows = 500;
inline constexpr std::int64_t missing_row_max_attempts = 8;

struct PullPage {
  std::int64_t epoch = 0;
  std::vector<Json> rows;
  std::int64_t cursor = 0;
  bool has_more = false;
  std::optional<std::int64_t> server_time_ms;
  std::uint64_t unreadable = 0;  // rows left out of `rows`: past the reader's limits
};

asio::awaitable<common::Result<PullPage, SyncApiError>> sync_pull(const SyncEngineContext& ctx,
                                                                  std::optional<std::int64_t> epoch,
                                                                  std::int64_t cursor, std::uint64_t limit,
                                                                  const std::optional<std::vector<std::string>>& kinds);

asio::awaitable<common::Result<void, SyncApiError>> pull_all(const SyncEngineContext& ctx, SyncPassStats& stats);

asio::awaitable<common::Result<void, SyncApiError>> pull_kinds_catch_up(const SyncEngineContext& ctx,
                                                                        SyncPassStats& stats,
                                                                        std::vector<std::string> kinds);

asio::awaitable<common::Result<void, SyncApiError>> refetch_missing_rows(const SyncEngineContext& ctx);

// [{"kind", "id"}, ...] in the order given.
Json fetch_keys_json(const std::vector<RowKey>& keys);

// A pull reply's object read as the protocol says; a bad reply otherwise.
common::Result<PullPage, SyncApiError> read_pull_page(Json body);

// The backend's time: an RFC 3339 date and time with "Z" or a numeric offset, as Unix
// milliseconds (below a millisecond dropped); nothing for anything else.
std::optional<std::int64_t> read_server_time(const Json& value);

}  // namespace telv::sync
