#pragma once
// One subject as a book: its handouts in reading order with their reading status, and the
// handout to continue with. Reads only.
#include "common/result.h"
#include "store/store_error.h"
#include "study/handouts/reading_summaries.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Of the entries with a last block, the one read last (the earlier one on equal times).
std::optional<std::string> book_resume_choice(const std::vector<HandoutOutlineEntry>& entries,
                                              const ReadingSummaries& summaries);

// The book of the subject; nothing when the subject is unknown or its exam is not installed.
common::Result<std::optional<Json>, store::StoreError> handouts_book_screen_job(store::Connection& conn,
                                                                                const std::string& subject_id);

}  // namespace telv::study
