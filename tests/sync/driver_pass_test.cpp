// One sync pass from the application's side: the "sync-status" events around it, how backend
// failures end it and what they do to the account, and the report outbox drained after it.
#include "sync/device_fixture.h"
#include "sync/driver_pass.h"
#include "sync/engine_store.h"
#include "sync/report_outbox.h"
#include "sync/sync_lock.h"
#include "sync/sync_status.h"
#include "vault/secret_store.h"

#include <fmt/format.h>

namespace telv::sync::test {
namespace {

using Json = nlohmann::ordered_json;

// The helpers around a pass work on the report_outbox table directly, so a test can give an entry
// a chosen age, route or attempt count and afterwards see exactly what the pass left of it.
class DriverPassTest : public DevicesTest {
 protected:
  SyncPassResult pass(Device& d) { return run(sync_pass_waiting(d)); }

  // The values are pasted into the SQL text as they are, so an id, body or route must not contain
  // a single quote. The attempts column is not named and takes its default, which is why a report
  // that was never tried reads "r1:0".
  void queue_report(Device& d, const std::string& id, std::int64_t created_at, const std::string& body = "{\"n\":1}",
                    const std::string& route = "/v1/report-question") {
    exec(d, fmt::format("INSERT INTO report_outbox(id, body, created_at, route) VALUES ('{}', '{}', {}, '{}')", id, body,
                        created_at, route));
  }
  // "id:attempts" of every entry by id, "" when the outbox is empty.
  std::string outbox(Device& d) {
    auto r = on(d, [](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = TELV_TRY(c.prepare("SELECT id, attempts FROM report_outbox ORDER BY id"));
      std::string out;
      while (TELV_TRY(s.step())) {
        // The separator goes in front of each entry but the first, so two entries read "a:1 c:0"
        // with no trailing space.
        if (!out.empty()) out += " ";
        out += TELV_TRY(s.column_text(0)) + ":" + std::to_string(TELV_TRY(s.column_int64(1)));
      }
      return out;
    });
    // A query that fails gives "?", which no test expects, so it cannot pass for an empty outbox.
    return r ? *r : "?";
  }
};

// The dumped text is compared, not the parsed value, so the order of the keys counts; ordered_json
// keeps them as they were inserted. A success carries the counts and no issue. A failure carries
// the issue and adds min_version and retry_after_secs only when they are set.
TEST(SyncStatusJson, KeysInOrderAndOptionalMembersOnlyWhenPresent) {
  SyncOutcome ok;
  ok.pulled = 3;
  ok.pushed = 1;
  ok.pending_pictures = 2;
  struct Case {
    SyncStatus status;
    std::string json;
  } cases[] = {
      {{}, R"({"running":false,"last":null,"changed":false})"},
      {{false, ok, true},
       R"({"running":false,"last":{"state":"ok","pulled":3,"pushed":1,"would_push":0,"refused":0,"unavailable":0,"pending_pictures":2},"changed":true})"},
      {{true, SyncOutcome::failed(SyncIssue::offline), false},
       R"({"running":true,"last":{"state":"failed","issue":"offline"},"changed":false})"},
      {{false, SyncOutcome::failed(SyncIssue::update_required, "2.0.0", 30), false},
       R"({"running":false,"last":{"state":"failed","issue":"update_required","min_version":"2.0.0","retry_after_secs":30},"changed":false})"},
      {{false, SyncOutcome::failed(SyncIssue::paused, std::nullopt, 120), false},
       R"({"running":false,"last":{"state":"failed","issue":"paused","retry_after_secs":120},"changed":false})"},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_status_json(c.status).dump(), c.json);
}

TEST(SyncPushMode, OnlyExactWordsTurnPushingOffAndOneDryRunCounts) {
  // One flag is shared by all the cases, so their order matters. The first "dryrun" finds it false
  // and gets dry_run, the second finds it spent and gets off. The words before them must leave it
  // alone, or the first "dryrun" would already be refused.
  std::atomic<bool> used{false};
  struct Case {
    std::optional<std::string> setting;
    SyncPushMode mode;
  } cases[] = {
      {std::nullopt, SyncPushMode::on}, {"off", SyncPushMode::off},     {"OFF", SyncPushMode::on},
      {"off ", SyncPushMode::on},       {"", SyncPushMode::on},         {"dryrun", SyncPushMode::dry_run},
      {"dryrun", SyncPushMode::off},    {"DryRun", SyncPushMode::on},
  };
  for (const auto& c : cases) EXPECT_EQ(sync_push_mode(c.setting, used), c.mode) << c.setting.value_or("(unset)");
}

TEST_F(DriverPassTest, APassThatPulledEmitsRunningThenItsOutcomeWithChanged) {
  Device& d = add_device();
  // The row exists on the backend only, so the pass has exactly one row to pull and none to push.
  fake_.sync_put_row(user(), "userSettings", "1", Json::parse(R"({"row":{"id":1,"dailyGoal":25},"versions":[]})"));
  const SyncPassResult r = pass(d);
  ASSERT_EQ(r.kind, SyncPassResult::Kind::finished);
  EXPECT_TRUE(r.outcome.ok);
  // The whole event texts are compared. "last" is null in the first one because this device has
  // not finished a pass yet.
  EXPECT_EQ(d.events("sync-status"),
            (std::vector<std::string>{
                R"({"running":true,"last":null,"changed":false})",
                R"({"running":false,"last":{"state":"ok","pulled":1,"pushed":0,"would_push":0,"refused":0,"unavailable":0,"pending_pictures":0},"changed":true})"}));

  // The next pass starts from the last outcome and, with nothing new, changes nothing.
  d.clear_events();
  pass(d);
  const auto events = d.events("sync-status");
  ASSERT_EQ(events.size(), 2u);
  // The running event still shows the flag of the pass before it, which pulled a row; only the
  // finishing event replaces it, here with false.
  EXPECT_EQ(Json::parse(events[0])["changed"], true);
  EXPECT_EQ(Json::parse(events[1])["last"]["pulled"], 0);
  EXPECT_EQ(Json::parse(events[1])["changed"], false);
}

TEST_F(DriverPassTest, ASignedOutAccountRunsNoPassAndSaysNothing) {
  Device& d = add_device();
  // The state is changed by hand instead of through account_end_session, so the pass has to notice
  // from the state alone that nobody is signed in. It then returns that access state and stops
  // before its first event and its first request.
  d.core().state.session.reset();
  d.core().state.access = account::AccessState::signed_out();
  const SyncPassResult r = pass(d);
  EXPECT_EQ(r.kind, SyncPassResult::Kind::not_ready);
  EXPECT_EQ(r.access.kind, account::AccessKind::signed_out);
  EXPECT_TRUE(d.events("sync-status").empty());
  EXPECT_TRUE(fake_.requests_to("/v1/premium-sync-pull").empty());
}

// Each failure: what the pass returns, the outcome it records, what it does to the account and
// whether the queued report was sent.
TEST_F(DriverPassTest, BackendFailuresEndThePassAsTheUserMustSeeThem) {
  struct Case {
    std::string name;
    int status;  // 0: the backend cannot be reached
    std::string body;
    std::string retry_after;
    // not_ready goes with the failures that change the account's access: an ended session or a
    // required update. The others are finished passes with a failed outcome, even when the account
    // is gone.
    SyncPassResult::Kind kind;
    std::string last;
    std::string account_status;  // the one "account-status" event, "" for none
    // Empty means the report was delivered, "r1:0" that it was never tried and "r1:1" that one
    // attempt failed. A resync that gives up, a pause, a server error and a lost connection still
    // let the outbox drain; an ended session, a required update and a missing account do not.
    std::string outbox;          // the queued report afterwards
    // Counted at the fake, so the offline case has 0. The resync case has 3: the first pull and
    // one more after each of two resets.
    std::size_t pulls;
  } cases[] = {
      {"resync", 409, R"({"error":"full_resync_required","epoch":41})", "", SyncPassResult::Kind::finished,
       R"({"state":"failed","issue":"transient"})", "", "", 3},
      {"session", 401, R"({"error":"jwt_expired"})", "", SyncPassResult::Kind::not_ready,
       R"({"state":"failed","issue":"sign_in_again"})",
       R"({"user":null,"access":{"state":"signed_out","reason":"session"}})", "r1:0", 1},
      {"revoked", 403, R"({"error":"session_revoked"})", "", SyncPassResult::Kind::not_ready,
       R"({"state":"failed","issue":"sign_in_again"})",
       R"({"user":null,"access":{"state":"signed_out","reason":"session"}})", "r1:0", 1},
      {"update", 426, R"({})", "", SyncPassResult::Kind::not_ready, R"({"state":"failed","issue":"update_required"})",
       R"({"user":{"id":"0b6f3f58-5a1c-4c55-9a6e-2f4f4c1d7e01","email":"learner@example.com","name":"Test Learner","provider":"google"},"access":{"state":"update_required","min_version":""}})",
       "r1:0", 1},
      {"gone", 403, R"({"error":"no_telv_profile"})", "", SyncPassResult::Kind::finished,
       R"({"state":"failed","issue":"account_gone"})", "", "r1:0", 1},
      {"paused", 503, R"({"error":"sync_paused"})", "120", SyncPassResult::Kind::finished,
       R"({"state":"failed","issue":"paused","retry_after_secs":120})", "", "", 1},
      {"server", 500, R"({"error":"boom"})", "", SyncPassResult::Kind::finished,
       R"({"state":"failed","issue":"transient"})", "", "", 1},
      {"offline", 0, "", "", SyncPassResult::Kind::finished, R"({"state":"failed","issue":"offline"})", "", "r1:1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fake outlives the cases. Without both calls a case could be answered by the reply
    // scripted before it, and its pull count would include earlier requests.
    fake_.clear_scripts();
    fake_.clear_log();
    fake_.script("/v1/report-question", testing::reply(200, "{}"));
    // A new device for each case, so a session ended by one case does not carry over to the next.
    // The offline device is pointed at a local port where no backend answers, so its pull and its
    // report both fail although the fake has a reply ready for the report.
    Device& d = c.status == 0 ? add_device("https://127.0.0.1:9") : add_device();
    queue_report(d, "r1", 1);
    if (c.status != 0) {
      testing::ScriptedReply r = testing::reply(c.status, c.body);
      if (!c.retry_after.empty()) r.headers.emplace_back("retry-after", c.retry_after);
      // No count is given, so the reply stands for every pull of the case; the resync case needs
      // it three times.
      fake_.script("/v1/premium-sync-pull", r);
    }
    const SyncPassResult result = pass(d);
    EXPECT_EQ(result.kind, c.kind);
    const auto statuses = d.events("sync-status");
    // A failed pass is still framed by two events. The check must stop the test here, because the
    // second event is read by index below.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_EQ(Json::parse(statuses[1])["last"].dump(), c.last);
    EXPECT_EQ(Json::parse(statuses[1])["changed"], false);
    const auto accounts = d.events("account-status");
    EXPECT_EQ(accounts.empty() ? "" : accounts.back(), c.account_status);
    EXPECT_EQ(outbox(d), c.outbox);
    EXPECT_EQ(fake_.requests_to("/v1/premium-sync-pull").size(), c.pulls);
    // What should happen to the session is derived from the expected event: it must be gone
    // exactly when that event says signed_out. A required update keeps the user signed in.
    const bool signed_out = c.account_status.find("signed_out") != std::string::npos;
    EXPECT_EQ(d.core().state.session.has_value(), !signed_out);
    // The session is held in memory and in the secret store, and the two must agree, or a restart
    // could bring back a session that has ended. A failed read counts as no secret here.
    EXPECT_EQ(vault::secret_read(*d.content().secrets, "session").value_or(std::nullopt).has_value(), !signed_out);
  }
}

TEST_F(DriverPassTest, AFullResyncResetsTwiceWithTheBackendsEpochThenGivesUp) {
  Device& d = add_device();
  exec(d, "INSERT INTO sync_state(key, value) VALUES ('premium_epoch', 1), ('premium_pull_seq', 77)");
  // The reply stands for every attempt, so no reset can succeed. The pass pulls once, resets and
  // pulls, resets and pulls again, then stops: three requests.
  fake_.script("/v1/premium-sync-pull", testing::reply(409, R"({"error":"full_resync_required","epoch":41})"));
  pass(d);
  const auto pulls = fake_.requests_to("/v1/premium-sync-pull");
  ASSERT_EQ(pulls.size(), 3u);
  // The first attempt asked from the old place; each reset started over under the new epoch.
  EXPECT_EQ(Json::parse(pulls[0].body)["epoch"], 1);
  EXPECT_EQ(Json::parse(pulls[0].body)["cursor"], 77);
  for (std::size_t i = 1; i < pulls.size(); ++i) {
    EXPECT_EQ(Json::parse(pulls[i].body)["epoch"], 41);
    EXPECT_EQ(Json::parse(pulls[i].body)["cursor"], 0);
  }
}

TEST_F(DriverPassTest, ASignOutDuringThePassLeavesTheStatusAlone) {
  Device& d = add_device();
  // The delay keeps the pull in flight long enough for the sign-out to happen in the middle of it.
  testing::ScriptedReply slow = testing::reply(200, R"({"rows":[],"cursor":0,"has_more":false,"epoch":1})");
  slow.delay = std::chrono::milliseconds(300);
  fake_.script("/v1/premium-sync-pull", slow, 1);
  // Started on the runtime's executor instead of through pass(), which would block this thread
  // until the pass is over and leave no moment to sign out in.
  auto running = asio::co_spawn(runtime_.task_executor(), sync_pass_waiting(d), asio::use_future);
  // The first event shows that the pass has begun. Ending the session before that would let the
  // pass find a signed-out account and return not_ready instead of account_changed.
  ASSERT_TRUE(d.wait_events("sync-status", 1));
  run(account::account_end_session(d.core()));
  const SyncPassResult r = running.get();
  EXPECT_EQ(r.kind, SyncPassResult::Kind::account_changed);
  // Only the running event is there. The outcome belonged to an account that is no longer the
  // current one, so no finishing event follows.
  EXPECT_EQ(d.events("sync-status").size(), 1u);
}

TEST_F(DriverPassTest, OkPassesCountWhatIsLeftToDo) {
  Device& d = add_device();
  d.push_ = "off";  // the refusals stay as they are
  // The retry time lies far ahead, so this pass does not ask for the row again and it is still
  // there to be counted as unavailable.
  exec(d, "INSERT INTO premium_missing_rows(kind, id, attempts, retry_at) VALUES ('sessions', 's1', 3, 9000000000000000)");
  // With pending at 0 the file reference is known but not waiting for its picture, so
  // pending_pictures stays 0. The sha is 64 characters long, the length of a SHA-256 in hex.
  exec(d, "INSERT INTO premium_file_refs(store, path, sha, size, pending) VALUES ('deck', 'x/a.png', '" +
              std::string(64, 'a') + "', 0, 0)");
  put(d, "bookmarks", "b1", R"({"id":"b1"})");
  put(d, "bookmarks", "b2", R"({"id":"b2"})");
  exec(d, "UPDATE rows SET refused_reason = 'too_large' WHERE id = 'b1'");
  // Two rows carry a refusal but the outcome counts one: "pictures_later" marks a row that waits
  // for its pictures, and it is left out of refused.
  exec(d, "UPDATE rows SET refused_reason = 'pictures_later' WHERE id = 'b2'");
  SyncPassResult r = pass(d);
  ASSERT_TRUE(r.outcome.ok);
  EXPECT_EQ(r.outcome.refused, 1u);
  EXPECT_EQ(r.outcome.unavailable, 1u);
  EXPECT_EQ(r.outcome.pending_pictures, 0u);
  EXPECT_EQ(Json::parse(d.events("sync-status").back())["changed"], false);
}

// The push setting: only "off" and "dryrun" exactly change anything, and one dry run per process
// counts without sending.
TEST_F(DriverPassTest, ThePushSettingDecidesWhatAPassSends) {
  struct Case {
    std::optional<std::string> setting;
    std::vector<std::string> outcomes;  // "pushed/would_push" of consecutive passes
    // Requests over all passes of the case. A dry run has 0 for both: it counts the row in
    // would_push without sending it and without asking the backend which blobs it already has.
    // Because the dry run is granted once per process, the "dryrun" case gets its "0/1" only if
    // nothing earlier in this process has used it.
    std::size_t pushes, blob_asks;
  } cases[] = {
      {std::nullopt, {"1/0"}, 1, 1},
      {"off", {"0/0"}, 0, 0},
      {"OFF", {"1/0"}, 1, 1},
      {"off ", {"1/0"}, 1, 1},
      {"dryrun", {"0/1", "0/0"}, 0, 0},
  };
  const std::string long_text(70'000, 'n');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.value_or("(unset)"));
    fake_.clear_log();
    Device& d = add_device();
    d.push_ = c.setting;
    // A note long enough to travel as a blob of its own.
    put(d, "bookmarks", "b-" + std::to_string(devices_.size()), R"({"id":"b","createdAt":1,"note":")" + long_text + R"("})");
    std::vector<std::string> outcomes;
    // The expected list sets how many passes run, so the "dryrun" case runs two: the first spends
    // the dry run and the second behaves as if pushing were off.
    for (std::size_t i = 0; i < c.outcomes.size(); ++i) {
      const SyncPassResult r = pass(d);
      ASSERT_TRUE(r.outcome.ok);
      outcomes.push_back(std::to_string(r.outcome.pushed) + "/" + std::to_string(r.outcome.would_push));
    }
    EXPECT_EQ(outcomes, c.outcomes);
    EXPECT_EQ(fake_.requests_to("/v1/premium-sync-push").size(), c.pushes);
    EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-has").size(), c.blob_asks);
  }
}

// The outbox as every pass drains it: replies decide an entry's fate one by one.
class ReportOutboxTest : public DriverPassTest {
 protected:
  // Drains without a pull before it, so a test sees the effect of the report replies alone. The
  // handle is kept in a local because the coroutine works with it until run() returns.
  void drain(Device& d) {
    auto db = db_of(d);
    run(drain_report_outbox(d.core(), runtime_, db));
  }
};

TEST_F(ReportOutboxTest, RepliesSettleTheEntry) {
  struct Case {
    std::string name;
    testing::ScriptedReply reply;
    std::string after;  // the entry afterwards
  };
  // 100,000 nested arrays, correctly closed. A 200 normally settles an entry even when its body is
  // not JSON, as "thanks" shows, but this body makes the attempt count as failed and the entry
  // stays.
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += '[';
  for (int i = 0; i < 100'000; ++i) deep += ']';
  // An empty "after" means the entry is settled and deleted, "r1:1" that it stays with one more
  // attempt. A 400 or 404 is final, since sending the same report again would not help. A 401, a
  // 302 and a 502 are tried again later. A 429 depends on its error code: daily_limit_reached
  // settles the entry, slow_down keeps it.
  const std::vector<Case> cases = {
      {"sent", testing::reply(200, R"({"ok":true})"), ""},
      {"already", testing::reply(200, R"({"status":"already_reported"})"), ""},
      {"status twice", testing::reply(201, R"({"status":"x","status":"already_reported"})"), ""},
      {"not json", testing::reply(200, "thanks", "text/plain"), ""},
      {"daily limit", testing::reply(429, R"({"error":"daily_limit_reached"})"), ""},
      {"refused", testing::reply(400, R"({"error":"invalid"})"), ""},
      {"gone", testing::reply(404, ""), ""},
      {"too many", testing::reply(429, R"({"error":"slow_down"})"), "r1:1"},
      {"unauthorised", testing::reply(401, R"({"error":"jwt"})"), "r1:1"},
      {"server", testing::reply(502, ""), "r1:1"},
      {"moved", testing::reply(302, ""), "r1:1"},
      {"deep", testing::reply(200, deep), "r1:1"},
  };
  Device& d = add_device();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The device is shared by the cases, so the entry is made anew each time; its count then
    // starts at 0 and shows this reply's effect only.
    exec(d, "DELETE FROM report_outbox");
    queue_report(d, "r1", 5);
    fake_.script("/v1/report-question", c.reply);
    drain(d);
    EXPECT_EQ(outbox(d), c.after);
  }
}

TEST_F(ReportOutboxTest, TheTwentiethFailedAttemptGivesTheEntryUp) {
  Device& d = add_device();
  queue_report(d, "r1", 1);
  // The second report has a route of its own, so a failure on the first route cannot keep it from
  // being tried in the same drain.
  queue_report(d, "r2", 2, "{}", "/v1/report-handout");
  // One drain takes r1 from 18 to 19, which is kept, and r2 from 19 to 20, which is deleted. The
  // second drain brings r1 to 20 and empties the outbox.
  exec(d, "UPDATE report_outbox SET attempts = 18 WHERE id = 'r1'");
  exec(d, "UPDATE report_outbox SET attempts = 19 WHERE id = 'r2'");
  fake_.script("/v1/report-question", testing::reply(503, ""));
  fake_.script("/v1/report-handout", testing::reply(503, ""));
  drain(d);
  EXPECT_EQ(outbox(d), "r1:19");
  drain(d);
  EXPECT_EQ(outbox(d), "");
}

TEST_F(ReportOutboxTest, OneBatchOfTheOldestFiftyInOrderAndARetryLaterRouteRestsForThePass) {
  Device& d = add_device();
  // Sixty question reports, created out of id order; a tie on time goes by id.
  for (int i = 0; i < 60; ++i) queue_report(d, fmt::format("q{:02}", 59 - i), i / 2, fmt::format("{{\"n\":{}}}", i));
  queue_report(d, "h-bad", 0, "not json", "/v1/report-handout");
  fake_.script("/v1/report-question", testing::reply(200, "{}"));
  fake_.script("/v1/report-handout", testing::reply(200, "{}"));
  drain(d);
  const auto questions = fake_.requests_to("/v1/report-question");
  ASSERT_EQ(questions.size(), 49u);  // the handout report is the oldest with time 0
  for (std::size_t i = 0; i < questions.size(); ++i) {
    const int created = static_cast<int>(i) / 2;
    SCOPED_TRACE(i);
    // The tie rule swaps the two reports of each pair, so n itself is not in order but n / 2 is.
    // Requests 0 and 1 carry n = 1 and 0, and both halve to time 0.
    EXPECT_EQ(Json::parse(questions[i].body)["n"].get<int>() / 2, created);
  }
  // Within time 0: "h-bad" < "q58" < "q59".
  EXPECT_EQ(Json::parse(questions[0].body)["n"], 1);
  // A stored body that cannot be parsed does not block the queue: the report is still sent, with
  // null as its body.
  EXPECT_EQ(fake_.requests_to("/v1/report-handout").at(0).body, "null");
  // 61 reports less the batch of 50 leaves 11. The 49th question is the first of the pair at time
  // 24, so its partner is now the oldest entry left.
  EXPECT_EQ(number(d, "SELECT count(*) FROM report_outbox"), 11);
  EXPECT_EQ(number(d, "SELECT min(created_at) FROM report_outbox"), 24);

  // A retry-later answer stops that route for the rest of the pass, not the other one.
  exec(d, "DELETE FROM report_outbox");
  fake_.clear_log();
  queue_report(d, "a", 1);
  queue_report(d, "b", 2, "{}", "/v1/report-handout");
  queue_report(d, "c", 3);
  // Only the log was cleared, so the handout route still answers 200 and "b" is delivered. "c"
  // shares the route of "a" and is not tried, which leaves its count at 0.
  fake_.script("/v1/report-question", testing::reply(401, ""));
  drain(d);
  EXPECT_EQ(fake_.requests_to("/v1/report-question").size(), 1u);
  EXPECT_EQ(fake_.requests_to("/v1/report-handout").size(), 1u);
  EXPECT_EQ(outbox(d), "a:1 c:0");
}

}  // namespace
}  // namespace telv::sync::test
