#pragma once
// The last known state of syncing, kept in the sync fields of the unlocked state: whether a pass
// runs, how the latest one ended, and whether it changed local data.
#include <cstdint>
#include <optional>
#include <string>

namespace telv::sync {

enum class SyncIssue { offline, transient, update_required, paused, sign_in_again, account_gone };

struct SyncOutcome {
  bool ok = true;
  // ok
  std::uint64_t pulled = 0, pushed = 0, would_push = 0, refused = 0, unavailable = 0, pending_pictures = 0;
  // failed
  SyncIssue issue = SyncIssue::transient;
  std::optional<std::string> min_version;
  std::optional<std::uint64_t> retry_after_secs;
};

struct SyncStatus {
  bool running = false;
  std::optional<SyncOutcome> last;
  bool changed = false;
};

}  // namespace telv::sync
