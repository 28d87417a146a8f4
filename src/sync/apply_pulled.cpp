/*
 * Brings pulled rows into the store in batches, after downloading the texts they refer to. A batch
 * is turned into rows and keys that up to two database jobs share: one transaction for the whole
 * batch and, if the store fails on it, one transaction per row. In each transaction the rows are
 * applied before their keys leave the missing list. Rows set aside for want of a text, and the
 * picture files that rows name, are recorded at the end, once the batches have gone through
 * without an error.
 */
#include "sync/apply_pulled.h"

#include "common/url.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store/sync_bookkeeping.h"
#include "store/transaction_guard.h"
#include "sync/blob_download.h"
#include "syncformat/blob_refs.h"

#include <algorithm>
#include <utility>

namespace telv::sync {
namespace {

using store::Connection;
using store::StoreError;

constexpr std::string_view kSettings = "userSettings";

// The batch's rows, keys and the server's "now", built once for the batch job and its fallback.
struct BatchInput {
  // Rows and keys run in parallel: keys[i] names rows[i], which the row-by-row fallback relies on.
  std::vector<PulledRow> rows;
  std::vector<RowKey> keys;
  std::int64_t now_ms = 0;
};

common::Result<void, StoreError> apply_in_transaction(Connection& conn, const std::vector<PulledRow>& rows,
                                                      const std::vector<RowKey>& keys, std::int64_t now_ms) {
  // Immediate mode asks for the write lock at the start, so the transaction does not read first
  // and then fail to become a writer. An error in either step returns before the commit, which
  // ties the rows and the missing list together.
  auto guard = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  TELV_TRY(apply_remote_rows(conn, rows, now_ms));
  // Clears the keys also of rows that were passed over, such as history from before a reset; left
  // in the list, they would go on counting as missing.
  TELV_TRY(store::delete_missing_rows(conn, keys));
  return guard.commit();
}

}  // namespace

std::vector<std::pair<std::string, std::string>> row_text_blobs(const WireRow& row) {
  const bool settings = row.kind == kSettings;
  const Json* members = &row.data;
  if (settings) {
    const auto it = row.data.find("row");
    if (it == row.data.end() || !it->is_object()) return {};
    members = &*it;
  }
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& [name, value] : members->items()) {
    if (name == "_files" || (settings && name == "avatarSha")) continue;
    if (auto sha = syncformat::blob_ref_id(value)) out.emplace_back(name, std::move(*sha));
  }
  std::sort(out.begin(), out.end());
  return out;
}

PulledRow pulled_row(const WireRow& row, const BlobTexts& texts) {
  // Hashed from the wire data, because the document no longer matches the backend's form once its
  // texts are put back.
  PulledRow p{row.kind, row.id, Json(), row.seq, syncformat::wire_hash(row.data)};
  if (row.kind != kSettings) {
    p.data = syncformat::inline_row_blobs(row.data, false, texts);
    return p;
  }
  // The settings' texts sit in the inner row, so the versions beside it pass through unchanged. A
  // "row" that is no object is left for the merge to judge.
  p.data = row.data;
  if (const auto it = p.data.find("row"); it != p.data.end() && it->is_object()) {
    *it = syncformat::inline_row_blobs(*it, true, texts);
  }
  return p;
}

common::Result<void, StoreError> apply_rows_job(Connection& conn, const std::vector<PulledRow>& rows,
                                                const std::vector<RowKey>& keys, std::int64_t now_ms) {
  auto done = apply_in_transaction(conn, rows, keys, now_ms);
  // The merge's text quotes the documents; only that the batch failed travels on.
  if (!done && done.error().kind == StoreError::Kind::Merge) {
    return common::fail(StoreError::described("a pulled row did not merge"));
  }
  return done;
}

common::Result<void, StoreError> apply_rows_singly_job(Connection& conn, const std::vector<PulledRow>& rows,
                                                       const std::vector<RowKey>& keys, std::int64_t now_ms) {
  const std::size_t n = std::min(rows.size(), keys.size());
  std::vector<RowKey> failed;
  std::size_t applied = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // The error itself is dropped and only the key is kept, so that the rows after a bad one still
    // get their own transaction.
    if (apply_in_transaction(conn, {rows[i]}, {keys[i]}, now_ms)) {
      ++applied;
    } else {
      failed.push_back(keys[i]);
    }
  }
  // A batch of one is left out, since a lone failure cannot tell a bad row from a wider trouble.
  if (applied == 0 && keys.size() >= 2) {
    // Every row of a batch failing alone hints at something other than the rows; the mark is for
    // whoever reads the database later.
    TELV_TRY(store::write_job([&](Connection& c) { return store::sync_state_set(c, key_probe, now_ms); })(conn));
  }
  // The job succeeds as long as this write does, even if no row could be applied; the recorded
  // keys carry that news.
  return store::write_job([&](Connection& c) { return store::record_missing_rows(c, failed, now_ms); })(conn);
}

asio::awaitable<common::Result<void, SyncApiError>> apply_row_batch(const SyncEngineContext& ctx,
                                                                    std::vector<WireRow> batch, const BlobTexts& texts) {
  if (batch.empty()) co_return common::Result<void, SyncApiError>{};
  BatchInput input;
  input.rows.reserve(batch.size());
  input.keys.reserve(batch.size());
  for (const auto& row : batch) {
    input.rows.push_back(pulled_row(row, texts));
    input.keys.emplace_back(row.kind, row.id);
  }
  // The wire documents have been converted, and dropping them here avoids holding both forms
  // through the database calls.
  batch.clear();
  // One reading serves both jobs, so the fallback judges a reset that lies too far ahead by the
  // same limit as the first attempt.
  input.now_ms = server_now_ms(ctx.server_clock);

  platform::Runtime& runtime = ctx.account->runtime;
  // Both jobs only read the batch, one after the other: the fallback shares it rather than copying
  // every document of every page in case the batch fails.
  auto shared = std::make_shared<const BatchInput>(std::move(input));
  auto whole = [shared](Connection& c) { return apply_rows_job(c, shared->rows, shared->keys, shared->now_ms); };
  auto first = co_await engine_db_call(runtime, ctx.db, std::move(whole));
  if (first) co_return first;
  // A job that never ran, or whose reply was lost, says nothing about the rows.
  if (first.error().kind != SyncApiError::Kind::store || first.error().store.kind == StoreError::Kind::Unavailable) {
    co_return first;
  }
  auto singly = [shared](Connection& c) {
    return apply_rows_singly_job(c, shared->rows, shared->keys, shared->now_ms);
  };
  co_return co_await engine_db_call(runtime, ctx.db, std::move(singly));
}

asio::awaitable<common::Result<void, SyncApiError>> apply_pulled_rows(const SyncEngineContext& ctx,
                                                                      std::vector<WireRow> rows) {
  std::vector<WireRow> batch;
  BlobTexts texts;
  std::size_t bytes = 0;
  std::vector<RowKey> deferred;
  std::vector<PulledFileRef> files;

  for (auto& row : rows) {
    bool set_aside = false;
    for (const auto& [member, sha] : row_text_blobs(row)) {
      // A text that several rows of a batch share is downloaded and counted once.
      if (texts.contains(sha)) continue;
      auto got = co_await blobs_download(sha, ctx.http, *ctx.account);
      // A failed request ends the whole call, while a reply without bytes only sets its row aside.
      if (!got) co_return common::fail(std::move(got.error()));
      if (got->kind != BlobFetch::Kind::bytes) {
        // Applied with a hole, the row would lose its text for good; it is fetched again later,
        // when the backend may hold the blob whole.
        set_aside = true;
        break;
      }
      bytes += got->bytes.size();
      texts.emplace(sha, common::utf8_lossy(common::as_text(got->bytes)));
    }
    if (set_aside) {
      // Texts already fetched for this row stay in the map and in the byte count, where a later
      // row of the batch can use them.
      deferred.emplace_back(row.kind, row.id);
      continue;
    }
    if (row.kind != kSettings) {
      // Has to read the row before the move into the batch below takes its data away.
      if (const auto owner = syncformat::row_file_owner(row.kind, row.data)) {
        auto named = syncformat::pulled_row_files(row.kind, row.data);
        std::sort(named.begin(), named.end());
        const std::string store(syncformat::file_store_name(owner->first));
        for (auto& [name, sha] : named) files.push_back(PulledFileRef{store, std::move(name), std::move(sha)});
      }
    }
    batch.push_back(std::move(row));
    // Tested after the row has joined, so a batch can pass the limit by the texts of its last row:
    // at 25,000,000 bytes a row bringing 1,000,000 more is still added, and the batch is applied
    // at 26,000,000. Rows without blob texts add nothing to the count.
    if (bytes > apply_batch_text_limit) {
      // The texts go by reference and stay alive during the wait because this coroutine's frame
      // owns them.
      auto applied = co_await apply_row_batch(ctx, std::move(batch), texts);
      if (!applied) co_return applied;
      // A moved-from vector has no guaranteed content, so it is emptied before it is filled again.
      batch.clear();
      texts.clear();
      bytes = 0;
    }
  }
  // Applies what is left over; an empty batch returns without a database call.
  auto applied = co_await apply_row_batch(ctx, std::move(batch), texts);
  if (!applied) co_return applied;

  // Read again because the downloads and batches before it may have taken long.
  const std::int64_t now_ms = server_now_ms(ctx.server_clock);
  auto gaps = [files = std::move(files), deferred = std::move(deferred), now_ms](Connection& c) {
    return record_pull_gaps_job(c, files, deferred, now_ms);
  };
  co_return co_await engine_db_call(ctx.account->runtime, ctx.db, std::move(gaps));
}

}  // namespace telv::sync
