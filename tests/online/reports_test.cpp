// A report from the page through the outbox to the fake backend: what the page is told, what
// the backend received, and what stays queued for the next sync pass.
#include "online/reports.h"

#include "sync/device_fixture.h"
#include "support/fake_community.h"
#include "sync/sync_lock.h"

#include <gtest/gtest.h>

namespace telv::online {
namespace {

using sync::test::Device;

// report() takes a body already in the backend's form through the whole route and waits for the
// reply. Each device has its own database, so queued() sees only the reports of the device it is
// given.
class ReportFlow : public sync::test::DevicesTest {
 protected:
  Json report(Device& d, ReportKind kind, Json body) {
    // The clock moves on by a millisecond for each report, so no two in a test carry the same
    // time.
    const OnlineReply r = run(report_route(d.core(), runtime_, db_of(d), kind, std::move(body), ++now_));
    return Json{{"status", r.status}, {"body", r.body}};
  }
  static Json question(std::string id) {
    return Json{{"question_id", std::move(id)}, {"exam_id", "e"}, {"content_version", 1}, {"reason", "other"}};
  }
  // The block id is the only part that varies: the same block twice is a repeat, another block a
  // new report.
  static Json passage(std::string block) {
    return Json{{"handout_id", "h"}, {"block_id", std::move(block)}, {"block_hash", "a"}, {"doc_hash", "b"},
                {"content_version", 1}, {"online", false}, {"target", "page"}, {"reason", "other"}};
  }
  std::int64_t queued(Device& d) { return number(d, "SELECT count(*) FROM report_outbox"); }

  std::int64_t now_ = 1'700'000'000'000;
};

// Builds the same shape as report() returns, so the two can be compared directly.
Json status_reply(int status, const char* body) { return Json{{"status", status}, {"body", Json::parse(body)}}; }

TEST_F(ReportFlow, SentAlreadyKnownAndRefusedReportsLeaveNothingQueued) {
  Device& d = add_device();
  EXPECT_EQ(report(d, ReportKind::question, question("q1")), status_reply(200, R"({"ok":true})"));
  EXPECT_EQ(report(d, ReportKind::handout, passage("b1")), status_reply(200, R"({"ok":true})"));
  // Repeats: the backend knew them; only the handout reply says so.
  EXPECT_EQ(report(d, ReportKind::question, question("q1")), status_reply(200, R"({"ok":true})"));
  EXPECT_EQ(report(d, ReportKind::handout, passage("b1")), status_reply(200, R"({"ok":true,"already":true})"));
  // A refusal is final: the page hears nothing of it.
  fake_.script("/v1/report-question", testing::reply(400, R"({"error":"bad"})"), 1);
  EXPECT_EQ(report(d, ReportKind::question, question("q2")), status_reply(200, R"({"ok":true})"));
  // Success, repeat and refusal are all final answers, and each one removes its row from the
  // outbox.
  EXPECT_EQ(queued(d), 0);

  const auto sent = fake_.requests_to("/v1/report-question");
  // Two sends of q1 and one of q2: the repeat went out as well, so it is the backend and not the
  // outbox that recognises it.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].body, question("q1").dump());
  EXPECT_EQ(fake_.requests_to("/v1/report-handout").at(0).body, passage("b1").dump());
}

TEST_F(ReportFlow, TheDaysLimitIsToldOnceAndTheReportDropped) {
  Device& d = add_device();
  // Question reports use up the whole day's allowance, and the handout report after them is turned
  // away: both kinds draw on one limit.
  for (int i = 0; i < testing::FakeCommunity::kDailyReports; ++i) {
    ASSERT_EQ(report(d, ReportKind::question, question("q" + std::to_string(i))), status_reply(200, R"({"ok":true})"));
  }
  EXPECT_EQ(report(d, ReportKind::handout, passage("b9")), status_reply(429, R"({"error":"daily_limit_reached"})"));
  EXPECT_EQ(queued(d), 0);
  // Another 429 is only a wait: the report stays for later.
  fake_.script("/v1/report-handout", testing::reply(429, R"({"error":"slow_down"})"), 1);
  EXPECT_EQ(report(d, ReportKind::handout, passage("b8")), status_reply(200, R"({"ok":true,"queued":true})"));
  EXPECT_EQ(queued(d), 1);
}

// The first send already counts as an attempt, so a report that fails once waits with attempts =
// 1.
TEST_F(ReportFlow, AnUndeliveredReportWaitsForTheNextPassAndIsGivenUpAtTwentyAttempts) {
  Device& d = add_device();
  const struct Case {
    const char* what;
    testing::ScriptedReply failure;
  } cases[] = {
      {"a server error", testing::reply(503, "")},
      {"a server's page", testing::reply(500, "<html>down</html>", "text/html")},
      {"a 401", testing::reply(401, "{}")},
  };
  for (const auto& c : cases) {
    // Fails one request only, which lets the pass that follows get through. The case's name serves
    // as the question id, so each round sends a report the backend has not seen.
    fake_.script("/v1/report-question", c.failure, 1);
    EXPECT_EQ(report(d, ReportKind::question, question(c.what)), status_reply(200, R"({"ok":true,"queued":true})")) << c.what;
    EXPECT_EQ(number(d, "SELECT count(*) FROM report_outbox WHERE attempts = 1"), 1) << c.what;
    // The next pass sends it, and the backend's answer settles it.
    run(sync::sync_pass_waiting(d));
    EXPECT_EQ(queued(d), 0) << c.what;
    EXPECT_EQ(fake_.requests_to("/v1/report-question").back().body, question(c.what).dump()) << c.what;
  }

  // Without a count the failure stays in force for the passes below as well.
  fake_.script("/v1/report-question", testing::reply(503, ""));
  EXPECT_EQ(report(d, ReportKind::question, question("late")), status_reply(200, R"({"ok":true,"queued":true})"));
  // Jumps ahead instead of running the passes one by one. The next failure makes 19 and the report
  // stays; the one after makes 20 and its row is removed.
  exec(d, "UPDATE report_outbox SET attempts = 18");
  run(sync::sync_pass_waiting(d));
  EXPECT_EQ(number(d, "SELECT attempts FROM report_outbox"), 19);
  run(sync::sync_pass_waiting(d));
  EXPECT_EQ(queued(d), 0);
}

TEST_F(ReportFlow, AReportThatCannotBeStoredIsNotSent) {
  Device& d = add_device();
  // Makes the storing step fail. The report is stored before it is sent, so the page gets an error
  // and no request goes out.
  exec(d, "DROP TABLE report_outbox");
  EXPECT_EQ(report(d, ReportKind::question, question("q1")), status_reply(500, R"({"error":"failed"})"));
  EXPECT_TRUE(fake_.requests_to("/v1/report-question").empty());
}

}  // namespace
}  // namespace telv::online
