// The order of one engine pass: the main pull, the catch-up of kinds that joined sync later, the
// missing rows, and the steps that only a pushing pass takes.
#include "sync/engine_pass.h"
#include "sync/pull_fixture.h"

namespace telv::sync::test {
namespace {

// Each call of pass() runs the engine once on the fixture's ctx_ and stats_. It does not reset
// them, so a test can set values beforehand and see which of them the pass touched.
class EnginePassTest : public PullTest {
 protected:
  common::Result<void, SyncApiError> pass() { return run(engine_sync_pass(*ctx_, stats_)); }
  // The "kinds" of every pull request, "-" for a pull of all kinds.
  std::vector<std::string> pulls() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests_to("/v1/premium-sync-pull")) {
      const Json body = Json::parse(r.body);
      // A missing "kinds" and a null one mean the same: no restriction.
      out.push_back(body.contains("kinds") && !body["kinds"].is_null() ? body["kinds"].dump() : "-");
    }
    return out;
  }
};

TEST_F(EnginePassTest, AFreshDatabaseAdoptsTheEpochAndRecordsTheKindsWithoutACatchUp) {
  seed("bookmarks", "b1", Json::parse(R"({"id":"b1","createdAt":1})"));
  ASSERT_TRUE(pass().has_value());
  const auto requests = fake_.requests_to("/v1/premium-sync-pull");
  ASSERT_EQ(requests.size(), 1u);
  // A null epoch tells the backend that this device has never synced; the epoch of the reply is
  // then stored.
  EXPECT_TRUE(Json::parse(requests[0].body)["epoch"].is_null());
  EXPECT_EQ(pulls(), std::vector<std::string>{"-"});
  EXPECT_EQ(state(key_epoch), fake_.sync_state(user())["epoch"].get<std::int64_t>());
  EXPECT_EQ(state(key_kinds_version), 5);
  EXPECT_EQ(state(key_catch_up_seq), 0);
  EXPECT_EQ(stats_.pulled, 1u);
}

TEST_F(EnginePassTest, KindsAddedSinceTheRecordedVersionArePulledOnceOnASyncedDevice) {
  // Two passes run for each case. Version 4 added handoutMarks and handoutReading and version 5
  // added handoutInk, so a device at 3 catches up on all three and a device at 4 on the last one
  // only. The extra pull comes after the main one.
  struct Case {
    std::int64_t epoch;
    std::int64_t kinds_version;
    std::vector<std::string> first, second;
  } cases[] = {
      {1, 3, {"-", R"(["handoutMarks","handoutReading","handoutInk"])"}, {"-"}},
      {1, 4, {"-", R"(["handoutInk"])"}, {"-"}},
      {1, 0, {"-"}, {"-"}},  // no version recorded: nothing to catch up
      {0, 3, {"-"}, {"-"}},  // a first sync pulls everything anyway
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kinds_version);
    // Clears the positions and the version that the previous case left behind, so each case starts
    // from the values set here.
    exec("DELETE FROM sync_state");
    set_state(key_epoch, c.epoch);
    set_state(key_kinds_version, c.kinds_version);
    set_state(key_catch_up_seq, 0);
    fake_.clear_log();
    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(pulls(), c.first);
    EXPECT_EQ(state(key_kinds_version), 5);
    // The first pass has recorded version 5, so the second has nothing to catch up and makes the
    // main pull only.
    fake_.clear_log();
    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(pulls(), c.second);
  }
}

TEST_F(EnginePassTest, ACatchUpThatFailsLeavesTheVersionForTheNextPass) {
  set_state(key_epoch, 1);
  set_state(key_kinds_version, 3);
  fake_.script("/v1/premium-sync-pull", testing::reply(500, "{}"), 1);
  EXPECT_FALSE(pass().has_value());
  EXPECT_EQ(state(key_kinds_version), 3);
}

TEST_F(EnginePassTest, MissingRowsFetchedAgainAreAppliedButNotCounted) {
  seed("bookmarks", "b1", Json::parse(R"({"id":"b1","createdAt":1})"));
  set_state(key_epoch, 1);
  set_state(key_kinds_version, 5);
  // The main pull starts at the backend's latest position and finds nothing new, so b1 can only
  // arrive through the missing rows. Its retry time of 0 makes it due at once.
  set_state(key_pull_seq, fake_.sync_state(user())["seq"].get<std::int64_t>());
  exec("INSERT INTO premium_missing_rows(kind, id, attempts, retry_at) VALUES ('bookmarks', 'b1', 1, 0)");
  ASSERT_TRUE(pass().has_value());
  EXPECT_TRUE(row("bookmarks", "b1").has_value());
  EXPECT_EQ(stats_.pulled, 0u);
  EXPECT_EQ(number("SELECT count(*) FROM premium_missing_rows"), 0);
}

TEST_F(EnginePassTest, WithPushingOffThePassEndsAfterTheMissingRows) {
  set_state(key_epoch, 1);
  set_state(key_kinds_version, 5);
  // A row stamped far ahead of the backend's clock: only a pushing pass repairs it.
  put("bookmarks", "b1", R"({"id":"b1","createdAt":1,"updatedAt":99999999999999})");
  // Off has to come first, because the pushing pass repairs the row that the other one must leave
  // as it is.
  for (const SyncPushMode mode : {SyncPushMode::off, SyncPushMode::on}) {
    SCOPED_TRACE(static_cast<int>(mode));
    ctx_->push_mode = mode;
    // Neither value comes from a real push. The pass without pushing must leave both alone, while
    // the pushing pass starts its own count and resets them to 0 and false.
    stats_.would_push = 7;
    stats_.pull_again = true;
    fake_.clear_log();
    ASSERT_TRUE(pass().has_value());
    EXPECT_EQ(pulls().size(), 1u);
    EXPECT_EQ(stats_.would_push, mode == SyncPushMode::off ? 7u : 0u);
    EXPECT_EQ(stats_.pull_again, mode == SyncPushMode::off);
    EXPECT_EQ(row("bookmarks", "b1")->data["updatedAt"] == 99999999999999, mode == SyncPushMode::off);
  }
}


TEST_F(EnginePassTest, AFirstSyncPushesEveryRowAndAnEpochStillZeroPushesNothing) {
  put("bookmarks", "b1", R"({"id":"b1","createdAt":1})");
  put("flashcards", "c1", R"({"id":"c1","createdAt":1})");
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(stats_.pushed, 2u);
  EXPECT_EQ(fake_.sync_state(user())["rows"].size(), 2u);

  // Another account database whose backend answers epoch 0: nothing may be pushed under it.
  exec("DELETE FROM sync_state");
  fake_.clear_log();
  fake_.script("/v1/premium-sync-pull", testing::reply(200, R"({"rows":[],"cursor":0,"has_more":false,"epoch":0})"));
  // A new row makes sure there is something to push, so the missing request is due to the epoch
  // and not to a lack of work.
  put("bookmarks", "b2", R"({"id":"b2","createdAt":2})");
  ASSERT_TRUE(pass().has_value());
  EXPECT_EQ(state(key_epoch), 0);
  EXPECT_TRUE(fake_.requests_to("/v1/premium-sync-push").empty());
}

TEST_F(EnginePassTest, APushThatHeldMergedRowsBackIsFollowedByOnePull) {
  set_state(key_epoch, 1);
  // With the current version recorded there is no catch-up pull, so a second pull can only come
  // from the push.
  set_state(key_kinds_version, 5);
  put("bookmarks", "b1", R"({"id":"b1","createdAt":1})");
  // Makes the fake report that it could not return every merged row with its reply to the push,
  // which the engine answers by pulling once more.
  fake_.sync_hooks(user(), [](testing::FakeSyncHooks& h) { h.merged_truncated = true; });
  ASSERT_TRUE(pass().has_value());
  const auto log = fake_.requests();
  std::vector<std::string> order;
  for (const auto& r : log) {
    // Keeps the last part of each sync path, "pull" or "push", and leaves out other requests, so
    // the list shows the order of the sync steps alone.
    if (r.path().starts_with("/v1/premium-sync-")) order.push_back(r.path().substr(std::string("/v1/premium-sync-").size()));
  }
  EXPECT_EQ(order, (std::vector<std::string>{"pull", "push", "pull"}));

}

}  // namespace
}  // namespace telv::sync::test
