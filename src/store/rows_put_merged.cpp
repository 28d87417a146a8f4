/*
 * Reads the stored row, merges the incoming document into it and writes the outcome back if it
 * differs. The read and the write are separate steps, so the caller's transaction is what keeps
 * the row unchanged between them.
 */
#include "store/rows_put_merged.h"

#include "store/store_functions.h"
#include "syncformat/canonical_json.h"
#include "syncformat/merge_row.h"

#include <string>

namespace telv::store {

common::Result<void, StoreError> rows_put_merged(Connection& conn, std::string_view kind, std::string_view id,
                                                 nlohmann::ordered_json document) {
  auto stored = rows_get(conn, kind, id);
  if (!stored) return common::fail(std::move(stored.error()));
  // With no stored object to merge with, the document is written as given.
  if (!stored->has_value() || !(*stored)->data.is_object()) {
    auto put = rows_put(conn, kind, id, document);
    if (!put) return common::fail(std::move(put.error()));
    return {};
  }
  const nlohmann::ordered_json& current = (*stored)->data;
  auto merged = syncformat::merge_row(kind, current, document);
  if (!merged) return common::fail(StoreError::merge(std::move(merged.error())));

  // Both texts go through one buffer: the stored text first, the merged one after it.
  std::string texts;
  syncformat::write_canonical_json(texts, current);
  const std::size_t split = texts.size();
  syncformat::write_canonical_json(texts, *merged);
  // For a stored {"a":1} split is 7; an unchanged merge gives {"a":1}{"a":1}, whose halves match,
  // so nothing is written.
  if (std::string_view(texts).substr(0, split) == std::string_view(texts).substr(split)) return {};

  auto put = rows_put(conn, kind, id, *merged);
  if (!put) return common::fail(std::move(put.error()));
  return {};
}

}  // namespace telv::store
