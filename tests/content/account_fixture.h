/*
 * Sets up the account side that content tests run against: a fake HTTPS server, a keychain in
 * memory and stores in a temporary directory, all sharing one secret store. A test calls sign_in
 * first, then runs a command through download or list, which block until the coroutine ends, and
 * afterwards reads the outcome from the recorded events, the server's request log or the account
 * database.
 */
#pragma once
// A signed-in account core against the fake backend over HTTPS, with the real secret store,
// content store and account database on disk: the fixture of the exam commands, handout
// downloads and the content tasks.
#include "account/account_core.h"
#include "common/encoding.h"
#include "content_fixture.h"
#include "content/bundle_download.h"
#include "content/exam_catalogue.h"
#include "content/versions_in_use.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "support/fake_backend.h"
#include "support/sample_exam.h"
#include "support/temp_dir.h"
#include "vault/secret_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace telv::content::test {

using account::Json;
using test_support::TempDir;
using testing::reply;

inline constexpr std::string_view kBundlePath = "/storage/v1/object/sign/bundles/demo/v";

class ExamCommandTest : public ::testing::Test {
 protected:
  ExamCommandTest() : fake_(https_options()) {
    auto opened = vault::unlock_secret_store(keychain_, dir_.path(), "dev.ostrevane.telv.test");
    // A fatal gtest assertion cannot be used in a constructor, so a failed unlock throws.
    if (!opened) throw std::runtime_error("secret store did not open");
    secrets_ = *opened;
    content_ = make_content_store(secrets_, dir_.path());
    cache_ = std::make_shared<store::StoreCache>(dir_.path(), secrets_);
    account::AccountSettings s;
    s.api_base = fake_.origin();
    s.auth_base = fake_.origin();
    s.auth_key = fake_.auth_key();
    s.redirect_page = fake_.sign_in_page();
    s.app_version = "0.1.7";
    account::AccountCoreParts parts;
    // The client reads s, so it is made before s is moved into parts.
    parts.http = account::make_account_http_client(s, fake_.ca_file());
    parts.settings = std::move(s);
    parts.secrets = secrets_;
    parts.runtime = &runtime_;
    parts.device_id = [](const std::string&) { return std::optional<std::string>("device-test"); };
    core_ = std::make_shared<account::AccountCore>(std::move(parts));
  }

  static testing::FakeBackendOptions https_options() {
    testing::FakeBackendOptions o;
    o.https = true;
    return o;
  }

  // Puts a session straight into the core's state, without a sign-in flow. The ttl applies to this
  // one token: the backend is set back to 3600 afterwards, so tokens it issues later have the
  // usual life.
  void sign_in(std::int64_t ttl = 3600) {
    fake_.set_token_ttl(ttl);
    auto t = fake_.issue_session(testing::FakeAccount{});
    fake_.set_token_ttl(3600);
    core_->state.session =
        account::AuthSession{account::User{t.user_id, "learner@example.com", "Test Learner", "google"},
                             t.access_token, t.refresh_token, t.expires_at};
    core_->state.access = account::AccessState::ready();
    user_id_ = t.user_id;
  }

  ExamCommandDeps deps() {
    ExamCommandDeps d;
    d.account = core_;
    d.store_cache = cache_;
    d.content = content_;
    d.runtime = &runtime_;
    d.emit = [this](std::string_view event, const Json& payload) {
      // The lock lets events arrive on a worker thread while the test reads them. An entry looks
      // like "extracting 0.5".
      std::lock_guard l(mu_);
      EXPECT_EQ(event, "exam-progress");
      events_.push_back(payload["phase"].get<std::string>() + " " + payload["fraction"].dump());
    };
    return d;
  }

  // Blocks the calling thread on the future, which also rethrows what the coroutine throws.
  // Calling it from a runtime worker would hold up that worker.
  template <class T>
  T run(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime_.task_executor(), std::move(aw), asio::use_future).get();
  }

  common::Result<Json, std::string> download(std::string code = "demo") {
    {
      // The scope ends before the command runs: emit takes the same mutex, and holding it here
      // would deadlock.
      std::lock_guard l(mu_);
      events_.clear();
    }
    return run(command_exam_download(deps(), std::move(code)));
  }
  // An install starts the exam's content refresh in the background; tests that look at the
  // request log afterwards wait for it to have asked for the narration index and settled.
  void wait_for_refresh() {
    // At the deadline the wait ends without a failure, so a refresh that did not come shows up in
    // the test's own checks.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fake_.requests_to("/v1/app-handout-audio-index").empty() && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  common::Result<Json, std::string> list() { return run(command_exams_list(deps())); }

  std::vector<std::string> events() {
    std::lock_guard l(mu_);
    return events_;
  }

  // Uses user_id_, which is the default fake account's id until sign_in replaces it.
  std::shared_ptr<store::AccountDb> db() {
    return run(store::acquire_account_store(*cache_, runtime_, user_id_));
  }
  std::optional<std::string> duel_exams() {
    auto r = store::db_call_blocking(db(), [](store::Connection& c) { return store::device_setting_get(c, "duelExams"); });
    EXPECT_TRUE(r.has_value());
    return r ? *r : std::nullopt;
  }
  // Returns 0 when demo is not installed and -1 when the database call fails.
  std::int64_t installed_version() {
    auto r = store::db_call_blocking(db(), [](store::Connection& c) -> common::Result<std::int64_t, store::StoreError> {
      auto m = read_installed_versions(c);
      if (!m) return common::fail(m.error());
      return m->contains("demo") ? m->at("demo") : 0;
    });
    return r ? *r : -1;
  }
  // The assertion ends this helper, not the test that called it.
  void exec(std::string sql) {
    auto r = store::db_call_blocking(db(), [&sql](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r.has_value()) << sql;
  }
  std::size_t bundle_gets() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path().starts_with(kBundlePath) ? 1 : 0;
    return n;
  }
  void pick_sample_version(int version) {
    auto http = account::make_account_http_client(core_->settings, fake_.ca_file());
    common::HttpRequest r;
    r.method = "POST";
    r.url = fake_.origin() + "/__fake/sample-version";
    r.headers.push_back({"Content-Type", "application/json"});
    r.body = "{\"version\":" + std::to_string(version) + "}";
    auto sent = http->send(r);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->status, 200);
  }
  static std::string ticket(const testing::SealedBundle& b, std::string url, std::optional<std::string> drop_key = {}) {
    nlohmann::ordered_json t{{"url", url},           {"version", 2},         {"checksum", b.checksum},
                             {"content_key", b.key}, {"content_nonce", b.nonce}, {"content_tag", b.tag}};
    // Leaving out one field gives a ticket that is incomplete in a chosen way.
    if (drop_key) t.erase(*drop_key);
    return t.dump();
  }

  // Members are destroyed in reverse order: the fixture lets go of the core, which holds a pointer
  // to runtime_, before runtime_ itself, and dir_ goes last, after the stores whose files it
  // holds.
  TempDir dir_{"telv-exam-commands"};
  testing::FakeBackend fake_;
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const vault::SecretStore> secrets_;
  std::shared_ptr<ContentStore> content_;
  std::shared_ptr<store::StoreCache> cache_;
  platform::Runtime runtime_{2, 16};
  std::shared_ptr<account::AccountCore> core_;
  std::string user_id_ = testing::FakeAccount{}.id;
  std::mutex mu_;
  std::vector<std::string> events_;
};

}  // namespace telv::content::test
