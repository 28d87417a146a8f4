/*
 * Fetches one exam's narration index for the signed-in account, stores it sealed, and deletes
 * narration data that index no longer supports. A refresh runs from backend reply through
 * parse_audio_index to store_audio_index; the route later reads the stored indexes back and merges
 * them into one status object. Accounts share an exam's "audio" directory: the narration files lie
 * directly in it, while each account's index and metadata sit in a subdirectory named by the user
 * id. Order matters when storing: the index is written first, then the account's metadata is
 * pruned, and only then the shared files.
 */
#include "content/audio_index.h"

#include "common/url.h"
#include "content/content_paths.h"
#include "content/exams_blocking.h"
#include "content/outside_json.h"
#include "content/stored_handouts.h"
#include "content/versions_in_use.h"
#include "store/db_call.h"
#include "vault/sealed_file.h"

#include <map>

#include <unordered_map>

namespace telv::content {

using syncformat::Json;
namespace fs = std::filesystem;

namespace {

// Joined to a handout id by audio_meta_path and cut off again by list_audio_metas, so both
// directions must keep using this one constant.
constexpr std::string_view kMetaSuffix = ".meta.json";

// A failed read and text that does not parse both come back as none, so callers cannot tell a
// missing file from a damaged one.
std::optional<Json> read_sealed_json(const common::AesGcm& cipher, const fs::path& path) {
  auto bytes = vault::vault_read_sealed(cipher, path);
  if (!bytes) return std::nullopt;
  auto parsed = read_outside_json(common::as_text(*bytes));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// None rejects this one element only; parse_audio_index goes on with the rest of the list.
std::optional<AudioIndexItem> read_index_item(const Json& e) {
  if (!e.is_object()) return std::nullopt;
  const auto id = e.find("handoutId");
  const auto sha = e.find("sha256");
  const auto duration = e.find("durationMs");
  if (id == e.end() || !id->is_string() || sha == e.end() || !sha->is_string() || duration == e.end()) {
    return std::nullopt;
  }
  const auto ms = account::json_exact_i64(*duration);
  if (!ms || *ms <= 0) return std::nullopt;
  AudioIndexItem item{id->get<std::string>(), sha->get<std::string>(), *ms, false};
  // An absent "stale" means false, but one that is present and not a boolean, such as "yes",
  // rejects the whole item.
  if (const auto stale = e.find("stale"); stale != e.end()) {
    if (!stale->is_boolean()) return std::nullopt;
    item.stale = stale->get<bool>();
  }
  return item;
}

// The error_code overload keeps a failed removal from throwing, so one stubborn file does not stop
// a prune.
void remove_quietly(const fs::path& p) {
  std::error_code ec;
  fs::remove(p, ec);
}

// The narration files nobody's metadata names go; an unreadable record anywhere keeps them all.
void prune_narration_files(const fs::path& root, const common::AesGcm& cipher, std::string_view exam_code) {
  const auto dir = exam_audio_dir(root, exam_code);
  if (!dir) return;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return;
  // Names are gathered in a first pass and files removed in a second, because a directory met late
  // in the listing may hold the metadata that names a file met early.
  std::set<std::string> referenced;
  std::vector<fs::path> files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    const std::string name = it->path().filename().string();
    // A name that fails this test is neither read as an account nor queued for removal.
    if (!is_utf8_name(name)) continue;
    std::error_code type_ec;
    // A subdirectory is an account's, and its name is passed on as the user id.
    if (it->is_directory(type_ec)) {
      const auto metas = list_audio_metas(root, cipher, exam_code, name);
      if (!metas) continue;
      for (const auto& [id, meta] : *metas) {
        // A record that does not read may name any of the files, so the prune ends here, before
        // anything has been removed.
        if (!meta) return;
        referenced.insert(meta->sha256);
      }
      continue;
    }
    files.push_back(it->path());
  }
  for (const auto& f : files) {
    const std::string name = f.filename().string();
    // "abc.opus" loses its 5-character ending and stays only if some metadata has the hash "abc".
    // Anything else directly in this directory is removed, whatever its extension, so no other
    // kind of file can be kept here.
    if (name.ends_with(".opus") && referenced.contains(name.substr(0, name.size() - 5))) continue;
    remove_quietly(f);
  }
}

// Looks up the exam's id in the account's own database, on a blocking thread. The job owns the
// code and shares the database, so neither depends on the caller's arguments.
asio::awaitable<std::optional<std::string>> exam_id_by_code(std::shared_ptr<store::AccountDb> db,
                                                           platform::Runtime& runtime, std::string exam_code) {
  auto job = [db, code = std::move(exam_code)] {
    return store::db_call_blocking(db, [&code](store::Connection& c) -> common::Result<std::optional<std::string>, store::StoreError> {
      auto stmt = c.prepare_cached("SELECT id FROM exams WHERE code = ?1");
      if (!stmt) return common::fail(std::move(stmt.error()));
      stmt->bind(1, code);
      auto row = stmt->step();
      if (!row) return common::fail(std::move(row.error()));
      if (!*row) return std::optional<std::string>{};
      auto id = stmt->column_text(0);
      if (!id) return common::fail(std::move(id.error()));
      return std::optional<std::string>(std::move(*id));
    });
  };
  auto running = exams_spawn_blocking(runtime, std::move(job));
  auto found = co_await std::move(running);
  // The outer level is the job's own result and the next one the store's. The optional moved out
  // below can still be none, when no row has this code.
  if (!found || !*found) co_return std::nullopt;
  co_return std::move(**found);
}

// The narration index phase of a refresh; any failure ends it.
asio::awaitable<void> narration_index_phase(const std::string& exam_code, ContentStore& store,
                                            store::StoreCache& cache, account::AccountCore& core,
                                            const std::string& user_id) {
  // Each step needs the one before it: the database gives the exam id, the id goes into the
  // request, and the vault key is loaded only once there is a parsed index to store.
  platform::Runtime& runtime = core.runtime;
  auto acquiring = store::acquire_account_store(cache, runtime, user_id);
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;
  auto finding = exam_id_by_code(db, runtime, exam_code);
  const auto exam_id = co_await std::move(finding);
  if (!exam_id) co_return;
  auto token = co_await account::account_access_token(core);
  if (!token) co_return;
  const auto device = co_await account::account_device_id(core);
  if (!device) co_return;
  const std::string path = "/v1/app-handout-audio-index?exam=" + common::form_urlencode(*exam_id);
  const account::ExtraHeaders extra{{"x-telv-platform", "macos"}};
  auto getting = account::api_get_json(core, path, *token, extra, device);
  auto reply = co_await std::move(getting);
  if (!reply) co_return;
  // None and an empty list differ here. None ends the phase with the stored index untouched; an
  // empty list, as a disabled index gives, is stored and clears the account's metadata for this
  // exam.
  auto items = parse_audio_index(*reply);
  if (!items) co_return;
  auto loading = exams_spawn_blocking(runtime, [&store] { return load_vault_key(store); });
  auto key = co_await std::move(loading);
  if (!key || !*key) co_return;
  // The items, code and user id are captured by reference; they stay alive because this coroutine
  // and its caller are suspended until the job ends. Starting the job without awaiting it would
  // leave those references dangling.
  auto storing = exams_spawn_blocking(runtime, [root = store.root(), &items, &exam_code, &user_id, k = **key] {
    return store_audio_index(root, *items, exam_code, user_id, k);
  });
  (void)co_await std::move(storing);
}

}  // namespace

std::optional<std::vector<AudioIndexItem>> parse_audio_index(const account::BackendReply& reply) {
  if (reply.status < 200 || reply.status > 299) return std::nullopt;
  const Json& body = reply.body;
  // A successful reply that is not an object counts as not enabled, just like a missing or
  // non-boolean "enabled" below. Only an enabled index without its array is treated as a failure.
  if (!body.is_object()) return std::vector<AudioIndexItem>{};
  const auto enabled = body.find("enabled");
  if (enabled == body.end() || !enabled->is_boolean() || !enabled->get<bool>()) return std::vector<AudioIndexItem>{};
  const auto items = body.find("items");
  if (items == body.end() || !items->is_array()) return std::nullopt;
  std::vector<AudioIndexItem> out;
  for (const auto& e : *items) {
    if (auto item = read_index_item(e)) out.push_back(std::move(*item));
  }
  return out;
}

std::optional<fs::path> exam_audio_dir(const fs::path& root, std::string_view exam_code) {
  auto dir = exam_handouts_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / "audio";
}

// Also gives an account's directory when the name is a user id, which puts user ids through the
// same path check as file names.
std::optional<fs::path> exam_audio_file(const fs::path& root, std::string_view exam_code, std::string_view name) {
  if (!is_safe_path_component(name)) return std::nullopt;
  auto dir = exam_audio_dir(root, exam_code);
  if (!dir) return std::nullopt;
  return *dir / std::string(name);
}

std::optional<fs::path> audio_meta_path(const fs::path& root, std::string_view exam_code, std::string_view user_id,
                                        std::string_view handout_id) {
  if (!is_safe_path_component(handout_id) || handout_id.ends_with(".json")) return std::nullopt;
  auto dir = exam_audio_file(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  return *dir / (std::string(handout_id) + std::string(kMetaSuffix));
}

// Returns whatever JSON was stored, without checking its shape; the caller has to test for an
// array.
std::optional<Json> read_audio_index(const fs::path& root, const common::AesGcm& cipher, std::string_view exam_code,
                                     std::string_view user_id) {
  auto dir = exam_audio_file(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  return read_sealed_json(cipher, *dir / "index.json");
}

std::optional<AudioMeta> read_audio_meta(const fs::path& root, const common::AesGcm& cipher,
                                         std::string_view exam_code, std::string_view user_id,
                                         std::string_view handout_id) {
  auto path = audio_meta_path(root, exam_code, user_id, handout_id);
  if (!path) return std::nullopt;
  auto j = read_sealed_json(cipher, *path);
  if (!j || !j->is_object()) return std::nullopt;
  const auto sha = j->find("sha256");
  const auto duration = j->find("durationMs");
  const auto cues = j->find("cues");
  // "cues" is the narration's container object; only its presence is checked here.
  if (sha == j->end() || !sha->is_string() || duration == j->end() || cues == j->end()) return std::nullopt;
  // Unlike an index item, a record with a duration of 0 or less is accepted.
  const auto ms = account::json_exact_i64(*duration);
  if (!ms) return std::nullopt;
  AudioMeta meta{sha->get<std::string>(), *ms, *cues, std::nullopt};
  // Optional: a value that is absent or not a string leaves the field empty and the record still
  // reads.
  if (const auto src = j->find("sourceDocHash"); src != j->end() && src->is_string()) {
    meta.source_doc_hash = src->get<std::string>();
  }
  return meta;
}

std::optional<std::vector<std::pair<std::string, std::optional<AudioMeta>>>> list_audio_metas(
    const fs::path& root, const common::AesGcm& cipher, std::string_view exam_code, std::string_view user_id) {
  const auto dir = exam_audio_file(root, exam_code, user_id);
  if (!dir) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*dir, ec);
  if (ec) return std::nullopt;
  std::vector<std::pair<std::string, std::optional<AudioMeta>>> out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    // The suffix is 10 characters long, so "h1.meta.json" gives the id "h1". The account's
    // "index.json" is also 10 long but does not end with the suffix, so it is passed over.
    if (!is_utf8_name(name) || name.size() < 10 || !name.ends_with(kMetaSuffix)) continue;
    std::string id = name.substr(0, name.size() - kMetaSuffix.size());
    // An unreadable record stays in the list with none in its place. store_audio_index deletes
    // such a record, while prune_narration_files takes it as a reason to stop.
    auto meta = read_audio_meta(root, cipher, exam_code, user_id, id);
    out.emplace_back(std::move(id), std::move(meta));
  }
  return out;
}

bool store_audio_index(const fs::path& root, const std::vector<AudioIndexItem>& items, std::string_view exam_code,
                       std::string_view user_id, const common::Key32& key) {
  std::map<std::string, std::string, std::less<>> lookup;
  Json index = Json::array();
  for (const auto& item : items) {
    // For a handout listed twice, the later hash wins. Both entries still go into the stored
    // index, where read_audio_index_status also lets the later one win.
    lookup[item.handout_id] = item.sha256;
    index.push_back(Json{{"handoutId", item.handout_id},
                         {"sha256", item.sha256},
                         {"durationMs", item.duration_ms},
                         {"stale", item.stale}});
  }
  const auto dir = exam_audio_file(root, exam_code, user_id);
  if (!dir) return false;
  std::error_code ec;
  fs::create_directories(*dir, ec);
  if (ec) return false;
  const common::AesGcm cipher(key);
  // With the replace handler, invalid UTF-8 in an id or hash becomes the replacement character;
  // the default handler would throw.
  const std::string text = index.dump(-1, ' ', false, Json::error_handler_t::replace);
  // Nothing has been deleted yet, so a failed write leaves the metadata and narration files as
  // they were.
  if (!vault::vault_write_sealed(cipher, *dir / "index.json", common::as_bytes(text))) return false;

  if (const auto metas = list_audio_metas(root, cipher, exam_code, user_id)) {
    for (const auto& [id, meta] : *metas) {
      const auto kept = lookup.find(id);
      // A record stays only if it reads, its handout is listed and the hashes agree. With "aaa" in
      // the metadata of "h1" and "bbb" in the index, the record goes, as does one that does not
      // read.
      if (meta && kept != lookup.end() && kept->second == meta->sha256) continue;
      if (const auto path = audio_meta_path(root, exam_code, user_id, id)) remove_quietly(*path);
    }
  }
  // Has to follow the removals above: "aaa.opus" is free to go only once the record naming it is
  // gone, and it still stays if another account's metadata names it.
  prune_narration_files(root, cipher, exam_code);
  return true;
}

Json read_audio_index_status(const fs::path& root, const common::Key32& key, std::string_view user_id,
                             const std::set<std::string>& exam_codes) {
  const common::AesGcm cipher(key);
  // The order-keeping object finds a key by walking its members, so it is built in one go from
  // entries gathered through a hash index: a later entry of a handout replaces the value at the
  // first one's place, as assigning into the object would.
  using Members = std::vector<std::pair<const std::string, Json>>;
  std::vector<std::pair<std::string, Json>> entries;
  std::unordered_map<std::string, std::size_t> at;
  for (const auto& code : exam_codes) {
    const auto index = read_audio_index(root, cipher, code, user_id);
    // An exam without a readable index adds nothing and does not spoil the result for the others.
    if (!index || !index->is_array()) continue;
    for (const auto& e : *index) {
      if (!e.is_object()) continue;
      const auto id = e.find("handoutId");
      const auto duration = e.find("durationMs");
      if (id == e.end() || !id->is_string() || duration == e.end()) continue;
      const auto ms = account::json_exact_i64(*duration);
      if (!ms) continue;
      const auto stale = e.find("stale");
      // A "stale" that is missing or not a boolean reads as false here, instead of dropping the
      // entry.
      Json value{{"durationMs", *ms}, {"stale", stale != e.end() && stale->is_boolean() && stale->get<bool>()}};
      // The map holds each handout's position in the entries. If the first exam gives "h1" and
      // "h2" and the second gives "h1" again, position 0 takes the second exam's value and the
      // order stays "h1", "h2".
      const auto [place, fresh] = at.try_emplace(id->get_ref<const std::string&>(), entries.size());
      if (fresh) {
        entries.emplace_back(place->first, std::move(value));
      } else {
        entries[place->second].second = std::move(value);
      }
    }
  }
  Json::object_t members;
  // Appending straight to the vector skips the object's own duplicate check, which is sound only
  // because the map above has let each id in once.
  Members& list = members;  // the object's own storage, filled without a search per member
  list.reserve(entries.size());
  for (auto& [id, value] : entries) list.emplace_back(std::move(id), std::move(value));
  return Json(std::move(members));
}

asio::awaitable<void> refresh_handout_audio_index(std::string exam_code, std::shared_ptr<ContentStore> store,
                                                  std::shared_ptr<store::StoreCache> cache,
                                                  std::shared_ptr<account::AccountCore> core) {
  const auto status = co_await account::account_status_snapshot(*core);
  if (!status.user) co_return;
  // Taken once, so that the index phase and the upkeep are given the same user id.
  const std::string user_id = status.user->id;
  auto indexing = narration_index_phase(exam_code, *store, *cache, *core, user_id);
  co_await std::move(indexing);
  // Runs even when the index phase ended early, since that phase reports no outcome.
  auto upkeep = stored_handouts_upkeep(exam_code, store, cache, core, user_id);
  co_await std::move(upkeep);
}

asio::awaitable<Json> handout_audio_index_route(std::shared_ptr<ContentStore> store,
                                                std::shared_ptr<store::StoreCache> cache, platform::Runtime& runtime,
                                                std::string user_id) {
  auto reconciling = run_bundle_reconcile(store->root(), *cache, runtime, user_id);
  auto installed = co_await std::move(reconciling);
  if (!installed) co_return Json::object();
  // Only the codes matter here, not the versions. The sorted set supplies the ascending order that
  // decides which exam's entry wins.
  std::set<std::string> codes;
  for (const auto& [code, version] : *installed) codes.insert(code);
  // Captures by reference, which holds because this coroutine's frame outlives the job it awaits
  // below.
  auto reading = exams_spawn_blocking(runtime, [&]() -> std::optional<Json> {
    auto key = load_vault_key(*store);
    if (!key) return std::nullopt;
    return read_audio_index_status(store->root(), *key, user_id, codes);
  });
  auto read = co_await std::move(reading);
  if (!read || !*read) co_return Json::object();
  co_return std::move(**read);
}

}  // namespace telv::content
