#pragma once
// The sync side of the fake backend, per user: an epoch, a sequence counter, the rows with their
// canonical hashes, and the blobs. Pure state and replies; the fake's lock guards every call, and
// the HTTP plumbing (bearer check, signed storage paths) stays in fake_backend.cpp.
#include "common/clock.h"
#include "syncformat/json.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace telv::testing {

struct FakeSyncRow {
  syncformat::Json data;
  std::string hash;  // wire_hash of data
  std::int64_t seq = 0;
};

struct FakeSyncUser {
  std::int64_t epoch = 1;
  std::int64_t seq = 0;
  std::map<std::pair<std::string, std::string>, FakeSyncRow> rows;  // (kind, id)
  std::map<std::string, std::string> blobs;     // sha -> bytes, confirmed
  std::map<std::string, std::string> uploaded;  // sha -> bytes put but not confirmed yet
};

// Scripted behaviour of the next pushes of one user.
struct FakeSyncHooks {
  std::optional<std::size_t> push_body_limit;                     // larger push bodies get 413
  std::map<std::pair<std::string, std::string>, std::string> reject;  // (kind, id) -> reason, every push
  std::vector<syncformat::Json> extra_merged;                     // added to the next push reply
  bool merged_truncated = false;                                  // on the next push reply
  // Pushes counted from when these hooks were set: the n-th (0 first) is answered with this
  // status and an error body, and stores nothing.
  std::map<std::size_t, int> fail_push;
  std::size_t pushes = 0;
  // Members put into the next push reply after its rows are stored, replacing the fake's own.
  syncformat::Json reply_members = syncformat::Json::object();
};

struct FakeSyncReply {
  int status = 200;
  syncformat::Json body;
};

class FakeSync {
 public:
  explicit FakeSync(const common::Clock& clock) : clock_(clock) {}

  FakeSyncReply pull(const std::string& user, const syncformat::Json& body);
  FakeSyncReply fetch(const std::string& user, const syncformat::Json& body);
  FakeSyncReply push(const std::string& user, const syncformat::Json& body, std::size_t body_bytes);
  FakeSyncReply blobs_has(const std::string& user, const syncformat::Json& body);
  // `upload_url` and `download_url` sign a storage address for (user, sha).
  template <class Sign>
  FakeSyncReply blobs_upload(const std::string& user, const syncformat::Json& body, Sign upload_url);
  FakeSyncReply blobs_confirm(const std::string& user, const syncformat::Json& body);
  template <class Sign>
  FakeSyncReply blobs_download(const std::string& user, const syncformat::Json& body, Sign download_url);

  // Storage: bytes put at a signed address are kept only when they hash to the sha.
  bool put_blob(const std::string& user, const std::string& sha, std::string bytes);
  std::optional<std::string> blob(const std::string& user, const std::string& sha) const;

  // Hooks: another device's writes, an epoch bump, scripted push replies.
  std::int64_t put_row(const std::string& user, const std::string& kind, const std::string& id, syncformat::Json data);
  std::int64_t delete_row(const std::string& user, const std::string& kind, const std::string& id, std::int64_t at_ms);
  void bump_epoch(const std::string& user, bool wipe_rows);
  FakeSyncHooks& hooks(const std::string& user) { return hooks_[user]; }

  const FakeSyncUser& user(const std::string& id) { return users_[id]; }
  // Inspection as JSON: {"epoch", "seq", "rows": [{kind, id, data, hash, seq}], "blobs": [sha]}.
  syncformat::Json inspect(const std::string& user);

  // The kept state (rows as canonical text, blobs in base64), and its reading back.
  nlohmann::json save() const;
  void restore(const nlohmann::json& saved);

 private:
  std::int64_t store_row(FakeSyncUser& u, const std::string& kind, const std::string& id, syncformat::Json data);
  static syncformat::Json wire(const std::string& kind, const std::string& id, const FakeSyncRow& row);

  const common::Clock& clock_;
  std::map<std::string, FakeSyncUser> users_;
  std::map<std::string, FakeSyncHooks> hooks_;
};

template <class Sign>
FakeSyncReply FakeSync::blobs_upload(const std::string& user, const syncformat::Json& body, Sign upload_url) {
  if (!body.is_object() || !body.contains("sha256") || !body["sha256"].is_string()) return {400, {{"error", "invalid_body"}}};
  const std::string sha = body["sha256"].get<std::string>();
  if (users_[user].blobs.count(sha) != 0) return {200, {{"status", "exists"}}};
  const std::string type = body.contains("content_type") && body["content_type"].is_string()
                               ? body["content_type"].get<std::string>()
                               : "application/octet-stream";
  return {200, {{"status", "upload"}, {"url", upload_url(user, sha)}, {"headers", {{"content-type", type}, {"x-upsert", "true"}}}}};
}

template <class Sign>
FakeSyncReply FakeSync::blobs_download(const std::string& user, const syncformat::Json& body, Sign download_url) {
  if (!body.is_object() || !body.contains("sha256") || !body["sha256"].is_string()) return {400, {{"error", "invalid_body"}}};
  const std::string sha = body["sha256"].get<std::string>();
  if (users_[user].blobs.count(sha) == 0) return {404, {{"error", "not_found"}}};
  return {200, {{"url", download_url(user, sha)}}};
}

}  // namespace telv::testing
