// Passes started from many places never overlap: skipped when busy, in line when waiting, and on
// the periodic loop, whose timer the tests step.
#include "sync/device_fixture.h"
#include "sync/sync_commands.h"
#include "sync/sync_lock.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

namespace telv::sync::test {
namespace {

using Json = nlohmann::ordered_json;

class SyncLockTest : public DevicesTest {
 protected:
  std::size_t pulls() { return fake_.requests_to("/v1/premium-sync-pull").size(); }
  // The next pull answers late, so a pass is still running while the test acts.
  void slow_next_pull() {
    testing::ScriptedReply slow = testing::reply(200, R"({"rows":[],"cursor":0,"has_more":false,"epoch":1})");
    slow.delay = std::chrono::milliseconds(400);
    fake_.script("/v1/premium-sync-pull", slow, 1);
  }
  template <class T>
  std::future<T> start(asio::awaitable<T> aw) {
    return asio::co_spawn(runtime_.task_executor(), std::move(aw), asio::use_future);
  }
  // One tick of the loop: waits until it sleeps, moves its clock on and waits until it sleeps again.
  void tick(Device& d, std::chrono::seconds by = sync_tick) {
    ASSERT_TRUE(d.timer_.wait_sleepers(1));
    d.timer_.advance(by);
    ASSERT_TRUE(d.timer_.wait_sleepers(1));
  }
};

TEST_F(SyncLockTest, TwoPassesAtOnceRunOne) {
  Device& d = add_device();
  slow_next_pull();
  auto a = start(try_sync_pass(d));
  auto b = start(try_sync_pass(d));
  a.get();
  b.get();
  EXPECT_EQ(pulls(), 1u);
  EXPECT_EQ(d.events("sync-status").size(), 2u);
}

TEST_F(SyncLockTest, AWaitingPassRunsItsOwnAfterTheRunningOne) {
  Device& d = add_device();
  slow_next_pull();
  auto first = start(try_sync_pass(d));
  ASSERT_TRUE(d.wait_events("sync-status", 1));
  const SyncPassResult second = run(sync_pass_waiting(d));
  first.get();
  EXPECT_EQ(second.kind, SyncPassResult::Kind::finished);
  EXPECT_EQ(pulls(), 2u);
  std::vector<bool> running;
  for (const auto& e : d.events("sync-status")) running.push_back(Json::parse(e)["running"].get<bool>());
  EXPECT_EQ(running, (std::vector<bool>{true, false, true, false}));
}

TEST_F(SyncLockTest, SyncNowDuringAPassAnswersAtOnceThatOneRuns) {
  Device& d = add_device();
  slow_next_pull();
  auto first = start(try_sync_pass(d));
  ASSERT_TRUE(d.wait_events("sync-status", 1));
  const Json reply = run(command_sync_now(d));
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(pulls(), 0u);  // the running pass still waits for its first page
  first.get();
  EXPECT_EQ(pulls(), 1u);
  EXPECT_EQ(command_sync_status(d)["running"], false);
}

TEST_F(SyncLockTest, SignOutDuringAPassEndsWithTheIdleStatus) {
  Device& d = add_device();
  slow_next_pull();
  auto first = start(try_sync_pass(d));
  ASSERT_TRUE(d.wait_events("sync-status", 1));
  run(account::account_end_session(d.core()));
  run(forget_account_store(d));
  first.get();
  const auto events = d.events("sync-status");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events.back(), R"({"running":false,"last":null,"changed":false})");
  EXPECT_EQ(command_sync_status(d).dump(), events.back());
}

TEST_F(SyncLockTest, TimedPassesComeEveryFiveMinutesOfTheLoopsOwnAndSyncNowDoesNotMoveThem) {
  Device& d = add_device();
  spawn_sync_loop(d);
  for (int i = 1; i <= 4; ++i) tick(d);
  EXPECT_EQ(pulls(), 0u);
  tick(d);  // 300 s after the loop started
  EXPECT_EQ(pulls(), 1u);
  run(command_sync_now(d));
  EXPECT_EQ(pulls(), 2u);
  for (int i = 1; i <= 4; ++i) tick(d);
  EXPECT_EQ(pulls(), 2u);
  tick(d);
  EXPECT_EQ(pulls(), 3u);
}

TEST_F(SyncLockTest, AnOfflineAccountIsCheckedEveryTickAndSyncsAtTheFirstReadyOne) {
  // The token needs a refresh that cannot reach the sign-in service.
  Device& d = add_device(std::nullopt, "https://127.0.0.1:9");
  d.core().state.session->expires_at = clock_.unix_now_secs();
  d.core().state.access = account::AccessState::offline();
  spawn_sync_loop(d);
  for (int i = 1; i <= 10; ++i) tick(d);
  EXPECT_EQ(pulls(), 0u);
  EXPECT_TRUE(d.events("account-status").empty());

  // The session is good again (as a refresh would leave it): the next tick finds the account ready.
  {
    auto lock = run(d.core().mutex.lock());
    d.core().state.session->expires_at = clock_.unix_now_secs() + 3600;
  }
  tick(d);
  const auto statuses = d.events("account-status");
  ASSERT_EQ(statuses.size(), 1u);
  EXPECT_EQ(Json::parse(statuses[0])["access"]["state"], "ready");
  EXPECT_EQ(pulls(), 1u);
  tick(d);
  EXPECT_EQ(d.events("account-status").size(), 1u);
  EXPECT_EQ(pulls(), 1u);
}

}  // namespace
}  // namespace telv::sync::test
