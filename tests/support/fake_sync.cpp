/*
 * Keeps a synced store for each user in memory: rows with a rising sequence number, and blobs
 * named by their SHA-256. A blob is uploaded with put_blob, made usable by blobs_confirm, and only
 * then may a pushed row name it. Writes from push and from the direct calls meet in store_row,
 * which gives the row the next number; pull hands out rows above the caller's cursor in that
 * order. The epoch marks a generation of the store, and a request from another one is told to
 * resync fully. The hooks let a test script failures and extra reply members.
 */
#include "support/fake_sync.h"

#include "common/encoding.h"
#include "syncformat/blob_refs.h"
#include "syncformat/canonical_json.h"
#include "syncformat/json_read.h"
#include "syncformat/merge_row.h"
#include "syncformat/wire_row.h"

#include <ctime>

namespace telv::testing {
namespace {

using syncformat::Json;

// An absent member gives an empty optional, which compares unequal to any number. The epoch checks
// rely on this to treat a missing or unreadable epoch as a mismatch.
std::optional<std::int64_t> int_member(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key)) return std::nullopt;
  return syncformat::json_integer(body[key]);
}

// Formats UTC with milliseconds: 1500 becomes 1970-01-01T00:00:01.500Z. It expects a time that
// isn't negative, as the remainder would carry the sign.
std::string rfc3339(std::int64_t ms) {
  const std::time_t secs = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
  return text;
}

// Every blob a pushed row names: top-level references, those of the settings row, and "_files".
std::vector<std::string> named_blobs(const std::string& kind, const Json& data) {
  std::vector<std::string> out;
  // Looks at direct members only, without descending, which is why the nested objects that may
  // hold references are scanned by separate calls.
  auto scan = [&out](const Json& object) {
    if (!object.is_object()) return;
    for (const auto& [k, v] : object.items()) {
      if (auto sha = syncformat::blob_ref_id(v)) out.push_back(*sha);
    }
  };
  scan(data);
  if (kind == "userSettings" && data.contains("row")) scan(data["row"]);
  if (data.contains("_files")) scan(data["_files"]);
  return out;
}

Json key_json(const std::string& kind, const std::string& id) { return Json{{"kind", kind}, {"id", id}}; }

}  // namespace

Json FakeSync::wire(const std::string& kind, const std::string& id, const FakeSyncRow& row) {
  return Json{{"kind", kind}, {"id", id}, {"data", row.data}, {"seq", row.seq}};
}

// Each write takes a new number, even for a row that exists, so a changed row moves to the end of
// the pull order and reaches devices that had its earlier state.
std::int64_t FakeSync::store_row(FakeSyncUser& u, const std::string& kind, const std::string& id, Json data) {
  FakeSyncRow& row = u.rows[{kind, id}];
  // The hash has to be taken before the data is moved away on the next line.
  row.hash = syncformat::wire_hash(data);
  row.data = std::move(data);
  row.seq = ++u.seq;
  return row.seq;
}

FakeSyncReply FakeSync::pull(const std::string& user, const Json& body) {
  FakeSyncUser& u = users_[user];
  if (!body.is_object()) return {400, {{"error", "invalid_body"}}};
  // Here and in fetch the epoch may be left out or null; push insists on it.
  if (body.contains("epoch") && !body["epoch"].is_null() && int_member(body, "epoch") != u.epoch) {
    return {409, {{"error", "full_resync_required"}, {"epoch", u.epoch}}};
  }
  const std::int64_t cursor = int_member(body, "cursor").value_or(0);
  // At least one row is allowed per page, so a limit of 0 can't leave a caller asking forever with
  // has_more set and the cursor standing still.
  const std::int64_t limit = std::max<std::int64_t>(1, int_member(body, "limit").value_or(500));
  // No list of kinds means no filter, while an empty list matches nothing.
  std::optional<std::set<std::string>> kinds;
  if (body.contains("kinds") && body["kinds"].is_array()) {
    kinds.emplace();
    for (const auto& k : body["kinds"]) {
      if (k.is_string()) kinds->insert(k.get<std::string>());
    }
  }
  // Holds pointers into the user's rows to avoid copying them; this is valid because nothing
  // writes to the map during a pull.
  std::vector<std::pair<std::int64_t, const std::pair<const std::pair<std::string, std::string>, FakeSyncRow>*>> due;
  for (const auto& entry : u.rows) {
    if (entry.second.seq <= cursor) continue;
    if (kinds && kinds->count(entry.first.first) == 0) continue;
    due.emplace_back(entry.second.seq, &entry);
  }
  // The map is ordered by kind and id, so the rows must be sorted by number before the page is
  // cut, or the cursor would skip some. With rows 3, 7 and 9, cursor 2 and limit 2, the page is 3
  // and 7, the new cursor 7, and 9 comes next.
  std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const bool has_more = static_cast<std::int64_t>(due.size()) > limit;
  if (has_more) due.resize(static_cast<std::size_t>(limit));
  Json rows = Json::array();
  for (const auto& [seq, entry] : due) rows.push_back(wire(entry->first.first, entry->first.second, entry->second));
  return {200,
          {{"rows", std::move(rows)},
           {"cursor", due.empty() ? cursor : due.back().first},
           {"has_more", has_more},
           {"server_time", rfc3339(clock_.now_millis())},
           {"epoch", u.epoch}}};
}

FakeSyncReply FakeSync::fetch(const std::string& user, const Json& body) {
  FakeSyncUser& u = users_[user];
  if (!body.is_object() || !body.contains("keys") || !body["keys"].is_array()) return {400, {{"error", "invalid_body"}}};
  if (body.contains("epoch") && !body["epoch"].is_null() && int_member(body, "epoch") != u.epoch) {
    return {409, {{"error", "full_resync_required"}, {"epoch", u.epoch}}};
  }
  Json rows = Json::array(), missing = Json::array();
  for (const auto& k : body["keys"]) {
    // A malformed key is passed over and appears in neither rows nor missing.
    if (!k.is_object() || !k.contains("kind") || !k["kind"].is_string() || !k.contains("id") || !k["id"].is_string()) continue;
    const std::string kind = k["kind"].get<std::string>(), id = k["id"].get<std::string>();
    const auto it = u.rows.find({kind, id});
    if (it == u.rows.end()) {
      missing.push_back(key_json(kind, id));
    } else {
      rows.push_back(wire(kind, id, it->second));
    }
  }
  return {200, {{"rows", std::move(rows)}, {"missing", std::move(missing)}, {"epoch", u.epoch}}};
}

FakeSyncReply FakeSync::push(const std::string& user, const Json& body, std::size_t body_bytes) {
  FakeSyncUser& u = users_[user];
  FakeSyncHooks& h = hooks_[user];
  // Tested before the push is counted, so a body over the limit doesn't use up a number in the
  // script of failures.
  if (h.push_body_limit && body_bytes > *h.push_body_limit) return {413, {{"error", "payload_too_large"}}};
  // The lookup uses the count from before this push, and the count rises whether or not the push
  // is set to fail.
  if (const auto failing = h.fail_push.find(h.pushes++); failing != h.fail_push.end()) {
    return {failing->second, {{"error", "scripted_failure"}}};
  }
  if (!body.is_object() || !body.contains("rows") || !body["rows"].is_array()) return {400, {{"error", "invalid_body"}}};
  if (int_member(body, "epoch") != u.epoch) return {409, {{"error", "full_resync_required"}, {"epoch", u.epoch}}};
  // Taken before any row is stored, to tell later whether the device was up to date. With cursor
  // 10 and a counter of 10, a push that stores three rows returns cursor 13; had the counter been
  // 12, no cursor would be set and the device would still have to pull the two rows it lacks.
  const std::int64_t seq_before = u.seq;
  Json rejected = Json::array(), merged = Json::array();
  std::int64_t index = -1;
  for (const auto& r : body["rows"]) {
    // Counted before any check can skip the row, so a rejection names the row's position in the
    // pushed array. Rows are judged one by one, and a rejected one doesn't stop the rest.
    ++index;
    if (!r.is_object() || !r.contains("kind") || !r["kind"].is_string() || !r.contains("id") || !r["id"].is_string() ||
        !r.contains("data") || !r["data"].is_object()) {
      rejected.push_back({{"index", index}, {"reason", "invalid_row"}});
      continue;
    }
    const std::string kind = r["kind"].get<std::string>(), id = r["id"].get<std::string>();
    if (const auto forced = h.reject.find({kind, id}); forced != h.reject.end()) {
      rejected.push_back({{"index", index}, {"reason", forced->second}});
      continue;
    }
    bool absent = false;
    // Only confirmed blobs count; one that is uploaded but not confirmed still gets the row
    // rejected.
    for (const auto& sha : named_blobs(kind, r["data"])) absent = absent || u.blobs.count(sha) == 0;
    if (absent) {
      rejected.push_back({{"index", index}, {"reason", "blob_missing"}});
      continue;
    }
    const auto stored = u.rows.find({kind, id});
    if (kind == "handoutInk" && stored != u.rows.end() && r.contains("base") && r["base"].is_string() &&
        r["base"].get<std::string>() != stored->second.hash) {
      // Another device wrote the strokes since this one's base: both sets survive.
      auto both = syncformat::merge_row(kind, stored->second.data, r["data"]);
      if (!both) {
        rejected.push_back({{"index", index}, {"reason", "merge_failed"}});
        continue;
      }
      store_row(u, kind, id, std::move(*both));
      // Read back after storing, so the reply carries the merged data with its new number.
      merged.push_back(wire(kind, id, u.rows[{kind, id}]));
      continue;
    }
    // Pushing the same data again takes no new number, so a retry doesn't make other devices pull
    // the row once more.
    if (stored != u.rows.end() && stored->second.hash == syncformat::wire_hash(r["data"])) continue;
    // Strokes pushed on the held row's own base replace it (a stroke may have been erased).
    const bool on_held_base = kind == "handoutInk" && r.contains("base");
    // Strokes with a differing text base were merged above, so a text base that gets here for a
    // held row equals its hash.
    if (stored != u.rows.end() && !on_held_base) {
      // As the backend does, a push never takes a held row back to an older version: the two
      // merge by the kind's rule, and a result other than the pushed row goes back in "merged".
      auto kept = syncformat::merge_row(kind, stored->second.data, r["data"]);
      if (kept && syncformat::wire_hash(*kept) != syncformat::wire_hash(r["data"])) {
        store_row(u, kind, id, std::move(*kept));
        merged.push_back(wire(kind, id, u.rows[{kind, id}]));
        continue;
      }
    }
    // The row is now held exactly as pushed, and the device learns this from its absence in both
    // rejected and merged.
    store_row(u, kind, id, r["data"]);
  }
  // Scripted extras go into one reply and are then cleared, so the next push answers normally.
  for (auto& extra : h.extra_merged) merged.push_back(std::move(extra));
  h.extra_merged.clear();
  Json reply = {{"rejected", std::move(rejected)}, {"merged", std::move(merged)}, {"merged_truncated", h.merged_truncated}};
  h.merged_truncated = false;
  // The device's cursor stays valid only when nobody else wrote since it last pulled.
  if (int_member(body, "cursor") == seq_before) reply["cursor"] = u.seq;
  // Applied last, so a scripted member replaces a computed one of the same name, the cursor
  // included.
  for (auto& [key, value] : h.reply_members.items()) reply[key] = std::move(value);
  h.reply_members = Json::object();
  return {200, std::move(reply)};
}

FakeSyncReply FakeSync::blobs_has(const std::string& user, const Json& body) {
  FakeSyncUser& u = users_[user];
  if (!body.is_object() || !body.contains("sha256s") || !body["sha256s"].is_array()) return {400, {{"error", "invalid_body"}}};
  Json present = Json::array();
  for (const auto& s : body["sha256s"]) {
    // Uploaded but unconfirmed blobs are left out, in line with what push accepts.
    if (s.is_string() && u.blobs.count(s.get<std::string>()) != 0) present.push_back(s);
  }
  return {200, {{"present", std::move(present)}}};
}

FakeSyncReply FakeSync::blobs_confirm(const std::string& user, const Json& body) {
  FakeSyncUser& u = users_[user];
  if (!body.is_object() || !body.contains("sha256") || !body["sha256"].is_string()) return {400, {{"error", "invalid_body"}}};
  const std::string sha = body["sha256"].get<std::string>();
  // Tested first because a confirm removes the upload: a repeated confirm would otherwise be told
  // that nothing was uploaded.
  if (u.blobs.count(sha) != 0) return {200, {{"ok", true}}};
  const auto it = u.uploaded.find(sha);
  if (it == u.uploaded.end()) return {409, {{"error", "not_uploaded"}}};
  u.blobs[sha] = std::move(it->second);
  u.uploaded.erase(it);
  return {200, {{"ok", true}}};
}

bool FakeSync::put_blob(const std::string& user, const std::string& sha, std::string bytes) {
  // The bytes must match their name, so a damaged upload is refused before anything is stored.
  if (syncformat::sha256_hex(std::string_view(bytes)) != sha) return false;
  users_[user].uploaded[sha] = std::move(bytes);
  return true;
}

std::optional<std::string> FakeSync::blob(const std::string& user, const std::string& sha) const {
  // Uses find because indexing would create the user, which a const method can't do.
  const auto u = users_.find(user);
  if (u == users_.end()) return std::nullopt;
  const auto it = u->second.blobs.find(sha);
  if (it == u->second.blobs.end()) return std::nullopt;
  return it->second;
}

// Skips the checks and merging of push and replaces the row outright. Because the number still
// rises, it acts like a write from another device and makes existing cursors stale.
std::int64_t FakeSync::put_row(const std::string& user, const std::string& kind, const std::string& id, Json data) {
  return store_row(users_[user], kind, id, std::move(data));
}

std::int64_t FakeSync::delete_row(const std::string& user, const std::string& kind, const std::string& id,
                                  std::int64_t at_ms) {
  FakeSyncUser& u = users_[user];
  // The row is kept and marked as deleted, since pull can only report a deletion through a row
  // with a new number. A row that was never held becomes one with just the two times.
  Json data = Json::object();
  if (const auto it = u.rows.find({kind, id}); it != u.rows.end()) data = it->second.data;
  data["deletedAt"] = at_ms;
  data["updatedAt"] = at_ms;
  return store_row(u, kind, id, std::move(data));
}

void FakeSync::bump_epoch(const std::string& user, bool wipe_rows) {
  FakeSyncUser& u = users_[user];
  // The sequence counter is kept even when the rows are wiped, so numbers go on rising across
  // epochs.
  ++u.epoch;
  if (wipe_rows) {
    u.rows.clear();
    u.blobs.clear();
    u.uploaded.clear();
  }
}

Json FakeSync::inspect(const std::string& user) {
  FakeSyncUser& u = users_[user];
  Json rows = Json::array();
  for (const auto& [key, row] : u.rows) {
    rows.push_back({{"kind", key.first}, {"id", key.second}, {"data", row.data}, {"hash", row.hash}, {"seq", row.seq}});
  }
  Json blobs = Json::array();
  for (const auto& [sha, bytes] : u.blobs) blobs.push_back(sha);
  return {{"epoch", u.epoch}, {"seq", u.seq}, {"rows", std::move(rows)}, {"blobs", std::move(blobs)}};
}

// Uploads awaiting confirmation and the hooks are not saved. Row hashes are left out too, as
// restore works them out from the data.
nlohmann::json FakeSync::save() const {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [id, u] : users_) {
    nlohmann::json rows = nlohmann::json::array();
    for (const auto& [key, row] : u.rows) {
      // The data as text keeps its member order and number forms exactly.
      rows.push_back({key.first, key.second, row.data.dump(), row.seq});
    }
    nlohmann::json blobs = nlohmann::json::object();
    // Blob bytes may not be valid UTF-8, which JSON text requires, so they travel as base64.
    for (const auto& [sha, bytes] : u.blobs) blobs[sha] = common::base64_encode(common::as_bytes(bytes));
    out[id] = {{"epoch", u.epoch}, {"seq", u.seq}, {"rows", std::move(rows)}, {"blobs", std::move(blobs)}};
  }
  return out;
}

void FakeSync::restore(const nlohmann::json& saved) {
  if (!saved.is_object()) return;
  // Bad input is dropped at the smallest level: a user without whole-number epoch and seq is
  // skipped entirely, but a bad row or blob costs only itself. Users the saved state doesn't name
  // stay as they are.
  for (const auto& [id, s] : saved.items()) {
    if (!s.is_object() || !s.value("epoch", nlohmann::json()).is_number_integer() ||
        !s.value("seq", nlohmann::json()).is_number_integer()) {
      continue;
    }
    FakeSyncUser u;
    u.epoch = s["epoch"].get<std::int64_t>();
    u.seq = s["seq"].get<std::int64_t>();
    for (const auto& r : s.value("rows", nlohmann::json::array())) {
      if (!r.is_array() || r.size() != 4 || !r[0].is_string() || !r[1].is_string() || !r[2].is_string() ||
          !r[3].is_number_integer()) {
        continue;
      }
      auto data = syncformat::parse_json(r[2].get<std::string>());
      if (!data) continue;
      FakeSyncRow row{std::move(*data), {}, r[3].get<std::int64_t>()};
      // Computed from the row's own copy, because the parsed data was moved into it on the line
      // before.
      row.hash = syncformat::wire_hash(row.data);
      u.rows[{r[0].get<std::string>(), r[1].get<std::string>()}] = std::move(row);
    }
    const nlohmann::json blobs = s.value("blobs", nlohmann::json::object());
    for (const auto& [sha, text] : blobs.items()) {
      if (!text.is_string()) continue;
      if (auto bytes = common::base64_decode_strict(text.get<std::string>())) {
        u.blobs[sha] = std::string(common::as_text(*bytes));
      }
    }
    // The user is built aside and put in place whole, so nothing held earlier under this id is
    // mixed in.
    users_[id] = std::move(u);
  }
}

}  // namespace telv::testing
