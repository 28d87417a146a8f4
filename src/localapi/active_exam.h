#pragma once
// Choosing the device's active exam, which every screen shows when a request names none, and
// starring a finished quiz session in the history. Each runs in its own write transaction,
// also when it finds nothing, and leaves nothing behind when it fails.
#include "common/result.h"
#include "store/store_error.h"

#include <cstdint>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::localapi {

// False when no installed exam has `exam_id`. Otherwise this device's "activeExamId" is
// rewritten, and the synced "activeExamCode" is saved (stamped at `now_ms`) unless it already
// names the exam, so other devices follow without a needless sync.
common::Result<bool, store::StoreError> set_active_exam(store::Connection& conn, std::string_view exam_id,
                                                        std::int64_t now_ms);

// False when there is no finished session `session_id` of an installed exam. True once its
// "starred" equals `starred`; a change is stamped by `session_star_stamp`.
common::Result<bool, store::StoreError> set_session_star(store::Connection& conn, std::string_view session_id,
                                                         bool starred, std::int64_t now_ms);

// The new "updatedAt": the later of now and the stored stamp plus a second, both rounded down to
// the whole second, so every change is strictly later than the last even when the clock lags.
// Saturates at the ends of int64 (a synced stamp may be anything).
std::int64_t session_star_stamp(std::int64_t previous, std::int64_t now_ms);

}  // namespace telv::localapi
