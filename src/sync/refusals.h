#pragma once
// Local rows the backend cannot take now, marked on the row itself: why, from when it is chosen
// again, and how often it was refused in a row. Also the job that records one push request's
// outcome and the once-per-version reset of refusals.
#include "store/connection.h"
#include "store/sync_bookkeeping.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::sync {

inline constexpr std::string_view reason_too_large = "too_large";
inline constexpr std::string_view reason_blob_missing = "blob_missing";
inline constexpr std::string_view reason_blob_upload = "blob_upload";
inline constexpr std::string_view reason_pictures_later = "pictures_later";

inline constexpr std::int64_t pictures_retry_ms = 60'000;
inline constexpr std::int64_t pictures_quota_retry_ms = 3'600'000;

struct Refusal {
  std::string kind;
  std::string id;
  std::string reason;
};

struct PushedHash {
  std::string kind;
  std::string id;
  std::string hash;
};

struct FileRefKey {
  std::string store;
  std::string path;
};

// When a row refused for the `attempts`-th time in a row (counting this one) is chosen again:
// never for "too_large", at once for the first two "blob_missing", else a doubling delay from two
// minutes up to a day.
std::optional<std::int64_t> refusal_retry_at(std::string_view reason, std::int64_t attempts, std::int64_t now_ms);

// Stores the refusals in order inside the caller's transaction; the first failing update ends it.
// A key without a row changes nothing.
common::Result<void, store::StoreError> mark_refusals(store::Connection& conn, const std::vector<Refusal>& refusals,
                                                      std::int64_t now_ms);

common::Result<void, store::StoreError> refuse_rows_job(store::Connection& conn, const std::vector<Refusal>& refusals,
                                                        std::int64_t now_ms);

common::Result<void, store::StoreError> refuse_too_large_job(store::Connection& conn, std::string_view kind,
                                                             std::string_view id, std::int64_t now_ms);

// One push request's outcome, all or nothing: the blobs of rows refused for a missing blob are
// forgotten (known shas and file references) so that they are checked and uploaded again, the
// accepted rows take their hash and lose any refusal, the refusals are marked, and accepted rows
// whose pictures were left out wait for them.
struct PushResultWrite {
  std::vector<std::string> forget_shas;
  std::vector<FileRefKey> file_refs;
  std::vector<PushedHash> pushed;
  std::vector<Refusal> refusals;
  std::vector<store::RowKey> pictures_later;
};
common::Result<void, store::StoreError> push_result_job(store::Connection& conn, const PushResultWrite& result,
                                                        std::int64_t now_ms, std::int64_t pictures_retry_at);

// Once for each application version: every refused row but the too-large ones is due at once,
// its attempts counted afresh; its reason stays until the backend takes the row.
common::Result<void, store::StoreError> premium_refusal_build(store::Connection& conn, std::int64_t version_code);

}  // namespace telv::sync
