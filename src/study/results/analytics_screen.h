#pragma once
// The analytics screen of one exam: readiness analytics, curriculum and reading progress, the
// installed exams and the chosen one, the pass mark, streaks and the daily goal. Reads only.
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

// `now` is the current time (Unix ms), read once by the caller. The first error of any read ends
// the job; nothing of the reply is returned then.
common::Result<Json, store::StoreError> analytics_screen_job(store::Connection& conn,
                                                             const std::optional<std::string>& requested_exam,
                                                             std::int64_t now);

}  // namespace telv::study
