/*
 * Takes the signed-in account through one sync pass and turns the result into account and status
 * changes. The account is checked before any work and again after the engine run, since the user
 * may have changed during the awaits. Database work and the picture store lookup go to blocking
 * threads, and a failed database job becomes a fallback value or a transient outcome. The outcome
 * from the engine decides the rest: some failures return early, while others still drain the
 * report outbox, and only a good outcome goes on to pictures and the exam refresh.
 */
#include "sync/driver_pass.h"

#include "account/account_core.h"
#include "common/saturating.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "sync/engine_pass.h"
#include "sync/engine_store.h"
#include "sync/picture_sync.h"
#include "sync/refusals.h"
#include "sync/report_outbox.h"
#include "study/settings/active_exam.h"

#include <algorithm>

namespace telv::sync {
namespace {

using account::AccessKind;

// The user must be present as well as the access ready, because the driver reads the user's id
// right after this check.
bool is_ready(const account::AccountStatus& s) { return s.user && s.access.kind == AccessKind::ready; }

// A negative count becomes 0; a plain cast would turn -1 into the largest 64-bit value.
std::uint64_t count_of(std::int64_t n) { return n < 0 ? 0 : static_cast<std::uint64_t>(n); }

// A database job from the driver: its failure is the caller's fallback, never the pass's end.
template <class F>
asio::awaitable<store::JobResult<F>> driver_job(platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db, F job) {
  // The closure owns the database handle and the job, since it runs on another thread. It moves
  // both out when called, so it can run once only.
  auto call = [db = std::move(db), job = std::move(job)]() mutable { return store::db_call_blocking(std::move(db), std::move(job)); };
  co_return co_await runtime.spawn_blocking(std::move(call));
}

// The engine's attempts: a full resync resets the sync state and runs the engine again, three
// attempts at most.
asio::awaitable<SyncOutcome> engine_run(const SyncEngineContext& ctx, SyncPassStats& stats) {
  platform::Runtime& runtime = ctx.account->runtime;
  // Version code 0 skips this step. Otherwise the job must succeed before the engine makes its
  // first attempt.
  if (ctx.version_code > 0) {
    const auto code = common::sat_from_u64(ctx.version_code);
    auto built = co_await driver_job(runtime, ctx.db, [code](store::Connection& c) { return premium_refusal_build(c, code); });
    if (!built) co_return SyncOutcome::failed(SyncIssue::transient);
  }
  // Only a full resync leads to another round. Attempts count 0, 1, 2: the first two such answers
  // reset the state and loop, the third returns a transient failure without a reset, so a backend
  // that keeps asking cannot hold the pass here.
  for (int attempt = 0;; ++attempt) {
    auto ran = co_await engine_sync_pass(ctx, stats);
    if (ran) break;
    const SyncApiError& error = ran.error();
    if (error.kind != SyncApiError::Kind::full_resync_required) co_return outcome_from_engine_error(error);
    if (attempt >= 2) co_return SyncOutcome::failed(SyncIssue::transient);
    // The reset stores the epoch the backend sent, so the next attempt starts from zeroed cursors
    // under the new epoch.
    const std::int64_t epoch = error.epoch;
    auto reset = co_await driver_job(runtime, ctx.db, [epoch](store::Connection& c) { return reset_sync_state(c, epoch); });
    if (!reset) co_return SyncOutcome::failed(SyncIssue::transient);
  }
  SyncOutcome ok;
  ok.pulled = stats.pulled;
  ok.pushed = stats.pushed;
  ok.would_push = stats.would_push;
  // A failed count does not turn a finished run into a failure; the three fields then keep their
  // initial values.
  auto counts = co_await driver_job(runtime, ctx.db, [](store::Connection& c) { return sync_pending_counts_job(c); });
  if (counts) {
    ok.unavailable = counts->unavailable;
    ok.pending_pictures = counts->pending_pictures;
    ok.refused = counts->refused;
  }
  co_return ok;
}

// A failed query gives 0, the same answer as nothing pending.
asio::awaitable<std::uint64_t> pending_pictures(platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db) {
  auto n = co_await driver_job(runtime, std::move(db), [](store::Connection& c) { return count_pending_pictures(c); });
  co_return n ? count_of(*n) : 0;
}

}  // namespace

SyncPushMode sync_push_mode(const std::optional<std::string>& setting, std::atomic<bool>& dry_run_used) {
  if (!setting) return SyncPushMode::on;
  if (*setting == "off") return SyncPushMode::off;
  if (*setting != "dryrun") return SyncPushMode::on;
  // The exchange tests and sets the flag in one step, so two callers at once cannot both get the
  // dry run. The first "dryrun" gives dry_run, the next gives off.
  return dry_run_used.exchange(true) ? SyncPushMode::off : SyncPushMode::dry_run;
}

SyncOutcome outcome_from_engine_error(const SyncApiError& error) {
  switch (error.kind) {
    case SyncApiError::Kind::offline: return SyncOutcome::failed(SyncIssue::offline);
    // Only an HTTP failure carries a status worth looking at; kinds not named here, a full resync
    // among them, count as transient.
    case SyncApiError::Kind::http: break;
    default: return SyncOutcome::failed(SyncIssue::transient);
  }
  const HttpFailure& h = error.http;
  SyncIssue issue = SyncIssue::transient;
  const std::string code = h.code.value_or("");
  // Status and code are matched together where the status alone is ambiguous: a 403 with an
  // unlisted code, or a 503 without "sync_paused", stays transient. The minimum version and the
  // retry delay are passed on whichever issue is chosen.
  if (h.status == 401 || (h.status == 403 && code == "session_revoked")) issue = SyncIssue::sign_in_again;
  else if (h.status == 403 && code == "no_telv_profile") issue = SyncIssue::account_gone;
  else if (h.status == 426) issue = SyncIssue::update_required;
  else if (h.status == 503 && code == "sync_paused") issue = SyncIssue::paused;
  return SyncOutcome::failed(issue, h.min_version, h.retry_after_secs);
}

common::Result<std::int64_t, store::StoreError> count_pending_pictures(store::Connection& conn) {
  return store::query_int64(conn, "SELECT count(*) FROM premium_file_refs WHERE pending = 1");
}

common::Result<SyncPendingCounts, store::StoreError> sync_pending_counts_job(store::Connection& conn) {
  SyncPendingCounts c;
  c.unavailable = count_of(TELV_TRY(store::query_int64(conn, "SELECT count(*) FROM premium_missing_rows")));
  c.pending_pictures = count_of(TELV_TRY(count_pending_pictures(conn)));
  // Rows marked 'pictures_later' have a reason set but are not reported as refused.
  c.refused = count_of(TELV_TRY(store::query_int64(
      conn, "SELECT count(*) FROM rows WHERE refused_reason IS NOT NULL AND refused_reason <> 'pictures_later'")));
  return c;
}

common::Result<bool, store::StoreError> active_exam_refresh_job(store::Connection& conn) {
  return store::write_job([](store::Connection& c) { return study::apply_active_exam_code_on(c); })(conn);
}

asio::awaitable<SyncPassResult> sync_driver_pass(SyncApp& app, std::shared_ptr<const store::SlotContent> unlocked) {
  if (!unlocked || !unlocked->sync || !unlocked->account || !unlocked->store_cache) {
    co_return SyncPassResult::not_ready(account::AccessState::signed_out());
  }
  // These references point into the slot content, which the by-value `unlocked` keeps alive for
  // the whole coroutine.
  SyncControl& control = *unlocked->sync;
  account::AccountCore& core = *unlocked->account;
  platform::Runtime& runtime = app.runtime();

  // 1. Only a ready account syncs; nothing is emitted otherwise.
  const account::AccountStatus before = co_await account::account_status_snapshot(core);
  if (!is_ready(before)) co_return SyncPassResult::not_ready(before.access);
  // Copied, because it is compared with the account's user after the engine run.
  const std::string user_id = before.user->id;

  // 2. The account's database.
  auto acquiring = store::acquire_account_store(*unlocked->store_cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) {
    // status_begin has not run yet, so this failure is recorded directly and status_end is not
    // called.
    SyncOutcome failed = SyncOutcome::failed(SyncIssue::transient);
    record_sync_outcome(control, app, failed);
    co_return SyncPassResult::finished(std::move(failed));
  }

  // 3-5.
  status_begin(control, app);
  // Decided once per pass. Asking uses up the process's dry run even if the engine then fails.
  const SyncPushMode mode = sync_push_mode(app.push_setting(), control.dry_run_used);
  auto find_pictures = [unlocked, user_id] { return account_picture_store(*unlocked, user_id); };
  std::optional<AccountPictureStore> pictures = co_await runtime.spawn_blocking(std::move(find_pictures));
  // Without a picture store the pass still runs: the engine gets no reader and step 10 is skipped.
  std::optional<PictureReader> reader;
  if (pictures) reader.emplace(*pictures);
  const SyncEngineContext ctx{engine_http_client(core, {.timeout = app.sync_request_timeout()}), db,   unlocked->account, app_version_code(app.version()),
                              std::move(reader),        mode, control.server_clock};
  SyncPassStats stats;

  // 6.
  SyncOutcome outcome = co_await engine_run(ctx, stats);

  // 7. A sign-out resets the status itself.
  const account::AccountStatus after = co_await account::account_status_snapshot(core);
  // This also catches another user having signed in meanwhile. The outcome belongs to the earlier
  // account, so it is dropped unrecorded.
  if (!after.user || after.user->id != user_id) co_return SyncPassResult::account_changed();

  // 8. Failures that change the account end the pass here.
  if (!outcome.ok && (outcome.issue == SyncIssue::update_required || outcome.issue == SyncIssue::sign_in_again)) {
    account::AccountStatus changed;
    if (outcome.issue == SyncIssue::update_required) {
      changed = co_await account::account_set_access(
          core, account::AccessState::update_required(outcome.min_version.value_or("")));
    } else {
      changed = co_await account::account_end_session(core);
    }
    // The account is changed first, so the event below carries its new state. This path returns
    // before status_end, the outbox and the pictures.
    record_sync_outcome(control, app, outcome);
    app.emit("account-status", account::account_status_json(changed));
    co_return SyncPassResult::not_ready(changed.access);
  }
  // The account's access is left as it is here; the outcome is recorded and the later steps are
  // skipped.
  if (!outcome.ok && outcome.issue == SyncIssue::account_gone) {
    record_sync_outcome(control, app, outcome);
    co_return SyncPassResult::finished(std::move(outcome));
  }

  // 9.
  co_await drain_report_outbox(core, runtime, db);

  // 10.
  if (outcome.ok && outcome.pending_pictures > 0 && pictures) {
    // Kept fixed for the whole download, so progress is measured against one total.
    const std::uint64_t total = outcome.pending_pictures;
    control.picture_total.store(total);
    PictureSyncRequest request;
    request.dir = pictures->dir;
    request.user_id = user_id;
    // The clamp keeps progress within the total: 12 done of 10 counted shows as 10 of 10.
    request.progress = [&app, total](std::uint64_t n) { emit_first_run_progress(app, "pictures", std::min(n, total), total); };
    request.page_limit = picture_page_limit;
    request.http = engine_http_client(core, {.timeout = app.sync_request_timeout()});
    request.account = unlocked->account;
    request.db = db;
    request.key = pictures->key;
    (void)co_await sync_pictures(std::move(request));
    // The download's own result is ignored, so a fresh count from the database tells what is still
    // pending.
    outcome.pending_pictures = co_await pending_pictures(runtime, db);
  }

  // 11-12.
  bool changed = false;
  if (outcome.ok) {
    // A failed refresh counts as no change; pulled rows alone are enough to report one.
    auto refreshed = co_await driver_job(runtime, db, [](store::Connection& c) { return active_exam_refresh_job(c); });
    changed = outcome.pulled > 0 || (refreshed && *refreshed);
  }
  // Must come before the return, which moves the outcome away.
  status_end(control, app, outcome, changed);
  co_return SyncPassResult::finished(std::move(outcome));
}

}  // namespace telv::sync
