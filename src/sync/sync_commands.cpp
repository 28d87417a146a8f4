/*
 * Carries out the interface's sync commands against the unlocked state, answering in JSON even
 * when that state is closed. The first sync is the long path: a full data pass, picture cycles, a
 * count of what is still pending, then an exam suggestion from the catalogue and the local
 * database. It holds its own lock throughout but takes the sync lock only for the pass and for
 * each cycle, always in that order. Cancelling is a shared atomic flag that the picture loop and
 * its waits poll. Database work runs on the runtime's blocking threads.
 */
#include "sync/sync_commands.h"

#include "account/account_core.h"
#include "common/saturating.h"
#include "content/exam_catalogue.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "study/settings/user_settings.h"
#include "sync/driver_pass.h"
#include "sync/pass_context.h"
#include "sync/picture_sync.h"
#include "sync/sync_lock.h"
#include "sync/sync_status.h"

#include <algorithm>

namespace telv::sync {
namespace {

using OJson = nlohmann::ordered_json;

// The defaults serve the early exits: a reply such as "gate" says 0 pending without having
// counted, and an absent suggestion is written as null so the key is there in each reply.
OJson first_sync_reply(std::string_view result, std::uint64_t pending = 0, std::optional<std::string> suggested = {}) {
  OJson j;
  j["result"] = result;
  j["pendingPictures"] = pending;
  j["suggestedExam"] = suggested ? OJson(*suggested) : OJson(nullptr);
  return j;
}

// Reduces a pass to the one word the interface gets. A pass that did not finish is judged by the
// account's access, a finished one by its issue; whatever has no word of its own becomes "gate".
std::string_view first_sync_word(const SyncPassResult& pass) {
  switch (pass.kind) {
    case SyncPassResult::Kind::account_changed: return "gate";
    case SyncPassResult::Kind::not_ready:
      if (pass.access.kind == account::AccessKind::paused) return "paused";
      if (pass.access.kind == account::AccessKind::offline) return "offline";
      return "gate";
    case SyncPassResult::Kind::finished: break;
  }
  if (pass.outcome.ok) return "ok";
  switch (pass.outcome.issue) {
    case SyncIssue::offline: return "offline";
    case SyncIssue::transient: return "error";
    case SyncIssue::paused: return "paused";
    default: return "gate";
  }
}

// Runs a database job on a blocking thread and hands back its result. The callable owns the
// database pointer and the job, so neither depends on the caller's locals while it runs.
template <class F>
asio::awaitable<store::JobResult<F>> command_job(platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db, F job) {
  auto call = [db = std::move(db), job = std::move(job)]() mutable { return store::db_call_blocking(std::move(db), std::move(job)); };
  co_return co_await runtime.spawn_blocking(std::move(call));
}

// A failed or negative count reads as 0, so a database error here makes the picture step end at
// once instead of failing the first sync.
asio::awaitable<std::uint64_t> pending_count(platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db) {
  auto n = co_await command_job(runtime, std::move(db), [](store::Connection& c) { return count_pending_pictures(c); });
  co_return n && *n > 0 ? static_cast<std::uint64_t>(*n) : 0;
}

// Steps of a second, so that a cancel ends the wait within one.
asio::awaitable<void> cancellable_wait(SyncApp& app, const SyncControl& control, std::uint64_t secs) {
  for (std::uint64_t i = 0; i < secs && !control.first_sync_cancelled.load(); ++i) {
    co_await app.timer().sleep(std::chrono::seconds(1));
  }
}

// The value done also covers a cancel and a cycle without progress, after which the first sync
// goes on to its "ok" reply with the pictures still pending.
enum class CycleEnd { done, gate, offline };

// Picture cycles, each under the sync lock, until nothing is left, a cycle did nothing, or the
// first sync was cancelled.
asio::awaitable<CycleEnd> picture_cycles(SyncApp& app, const store::SlotContent& unlocked, const std::string& user_id,
                                         std::shared_ptr<store::AccountDb> db, const AccountPictureStore& pictures) {
  SyncControl& control = *unlocked.sync;
  const std::uint64_t count = co_await pending_count(app.runtime(), db);
  // Taking the larger value keeps the subtraction below from wrapping. With a stored total of 10
  // and 4 pending, done starts at 6; with a stored total of 0 it starts at 0 of 4.
  const std::uint64_t total = std::max(control.picture_total.load(), count);
  std::uint64_t done = total - count;
  if (count > 0) emit_first_run_progress(app, "pictures", done, total);
  std::optional<PicturePosition> resume;
  while (count > 0 && !control.first_sync_cancelled.load()) {
    PictureSyncResult cycle;
    {
      // The guard lives only in this block, so the lock is free again before any wait below and
      // other passes can run meanwhile.
      auto held = co_await control.sync_lock.lock();
      PictureSyncRequest request;
      request.dir = pictures.dir;
      request.resume = resume;
      request.pause = first_sync_picture_pause;
      request.timer = &app.timer();
      request.user_id = user_id;
      const std::uint64_t base = done;
      // Reports progress over all cycles, capped at the total without overflowing the sum. With
      // base 6 and total 10, n = 3 gives 9, and n = 4 or more gives 10.
      request.progress = [&app, base, total](std::uint64_t n) {
        emit_first_run_progress(app, "pictures", n >= total - std::min(base, total) ? total : base + n, total);
      };
      request.http = engine_http_client(*unlocked.account, {.timeout = app.sync_request_timeout()});
      request.account = unlocked.account;
      request.db = db;
      request.key = pictures.key;
      cycle = co_await sync_pictures(std::move(request));
    }
    if (cycle.account_changed) co_return CycleEnd::gate;
    if (cycle.offline) co_return CycleEnd::offline;
    // Saturating addition: a sum that would pass UINT64_MAX stays there instead of wrapping to a
    // small number.
    done = cycle.processed >= UINT64_MAX - done ? UINT64_MAX : done + cycle.processed;
    // A cycle that returns no position leaves the earlier one in force.
    if (cycle.resume) resume = cycle.resume;
    if (cycle.retry_after_secs) {
      const std::uint64_t s = *cycle.retry_after_secs;
      // The wait is kept between 1 and 120 seconds: 0 becomes 1, 30 stays, 500 becomes 120. The
      // continue skips the no-progress check, so a cycle that was only told to wait does not end
      // the loop.
      co_await cancellable_wait(app, control, s == 0 ? 1 : std::min(s, first_sync_longest_wait_secs));
      continue;
    }
    // The count is not read again inside the loop, so a finished backlog shows as a cycle that
    // processed nothing.
    if (cycle.processed == 0) break;
  }
  co_return CycleEnd::done;
}

}  // namespace

OJson command_sync_status(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked || !unlocked->sync) return sync_status_json(SyncStatus{});
  return sync_status_json(status_read(*unlocked->sync));
}

asio::awaitable<OJson> command_sync_now(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked || !unlocked->sync) co_return sync_status_json(SyncStatus{});
  // Returns at once when another pass holds the lock, so the status below may be that of a pass
  // still running.
  co_await try_sync_pass(app);
  co_return sync_status_json(status_read(*unlocked->sync));
}

// Sets the flag without taking the first sync's lock, which the running first sync holds until it
// ends.
OJson command_first_sync_cancel(SyncApp& app) {
  if (auto unlocked = app.unlocked(); unlocked && unlocked->sync) unlocked->sync->first_sync_cancelled.store(true);
  return OJson(nullptr);
}

asio::awaitable<OJson> command_first_sync(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked || !unlocked->sync || !unlocked->account || !unlocked->store_cache) co_return first_sync_reply("gate");
  SyncControl& control = *unlocked->sync;
  account::AccountCore& core = *unlocked->account;
  platform::Runtime& runtime = app.runtime();

  auto first = co_await control.first_sync_lock.lock();
  // Cleared only once the lock is held: a cancel sent while an earlier first sync was still
  // running stops that one and not this one.
  control.first_sync_cancelled.store(false);
  emit_first_run_progress(app, "data", 0, 0);

  const account::AccountStatus snapshot = co_await account::account_status_snapshot(core);
  // A stored offline state may be out of date, so it is checked again, and the interface told,
  // before the pass relies on it.
  if (snapshot.access.kind == account::AccessKind::offline) {
    const account::AccountStatus checked = co_await account::account_check_before_sync(core);
    app.emit("account-status", account::account_status_json(checked));
  }

  const SyncPassResult pass = co_await sync_pass_waiting(app);
  if (pass.kind != SyncPassResult::Kind::finished || !pass.outcome.ok) co_return first_sync_reply(first_sync_word(pass));

  // Read again because the account may have changed while the pass was awaited.
  const account::AccountStatus now = co_await account::account_status_snapshot(core);
  if (!now.user) co_return first_sync_reply("gate");
  const std::string user_id = now.user->id;
  auto acquiring = store::acquire_account_store(*unlocked->store_cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return first_sync_reply("error");

  auto find_pictures = [unlocked, user_id] { return account_picture_store(*unlocked, user_id); };
  std::optional<AccountPictureStore> pictures = co_await runtime.spawn_blocking(std::move(find_pictures));
  if (pictures) {
    const CycleEnd end = co_await picture_cycles(app, *unlocked, user_id, db, *pictures);
    pictures.reset();  // the key wipes itself
    if (end == CycleEnd::gate) co_return first_sync_reply("gate");
    if (end == CycleEnd::offline) co_return first_sync_reply("offline");
  }
  const std::uint64_t pending = co_await pending_count(runtime, db);

  auto catalogue = co_await content::fetch_exam_catalogue(core);
  // Data and pictures are done by now, so only being offline changes the result; another catalogue
  // failure still answers "ok", just without a suggestion.
  if (!catalogue) {
    if (catalogue.error().kind == content::BundleApiError::Kind::offline) co_return first_sync_reply("offline");
    co_return first_sync_reply("ok", pending);
  }
  CataloguePairs pairs;
  for (const auto& e : *catalogue) pairs.emplace_back(e.id, e.code);
  // A named local: GCC 12 destroys a capturing lambda written inside a co_await expression twice.
  auto suggest = [pairs = std::move(pairs)](store::Connection& c) { return recent_exam_codes_job(c, pairs); };
  auto suggested = co_await command_job(runtime, db, std::move(suggest));
  // A failed lookup is treated like finding no exam, since the suggestion is optional.
  co_return first_sync_reply("ok", pending, suggested ? *suggested : std::nullopt);
}

common::Result<std::optional<std::string>, store::StoreError> recent_exam_codes_job(store::Connection& conn,
                                                                                   const CataloguePairs& pairs) {
  const auto settings = TELV_TRY(study::read_user_settings(conn));
  if (settings.is_object()) {
    const auto it = settings.find("activeExamCode");
    if (it != settings.end() && it->is_string()) {
      const auto& code = it->get_ref<const std::string&>();
      for (const auto& [id, c] : pairs) {
        if (c == code) return std::optional<std::string>(c);
      }
    }
  }
  // Documents from other devices: only a text exam id counts, and data that is not JSON is passed over.
  auto stmt = TELV_TRY(conn.prepare(
      "SELECT json_extract(data, '$.examId') FROM rows WHERE kind = 'sessions' AND json_valid(data) "
      "AND json_type(data, '$.examId') = 'text' ORDER BY json_extract(data, '$.startedAt') DESC LIMIT 50"));
  // Rows come newest first and the first one known to the catalogue wins. If the sessions name
  // exams x, b, a and the catalogue has only a and b, the code of b is returned.
  while (TELV_TRY(stmt.step())) {
    const std::string exam_id = TELV_TRY(stmt.column_text(0));
    for (const auto& [id, code] : pairs) {
      if (id == exam_id) return std::optional<std::string>(code);
    }
  }
  return std::optional<std::string>();
}

asio::awaitable<void> forget_account_store(SyncApp& app) {
  auto unlocked = app.unlocked();
  if (!unlocked) co_return;
  if (!unlocked->sync) {
    if (unlocked->store_cache) co_await unlocked->store_cache->clear();
    emit_sync_status(app, SyncStatus{});
    co_return;
  }
  // Held over both the clearing and the reset, so no pass can start between them and work on the
  // old account's database or overwrite the idle status.
  auto held = co_await unlocked->sync->sync_lock.lock();
  if (unlocked->store_cache) co_await unlocked->store_cache->clear();
  status_reset(*unlocked->sync, app);
}

}  // namespace telv::sync
