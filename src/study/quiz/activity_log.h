#pragma once
// Study activity that is not a quiz session, kept per device in `activity_log` for the daily
// ledger: flashcard cram rounds, and one "study" row per date and epoch collecting study time.
#include "common/result.h"
#include "store/store_error.h"

#include <cstdint>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

// The most study time one date's row holds: a day.
inline constexpr std::int64_t kMaxStudyMsPerDay = 86'400'000;

// Adds `add_ms` to the "study" row of (date, epoch), creating it at `now`, capped at a day. The
// caller refreshes the ledger of that date and epoch in the same transaction.
common::Result<void, store::StoreError> activity_log_add_study_ms(store::Connection& conn, std::string_view date,
                                                                  std::int64_t epoch, std::int64_t add_ms,
                                                                  std::int64_t now);

}  // namespace telv::study
