/*
 * Keeps one shared sync status up to date and announces every change to it. The writers hand a
 * small edit to one helper, which applies it under the mutex, copies the result and emits the
 * copy. status_begin raises the running mark, and record_sync_outcome or status_end lowers it
 * again with the outcome of the pass.
 */
#include "sync/sync_status.h"

#include "sync/pass_context.h"
#include "sync/sync_app.h"

namespace telv::sync {

std::string_view sync_issue_word(SyncIssue issue) {
  switch (issue) {
    case SyncIssue::offline: return "offline";
    case SyncIssue::transient: return "transient";
    case SyncIssue::update_required: return "update_required";
    case SyncIssue::paused: return "paused";
    case SyncIssue::sign_in_again: return "sign_in_again";
    case SyncIssue::account_gone: return "account_gone";
  }
  // Reached only by a value outside the enum; having no default case lets the compiler warn when a
  // new issue lacks its word.
  return "transient";
}

nlohmann::ordered_json sync_status_json(const SyncStatus& status) {
  nlohmann::ordered_json j;
  j["running"] = status.running;
  if (!status.last) {
    j["last"] = nullptr;
  } else {
    const SyncOutcome& o = *status.last;
    nlohmann::ordered_json last;
    if (o.ok) {
      last["state"] = "ok";
      last["pulled"] = o.pulled;
      last["pushed"] = o.pushed;
      last["would_push"] = o.would_push;
      last["refused"] = o.refused;
      last["unavailable"] = o.unavailable;
      last["pending_pictures"] = o.pending_pictures;
    } else {
      last["state"] = "failed";
      last["issue"] = sync_issue_word(o.issue);
      if (o.min_version) last["min_version"] = *o.min_version;
      if (o.retry_after_secs) last["retry_after_secs"] = *o.retry_after_secs;
    }
    j["last"] = std::move(last);
  }
  j["changed"] = status.changed;
  return j;
}

namespace {

// Changes the status under the cell's mutex; the event goes out after the mutex is released.
template <class F>
void change_and_emit(SyncControl& control, SyncApp& app, F change) {
  SyncStatus copy;
  {
    std::lock_guard l(control.status_mu);
    change(control.status);
    // Copied under the same lock as the edit, so the event shows this call's state even if another
    // thread edits it before the emit.
    copy = control.status;
  }
  emit_sync_status(app, copy);
}

}  // namespace

void status_begin(SyncControl& control, SyncApp& app) {
  // The previous outcome and the changed flag stay in place while the new pass runs.
  change_and_emit(control, app, [](SyncStatus& s) { s.running = true; });
}

void record_sync_outcome(SyncControl& control, SyncApp& app, SyncOutcome outcome) {
  // Leaves the changed flag as the last status_end or reset set it; only status_end takes a new
  // value for it.
  change_and_emit(control, app, [&](SyncStatus& s) {
    s.running = false;
    s.last = std::move(outcome);
  });
}

void status_end(SyncControl& control, SyncApp& app, SyncOutcome outcome, bool changed) {
  change_and_emit(control, app, [&](SyncStatus& s) {
    s.running = false;
    s.last = std::move(outcome);
    s.changed = changed;
  });
}

void status_reset(SyncControl& control, SyncApp& app) {
  // Also drops the last outcome, so the JSON shows "last" as null again.
  change_and_emit(control, app, [](SyncStatus& s) { s = SyncStatus{}; });
}

SyncStatus status_read(SyncControl& control) {
  std::lock_guard l(control.status_mu);
  return control.status;
}

void emit_sync_status(SyncApp& app, const SyncStatus& status) { app.emit("sync-status", sync_status_json(status)); }

void emit_first_run_progress(SyncApp& app, std::string_view phase, std::uint64_t done, std::uint64_t total) {
  nlohmann::ordered_json j;
  j["phase"] = phase;
  j["done"] = done;
  j["total"] = total;
  app.emit("first-run-progress", j);
}

}  // namespace telv::sync
