// The backend relays of the local API against the fake backend: real HTTP, a real account core
// and secret store, and a real account database for the deletion.
#include "account/account_core.h"
#include "account/account_fixture.h"
#include "localapi/neighbour_ports.h"
#include "localapi/router.h"
#include "scripted_ports.h"
#include "localapi/slot_router_env.h"
#include "store/slot.h"
#include "store/store_cache.h"

#include <gtest/gtest.h>

#include <chrono>

#include <limits>

using namespace telv;
using namespace telv::localapi;
using telv::testing::reply;
using telv::account::test::t0_ms;

namespace {

// Puts the router on top of the account fixture's core, secrets and directory. Tests set the scene
// by changing core_->state or scripting fake_, then send a request with call.
class RelayTest : public account::test::AccountTest {
 protected:
  RelayTest() {
    content_ = std::make_shared<store::SlotContent>();
    content_->secrets = secrets_;
    content_->store_cache = std::make_shared<store::StoreCache>(dir_.path(), secrets_);
    // The same core object is shared, not copied, so a change a test makes to core_->state is what
    // the router sees on the next call.
    content_->account = core_;
  }

  // The environment and ports are made anew for each call, while content_, steps_ and events_ last
  // for the whole test. A sign-out in one call is therefore seen by the next.
  std::string call(const std::string& path, const std::string& body = "{}") {
    SlotRouterEnv env(content_, runtime_);
    // These hooks stand in for the sync and narration neighbours. Each notes its name in steps_,
    // which lets a test check both that it ran and in what order.
    NeighbourPorts neighbours(Neighbours{
        [this]() -> asio::awaitable<void> {
          steps_.push_back("stop");
          co_return;
        },
        [this]() -> asio::awaitable<void> {
          steps_.push_back("flush");
          co_return;
        },
        [this]() -> asio::awaitable<void> {
          // The cache is cleared before the step is noted, so "forget" in steps_ means that the
          // clearing has finished.
          co_await content_->store_cache->clear();
          steps_.push_back("forget");
          events_.push_back(R"(sync-status {"running":false,"last":null,"changed":false})");
        },
        {}, {}});
    localapi::test_support::ScriptedPorts scripted;
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.sync = &neighbours;
    ports.narration = &neighbours;
    // run returns the finished reply, so the environment, the neighbours and the ports on this
    // stack frame outlive the route that uses them.
    const LocalApiReply r = run(route_local_api(path, Json::parse(body), env, ports, runtime_));
    return std::to_string(r.status) + " " + r.body.dump();
  }

  std::filesystem::path account_dir(const std::string& user) const { return dir_.path() / "accounts" / user; }

  std::shared_ptr<store::SlotContent> content_;
  std::vector<std::string> steps_;
  std::vector<std::string> events_;
};

}  // namespace

TEST_F(RelayTest, CreditBalanceIsShapedFromTheBackendsNumber) {
  sign_in_directly();
  struct Case { std::string backend; std::string want; };
  // The same shaping as for a balance built in memory, here from the body text received over HTTP.
  // A 200 with an empty body, which is not JSON, still gives a balance of 0.
  const Case cases[] = {
      {R"({"balance":12.9})", R"(200 {"balance":12})"},
      {R"({"balance":-5})", R"(200 {"balance":0})"},
      {R"({"credits":3})", R"(200 {"balance":0})"},
      {R"({"balance":1e30})", R"(200 {"balance":9223372036854775807})"},
      {"", R"(200 {"balance":0})"},
  };
  for (const auto& c : cases) {
    // The last argument is how many requests the scripted reply serves. With 1, each case uses up
    // its own script and leaves nothing for the next.
    fake_.script("/v1/ai-credits", reply(200, c.backend), 1);
    EXPECT_EQ(call("local/credits"), c.want) << c.backend;
  }
  fake_.script("/v1/ai-credits", reply(503, R"({"error":"maintenance"})"), 1);
  EXPECT_EQ(call("local/credits"), R"(503 {"error":"maintenance"})");
  const auto sent = fake_.requests_to("/v1/ai-credits");
  // Must stop the test when nothing was sent, since back() on an empty vector is undefined.
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent.back().method, "GET");
  EXPECT_EQ(sent.back().header("Authorization"), "Bearer " + core_->state.session->access_token);
}

TEST_F(RelayTest, BackendRefusalsKeepTheirStatusAndWord) {
  sign_in_directly();
  fake_.script("/v1/announcements", reply(422, R"({"error":"x"})"), 1);
  EXPECT_EQ(call("local/announcements"), R"(422 {"error":"x"})");
  fake_.script("/v1/announcements", reply(422, R"({"message":"x"})"), 1);
  EXPECT_EQ(call("local/announcements"), R"(422 {"error":"failed"})");
  fake_.script("/v1/announcements", reply(204, ""), 1);
  EXPECT_EQ(call("local/announcements"), R"(200 {"ok":true})");
  // The scripted replies are spent, so this one comes from the fake backend's default answer.
  EXPECT_EQ(call("local/announcements"), R"(200 {"announcements":[]})");
}

TEST_F(RelayTest, HostileReplyBodiesAnswerFailedAndTheRelayServesOn) {
  sign_in_directly();
  const std::size_t deep = 100'000;
  std::string wide = "{";
  // The comma goes before each key but the first, giving {"k0":0,"k1":0 and so on. This body is
  // shallow but has 100,000 members, so a limit on depth alone would let it through.
  for (int i = 0; i < 100'000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":0";
  wide += "}";
  const std::string cases[] = {
      std::string(deep, '[') + std::string(deep, ']'),
      R"({"announcements":)" + std::string(deep, '[') + std::string(deep, ']') + "}",
      std::string(deep, '['),  // never closed: refused at the limit, not read to the end
      wide,
  };
  for (const auto& body : cases) {
    fake_.script("/v1/announcements", reply(200, body), 1);
    const auto t0 = std::chrono::steady_clock::now();
    // The backend said 200, yet the caller gets 500: a body that cannot be accepted counts as a
    // failed call, not as an empty success.
    EXPECT_EQ(call("local/announcements"), R"(500 {"error":"failed"})") << body.substr(0, 40);
    // Only a guard against a relay that hangs on the body: generous enough for sanitizer builds.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << body.substr(0, 40);
  }
  // A backend refusal nested past the limit is no refusal word either.
  fake_.script("/v1/announcements", reply(422, std::string(deep, '[') + std::string(deep, ']')), 1);
  // The 422 is lost here, unlike a refusal whose body is readable but has no "error" word, which
  // stays 422.
  EXPECT_EQ(call("local/announcements"), R"(500 {"error":"failed"})");
  EXPECT_EQ(call("local/announcements"), R"(200 {"announcements":[]})");
}

TEST_F(RelayTest, AccountDeletionNeedsConfirmationAndAFreshReauthentication) {
  const auto tokens = sign_in_directly();
  // The confirmation word is matched exactly, so a capital letter is enough to refuse it.
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"Confirm"})"), R"(400 {"error":"invalid_body"})");
  // One millisecond more than ten minutes (600,000 ms) before t0_ms, which makes the sign-in too
  // old.
  core_->state.last_sign_in_ms = t0_ms - 600'001;
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(403 {"error":"reauth_required"})");
  // Both refusals come before the backend is asked to delete anything.
  EXPECT_TRUE(fake_.requests_to("/v1/delete-account").empty());
  EXPECT_TRUE(std::filesystem::exists(account_dir(tokens.user_id) / "telv.db"));  // opened by the router
}

TEST_F(RelayTest, AccountDeletionOfflineKeepsEverythingLocal) {
  const auto tokens = sign_in_directly();
  core_->state.last_sign_in_ms = t0_ms;
  // The this-> is needed: the new variable has the method's name and already hides it inside its
  // own initializer.
  auto settings = this->settings();
  settings.api_base = "http://127.0.0.1:1";  // nothing listens there
  auto offline = make_core(settings);
  // The new core takes over the session and the sign-in time. Without them the request would be
  // refused before it tried the network.
  offline->state = core_->state;
  content_->account = offline;
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(503 {"error":"offline"})");
  EXPECT_TRUE(std::filesystem::exists(account_dir(tokens.user_id) / "telv.db"));
  // No neighbour was stopped or flushed, so the local teardown starts only once the backend has
  // agreed.
  EXPECT_TRUE(steps_.empty());
  // The router used this core for the call, so the surviving session is looked for here and not in
  // core_.
  EXPECT_TRUE(offline->state.session.has_value());
}

TEST_F(RelayTest, AccountDeletionEndsTheSessionAndRemovesTheAccountsData) {
  const auto tokens = sign_in_directly();
  core_->state.last_sign_in_ms = t0_ms;
  EXPECT_EQ(call("/api/telv/delete-account", R"({"confirm":"confirm"})"), R"(200 {"ok":true})");
  const auto sent = fake_.requests_to("/v1/delete-account");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].body, "{}");
  // The account's whole directory is gone, not just its database file.
  EXPECT_FALSE(std::filesystem::exists(account_dir(tokens.user_id)));
  // Comparing the whole vector checks the order and also that each step ran exactly once.
  EXPECT_EQ(steps_, (std::vector<std::string>{"stop", "flush", "forget"}));
  EXPECT_EQ(events_, (std::vector<std::string>{R"(sync-status {"running":false,"last":null,"changed":false})"}));
  const account::AccountStatus status = run(account::account_status_snapshot(*core_));
  EXPECT_FALSE(status.user.has_value());
  EXPECT_EQ(status.access.kind, account::AccessKind::signed_out);
  // Signed out now: the next call stops at the first guard.
  EXPECT_EQ(call("local/credits"), R"(401 {"error":"signed_out"})");
}
