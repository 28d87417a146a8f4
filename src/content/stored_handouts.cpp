/*
 * Brings an account's stored handouts of one exam in line with its database. The listing job reads
 * the handouts that should exist, the scan deletes files they no longer justify and reports
 * outdated copies, and the upkeep coroutine downloads those again. Its steps run strictly in turn,
 * since the scan needs both the vault key and the rows, and a missing one ends the run early.
 * Deleting also depends on the download gate, which can halt it midway while the search for
 * outdated copies goes on.
 */
#include "content/stored_handouts.h"

#include "content/bounded_tasks.h"
#include "content/content_paths.h"
#include "content/exams_blocking.h"
#include "content/handout_download.h"
#include "store/db_call.h"

namespace telv::content {

namespace fs = std::filesystem;

namespace {

// A handout names its subject directly or through subtopic and topic, and COALESCE prefers the
// direct one. The inner joins drop handouts whose subject or exam is not found and exams with no
// imported version above 0. The text ends inside the WHERE clause so that further conditions can
// be appended.
constexpr std::string_view kHandoutQuery =
    "SELECT h.id, e.code, h.doc_path, h.hash, b.version\n"
    "       FROM handouts h\n"
    "       LEFT JOIN subtopics st ON st.id = h.subtopic_id\n"
    "       LEFT JOIN topics t ON t.id = st.topic_id\n"
    "       JOIN subjects s ON s.id = COALESCE(h.subject_id, t.subject_id)\n"
    "       JOIN exams e ON e.id = s.exam_id\n"
    "       JOIN bundles_imported b ON b.exam_code = e.code AND b.version > 0\n"
    "      WHERE h.is_active = 1";

// Collects the names before the caller deletes anything, so no removal happens under a live
// directory iterator. A missing directory gives an empty list, which spares callers an existence
// check.
std::vector<std::string> list_names(const fs::path& dir, bool* ok = nullptr) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ok != nullptr) *ok = !ec;
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    out.push_back(it->path().filename().string());
  }
  return out;
}

}  // namespace

common::Result<std::vector<HandoutDocRow>, store::StoreError> list_exam_handout_docs_job(store::Connection& conn,
                                                                                         const std::string& exam_code) {
  const std::string sql = std::string(kHandoutQuery) + " AND h.doc_path = '' AND e.code = ?1 ORDER BY h.id";
  auto stmt = conn.prepare_cached(sql);
  if (!stmt) return common::fail(std::move(stmt.error()));
  stmt->bind(1, exam_code);
  std::vector<HandoutDocRow> rows;
  for (;;) {
    // A step has three outcomes: an error, an end without a row, or a row to read.
    auto row = stmt->step();
    if (!row) return common::fail(std::move(row.error()));
    if (!*row) break;
    auto id = stmt->column_text(0);
    auto code = stmt->column_text(1);
    auto doc_path = stmt->column_text(2);
    // The hash is the one column that may be NULL; the scan treats a missing hash as different
    // from the stored one.
    auto hash = stmt->column_optional_text(3);
    auto version = stmt->column_int64(4);
    if (!id) return common::fail(std::move(id.error()));
    if (!code) return common::fail(std::move(code.error()));
    if (!doc_path) return common::fail(std::move(doc_path.error()));
    if (!hash) return common::fail(std::move(hash.error()));
    if (!version) return common::fail(std::move(version.error()));
    rows.push_back(HandoutDocRow{std::move(*id), std::move(*code), std::move(*doc_path), std::move(*hash), *version});
  }
  return rows;
}

// `rows` must be the exam's complete current list: a document whose id is not in it is taken as
// withdrawn, so an empty list clears all of this account's documents for the exam.
std::set<std::string> scan_stored_handouts(const fs::path& root, const std::vector<HandoutDocRow>& rows,
                                           const std::string& exam_code, const std::string& user_id,
                                           const common::Key32& key, HandoutDownloadGate& gate) {
  const common::AesGcm cipher(key);
  std::set<std::string> listed;
  for (const auto& r : rows) listed.insert(r.id);

  // A running download's files are named by no record yet: deleting holds back from the first
  // sign of one to the end of this scan.
  const std::optional<std::uint64_t> quiet = gate.quiet_since();
  bool deleting = quiet.has_value();
  // Once the gate answers false, `deleting` stays false and every later call does nothing.
  const auto remove = [&](const fs::path& path) {
    if (deleting) deleting = gate.remove_if_quiet(path, *quiet);
  };

  if (const auto handouts = exam_handouts_dir(root, exam_code); handouts && deleting) {
    // This account's documents of handouts no longer listed, and strays.
    if (const auto docs = handout_docs_dir(root, exam_code, user_id)) {
      for (const auto& name : list_names(*docs)) {
        if (!is_utf8_name(name)) continue;
        std::string id;
        // The longer suffix is tested first because it also ends in ".json": "h7.meta.json" must
        // give "h7", not "h7.meta". The numbers 10 and 5 are the suffix lengths.
        if (name.ends_with(".meta.json")) id = name.substr(0, name.size() - 10);
        else if (name.ends_with(".json")) id = name.substr(0, name.size() - 5);
        // A name with neither suffix leaves `id` empty and is removed as a stray.
        if (!id.empty() && listed.contains(id)) continue;
        remove(*docs / name);
      }
    }
    // Pictures named by no account's record; an unreadable record keeps them all.
    std::set<std::string> referenced;
    bool certain = true;
    // Every account is visited, not just `user_id`, because the accounts share one "img" directory
    // and a picture may be needed by another one.
    for (const auto& account : list_names(*handouts / "docs")) {
      if (!is_utf8_name(account) || !is_safe_path_component(account)) continue;
      for (const auto& name : list_names(*handouts / "docs" / account)) {
        if (!name.ends_with(".meta.json")) continue;
        const auto meta = read_handout_meta(root, cipher, exam_code, account, name.substr(0, name.size() - 10));
        if (!meta) {
          certain = false;
          break;
        }
        referenced.insert(meta->images.begin(), meta->images.end());
      }
      if (!certain) break;
    }
    if (certain) {
      for (const auto& name : list_names(*handouts / "img")) {
        if (!is_utf8_name(name) || referenced.contains(name)) continue;
        remove(*handouts / "img" / name);
      }
    }
  }

  std::set<std::string> outdated;
  for (const auto& r : rows) {
    const auto meta = read_handout_meta(root, cipher, exam_code, user_id, r.id);
    // A differing hash alone is not enough: the copy must also come from an older bundle. A copy
    // of version 4 under bundle 5 is fetched again, but one already at 5 is left alone, so a
    // lasting mismatch does not cause a download on each run. A handout without a readable record
    // is skipped.
    if (meta && (!r.hash || *r.hash != meta->hash) && meta->content_version < r.bundle_version) outdated.insert(r.id);
  }
  return outdated;
}

asio::awaitable<void> stored_handouts_upkeep(std::string exam_code, std::shared_ptr<ContentStore> store,
                                             std::shared_ptr<store::StoreCache> cache,
                                             std::shared_ptr<account::AccountCore> core, std::string user_id) {
  platform::Runtime& runtime = core->runtime;
  auto acquiring = store::acquire_account_store(*cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;
  // The job borrows `store` from this coroutine's frame, which stays alive while the result is
  // awaited.
  auto loading = exams_spawn_blocking(runtime, [&store] { return load_vault_key(*store); });
  auto key = co_await std::move(loading);
  if (!key || !*key) co_return;
  auto listing = exams_spawn_blocking(runtime, [db, &exam_code] {
    return store::db_call_blocking(db, [&exam_code](store::Connection& c) { return list_exam_handout_docs_job(c, exam_code); });
  });
  auto rows = co_await std::move(listing);
  // A failed listing has to stop here; passing on an empty list would make the scan delete every
  // document.
  if (!rows || !*rows) co_return;
  // The rows are copied into the job because they are needed again below to choose the downloads.
  auto scanning = exams_spawn_blocking(runtime, [root = store->root(), r = **rows, &exam_code, &user_id, k = **key, &store] {
    return scan_stored_handouts(root, r, exam_code, user_id, k, store->download_gate());
  });
  auto scanned = co_await std::move(scanning);
  // A failed scan counts as nothing outdated, so no download starts.
  const std::set<std::string> outdated = scanned ? std::move(*scanned) : std::set<std::string>{};
  std::vector<HandoutDocRow> fetch;
  for (const auto& r : **rows) {
    if (outdated.contains(r.id)) fetch.push_back(r);
  }
  // Tasks refer to `fetch` by index and reference, so it must stay unchanged until `run_bounded`
  // is done. Each download's result is dropped, so one that reports failure does not hold back the
  // others.
  BoundedWork one = [&](std::size_t i) -> asio::awaitable<void> {
    auto downloading = download_handout(store, core, user_id, fetch[i]);
    (void)co_await std::move(downloading);
  };
  auto all = run_bounded(kUpkeepDownloadsInFlight, fetch.size(), std::move(one));
  co_await std::move(all);
}

}  // namespace telv::content
