#pragma once
// The study hub's one read ("local/study"): the chosen exam's outline with per-topic statistics,
// the counts behind the mistakes, bookmarks and history buttons, this device's and the other
// devices' unfinished quizzes, and for the random-drill screen each subject's progress through its
// question bank. Reads only, without a transaction.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// {"overview": …, "settings": the settings row as stored, or null}.
common::Result<Json, store::StoreError> study_screen_job(store::Connection& conn,
                                                         const std::optional<std::string>& requested_exam,
                                                         bool random, const std::string& today);

}  // namespace telv::study
