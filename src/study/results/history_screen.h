#pragma once
// The history screen: the learner's finished quizzes of one exam, newest first, fifty a page, with
// the outline of one session (its questions by topic, and how many a retry of its mistakes could
// use) and the record of the session the learner selected. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The request as the route accepted it; a field that failed its rule is not given.
struct HistoryScreenRequest {
  std::optional<std::string> exam;
  std::optional<std::string> mode;  // only "practice", "random", "mock" or "guided"
  bool starred = false;
  // Where the page starts. `before_id` names the last session of the page before (the reply's
  // "next"): the page goes on below it in the list's order of (startedAt, row id), so sessions
  // that share a start time are never skipped. `before`, the older form, lists only sessions that
  // started strictly before it.
  std::optional<std::int64_t> before;
  std::optional<std::string> before_id;
  std::optional<std::string> id;
};

inline constexpr std::int64_t kHistoryPageSize = 50;

common::Result<Json, store::StoreError> history_screen_job(store::Connection& conn, const HistoryScreenRequest& request);

// Nothing when the session is not a finished one of this exam started after the last reset.
common::Result<std::optional<Json>, store::StoreError> review_session_outline(store::Connection& conn,
                                                                              std::string_view exam_id,
                                                                              std::string_view session_id);

}  // namespace telv::study
