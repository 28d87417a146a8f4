/*
 * Sends local rows to the backend and records what became of each. `sync_push` first makes sure
 * the blobs are uploaded and holds back or trims rows whose uploads failed, then posts the rest,
 * halving any batch the backend calls too large. `read_push_result` turns each reply into
 * refusals, merged rows and a cursor. These are written in a fixed order: the outcomes, then the
 * merged rows, and the cursor last.
 */
#include "sync/push.h"

#include "sync/apply_pulled.h"
#include "sync/blob_upload.h"
#include "sync/engine_client.h"
#include "sync/engine_store.h"
#include "sync/refusals.h"

#include <map>
#include <set>
#include <utility>

namespace telv::sync {

using store::Connection;
using syncformat::Json;
using syncformat::json_integer;

namespace {

using Key = std::pair<std::string, std::string>;

bool is_text(const PushBlob& blob) { return std::holds_alternative<TextBlob>(blob.blob); }

// Leaves out of a row the files whose upload failed: their "_files" members and their blobs,
// then hashes and sizes the row again, since the backend is sent this smaller form.
void trim_failed_files(PushRow& row, const UploadFailures& failures) {
  // "_files" maps a name to an object whose "$blob" holds a digest. A member is dropped only if
  // that digest is among the failures; a value of any other shape is kept as it is.
  const auto files = row.data.find("_files");
  if (files != row.data.end() && files->is_object()) {
    Json kept = Json::object();
    for (auto& [name, value] : files->items()) {
      const auto ref = value.is_object() ? value.find("$blob") : value.end();
      const bool failed = value.is_object() && ref != value.end() && ref->is_string() &&
                          failures.contains(ref->get<std::string>());
      if (!failed) kept[name] = std::move(value);
    }
    // When no file is left the member goes too, so the row is not sent with an empty object.
    if (kept.empty()) {
      row.data.erase("_files");
    } else {
      *files = std::move(kept);
    }
  }
  std::erase_if(row.blobs, [&](const PushBlob& b) { return failures.contains(b.sha()); });
  set_wire_hash_and_size(row, row.data);
}

}  // namespace

// An element without an integer index or a text reason gives nothing, and the caller passes over
// it.
std::optional<std::pair<std::int64_t, std::string>> parse_rejection(const Json& element) {
  if (!element.is_object()) return std::nullopt;
  const auto index = element.find("index");
  const auto reason = element.find("reason");
  if (index == element.end() || reason == element.end() || !reason->is_string()) return std::nullopt;
  const auto i = json_integer(*index);
  if (!i) return std::nullopt;
  return std::pair{*i, reason->get<std::string>()};
}

// Reads leniently: an absent or malformed part keeps its default, and a body that is no object
// gives an empty result, meaning that nothing was refused. The caller must therefore reject an
// unreadable body before it calls this.
PushResult read_push_result(const Json& body) {
  PushResult result;
  if (!body.is_object()) return result;
  if (const auto it = body.find("rejected"); it != body.end() && it->is_array()) {
    for (const auto& element : *it) {
      if (auto r = parse_rejection(element)) result.rejected.push_back(std::move(*r));
    }
  }
  if (const auto it = body.find("merged"); it != body.end() && it->is_array()) {
    result.merged = syncformat::decode_wire_rows(*it);
  }
  if (const auto it = body.find("merged_truncated"); it != body.end() && it->is_boolean()) {
    result.merged_truncated = it->get<bool>();
  }
  if (const auto it = body.find("cursor"); it != body.end()) result.cursor = json_integer(*it);
  return result;
}

// The rows keep their order, because the backend names a refused row by its index in this list.
// "base" is left out when the row has none.
Json push_request_body(std::int64_t epoch, std::int64_t cursor, const std::vector<PushRow>& rows) {
  Json list = Json::array();
  for (const auto& row : rows) {
    Json r = Json::object();
    r["kind"] = row.kind;
    r["id"] = row.id;
    r["data"] = row.data;
    if (row.base) r["base"] = *row.base;
    list.push_back(std::move(r));
  }
  Json body = Json::object();
  body["epoch"] = epoch;
  body["cursor"] = cursor;
  body["rows"] = std::move(list);
  return body;
}

asio::awaitable<common::Result<void, SyncApiError>> sync_push(std::vector<PushRow> rows, const SyncEngineContext& ctx,
                                                              std::int64_t epoch, SyncPassStats& stats) {
  platform::Runtime& runtime = ctx.account->runtime;
  // Computed anew at each call, since uploads and requests may take long between two uses.
  const auto now = [&ctx] { return server_now_ms(ctx.server_clock, ctx.account->clock); };

  // Keyed by digest, so a blob that several rows share is handled once.
  BlobTable table;
  for (const auto& row : rows) {
    for (const auto& blob : row.blobs) table.emplace(blob.sha(), blob);
  }
  std::set<Key> pictures_later;
  if (!table.empty()) {
    auto ensuring = ensure_blobs(table, ctx, stats);
    auto failures = co_await std::move(ensuring);
    if (!failures) co_return common::fail(std::move(failures.error()));
    if (!failures->empty()) {
      std::vector<Refusal> blob_refusals;
      std::vector<PushRow> kept;
      kept.reserve(rows.size());
      for (auto& row : rows) {
        const bool text_failed = std::ranges::any_of(row.blobs, [&](const PushBlob& b) {
          return is_text(b) && failures->contains(b.sha());
        });
        if (text_failed) {
          // A row without one of its texts would overwrite that text everywhere: it waits whole.
          blob_refusals.push_back(Refusal{row.kind, row.id, std::string(reason_blob_upload)});
          continue;
        }
        // A failure whose flag is false marks the row for a later picture upload, while one with a
        // true flag only has its file trimmed. The first such blob settles it, as the key is
        // needed once. This must come before the trimming, which removes the failed blobs from the
        // row.
        for (const auto& blob : row.blobs) {
          const auto failed = failures->find(blob.sha());
          if (failed != failures->end() && !failed->second) {
            pictures_later.emplace(row.kind, row.id);
            break;
          }
        }
        trim_failed_files(row, *failures);
        kept.push_back(std::move(row));
      }
      rows = std::move(kept);
      if (!blob_refusals.empty()) {
        auto refusing = engine_db_call(runtime, ctx.db, [refusals = std::move(blob_refusals), at = now()](Connection& c) {
          return refuse_rows_job(c, refusals, at);
        });
        if (auto r = co_await std::move(refusing); !r) co_return common::fail(std::move(r.error()));
      }
    }
  }

  // Batches still to send, the next one on top. A batch of 5 that is too large becomes 2 and 3
  // rows; the second half is put down first, so the rows still go out in their order. Each split
  // gives smaller batches, down to a single row, which is refused as too large instead of being
  // split again.
  std::vector<std::vector<PushRow>> stack;
  stack.push_back(std::move(rows));
  while (!stack.empty()) {
    std::vector<PushRow> batch = std::move(stack.back());
    stack.pop_back();
    if (batch.empty()) continue;

    // Read again for every batch, because the batch before it may have moved the cursor.
    auto reading_cursor = sync_state_get(runtime, ctx.db, std::string(key_pull_seq));
    auto cursor = co_await std::move(reading_cursor);
    if (!cursor) co_return common::fail(std::move(cursor.error()));
    auto posting = engine_post(*ctx.account, ctx.http, push_path, push_request_body(epoch, *cursor, batch));
    auto reply = co_await std::move(posting);
    if (!reply) {
      const SyncApiError& err = reply.error();
      // Any status but 413 ends the push. Batches answered earlier stay recorded, and those still
      // on the stack are not sent.
      if (err.kind != SyncApiError::Kind::http || err.http.status != 413) co_return common::fail(std::move(reply.error()));
      if (batch.size() == 1) {
        auto refusing = engine_db_call(runtime, ctx.db, [kind = batch[0].kind, id = batch[0].id, at = now()](Connection& c) {
          return refuse_too_large_job(c, kind, id, at);
        });
        if (auto r = co_await std::move(refusing); !r) co_return common::fail(std::move(r.error()));
        continue;
      }
      const auto half = static_cast<std::ptrdiff_t>(batch.size() / 2);
      std::vector<PushRow> first(std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.begin() + half));
      std::vector<PushRow> second(std::make_move_iterator(batch.begin() + half), std::make_move_iterator(batch.end()));
      stack.push_back(std::move(second));
      stack.push_back(std::move(first));
      continue;
    }
    // An empty reply says nothing was refused. A body that did not read (a proxy's page, a reply
    // cut off) or is no object says nothing at all: taking it as acceptance would lose the rows.
    if (!reply->body || !(reply->body_empty || reply->body->is_object())) {
      co_return common::fail(SyncApiError::bad_reply());
    }
    PushResult result = read_push_result(*reply->body);

    // Indexed by position in `batch`, not in the list the caller passed. If an index comes twice
    // the later reason holds, and an index outside the batch matches no row.
    std::map<std::int64_t, std::string> reasons;
    for (auto& [index, reason] : result.rejected) reasons[index] = std::move(reason);
    std::set<Key> merged;
    for (const auto& row : result.merged) merged.emplace(row.kind, row.id);

    PushResultWrite write;
    std::uint64_t accepted = 0;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PushRow& row = batch[i];
      if (const auto refused = reasons.find(static_cast<std::int64_t>(i)); refused != reasons.end()) {
        if (refused->second == reason_blob_missing) {
          // The reply names only the row and not which blob is missing, so all of its blobs are
          // listed.
          for (const auto& blob : row.blobs) {
            write.forget_shas.push_back(blob.sha());
            if (const auto* file = std::get_if<FileBlob>(&blob.blob)) {
              write.file_refs.push_back(FileRefKey{std::string(syncformat::file_store_name(file->store)), file->path});
            }
          }
        }
        write.refusals.push_back(Refusal{row.kind, row.id, refused->second});
        continue;
      }
      ++accepted;
      Key key{row.kind, row.id};
      // A row that came back merged now has other content at the backend, so the hash of what was
      // sent is not recorded for it. It still counts as accepted, and the backend's version is
      // applied below.
      if (!merged.contains(key)) write.pushed.push_back(PushedHash{row.kind, row.id, row.hash});
      if (pictures_later.contains(key)) write.pictures_later.emplace_back(std::move(key));
    }
    const std::int64_t at = now();
    // One time serves all rows of the batch; the delay depends on whether the blob quota was hit
    // during this pass.
    const std::int64_t pictures_at = at + (stats.blob_quota_hit ? pictures_quota_retry_ms : pictures_retry_ms);
    // Written before the merged rows are applied, so the refusals and hashes are kept even if
    // applying fails.
    auto recording = engine_db_call(runtime, ctx.db, [write = std::move(write), at, pictures_at](Connection& c) {
      return push_result_job(c, write, at, pictures_at);
    });
    if (auto r = co_await std::move(recording); !r) co_return common::fail(std::move(r.error()));
    stats.pushed += accepted;

    if (!result.merged.empty()) {
      auto applying = apply_pulled_rows(ctx, std::move(result.merged));
      if (auto r = co_await std::move(applying); !r) co_return common::fail(std::move(r.error()));
    }
    if (result.merged_truncated) stats.pull_again = true;
    // Comes last, so a failure above leaves the cursor where it was and a later pull can bring the
    // rows again. The cursor sent with this batch goes along as the expected value, tying the move
    // to the position the reply was made for.
    if (result.cursor) {
      auto advancing = engine_db_call(runtime, ctx.db, [expected = *cursor, next = *result.cursor](Connection& c) {
        return advance_pull_cursor_if(c, expected, next);
      });
      if (auto r = co_await std::move(advancing); !r) co_return common::fail(std::move(r.error()));
    }
  }
  co_return common::Result<void, SyncApiError>{};
}

}  // namespace telv::sync
