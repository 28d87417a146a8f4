/*
 * Asks the backend which exams exist, remembers which of them have duels, and merges the answer
 * with the versions installed here into the JSON of the exam list. Replies pass through a tolerant
 * parser that drops single unusable entries, while a reply that is unreadable or too long fails as
 * a whole. The list command runs in a fixed order: signed-in user, vault key, reconcile,
 * catalogue, merge. When the backend is out of reach, the account's database supplies the entries
 * instead. Database work and key loading run on the blocking pool, with the coroutines awaiting
 * the result.
 */
#include "content/exam_catalogue.h"

#include "account/backend_client.h"
#include "common/result.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "content/versions_in_use.h"

namespace telv::content {

using account::Json;

std::string bundle_api_error_code(const BundleApiError& e) {
  switch (e.kind) {
    case BundleApiError::Kind::offline: return "offline";
    case BundleApiError::Kind::too_large: return "too_large";
    case BundleApiError::Kind::code: return e.code;
  }
  return "error";
}

BundleApiError bundle_api_error_from(const account::AccountError& e) {
  const std::string_view code = account::account_error_code(e);
  // The text becomes a kind of its own because command_exams_list tests the kind: offline falls
  // back to the installed exams, while any other failure ends the command.
  if (code == "offline") return BundleApiError::offline();
  return BundleApiError::with_code(std::string(code));
}

std::optional<ExamCatalogueEntry> catalogue_exam_from_json(const Json& element) {
  auto code = account::json_get_string(element, "code");
  auto id = account::json_get_string(element, "id");
  // An integer read the lenient way: fractions truncated, out-of-range values clamped.
  auto version = account::json_get_i64(element, "content_version");
  if (!code || !id || !version) return std::nullopt;
  ExamCatalogueEntry e;
  // The fallback copies the code, so this line must stay ahead of the move out of `code` below.
  e.name = account::json_get_string(element, "name").value_or(*code);
  e.code = std::move(*code);
  e.id = std::move(*id);
  e.short_name = account::json_get_string(element, "short_name");
  e.description = account::json_get_string(element, "description");
  e.content_version = *version;
  // A missing major or minor number becomes 0, but a missing question count stays absent and
  // reaches the list as null, so that "unknown" is not shown as zero questions.
  e.content_major = account::json_get_i64(element, "content_major").value_or(0);
  e.content_minor = account::json_get_i64(element, "content_minor").value_or(0);
  e.question_count = account::json_get_i64(element, "question_count");
  const auto duels = element.find("pvp_enabled");
  e.duels = duels != element.end() && duels->is_boolean() && duels->get<bool>();
  return e;
}

asio::awaitable<common::Result<std::vector<ExamCatalogueEntry>, BundleApiError>> fetch_exam_catalogue(
    account::AccountCore& core) {
  auto token = co_await account::account_access_token(core);
  if (!token) co_return common::fail(bundle_api_error_from(token.error()));
  const auto device = co_await account::account_device_id(core);
  const Json empty = Json::object();
  auto posting = account::api_post_json(core, "/v1/list-available-exams", *token, empty, device, std::nullopt,
                                        kMaxCatalogueReplyBytes);
  auto reply = co_await std::move(posting);
  if (!reply) co_return common::fail(bundle_api_error_from(reply.error()));
  // This test comes before the body is looked at, so an error status with an unreadable body is
  // still reported as the backend's error and not as offline.
  if (reply->status < 200 || reply->status > 299) {
    co_return common::fail(BundleApiError::with_code(account::backend_error_text(*reply)));
  }
  // A reply that cannot be read (cut short, not JSON, past the cap) says nothing of the exams:
  // taken as an empty catalogue it would wipe the stored duel exams, so it counts as unreachable.
  if (reply->body.is_null()) co_return common::fail(BundleApiError::offline());
  std::vector<ExamCatalogueEntry> out;
  if (!reply->body.is_object()) co_return out;
  const auto exams = reply->body.find("exams");
  if (exams == reply->body.end() || !exams->is_array()) co_return out;
  // The count is taken before any element is parsed, so unusable elements count too: 1000 elements
  // pass, 1001 fail the whole reply.
  if (exams->size() > kMaxCatalogueEntries) co_return common::fail(BundleApiError::with_code("malformed"));
  for (const auto& element : *exams) {
    // An element without a code, an id or a version is skipped alone; the others keep their order.
    if (auto e = catalogue_exam_from_json(element)) out.push_back(std::move(*e));
  }
  co_return out;
}

common::Result<void, store::StoreError> duel_exams_job(store::Connection& conn, const std::string& text) {
  auto guard = store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate);
  if (!guard) return common::fail(std::move(guard.error()));
  // A failed write returns before the commit, so the caller gets the write's own error.
  if (auto r = store::device_setting_set(conn, "duelExams", std::string_view(text)); !r) return r;
  return guard->commit();
}

asio::awaitable<void> store_duel_exams(store::StoreCache& cache, platform::Runtime& runtime, std::string user_id,
                                       const std::vector<ExamCatalogueEntry>& entries) {
  auto acquiring = store::acquire_account_store(cache, runtime, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;
  std::string text;
  for (const auto& e : entries) {
    // Entries "a" with duels, "b" without and "c" with duels give "a,c". With no duels at all the
    // text stays empty and is still written, which clears the list of an earlier catalogue.
    if (!e.duels) continue;
    if (!text.empty()) text += ',';
    text += e.id;
  }
  // The job owns the text and a share of the database handle, because it runs on another thread.
  // The inner callback may refer to the text, since the closure that owns it lasts for the whole
  // blocking call.
  auto job = [db, text = std::move(text)] {
    return store::db_call_blocking(db, [&text](store::Connection& conn) { return duel_exams_job(conn, text); });
  };
  auto running = runtime.spawn_blocking(std::move(job));
  (void)co_await std::move(running);
}

namespace {

Json opt_json(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

// The installed exams as catalogue entries, from what their bundles brought: what the list shows
// while the catalogue cannot be asked.
common::Result<std::vector<ExamCatalogueEntry>, store::StoreError> installed_exam_entries(store::Connection& conn) {
  // A bundle without a matching exam row, or with a version of 0 or less, gives no entry. A
  // question counts only if it, its topic and its subject are all active; an exam without such
  // questions is still listed, with the count 0.
  auto st = TELV_TRY(conn.prepare(
      "SELECT e.id, e.code, e.name, e.description, b.version, b.major, b.minor,"
      " (SELECT COUNT(*) FROM subjects s JOIN topics t ON t.subject_id = s.id JOIN questions q ON q.topic_id = t.id"
      "  WHERE s.exam_id = e.id AND s.is_active = 1 AND t.is_active = 1 AND q.is_active = 1)"
      " FROM bundles_imported b JOIN exams e ON e.code = b.exam_code"
      " WHERE b.version > 0 ORDER BY e.display_order, e.code"));
  std::vector<ExamCatalogueEntry> out;
  // An error in a step or a column leaves the function at once, so a list cut short is never
  // returned as complete.
  while (TELV_TRY(st.step())) {
    ExamCatalogueEntry e;
    e.id = TELV_TRY(st.column_text(0));
    e.code = TELV_TRY(st.column_text(1));
    e.name = TELV_TRY(st.column_text(2));
    e.description = TELV_TRY(st.column_optional_text(3));
    e.content_version = TELV_TRY(st.column_int64(4));
    e.content_major = TELV_TRY(st.column_int64(5));
    e.content_minor = TELV_TRY(st.column_int64(6));
    e.question_count = TELV_TRY(st.column_int64(7));
    out.push_back(std::move(e));
  }
  return out;
}

asio::awaitable<std::vector<ExamCatalogueEntry>> load_installed_entries(store::StoreCache& cache, platform::Runtime& runtime,
                                                                        std::string user_id) {
  auto acquiring = store::acquire_account_store(cache, runtime, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return std::vector<ExamCatalogueEntry>{};
  auto job = [db] { return store::db_call_blocking(db, [](store::Connection& conn) { return installed_exam_entries(conn); }); };
  auto running = runtime.spawn_blocking(std::move(job));
  auto entries = co_await std::move(running);
  // A failed read looks the same as no exams. The offline list is then empty, and
  // command_exams_list reports each installed exam under "installed_only".
  co_return entries ? std::move(*entries) : std::vector<ExamCatalogueEntry>{};
}

}  // namespace

asio::awaitable<common::Result<Json, std::string>> command_exams_list(ExamCommandDeps deps) {
  if (!deps.account || !deps.content || !deps.store_cache) co_return common::fail(std::string("keychain_unavailable"));
  const auto status = co_await account::account_status_snapshot(*deps.account);
  if (!status.user) co_return common::fail(std::string("signed_out"));
  const std::string user_id = status.user->id;
  // The key is loaded before the reconcile because creating a new one empties the content root;
  // the installed versions must be worked out after that, not before.
  auto loading = deps.runtime->spawn_blocking([store = deps.content] { return load_vault_key(*store); });
  {
    auto key = co_await std::move(loading);
    if (!key) co_return common::fail(std::string(to_code(key.error())));
    // The command needs to know only that the key can be had, so the copy is wiped right away.
    key->wipe();
  }
  auto reconciling = run_bundle_reconcile(deps.content->root(), *deps.store_cache, *deps.runtime, user_id);
  auto installed = co_await std::move(reconciling);
  if (!installed) co_return common::fail(std::string(to_code(installed.error())));

  auto fetching = fetch_exam_catalogue(*deps.account);
  auto catalogue = co_await std::move(fetching);
  bool online = true;
  std::vector<ExamCatalogueEntry> entries;
  if (!catalogue) {
    if (catalogue.error().kind != BundleApiError::Kind::offline) {
      co_return common::fail(bundle_api_error_code(catalogue.error()));
    }
    online = false;
    // Offline, the exams on this computer are all the list can tell of: each stays listed as
    // installed, not as one the account no longer has.
    auto loading_installed = load_installed_entries(*deps.store_cache, *deps.runtime, user_id);
    entries = co_await std::move(loading_installed);
    // The database may still name an exam that the reconcile did not return as installed; such an
    // entry would otherwise be listed offline with "installed" null.
    std::erase_if(entries, [&](const ExamCatalogueEntry& e) { return !installed->contains(e.code); });
  } else {
    entries = std::move(*catalogue);
    auto storing = store_duel_exams(*deps.store_cache, *deps.runtime, user_id, entries);
    co_await std::move(storing);
  }

  // Starts with every installed exam and loses each one the list shows. With A at version 3 and B
  // at 5 installed and a catalogue of A at 4, the item for A has "version" 4 and "installed" 3,
  // and "installed_only" becomes [["B",5]].
  ExamVersions left = std::move(*installed);
  Json exams = Json::array();
  for (const auto& e : entries) {
    Json item;
    item["id"] = e.id;
    item["code"] = e.code;
    item["name"] = e.name;
    item["short_name"] = opt_json(e.short_name);
    item["description"] = opt_json(e.description);
    item["version"] = e.content_version;
    item["major"] = e.content_major;
    item["minor"] = e.content_minor;
    item["question_count"] = e.question_count ? Json(*e.question_count) : Json(nullptr);
    item["pvp_enabled"] = e.duels;
    // Only the first entry of a code is marked installed.
    const auto it = left.find(e.code);
    if (it != left.end()) {
      item["installed"] = it->second;
      left.erase(it);
    } else {
      item["installed"] = nullptr;
    }
    exams.push_back(std::move(item));
  }
  Json installed_only = Json::array();
  for (const auto& [code, version] : left) installed_only.push_back(Json::array({code, version}));
  Json out;
  out["online"] = online;
  out["exams"] = std::move(exams);
  out["installed_only"] = std::move(installed_only);
  co_return out;
}

}  // namespace telv::content
