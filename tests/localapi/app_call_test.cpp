/*
 * Checks that app_call answers 503 while the slot holds no content, and that it goes on to routing
 * once content is there. The factory in the deps counts the environments it builds, which shows
 * whether a call got as far as the router. The environment reports no signed-in user, so a routed
 * call ends in a 401 and needs no account store.
 */
#include "localapi/app_call.h"

#include "scripted_ports.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

using namespace telv::localapi;

namespace {

// Nobody signed in: every routed call stops at the first guard.
class SignedOutEnv final : public RouterEnv {
 public:
  explicit SignedOutEnv(std::shared_ptr<const telv::store::SlotContent> c) : content(std::move(c)) {}
  std::shared_ptr<const telv::store::SlotContent> content;
  asio::awaitable<std::optional<std::string>> signed_in_user_id() override { co_return std::nullopt; }
  asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string) override { co_return nullptr; }
  ContentHandle managed_store_handle() override { return nullptr; }
  asio::awaitable<bool> account_reauth_is_fresh() override { co_return false; }
  asio::awaitable<telv::common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string,
                                                                                    std::optional<Json>) override {
    co_return telv::common::fail(RelayFailure::offline);
  }
  asio::awaitable<bool> account_sign_out_session() override { co_return false; }
  std::filesystem::path data_dir() override { return {}; }
};

}  // namespace

TEST(AppCall, ClosedSecretStoreAnswersBeforeAnyRouting) {
  telv::platform::Runtime rt(1, 2);
  telv::store::Slot slot;
  int envs = 0;
  telv::localapi::test_support::ScriptedPorts scripted;
  AppCallDeps deps{rt, scripted.ports(), [&](auto c) {
                     ++envs;
                     return std::make_unique<SignedOutEnv>(std::move(c));
                   }};
  const auto run = [&](const std::string& path) {
    // get() blocks the test thread until the coroutine is done, so the path and the other locals
    // outlive the call.
    return asio::co_spawn(rt.task_executor(), app_call(slot, path, nullptr, deps), asio::use_future).get();
  };
  for (const char* path : {"local/home", "no/such/path", ""}) {
    // An unknown path and an empty one get the same 503 as a known one.
    EXPECT_EQ(run(path).value(), R"({"status":503,"body":{"error":"keychain_unavailable"}})") << path;
  }
  EXPECT_EQ(envs, 0);

  slot.replace(std::make_shared<telv::store::SlotContent>());
  // The unknown path gives 401 and not a 404: the sign-in check comes before the path is looked
  // up.
  EXPECT_EQ(run("no/such/path").value(), R"({"status":401,"body":{"error":"signed_out"}})");
  EXPECT_EQ(envs, 1);
}
