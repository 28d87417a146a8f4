#pragma once
// Common access to the synced documents in `rows`, the per-device settings and the sync counters.
// Each function is one or a few plain statements on the worker's connection and joins whatever
// transaction the calling job holds; none begins or ends one.
#include "common/result.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::store {

class Connection;

struct RowRecord {
  std::string kind;
  std::string id;
  nlohmann::ordered_json data;  // object members in their stored order
  std::int64_t local_seq = 0;
  std::optional<std::string> premium_hash;
};

// Nothing when no such row exists; Json when the stored document does not parse.
common::Result<std::optional<RowRecord>, StoreError> rows_get(Connection& conn, std::string_view kind,
                                                              std::string_view id);

// A document as `rows` stores it: compact JSON, members in their order; a Json failure for one
// nested deeper than the reader accepts or with text that is not UTF-8.
common::Result<std::string, StoreError> rows_document_text(const nlohmann::ordered_json& document);

// Raises the local sequence counter and writes the document as compact JSON with that number.
// Returns the number. The other bookkeeping columns of an existing row are left as they were.
common::Result<std::int64_t, StoreError> rows_put(Connection& conn, std::string_view kind, std::string_view id,
                                                  const nlohmann::ordered_json& document);

// Records the wire hash the backend now holds and clears any refusal bookkeeping.
common::Result<void, StoreError> rows_set_pushed_hash(Connection& conn, std::string_view kind, std::string_view id,
                                                      std::string_view hash);

common::Result<std::optional<std::string>, StoreError> device_setting_get(Connection& conn, std::string_view key);

// A value sets the key; nothing removes it.
common::Result<void, StoreError> device_setting_set(Connection& conn, std::string_view key,
                                                    std::optional<std::string_view> value);

common::Result<void, StoreError> sync_state_set(Connection& conn, std::string_view key, std::int64_t value);
// A key without a row reads as 0.
common::Result<std::int64_t, StoreError> sync_state_read(Connection& conn, std::string_view key);

}  // namespace telv::store
