/*
 * Picks local rows, brings them into wire form and sends those that differ from what the backend
 * holds. push_changes drives the rest: one database job fixes the key list and the end of the
 * sequence window, then the keys are read in chunks, and prepared rows collect in a batch that
 * outlives the chunks and goes to sync_push when full. The sequence mark is written after the last
 * batch has succeeded, so a pass that stops early selects the same window again, and rows accepted
 * meanwhile drop out because their stored hash matches.
 */
#include "sync/push_select.h"

#include "store/db_call.h"
#include "sync/engine_store.h"
#include "sync/push.h"
#include "sync/refusals.h"

#include <set>
#include <utility>

namespace telv::sync {

using store::Connection;
using store::StoreError;
using syncformat::Json;
using KeyList = std::vector<syncformat::RowKey>;

namespace {

// One integer of `sync_state` by the statement given; no row gives 0.
common::Result<std::int64_t, StoreError> state_value(Connection& conn, std::string_view sql) {
  auto stmt = TELV_TRY(conn.prepare(sql));
  if (!TELV_TRY(stmt.step())) return std::int64_t{0};
  return stmt.column_int64(0);
}

common::Result<void, StoreError> append_keys(Connection& conn, std::string_view sql,
                                             std::optional<std::pair<std::int64_t, std::int64_t>> params,
                                             KeyList& keys) {
  auto stmt = TELV_TRY(conn.prepare(sql));
  if (params) stmt.bind(1, params->first).bind(2, params->second);
  while (TELV_TRY(stmt.step())) keys.push_back(syncformat::RowKey{TELV_TRY(stmt.column_text(0)), TELV_TRY(stmt.column_text(1))});
  return {};
}

// A device of the web client keeps its own ledger rows; they are that client's to push.
bool is_web_ledger(const store::RowRecord& row) {
  if (row.kind != "dailyActivityLedger") return false;
  const auto it = row.data.find("deviceId");
  return it != row.data.end() && it->is_string() && it->get_ref<const std::string&>().starts_with("web-");
}

// The replacements are gathered first and applied here because externalise_long_strings walks the
// object while finding them. They are moved out, so strings is used up afterwards.
void apply_members(Json& object, LongStrings& strings, std::vector<PushBlob>& blobs) {
  for (auto& [key, value] : strings.members) object[key] = std::move(value);
  for (auto& text : strings.blobs) blobs.push_back(PushBlob{std::move(text)});
}

struct Batch {
  std::vector<PushRow> rows;
  std::uint64_t total = 0;
};

}  // namespace

common::Result<PushSelection, StoreError> rows_to_push_job(Connection& conn, std::int64_t now_ms, bool full) {
  PushSelection sel;
  // Serves as the upper end of the window and as the mark push_changes stores at the end. With 40
  // pushed and 45 here, changes 41 to 45 are chosen; one numbered 46 waits for the next pass.
  sel.local_seq = TELV_TRY(state_value(conn, "SELECT value FROM sync_state WHERE key = 'local_seq'"));
  if (full) {
    TELV_TRY(append_keys(conn, "SELECT kind, id FROM rows ORDER BY kind, id", std::nullopt, sel.keys));
  } else {
    const std::int64_t pushed =
        TELV_TRY(state_value(conn, "SELECT value FROM sync_state WHERE key = 'premium_pushed_seq'"));
    TELV_TRY(append_keys(conn, "SELECT kind, id FROM rows WHERE local_seq > ?1 AND local_seq <= ?2 ORDER BY local_seq",
                         std::pair{pushed, sel.local_seq}, sel.keys));
  }
  {
    // A refusal does not hold back the sequence mark, so refused rows may lie below the window,
    // and this query brings them back. A NULL retry time keeps a row out until it changes or a
    // full push reads it.
    auto stmt = TELV_TRY(conn.prepare(
        "SELECT kind, id FROM rows WHERE refused_reason IS NOT NULL AND refusal_retry_at IS NOT NULL\n"
        "AND refusal_retry_at <= ?1 ORDER BY refusal_retry_at"));
    stmt.bind(1, now_ms);
    while (TELV_TRY(stmt.step())) {
      sel.keys.push_back(syncformat::RowKey{TELV_TRY(stmt.column_text(0)), TELV_TRY(stmt.column_text(1))});
    }
  }
  std::set<std::pair<std::string, std::string>> seen;
  // A row both changed and due comes from both queries. The second insert into seen fails, which
  // removes that key, so the row is not prepared and sent twice.
  std::erase_if(sel.keys, [&seen](const syncformat::RowKey& key) { return !seen.emplace(key.kind, key.id).second; });
  return sel;
}

LongStrings externalise_long_strings(const Json& object) {
  LongStrings out;
  if (!object.is_object()) return out;
  std::set<std::string> recorded;
  for (const auto& [key, value] : object.items()) {
    if (!value.is_string()) continue;
    const std::string& text = value.get_ref<const std::string&>();
    const bool has_nul = text.find('\0') != std::string::npos;
    std::string copy;
    if (has_nul) {
      copy.reserve(text.size());
      for (const char c : text) {
        if (c != '\0') copy.push_back(c);
      }
    }
    const std::string& working = has_nul ? copy : text;
    // The limit counts bytes and applies once NULs are gone: 65,536 bytes stay inline, 65,537 are
    // cut out, and 65,540 with four NULs among them stay inline.
    if (working.size() > long_string_max_bytes) {
      std::string sha = syncformat::sha256_hex(std::string_view(working));
      out.members.emplace_back(key, syncformat::blob_ref(sha));
      if (recorded.insert(sha).second) out.blobs.push_back(TextBlob{std::move(sha), working});
    } else if (has_nul) {
      out.members.emplace_back(key, Json(std::move(copy)));
    }
  }
  return out;
}

std::optional<PushRow> wire_push_row(const store::RowRecord& row, const syncformat::FileRefTable& files) {
  if (!row.data.is_object()) return std::nullopt;
  Json wire = row.data;
  std::vector<PushBlob> blobs;
  // externalise_long_strings does not visit nested values, so for settings it is called on the
  // object under "row" itself. Without such an object the data goes out as stored.
  if (row.kind == "userSettings") {
    const auto it = wire.find("row");
    if (it != wire.end() && it->is_object()) {
      LongStrings strings = externalise_long_strings(*it);
      apply_members(*it, strings, blobs);
      syncformat::wire_avatar(*it);
    }
  } else {
    LongStrings strings = externalise_long_strings(wire);
    apply_members(wire, strings, blobs);
    std::vector<std::string> shas;
    shas.reserve(blobs.size());
    for (const auto& b : blobs) shas.push_back(b.sha());
    // File names are looked for in the texts as stored, before long ones were cut out.
    for (auto& file : syncformat::add_wire_files(row.kind, row.data, wire, files, shas)) {
      blobs.push_back(PushBlob{std::move(file)});
    }
  }
  // The hash covers the finished wire form, so a change inside a long text still shows, through
  // the sha in its reference.
  return make_push_row(row.kind, row.id, std::move(wire), std::move(blobs), row.premium_hash);
}

asio::awaitable<common::Result<void, SyncApiError>> push_changes(const SyncEngineContext& ctx, std::int64_t epoch,
                                                                 SyncPassStats& stats, SyncPushMode mode) {
  platform::Runtime& runtime = ctx.account->runtime;
  const bool dry = mode == SyncPushMode::dry_run;
  const auto now = [&ctx] { return server_now_ms(ctx.server_clock, ctx.account->clock); };

  auto reading_baseline = sync_state_get(runtime, ctx.db, std::string(key_baseline));
  auto baseline_r = co_await std::move(reading_baseline);
  if (!baseline_r) co_return common::fail(std::move(baseline_r.error()));
  const std::int64_t baseline = std::move(*baseline_r);
  // A baseline of 3 with epoch 4 makes this a full push. The baseline is written as the very last
  // step, so a full push that was cut short starts as a full one again.
  const bool full = baseline != epoch;

  auto selecting = engine_db_call(runtime, ctx.db, [at = now(), full](Connection& c) { return rows_to_push_job(c, at, full); });
  auto sel_r = co_await std::move(selecting);
  if (!sel_r) co_return common::fail(std::move(sel_r.error()));
  PushSelection sel = std::move(*sel_r);
  syncformat::retain_synced_keys(sel.keys);
  syncformat::sort_keys_by_kind(sel.keys);

  auto loading = engine_db_call(runtime, ctx.db, [](Connection& c) { return file_refs_table_job(c); });
  auto files_r = co_await std::move(loading);
  if (!files_r) co_return common::fail(std::move(files_r.error()));
  const syncformat::FileRefTable files = std::move(*files_r);

  Batch batch;
  // 450 keys are read as 200, 200 and 50, each chunk in its own database job. A row deleted since
  // the selection is absent from its chunk.
  for (std::size_t at = 0; at < sel.keys.size(); at += push_read_chunk) {
    std::vector<std::pair<std::string, std::string>> chunk;
    const std::size_t end = std::min(sel.keys.size(), at + push_read_chunk);
    chunk.reserve(end - at);
    for (std::size_t i = at; i < end; ++i) chunk.emplace_back(sel.keys[i].kind, sel.keys[i].id);
    auto reading = engine_db_call(runtime, ctx.db, [chunk = std::move(chunk)](Connection& c) {
      return rows_by_keys_job(c, chunk);
    });
    auto rows_r = co_await std::move(reading);
    if (!rows_r) co_return common::fail(std::move(rows_r.error()));
    std::vector<store::RowRecord> rows = std::move(*rows_r);

    std::vector<Refusal> too_large;
    for (const auto& row : rows) {
      if (!row.data.is_object() || is_web_ledger(row)) continue;
      std::optional<PushRow> prepared = wire_push_row(row, files);
      // A row without a premium_hash never matches here, as an empty optional equals no string.
      // The test comes before the size limit so that an unchanged row is not marked as refused.
      if (!prepared || row.premium_hash == prepared->hash) continue;
      if (prepared->size > push_row_max_size) {
        too_large.push_back(Refusal{row.kind, row.id, std::string(reason_too_large)});
        continue;
      }
      if (dry) {
        ++stats.would_push;
        continue;
      }
      // Kept apart because prepared is moved into the batch before its size is added to the total.
      const std::uint64_t size = prepared->size;
      // Tested before the row is added, so the limits hold for the batch as sent. With 1,572,000
      // bytes collected, a row of 900 plus its overhead makes 1,572,964, above 1,572,864, so the
      // batch leaves without it.
      if (batch.rows.size() >= push_batch_max_rows ||
          (!batch.rows.empty() && batch.total + size + push_row_overhead > push_batch_max_bytes)) {
        auto pushing = sync_push(std::exchange(batch.rows, {}), ctx, epoch, stats);
        batch.total = 0;
        if (auto r = co_await std::move(pushing); !r) co_return common::fail(std::move(r.error()));
      }
      batch.rows.push_back(std::move(*prepared));
      batch.total += size + push_row_overhead;
    }
    if (too_large.empty()) continue;
    if (dry) {
      stats.would_push += too_large.size();
      continue;
    }
    auto refusing = engine_db_call(runtime, ctx.db, [too_large = std::move(too_large), at = now()](Connection& c) {
      return refuse_rows_job(c, too_large, at);
    });
    if (auto r = co_await std::move(refusing); !r) co_return common::fail(std::move(r.error()));
  }
  if (dry) co_return common::Result<void, SyncApiError>{};

  if (!batch.rows.empty()) {
    auto pushing = sync_push(std::move(batch.rows), ctx, epoch, stats);
    if (auto r = co_await std::move(pushing); !r) co_return common::fail(std::move(r.error()));
  }
  // Stores the sequence taken at selection, not the current one: rows changed while the batches
  // were under way have higher numbers and must stay above the mark.
  auto marking = engine_db_call(runtime, ctx.db, [seq = sel.local_seq](Connection& c) {
    return sync_state_set_job(c, key_pushed_seq, seq);
  });
  if (auto r = co_await std::move(marking); !r) co_return common::fail(std::move(r.error()));
  if (full) {
    auto basing = engine_db_call(runtime, ctx.db, [epoch](Connection& c) { return sync_state_set_job(c, key_baseline, epoch); });
    if (auto r = co_await std::move(basing); !r) co_return common::fail(std::move(r.error()));
  }
  co_return common::Result<void, SyncApiError>{};
}

}  // namespace telv::sync
