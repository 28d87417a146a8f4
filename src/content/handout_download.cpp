/*
 * Brings one handout of a signed-in account into the content store together with its pictures.
 * download_handout takes the handout's lock, loads the vault key and returns early when the stored
 * copy is current. Otherwise it runs download_attempt, which fetches the document, downloads the
 * pictures not yet on disk a few at a time, and writes the document and its record last. Disk work
 * and picture downloads run as blocking jobs, while the waiting coroutine keeps the data they
 * refer to. Failures travel up as short code texts, and expired picture URLs are what leads to
 * another attempt.
 */
#include "content/handout_download.h"

#include "account/backend_client.h"
#include "common/url.h"
#include "content/bounded_tasks.h"
#include "content/content_paths.h"
#include "content/exams_blocking.h"
#include "content/signed_get.h"
#include "vault/sealed_file.h"

#include <chrono>
#include <mutex>

namespace telv::content {

using syncformat::Json;

namespace {

constexpr std::chrono::milliseconds kPictureTimeout{60'000};

HandoutFetchError fetch_error(HandoutFetchError::Kind kind, std::string code = {}) { return {kind, std::move(code)}; }
HandoutFetchError code_error(std::string code) { return fetch_error(HandoutFetchError::Kind::code, std::move(code)); }

// Flattens the error to the text download_handout returns. Kind::code leaves the switch and passes
// on its own text, such as "malformed" or "http_500".
std::string fetch_error_code(const HandoutFetchError& e) {
  switch (e.kind) {
    case HandoutFetchError::Kind::offline: return "offline";
    case HandoutFetchError::Kind::busy: return "busy";
    case HandoutFetchError::Kind::gone: return "handout_gone";
    case HandoutFetchError::Kind::code: break;
  }
  return e.code;
}

common::Result<HandoutDoc, HandoutFetchError> read_handout_reply(const account::BackendReply& reply,
                                                                 const std::string& requested) {
  // The status decides before the error code does: 429 and 503 are busy whatever the body says. A
  // 404 means the handout is gone only when the body carries "handout_gone"; a 404 without a code
  // becomes "http_404", which lets download_handout fall back on a stored copy.
  if (reply.status < 200 || reply.status > 299) {
    const auto code = account::json_error_code(reply);
    if (reply.status == 429 || reply.status == 503) return common::fail(fetch_error(HandoutFetchError::Kind::busy));
    if (reply.status == 404 && code == "handout_gone") return common::fail(fetch_error(HandoutFetchError::Kind::gone));
    return common::fail(code_error(code ? *code : "http_" + std::to_string(reply.status)));
  }
  const Json& body = reply.body;
  if (!body.is_object()) return common::fail(code_error("malformed"));
  auto id = account::json_get_string(body, "id");
  auto hash = account::json_get_string(body, "hash");
  const auto version_it = body.find("contentVersion");
  std::optional<std::int64_t> version;
  if (version_it != body.end()) version = account::json_exact_i64(*version_it);
  const auto doc_it = body.find("doc");
  const bool doc_ok = doc_it != body.end() && doc_it->is_object() && doc_it->contains("blocks") &&
                      (*doc_it)["blocks"].is_array();
  // The id must be the one asked for, because the caller stores the document under the requested
  // id and a reply for another handout would be kept under the wrong name. The "images" and
  // "missing" entries below are optional and leave empty lists when absent.
  if (!id || !hash || !version || !doc_ok || *id != requested) return common::fail(code_error("malformed"));
  HandoutDoc out;
  out.id = std::move(*id);
  out.hash = std::move(*hash);
  out.content_version = *version;
  out.doc = *doc_it;
  if (const auto images = body.find("images"); images != body.end()) out.images = collect_image_urls(*images);
  if (const auto missing = body.find("missing"); missing != body.end()) out.missing = json_string_list(*missing);
  return out;
}

// How one picture download ended. A picture is sealed to its file while it arrives: neither the
// pictures of a download nor any one of them are ever held whole in memory.
enum class PictureOutcome { written, write_failed, expired, failed, missing };

// Streams one picture from its signed URL through the cipher into its file and reduces every
// ending to a PictureOutcome. The file is committed only after the whole body has arrived, so a
// transfer that breaks off is not reported as written.
PictureOutcome fetch_and_store_picture(const common::HttpClient& http, const std::filesystem::path& root,
                                       const std::string& exam_code, const std::string& name, const std::string& url,
                                       const common::Key32& key) {
  if (!url.starts_with("https://")) return PictureOutcome::missing;
  const auto path = handout_image_path(root, exam_code, name);
  if (!path) return PictureOutcome::write_failed;
  const common::AesGcm cipher(key);
  // Opened at the first byte (or at the end of an empty body), so a refused GET leaves nothing.
  std::optional<vault::SealedFileWriter> writer;
  bool write_failed = false;
  // Creates the writer at most once: after a failed create, write_failed stops later calls from
  // trying again, and after a successful one they reuse the open writer.
  const auto open_writer = [&] {
    if (!writer && !write_failed) {
      auto created = vault::SealedFileWriter::create(cipher, *path);
      if (created) writer.emplace(std::move(*created));
      write_failed = !created;
    }
    return writer.has_value();
  };
  const SignedGetSink sink = [&](std::string_view piece) {
    if (open_writer() && writer->write(common::as_bytes(piece))) return true;
    write_failed = true;
    return false;
  };
  SignedGet got = signed_get_streamed(http, url, kPictureTimeout, kMaxPictureBytes, sink);
  // Tested before the result of the GET, since a sink that returned false has also cut the
  // transfer short. A full disk is thus reported as a local failure and not as a network one.
  if (write_failed) return PictureOutcome::write_failed;
  switch (got.kind) {
    case SignedGet::Kind::fetched:
      return open_writer() && writer->commit() ? PictureOutcome::written : PictureOutcome::write_failed;
    // An oversized picture counts as missing, so the handout is still stored without it; treating
    // it as failed would make the whole attempt fail each time.
    case SignedGet::Kind::too_large: return PictureOutcome::missing;
    case SignedGet::Kind::transport: return PictureOutcome::failed;
    case SignedGet::Kind::refused: break;
  }
  // A refused signature (400, 401, 403) can be cured by fetching the document again for fresh
  // URLs, whereas 404 and 410 mean there is no picture to wait for. Other statuses, such as 500,
  // count as a passing failure and end the attempt as "offline".
  switch (got.status) {
    case 400:
    case 401:
    case 403: return PictureOutcome::expired;
    case 404:
    case 410: return PictureOutcome::missing;
    default: return PictureOutcome::failed;
  }
}

struct PictureJob {
  std::string key;
  std::string name;
  std::string url;
};

// The names are the pictures the record will list, both those on disk and those still to come; the
// jobs cover only the latter. The missing list holds whole keys, not file names.
struct PicturePlan {
  std::vector<std::string> names;
  std::vector<std::string> missing;
  std::vector<PictureJob> jobs;
};

// Blocking: looks on disk for the pictures already stored.
PicturePlan plan_pictures(const std::filesystem::path& root, const std::string& exam_code, const HandoutDoc& doc) {
  PicturePlan plan;
  plan.missing = doc.missing;
  for (const auto& [key, url] : doc.images) {
    const auto slash = key.rfind('/');
    std::string name = key.substr(slash + 1);
    // A key whose last part cannot serve as a picture's file name is recorded as missing and does
    // not fail the handout.
    if (!is_safe_path_component(name) || name.ends_with(".json")) {
      plan.missing.push_back(key);
      continue;
    }
    // Only the last part of a key names the file, so "images/a/x.png" and "images/b/x.png" both
    // give "x.png". The first one wins, which keeps two parallel jobs from writing the same file
    // and keeps the names unique for the erase in download_attempt.
    if (std::find(plan.names.begin(), plan.names.end(), name) != plan.names.end()) continue;
    plan.names.push_back(name);
    if (!handout_image_exists(root, exam_code, name)) plan.jobs.push_back({key, std::move(name), url});
  }
  return plan;
}

enum class AttemptEnd { stored, expired };

// One attempt: fetch the document, download what pictures are missing, store the document.
asio::awaitable<common::Result<AttemptEnd, std::string>> download_attempt(ContentStore& store,
                                                                           account::AccountCore& core,
                                                                           const std::string& user_id,
                                                                           const HandoutDocRow& row,
                                                                           const common::Key32& key) {
  auto fetching = fetch_handout_doc(core, row.id);
  auto fetched = co_await std::move(fetching);
  if (!fetched) co_return common::fail(fetch_error_code(fetched.error()));
  const std::filesystem::path root = store.root();
  // Refers into the fetched result, as do the lambdas below, so that result has to stay in this
  // frame unmoved until the document has been written.
  const HandoutDoc& doc = *fetched;
  auto planning = exams_spawn_blocking(core.runtime, [&] { return plan_pictures(root, row.exam_code, doc); });
  auto planned = co_await std::move(planning);
  if (!planned) co_return common::fail(std::string("failed"));
  PicturePlan& plan = *planned;

  std::mutex mu;
  std::vector<std::pair<std::size_t, PictureOutcome>> outcomes;  // in the order they finished
  const common::HttpClient& http = *core.http;
  platform::Runtime& runtime = core.runtime;
  // Runs one job in a blocking call and notes how it ended. The lock is taken after the wait, so
  // it is not held across a suspension and guards only the append. A job that could not run at all
  // counts as a failed write.
  BoundedWork one = [&](std::size_t i) -> asio::awaitable<void> {
    const PictureJob& job = plan.jobs[i];
    auto getting = exams_spawn_blocking(runtime, [&] { return fetch_and_store_picture(http, root, row.exam_code, job.name, job.url, key); });
    auto got = co_await std::move(getting);
    std::lock_guard l(mu);
    outcomes.emplace_back(i, got.value_or(PictureOutcome::write_failed));
  };
  auto downloading = run_bounded(kPictureDownloadsInFlight, plan.jobs.size(), std::move(one));
  co_await std::move(downloading);

  bool failed = false;
  bool expired = false;
  // Reads the outcomes without the lock, which relies on run_bounded having finished every job. A
  // failed write ends the attempt at once, whatever the other pictures did.
  for (const auto& [i, outcome] : outcomes) {
    switch (outcome) {
      case PictureOutcome::written: break;
      case PictureOutcome::write_failed: co_return common::fail(std::string("failed"));
      case PictureOutcome::expired: expired = true; break;
      case PictureOutcome::failed: failed = true; break;
      case PictureOutcome::missing:
        // With names a.png and b.png, a 404 for the second leaves a.png listed and adds
        // "images/b.png" to the missing keys. A name left in the list without its file would make
        // the stored copy count as incomplete when it is read.
        std::erase(plan.names, plan.jobs[i].name);
        plan.missing.push_back(plan.jobs[i].key);
        break;
    }
  }
  // A network failure outranks an expired URL: when one picture timed out and another was refused,
  // the attempt ends as "offline" and is not repeated.
  if (failed) co_return common::fail(std::string("offline"));
  if (expired) co_return AttemptEnd::expired;
  // Built only once the picture outcomes are settled, because a reader accepts the copy only if
  // every image listed here is on disk.
  Meta meta{doc.content_version, doc.hash, std::move(plan.names), std::move(plan.missing)};
  auto writing = exams_spawn_blocking(runtime, [&] {
    return handout_store_write_doc(root, row.exam_code, user_id, row.id, meta, doc.doc, key);
  });
  auto written = co_await std::move(writing);
  if (!written || !*written) co_return common::fail(std::string("failed"));
  co_return AttemptEnd::stored;
}

bool ensure_parent(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  // The error code is what counts: create_directories also returns false when the directory
  // already exists.
  return !ec;
}

}  // namespace

// Entries of the wrong shape are skipped one by one, so a single bad picture entry does not make
// the whole reply malformed.
std::vector<std::pair<std::string, std::string>> collect_image_urls(const Json& images) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!images.is_object()) return out;
  for (auto it = images.begin(); it != images.end(); ++it) {
    if (it.key().size() < 7 || !it.key().starts_with("images/") || !it->is_string()) continue;
    const auto& url = it->get_ref<const std::string&>();
    if (url.starts_with("https://")) out.emplace_back(it.key(), url);
  }
  return out;
}

std::vector<std::string> json_string_list(const Json& array) {
  std::vector<std::string> out;
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

asio::awaitable<common::Result<HandoutDoc, HandoutFetchError>> fetch_handout_doc(account::AccountCore& core,
                                                                                 std::string handout_id) {
  // The request needs an access token, so a failure to get one ends here. Being offline keeps its
  // own kind, an ended session keeps its code, and anything else becomes "error".
  auto token = co_await account::account_access_token(core);
  if (!token) {
    if (token.error().kind == account::AccountErrorKind::offline) {
      co_return common::fail(fetch_error(HandoutFetchError::Kind::offline));
    }
    co_return common::fail(
        code_error(token.error().kind == account::AccountErrorKind::session_ended ? "session_ended" : "error"));
  }
  const auto device = co_await account::account_device_id(core);
  const std::string path = "/v1/app-handout?id=" + common::form_urlencode(handout_id);
  const account::ExtraHeaders extra{{"x-telv-platform", "macos"}};
  auto getting = account::api_get_json(core, path, *token, extra, device);
  auto reply = co_await std::move(getting);
  if (!reply) {
    if (reply.error().kind == account::AccountErrorKind::offline) {
      co_return common::fail(fetch_error(HandoutFetchError::Kind::offline));
    }
    co_return common::fail(code_error("error"));
  }
  // A reply that arrived is judged by its status and body there, including the HTTP errors.
  co_return read_handout_reply(*reply, handout_id);
}

asio::awaitable<std::shared_ptr<platform::AsyncMutex>> handout_download_lock(ContentStore& store, std::string key) {
  co_return keyed_lock(store.handout_locks(), key);
}

asio::awaitable<common::Result<void, std::string>> download_handout(std::shared_ptr<ContentStore> store,
                                                                    std::shared_ptr<account::AccountCore> core,
                                                                    std::string user_id, HandoutDocRow row) {
  // The key joins account and handout, so two accounts do not wait for each other over the same
  // handout. A second call for the same pair waits, then usually finds the copy the first one
  // stored.
  auto locking = handout_download_lock(*store, user_id + "/" + row.id);
  std::shared_ptr<platform::AsyncMutex> lock = co_await std::move(locking);
  auto guard = co_await lock->lock();
  // From here to the end the upkeep deletes nothing: this download's files are named by no
  // record until it has written its own.
  const HandoutDownloadGate::Mark downloading = store->download_gate().enter();
  platform::Runtime& runtime = core->runtime;

  auto loading = exams_spawn_blocking(runtime, [&store] { return load_vault_key(*store); });
  auto loaded = co_await std::move(loading);
  // Without the key not even a stored copy can be read, so there is nothing to fall back on yet.
  if (!loaded || !*loaded) co_return common::fail(std::string("keychain_unavailable"));
  const common::Key32 key = **loaded;
  loaded.reset();

  const std::filesystem::path root = store->root();
  auto reading = exams_spawn_blocking(runtime, [&] { return handout_store_read_blocks(root, row.exam_code, user_id, row.id, key); });
  auto read = co_await std::move(reading);
  const std::optional<Meta> stored = read ? std::move(*read) : std::nullopt;
  // Either test is enough. With a bundle version of 10, a stored copy of version 12 is current
  // even if its hash differs, and one of version 9 is current if the hashes match. When the row
  // has no hash, only the version decides.
  if (stored && ((row.hash && *row.hash == stored->hash) || stored->content_version >= row.bundle_version)) {
    co_return common::Result<void, std::string>{};
  }

  common::Result<void, std::string> result;
  // Only expired URLs lead to another round, which fetches the document again and with it new
  // URLs. With two attempts allowed, a second expiry ends as "busy"; a stored document leaves the
  // result at its initial success.
  for (int attempt = 1;; ++attempt) {
    auto trying = download_attempt(*store, *core, user_id, row, key);
    auto ended = co_await std::move(trying);
    if (!ended) {
      result = common::fail(std::move(ended.error()));
      break;
    }
    if (*ended == AttemptEnd::stored) break;
    if (attempt >= kHandoutAttempts) {
      result = common::fail(std::string("busy"));
      break;
    }
  }
  // An older copy stays usable through anything but the handout's removal.
  if (!result && stored && result.error() != "handout_gone") co_return common::Result<void, std::string>{};
  co_return result;
}

// Reads the document as well as the record, though only the record is returned: a copy with an
// unusable document or an absent picture must not count as stored.
std::optional<Meta> handout_store_read_blocks(const std::filesystem::path& root, std::string_view exam_code,
                                              std::string_view user_id, std::string_view handout_id,
                                              const common::Key32& key) {
  const common::AesGcm cipher(key);
  auto blocks = read_handout_blocks(root, cipher, exam_code, user_id, handout_id);
  if (!blocks) return std::nullopt;
  return std::move(blocks->second);
}

bool handout_store_write_image(const std::filesystem::path& root, std::string_view exam_code,
                               std::string_view image_name, common::ByteView bytes, const common::Key32& key) {
  const auto path = handout_image_path(root, exam_code, image_name);
  if (!path || !ensure_parent(*path)) return false;
  const common::AesGcm cipher(key);
  return vault::vault_write_sealed(cipher, *path, bytes).has_value();
}

bool handout_store_write_doc(const std::filesystem::path& root, std::string_view exam_code, std::string_view user_id,
                             std::string_view handout_id, const Meta& meta, const Json& doc,
                             const common::Key32& key) {
  const auto paths = handout_doc_paths(root, exam_code, user_id, handout_id);
  if (!paths || !ensure_parent(paths->first)) return false;
  const common::AesGcm cipher(key);
  const std::string doc_text = doc.dump();
  // The document goes before its record. If a first download stops between the two writes, no
  // record exists and readers do not take the copy as complete.
  if (!vault::vault_write_sealed(cipher, paths->first, common::as_bytes(doc_text))) return false;
  const std::string meta_text = meta_to_json(meta);
  return vault::vault_write_sealed(cipher, paths->second, common::as_bytes(meta_text)).has_value();
}

}  // namespace telv::content
