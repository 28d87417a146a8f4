#pragma once
// The database jobs over `premium_file_refs` that picture sync and the picture responder use:
// which references are due, how a chunk's fetches are recorded (with a back-off that doubles up
// to 64 hours, and a blob the backend lacks given up at its fifth failure), and the requeue of a
// stored picture that no longer opens.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace telv::sync {

// (store, path) of a reference: where a run of picture sync resumes.
struct PicturePosition {
  std::string store;
  std::string path;
  bool operator==(const PicturePosition&) const = default;
};

struct DuePicture {
  std::string store;
  std::string path;
  std::string sha;
  bool operator==(const DuePicture&) const = default;
};

// How fetching one reference ended.
struct PictureOutcome {
  enum class Kind { present, bad_name, missing, unavailable, rate_limited, offline, failed };
  std::string store;
  std::string path;
  std::string sha;
  Kind kind = Kind::failed;
  std::uint64_t size = 0;                         // present
  std::optional<std::uint64_t> retry_after_secs;  // rate_limited
};

// The wait after the t-th failure: 30 minutes doubled per failure, 64 hours from the eighth on.
std::int64_t picture_backoff_ms(std::int64_t tries);

// Read only: pending references due at `now_ms`, after `resume` when given, by (store, path).
common::Result<std::vector<DuePicture>, store::StoreError> picture_refs_due_job(
    store::Connection& conn, const std::optional<PicturePosition>& resume, std::int64_t limit, std::int64_t now_ms);

// Records one chunk's outcomes in one transaction.
common::Result<void, store::StoreError> picture_ref_backoff_job(store::Connection& conn,
                                                                const std::vector<PictureOutcome>& outcomes,
                                                                std::int64_t now_ms);

// Makes a reference pending again, its tries and retry time kept.
common::Result<void, store::StoreError> picture_ref_requeue_job(store::Connection& conn, std::string_view store,
                                                                std::string_view path);

// A picture saved on this device: known to match its blob, so not pending.
common::Result<void, store::StoreError> picture_ref_upsert_job(store::Connection& conn, std::string_view store,
                                                               std::string_view path, std::string_view sha,
                                                               std::int64_t size);

}  // namespace telv::sync
