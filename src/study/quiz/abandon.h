#pragma once
// Ending an active quiz without a score: the quiz's abandon route and the progress reset both
// come here.
#include "common/result.h"
#include "store/store_error.h"

#include <cstdint>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

// Inside the caller's transaction. False when the session is missing or not active; otherwise
// withdraws its in-progress copy, saves it as "abandoned" at `now` and answers true.
common::Result<bool, store::StoreError> abandon_quiz_session(store::Connection& conn, std::string_view session_id,
                                                             std::int64_t now);

}  // namespace telv::study
