#pragma once
// The review screen's queue (learning cards due now, review cards due by the end of the study
// day, then new cards; at most 300) and the home screen's count of due flashcards. Read only.
#include "common/clock.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/flashcard_scopes.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace telv::store {
class Connection;
}

namespace telv::study {

inline constexpr std::size_t kReviewQueueMax = 300;

// The reply of "local/flashcards/review"; nothing when the scope's deck or folder is not there.
common::Result<std::optional<nlohmann::ordered_json>, store::StoreError> flashcards_review_screen_job(
    store::Connection& conn, const FlashcardScope& scope, const common::Clock& clock);

// Cards due over all decks, counted as the review queue's "total" counts them (a card in two
// groups counts twice).
common::Result<std::int64_t, store::StoreError> flashcards_due_count(store::Connection& conn, std::int64_t now);

}  // namespace telv::study
