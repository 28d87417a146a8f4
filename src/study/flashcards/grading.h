#pragma once
// Grading one flashcard: refuse a grade made on an outdated copy, move the card through its
// learning, review and relearning rules with FSRS intervals and fuzz, keep every due time at or
// before the start of the target exam day, and write the scheduling fields. One write
// transaction; "updatedAt" stays as it was (scheduling is not an edit of the card).
#include "common/clock.h"
#include "common/random.h"
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/fsrs.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

enum class FsrsState : std::int64_t { learning = 1, review = 2, relearning = 3 };

struct CardGraded {
  Json reply;  // `flashcards_grade_reply` with "kind": "ok"
};
struct CardNotFound {};
struct CardChanged {
  std::optional<Json> current;  // the stored scheduling, when the card has a lastReview and a due
};
using CardGradeOutcome = std::variant<CardGraded, CardNotFound, CardChanged>;

// {"state", "stability" (null when not finite), "due", "lastReview", "firstReviewedAt", "returns"}.
Json flashcards_grade_reply(std::int64_t state, std::int64_t due, std::int64_t last_review,
                            std::int64_t first_reviewed_at, std::int64_t now, double stability);

// `expected_last_review` is the card's lastReview as the interface saw it (nothing when it saw
// none). Not found, deleted, malformed and outdated grades are committed without a write; only a
// database failure rolls back.
common::Result<CardGradeOutcome, store::StoreError> flashcards_grade_job(
    store::Connection& conn, const std::string& id, FsrsRating rating, std::optional<std::int64_t> expected_last_review,
    const common::Clock& clock, common::RandomSource& random);

}  // namespace telv::study
