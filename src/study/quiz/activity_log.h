#pragma once
// Study activity that is not a quiz session, kept per device in `activity_log` for the daily
// ledger: flashcard cram rounds, and one "study" row per date and epoch collecting study time.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/flashcard_scopes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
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

// The interface's report of one finished cram round, as validated.
struct CramResult {
  std::string id;  // a hyphenated UUID, kept as sent
  std::int64_t answered = 0;
  std::int64_t correct = 0;
  std::int64_t duration_ms = 0;  // capped at a day
  bool operator==(const CramResult&) const = default;
};

// The most cards one round can claim, whatever the scope holds.
inline constexpr std::int64_t kMaxCramRoundCards = 300;

// "id", "answered" (1 to 10,000), "correct" (0 to answered) and "durationMs" (a whole number of
// 0 or more); nothing when any of them is refused. The scope keys are the route's to read.
std::optional<CramResult> read_cram_result_request(const nlohmann::ordered_json& body);
// The report as the job receives it, and that form read back.
nlohmann::ordered_json cram_result_json(const CramResult& result);
std::optional<CramResult> cram_result_from_json(const nlohmann::ordered_json& value);

enum class CramActivity : std::uint8_t { ok, too_many, not_found };

// Records the round once under its id (a report sent again keeps the first date and epoch) and
// refreshes that day's ledger, in one write transaction. A round answering more cards than the
// scope holds (or than 300) writes nothing.
common::Result<CramActivity, store::StoreError> cram_activity_job(store::Connection& conn, const FlashcardScope& scope,
                                                                  const CramResult& result, std::string_view date,
                                                                  const common::Clock& clock);

}  // namespace telv::study
