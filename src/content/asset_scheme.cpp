/*
 * Answers requests for exam pictures, given as an exam code and a file name, with decrypted bytes
 * from disk. serve_asset_request runs find_asset, which goes from the path to the signed-in user,
 * that user's database, the installed version, the vault key and at last the file. Each step needs
 * the one before it, and an empty result at any of them ends the search. The caller then sends the
 * same 404 whatever the reason was.
 */
#include "content/asset_scheme.h"

#include "account/account_core.h"
#include "content/content_paths.h"
#include "content/content_store.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "vault/sealed_file.h"

#include <array>
#include <utility>

namespace telv::content {
namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The request's exam code and file name, when both are safe and the name is no document.
std::optional<std::pair<std::string, std::string>> split_asset_path(std::string_view path) {
  // Splits at the first slash. A later one stays in the name and is left to the component check.
  const auto slash = path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const auto code = path.substr(0, slash);
  const auto name = path.substr(slash + 1);
  // Both parts are checked here because they are later joined into file paths.
  if (!is_safe_path_component(code) || !is_safe_path_component(name) || name.ends_with(".json")) return std::nullopt;
  return std::pair{std::string(code), std::string(name)};
}

// Everything up to the picture's bytes; none for every failure.
asio::awaitable<std::optional<platform::SchemeResponse>> find_asset(const store::Slot& slot, platform::Runtime& runtime,
                                                                   std::string path) {
  const auto content = slot.get();
  // Tests every pointer used further down, so a request that arrives before the content is set up
  // ends as not found.
  if (!content || !content->secrets || !content->content || !content->account || !content->store_cache) co_return std::nullopt;
  auto parts = split_asset_path(path);
  if (!parts) co_return std::nullopt;
  auto snapshot = account::account_status_snapshot(*content->account);
  const account::AccountStatus status = co_await std::move(snapshot);
  // The user's id selects the database, so without a signed-in user there is no place to look up
  // the version.
  if (!status.user) co_return std::nullopt;
  auto acquiring = store::acquire_account_store(*content->store_cache, runtime, status.user->id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return std::nullopt;
  // The version lookup waits on the account's worker and the key and the picture are file
  // reads: all three run in one trip to the blocking pool, in this order.
  std::shared_ptr<ContentStore> store = content->content;
  // The lambda runs on another thread, so it holds its own shared pointers and copies of the
  // strings. The inner lambda may take the code by reference because its result is waited for
  // right there.
  auto read = runtime.spawn_blocking([db, store, code = parts->first, name = parts->second]() -> std::optional<common::Bytes> {
    auto version = store::db_call_blocking(db, [&code](store::Connection& conn) { return installed_version_job(conn, code); });
    // The outer test is for a database error, the inner one for an exam with no installed version.
    if (!version || !*version) return std::nullopt;
    auto key = load_vault_key(*store);
    if (!key) return std::nullopt;
    return asset_read_image(version_dir(store->root(), code, **version) / name, store->root(), code, name, *key);
  });
  auto bytes = co_await std::move(read);
  if (!bytes) co_return std::nullopt;
  platform::SchemeResponse r;
  r.status = 200;
  r.content_type = std::string(asset_content_type(parts->second));
  // Tells caches not to keep the decrypted picture.
  r.headers.emplace_back("Cache-Control", "no-store");
  // The explicit length keeps zero bytes, which are common in picture data.
  r.body.assign(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  co_return r;
}

}  // namespace

std::string_view asset_content_type(std::string_view file_name) {
  const auto dot = file_name.rfind('.');
  // A name without a dot is taken as the extension itself, so "png" gives image/png. Only the part
  // after the last dot counts, in either case: "a.b.PNG" is a png too.
  const std::string ext = ascii_lower(dot == std::string_view::npos ? file_name : file_name.substr(dot + 1));
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kTypes{{
      {"png", "image/png"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},
      {"webp", "image/webp"},
      {"svg", "image/svg+xml"},
  }};
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  // Reached for every other extension. The type comes from the name alone and the bytes are not
  // looked at.
  return "application/octet-stream";
}

common::Result<std::optional<std::int64_t>, store::StoreError> installed_version_job(store::Connection& conn,
                                                                                    std::string_view exam_code) {
  // A row whose version is 0 or less counts as not installed.
  auto st = conn.prepare("SELECT version FROM bundles_imported WHERE exam_code = ?1 AND version > 0");
  if (!st) return common::fail(std::move(st.error()));
  st->bind(1, exam_code);
  auto row = st->step();
  if (!row) return common::fail(std::move(row.error()));
  // No row is a successful answer with an empty value, kept apart from the error returns around
  // it.
  if (!*row) return std::optional<std::int64_t>();
  auto v = st->column_int64(0);
  if (!v) return common::fail(std::move(v.error()));
  return std::optional<std::int64_t>(*v);
}

// Looks for the picture in the bundle first and among the handouts second, with the same key. Any
// failure of the first read leads to the second, and only when both fail, or no handout path can
// be formed, is the result empty.
std::optional<common::Bytes> asset_read_image(const std::filesystem::path& bundle_path,
                                              const std::filesystem::path& root, std::string_view exam_code,
                                              std::string_view file_name, common::Key32 key) {
  const common::AesGcm cipher(key);
  // The cipher must be built before this wipe, which clears the function's own copy of the key.
  key.wipe();
  if (auto bytes = vault::vault_read_sealed(cipher, bundle_path)) return std::move(*bytes);
  const auto handout = handout_image_path(root, exam_code, file_name);
  if (!handout) return std::nullopt;
  auto bytes = vault::vault_read_sealed(cipher, *handout);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

platform::SchemeResponse asset_not_found() { return platform::SchemeResponse{404, {}, {}, {}}; }

// slot and runtime are references used across suspensions, so both must outlive this coroutine.
// The path and the responder are held by value.
asio::awaitable<void> serve_asset_request(const store::Slot& slot, platform::Runtime& runtime, std::string path,
                                          platform::SchemeResponder responder) {
  std::optional<platform::SchemeResponse> found;
  try {
    auto finding = find_asset(slot, runtime, std::move(path));
    found = co_await std::move(finding);
  } catch (const std::exception&) {
    // A failed task is a missing picture like any other.
    found.reset();
  }
  // The responder is called outside the try block, so an exception it throws does not lead to a
  // second response.
  responder(found ? std::move(*found) : asset_not_found());
}

}  // namespace telv::content
