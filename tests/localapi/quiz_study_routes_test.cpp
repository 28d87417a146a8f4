// The study screen, question-reference and resume routes through the router with the real quiz
// port on a real account database.
#include "localapi/quiz_jobs.h"
#include "router_fixture.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

class QuizStudyRoutes : public RouterTest {
 protected:
  // Only the quiz port is replaced by the fixture's own jobs_; the other ports stay as
  // default_ports built them. The reply comes back as one string, the status, a space and the JSON
  // body.
  std::string route(const std::string& path, const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.quiz = &jobs_;
    return call_with(ports, path, body);
  }
  // Must stay above jobs_: members are built in declaration order, and jobs_ is built from this
  // clock.
  common::FixedClock clock_{1'709'640'000'250};
  QuizJobs jobs_{clock_};
};

TEST_F(QuizStudyRoutes, StudyScreenReadsOnlyABooleanRandom) {
  // With no exam in the database, a request for a random start still answers 200 with an empty
  // overview, and the overview has no "random" key.
  EXPECT_EQ(route("local/study", R"({"random":true})"),
            R"(200 {"overview":{"exams":[],"exam":null,"subjects":[],"counts":{"bookmarks":0,"mistakes":0,)"
            R"("sessions":0},"active":[],"remote":[],"passingPercent":70},"settings":null})");
  // The remaining checks need an exam to be there, so this adds an active exam row together with
  // an imported bundle of the same code, 'rn'.
  auto installed = store::db_call_blocking(env.test_db.db, [](store::Connection& c) {
    return c.exec("INSERT INTO exams(id, code, name, is_active) VALUES ('e1', 'rn', 'RN', 1);"
                  "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 1, 1, 0);");
  });
  ASSERT_TRUE(installed.has_value());
  // Cuts the four characters of "200 " off the reply and parses the rest. The status check is an
  // EXPECT, so it does not stop the parse that follows.
  auto overview = [&](const std::string& body) {
    const std::string reply = route("local/study", body);
    EXPECT_EQ(reply.substr(0, 4), "200 ");
    return Json::parse(reply.substr(4))["overview"];
  };
  EXPECT_TRUE(overview(R"({"random":true,"exam":"nope"})").contains("random"));
  // A string is not taken as true, but it is not refused either: the reply is still 200, only
  // without "random".
  EXPECT_FALSE(overview(R"({"random":"yes"})").contains("random"));
  // With no exam named in the body, the overview settles on the installed one.
  EXPECT_EQ(overview(R"({"random":true})")["exam"]["id"], "e1");
}



TEST_F(QuizStudyRoutes, QuestionRefsRefusals) {
  // A refused ask-question body is a question that is not there; the tutor names "source".
  EXPECT_EQ(route("local/ask/question", R"({"i":"300","from":"quiz","src":"q1"})"), R"(404 {"error":"not_found"})");
  EXPECT_EQ(route("/api/telv/tutor/ask", R"({"index":5.0,"source":"quiz","quizId":"q1"})"),
            R"(400 {"error":"invalid_field","reason":"source"})");
  // A session source that carries no session id is refused under the field name "source", not
  // under the name of the absent id.
  EXPECT_EQ(route("/api/telv/tutor/ask", R"({"index":1,"source":"session"})"),
            R"(400 {"error":"invalid_field","reason":"source"})");
}

TEST_F(QuizStudyRoutes, QuizResumeUnknownOrBadIds) {
  // An id with a space gets the same 404 as an id that is merely unknown, so the caller cannot
  // tell a malformed id from a missing session.
  EXPECT_EQ(route("/api/telv/quiz/resume", R"({"sessionId":"has space"})"), R"(404 {"error":"not_found"})");
  EXPECT_EQ(route("/api/telv/quiz/resume", R"({"sessionId":"abc","replace":1})"), R"(400 {"error":"invalid_body"})");
  // A boolean "replace" passes the body check that the number 1 failed just above, so this request
  // gets as far as the unknown id and ends in 404 instead of 400.
  EXPECT_EQ(route("/api/telv/quiz/resume", R"({"sessionId":"abc","replace":true})"), R"(404 {"error":"not_found"})");
}

}  // namespace
