#pragma once
// The last known state of syncing, kept in the sync fields of the unlocked state: whether a pass
// runs, how the latest one ended, and whether it changed local data. Its JSON form is the payload
// of "sync-status" and the reply of the status commands; "first-run-progress" reports first sync
// and picture fetching.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::sync {

struct SyncControl;
class SyncApp;

enum class SyncIssue { offline, transient, update_required, paused, sign_in_again, account_gone };
std::string_view sync_issue_word(SyncIssue issue);

struct SyncOutcome {
  bool ok = true;
  // ok
  std::uint64_t pulled = 0, pushed = 0, would_push = 0, refused = 0, unavailable = 0, pending_pictures = 0;
  // failed
  SyncIssue issue = SyncIssue::transient;
  std::optional<std::string> min_version;
  std::optional<std::uint64_t> retry_after_secs;

  static SyncOutcome failed(SyncIssue issue, std::optional<std::string> min_version = std::nullopt,
                            std::optional<std::uint64_t> retry_after_secs = std::nullopt) {
    SyncOutcome o;
    o.ok = false;
    o.issue = issue;
    o.min_version = std::move(min_version);
    o.retry_after_secs = retry_after_secs;
    return o;
  }
};

struct SyncStatus {
  bool running = false;
  std::optional<SyncOutcome> last;
  bool changed = false;
};

// {"running", "last", "changed"} in this order; "last" null, or ok with its six counts, or failed
// with "issue" and, only when present, "min_version" and "retry_after_secs".
nlohmann::ordered_json sync_status_json(const SyncStatus& status);

// The status cell: each operation changes the status under its mutex and emits "sync-status"
// with a copy after releasing it.
void status_begin(SyncControl& control, SyncApp& app);
void record_sync_outcome(SyncControl& control, SyncApp& app, SyncOutcome outcome);
void status_end(SyncControl& control, SyncApp& app, SyncOutcome outcome, bool changed);
void status_reset(SyncControl& control, SyncApp& app);
// A copy, never an event.
SyncStatus status_read(SyncControl& control);

void emit_sync_status(SyncApp& app, const SyncStatus& status);
// "first-run-progress" {"phase", "done", "total"}.
void emit_first_run_progress(SyncApp& app, std::string_view phase, std::uint64_t done, std::uint64_t total);

}  // namespace telv::sync
