#include "content/bundle_download.h"

#include "account/backend_client.h"
#include "content/content_tasks.h"
#include "content/signed_get.h"
#include "content/versions_in_use.h"
#include "store/db_call.h"

#include <chrono>
#include <cstdio>

namespace telv::content {

using account::Json;

namespace {

constexpr std::chrono::milliseconds kBundleTimeout{600'000};

// The signed URL is fetched without any backend header: it carries its own authorisation.
common::Result<common::Bytes, BundleApiError> fetch_bundle(const common::HttpClient& http, const std::string& url) {
  SignedGet got = signed_get(http, url, kBundleTimeout, kMaxDownloadBytes);
  switch (got.kind) {
    case SignedGet::Kind::fetched: return std::move(got.body);
    case SignedGet::Kind::too_large: return common::fail(BundleApiError::too_large());
    case SignedGet::Kind::refused: return common::fail(BundleApiError::with_code("http_" + std::to_string(got.status)));
    case SignedGet::Kind::transport: break;
  }
  return common::fail(BundleApiError::offline());
}

// A ticket text read after the download; absent or not a string is "malformed".
std::optional<std::string> ticket_string_field(const Json& ticket, std::string_view key) {
  return account::json_get_string(ticket, key);
}

// One line per failed install: the exam, the step and the cause. Causes are the install's own
// texts (a system or database error, a code) and never hold a key or a signed URL.
// The exam code comes from the catalogue: control bytes would break the line, so they are shown
// as "?".
void log_install_failure(std::string_view code, std::int64_t version, std::string_view step, std::string_view cause) {
  const auto printable = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    }
    return out;
  };
  const std::string line = "[telv-content] install of " + printable(code) + " v" + std::to_string(version) +
                           " failed at " + std::string(step) + ": " + printable(cause.empty() ? "refused" : cause);
  std::fprintf(stderr, "%s\n", line.c_str());
}

}  // namespace

asio::awaitable<common::Result<DownloadedBundle, BundleApiError>> request_bundle_download(
    account::AccountCore& core, std::string exam_code, std::int64_t requested_version) {
  auto token = co_await account::account_access_token(core);
  if (!token) co_return common::fail(bundle_api_error_from(token.error()));
  const auto device = co_await account::account_device_id(core);
  Json body;
  body["exam_code"] = exam_code;
  body["requested_version"] = requested_version;
  body["platform"] = "macos";
  auto posting = account::api_post_json(core, "/v1/request-bundle-download", *token, body, device);
  auto reply = co_await std::move(posting);
  if (!reply) co_return common::fail(bundle_api_error_from(reply.error()));
  if (reply->status < 200 || reply->status > 299) {
    co_return common::fail(BundleApiError::with_code(account::backend_error_text(*reply)));
  }
  const Json& ticket = reply->body;
  auto url = account::json_get_string(ticket, "url");
  if (!url || url->size() < 8 || !url->starts_with("https://")) {
    co_return common::fail(BundleApiError::with_code("malformed"));
  }
  const common::HttpClient& http = *core.http;
  auto fetching = core.runtime.spawn_blocking([&http, &url] { return fetch_bundle(http, *url); });
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return common::fail(std::move(fetched.error()));

  DownloadedBundle out;
  out.version = account::json_get_i64(ticket, "version").value_or(requested_version);
  auto checksum = account::json_get_string(ticket, "checksum");
  auto key = ticket_string_field(ticket, "content_key");
  auto nonce = ticket_string_field(ticket, "content_nonce");
  auto tag = ticket_string_field(ticket, "content_tag");
  if (!checksum || !key || !nonce || !tag) co_return common::fail(BundleApiError::with_code("malformed"));
  // Installed versions count from 1: a version 0 would be stored as not installed, and a
  // negative one would name a directory the prune takes for another version.
  if (out.version < 1) co_return common::fail(BundleApiError::with_code("malformed"));
  out.bytes = std::move(*fetched);
  out.checksum = std::move(*checksum);
  out.content_key = std::move(*key);
  out.content_nonce = std::move(*nonce);
  out.content_tag = std::move(*tag);
  co_return out;
}

asio::awaitable<common::Result<InstallOutcome, BundleInstallError>> spawn_bundle_install(
    platform::Runtime& runtime, std::shared_ptr<store::AccountDb> db, InstallRequest request) {
  auto shared = std::make_shared<InstallRequest>(std::move(request));
  auto job = [db = std::move(db), shared] { return run_bundle_install(db, std::move(*shared)); };
  auto running = runtime.spawn_blocking(std::move(job));
  co_return co_await std::move(running);
}

common::Result<InstallOutcome, std::string> exams_import_failed(common::Result<InstallOutcome, BundleInstallError> r) {
  if (!r) return common::fail(std::string("import_failed"));
  return std::move(*r);
}

namespace {
InstallSummary install_summary(std::int64_t version, const InstallOutcome& outcome) {
  return InstallSummary{version, outcome.import.questions, outcome.import.handouts, outcome.import.images,
                        outcome.import.changed_keys.size()};
}

Json summary_json(std::string_view exam_code, const InstallSummary& summary) {
  Json out;
  out["code"] = exam_code;
  out["version"] = summary.version;
  out["questions"] = summary.questions;
  out["handouts"] = summary.handouts;
  out["images"] = summary.images;
  out["changed_keys"] = summary.changed_keys;
  return out;
}
}  // namespace

Json exam_import_summary(std::string_view exam_code, std::int64_t version, const InstallOutcome& outcome) {
  return summary_json(exam_code, install_summary(version, outcome));
}

asio::awaitable<common::Result<Json, std::string>> command_exam_download(ExamCommandDeps deps, std::string code) {
  using Fail = std::string;
  if (!deps.account || !deps.content || !deps.store_cache) co_return common::fail(Fail("keychain_unavailable"));
  const auto status = co_await account::account_status_snapshot(*deps.account);
  if (!status.user) co_return common::fail(Fail("signed_out"));
  const std::string user_id = status.user->id;

  auto fetching = fetch_exam_catalogue(*deps.account);
  auto catalogue = co_await std::move(fetching);
  if (!catalogue) co_return common::fail(bundle_api_error_code(catalogue.error()));
  const ExamCatalogueEntry* entry = nullptr;
  for (const auto& e : *catalogue) {
    if (e.code == code) {
      entry = &e;
      break;
    }
  }
  if (entry == nullptr) co_return common::fail(Fail("not_found"));

  // One download per exam at a time, from the ticket to the prune: otherwise the one that ends
  // last wins even when it is the older version, and the prune takes the newer one away.
  const std::shared_ptr<platform::AsyncMutex> exam_lock = keyed_lock(deps.content->exam_locks(), code);
  platform::AsyncMutex::Guard exam_guard;
  const bool waited = !exam_lock->try_lock();
  if (waited) {
    exam_guard = co_await exam_lock->lock();
  } else {
    exam_guard = platform::AsyncMutex::Guard(exam_lock.get());
  }
  if (waited) {
    // The download this one waited for may have installed as new a version already; that one
    // stays, and this request is answered by it.
    auto acquiring = store::acquire_account_store(*deps.store_cache, *deps.runtime, user_id);
    std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
    if (!db) co_return common::fail(Fail("store_unavailable"));
    auto reading = deps.runtime->spawn_blocking([db, &code] {
      return store::db_call_blocking(db, [&code](store::Connection& c) -> common::Result<std::int64_t, store::StoreError> {
        auto installed = read_installed_versions(c);
        if (!installed) return common::fail(std::move(installed.error()));
        const auto it = installed->find(code);
        return it == installed->end() ? 0 : it->second;
      });
    });
    auto installed = co_await std::move(reading);
    // Only an install this process remembers can answer for itself; otherwise this request
    // installs as one that never waited would.
    const auto last = deps.content->last_install(user_id, code);
    if (installed && *installed >= entry->content_version && last && last->version == *installed) {
      co_return summary_json(code, *last);
    }
  }

  emit_exam_progress(deps.emit, ExamProgress{code, "downloading", 0});
  auto requesting = request_bundle_download(*deps.account, code, entry->content_version);
  auto downloaded = co_await std::move(requesting);
  if (!downloaded) {
    const std::string failed = bundle_api_error_code(downloaded.error());
    log_install_failure(code, entry->content_version, "download", failed);
    co_return common::fail(failed);
  }

  auto loading = deps.runtime->spawn_blocking([store = deps.content] { return load_vault_key(*store); });
  auto key = co_await std::move(loading);
  if (!key) co_return common::fail(Fail(to_code(key.error())));
  // Wiped on every path from here: the request's copy by the job, this one on return.
  struct Wipe {
    common::Key32& k;
    ~Wipe() { k.wipe(); }
  } wipe{*key};

  auto acquiring = store::acquire_account_store(*deps.store_cache, *deps.runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return common::fail(Fail("store_unavailable"));

  const std::int64_t version = downloaded->version;
  InstallRequest request;
  request.emit = deps.emit;
  request.exam_code = code;
  request.version = version;
  request.store_root = deps.content->root();
  request.bundle = std::move(downloaded->bytes);
  request.checksum = std::move(downloaded->checksum);
  request.content_key = std::move(downloaded->content_key);
  request.content_nonce = std::move(downloaded->content_nonce);
  request.content_tag = std::move(downloaded->content_tag);
  request.store_key = *key;
  auto installing = spawn_bundle_install(*deps.runtime, db, std::move(request));
  auto outcome = co_await std::move(installing);
  if (!outcome) log_install_failure(code, version, to_code(outcome.error().kind), outcome.error().message);
  auto installed = exams_import_failed(std::move(outcome));
  if (!installed) co_return common::fail(std::move(installed.error()));

  // The install stands whatever happens to the bookkeeping below.
  const auto handle = versions_in_use_path(deps.content->root(), std::make_shared<const common::AesGcm>(*key));
  const std::filesystem::path root = deps.content->root();
  auto bookkeeping = deps.runtime->spawn_blocking([&] {
    (void)record_version_in_use(handle, user_id, installed->installed);
    const auto keep = versions_in_use_for_exam(handle, user_id, code);
    (void)prune_exam_versions(root, code, version, keep);
  });
  co_await std::move(bookkeeping);
  spawn_exam_content_refresh(*deps.runtime, code, deps.content, deps.store_cache, deps.account);
  const InstallSummary summary = install_summary(version, *installed);
  deps.content->remember_install(user_id, code, summary);
  co_return summary_json(code, summary);
}

}  // namespace telv::content
