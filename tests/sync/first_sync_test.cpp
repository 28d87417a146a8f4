// First sync on a new device: the data pass, then the account's pictures in cycles, then an exam
// to suggest; its answers for every way it can end, and its cancel during a long wait.
#include "store/store_functions.h"
#include "support/sample_exam.h"
#include "sync/device_fixture.h"
#include "sync/sync_commands.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <fmt/format.h>

namespace telv::sync::test {
namespace {

using Json = nlohmann::ordered_json;

// Runs the first-sync command on simulated devices against the fake backend and checks its answer,
// its progress events and the requests it made. Pending pictures are planted directly in a
// device's database with their bytes on the fake, so the picture phase has work without rows that
// name them. Where time matters the command runs in the background while the test moves a manual
// timer, waiting for the command to sleep before each step.
class FirstSyncTest : public DevicesTest {
 protected:
  Json first_sync(Device& d) { return run(command_first_sync(d)); }
  // A pending picture reference for each blob the fake holds, named as a deck picture.
  std::vector<std::string> pictures_on_fake(Device& d, int n) {
    std::vector<std::string> shas;
    for (int i = 0; i < n; ++i) {
      // The number makes each picture's bytes, and so its sha, different.
      const std::string sha = fake_.sync_put_blob(user(), fmt::format("picture bytes {}", i));
      exec(d, fmt::format("INSERT INTO premium_file_refs(store, path, sha, size, pending) VALUES ('deck', 'd1/p{}.png', '{}', 0, 1)",
                          i, sha));
      shas.push_back(sha);
    }
    return shas;
  }
  static void expect_progress_within_total(Device& d) {
    for (const auto& e : d.events("first-run-progress")) {
      const Json p = Json::parse(e);
      EXPECT_LE(p["done"].get<std::uint64_t>(), p["total"].get<std::uint64_t>()) << e;
    }
  }
};

TEST_F(FirstSyncTest, AClosedSecretStoreAnswersGateAtOnce) {
  Device& d = add_device();
  // The gate is answered before any work: no progress event and no pull follow.
  d.closed_ = true;
  EXPECT_EQ(first_sync(d).dump(), R"({"result":"gate","pendingPictures":0,"suggestedExam":null})");
  EXPECT_TRUE(d.events("first-run-progress").empty());
  EXPECT_TRUE(fake_.requests_to("/v1/premium-sync-pull").empty());
}

TEST_F(FirstSyncTest, AnAccountWithoutPicturesReportsOnlyItsDataPhase) {
  Device& d = add_device();
  fake_.sync_put_row(user(), "bookmarks", "b1", Json::parse(R"({"id":"b1","createdAt":1})"));
  EXPECT_EQ(first_sync(d).dump(), R"({"result":"ok","pendingPictures":0,"suggestedExam":null})");
  // With nothing pending, no event of a picture phase is sent at all.
  EXPECT_EQ(d.events("first-run-progress"), std::vector<std::string>{R"({"phase":"data","done":0,"total":0})"});
  EXPECT_EQ(d.events("sync-status").size(), 2u);
}

TEST_F(FirstSyncTest, PicturesComeDownWithProgressThatNeverPassesItsTotal) {
  Device& d = add_device();
  pictures_on_fake(d, 3);
  // The settings name the catalogue's exam: it is the suggestion.
  fake_.sync_put_row(user(), "userSettings", "1", Json::parse(R"({"row":{"id":1,"activeExamCode":"demo"},"versions":[]})"));
  EXPECT_EQ(first_sync(d).dump(), R"({"result":"ok","pendingPictures":0,"suggestedExam":"demo"})");
  EXPECT_EQ(number(d, "SELECT count(*) FROM premium_file_refs WHERE pending = 1"), 0);
  const auto progress = d.events("first-run-progress");
  // At least the data phase and one report on the pictures; the last one must show 3 of 3.
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(Json::parse(progress.back())["phase"], "pictures");
  EXPECT_EQ(Json::parse(progress.back())["done"], 3);
  EXPECT_EQ(Json::parse(progress.back())["total"], 3);
  expect_progress_within_total(d);
}

TEST_F(FirstSyncTest, HowThePassOrTheCatalogueEndedIsTheAnswer) {
  struct Case {
    std::string name;
    std::string path;
    testing::ScriptedReply reply;
    std::string result;
    bool pictures_tried;
  };
  testing::ScriptedReply cut = testing::reply(200, R"({"exams":[]})");
  cut.drop = true;
  testing::ScriptedReply paused = testing::reply(503, R"({"error":"sync_paused"})");
  const std::vector<Case> cases = {
      {"transient", "/v1/premium-sync-pull", testing::reply(500, "{}"), "error", false},
      {"paused", "/v1/premium-sync-pull", paused, "paused", false},
      {"gone", "/v1/premium-sync-pull", testing::reply(403, R"({"error":"no_telv_profile"})"), "gate", false},
      {"signed out", "/v1/premium-sync-pull", testing::reply(401, "{}"), "gate", false},
      {"catalogue cut off", "/v1/list-available-exams", cut, "offline", true},
      {"catalogue refused", "/v1/list-available-exams", testing::reply(500, "{}"), "ok", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts and the request log outlive a case. An old pull failure would spoil the next one,
    // and old downloads would count as its own.
    fake_.clear_scripts();
    fake_.clear_log();
    Device& d = add_device();
    pictures_on_fake(d, 1);
    fake_.script(c.path, c.reply);
    const Json answer = first_sync(d);
    EXPECT_EQ(answer["result"], c.result);
    // Also 0 where the pass failed, although the planted picture is still pending in the database.
    EXPECT_EQ(answer["pendingPictures"], 0);
    EXPECT_TRUE(answer["suggestedExam"].is_null());
    EXPECT_EQ(!fake_.requests_to("/v1/premium-blobs-download").empty(), c.pictures_tried);
  }
}

TEST_F(FirstSyncTest, ACancelDuringALongRetryWaitEndsItWithinASecond) {
  Device& d = add_device();
  pictures_on_fake(d, 2);
  testing::ScriptedReply slow_down = testing::reply(429, R"({"error":"rate_limited"})");
  slow_down.headers.emplace_back("retry-after", "300");
  // Scripted without a count, so the downloads of later cycles are refused too.
  fake_.script("/v1/premium-blobs-download", slow_down);
  auto answer = asio::co_spawn(runtime_.task_executor(), command_first_sync(d), asio::use_future);

  // The wait is at most 120 one-second steps however long the backend asked for.
  ASSERT_TRUE(d.timer_.wait_sleepers(1));
  // Read once the command sleeps, when the cycle's requests are over and the number can no longer
  // move.
  const std::size_t asked = fake_.requests_to("/v1/premium-blobs-download").size();
  for (int s = 0; s < 119; ++s) {
    // The command must be asleep again before the clock moves; otherwise the second would pass
    // with nobody waiting and the step would be lost.
    ASSERT_TRUE(d.timer_.wait_sleepers(1)) << s;
    d.timer_.advance(std::chrono::seconds(1));
  }
  ASSERT_TRUE(d.timer_.wait_sleepers(1));
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), asked);
  d.timer_.advance(std::chrono::seconds(1));  // the 120th second: the next cycle asks again
  ASSERT_TRUE(d.timer_.wait_sleepers(1));
  EXPECT_GT(fake_.requests_to("/v1/premium-blobs-download").size(), asked);

  // Cancelled in the second wait: one more step ends it and no cycle follows.
  const std::size_t before_cancel = fake_.requests_to("/v1/premium-blobs-download").size();
  d.timer_.advance(std::chrono::seconds(1));
  ASSERT_TRUE(d.timer_.wait_sleepers(1));
  // The cancel answers null at once and does not wake the sleeper; the wait notices it when its
  // current second ends.
  EXPECT_EQ(command_first_sync_cancel(d), Json(nullptr));
  d.timer_.advance(std::chrono::seconds(1));
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // A cancel is a normal end: the result is ok, and the two pictures stay pending.
  EXPECT_EQ(answer.get().dump(), R"({"result":"ok","pendingPictures":2,"suggestedExam":null})");
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), before_cancel);
  expect_progress_within_total(d);
}

TEST_F(FirstSyncTest, TheSuggestionIsTheSettingsExamElseTheNewestSessionsElseNone) {
  Device& d = add_device();
  const CataloguePairs pairs = {{"e-nle", "NLE"}, {"e-cpa", "CPA"}};
  auto suggest = [&] {
    auto r = on(d, [&](store::Connection& c) { return recent_exam_codes_job(c, pairs); });
    EXPECT_TRUE(r.has_value());
    // "(none)" is a job that found no exam and "?" one that failed, so the two cannot be confused
    // in a check.
    return r ? r->value_or("(none)") : "?";
  };
  EXPECT_EQ(suggest(), "(none)");
  put(d, "sessions", "s1", R"({"id":"s1","examId":"e-cpa","startedAt":100})");
  put(d, "sessions", "s2", R"({"id":"s2","examId":"e-gone","startedAt":300})");
  put(d, "sessions", "s3", R"({"id":"s3","examId":"e-nle","startedAt":50})");
  put(d, "sessions", "s4", R"({"id":"s4","examId":7,"startedAt":400})");
  // By start time, s4 at 400 has an id that is not text and s2 at 300 an exam outside the
  // catalogue, so s1 at 100 is the newest usable session and beats s3 at 50.
  EXPECT_EQ(suggest(), "CPA");
  put(d, "userSettings", "1", R"({"row":{"id":1,"activeExamCode":"LET"},"versions":[]})");
  // LET is not among the catalogue's codes, so the sessions decide as before.
  EXPECT_EQ(suggest(), "CPA");
  put(d, "userSettings", "1", R"({"row":{"id":1,"activeExamCode":"NLE"},"versions":[]})");
  // A settings code the catalogue knows wins, although the newest usable session still says CPA.
  EXPECT_EQ(suggest(), "NLE");
}

}  // namespace
}  // namespace telv::sync::test
