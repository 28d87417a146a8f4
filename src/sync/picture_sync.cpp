/*
 * Turns a page of due picture references into sealed files and recorded outcomes. `sync_pictures`
 * splits the page into chunks, and for each reference `fetch_picture` first checks the file on
 * disk, then streams the blob into a `StreamTarget` and commits that as its last step. The
 * outcomes of a chunk meet in shared slots, are counted into the result and handed to the store
 * before a rate limit or a lost connection can end the run. Reading, committing and database work
 * run outside the coroutine, so copies and shared pointers carry the state across.
 */
#include "sync/picture_sync.h"

#include "content/bounded_tasks.h"
#include "sync/blob_download.h"
#include "sync/engine_store.h"
#include "sync/picture_files.h"
#include "syncformat/blob_refs.h"
#include "vault/sealed_file.h"

#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>

#include <algorithm>
#include <mutex>
#include <vector>

namespace telv::sync {
namespace {

using Kind = PictureOutcome::Kind;

// The sealed file a download streams into, opened at its first byte (or at the commit of an
// empty body), so that a refused or failed GET leaves nothing behind. Used on one blocking
// thread at a time.
struct StreamTarget {
  std::filesystem::path path;
  common::Key32 key;
  std::optional<vault::SealedFileWriter> writer;
  // Once true it stays true: `commit` then refuses, and `fetch_picture` reads it to tell a local
  // write fault from a failed request.
  bool failed = false;

  bool open() {
    if (writer || failed) return writer.has_value();
    remove_picture_leftovers(path);
    const common::AesGcm cipher(key);
    auto created = vault::SealedFileWriter::create(cipher, path);
    if (created) writer.emplace(std::move(*created));
    failed = !created;
    return writer.has_value();
  }
  bool write(std::string_view piece) {
    if (open() && writer->write(common::as_bytes(piece))) return true;
    failed = true;
    return false;
  }
  // Testing `failed` first keeps a body that lost a piece from being committed.
  bool commit() { return !failed && open() && writer->commit().has_value(); }
};

}  // namespace

asio::awaitable<PictureOutcome> fetch_picture(std::filesystem::path dir, std::string store, std::string path,
                                              std::string sha, common::Key32 key, EngineHttpClient http,
                                              std::shared_ptr<account::AccountCore> account) {
  PictureOutcome out;
  out.store = std::move(store);
  out.path = std::move(path);
  out.sha = std::move(sha);
  const auto local = picture_file_path(dir, out.store, out.path);
  if (!local) {
    out.kind = Kind::bad_name;
    co_return out;
  }
  platform::Runtime& runtime = account->runtime;
  // The digest is taken over the decrypted bytes, not over the sealed file. A file that cannot be
  // opened and one with other content both give nothing here, and both lead to a download.
  auto reading = runtime.spawn_blocking([file = *local, key, sha = out.sha]() -> std::optional<std::uint64_t> {
    auto plain = vault::vault_read_sealed(common::AesGcm(key), file);
    if (!plain || syncformat::sha256_hex(common::ByteView(*plain)) != sha) return std::nullopt;
    return plain->size();
  });
  if (const auto size = co_await std::move(reading)) {
    out.kind = Kind::present;
    out.size = *size;
    co_return out;
  }

  // Shared because the download's callback and the commit job hold it as well as this coroutine.
  auto target = std::make_shared<StreamTarget>();
  target->path = *local;
  target->key = key;
  auto downloading = blobs_download_streamed(out.sha, http, *account, [target](std::string_view piece) {
    return target->write(piece);
  });
  auto fetched = co_await std::move(downloading);
  // Tested before the download's own result, so a piece that could not be written is reported as
  // `failed` even if the download calls it something else, such as offline.
  if (target->failed) {
    out.kind = Kind::failed;
    co_return out;
  }
  if (!fetched) {
    const SyncApiError& e = fetched.error();
    if (e.kind == SyncApiError::Kind::offline) {
      out.kind = Kind::offline;
    } else if (e.kind == SyncApiError::Kind::http && e.http.status == 429) {
      out.kind = Kind::rate_limited;
      out.retry_after_secs = e.http.retry_after_secs;
    } else {
      out.kind = Kind::failed;
    }
    co_return out;
  }
  switch (fetched->kind) {
    case BlobFetch::Kind::missing: out.kind = Kind::missing; co_return out;
    case BlobFetch::Kind::unavailable: out.kind = Kind::unavailable; co_return out;
    case BlobFetch::Kind::bytes: break;
  }
  auto committing = runtime.spawn_blocking([target] { return target->commit(); });
  const bool committed = co_await std::move(committing);
  out.kind = committed ? Kind::present : Kind::failed;
  out.size = fetched->size;
  co_return out;
}

asio::awaitable<PictureSyncResult> sync_pictures(PictureSyncRequest request) {
  PictureSyncResult result;
  account::AccountCore& account = *request.account;
  platform::Runtime& runtime = account.runtime;

  auto due_job = [resume = request.resume, limit = request.page_limit, now = unix_now_ms(account.clock)](
                     store::Connection& c) { return picture_refs_due_job(c, resume, limit, now); };
  auto paging = engine_db_call(runtime, request.db, std::move(due_job));
  auto page = co_await std::move(paging);
  if (!page) co_return result;

  int offline_chunks = 0;
  // A page of 20 gives chunks starting at 0, 8 and 16, the last with `n` = 4.
  for (std::size_t start = 0; start < page->size(); start += picture_chunk) {
    // The account is looked at again before each chunk, so after a change of user at most the
    // chunk already running is finished.
    auto snapshotting = account::account_status_snapshot(account);
    const account::AccountStatus status = co_await std::move(snapshotting);
    if (!status.user || status.user->id != request.user_id) {
      result.account_changed = true;
      break;
    }
    const std::size_t n = std::min(picture_chunk, page->size() - start);
    // One slot per index: each fetch writes only its own, so the vector needs no lock and keeps
    // the page's order. A slot left empty marks a fetch that threw.
    auto slots = std::make_shared<std::vector<std::optional<PictureOutcome>>>(n);
    auto work = [&, slots, start](std::size_t i) -> asio::awaitable<void> {
      const DuePicture& ref = (*page)[start + i];
      try {
        auto fetching = fetch_picture(request.dir, ref.store, ref.path, ref.sha, request.key, request.http, request.account);
        (*slots)[i] = co_await std::move(fetching);
      } catch (const std::exception&) {
        // A fetch that ended abnormally has no outcome; its reference stays due.
      }
    };
    auto chunk = content::run_bounded(picture_chunk, n, std::move(work));
    co_await std::move(chunk);

    std::vector<PictureOutcome> outcomes;
    for (auto& s : *slots) {
      if (s) outcomes.push_back(std::move(*s));
    }
    bool rate_limited = false;
    bool all_offline = true;
    for (const auto& o : outcomes) {
      if (o.kind != Kind::offline) all_offline = false;
      switch (o.kind) {
        case Kind::present: ++result.present; break;
        case Kind::bad_name: ++result.dropped; break;
        default: ++result.failed; break;
      }
      if (o.kind == Kind::rate_limited) {
        rate_limited = true;
        // The longest wait in the chunk wins. With one reply asking for 30 seconds and another
        // naming none, the default of 60 is kept.
        const std::uint64_t secs = o.retry_after_secs.value_or(picture_default_retry_secs);
        result.retry_after_secs = std::max(result.retry_after_secs.value_or(0), secs);
      }
    }
    // A rate-limited chunk moves neither the position nor the count, so the next run can take it
    // again. If the second full chunk is refused, `processed` stays 8 and `resume` stays at the
    // eighth picture.
    if (!rate_limited) {
      const DuePicture& last = (*page)[start + n - 1];
      result.resume = PicturePosition{last.store, last.path};
      result.processed += n;
    }
    // Runs for a rate-limited chunk too, since the loop is left only further down.
    auto recording = engine_db_call(runtime, request.db,
                                    [outcomes = std::move(outcomes), now = unix_now_ms(account.clock)](store::Connection& c) {
                                      return picture_ref_backoff_job(c, outcomes, now);
                                    });
    (void)co_await std::move(recording);
    if (request.progress) request.progress(result.processed);
    if (rate_limited) break;
    // One chunk with any other outcome starts the count again, so a single offline chunk between
    // good ones does not stop the run.
    offline_chunks = all_offline ? offline_chunks + 1 : 0;
    if (offline_chunks >= 2) {
      result.offline = true;
      break;
    }
    if (request.pause && request.timer != nullptr) {
      co_await request.timer->sleep(*request.pause);
    } else if (request.pause) {
      asio::steady_timer timer(co_await asio::this_coro::executor, *request.pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
  }
  co_return result;
}

}  // namespace telv::sync
