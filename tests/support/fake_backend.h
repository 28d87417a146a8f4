#pragma once
// A stand-in for the hosted backend and its authentication service, on 127.0.0.1 over HTTP or
// HTTPS (a CA and server certificate generated when it starts). Tests run it in process; the
// executable `telv-fake-backend` runs it for a whole program on one machine. It logs every
// request, answers any path from scripts, and otherwise serves its own endpoints with accounts,
// tokens and expiries of its own:
//   GET  /auth/v1/authorize                  redirects to `redirect_to` with a one-time "code"
//   GET  /auth/desktop                       the sign-in page: forwards "s" and "code" (or
//                                            "error", "error_description") to telv://auth/callback
//   POST /auth/v1/token?grant_type=pkce      exchanges a code when the verifier matches
//   POST /auth/v1/token?grant_type=refresh_token   rotates the refresh token
//   POST /auth/v1/logout?scope=local         ends the session of the bearer token
//   GET  /v1/app-config                      {"min_app_version": {"macos": floor}}
//   GET  /v1/announcements                   {"announcements": []}, or with `sample_announcement`
//                                            one notice whose banner is served publicly at
//   GET  /storage/v1/object/public/telv-announcements/desktop/welcome-banner.png  (no bearer)
//   GET  /v1/ai-credits                      {"balance": 25}
//   POST /v1/web-tutor-attachment            {"id": "att-N", "balance": 24}
//   GET  /v1/web-tutor                       the tutor's home: modes, balance, the user's conversations
//   POST /v1/web-tutor-turn                  streams "conversation" {"id"}, "tool", "delta" {"t"} word
//                                            by word and "usage"; keeps the conversation; a text
//                                            with "diagram" gets a reply with a "mermaid" block
//   GET  /v1/web-tutor-conversation?id=I     the view of a conversation from a turn or through
//                                            sync; 404 "not_found" otherwise
//   POST /v1/web-tutor-op                    "star", "rename", "delete"
//   POST /v1/web-tutor-diagram               a small PNG
//   POST /v1/delete-account                  with a JSON object: ends every session of the user
//   POST /v1/list-available-exams            the catalogue: the sample exam "demo" at the
//                                            version /__fake/sample-version chose (default 2)
//   POST /v1/request-bundle-download         a ticket for {"exam_code": "demo",
//                                            "requested_version": N}: the signed URL below and
//                                            the sealed bundle's checksum, key, nonce and tag
//   GET  /v1/app-handout?id=I               a handout version 2 leaves to the backend, with its
//                                            picture at a signed URL that expires after 600 s
//                                            by the fake's clock; 404 "handout_gone" otherwise
//   GET  /storage/v1/object/sign/handouts/<name>?token=T&expires=E
//                                            a handout picture (no bearer; 403 once expired)
//   GET  /v1/app-handout-audio-index?exam=I  the demo exam's narration index: the narrations
//                                            added as `indexed` (the process adds the demo's)
//   GET  /v1/app-handout-audio?id=I          the narration added for handout I (any "retry"):
//                                            its hash, size, length, cues and a signed URL that
//                                            expires after 600 s by the fake's clock; 404
//                                            "no_audio" otherwise
//   GET  /storage/v1/object/sign/telv-content-assets/audio/<sha>.opus?token=T&expires=E
//                                            a narration file (no bearer; 403 once expired)
//   GET  /desktop/latest.json                the update manifest: version 0.1.7 (the running one,
//                                            nothing offered) until `offer_update`; then that
//                                            version with the package's URL and minisign signature
//                                            under "platforms" for both Linux entries
//   GET  /desktop/telv-<version>             the offered package (no bearer)
//   GET  /__fake/requests                    the request log as JSON (not logged itself)
//   GET  /__fake/closed                      {"closed": [path], "sent": [bytes]}: scripted streams
//                                            whose client closed them early, and how many body
//                                            bytes each had written by then (not logged)
//   POST /__fake/sample-version              {"version": N}: the catalogue's demo version (not
//                                            logged)
//   POST /__fake/script                      {"path", "status", "body" (or "body_base64"),
//                                            "content_type", "pieces" (or "pieces_base64"), "repeat",
//                                            "piece_gap_ms", "sized", "stall", "heartbeat" (ms),
//                                            "drop", "times"}: `script` for a fake run as a process (not
//                                            logged)
//   GET  /storage/v1/object/sign/bundles/demo/v<N>.bin?token=T
//                                            the sample exam's sealed bundle of version N (no
//                                            bearer; the token of sample_bundle_url must match)
//   Sync, per user (the bearer's), with an epoch, a sequence counter, rows and blobs:
//   POST /v1/premium-sync-pull               rows after "cursor" in sequence order (of "kinds"
//                                            when given), at most "limit"; a non-null "epoch"
//                                            other than the current one is 409
//                                            "full_resync_required" with "epoch"
//   POST /v1/premium-sync-fetch              the held rows of "keys", the rest "missing"
//   POST /v1/premium-sync-push               stores rows under their canonical hash; a row
//                                            naming an absent blob is rejected "blob_missing"; a
//                                            `handoutInk` on a stale "base", and any other row
//                                            whose merge with the held one keeps something of
//                                            it, is merged and sent back in "merged"; "cursor"
//                                            only when nobody wrote
//                                            since the request's cursor
//   POST /v1/premium-blobs-has|upload|confirm|download
//   PUT  /storage/v1/object/upload/sign/telv-sync-blobs/<sha>?user=U&token=T   (no bearer)
//   GET  /storage/v1/object/sign/telv-sync-blobs/<sha>?user=U&token=T          (no bearer)
//   POST /__fake/issue-session, /__fake/script, /__fake/sync/{state,put-row,put-rows,put-blob,
//        delete-row,bump-epoch,hooks}                   hooks for a fake run as a process (not logged)
//   Reports of questions and handouts and the community catalogue: see fake_community.h.
// Later features add their endpoints here.
#include "common/clock.h"
#include "support/bundle_builder.h"
#include "support/fake_sync.h"
#include "syncformat/json.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace telv::testing {

struct LoggedRequest {
  std::string method;
  std::string target;  // path and query as received
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::string path() const;  // the target without its query
  std::optional<std::string> header(std::string_view name) const;  // case-insensitive
};

// A scripted answer. Without `pieces` the body goes out whole with a Content-Length.
struct ScriptedReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};        // before anything is sent
  bool hold = false;                         // before anything is sent, wait for `release_held`
  // Sent chunked, in order, instead of `body`; "__SENT_US__" in a piece becomes its send time in
  // Unix microseconds.
  std::vector<std::string> pieces;
  std::size_t repeat = 1;                    // chunked pieces: the whole list goes out this often
  std::chrono::milliseconds piece_gap{0};    // between pieces
  bool sized = false;                        // the pieces go out with their total Content-Length, not
                                             // chunked (with `stall`: twice it, hanging half way)
  bool stall = false;                        // after the pieces, hold the connection open until stop
  // While stalled, a comment line (":\n") this often, so that a client's close is noticed.
  std::chrono::milliseconds heartbeat{0};
  bool drop = false;                         // announce `body`'s length, send half, close the connection
  std::optional<std::uint64_t> announce;     // announce this Content-Length, send nothing, close
};

// A plain scripted answer: a status and a body of a content type.
inline ScriptedReply reply(int status, std::string body, std::string content_type = "application/json") {
  ScriptedReply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// A narration the fake serves: the file's bytes and what the fetch answer says of them.
struct FakeNarration {
  std::string bytes;
  std::int64_t duration_ms = 1000;
  syncformat::Json cues = syncformat::Json{{"cues", syncformat::Json::array()}};
  std::string source_doc_hash;
  bool stale = false;
  bool indexed = false;  // listed in the demo exam's narration index
  // The file goes out in pieces of 64 KiB this far apart, as a slow line delivers it.
  std::chrono::milliseconds piece_gap{0};
};

// The demo's narrated handout: the first (long) handout of the sample exam, about a minute of
// narration made with the Ogg Opus writer, a tone of its own per block, cued on the block ids.
std::string demo_narrated_handout();
FakeNarration demo_narration();

struct FakeAccount {
  std::string id = "0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01";
  std::string email = "learner@example.com";
  std::string name = "Test Learner";
};

struct FakeBackendOptions {
  bool https = false;
  int port = 0;  // 0: any free port
  // The authentication service's client key that every auth request must carry as "apikey".
  std::string auth_key = "telv-local-publishable-key-000000000000000000";
  std::int64_t token_ttl_secs = 3600;
  const common::Clock* clock = nullptr;  // decides expiries; the system clock when null
  // Where the generated CA is written (https); a new temporary directory when empty.
  std::filesystem::path tls_dir;
  // When set, accounts and sessions are kept in this directory across restarts, and so is the
  // CA (in `tls_dir` when that is set, else here): a program signed in against one run of the
  // fake stays signed in against the next.
  std::filesystem::path state_dir;
  // "/v1/announcements" answers one sample announcement with a banner (the program run by hand
  // shows it); tests keep the empty list unless they ask for it.
  bool sample_announcement = false;
};

// An issued session as the fake knows it.
struct FakeTokens {
  std::string user_id;
  std::string access_token;
  std::string refresh_token;
  std::int64_t expires_at = 0;
};

class FakeBackend {
 public:
  explicit FakeBackend(FakeBackendOptions options = {});
  ~FakeBackend();
  FakeBackend(const FakeBackend&) = delete;
  FakeBackend& operator=(const FakeBackend&) = delete;

  int port() const;
  std::string origin() const;            // "http://127.0.0.1:<port>" or "https://..."
  std::string sign_in_page() const;      // origin + "/auth/desktop"
  const std::string& auth_key() const;
  std::filesystem::path ca_file() const;  // the generated CA (https only)

  // Answers `path` (exact path and query, or the path alone) with `reply`, `times` times (-1:
  // until cleared). An exact path-and-query script wins over a path script.
  void script(const std::string& path, ScriptedReply reply, int times = -1);
  void clear_scripts();
  // Answers "/v1/premium-blobs-download" for one blob (by the body's "sha256") with `reply`,
  // ahead of the fake's own answer; the path scripts above still win.
  void script_blob_address(const std::string& sha, ScriptedReply reply, int times = -1);

  std::vector<LoggedRequest> requests() const;
  // Paths of scripted streamed answers whose client closed the connection before their end.
  std::vector<std::string> closed_streams() const;
  std::vector<LoggedRequest> requests_to(std::string_view path) const;  // path without query
  std::size_t count(std::string_view method, std::string_view target) const;  // exact target
  void clear_log();
  // The most requests answered at once since the last reset (scripted ones included).
  int most_in_flight() const;
  void reset_most_in_flight();

  // Who signs in at the authorize page, and the next sign-in's denial, if any.
  void set_account(FakeAccount account);
  void deny_next_sign_in(std::string error, std::string description);
  // Forward the sign-in page's parameters in the fragment instead of the query.
  void set_callback_in_fragment(bool on);

  // Creates a session for an account directly, as a completed sign-in would.
  FakeTokens issue_session(const FakeAccount& account);
  void set_token_ttl(std::int64_t secs);
  bool refresh_token_valid(const std::string& token) const;
  bool access_token_valid(const std::string& token) const;
  void revoke_all_sessions();

  // The update the manifest offers: `package` signed now with the fake's update key (made when
  // it starts), whose public key file, as base64, the program's "update_public_key" must be.
  void offer_update(std::string version, std::string package);
  std::string update_public_key() const;
  std::string update_package_url(const std::string& version) const;

  // The floor sent by "/v1/app-config"; nothing sends an empty "min_app_version" object.
  void set_min_app_version(std::optional<std::string> floor);

  // The sample exam "demo", sealed when the fake starts: versions 1 and 2 (tests/support's
  // sample_exam), and the signed download URL of each. Bundle downloads are answered outside
  // the fake's lock, so several run side by side.
  const SealedBundle& sample_bundle(int version) const;
  std::string sample_bundle_url(int version) const;

  // Sync, per user id: another device's writes and deletions, an epoch bump (rows kept or
  // wiped), scripted push replies, and what the fake holds.
  void sync_put_row(const std::string& user, const std::string& kind, const std::string& id,
                    const syncformat::Json& data);
  void sync_delete_row(const std::string& user, const std::string& kind, const std::string& id, std::int64_t at_ms);
  void sync_bump_epoch(const std::string& user, bool wipe_rows);
  void sync_hooks(const std::string& user, const std::function<void(FakeSyncHooks&)>& change);
  // {"epoch", "seq", "rows": [{kind, id, data, hash, seq}], "blobs": [sha]}
  syncformat::Json sync_state(const std::string& user) const;
  std::optional<std::string> sync_blob(const std::string& user, const std::string& sha) const;
  // Another device's upload, confirmed: the fake holds `bytes` under their SHA-256, returned.
  std::string sync_put_blob(const std::string& user, std::string bytes);
  // The storage paths of a blob (one per sha), for scripting corrupt, short or lying transfers.
  static std::string sync_blob_download_path(const std::string& sha);
  static std::string sync_blob_upload_path(const std::string& sha);

  // Narration of a handout, replacing any earlier one; its file stays served under its hash.
  void add_narration(const std::string& handout_id, FakeNarration narration);
  // A fresh signed URL of the handout's narration file ("" when it has none).
  std::string narration_url(const std::string& handout_id) const;
  // The storage path of a narration file, for scripting refused, slow or lying transfers.
  static std::string narration_path(const std::string& sha256);

  // Scripted answers waiting with `hold` now; `release_held` lets every one of them go on.
  int held() const;
  void release_held();

  // Wakes stalled and delayed answers and stops the server.
  void stop();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace telv::testing
