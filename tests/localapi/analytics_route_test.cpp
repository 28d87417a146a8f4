// "local/analytics" through the router with the real results port on a real account database
// and a fixed clock.
#include "localapi/results_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

class AnalyticsRoute : public RouterTest {
 protected:
  // Swaps in the real results port and leaves the other ports at their defaults. The reply is one
  // text, the status, a space and the JSON body, so the body starts at index 4.
  std::string analytics(const std::string& body = "{}") {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.results = &results_;
    return call_with(ports, "local/analytics", body);
  }
  void put(const char* kind, const std::string& id, Json doc) {
    auto r = on_db([=](store::Connection& c) { return store::rows_put_merged(c, kind, id, doc); });
    // ASSERT in a helper leaves just the helper; the calling test goes on.
    ASSERT_TRUE(r.has_value());
  }

  // Declared before results_, which is constructed from it.
  common::FixedClock clock_{1'709'640'000'250};  // 2024-03-05 12:00 UTC
  ResultsJobs results_{clock_};
};

TEST_F(AnalyticsRoute, AFreshAccountGetsTheEmptyScreen) {
  // The ledger's date is the fixed clock's day, hence a streak of 1 and 4 questions today. The
  // unknown exam code still gets a 200, with "exam" null.
  put("dailyActivityLedger", "d", {{"date", "2024-03-05"}, {"questionCount", 4}, {"epoch", 0}});
  const std::string reply = analytics(R"({"exam":"nope"})");
  ASSERT_EQ(reply.substr(0, 4), "200 ");
  const Json body = Json::parse(reply.substr(4));
  EXPECT_EQ(body["empty"], "noActivity");
  EXPECT_EQ(body["exam"], nullptr);
  EXPECT_EQ(body["activity"].dump(), R"({"currentStreak":1,"longestStreak":1,"todayQuestions":4,"dailyGoal":20})");
  EXPECT_EQ(body.back(), nullptr);  // "reading" comes last without an exam
}

TEST_F(AnalyticsRoute, DefaultPortsRouteToTheRealJob) {
  EXPECT_EQ(analytics().substr(0, 4), "200 ");
  RoutePorts ports = default_ports(scripted.call_ports());
  EXPECT_NE(call_with(ports, "local/analytics").substr(0, 3), "501");
}

TEST_F(AnalyticsRoute, AForeignStorageTypeLeavesOutItsDocument) {
  sql("INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'Nurse');"
      "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 1, 1, 0)");
  // Taken once the exam is installed, so the session added next is the sole difference between the
  // two replies.
  const std::string before = analytics();
  EXPECT_EQ(before.substr(0, 4), "200 ");
  // The subject id is a number where a text belongs; the document is passed over and the reply
  // stays the same byte for byte.
  put("sessions", "m", {{"examId", "e1"}, {"mode", "mock"}, {"finished", true}, {"startedAt", 5}, {"subjectId", 3}});
  EXPECT_EQ(analytics(), before);
}

}  // namespace
