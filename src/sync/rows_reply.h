#pragma once
// Reading a pull or fetch reply that carries other devices' rows. The reply itself must be sound:
// JSON, each of its own members read within the reader's limits and given once. One row past
// those limits (written by another client) is only left out, so that it cannot stop this device
// from pulling for good.
#include "common/result.h"
#include "sync/engine_client.h"
#include "sync/sync_api_error.h"
#include "syncformat/json.h"

#include <cstdint>

namespace telv::sync {

struct RowsReply {
  Json body;                  // an object; "rows" holds only the rows that read
  std::uint64_t unreadable = 0;
};

// From the engine's reply: its body when it read whole, else its text read member by member.
// Each row left out is one stderr line with its kind and id when those read, never its content.
common::Result<RowsReply, SyncApiError> read_rows_reply(EngineReply reply);

}  // namespace telv::sync
