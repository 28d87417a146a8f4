#pragma once
// The review screens: the questions of one exam that the learner last answered wrongly
// ("mistakes") or has bookmarked, newest first, and the full view of the selected one. Reads only.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// The request as the route accepted it; an optional text that failed its rule is not given.
struct ReviewScreenRequest {
  std::string kind;  // "mistakes" or "bookmarks"
  std::optional<std::string> exam, subject, q;
  bool full = true;
};

inline constexpr std::size_t kReviewListLimit = 1000;
inline constexpr std::size_t kReviewStemUnits = 280;

// The stem whole when it has at most 280 UTF-16 code units; otherwise the longest prefix of whole
// characters within 280 units and "…".
std::string review_stem(std::string_view stem);

// Nothing when the exam is not installed. Any kind but "bookmarks" lists mistakes.
common::Result<std::optional<std::vector<Json>>, store::StoreError> review_list_items(store::Connection& conn,
                                                                                      std::string_view exam_id,
                                                                                      std::string_view kind);

common::Result<Json, store::StoreError> review_screen_job(store::Connection& conn, const ReviewScreenRequest& request);

}  // namespace telv::study
