/*
 * Reads times out of stored card JSON and fetches a card's live document, where a missing, deleted
 * or malformed card comes back empty and other store failures stay errors.
 */
#include "study/flashcards/card_fields.h"

#include "common/json_numbers.h"
#include "store/store_functions.h"

namespace telv::study {

std::optional<std::int64_t> json_millis(const Json* value) { return common::json_finite_number_as_i64(value); }

std::optional<std::int64_t> json_member_millis(const Json& object, std::string_view key) {
  if (!object.is_object()) return std::nullopt;
  auto it = object.find(key);
  return it == object.end() ? std::nullopt : json_millis(&*it);
}

common::Result<std::optional<Json>, store::StoreError> flashcards_load_card(store::Connection& conn,
                                                                            std::string_view id) {
  auto row = store::rows_get(conn, "flashcards", id);
  if (!row) {
    // An unparsable row becomes an empty result, which the cram page loop skips, whereas an error
    // would end the whole page.
    if (row.error().kind == store::StoreError::Kind::Json) return std::optional<Json>{};
    return common::fail(std::move(row.error()));
  }
  if (!*row || !(*row)->data.is_object()) return std::optional<Json>{};
  Json& data = (*row)->data;
  // A value of any type other than null marks the card deleted, even 0 or false.
  auto deleted = data.find("deletedAt");
  if (deleted != data.end() && !deleted->is_null()) return std::optional<Json>{};
  return std::optional<Json>(std::move(data));
}

}  // namespace telv::study
