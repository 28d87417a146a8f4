/*
 * Brings blobs to the backend and sends just those it doesn't report as present. ensure_blobs
 * drops the ids already recorded in premium_known_blobs, asks the backend about the rest in chunks
 * and records what it names; what remains goes one at a time through blobs_upload, which asks for
 * an address, PUTs the bytes there and confirms. A blob that can't go is noted in the returned
 * map, true when refused and false when it may be tried later. Any other error ends the run, but
 * the ids recorded until then stay in the database.
 */
#include "sync/blob_upload.h"

#include "store/db_call.h"
#include "store/sync_bookkeeping.h"
#include "sync/engine_client.h"
#include "sync/engine_store.h"
#include "syncformat/blob_refs.h"

#include <algorithm>
#include <cctype>

namespace telv::sync {

using store::Connection;
using store::StoreError;
using syncformat::Json;

namespace {

// Header names are case-insensitive. The sizes are compared first because std::equal reads `want`
// for as long as `name` goes on, and the cast is needed because tolower is undefined for negative
// char values.
bool is_content_length(std::string_view name) {
  constexpr std::string_view want = "content-length";
  return name.size() == want.size() && std::equal(name.begin(), name.end(), want.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// Gives the confirm step the same classification as the request for the address: a 409 there is
// "later", not an error.
common::Result<UploadOutcome, SyncApiError> uploaded_or(common::Result<EngineReply, SyncApiError> reply) {
  if (!reply) return upload_failure_outcome(std::move(reply.error()));
  return UploadOutcome::uploaded;
}

}  // namespace

std::optional<std::string> json_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

// Separates failures that concern one blob, which become an outcome, from those that should stop
// the caller, which are passed on unchanged. Anything that isn't an http failure belongs to the
// second group.
common::Result<UploadOutcome, SyncApiError> upload_failure_outcome(SyncApiError failure) {
  if (failure.kind != SyncApiError::Kind::http) return common::fail(std::move(failure));
  const auto& code = failure.http.code;
  switch (failure.http.status) {
    case 400:
      if (code == "unsupported_content_type") return UploadOutcome::refused;
      break;
    case 404:
    case 409:
    case 422: return UploadOutcome::later;
    case 413: return UploadOutcome::refused;
    case 429:
      // A 429 means quota only with one of these codes; any other 429 leaves the switch and is
      // returned as a failure, which ends ensure_blobs instead of marking a single blob.
      if (code == "quota_exceeded" || code == "too_many_blobs") return UploadOutcome::quota;
      break;
    default: break;
  }
  return common::fail(std::move(failure));
}

common::HttpRequest blob_put_request(const std::string& url, const Json& headers, common::ByteView bytes) {
  common::HttpRequest req;
  req.method = "PUT";
  req.url = url;
  if (headers.is_object()) {
    for (const auto& [name, value] : headers.items()) {
      // Values that aren't strings are skipped, and so is any content length, so the request
      // doesn't carry a length dictated by the reply.
      if (!value.is_string() || is_content_length(name)) continue;
      req.headers.push_back({name, value.get<std::string>()});
    }
  }
  req.body = std::string(common::as_text(bytes));
  return req;
}

// `bytes` is a view and `sha` a reference, so the caller must keep what they refer to alive until
// this coroutine has finished.
asio::awaitable<common::Result<UploadOutcome, SyncApiError>> blobs_upload(common::ByteView bytes,
                                                                          const SyncEngineContext& ctx,
                                                                          const std::string& sha,
                                                                          const std::string& content_type) {
  account::AccountCore& core = *ctx.account;
  Json ask = Json::object();
  ask["sha256"] = sha;
  ask["size_bytes"] = static_cast<std::uint64_t>(bytes.size());
  ask["content_type"] = content_type;
  auto asking = engine_post(core, ctx.http, "/v1/premium-blobs-upload", std::move(ask));
  auto reply = co_await std::move(asking);
  if (!reply) co_return upload_failure_outcome(std::move(reply.error()));
  if (!reply->body || !reply->body->is_object()) co_return common::fail(SyncApiError::bad_reply());
  const Json& body = *reply->body;

  // The key is checked first because operator[] on a const object requires it to exist.
  const auto status = body.contains("status") ? json_string(body["status"]) : std::nullopt;
  // The backend already holds the blob, so both the PUT and the confirm are skipped.
  if (status == "exists") co_return UploadOutcome::uploaded;
  const auto url = body.contains("url") ? json_string(body["url"]) : std::nullopt;
  // Only a TLS address may receive the bytes; anything else is a reply this engine will not follow.
  if (!url || url->size() < 8 || !url->starts_with("https://")) co_return common::fail(SyncApiError::bad_reply());

  const Json headers = body.contains("headers") ? body["headers"] : Json();
  const common::HttpRequest put = blob_put_request(*url, headers, bytes);
  const common::HttpClient& http = *ctx.http.http;
  auto sent = co_await core.runtime.spawn_blocking([&http, &put] { return http.send(put); });
  if (!sent) co_return common::fail(SyncApiError::offline());

  const std::uint16_t put_status = sent->status;
  if (put_status >= 200 && put_status <= 299) {
    auto confirming = engine_post(core, ctx.http, "/v1/premium-blobs-confirm", Json{{"sha256", sha}});
    co_return uploaded_or(co_await std::move(confirming));
  }
  // Storage turning down this one request, say with 403, puts off just this blob; 503 becomes an
  // http failure that stops the whole run. A 2xx has already returned above.
  if (put_status < 500) co_return UploadOutcome::later;
  co_return common::fail(SyncApiError::http_failure(HttpFailure{put_status, "blob_put_failed", std::nullopt, std::nullopt}));
}

common::Result<std::set<std::string>, StoreError> known_blobs_lookup_job(Connection& conn,
                                                                         const std::vector<std::string>& shas) {
  std::set<std::string> known;
  for (const auto& sha : shas) {
    // Selects a constant because the row's existence is the whole answer: a step that yields a row
    // means the sha is known.
    auto stmt = TELV_TRY(conn.prepare_cached("SELECT 1 FROM premium_known_blobs WHERE sha = ?1"));
    stmt.bind(1, sha);
    if (TELV_TRY(stmt.step())) known.insert(sha);
  }
  return known;
}

common::Result<void, StoreError> present_blobs_job(Connection& conn, const std::vector<std::string>& shas) {
  return store::write_job([&](Connection& c) -> common::Result<void, StoreError> {
    for (const auto& sha : shas) {
      // A sha recorded earlier is ignored, so a reply that names known blobs again doesn't fail
      // the job.
      auto stmt = TELV_TRY(c.prepare_cached("INSERT OR IGNORE INTO premium_known_blobs (sha) VALUES (?1)"));
      TELV_TRY(stmt.bind(1, sha).run());
    }
    return {};
  })(conn);
}

common::Result<void, StoreError> uploaded_blob_job(Connection& conn, const std::string& sha) {
  return store::write_job([&](Connection& c) { return store::known_blob_insert_job(c, sha); })(conn);
}

asio::awaitable<common::Result<UploadFailures, SyncApiError>> ensure_blobs(const BlobTable& blobs,
                                                                           const SyncEngineContext& ctx,
                                                                           SyncPassStats& stats) {
  platform::Runtime& runtime = ctx.account->runtime;
  std::vector<std::string> candidates;
  candidates.reserve(blobs.size());
  for (const auto& [sha, blob] : blobs) candidates.push_back(sha);

  // The job gets its own copy of the list, while the original is trimmed below once the answer is
  // in.
  auto looking = engine_db_call(runtime, ctx.db, [candidates](Connection& c) { return known_blobs_lookup_job(c, candidates); });
  auto known = co_await std::move(looking);
  if (!known) co_return common::fail(std::move(known.error()));
  std::erase_if(candidates, [&](const std::string& sha) { return known->contains(sha); });

  std::vector<std::string> missing;
  // With a chunk size of n, 2n + 1 candidates make three requests, the last with one sha; no
  // candidates make none.
  for (std::size_t at = 0; at < candidates.size(); at += presence_chunk) {
    const auto first = candidates.begin() + static_cast<std::ptrdiff_t>(at);
    const std::vector<std::string> chunk(first, first + static_cast<std::ptrdiff_t>(
                                                            std::min(presence_chunk, candidates.size() - at)));
    auto asking = engine_post(*ctx.account, ctx.http, "/v1/premium-blobs-has", Json{{"sha256s", chunk}});
    auto reply = co_await std::move(asking);
    if (!reply) co_return common::fail(std::move(reply.error()));

    std::vector<std::string> present;
    // Serves twice: it keeps repeated ids out of `present`, and afterwards tells which of the
    // chunk were not named.
    std::set<std::string> seen;
    // A reply without a usable "present" array leaves `seen` empty, so the whole chunk is treated
    // as missing. That costs extra upload requests, which the backend can still answer with
    // "exists".
    if (reply->body && reply->body->is_object()) {
      const auto it = reply->body->find("present");
      if (it != reply->body->end() && it->is_array()) {
        for (const auto& element : *it) {
          // Every sha the server names is one it holds, asked about or not.
          if (auto sha = json_string(element); sha && seen.insert(*sha).second) present.push_back(std::move(*sha));
        }
      }
    }
    // Recorded chunk by chunk, so an error in a later chunk doesn't lose what this one learned.
    auto recording = engine_db_call(runtime, ctx.db, [present](Connection& c) { return present_blobs_job(c, present); });
    if (auto r = co_await std::move(recording); !r) co_return common::fail(std::move(r.error()));
    for (const auto& sha : chunk) {
      if (!seen.contains(sha)) missing.push_back(sha);
    }
  }

  UploadFailures failures;
  for (const auto& sha : missing) {
    // Can't throw: `missing` holds ids from `candidates`, which were copied from the keys of this
    // table.
    const PushBlob& blob = blobs.at(sha);
    // Owns a file's content while `bytes` points into it, so it is declared outside the branch and
    // outlasts the upload. A text blob is viewed in place, which requires the table to outlive
    // this coroutine.
    common::Bytes file_bytes;
    common::ByteView bytes;
    std::string content_type;
    if (const auto* text = std::get_if<TextBlob>(&blob.blob)) {
      bytes = common::as_bytes(text->body);
      content_type = "text/plain";
    } else {
      const auto& file = std::get<FileBlob>(blob.blob);
      std::optional<common::Bytes> read;
      // Without a picture reader `read` stays empty and the file waits like one that is gone.
      if (ctx.pictures) read = (*ctx.pictures)(syncformat::file_store_name(file.store), file.path);
      // A file gone or changed since its row named it waits: its bytes are never sent under an old name.
      if (!read || syncformat::sha256_hex(common::ByteView(*read)) != sha) {
        failures[sha] = false;
        continue;
      }
      file_bytes = std::move(*read);
      bytes = common::ByteView(file_bytes);
      content_type = syncformat::mime_for_name(file.path);
    }

    auto uploading = blobs_upload(bytes, ctx, sha, content_type);
    auto outcome = co_await std::move(uploading);
    // Gives up the failures gathered so far along with the blobs still to come.
    if (!outcome) co_return common::fail(std::move(outcome.error()));
    switch (*outcome) {
      case UploadOutcome::uploaded: {
        // Stored right after its upload, so a later error doesn't make the next run ask about this
        // blob again.
        auto recording = engine_db_call(runtime, ctx.db, [sha](Connection& c) { return uploaded_blob_job(c, sha); });
        if (auto r = co_await std::move(recording); !r) co_return common::fail(std::move(r.error()));
        break;
      }
      case UploadOutcome::refused: failures[sha] = true; break;
      case UploadOutcome::quota:
        // The loop goes on with the remaining blobs; the flag tells the owner of the stats that
        // the limit was met.
        stats.blob_quota_hit = true;
        failures[sha] = false;
        break;
      case UploadOutcome::later: failures[sha] = false; break;
    }
  }
  co_return failures;
}

}  // namespace telv::sync
