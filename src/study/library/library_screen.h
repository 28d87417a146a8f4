#pragma once
// The library screen in one reply (folders, tests, decks with their counts, the installed exams,
// the exam the screen starts on and the selected item's detail), the detail of one deck, and the
// existence check of a picture upload. Reads only.
#include "common/result.h"
#include "store/store_error.h"
#include "study/flashcards/study_days.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The study day of `now` under the user's target exam date.
common::Result<StudyDayBounds, store::StoreError> library_study_day(store::Connection& conn, std::int64_t now);

// {"deck", "cards" (at most 5000), "images", "publishedCurrent"}; nothing when no live deck.
common::Result<std::optional<Json>, store::StoreError> library_deck_detail(store::Connection& conn,
                                                                           const std::string& deck_id,
                                                                           std::int64_t now);

// `shelf` is "tests" or "decks"; the selected id is looked up on that shelf only.
common::Result<Json, store::StoreError> library_screen_job(store::Connection& conn,
                                                           const std::optional<std::string>& selected,
                                                           const std::string& shelf, std::int64_t now);

// The detail of the test (kind "test") or deck (any other kind), or nothing.
common::Result<std::optional<Json>, store::StoreError> library_item_detail_job(store::Connection& conn,
                                                                               const std::string& kind,
                                                                               const std::string& id,
                                                                               std::int64_t now);

}  // namespace telv::study
