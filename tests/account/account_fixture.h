/*
 * Builds a working account core for a test and gives the tests handles on everything around it.
 * The constructor opens the secret store on an in-memory keychain, then make_core joins that
 * store, the runtime, the clock and an HTTP client aimed at the fake backend. Tests drive
 * coroutines through run, plant state with sign_in_directly and store, and look at the outcome
 * through stored, opened and the fake's request log. A second core from make_core shares the same
 * secrets, so it sees what the first one stored.
 */
#pragma once
// An account core over a real secret store in a temporary directory and real HTTP to the fake
// backend, with a fixed clock that the fake shares so that expiries line up.
#include "account/account_core.h"
#include "platform/keychain_memory.h"
#include "support/fake_backend.h"
#include "vault/temp_dir.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace telv::account::test {

inline constexpr std::int64_t t0_ms = 1'700'000'000'000;

class AccountTest : public ::testing::Test {
 protected:
  explicit AccountTest(bool https = false) : fake_(fake_options(https)) {
    auto store = vault::unlock_secret_store(keychain_, dir_.path(), "dev.ostrevane.telv.test");
    // A throw, because the fatal gtest assertions cannot be used in a constructor.
    if (!store) throw std::runtime_error("secret store did not open");
    secrets_ = *store;
    core_ = make_core(settings());
  }

  AccountSettings settings() const {
    AccountSettings s;
    s.api_base = fake_.origin();
    s.auth_base = fake_.origin();
    s.auth_key = fake_.auth_key();
    s.redirect_page = fake_.sign_in_page();
    s.app_version = "0.1.7";
    return s;
  }

  std::shared_ptr<AccountCore> make_core(AccountSettings s) {
    AccountCoreParts parts;
    std::optional<std::filesystem::path> ca;
    if (fake_.origin().starts_with("https")) ca = fake_.ca_file();
    // The client is built from the settings before the next line moves them away.
    parts.http = make_account_http_client(s, ca);
    parts.settings = std::move(s);
    parts.secrets = secrets_;
    parts.runtime = &runtime_;
    parts.clock = &clock_;
    // The callbacks hold the fixture and read open_result_ and device_id_ at call time, so a test
    // may change them after the core exists.
    parts.open_in_browser = [this](const std::string& url) {
      std::lock_guard l(opened_mu_);
      opened_.push_back(url);
      return open_result_;
    };
    parts.device_id = [this](const std::string&) { return device_id_; };
    return std::make_shared<AccountCore>(std::move(parts));
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    // Blocks the test thread until the coroutine ends, and get rethrows whatever it threw. Calling
    // this from a runtime thread could deadlock.
    return asio::co_spawn(runtime_.task_executor(), std::move(aw), asio::use_future).get();
  }

  // Signs in directly, as a completed sign-in would leave things.
  testing::FakeTokens sign_in_directly(std::int64_t ttl = 3600) {
    fake_.set_token_ttl(ttl);
    auto t = fake_.issue_session(testing::FakeAccount{});
    fake_.set_token_ttl(3600);  // refreshed sessions last long
    AuthSession s{User{t.user_id, "learner@example.com", "Test Learner", "google"}, t.access_token, t.refresh_token,
                  t.expires_at};
    // Only memory changes here. Nothing reaches the secret store, so a test that needs a stored
    // session calls store itself.
    core_->state.session = s;
    core_->state.access = AccessState::ready();
    return t;
  }

  // A failed read and a missing secret both give nothing, while a secret stored as empty text
  // gives "".
  std::optional<std::string> stored(std::string_view name) {
    auto r = vault::secret_read(*secrets_, name);
    if (!r || !*r) return std::nullopt;
    return std::string(common::as_text(**r));
  }
  void store(std::string_view name, std::string_view text) {
    ASSERT_TRUE(vault::secret_write(*secrets_, name, common::as_bytes(text)).has_value());
  }

  std::vector<std::string> opened() {
    std::lock_guard l(opened_mu_);
    return opened_;
  }

  static testing::FakeBackendOptions fake_options(bool https) {
    testing::FakeBackendOptions o;
    o.https = https;
    o.clock = &shared_clock();
    return o;
  }
  static common::FixedClock& shared_clock() {
    static common::FixedClock c(t0_ms);
    return c;
  }

  vault::test::TempDir dir_;
  common::FixedClock& clock_ = shared_clock();
  testing::FakeBackend fake_;
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const vault::SecretStore> secrets_;
  platform::Runtime runtime_{2, 16};
  std::mutex opened_mu_;
  std::vector<std::string> opened_;
  bool open_result_ = true;
  std::optional<std::string> device_id_;
  // Declared last and so destroyed first, while the runtime and clock it points to still exist.
  std::shared_ptr<AccountCore> core_;

  void SetUp() override { clock_.set(t0_ms); }
};

}  // namespace telv::account::test
