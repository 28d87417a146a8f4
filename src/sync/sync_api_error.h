#pragma once
// The one failure of every sync engine step, carrying what the driver needs to decide what the
// user sees: offline, a full resync with the backend's new epoch, an HTTP refusal with its code,
// minimum version and retry-after, a reply not shaped as the step expected, or a database failure.
#include "store/store_error.h"
#include "syncformat/wire_row.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

struct HttpFailure {
  std::uint16_t status = 0;
  std::optional<std::string> code;         // the reply's "error" when a JSON string
  std::optional<std::string> min_version;  // the reply's "min_version" when a JSON string
  std::optional<std::uint64_t> retry_after_secs;
  bool operator==(const HttpFailure&) const = default;
};

struct SyncApiError {
  enum class Kind { offline, full_resync_required, http, bad_reply, store };
  Kind kind = Kind::offline;
  std::int64_t epoch = 0;  // full_resync_required
  HttpFailure http;        // http
  store::StoreError store; // store

  static SyncApiError offline() { return {}; }
  static SyncApiError full_resync(std::int64_t new_epoch) {
    SyncApiError e;
    e.kind = Kind::full_resync_required;
    e.epoch = new_epoch;
    return e;
  }
  static SyncApiError http_failure(HttpFailure f) {
    SyncApiError e;
    e.kind = Kind::http;
    e.http = std::move(f);
    return e;
  }
  static SyncApiError bad_reply() {
    SyncApiError e;
    e.kind = Kind::bad_reply;
    return e;
  }
  static SyncApiError from(syncformat::WireError) { return bad_reply(); }
  static SyncApiError from(store::StoreError err) {
    SyncApiError e;
    e.kind = Kind::store;
    e.store = std::move(err);
    return e;
  }

  // One line for diagnostics: the kind and the status; nothing of a reply body.
  std::string text() const;
};

}  // namespace telv::sync
