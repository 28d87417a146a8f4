#pragma once
// Reading a stored flashcard: its times as milliseconds and the live card document itself.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace telv::store {
class Connection;
}

namespace telv::study {

using Json = nlohmann::ordered_json;

// A JSON integer as it is (one above the i64 range gives the largest i64); a finite float
// truncated toward zero and saturated; nothing for anything else, a null pointer included.
std::optional<std::int64_t> json_millis(const Json* value);
// The member `key` of an object read with `json_millis`.
std::optional<std::int64_t> json_member_millis(const Json& object, std::string_view key);

// The card document of kind "flashcards" when it exists, is a JSON object and has no "deletedAt"
// (or a null one). A stored document that does not parse counts as no card.
common::Result<std::optional<Json>, store::StoreError> flashcards_load_card(store::Connection& conn,
                                                                            std::string_view id);

}  // namespace telv::study
