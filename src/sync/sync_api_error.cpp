#include "sync/sync_api_error.h"

#include <fmt/format.h>

namespace telv::sync {

std::string SyncApiError::text() const {
  switch (kind) {
    case Kind::offline: return "offline";
    case Kind::full_resync_required: return fmt::format("full resync required (epoch {})", epoch);
    // The backend's own code stays out: its bytes are not ours to print.
    case Kind::http: return fmt::format("http {}", http.status);
    case Kind::bad_reply: return "bad reply";
    case Kind::store: return "store: " + store::describe(store);
  }
  return "offline";
}

}  // namespace telv::sync
