#pragma once
// Where a reader is in a handout and whether it was read: one synced "handoutReading" document
// per handout (id = the handout id), never deleted, only cleared.
#include "study/handouts/handout_marks.h"

#include <optional>
#include <string>

namespace telv::study {

// The stored record normalised to the keys this program writes, in their order.
Json handout_reading_view(const std::string& handout_id, const Json& document, const Json* stored);

// The stored record when it is an object.
common::Result<std::optional<Json>, store::StoreError> handout_reading_row(store::Connection& conn,
                                                                           const std::string& handout_id);

// Inside the caller's write transaction: marks the handout read (at `block_id` when given) or
// unread. MarkDone, MarkNotFound or MarkInvalid.
MarkResult handout_set_read_state(store::Connection& conn, const std::string& handout_id, bool read,
                                  const std::optional<std::string>& block_id, const MarkJobContext& ctx);

// The reader's position report, saved at most once a minute for the same block.
MarkResult handout_reading_job(store::Connection& conn, const std::string& handout_id, const std::string& block_id,
                               const MarkJobContext& ctx);
// handout_set_read_state in its own write transaction.
MarkResult handout_mark_read_job(store::Connection& conn, const std::string& handout_id, bool read,
                                 const std::optional<std::string>& block_id, const MarkJobContext& ctx);

}  // namespace telv::study
