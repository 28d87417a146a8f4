#include "support/fake_backend.h"

#include "support/minisign_signer.h"

#include "common/crypto.h"
#include "common/encoding.h"
#include "common/url.h"
#include "common/uuid.h"
#include "support/fake_community.h"
#include "support/fake_duels.h"
#include "support/fake_guided.h"
#include "support/fake_sync.h"
#include "support/sample_exam.h"
#include "syncformat/blob_refs.h"
#include "syncformat/json_read.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace telv::testing {
namespace {

using nlohmann::json;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// 24 random bytes become 32 base64 characters, so an access token with the prefix "at-" is 35
// characters long. The prefix tells the kinds of token apart in a log.
std::string random_token(std::string_view prefix) {
  std::array<std::uint8_t, 24> b{};
  common::os_random_bytes(b);
  return std::string(prefix) + common::base64url_encode(b);
}

// ---- the generated certificates ----

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

Pkey make_key() {
  Pkey k(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!k) throw std::runtime_error("fake backend: key generation failed");
  return k;
}

// The context has to name issuer and subject, because values such as "hash" and "keyid" are
// computed from their keys. `X509_add_ext` stores a copy, so the extension made here is freed in
// any case.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) throw std::runtime_error("fake backend: certificate extension failed");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A null `issuer` makes the certificate its own issuer, as a root is; `issuer_key` then has to be
// the private half of `key`. The order matters: public key and issuer name are set before the
// extensions that derive identifiers from them, and signing comes last because the signature
// covers everything set before it.
Cert make_cert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuer_key, long serial, bool ca, long days = 7) {
  Cert cert(X509_new());
  // The field counts from zero: 2 stands for X.509 version 3, which extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  // Starts an hour back, so a client whose clock runs slightly behind still accepts the
  // certificate.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), days * 24 * 3600);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  if (ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host against these names, not against the common name, so both ways of
    // writing the loopback host are listed.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid");
  }
  if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0) throw std::runtime_error("fake backend: signing failed");
  return cert;
}

// A CA kept in `dir` from an earlier run when it is still valid for a day, else a new one
// (valid for years, since it is meant to be kept) written there.
std::pair<Pkey, Cert> kept_ca(const std::filesystem::path& dir) {
  // The stored pair is reused when both files parse, the key belongs to the certificate and the
  // end date lies more than a day ahead. If any of these fails, a new pair is made. Just the key
  // is written here; the constructor writes `ca.pem` afterwards for a kept and a new CA alike.
  const auto cert_path = dir / "ca.pem";
  const auto key_path = dir / "ca-key.pem";
  if (FILE* kf = std::fopen(key_path.c_str(), "rb")) {
    Pkey key(PEM_read_PrivateKey(kf, nullptr, nullptr, nullptr));
    std::fclose(kf);
    Cert cert;
    if (FILE* cf = std::fopen(cert_path.c_str(), "rb")) {
      cert.reset(PEM_read_X509(cf, nullptr, nullptr, nullptr));
      std::fclose(cf);
    }
    time_t tomorrow = std::time(nullptr) + 24 * 3600;
    if (key && cert && X509_check_private_key(cert.get(), key.get()) == 1 &&
        X509_cmp_time(X509_get0_notAfter(cert.get()), &tomorrow) > 0) {
      return {std::move(key), std::move(cert)};
    }
  }
  Pkey key = make_key();
  Cert cert = make_cert(key.get(), "Telv Test CA", nullptr, key.get(), 1, true, 3650);
  // Created through `open` to give the key file mode 0600 from its first moment; `fopen` would
  // leave the mode to the process's umask.
  const int fd = ::open(key_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FILE* kf = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
  if (kf == nullptr) throw std::runtime_error("fake backend: cannot write the CA key");
  PEM_write_PrivateKey(kf, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(kf);
  return {std::move(key), std::move(cert)};
}

// A session ended by logout, refresh or account deletion stays in the list with `revoked` set.
// Lookups skip it, and it is left out when the state is saved.
struct Issued {
  FakeTokens tokens;
  FakeAccount account;
  std::string provider;
  bool revoked = false;
};

// The account is copied when the code is handed out, so a later `set_account` does not change who
// that code signs in.
struct PendingCode {
  std::string challenge;
  FakeAccount account;
  std::string provider;
};

}  // namespace

// Without a "?" the search gives `npos`, and `substr` then returns the whole target.
std::string LoggedRequest::path() const { return target.substr(0, target.find('?')); }

// Names are compared without regard to case, as HTTP asks; of a repeated header the first value is
// returned.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

// The server's whole state, used by many handler threads at once. Fields that change while the
// server runs are read and written under `mu`, apart from the two atomics. Methods marked as
// running under `mu` must not lock it again, since `std::mutex` is not recursive.
struct FakeBackend::Impl {
  FakeBackendOptions options;
  const common::Clock* clock = nullptr;
  std::unique_ptr<httplib::Server> server;
  std::thread listener;
  int port = 0;
  std::filesystem::path tls_dir;
  bool own_tls_dir = false;

  mutable std::mutex mu;
  // One condition for two kinds of waiter, timed waits and held answers. Each wait therefore tests
  // its own predicate, and changes are announced with `notify_all`.
  std::condition_variable cv;
  bool stopping = false;
  int held = 0;                    // answers waiting for `release_held`
  std::uint64_t releases = 0;      // how often `release_held` ran
  std::vector<LoggedRequest> log;
  std::vector<std::string> closed;  // scripted streams whose client left early
  std::vector<std::uint64_t> closed_sent;  // body bytes each of them had written by then
  int attachments = 0;              // tutor attachments taken
  std::map<std::string, json> attachment_chips;  // by id: {"kind", "filename"} as a thread shows it
  // The tutor's conversations by user, each with its thread items, as turns left them.
  struct TutorConversation {
    std::string id, title, mode_key = "general";
    bool starred = false;
    json items = json::array();
    json pending = nullptr;  // the tool call waiting for the page (a guided quiz to take)
    bool question_help = false;  // opened about one question ("questionRef" "q:...")
  };
  std::map<std::string, std::vector<TutorConversation>> tutor;
  // `times` above 0 counts down and removes the script after that many uses; 0 or a negative value
  // leaves it in force until it is replaced or cleared.
  struct Script {
    std::shared_ptr<const ScriptedReply> reply;  // shared with the requests it answers, never copied
    int times;
  };
  std::map<std::string, Script> scripts;
  std::map<std::string, Script> address_scripts;  // "/v1/premium-blobs-download" by the body's sha
  FakeAccount account;
  std::optional<std::pair<std::string, std::string>> denial;
  bool callback_in_fragment = false;
  std::map<std::string, PendingCode> codes;
  std::vector<Issued> sessions;
  std::optional<std::string> min_app_version = std::string("0.1.0");
  // The update of "/desktop/latest.json", signed with a key made at start; guarded by `mu`.
  MinisignSigner update_signer;
  std::string update_version = "0.1.7";
  // Null until `offer_update` runs; until then the package path is not served and the manifest's
  // notes are null.
  std::shared_ptr<const std::string> update_package;
  std::string update_signature;  // base64 of the signature file
  // Built before the server starts and never changed: read without the lock.
  std::map<int, SealedBundle> samples;
  SealedBundle demo2_sample;  // the second sample exam, at version 1 only
  // Made anew for each instance, so a bundle, picture or narration URL issued before a restart is
  // refused afterwards.
  std::string sample_token = random_token("st-");
  int catalogue_version = 2;  // the demo version the catalogue offers; guarded by `mu`
  // Requests being answered now, and the most seen at once since the last reset.
  std::atomic<int> in_flight{0};
  std::atomic<int> most_in_flight{0};
  static constexpr std::int64_t kPictureTtlSecs = 600;
  // Every user's sync rows and blobs; guarded by `mu`.
  std::unique_ptr<FakeSync> sync;
  // Reports and the community catalogue; guarded by `mu`.
  std::unique_ptr<FakeCommunity> community;
  // Goes into the blob signatures. It is not part of the saved state, so blob addresses from
  // before a restart no longer verify, although the sync rows themselves are restored.
  std::string blob_secret = random_token("bs-");
  // Narrations by handout id, and the files by their hash; guarded by `mu`.
  std::map<std::string, FakeNarration> narrations;
  std::map<std::string, std::shared_ptr<const std::string>> narration_files;
  std::map<std::string, std::chrono::milliseconds> narration_gaps;  // by the file's hash
  static constexpr std::int64_t kNarrationTtlSecs = 600;
  // Guided quizzes offered by the tutor, and their signed pictures; guarded by `mu`.
  FakeGuided guided;
  // The duel bot, its matches and the ladder; guarded by `mu`.
  FakeDuels duels{guided};

  // Goes through the configured clock, so a test that moves its clock moves token and URL expiry
  // with it.
  std::int64_t now() const { return clock->unix_now_secs(); }

  // ---- state kept across restarts (--state) ----

  std::filesystem::path state_file() const { return options.state_dir / "fake-backend.json"; }

  static json account_json(const FakeAccount& a) { return {{"id", a.id}, {"email", a.email}, {"name", a.name}}; }
  static std::optional<FakeAccount> account_from(const json& j) {
    if (!j.is_object()) return std::nullopt;
    for (const char* k : {"id", "email", "name"}) {
      if (!j.contains(k) || !j[k].is_string()) return std::nullopt;
    }
    return FakeAccount{j["id"].get<std::string>(), j["email"].get<std::string>(), j["name"].get<std::string>()};
  }

  // Writes the accounts and live sessions (atomically: a temporary file, then rename). Runs
  // under `mu`.
  void persist() const {
    // Callers run this after changing accounts, sessions or sync data, so the file follows the
    // memory. Without a state directory nothing is kept. When opening, writing or flushing fails,
    // the function returns before the rename and the previous file stays as it was.
    if (options.state_dir.empty()) return;
    json live = json::array();
    for (const auto& s : sessions) {
      if (s.revoked) continue;
      live.push_back({{"account", account_json(s.account)},
                      {"provider", s.provider},
                      {"access_token", s.tokens.access_token},
                      {"refresh_token", s.tokens.refresh_token},
                      {"expires_at", s.tokens.expires_at}});
    }
    const json state = {{"account", account_json(account)}, {"sessions", live}, {"sync", sync->save()}};
    const auto tmp = state_file().string() + ".tmp";
    {
      const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0) return;
      const std::string text = state.dump(1);
      // The data has to reach the disk before the rename; otherwise a crash could leave the final
      // name on an empty or partial file.
      const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && ::fsync(fd) == 0;
      ::close(fd);
      if (!written) return;
    }
    std::error_code ec;
    std::filesystem::rename(tmp, state_file(), ec);
  }

  // Reads what an earlier run kept; a missing or unreadable file is a fresh start.
  void restore() {
    // Called from the constructor before the server starts, hence without the lock. The directory
    // is restricted to its owner because the file holds tokens. Each part is checked on its own: a
    // malformed account leaves the default one, and a malformed session is skipped while the
    // others load.
    if (options.state_dir.empty()) return;
    std::filesystem::create_directories(options.state_dir);
    std::filesystem::permissions(options.state_dir, std::filesystem::perms::owner_all);
    std::ifstream in(state_file());
    if (!in) return;
    // With exceptions turned off, bad text gives a discarded value, which is not an object and so
    // falls into the branch below.
    const json state = json::parse(in, nullptr, false);
    if (!state.is_object()) {
      std::fprintf(stderr, "[telv-fake-backend] ignored an unreadable state file\n");
      return;
    }
    if (auto a = account_from(state.value("account", json()))) account = *a;
    sync->restore(state.value("sync", json::object()));
    const json live = state.value("sessions", json::array());
    if (!live.is_array()) return;
    for (const auto& j : live) {
      if (!j.is_object()) continue;
      auto a = account_from(j.value("account", json()));
      if (!a || !j.value("access_token", json()).is_string() || !j.value("refresh_token", json()).is_string() ||
          !j.value("expires_at", json()).is_number_integer() || !j.value("provider", json()).is_string()) {
        continue;
      }
      FakeTokens t{a->id, j["access_token"].get<std::string>(), j["refresh_token"].get<std::string>(),
                   j["expires_at"].get<std::int64_t>()};
      sessions.push_back(Issued{std::move(t), std::move(*a), j["provider"].get<std::string>(), false});
    }
  }

  // Waits for `d` or for stop; true when stopping.
  bool wait(std::chrono::milliseconds d) {
    // Locks `mu` itself, so it must not be called with the lock held. A stop wakes it before the
    // time is up, which keeps shutdown from waiting out long delays.
    std::unique_lock l(mu);
    return cv.wait_for(l, d, [&] { return stopping; });
  }

  // Appends the new session at the end, which the token endpoints rely on when they read
  // `sessions.back()`. The append can move the whole vector, so references and pointers into
  // `sessions` taken before this call must not be used after it.
  FakeTokens issue(const FakeAccount& acc, const std::string& provider) {
    FakeTokens t{acc.id, random_token("at-"), random_token("rt-"), now() + options.token_ttl_secs};
    sessions.push_back(Issued{t, acc, provider, false});
    persist();
    return t;
  }

  json session_json(const Issued& s) const {
    json user = {{"id", s.account.id},
                 {"aud", "authenticated"},
                 {"email", s.account.email},
                 {"app_metadata", {{"provider", s.provider}, {"providers", json::array({s.provider})}}},
                 {"user_metadata", {{"full_name", s.account.name}, {"email", s.account.email}}}};
    return json{{"access_token", s.tokens.access_token},
                {"token_type", "bearer"},
                {"expires_in", options.token_ttl_secs},
                {"expires_at", s.tokens.expires_at},
                {"refresh_token", s.tokens.refresh_token},
                {"user", user}};
  }

  // A token is good until the second before `expires_at`: one that expires at 1000 works at 999
  // and is refused at 1000. The returned pointer lasts until the session list grows, so it is for
  // immediate use under `mu`.
  Issued* by_access(const std::string& token) {
    for (auto& s : sessions) {
      if (!s.revoked && s.tokens.access_token == token && s.tokens.expires_at > now()) return &s;
    }
    return nullptr;
  }

  static void json_reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json");
  }

  static std::string bearer(const httplib::Request& req) {
    const std::string auth = req.get_header_value("Authorization");
    // "Bearer " has 7 characters. Another scheme or an absent header gives an empty string, which
    // matches no token that `issue` makes.
    return auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string();
  }

  // The request log as JSON, for tests that run the fake as a process of its own.
  void log_reply(httplib::Response& res) {
    json out = json::array();
    std::lock_guard l(mu);
    for (const auto& r : log) {
      json headers = json::array();
      for (const auto& [k, v] : r.headers) headers.push_back(json::array({k, v}));
      out.push_back({{"method", r.method}, {"target", r.target}, {"headers", headers}, {"body", r.body}});
    }
    res.status = 200;
    // Bodies may hold bytes that are not UTF-8, such as an uploaded picture, on which a plain
    // `dump` throws. The replacing handler puts a substitute character there instead.
    res.set_content(out.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  }

  // Control paths are answered first, so they are neither logged nor counted as in flight. After
  // that the order is script, signed downloads and uploads, then the endpoints in `builtin`. The
  // signed paths carry their token in the query and need no session, which is why they come before
  // the bearer check.
  void handle(const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && req.path == "/__fake/requests") return log_reply(res);
    if (req.method == "GET" && req.path == "/__fake/closed") {
      std::lock_guard l(mu);
      return json_reply(res, 200, {{"closed", closed}, {"sent", closed_sent}});
    }
    if (req.method == "POST" && req.path == "/__fake/sample-version") return sample_version(req, res);
    if (req.method == "POST" && req.path == "/__fake/script") return script_from_request(req, res);
    if (req.method == "POST" && req.path.rfind("/__fake/", 0) == 0) return fake_control(req, res);
    // Counts the handler's lifetime through its constructor and destructor, so early returns are
    // covered too. The loop raises the maximum without a lock: with 5 in flight and 3 recorded it
    // tries to store 5, and if another thread stored 6 meanwhile, the reread value ends the loop.
    struct InFlight {
      Impl& d;
      explicit InFlight(Impl& i) : d(i) {
        const int now_in = ++d.in_flight;
        int seen = d.most_in_flight.load();
        while (now_in > seen && !d.most_in_flight.compare_exchange_weak(seen, now_in)) {
        }
      }
      ~InFlight() { --d.in_flight; }
    } counted(*this);
    LoggedRequest entry{req.method, req.target, {}, req.body};
    for (const auto& [k, v] : req.headers) {
      // httplib adds these entries from the socket; the client did not send them, so a test should
      // not find them in the log.
      if (k == "REMOTE_ADDR" || k == "REMOTE_PORT" || k == "LOCAL_ADDR" || k == "LOCAL_PORT") continue;
      entry.headers.emplace_back(k, v);
    }
    const std::string path = entry.path();
    std::shared_ptr<const ScriptedReply> scripted;
    {
      std::lock_guard l(mu);
      log.push_back(entry);
      // The full target with its query is tried before the bare path, so a script for
      // "/v1/app-handout?id=x" wins over one for "/v1/app-handout". One script at most is used,
      // and one use is counted.
      for (const std::string& key : {req.target, path}) {
        auto it = scripts.find(key);
        if (it == scripts.end()) continue;
        scripted = it->second.reply;
        // With `times` 2 the first use leaves 1 and the second erases the entry. The reply lives
        // on through the shared pointer copied on the line before.
        if (it->second.times > 0 && --it->second.times == 0) scripts.erase(it);
        break;
      }
      // Blob downloads share one path, so the blob is told apart by the "sha256" in the body. A
      // script for the path itself has already taken precedence.
      if (!scripted && path == "/v1/premium-blobs-download" && !address_scripts.empty()) {
        const json body = json::parse(req.body, nullptr, false);
        const auto sha = body.is_object() ? body.find("sha256") : body.end();
        if (sha != body.end() && sha->is_string()) {
          if (auto it = address_scripts.find(sha->get<std::string>()); it != address_scripts.end()) {
            scripted = it->second.reply;
            if (it->second.times > 0 && --it->second.times == 0) address_scripts.erase(it);
          }
        }
      }
    }
    // Runs after the lock is released: `play` may wait for a delay or a release, and both lock
    // `mu` themselves.
    if (scripted) return play(scripted, res, path);
    if (req.method == "GET" && path.rfind(kSamplePrefix, 0) == 0) return sample_download(req, path, res);
    if (req.method == "GET" && path.rfind(kDemo2Prefix, 0) == 0) return demo2_download(req, path, res);
    if (req.method == "GET" && path.rfind(kPicturePrefix, 0) == 0) return picture_download(req, path, res);
    if (req.method == "GET" && path.rfind(kNarrationPrefix, 0) == 0) return narration_download(req, path, res);
    if (req.method == "GET" && path.rfind(fake_content_asset_prefix, 0) == 0) return content_asset(req, path, res);
    if (req.method == "PUT" && path.rfind(kBlobPutPrefix, 0) == 0) return blob_put(req, path, res);
    if (req.method == "GET" && path.rfind(kBlobGetPrefix, 0) == 0) return blob_get(req, path, res);
    if (req.method == "GET" && options.sample_announcement && path == kBannerPath) {
      res.status = 200;
      res.set_content(tiny_png(122, 46, 42, 640, 200), "image/png");
      return;
    }
    // Held for the whole of `builtin`, so the endpoints under it see and change the state one
    // request at a time and must not lock again.
    std::lock_guard l(mu);
    builtin(req, path, res);
  }

  static constexpr std::size_t kSharedBodyBytes = std::size_t{1} << 20;

  static json conversation_view(const TutorConversation& c) {
    return {{"conversation",
             {{"id", c.id}, {"title", c.title}, {"starred", c.starred}, {"modeKey", c.mode_key}, {"contextTokens", 0},
              {"maxContextTokens", 20000}, {"isContextFull", false}, {"handoutHelp", false}, {"questionHelp", c.question_help}}},
            {"thread", {{"items", c.items}, {"pending", c.pending}, {"failed", false}}},
            {"picker", nullptr},
            {"balance", 25}};
  }

  // A conversation this user's turns made, or one that reached the fake through sync.
  std::optional<TutorConversation> find_conversation(const std::string& user, const std::string& id) {
    // Looks first at the conversations made by turns, then builds one from the synced rows. The
    // result is a copy: adding to it changes nothing until the caller stores it, as `tutor_turn`
    // does.
    for (const auto& c : tutor[user]) {
      if (c.id == id) return c;
    }
    const json state = sync->inspect(user);
    std::optional<TutorConversation> found;
    for (const auto& row : state.value("rows", json::array())) {
      if (row.value("kind", "") == "tutorConversations" && row.value("id", "") == id && row["data"].is_object()) {
        const json& data = row["data"];
        found = TutorConversation{id, data.value("title", "Conversation"), "general", false, json::array()};
        const auto ref = data.find("questionRef");
        // A string reference that starts with "q:" marks a conversation about a question; a
        // missing reference or one of another type leaves the mark off.
        found->question_help = ref != data.end() && ref->is_string() && ref->get<std::string>().rfind("q:", 0) == 0;
      }
    }
    if (!found) return std::nullopt;
    // A second pass over the rows, made once the conversation is known to exist. Messages are
    // matched by `conversationId` and keep the order in which the rows are listed. A role other
    // than "user" is shown as the tutor's.
    for (const auto& row : state.value("rows", json::array())) {
      if (row.value("kind", "") != "tutorMessages" || !row["data"].is_object()) continue;
      const json& m = row["data"];
      if (m.value("conversationId", "") != id) continue;
      found->items.push_back({{"kind", m.value("role", "") == "user" ? "user" : "ai"},
                              {"id", m.value("id", "")},
                              {"text", m.value("body", "")}});
    }
    return found;
  }

  // The built-in tutor; false for a path it does not serve.
  bool tutor_endpoint(const httplib::Request& req, const std::string& path, const std::string& user,
                      httplib::Response& res) {
    // A GET has no JSON body, so this becomes a discarded value. The POST branches ask for an
    // object, so a malformed body makes them return false and the request ends as not found.
    const json body = json::parse(req.body, nullptr, false);
    if (req.method == "GET" && path == "/v1/web-tutor") {
      json list = json::array();
      for (const auto& c : tutor[user]) {
        list.push_back({{"id", c.id}, {"title", c.title}, {"starred", c.starred}, {"modeKey", c.mode_key}});
      }
      json modes = json::array({{{"key", "general"}, {"label", "General"}, {"description", "Ask anything about your exam."},
                                 {"icon", "auto_awesome"}}});
      json_reply(res, 200, {{"modes", modes}, {"balance", 25}, {"conversations", list}});
      return true;
    }
    if (req.method == "GET" && path == "/v1/web-tutor-conversation") {
      const auto c = find_conversation(user, req.get_param_value("id"));
      if (!c) json_reply(res, 404, {{"error", "not_found"}});
      else json_reply(res, 200, conversation_view(*c));
      return true;
    }
    if (req.method == "POST" && path == "/v1/web-tutor-op" && body.is_object()) {
      auto& list = tutor[user];
      const std::string op = body.value("op", "");
      const std::string id = body.value("id", "");
      // Deleting invalidates the iterator, so the loop breaks right after the first match. "star"
      // without a value toggles the star. An id that is not in the list changes nothing and still
      // gets the ok answer.
      for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id != id) continue;
        if (op == "star") it->starred = body.value("starred", !it->starred);
        if (op == "rename") it->title = body.value("title", it->title);
        if (op == "delete") list.erase(it);
        break;
      }
      json_reply(res, 200, {{"ok", true}});
      return true;
    }
    if (req.method == "POST" && path == "/v1/web-tutor-diagram") {
      // Wider than a narrow window's column, as real diagrams often are.
      res.set_content(tiny_png(40, 90, 200, 720, 240), "image/png");
      return true;
    }
    if (req.method == "POST" && path == "/v1/web-tutor-turn" && body.is_object()) {
      tutor_turn(body, user, res);
      return true;
    }
    return false;
  }

  // Streams a reply word by word: the conversation's id, a tool step, the words and the usage.
  void tutor_turn(const json& body, const std::string& user, httplib::Response& res) {
    // Finds or creates the conversation, adds the user's item or the quiz score, adds the reply,
    // and then turns that reply into timed events. The conversation is complete in memory before
    // the first event goes out, so reading it during the stream already shows the full answer.
    auto& list = tutor[user];
    std::string id = body.value("conversationId", "");
    auto it = std::find_if(list.begin(), list.end(), [&](const TutorConversation& c) { return c.id == id; });
    const std::string text = body.value("text", "");
    if (it == list.end() && !id.empty()) {
      // A conversation that reached the fake through sync (a question's) goes on where it is.
      if (auto synced = find_conversation(user, id)) {
        // The copy built from sync becomes this user's own conversation, and later lookups find it
        // here first. `push_back` may move the list's elements, so `it` is taken again afterwards.
        list.push_back(std::move(*synced));
        it = std::prev(list.end());
      }
    }
    if (it == list.end()) {
      id = common::uuid_v4();
      // The title is the text's first 40 bytes, never cutting a character of another script in two.
      std::size_t cut = std::min<std::size_t>(text.size(), 40);
      while (cut > 0 && cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
      // With 39 ASCII bytes followed by a three-byte character, the cut at 40 would fall inside
      // that character and moves back to 39.
      list.push_back(TutorConversation{id, text.empty() ? "New chat" : text.substr(0, cut), body.value("mode", "general"),
                                       false, json::array()});
      it = std::prev(list.end());
    }
    // Gives an empty string for a missing key and for a value of another type; `json::value` would
    // throw on the wrong type.
    const auto member = [&body](const char* key) {
      return body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    const std::string action = member("action");
    std::string reply;
    if (action == "quiz_result" || action == "quiz_empty") {
      // The page is back from the guided quiz the tutor offered: its score answers the waiting call.
      const std::string call = member("toolCallId");
      const json result = guided.result_of(member("quizId"));
      // The score goes to the quiz item whose `toolCallId` is the one sent back, so an older quiz
      // in the thread keeps its own answer. Without a result the score is recorded as 0 of 0.
      for (json& item : it->items) {
        if (item.value("kind", "") != "run_quiz" || item.value("toolCallId", "") != call) continue;
        item["answer"] = {{"score", result.is_object() ? result.value("correct", 0) : 0},
                          {"total", result.is_object() ? result.value("total", 0) : 0}};
      }
      // Cleared even when no item matched, so the conversation does not go on waiting for a quiz.
      it->pending = nullptr;
      reply = result.is_object() ? "Good work on the quiz. Review the ones you missed, then ask me about any of them."
                                 : "That quiz had no questions yet. Let's keep going with the topic.";
    } else {
      json chips = json::array();
      if (body.contains("attachments") && body["attachments"].is_array()) {
        for (const auto& a : body["attachments"]) {
          if (!a.is_string()) continue;
          // Ids come from the attachment endpoint, which stored what the thread shows for each; an
          // unknown id is left out.
          if (auto chip = attachment_chips.find(a.get<std::string>()); chip != attachment_chips.end()) chips.push_back(chip->second);
        }
      }
      it->items.push_back({{"kind", "user"}, {"id", common::uuid_v4()}, {"text", text}, {"attachments", chips}});
      reply = "Here is how to think about it: start from what the question asks, rule out the options "
              "that contradict it, and check the one left against the key facts.";
      if (text.find("diagram") != std::string::npos) {
        reply = "Here is the flow as a diagram:\n\n```mermaid\ngraph TD; A[Assess] --> B[Plan]; B --> C[Act]\n```\n";
      }
    }
    it->items.push_back({{"kind", "ai"}, {"id", common::uuid_v4()}, {"text", reply}});
    // A text asking for a quiz gets one: a guided quiz waits for the page to take it.
    if (action != "quiz_result" && action != "quiz_empty" && text.find("quiz") != std::string::npos) {
      // The same call id goes into the item and into `pending`. The page returns it with the
      // result, and the branch above finds the item by it.
      const std::string call = "call-" + common::uuid_v4();
      it->items.push_back({{"kind", "run_quiz"}, {"id", common::uuid_v4()}, {"text", ""}, {"toolCallId", call},
                           {"phase", "pre"}, {"topicName", "Topic 1"}});
      it->pending = {{"toolCallId", call}, {"name", "run_quiz"}};
    }
    std::vector<std::string> pieces;
    const auto event = [](std::string_view name, const json& data) {
      // One server-sent event: a name line, a data line and the blank line that ends it. `dump`
      // without an indent stays on one line, which the data line needs.
      return "event: " + std::string(name) + "\ndata: " + data.dump() + "\n\n";
    };
    pieces.push_back(event("conversation", {{"id", id}}));
    pieces.push_back(event("tool", {{"tool", "search_handouts"}, {"status", "done"}}));
    std::size_t from = 0;
    // Splits after each space, so the space travels with the word before it: "Here is how" becomes
    // "Here ", "is " and "how". Joined together, the pieces give the reply exactly.
    while (from < reply.size()) {
      const std::size_t space = reply.find(' ', from);
      const std::size_t end = space == std::string::npos ? reply.size() : space + 1;
      pieces.push_back(event("delta", {{"t", reply.substr(from, end - from)}}));
      from = end;
    }
    pieces.push_back(event("usage", {{"balance", 24}, {"contextTokens", 300}, {"maxContextTokens", 20000}}));
    ScriptedReply r;
    r.content_type = "text/event-stream";
    r.pieces = std::move(pieces);
    r.piece_gap = std::chrono::milliseconds(60);
    // The caller holds `mu` here. That works because this reply has neither a delay nor a hold, so
    // `play` just registers a provider; the timed waits run after the handler has returned and
    // released the lock.
    play(std::make_shared<const ScriptedReply>(std::move(r)), res, "/v1/web-tutor-turn");
  }

  static constexpr std::string_view kSentMark = "__SENT_US__";

  // The two lists grow together, so an index in one belongs to the same index in the other.
  // Streams cut by the server's own stop are not recorded, since no client left them.
  void note_closed(const std::string& path, std::uint64_t sent) {
    std::lock_guard l(mu);
    if (stopping) return;
    closed.push_back(path);
    closed_sent.push_back(sent);
  }

  // Turns a script into a reply in a fixed order: delay, hold, then one form of body. The forms
  // are tested from the special to the plain, so `announce` wins over `drop`, and `drop` over
  // pieces. Must run without `mu` when the script has a delay or a hold.
  void play(const std::shared_ptr<const ScriptedReply>& scripted, httplib::Response& res, const std::string& path) {
    const ScriptedReply& r = *scripted;
    if (r.delay.count() > 0 && wait(r.delay)) {
      res.status = 503;
      return;
    }
    if (r.hold) {
      std::unique_lock l(mu);
      // Waits for the release counter to move on from the value seen on arrival. One release thus
      // frees the answers held at that moment, and one that arrives later waits for the next
      // release. A plain flag would have to be reset at the right time.
      const std::uint64_t seen = releases;
      ++held;
      cv.notify_all();
      cv.wait(l, [&] { return stopping || releases != seen; });
      --held;
      if (stopping) {
        res.status = 503;
        return;
      }
    }
    res.status = r.status;
    for (const auto& [k, v] : r.headers) res.set_header(k, v);
    if (r.announce) {
      // The headers promise the length, and the provider gives up at once, so the client sees a
      // size and then a broken transfer without a body.
      res.set_content_provider(static_cast<std::size_t>(*r.announce), r.content_type,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
      return;
    }
    if (r.drop) {
      auto body = std::make_shared<std::string>(r.body);
      res.set_content_provider(body->size(), r.content_type, [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
        // A 10-byte body sends 5 bytes; a body of one byte sends none.
        if (offset == 0 && body->size() > 1) sink.write(body->data(), body->size() / 2);
        return false;  // closes the connection short of the announced length
      });
      return;
    }
    if (r.pieces.empty() && !r.stall) {
      // A large body (a benchmark's bundle) goes out from the script itself, not copied per request.
      if (r.body.size() >= kSharedBodyBytes) {
        // The lambda holds the shared pointer, so the bytes stay valid until the transfer ends,
        // even if the script is replaced or used up meanwhile.
        res.set_content_provider(r.body.size(), r.content_type,
                                 [scripted](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                   return sink.write(scripted->body.data() + offset, length);
                                 });
        return;
      }
      res.set_content(r.body, r.content_type);
      return;
    }
    if (r.sized && !r.pieces.empty()) {
      // With `stall`, the length announced is twice what is sent: the transfer hangs half way.
      std::size_t total = 0;
      for (const auto& p : r.pieces) total += p.size();
      // Pieces of 100 and 50 bytes announce 300, so the client has half of the body when the
      // transfer hangs.
      if (r.stall) total *= 2;
      auto sent = std::make_shared<std::size_t>(0);
      // Each call sends one piece and moves the shared index on, whatever offset httplib passes.
      // The index sits behind a shared pointer because the callable may be copied.
      res.set_content_provider(total, r.content_type, [this, r, sent](std::size_t, std::size_t, httplib::DataSink& sink) {
        if (*sent >= r.pieces.size()) {
          // Looks at the connection every 200 ms, so a client that hangs up frees this worker; a
          // stop ends the wait as well.
          while (r.stall && !wait(std::chrono::milliseconds(200))) {
            if (!sink.is_writable()) return false;
          }
          return false;
        }
        if (*sent > 0 && r.piece_gap.count() > 0 && wait(r.piece_gap)) return false;
        const std::string& p = r.pieces[(*sent)++];
        return sink.write(p.data(), p.size());
      });
      return;
    }
    auto next = std::make_shared<std::size_t>(0);
    auto sent = std::make_shared<std::uint64_t>(0);
    // `repeat` plays the list again: 3 pieces repeated 4 times make 12 sends, and send number 7,
    // counted from 0, is piece 7 mod 3 = 1.
    const std::size_t total = r.pieces.size() * r.repeat;
    // The transfer ends unsuccessfully when the client closed it, however httplib noticed.
    auto released = [this, sent, path](bool success) {
      // Runs once the stream has ended, outside the handler, so `note_closed` can take the lock.
      if (!success) note_closed(path, *sent);
    };
    res.set_chunked_content_provider(r.content_type, [this, scripted, next, sent, total](std::size_t, httplib::DataSink& sink) {
      const ScriptedReply& r = *scripted;
      if (*next < total) {
        if (*next > 0 && r.piece_gap.count() > 0 && wait(r.piece_gap)) return false;
        // A copy, because the send time may be written into it; the script's own piece has to stay
        // unchanged for later rounds and requests.
        std::string p = r.pieces[(*next)++ % r.pieces.size()];
        // Benchmarks time each piece from here: the send time in Unix microseconds.
        if (const auto at = p.find(kSentMark); at != std::string::npos) {
          const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch()).count();
          p.replace(at, kSentMark.size(), std::to_string(us));
        }
        if (!sink.is_writable() || !sink.write(p.data(), p.size())) return false;
        *sent += p.size();
        return true;
      }
      if (r.stall) {
        const auto beat = r.heartbeat.count() > 0 ? r.heartbeat : std::chrono::milliseconds(200);
        // After the last piece the stream stays open and looks at the client once per beat. A
        // heartbeat sends a comment line, which readers of server-sent events ignore; it is not
        // added to the bytes counted as sent.
        while (!wait(beat)) {
          if (!sink.is_writable() || (r.heartbeat.count() > 0 && !sink.write(":\n", 2))) return false;
        }
        return false;
      }
      // Sends the closing chunk, so the client sees a complete reply; returning false instead
      // breaks the connection off.
      sink.done();
      return true;
    }, released);
  }

  static constexpr std::string_view kSamplePrefix = "/storage/v1/object/sign/bundles/demo/v";

  // Outside `mu`: the samples never change once the server runs.
  void sample_download(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    // The rest of the path has to be exactly "1.bin" or "2.bin". The version is looked up before
    // the token is checked, so an unknown one answers 404 even with a wrong token.
    const std::string_view rest = std::string_view(path).substr(kSamplePrefix.size());
    for (const auto& [version, bundle] : samples) {
      if (rest != std::to_string(version) + ".bin") continue;
      if (req.get_param_value("token") != sample_token) return json_reply(res, 403, {{"error", "signature"}});
      res.status = 200;
      res.set_content(bundle.bytes, "application/octet-stream");
      return;
    }
    json_reply(res, 404, {{"error", "not_found"}});
  }

  static constexpr std::string_view kDemo2Prefix = "/storage/v1/object/sign/bundles/demo2/v";

  void demo2_download(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    if (std::string_view(path).substr(kDemo2Prefix.size()) != "1.bin") return json_reply(res, 404, {{"error", "not_found"}});
    if (req.get_param_value("token") != sample_token) return json_reply(res, 403, {{"error", "signature"}});
    res.status = 200;
    res.set_content(demo2_sample.bytes, "application/octet-stream");
  }

  static constexpr std::string_view kPicturePrefix = "/storage/v1/object/sign/handouts/";
  static constexpr std::string_view kBannerPath = "/storage/v1/object/public/telv-announcements/desktop/welcome-banner.png";

  // The announcement of `sample_announcement`: a desktop notice with a banner and one in-app button.
  static json sample_announcements() {
    return json::array({json{{"id", "a7d4c2e0-1b3f-4e5a-9c8d-7f6e5d4c3b2a"},
                             {"title", "Welcome to Telv on your computer"},
                             {"body", "Your study follows you from your phone. **Mock exams** now pause when you close the window."},
                             {"severity", "info"},
                             {"banner_image_path", "desktop/welcome-banner.png"},
                             {"ctas", json::array({json{{"label", "Open Study"}, {"url", "/study"}}})},
                             {"repeat_every_launch", false},
                             {"target_platform", "desktop"},
                             {"min_app_version", "0.1.0"},
                             {"max_app_version", nullptr},
                             {"ends_at", nullptr},
                             {"target_exam_ids", nullptr},
                             {"updated_at", "2026-05-01T00:00:00Z"}}});
  }

  // A signed storage URL's token matches and its "expires" has not passed by the fake's clock.
  bool signed_in_time(const httplib::Request& req) const {
    // `stoll` throws on missing text, on text that is no number and on one out of range; these
    // count as 0 and thus as expired. A picture URL made at second 1000 carries 1600, works at
    // 1599 and is refused at 1600.
    std::int64_t until = 0;
    try {
      until = std::stoll(req.get_param_value("expires"));
    } catch (...) {
      until = 0;
    }
    return req.get_param_value("token") == sample_token && until > now();
  }

  // A handout picture at its signed URL: the token must match and the URL must not have expired
  // by the fake's clock.
  void picture_download(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    const auto picture = demo_handout_picture(path.substr(kPicturePrefix.size()));
    if (!picture) return json_reply(res, 404, {{"error", "not_found"}});
    if (!signed_in_time(req)) return json_reply(res, 403, {{"error", "signature"}});
    res.status = 200;
    res.set_content(*picture, "image/png");
  }

  static constexpr std::string_view kNarrationPrefix = "/storage/v1/object/sign/telv-content-assets/audio/";

  std::string narration_url(const std::string& sha) const {
    return origin_text() + std::string(kNarrationPrefix) + sha + ".opus?token=" + sample_token +
           "&expires=" + std::to_string(now() + kNarrationTtlSecs);
  }

  // A narration file at its signed URL: the token must match and the URL must not have expired
  // by the fake's clock. The bytes go out outside the lock.
  void narration_download(const httplib::Request& req, const std::string& path, httplib::Response& res) const {
    // Looks the file up under the lock and takes a share of it, so the bytes stay valid while they
    // are sent, even if the handout gets another narration meanwhile.
    std::string name = path.substr(kNarrationPrefix.size());
    std::shared_ptr<const std::string> bytes;
    std::chrono::milliseconds gap{0};
    {
      std::lock_guard l(mu);
      // ".opus" is 5 characters; what stands before it is the hash that keys both maps.
      if (name.size() > 5 && name.ends_with(".opus")) {
        const auto it = narration_files.find(name.substr(0, name.size() - 5));
        if (it != narration_files.end()) bytes = it->second;
        if (const auto g = narration_gaps.find(name.substr(0, name.size() - 5)); g != narration_gaps.end()) gap = g->second;
      }
    }
    if (!bytes) return json_reply(res, 404, {{"error", "not_found"}});
    if (!signed_in_time(req)) return json_reply(res, 403, {{"error", "signature"}});
    res.status = 200;
    if (gap.count() == 0) return res.set_content(*bytes, "audio/ogg");
    res.set_content_provider(bytes->size(), "audio/ogg", [bytes, gap](std::size_t offset, std::size_t, httplib::DataSink& sink) {
      constexpr std::size_t kPiece = 64 * 1024;
      if (offset > 0) std::this_thread::sleep_for(gap);
      // Sends at most 64 KiB per call and pauses before each one but the first: 200,000 bytes go
      // out in four pieces with three pauses.
      return sink.write(bytes->data() + offset, std::min(kPiece, bytes->size() - offset));
    });
  }

  // Runs under `mu`. The narration of a handout: its file at a fresh signed URL.
  void narration_reply(const httplib::Request& req, httplib::Response& res) const {
    const std::string id = req.get_param_value("id");
    const auto it = narrations.find(id);
    if (it == narrations.end()) return json_reply(res, 404, {{"error", "no_audio"}});
    const FakeNarration& n = it->second;
    // Computed from the bytes as `add_narration` does, so the URL in the reply leads to the stored
    // file. Each reply carries a new expiry.
    const std::string sha = common::hex_lower(common::sha256(common::as_bytes(n.bytes)));
    json reply{{"handoutId", id},      {"sha256", sha},         {"url", narration_url(sha)},
               {"bytes", n.bytes.size()}, {"durationMs", n.duration_ms}, {"cues", n.cues},
               {"sourceDocHash", n.source_doc_hash}, {"stale", n.stale}};
    json_reply(res, 200, reply);
  }

  // Runs under `mu`. A handout version 2 leaves to the backend, its picture at a signed URL.
  void handout_reply(const httplib::Request& req, httplib::Response& res) const {
    auto h = demo_backend_handout(req.get_param_value("id"));
    if (!h) return json_reply(res, 404, {{"error", "handout_gone"}});
    json reply = h->reply;
    // The picture is keyed by "images/handouts/" and its name, and the value is where to fetch it
    // until it expires.
    reply["images"] = {{"images/handouts/" + h->picture_name, picture_url(h->picture_name)}};
    json_reply(res, 200, reply);
  }

  std::string picture_url(const std::string& name) const {
    return origin_text() + std::string(kPicturePrefix) + name + "?token=" + sample_token +
           "&expires=" + std::to_string(now() + kPictureTtlSecs);
  }

  // Runs under `mu`. The update manifest, and the offered package.
  bool update_endpoint(const std::string& path, httplib::Response& res) const {
    // Called before the session check, so the manifest and the package need no sign-in. Both
    // platforms point to the same package and signature.
    if (path == "/desktop/latest.json") {
      const json entry{{"url", origin_text() + "/desktop/telv-" + update_version}, {"signature", update_signature}};
      json m{{"version", update_version}, {"notes", update_package ? json("Fixes and improvements.") : json(nullptr)},
             {"pub_date", "2026-12-01T00:00:00Z"}, {"platforms", {{"linux-x86_64", entry}, {"linux-aarch64", entry}}}};
      json_reply(res, 200, m);
      return true;
    }
    if (path == "/desktop/telv-" + update_version && update_package) {
      res.status = 200;
      res.set_content(*update_package, "application/octet-stream");
      return true;
    }
    return false;
  }

  // Runs under `mu`.
  void builtin(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    // The checks go from open to restricted: update files, then the API key for auth calls, then a
    // live session for `/v1/` paths. A request that no branch answers falls through to the 404 at
    // the end.
    if (req.method == "GET" && update_endpoint(path, res)) return;
    // The authorise address is opened in a browser, which sends no API key, so it is left out of
    // the key check.
    const bool auth_call = path.rfind("/auth/v1/", 0) == 0 && path != "/auth/v1/authorize";
    if (auth_call && req.get_header_value("apikey") != options.auth_key) {
      return json_reply(res, 401, {{"message", "Invalid API key"}});
    }
    if (req.method == "GET" && path == "/auth/v1/authorize") return authorize(req, res);
    if (req.method == "GET" && path == "/auth/desktop") return sign_in_page(req, res);
    if (req.method == "POST" && path == "/auth/v1/token") {
      const std::string grant = req.get_param_value("grant_type");
      json body = json::parse(req.body, nullptr, false);
      if (!body.is_object()) return json_reply(res, 400, {{"error", "invalid_request"}});
      if (grant == "pkce") return token_pkce(body, res);
      if (grant == "refresh_token") return token_refresh(body, res);
      return json_reply(res, 400, {{"error", "unsupported_grant_type"}});
    }
    if (req.method == "POST" && path == "/auth/v1/logout") {
      if (req.get_param_value("scope") != "local") return json_reply(res, 400, {{"error", "scope"}});
      Issued* s = by_access(bearer(req));
      if (s == nullptr) return json_reply(res, 401, {{"error", "bad_jwt"}});
      s->revoked = true;
      persist();
      res.status = 204;
      return;
    }
    if (path.rfind("/v1/", 0) == 0) {
      // Everything below in this block needs a live session. The user's id is read from that
      // session, so a request acts on its own account's data.
      if (by_access(bearer(req)) == nullptr) return json_reply(res, 401, {{"error", "unauthorized"}});
      if (req.method == "GET" && path == "/v1/app-config") {
        json floor = json::object();
        if (min_app_version) floor["macos"] = *min_app_version;
        return json_reply(res, 200, {{"min_app_version", floor}});
      }
      if (req.method == "GET" && path == "/v1/announcements") {
        return json_reply(res, 200, {{"announcements", options.sample_announcement ? sample_announcements() : json::array()}});
      }
      if (req.method == "GET" && path == "/v1/ai-credits") return json_reply(res, 200, {{"balance", 25}});
      const std::string user = by_access(bearer(req))->tokens.user_id;
      // The callback stores rows for this user while `mu` is already held, so it goes to `sync`
      // directly. It refers to the local `user` and must not be kept beyond this request. The row
      // passes through text to change from one JSON type to the other.
      const FakeGuided::Call guided_call{req.method, path, req.get_param_value("id"), req.body, user, origin_text(),
                                         now() * 1000,
                                         [this, &user](const std::string& kind, const std::string& id, const json& data) {
                                           sync->put_row(user, kind, id, syncformat::Json::parse(data.dump()));
                                           persist();
                                         }};
      // An empty answer means that the path is not one of the guided quiz's, and the search goes
      // on with the next handler.
      if (auto answer = guided.handle(guided_call)) return json_reply(res, answer->status, answer->body);
      const FakeDuels::Call duel_call{req.method, path, req.get_param_value("exam"), req.body, user, origin_text(),
                                      clock->now_millis()};
      if (auto answer = duels.handle(duel_call)) return json_reply(res, answer->status, answer->body);
      if (req.method == "POST" && path == "/v1/web-pvp-events") return duel_feed(req, user, res);
      if (path.rfind("/v1/web-tutor", 0) == 0 && path != "/v1/web-tutor-attachment") {
        if (tutor_endpoint(req, path, by_access(bearer(req))->tokens.user_id, res)) return;
      }
      if (req.method == "POST" && path == "/v1/web-tutor-attachment") {
        // Ids run att-1, att-2 and so on across users. The entry saved with the id is what a later
        // turn shows in the thread.
        const std::string id = "att-" + std::to_string(++attachments);
        attachment_chips[id] = {{"kind", req.get_param_value("kind")}, {"filename", req.get_param_value("name")}};
        return json_reply(res, 200, {{"id", id}, {"balance", 24}});
      }
      if (req.method == "POST" && path.rfind("/v1/premium-", 0) == 0) {
        return sync_endpoint(path, by_access(bearer(req))->tokens.user_id, req.body, res);
      }
      if (FakeCommunity::serves(path)) {
        std::vector<std::pair<std::string, std::string>> query(req.params.begin(), req.params.end());
        const auto r = community->answer(req.method, path, query, req.body, by_access(bearer(req))->tokens.user_id, *sync);
        // Copies and publications change the user's synced rows.
        if (path == "/v1/web-bayanihan-get" || path == "/v1/web-bayanihan-publish") persist();
        return sync_reply(res, FakeSyncReply{r.status, r.body});
      }
      if (req.method == "POST" && path == "/v1/list-available-exams") return list_exams(res);
      if (req.method == "POST" && path == "/v1/request-bundle-download") return bundle_ticket(req, res);
      if (req.method == "GET" && path == "/v1/app-handout") return handout_reply(req, res);
      if (req.method == "GET" && path == "/v1/app-handout-audio") return narration_reply(req, res);
      if (req.method == "GET" && path == "/v1/app-handout-audio-index") {
        if (req.get_param_value("exam") != demo_ids().exam) return json_reply(res, 404, {{"error", "not_found"}});
        json items = json::array();
        for (const auto& [id, n] : narrations) {
          // A narration left out of the index can still be fetched by its handout id, so a test
          // can let the two disagree.
          if (!n.indexed) continue;
          items.push_back({{"handoutId", id},
                           {"sha256", common::hex_lower(common::sha256(common::as_bytes(n.bytes)))},
                           {"durationMs", n.duration_ms},
                           {"stale", n.stale}});
        }
        return json_reply(res, 200, {{"enabled", true}, {"items", items}});
      }
      if (req.method == "POST" && path == "/v1/delete-account") {
        const json body = json::parse(req.body, nullptr, false);
        if (!body.is_object()) return json_reply(res, 400, {{"error", "invalid_body"}});
        // The account is gone: every session of its user ends with it.
        const std::string user = by_access(bearer(req))->tokens.user_id;
        for (auto& s : sessions) {
          if (s.tokens.user_id == user) s.revoked = true;
        }
        persist();
        return json_reply(res, 200, {{"ok", true}});
      }
    }
    json_reply(res, 404, {{"error", "not_found"}});
  }

  // Runs under `mu`. The duel's events as they happen, for up to 25 s; the provider takes the lock
  // for each look.
  void duel_feed(const httplib::Request& req, const std::string& user, httplib::Response& res) {
    // Streams a match's events by asking the duels again every 200 ms. The caller holds `mu` for
    // this first part, while the provider runs later without it and locks for each look.
    const json body = json::parse(req.body, nullptr, false);
    const auto text = [&body](const char* key) {
      return body.is_object() && body.contains(key) && body[key].is_string() ? body[key].get<std::string>() : std::string();
    };
    const std::string match = text("match_id");
    // The first look happens before any headers are sent, so an unknown match can still answer
    // with an error status instead of an empty stream.
    FakeDuels::FeedPiece first = duels.feed(user, match, text("since"), true, clock->now_millis());
    if (first.status != 200) return json_reply(res, first.status, {{"error", "not_found"}});
    auto pending = std::make_shared<FakeDuels::FeedPiece>(std::move(first));
    // Measured on the real steady clock, so a test that moves the fake clock does not shorten or
    // lengthen the stream.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(25);
    res.set_chunked_content_provider("text/event-stream", [this, pending, user, match, until](std::size_t, httplib::DataSink& sink) {
      // Each call sends what the last one fetched and then fetches more. `over` is tested after
      // the write, so the match's last events go out before the stream closes.
      if (!pending->text.empty()) {
        if (!sink.is_writable() || !sink.write(pending->text.data(), pending->text.size())) return false;
        pending->text.clear();
      }
      if (pending->over) {
        sink.done();
        return true;
      }
      if (std::chrono::steady_clock::now() > until) {
        // Hands the client its position, which it can send back as `since` to go on from there in
        // a new request.
        const std::string done = "event: done\ndata: " + json{{"cursor", pending->cursor}}.dump() + "\n\n";
        sink.write(done.data(), done.size());
        sink.done();
        return true;
      }
      // The wait locks `mu` itself, so it has to come before the lock taken on the next line.
      if (wait(std::chrono::milliseconds(200))) return false;
      std::lock_guard l(mu);
      *pending = duels.feed(user, match, pending->cursor, false, clock->now_millis());
      // A comment line, so that a client's close is noticed while nothing happens.
      if (pending->text.empty()) pending->text = ":\n";
      return true;
    });
  }

  // A signed picture of a guided quiz (no bearer; the token is the fake's).
  void content_asset(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    std::optional<std::string> bytes;
    {
      std::lock_guard l(mu);
      // The asset's bytes are copied under the lock, and an unknown picture and a wrong token get
      // the same refusal.
      bytes = guided.asset(path.substr(fake_content_asset_prefix.size()), req.get_param_value("token"));
    }
    if (!bytes) return json_reply(res, 403, {{"error", "invalid_signature"}});
    res.status = 200;
    res.set_content(*bytes, "image/png");
  }

  // The catalogue entry of a sample manifest.
  static json catalogue_entry(const json& m) {
    const json& e = m["exam"];
    // Built from the bundle's own manifest, so the catalogue and the downloaded content agree on
    // id, name and version. The question count is the same constant for both sample exams.
    return {{"id", e["id"]},
            {"code", e["code"]},
            {"name", e["name"]},
            {"short_name", e["short_name"]},
            {"description", e["description"]},
            {"content_version", m["version"]},
            {"content_major", m["version_major"]},
            {"content_minor", m["version_minor"]},
            {"question_count", demo_question_count},
            {"pvp_enabled", e["code"] == demo_exam_code}};
  }

  // Runs under `mu`. The demo exam at the version the catalogue offers, then the second sample.
  void list_exams(httplib::Response& res) const {
    json_reply(res, 200, {{"exams", json::array({catalogue_entry(demo_manifest(catalogue_version)),
                                                 catalogue_entry(demo2_manifest())})}});
  }

  // Runs under `mu`. A ticket for a sample version: its signed URL and its ticket texts.
  void bundle_ticket(const httplib::Request& req, httplib::Response& res) const {
    const json body = json::parse(req.body, nullptr, false);
    // `contains` is tested before the type, since `operator[]` on a constant object needs the key
    // to exist. The ticket gives the checksum, key, nonce and tag that belong to the version asked
    // for, not to the one the catalogue offers.
    if (!body.is_object() || !body.contains("exam_code") || !body["exam_code"].is_string() ||
        !body.contains("requested_version") || !body["requested_version"].is_number_integer()) {
      return json_reply(res, 400, {{"error", "invalid_body"}});
    }
    if (body["exam_code"] == demo2_exam_code && body["requested_version"] == 1) {
      const SealedBundle& b = demo2_sample;
      return json_reply(res, 200,
                        {{"url", origin_text() + std::string(kDemo2Prefix) + "1.bin?token=" + sample_token},
                         {"version", 1},
                         {"checksum", b.checksum},
                         {"content_key", b.key},
                         {"content_nonce", b.nonce},
                         {"content_tag", b.tag}});
    }
    const auto it = samples.find(body["requested_version"].get<int>());
    if (body["exam_code"] != demo_exam_code || it == samples.end()) return json_reply(res, 404, {{"error", "not_found"}});
    const SealedBundle& b = it->second;
    json_reply(res, 200,
               {{"url", sample_url(it->first)},
                {"version", it->first},
                {"checksum", b.checksum},
                {"content_key", b.key},
                {"content_nonce", b.nonce},
                {"content_tag", b.tag}});
  }

  std::string sample_url(int version) const {
    return origin_text() + std::string(kSamplePrefix) + std::to_string(version) + ".bin?token=" + sample_token;
  }
  std::string origin_text() const {
    return std::string(options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port);
  }

  // Not logged: scripts a path for a fake run as a process of its own: {"path", "status", "body",
  // "content_type", "pieces", "piece_gap_ms", "sized", "stall", "heartbeat",
  // "drop", "times"}, each but "path"
  // optional (200, "", JSON, none, 0, false, false, -1).
  void script_from_request(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object() || !body.contains("path") || !body["path"].is_string()) {
      return json_reply(res, 400, {{"error", "path"}});
    }
    ScriptedReply r;
    r.status = body.value("status", 200);
    r.body = body.value("body", std::string());
    // Bytes that are no UTF-8 text (a picture) arrive as base64.
    if (body.contains("body_base64") && body["body_base64"].is_string()) {
      // Text that is not valid base64 leaves the plain "body" in place. Decoded bytes replace it
      // when both are given.
      if (auto bytes = common::base64_decode_strict(body["body_base64"].get<std::string>())) {
        r.body.assign(bytes->begin(), bytes->end());
      }
    }
    if (body.contains("pieces") && body["pieces"].is_array()) {
      for (const auto& p : body["pieces"]) {
        if (p.is_string()) r.pieces.push_back(p.get<std::string>());
      }
    }
    // These come after any text pieces, so a request that has both plays the text first.
    if (body.contains("pieces_base64") && body["pieces_base64"].is_array()) {
      for (const auto& p : body["pieces_base64"]) {
        if (!p.is_string()) continue;
        if (auto bytes = common::base64_decode_strict(p.get<std::string>())) r.pieces.emplace_back(bytes->begin(), bytes->end());
      }
    }
    // Clamped to 1 to 1000, so `pieces.size() * repeat` is never zero because of `repeat`.
    r.repeat = static_cast<std::size_t>(std::clamp(body.value("repeat", 1), 1, 1000));
    r.content_type = body.value("content_type", r.content_type);
    r.piece_gap = std::chrono::milliseconds(std::clamp(body.value("piece_gap_ms", 0), 0, 60'000));
    r.stall = body.value("stall", false);
    r.sized = body.value("sized", false);
    r.drop = body.value("drop", false);
    r.heartbeat = std::chrono::milliseconds(std::clamp(body.value("heartbeat", 0), 0, 60'000));
    const int times = body.value("times", -1);
    // The lock is taken once the reply is fully built. An earlier script for the same path is
    // replaced, together with its remaining uses.
    std::lock_guard l(mu);
    scripts[body["path"].get<std::string>()] = Script{std::make_shared<const ScriptedReply>(std::move(r)), times};
    json_reply(res, 200, json::object());
  }

  // Not logged: picks the demo version that the catalogue offers ({"version": 1 or 2}).
  void sample_version(const httplib::Request& req, httplib::Response& res) {
    const json body = json::parse(req.body, nullptr, false);
    // A version has to be one of the samples made at start, so the catalogue cannot offer a bundle
    // that has no download. `samples` does not change afterwards and is read without the lock.
    if (!body.is_object() || !body.contains("version") || !body["version"].is_number_integer() ||
        samples.count(body["version"].get<int>()) == 0) {
      return json_reply(res, 400, {{"error", "version"}});
    }
    std::lock_guard l(mu);
    catalogue_version = body["version"].get<int>();
    json_reply(res, 200, {{"version", catalogue_version}});
  }

  // ---- sync ----

  static constexpr std::string_view kBlobPutPrefix = "/storage/v1/object/upload/sign/telv-sync-blobs/";
  static constexpr std::string_view kBlobGetPrefix = "/storage/v1/object/sign/telv-sync-blobs/";

  static void sync_reply(httplib::Response& res, const FakeSyncReply& r) {
    res.status = r.status;
    res.set_content(r.body.dump(), "application/json");
  }

  // The signature of a storage address: for one operation, user and blob, under this run's secret.
  std::string blob_signature(std::string_view op, const std::string& user, const std::string& sha) const {
    // The operation is part of the hashed text, so the token of an upload address does not open a
    // download, and another user or blob needs another token. The same inputs give the same token
    // for the whole run.
    return syncformat::sha256_hex(blob_secret + ":" + std::string(op) + ":" + user + ":" + sha);
  }
  std::string blob_url(std::string_view prefix, std::string_view op, const std::string& user, const std::string& sha) const {
    return origin_text() + std::string(prefix) + sha + "?user=" + user + "&token=" + blob_signature(op, user, sha);
  }

  // Runs under `mu`. The sync endpoints of the bearer's user.
  void sync_endpoint(const std::string& path, const std::string& user, const std::string& text, httplib::Response& res) {
    auto parsed = syncformat::parse_json_checked(text);
    if (!parsed) return json_reply(res, 400, {{"error", "invalid_body"}});
    const syncformat::Json& body = *parsed;
    FakeSync& s = *sync;
    // Requests that return from this group are not followed by a save. A push or a confirmation
    // goes on to the `persist` below before its answer is sent.
    if (path == "/v1/premium-sync-pull") return sync_reply(res, s.pull(user, body));
    if (path == "/v1/premium-sync-fetch") return sync_reply(res, s.fetch(user, body));
    if (path == "/v1/premium-blobs-has") return sync_reply(res, s.blobs_has(user, body));
    if (path == "/v1/premium-blobs-upload") {
      // The sync store decides which blobs get an address and calls back for the text, so it needs
      // to know neither the port nor the signing.
      return sync_reply(res, s.blobs_upload(user, body, [this](const std::string& u, const std::string& sha) {
                          return blob_url(kBlobPutPrefix, "put", u, sha);
                        }));
    }
    if (path == "/v1/premium-blobs-download") {
      return sync_reply(res, s.blobs_download(user, body, [this](const std::string& u, const std::string& sha) {
                          return blob_url(kBlobGetPrefix, "get", u, sha);
                        }));
    }
    FakeSyncReply r;
    if (path == "/v1/premium-sync-push") {
      r = s.push(user, body, text.size());
    } else if (path == "/v1/premium-blobs-confirm") {
      r = s.blobs_confirm(user, body);
    } else {
      return json_reply(res, 404, {{"error", "not_found"}});
    }
    persist();
    sync_reply(res, r);
  }

  // A signed PUT of a blob's bytes: kept only when they hash to the address's sha.
  void blob_put(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    const std::string sha = path.substr(kBlobPutPrefix.size());
    const std::string user = req.get_param_value("user");
    // Checked without the lock, since the text behind the signature is fixed for the run. A wrong
    // token and bytes that do not match the hash are both 403, told apart by the error text.
    if (req.get_param_value("token") != blob_signature("put", user, sha)) return json_reply(res, 403, {{"error", "signature"}});
    std::lock_guard l(mu);
    if (!sync->put_blob(user, sha, req.body)) return json_reply(res, 403, {{"error", "checksum"}});
    res.status = 200;
    res.set_content(R"({"Key":"telv-sync-blobs/)" + sha + R"("})", "application/json");
  }

  // A signed GET of a held blob; the bytes are copied out under the lock and sent after it.
  void blob_get(const httplib::Request& req, const std::string& path, httplib::Response& res) {
    const std::string sha = path.substr(kBlobGetPrefix.size());
    const std::string user = req.get_param_value("user");
    if (req.get_param_value("token") != blob_signature("get", user, sha)) return json_reply(res, 403, {{"error", "signature"}});
    std::optional<std::string> bytes;
    {
      std::lock_guard l(mu);
      bytes = sync->blob(user, sha);
    }
    if (!bytes) return json_reply(res, 404, {{"error", "not_found"}});
    res.status = 200;
    res.set_content(std::move(*bytes), "application/octet-stream");
  }

  // Not logged: the process's hooks, scripts, inspection and sessions for tests that run it.
  void fake_control(const httplib::Request& req, httplib::Response& res) {
    // Commands are named by what follows "/__fake/", such as "sync/put-row". Issuing a session
    // takes an optional account, while the sync commands need a "user". Changes to sessions or
    // sync data are saved before the answer goes out.
    const json body = json::parse(req.body, nullptr, false);
    if (!body.is_object()) return json_reply(res, 400, {{"error", "invalid_body"}});
    const std::string op = req.path.substr(std::string_view("/__fake/").size());
    if (op == "script") {
      if (!body.value("path", json()).is_string() || !body.value("status", json()).is_number_integer()) {
        return json_reply(res, 400, {{"error", "invalid_body"}});
      }
      ScriptedReply r = reply(body["status"].get<int>(), body.value("body", std::string()),
                              body.value("content_type", std::string("application/json")));
      const int times = body.value("times", -1);
      std::lock_guard l(mu);
      scripts[body["path"].get<std::string>()] = Script{std::make_shared<const ScriptedReply>(std::move(r)), times};
      return json_reply(res, 200, {{"ok", true}});
    }
    std::lock_guard l(mu);
    if (op == "issue-session") {
      // Starts from the default account and replaces the fields that are given, so a body of
      // {"id": "u2"} keeps the default email and name.
      FakeAccount a = account;
      if (body.value("id", json()).is_string()) a.id = body["id"].get<std::string>();
      if (body.value("email", json()).is_string()) a.email = body["email"].get<std::string>();
      if (body.value("name", json()).is_string()) a.name = body["name"].get<std::string>();
      const FakeTokens t = issue(a, "google");
      return json_reply(res, 200, {{"user_id", t.user_id}, {"access_token", t.access_token},
                                   {"refresh_token", t.refresh_token}, {"expires_at", t.expires_at}});
    }
    if (!body.value("user", json()).is_string()) return json_reply(res, 400, {{"error", "invalid_body"}});
    const std::string user = body["user"].get<std::string>();
    if (op == "sync/state") {
      res.status = 200;
      res.set_content(sync->inspect(user).dump(), "application/json");
      return;
    }
    if (op == "sync/put-row" || op == "sync/delete-row") {
      if (!body.value("kind", json()).is_string() || !body.value("id", json()).is_string()) {
        return json_reply(res, 400, {{"error", "invalid_body"}});
      }
      const std::string kind = body["kind"].get<std::string>(), id = body["id"].get<std::string>();
      std::int64_t seq = 0;
      if (op == "sync/put-row") {
        auto data = syncformat::parse_json(body.value("data", json::object()).dump());
        if (!data || !data->is_object()) return json_reply(res, 400, {{"error", "invalid_body"}});
        seq = sync->put_row(user, kind, id, std::move(*data));
      } else {
        // Deletion times are in milliseconds, hence the clock's seconds × 1000 when none is given.
        seq = sync->delete_row(user, kind, id, body.value("at", now() * 1000));
      }
      persist();
      return json_reply(res, 200, {{"seq", seq}});
    }
    // Many rows of another device at once: {"rows": [{"kind", "id", "data"}]}, each as put-row.
    if (op == "sync/put-rows") {
      if (!body.value("rows", json()).is_array()) return json_reply(res, 400, {{"error", "invalid_body"}});
      // The answer carries the number of the last row stored, or 0 for an empty list.
      std::int64_t seq = 0;
      for (const auto& r : body["rows"]) {
        if (!r.is_object() || !r.value("kind", json()).is_string() || !r.value("id", json()).is_string()) {
          return json_reply(res, 400, {{"error", "invalid_body"}});
        }
        auto data = syncformat::parse_json(r.value("data", json::object()).dump());
        if (!data || !data->is_object()) return json_reply(res, 400, {{"error", "invalid_body"}});
        seq = sync->put_row(user, r["kind"].get<std::string>(), r["id"].get<std::string>(), std::move(*data));
      }
      persist();
      return json_reply(res, 200, {{"seq", seq}});
    }
    // Another device's confirmed upload of a text: {"text"} -> {"sha"}.
    if (op == "sync/put-blob") {
      if (!body.value("text", json()).is_string()) return json_reply(res, 400, {{"error", "invalid_body"}});
      std::string bytes = body["text"].get<std::string>();
      // Hashed before the bytes are moved into the store on the next line. The confirmation after
      // that makes the blob count as uploaded, as a client's own confirm call would.
      const std::string sha = syncformat::sha256_hex(std::string_view(bytes));
      sync->put_blob(user, sha, std::move(bytes));
      (void)sync->blobs_confirm(user, syncformat::Json{{"sha256", sha}});
      persist();
      return json_reply(res, 200, {{"sha", sha}});
    }
    if (op == "sync/bump-epoch") {
      sync->bump_epoch(user, body.value("wipe", false));
      persist();
      return json_reply(res, 200, {{"epoch", sync->user(user).epoch}});
    }
    if (op == "sync/hooks") {
      FakeSyncHooks& h = sync->hooks(user);
      if (body.value("push_body_limit", json()).is_number_unsigned()) h.push_body_limit = body["push_body_limit"].get<std::size_t>();
      // Rejections and merged rows add to those of earlier calls. A rejection is keyed by kind and
      // id, so a second one for the same row replaces the reason.
      for (const auto& r : body.value("reject", json::array())) {
        if (r.is_object() && r.value("kind", json()).is_string() && r.value("id", json()).is_string() &&
            r.value("reason", json()).is_string()) {
          h.reject[{r["kind"].get<std::string>(), r["id"].get<std::string>()}] = r["reason"].get<std::string>();
        }
      }
      for (const auto& m : body.value("merged", json::array())) {
        if (auto row = syncformat::parse_json(m.dump())) h.extra_merged.push_back(std::move(*row));
      }
      if (body.value("merged_truncated", false)) h.merged_truncated = true;
      return json_reply(res, 200, {{"ok", true}});
    }
    json_reply(res, 404, {{"error", "not_found"}});
  }

  // First step of signing in: checks the request, then redirects to the app's address with a code
  // or with an error. The challenge is stored with the code, so the token call can later prove
  // that it comes from whoever started here.
  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string provider = req.get_param_value("provider");
    const std::string redirect = req.get_param_value("redirect_to");
    const std::string challenge = req.get_param_value("code_challenge");
    if ((provider != "google" && provider != "apple") || redirect.empty() || challenge.empty() ||
        req.get_param_value("code_challenge_method") != "s256") {
      return json_reply(res, 400, {{"error", "invalid_request"}});
    }
    common::FormPairs extra;
    // A denial serves one sign-in and is then cleared; no code is created for it.
    if (denial) {
      extra = {{"error", denial->first}, {"error_description", denial->second}};
      denial.reset();
    } else {
      const std::string code = random_token("code-");
      codes[code] = PendingCode{challenge, account, provider};
      extra = {{"code", code}};
    }
    const auto location = common::url_append_query(redirect, extra);
    if (!location) return json_reply(res, 400, {{"error", "invalid_redirect"}});
    res.status = 302;
    res.set_header("Location", *location);
  }

  void sign_in_page(const httplib::Request& req, httplib::Response& res) {
    // Passes on these four parameters when present and drops others. Each is encoded again,
    // because httplib has already decoded the query.
    common::FormPairs forward;
    for (const char* key : {"s", "code", "error", "error_description"}) {
      if (req.has_param(key)) forward.emplace_back(key, req.get_param_value(key));
    }
    std::string params;
    for (const auto& [k, v] : forward) {
      if (!params.empty()) params += '&';
      params += common::form_urlencode(k) + "=" + common::form_urlencode(v);
    }
    res.status = 302;
    res.set_header("Location", std::string("telv://auth/callback") + (callback_in_fragment ? "#" : "?") + params);
  }

  void token_pkce(const json& body, httplib::Response& res) {
    if (!body.contains("auth_code") || !body["auth_code"].is_string() || !body.contains("code_verifier") ||
        !body["code_verifier"].is_string()) {
      return json_reply(res, 400, {{"error", "invalid_request"}});
    }
    auto it = codes.find(body["auth_code"].get<std::string>());
    if (it == codes.end()) return json_reply(res, 400, {{"error", "invalid_grant"}});
    PendingCode pending = it->second;
    codes.erase(it);  // one use, whatever its outcome
    const std::string verifier = body["code_verifier"].get<std::string>();
    const auto digest = common::sha256(common::as_bytes(verifier));
    // The challenge is the base64url text of the verifier's SHA-256 digest, so the digest of the
    // verifier sent now has to give the text stored at the start. The code is already gone, so a
    // wrong verifier cannot be followed by a second try.
    if (common::base64url_encode(digest) != pending.challenge) {
      return json_reply(res, 400, {{"error", "invalid_grant"}, {"error_description", "code challenge does not match"}});
    }
    issue(pending.account, pending.provider);
    // `issue` has just appended this session, and `mu` is held, so the last element is the right
    // one.
    json_reply(res, 200, session_json(sessions.back()));
  }

  void token_refresh(const json& body, httplib::Response& res) {
    if (!body.contains("refresh_token") || !body["refresh_token"].is_string()) {
      return json_reply(res, 400, {{"error", "invalid_request"}});
    }
    const std::string token = body["refresh_token"].get<std::string>();
    for (auto& s : sessions) {
      // The access token's expiry is not looked at: a session can be refreshed after it has run
      // out, as long as it is not revoked.
      if (s.revoked || s.tokens.refresh_token != token) continue;
      s.revoked = true;  // refresh tokens rotate: the old one is spent
      // Copied before `issue`, whose append may move the vector that `s` refers to. For the same
      // reason the function returns at once instead of going on with the loop.
      const FakeAccount acc = s.account;
      const std::string provider = s.provider;
      issue(acc, provider);
      return json_reply(res, 200, session_json(sessions.back()));
    }
    json_reply(res, 400, {{"error", "invalid_grant"}, {"error_description", "Invalid Refresh Token"}});
  }
};

// Does the setup in order: clock and stores, saved state, sample bundles, certificates, then the
// server. Whatever handlers read without the lock has to be finished before the listener thread
// starts. Failures to set up certificates, server or port are thrown.
FakeBackend::FakeBackend(FakeBackendOptions options) : impl_(std::make_unique<Impl>()) {
  Impl& d = *impl_;
  d.options = std::move(options);
  d.clock = d.options.clock != nullptr ? d.options.clock : &common::system_clock();
  d.sync = std::make_unique<FakeSync>(*d.clock);
  d.community = std::make_unique<FakeCommunity>(*d.clock, demo_ids().exam);
  // The sync store has to exist by now, since its rows are restored into it.
  d.restore();
  for (const int version : {1, 2}) d.samples.emplace(version, demo_sealed_bundle(version));
  d.demo2_sample = demo2_sealed_bundle();
  if (d.options.https) {
    // An explicit TLS directory wins, then the state directory, and without either a temporary one
    // is made and removed by the destructor. Whether the CA is kept depends on the state directory
    // alone.
    d.tls_dir = d.options.tls_dir.empty() ? d.options.state_dir : d.options.tls_dir;
    if (d.tls_dir.empty()) {
      std::string templ = (std::filesystem::temp_directory_path() / "telv-fake-tls-XXXXXX").string();
      // `mkdtemp` replaces the X characters in the string itself, so the finished name is read
      // from `templ` afterwards.
      if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("fake backend: no temporary directory");
      d.tls_dir = templ;
      d.own_tls_dir = true;
    }
    std::filesystem::create_directories(d.tls_dir);
    Pkey ca_key;
    Cert ca;
    if (!d.options.state_dir.empty()) {
      std::tie(ca_key, ca) = kept_ca(d.tls_dir);
    } else {
      ca_key = make_key();
      ca = make_cert(ca_key.get(), "Telv Test CA", nullptr, ca_key.get(), 1, true);
    }
    Pkey server_key = make_key();
    // The start time serves as serial number, so restarts under a kept CA in different seconds
    // give different numbers; TLS clients may refuse two certificates with one issuer and one
    // serial.
    Cert server_cert = make_cert(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(),
                                  static_cast<long>(std::time(nullptr)), false);
    FILE* f = std::fopen((d.tls_dir / "ca.pem").c_str(), "wb");
    if (f == nullptr) throw std::runtime_error("fake backend: cannot write the CA file");
    PEM_write_X509(f, ca.get());
    std::fclose(f);
    d.server = std::make_unique<httplib::SSLServer>(server_cert.get(), server_key.get());
  } else {
    d.server = std::make_unique<httplib::Server>();
  }
  if (!d.server->is_valid()) throw std::runtime_error("fake backend: server setup failed");
  // A connection keeps its worker while a reply is held, stalled or streamed, so the pool is large
  // enough for dozens of these next to ordinary requests.
  d.server->new_task_queue = [] { return new httplib::ThreadPool(64); };
  // An idle connection also occupies a worker; after 2 seconds it is given back.
  d.server->set_keep_alive_timeout(2);
  // Small replies go out at once: without it every reply on loopback waits out the peer's
  // delayed acknowledgement (some 40 ms).
  d.server->set_tcp_nodelay(true);
  // One handler takes the five methods on any path and does the routing itself, so unknown paths
  // are logged too. `d` refers to the heap object behind `impl_`, which has to outlive the
  // listener.
  const httplib::Server::Handler h = [&d](const httplib::Request& req, httplib::Response& res) { d.handle(req, res); };
  d.server->Get(".*", h).Post(".*", h).Put(".*", h).Delete(".*", h).Patch(".*", h);
  if (d.options.port == 0) {
    // Port 0 lets the system choose a free one, which `port()` then reports. A failed bind leaves
    // a value that is not positive in either branch.
    d.port = d.server->bind_to_any_port("127.0.0.1");
  } else {
    d.port = d.server->bind_to_port("127.0.0.1", d.options.port) ? d.options.port : -1;
  }
  if (d.port <= 0) throw std::runtime_error("fake backend: cannot bind a port on 127.0.0.1");
  d.listener = std::thread([&d] { d.server->listen_after_bind(); });
  // This httplib has no wait_until_ready: poll until the accept loop runs.
  for (int i = 0; i < 2000 && !d.server->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

FakeBackend::~FakeBackend() {
  // The server has to be down before its certificate directory is removed. Only a directory made
  // here is deleted, never one the options named.
  stop();
  if (impl_->own_tls_dir) {
    std::error_code ec;
    std::filesystem::remove_all(impl_->tls_dir, ec);
  }
}

// The flag comes first and the waiters are woken, because workers in a delay, a hold or a stalled
// stream would otherwise keep the server from finishing. The listener is joined last. A second
// call, as from the destructor after an explicit stop, finds nothing left to join.
void FakeBackend::stop() {
  Impl& d = *impl_;
  {
    std::lock_guard l(d.mu);
    d.stopping = true;
  }
  d.cv.notify_all();
  if (d.server) d.server->stop();
  if (d.listener.joinable()) d.listener.join();
}

int FakeBackend::port() const { return impl_->port; }
std::string FakeBackend::origin() const {
  return std::string(impl_->options.https ? "https" : "http") + "://127.0.0.1:" + std::to_string(impl_->port);
}
std::string FakeBackend::sign_in_page() const { return origin() + "/auth/desktop"; }
const std::string& FakeBackend::auth_key() const { return impl_->options.auth_key; }
std::filesystem::path FakeBackend::ca_file() const { return impl_->tls_dir / "ca.pem"; }

// Replaces an earlier script for the path. Requests already being answered keep the old reply
// through their own shared pointer.
void FakeBackend::script(const std::string& path, ScriptedReply reply, int times) {
  std::lock_guard l(impl_->mu);
  impl_->scripts[path] = Impl::Script{std::make_shared<const ScriptedReply>(std::move(reply)), times};
}
void FakeBackend::clear_scripts() {
  std::lock_guard l(impl_->mu);
  impl_->scripts.clear();
  impl_->address_scripts.clear();
}
void FakeBackend::script_blob_address(const std::string& sha, ScriptedReply reply, int times) {
  std::lock_guard l(impl_->mu);
  impl_->address_scripts[sha] = Impl::Script{std::make_shared<const ScriptedReply>(std::move(reply)), times};
}

// `at` throws `std::out_of_range` for a version other than 1 and 2. The reference holds as long as
// this backend lives.
const SealedBundle& FakeBackend::sample_bundle(int version) const { return impl_->samples.at(version); }

std::string FakeBackend::sample_bundle_url(int version) const {
  return origin() + std::string(Impl::kSamplePrefix) + std::to_string(version) + ".bin?token=" + impl_->sample_token;
}

std::vector<std::string> FakeBackend::closed_streams() const {
  std::lock_guard l(impl_->mu);
  return impl_->closed;
}
std::vector<LoggedRequest> FakeBackend::requests() const {
  std::lock_guard l(impl_->mu);
  return impl_->log;
}
// Compares without the query, so requests to one endpoint with different parameters are all found;
// `count` below compares the full target with its query.
std::vector<LoggedRequest> FakeBackend::requests_to(std::string_view path) const {
  std::lock_guard l(impl_->mu);
  std::vector<LoggedRequest> out;
  for (const auto& r : impl_->log) {
    if (r.path() == path) out.push_back(r);
  }
  return out;
}
std::size_t FakeBackend::count(std::string_view method, std::string_view target) const {
  std::lock_guard l(impl_->mu);
  return static_cast<std::size_t>(std::count_if(impl_->log.begin(), impl_->log.end(), [&](const LoggedRequest& r) {
    return r.method == method && r.target == target;
  }));
}
int FakeBackend::most_in_flight() const { return impl_->most_in_flight.load(); }
// Starts again from the requests running now rather than from 0, since those are still in flight.
void FakeBackend::reset_most_in_flight() { impl_->most_in_flight = impl_->in_flight.load(); }

void FakeBackend::clear_log() {
  std::lock_guard l(impl_->mu);
  impl_->log.clear();
}

void FakeBackend::set_account(FakeAccount account) {
  // Applies to later sign-ins. Codes already handed out and existing sessions keep the account
  // they were made for.
  std::lock_guard l(impl_->mu);
  impl_->account = std::move(account);
  impl_->persist();
}
void FakeBackend::deny_next_sign_in(std::string error, std::string description) {
  std::lock_guard l(impl_->mu);
  impl_->denial = std::make_pair(std::move(error), std::move(description));
}
void FakeBackend::set_callback_in_fragment(bool on) {
  std::lock_guard l(impl_->mu);
  impl_->callback_in_fragment = on;
}

FakeTokens FakeBackend::issue_session(const FakeAccount& account) {
  std::lock_guard l(impl_->mu);
  return impl_->issue(account, "google");
}
void FakeBackend::set_token_ttl(std::int64_t secs) {
  // Affects sessions issued from now on; those already issued keep their stored expiry.
  std::lock_guard l(impl_->mu);
  impl_->options.token_ttl_secs = secs;
}
bool FakeBackend::refresh_token_valid(const std::string& token) const {
  std::lock_guard l(impl_->mu);
  // Expiry plays no part here, in line with the refresh endpoint, whereas `access_token_valid`
  // also tests the time.
  return std::any_of(impl_->sessions.begin(), impl_->sessions.end(),
                     [&](const Issued& s) { return !s.revoked && s.tokens.refresh_token == token; });
}
bool FakeBackend::access_token_valid(const std::string& token) const {
  std::lock_guard l(impl_->mu);
  return impl_->by_access(token) != nullptr;
}
void FakeBackend::revoke_all_sessions() {
  std::lock_guard l(impl_->mu);
  for (auto& s : impl_->sessions) s.revoked = true;
  impl_->persist();
}
void FakeBackend::sync_put_row(const std::string& user, const std::string& kind, const std::string& id,
                               const syncformat::Json& data) {
  std::lock_guard l(impl_->mu);
  impl_->sync->put_row(user, kind, id, data);
  impl_->persist();
}
void FakeBackend::sync_delete_row(const std::string& user, const std::string& kind, const std::string& id,
                                  std::int64_t at_ms) {
  std::lock_guard l(impl_->mu);
  impl_->sync->delete_row(user, kind, id, at_ms);
  impl_->persist();
}
void FakeBackend::sync_bump_epoch(const std::string& user, bool wipe_rows) {
  std::lock_guard l(impl_->mu);
  impl_->sync->bump_epoch(user, wipe_rows);
  impl_->persist();
}
void FakeBackend::sync_hooks(const std::string& user, const std::function<void(FakeSyncHooks&)>& change) {
  // `change` runs with the lock held, so it must not call this object's locking methods: that
  // would deadlock. It may edit the hooks it is given.
  std::lock_guard l(impl_->mu);
  change(impl_->sync->hooks(user));
}
syncformat::Json FakeBackend::sync_state(const std::string& user) const {
  std::lock_guard l(impl_->mu);
  return impl_->sync->inspect(user);
}
std::optional<std::string> FakeBackend::sync_blob(const std::string& user, const std::string& sha) const {
  std::lock_guard l(impl_->mu);
  return impl_->sync->blob(user, sha);
}
std::string FakeBackend::sync_put_blob(const std::string& user, std::string bytes) {
  // Hashed before the bytes are moved away. Storing and confirming under one lock means that no
  // request sees the blob in between.
  const std::string sha = syncformat::sha256_hex(std::string_view(bytes));
  std::lock_guard l(impl_->mu);
  impl_->sync->put_blob(user, sha, std::move(bytes));
  (void)impl_->sync->blobs_confirm(user, syncformat::Json{{"sha256", sha}});
  impl_->persist();
  return sha;
}
std::string FakeBackend::sync_blob_download_path(const std::string& sha) {
  // The path without its query, so it suits `script` and `requests_to`; fetching the blob takes
  // the signed address from the download endpoint.
  return std::string(Impl::kBlobGetPrefix) + sha;
}
std::string FakeBackend::sync_blob_upload_path(const std::string& sha) {
  return std::string(Impl::kBlobPutPrefix) + sha;
}

int FakeBackend::held() const {
  // A test waits for this to reach the number it expects and then calls `release_held`; a release
  // that comes too early would free nothing.
  std::lock_guard l(impl_->mu);
  return impl_->held;
}

void FakeBackend::release_held() {
  {
    std::lock_guard l(impl_->mu);
    // The counter is moved under the lock, so a waiter cannot miss the change between testing its
    // condition and going to sleep.
    ++impl_->releases;
  }
  impl_->cv.notify_all();
}

void FakeBackend::offer_update(std::string version, std::string package) {
  std::lock_guard l(impl_->mu);
  // Signing comes first, because it reads the version and the package that are moved into place
  // below. The signed comment carries the time, the file name and the version, separated by tabs.
  // One lock covers the three fields, so the manifest does not mix two offers.
  impl_->update_signature = common::base64_encode(common::as_bytes(
      impl_->update_signer.sign(package, "timestamp:" + std::to_string(std::time(nullptr)) + "\tfile:telv-" + version +
                                             "\tversion:" + version)));
  impl_->update_version = std::move(version);
  impl_->update_package = std::make_shared<const std::string>(std::move(package));
}

std::string FakeBackend::update_public_key() const { return impl_->update_signer.public_key_setting(); }

std::string FakeBackend::update_package_url(const std::string& version) const {
  return origin() + "/desktop/telv-" + version;
}

void FakeBackend::set_min_app_version(std::optional<std::string> floor) {
  std::lock_guard l(impl_->mu);
  // Without a value the app configuration sends an empty object, which stands for no minimum.
  impl_->min_app_version = std::move(floor);
}

void FakeBackend::add_narration(const std::string& handout_id, FakeNarration narration) {
  std::lock_guard l(impl_->mu);
  // Files are keyed by their content, so two handouts with equal bytes share one file and the
  // pause set last. Hashing and copying come before the move in the last line. The file of a
  // replaced narration stays, so a URL issued earlier still works until it expires.
  const std::string sha = common::hex_lower(common::sha256(common::as_bytes(narration.bytes)));
  impl_->narration_files[sha] = std::make_shared<const std::string>(narration.bytes);
  impl_->narration_gaps[sha] = narration.piece_gap;
  impl_->narrations[handout_id] = std::move(narration);
}

std::string FakeBackend::narration_url(const std::string& handout_id) const {
  std::lock_guard l(impl_->mu);
  const auto it = impl_->narrations.find(handout_id);
  if (it == impl_->narrations.end()) return {};
  // Gives a fresh expiry on each call, so two calls at different times return different texts. An
  // unknown handout gives an empty string.
  return impl_->narration_url(common::hex_lower(common::sha256(common::as_bytes(it->second.bytes))));
}

std::string FakeBackend::narration_path(const std::string& sha256) {
  // Has no token or expiry: it serves to script or count requests for the file, while
  // `narration_url` is the address to fetch.
  return std::string(Impl::kNarrationPrefix) + sha256 + ".opus";
}

}  // namespace telv::testing
