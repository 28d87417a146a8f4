/*
 * Reads an account's sealed pictures for the web view and takes in new ones, working on the files
 * and on their rows in the account's database. A request path is split into store and name, the
 * file is opened on the blocking pool with the account's key, and a file that is there but doesn't
 * open has its row requeued before the request is answered as not found. Registration obtains the
 * key and the database first, then seals the file and last records the digest and size of the
 * plain bytes.
 */
#include "sync/blob_responder.h"

#include "account/account_core.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "sync/pass_context.h"
#include "sync/picture_files.h"
#include "sync/picture_refs.h"
#include "syncformat/blob_refs.h"

#include <array>
#include <filesystem>
#include <system_error>
#include <utility>

namespace telv::sync {
namespace {

// What reading a requested picture found.
struct PictureRead {
  // Empty both when there is no file and when it could not be opened; `exists` tells the two
  // apart.
  std::optional<common::Bytes> bytes;
  bool exists = false;  // a file is there, whether or not it opened
};

asio::awaitable<std::optional<platform::SchemeResponse>> find_blob(const store::Slot& slot, platform::Runtime& runtime,
                                                                   const std::string& path) {
  // Taken once for the whole request, so that the account, the key and the database all come from
  // the same slot content.
  const auto content = slot.get();
  if (!content || !content->account || !content->store_cache || !content->secrets) co_return std::nullopt;
  // Only the first slash splits: "a/b/c.jpg" gives the store "a" and the name "b/c.jpg". A path
  // without a slash is not found.
  const auto slash = path.find('/');
  if (slash == std::string::npos) co_return std::nullopt;
  std::string store = path.substr(0, slash);
  std::string name = path.substr(slash + 1);
  auto snapshot = account::account_status_snapshot(*content->account);
  const account::AccountStatus status = co_await std::move(snapshot);
  if (!status.user) co_return std::nullopt;
  const std::string user_id = status.user->id;

  // The key comes from the secret store and the picture from disk: one trip to the blocking pool.
  auto reading = runtime.spawn_blocking([content, user_id, store, name]() -> std::optional<PictureRead> {
    // An empty result from this task means that there is no picture store for the user or that the
    // name was rejected; neither leads to a requeue. A PictureRead without bytes is the case that
    // can.
    const auto pictures = account_picture_store(*content, user_id);
    if (!pictures) return std::nullopt;
    const auto file = picture_file_path(pictures->dir, store, name);
    if (!file) return std::nullopt;
    PictureRead read;
    read.bytes = read_picture_file(pictures->dir, pictures->key, store, name);
    if (!read.bytes) {
      std::error_code ec;
      // The overload with an error code reports failure as false instead of throwing, so a file
      // that can't be examined counts as absent.
      read.exists = std::filesystem::exists(*file, ec);
    }
    return read;
  });
  const std::optional<PictureRead> read = co_await std::move(reading);
  if (!read) co_return std::nullopt;
  if (read->bytes) {
    platform::SchemeResponse r;
    r.status = 200;
    r.content_type = std::string(blob_content_type(name));
    // The opened picture must not be kept in the web view's cache, and the type chosen from the
    // extension must not be replaced by one guessed from the content.
    r.headers.emplace_back("Cache-Control", "no-store");
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    r.body.assign(reinterpret_cast<const char*>(read->bytes->data()), read->bytes->size());
    co_return r;
  }
  if (read->exists) {
    // Damaged, or sealed with another key: the next picture sync compares it and fetches again.
    auto acquiring = store::acquire_account_store(*content->store_cache, runtime, user_id);
    std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
    if (db) {
      // Awaited so that the requeue has been tried before the reply goes out; its result is
      // dropped because the reply is not found either way.
      auto requeue = runtime.spawn_blocking([db, store, name] {
        return store::db_call_blocking(db, [&](store::Connection& c) { return picture_ref_requeue_job(c, store, name); })
            .has_value();
      });
      (void)co_await std::move(requeue);
    }
  }
  co_return std::nullopt;
}

// Changes A to Z alone, without regard to the locale; other bytes pass through as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string_view blob_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // "x.tar.PNG" yields "png". A name without a dot is compared whole, so "pdf" by itself gets
  // application/pdf.
  const std::string ext = ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kTypes{{
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"png", "image/png"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"heic", "image/heic"},
      {"pdf", "application/pdf"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "application/octet-stream";
}

platform::SchemeResponse blob_not_found() { return platform::SchemeResponse{404, {}, {}, {}}; }

asio::awaitable<void> serve_blob_request(const store::Slot& slot, platform::Runtime& runtime, std::string path,
                                         platform::SchemeResponder responder) {
  // Declared outside the try so that the responder runs after it: an exception thrown by the
  // responder is then not caught here and can't lead to a second answer.
  std::optional<platform::SchemeResponse> found;
  try {
    auto finding = find_blob(slot, runtime, path);
    found = co_await std::move(finding);
  } catch (const std::exception&) {
    // A failed task is a missing picture like any other.
    found.reset();
  }
  responder(found ? std::move(*found) : blob_not_found());
}

asio::awaitable<std::optional<std::string>> register_picture_file(std::shared_ptr<const store::SlotContent> unlocked,
                                                                  platform::Runtime& runtime, std::string user_id,
                                                                  std::string store, std::string path,
                                                                  common::Bytes bytes) {
  if (!unlocked || !unlocked->store_cache) co_return std::nullopt;
  // Key and database are both obtained before anything is written, so a locked or unknown account
  // leaves no file behind.
  auto keying = runtime.spawn_blocking([unlocked, user_id] { return account_picture_store(*unlocked, user_id); });
  std::optional<AccountPictureStore> pictures = co_await std::move(keying);
  if (!pictures) co_return std::nullopt;
  auto acquiring = store::acquire_account_store(*unlocked->store_cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return std::nullopt;
  auto writing = runtime.spawn_blocking([db, pictures = std::move(*pictures), store = std::move(store),
                                         path = std::move(path), bytes = std::move(bytes)]() -> std::optional<std::string> {
    const auto local = picture_file_path(pictures.dir, store, path);
    // The file goes before its row: if the write fails, the database is not told of a digest that
    // has no file.
    if (!local || !write_picture_file(*local, pictures.key, common::ByteView(bytes))) return std::nullopt;
    // Taken over the plain bytes, not the sealed file, since this digest is the blob's id and is
    // what a download is compared with.
    std::string sha = syncformat::sha256_hex(common::ByteView(bytes));
    const auto size = static_cast<std::int64_t>(bytes.size());
    auto recorded = store::db_call_blocking(
        db, [&](store::Connection& c) { return picture_ref_upsert_job(c, store, path, sha, size); });
    if (!recorded) return std::nullopt;
    return sha;
  });
  co_return co_await std::move(writing);
}

}  // namespace telv::sync
