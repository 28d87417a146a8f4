#pragma once
// The full view of one question for the review screens, answer key included. It is given only
// for a question the learner has already met (answered once, or bookmarked) and that does not
// stand unrevealed in a running quiz, so the review cannot be used to look up a live answer.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// Each stored image path of the list through the resolver, in order.
std::vector<std::string> resolve_image_paths(const std::vector<std::string>& paths,
                                             const std::function<std::string(std::string_view)>& resolver);

// The view, or nothing when the question may not or cannot be shown (locked, never met, missing,
// inactive, or of an exam that is not installed).
common::Result<std::optional<Json>, store::StoreError> review_question_detail(store::Connection& conn,
                                                                              std::string_view question_id);

}  // namespace telv::study
