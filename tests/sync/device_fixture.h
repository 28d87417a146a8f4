#pragma once
// Devices of one account in one process, each with its own data directory, keychain, secret
// store, account core, store cache and sync fields, against one fake backend over HTTPS. A device
// is the application as the sync subsystem sees it: it records the events it is sent, steps a
// timer of its own and carries its own push setting.
#include "account/account_fixture.h"
#include "account/session_store.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "sync/pass_context.h"
#include "sync/sync_app.h"
#include "vault/secret_store.h"
#include "vault/temp_dir.h"

#include <asio/async_result.hpp>
#include <asio/post.hpp>
#include <asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace telv::sync::test {

// Monotonic time that moves only when a test steps it; sleepers wake as their deadline passes.
class SteppedTimer final : public SyncTimer {
 public:
  ~SteppedTimer() override {
    std::lock_guard l(mu_);
    sleepers_.clear();  // the runtime has stopped: their coroutines are dropped, not resumed
  }

  std::chrono::steady_clock::time_point now() override {
    std::lock_guard l(mu_);
    return now_;
  }

  asio::awaitable<void> sleep(std::chrono::milliseconds duration) override {
    auto ex = co_await asio::this_coro::executor;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, ex, duration](auto handler) mutable {
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          std::lock_guard l(mu_);
          sleepers_.emplace(now_ + duration, [ex, h]() mutable { asio::post(ex, std::move(*h)); });
          cv_.notify_all();
        },
        asio::use_awaitable);
  }

  // Moves time on by `d`, waking every sleeper whose deadline it passes.
  void advance(std::chrono::milliseconds d) {
    std::vector<std::function<void()>> due;
    {
      std::lock_guard l(mu_);
      now_ += d;
      while (!sleepers_.empty() && sleepers_.begin()->first <= now_) {
        due.push_back(std::move(sleepers_.begin()->second));
        sleepers_.erase(sleepers_.begin());
      }
    }
    for (auto& wake : due) wake();
  }

  // Waits (in real time, at most 20 s) until `n` coroutines sleep on this timer.
  bool wait_sleepers(std::size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] { return sleepers_.size() >= n; });
  }
  std::size_t sleepers() {
    std::lock_guard l(mu_);
    return sleepers_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point now_{};
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> sleepers_;
};

struct RecordedEvent {
  std::string name;
  std::string payload;
};

class Device final : public SyncApp {
 public:
  Device(platform::Runtime& runtime, std::shared_ptr<account::AccountCore> core, std::shared_ptr<const vault::SecretStore> secrets,
         std::filesystem::path dir)
      : runtime_(runtime), dir_(std::move(dir)) {
    auto content = std::make_shared<store::SlotContent>();
    content->secrets = std::move(secrets);
    content->store_cache = std::make_shared<store::StoreCache>(dir_, content->secrets);
    content->account = std::move(core);
    content->sync = std::make_shared<SyncControl>();
    content_ = std::move(content);
  }

  void emit(std::string_view event, const nlohmann::ordered_json& payload) override {
    std::lock_guard l(mu_);
    events_.push_back({std::string(event), payload.dump()});
    cv_.notify_all();
  }
  std::string version() const override { return version_; }
  std::filesystem::path data_dir() const override { return dir_; }
  platform::Runtime& runtime() override { return runtime_; }
  SyncTimer& timer() override { return timer_; }
  std::shared_ptr<const store::SlotContent> unlocked() const override { return closed_ ? nullptr : content_; }
  std::shared_ptr<const store::SlotContent> content_ptr() const { return content_; }
  std::optional<std::string> push_setting() const override { return push_; }
  std::chrono::milliseconds sync_request_timeout() const override {
    const std::int64_t ms = request_timeout_ms_.load();
    return ms > 0 ? std::chrono::milliseconds(ms) : SyncApp::sync_request_timeout();
  }

  // Payloads of one event, in order.
  std::vector<std::string> events(std::string_view name) {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  // Waits (in real time, at most 20 s) until `n` events of `name` arrived.
  bool wait_events(std::string_view name, std::size_t n) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::seconds(20), [&] {
      std::size_t k = 0;
      for (const auto& e : events_) k += e.name == name ? 1 : 0;
      return k >= n;
    });
  }
  void clear_events() {
    std::lock_guard l(mu_);
    events_.clear();
  }

  SyncControl& control() { return *content_->sync; }
  account::AccountCore& core() { return *content_->account; }
  const store::SlotContent& content() const { return *content_; }

  std::string version_ = "0.1.7";
  std::optional<std::string> push_;
  bool closed_ = false;
  // A backend request's time-out for passes started from now; 0 keeps the application's own.
  std::atomic<std::int64_t> request_timeout_ms_{0};
  SteppedTimer timer_;

 private:
  platform::Runtime& runtime_;
  std::filesystem::path dir_;
  std::shared_ptr<store::SlotContent> content_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

// An account signed in on devices made one by one, all against the fake of AccountTest.
class DevicesTest : public account::test::AccountTest {
 protected:
  DevicesTest() : AccountTest(true) {}

  void TearDown() override {
    runtime_.shutdown();  // before the devices and their timers go
    AccountTest::TearDown();
  }

  // A device signed in as the fake's one account; `api_base` replaces the backend's origin.
  Device& add_device(std::optional<std::string> api_base = std::nullopt,
                     std::optional<std::string> auth_base = std::nullopt, testing::FakeAccount account = {}) {
    auto dir = std::make_unique<vault::test::TempDir>();
    auto keychain = std::make_unique<platform::MemoryKeychain>();
    auto secrets = vault::unlock_secret_store(*keychain, dir->path(), "dev.ostrevane.telv.test");
    if (!secrets) throw std::runtime_error("secret store did not open");
    account::AccountSettings s = settings();
    if (api_base) s.api_base = *api_base;
    if (auth_base) s.auth_base = *auth_base;
    account::AccountCoreParts parts;
    parts.http = account::make_account_http_client(s, fake_.ca_file());
    parts.settings = std::move(s);
    parts.secrets = *secrets;
    parts.runtime = &runtime_;
    parts.clock = &clock_;
    const std::string device_id = "device-" + std::to_string(devices_.size() + 1);
    parts.device_id = [device_id](const std::string&) { return device_id; };
    auto core = std::make_shared<account::AccountCore>(std::move(parts));
    tokens_ = fake_.issue_session(account);
    account::AuthSession session{account::User{tokens_.user_id, account.email, account.name, "google"},
                                 tokens_.access_token, tokens_.refresh_token, tokens_.expires_at};
    if (!account::persist_session(**secrets, session)) throw std::runtime_error("session not stored");
    core->state.session = session;
    core->state.access = account::AccessState::ready();
    devices_.push_back(std::make_unique<Device>(runtime_, std::move(core), *secrets, dir->path()));
    dirs_.push_back(std::move(dir));
    keychains_.push_back(std::move(keychain));
    return *devices_.back();
  }

  const std::string& user() const { return tokens_.user_id; }

  std::shared_ptr<store::AccountDb> db_of(Device& d) {
    auto acquiring = store::acquire_account_store(*d.content().store_cache, runtime_, user());
    return run(std::move(acquiring));
  }
  template <class F>
  auto on(Device& d, F job) {
    return store::db_call_blocking(db_of(d), std::move(job));
  }
  std::int64_t number(Device& d, const std::string& sql) {
    auto r = on(d, [&](store::Connection& c) { return store::query_int64(c, sql); });
    EXPECT_TRUE(r.has_value()) << sql;
    return r ? *r : -1;
  }
  void exec(Device& d, const std::string& sql) {
    auto r = on(d, [&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r.has_value()) << sql;
  }
  void put(Device& d, const std::string& kind, const std::string& id, const std::string& json) {
    auto r = on(d, [&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::rows_put(w, kind, id, nlohmann::ordered_json::parse(json)); })(c);
    });
    ASSERT_TRUE(r.has_value());
  }

  testing::FakeTokens tokens_;
  std::vector<std::unique_ptr<vault::test::TempDir>> dirs_;
  std::vector<std::unique_ptr<platform::MemoryKeychain>> keychains_;
  std::vector<std::unique_ptr<Device>> devices_;
};

}  // namespace telv::sync::test
