// The history, result, review and ask-question routes through the router with the real results
// and quiz ports on a real account database.
#include "localapi/results_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

class ResultsRoutes : public RouterTest {
 protected:
  // The smallest content the screens can work on: exam e1 with its bundle imported, one subject,
  // one topic, and question q1, where q1a is right and q1b is wrong.
  void SetUp() override {
    sql("INSERT INTO exams(id, code, name, label_style) VALUES ('e1', 'RN', 'Registered Nurse', 'letter');"
        "INSERT INTO bundles_imported(exam_code, version) VALUES ('RN', 1);"
        "INSERT INTO subjects(id, exam_id, name) VALUES ('s1', 'e1', 'Fundamentals');"
        "INSERT INTO topics(id, subject_id, name) VALUES ('t1', 's1', 'Safety');"
        "INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('q1', 't1', 'Stem', 'Why');"
        "INSERT INTO question_options(id, question_id, option_text, is_correct, display_order)"
        " VALUES ('q1a', 'q1', 'A', 1, 1), ('q1b', 'q1', 'B', 0, 2)");
  }
  std::string route(const std::string& path, const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.results = &results_;
    return call_with(ports, path, body);
  }
  void put(const char* kind, const std::string& id, Json doc) {
    auto r = on_db([=](store::Connection& c) { return store::rows_put_merged(c, kind, id, doc); });
    ASSERT_TRUE(r.has_value());
  }
  // A finished session of `count` answers to q1, each picking q1b.
  void finished(const std::string& id, std::int64_t started_at, int count) {
    put("sessions", id, {{"id", id}, {"examId", "e1"}, {"mode", "practice"}, {"finished", true}, {"startedAt", started_at}});
    for (int i = 0; i < count; ++i) {
      // The index is padded to three digits, as in "done-007", so the ids also sort as text in
      // answer order up to 999.
      const std::string aid = fmt::format("{}-{:03}", id, i);
      // Each answer is wrong and carries its own snapshot stem, "Stem 0", "Stem 1" and so on,
      // while q1 itself has the stem "Stem". A test can thus tell whether a reply used the
      // snapshot or the question's row.
      put("sessionAnswers", aid,
          {{"id", aid}, {"sessionId", id}, {"questionId", "q1"}, {"orderIndex", i}, {"selectedOptionId", "q1b"},
           {"isCorrect", false}, {"answeredAt", started_at + 10}, {"snapshotStem", fmt::format("Stem {}", i)},
           {"snapshotOptions", R"([{"id":"q1a","text":"A","is_correct":true},{"id":"q1b","text":"B"}])"}});
    }
  }

  // Declared before results_, which is built from it.
  common::FixedClock clock_{1'709'640'000'250};
  ResultsJobs results_{clock_};
};

TEST_F(ResultsRoutes, ScreensAnswerFromTheAccountDatabase) {
  finished("done", 5000, 8);
  const Json history = Json::parse(route("local/history", "{}").substr(4));
  EXPECT_EQ(history["page"]["sessions"][0]["id"], "done");
  // All eight wrong answers are to q1, so there is one question to retry, not eight.
  EXPECT_EQ(history["page"]["outline"]["retryCount"], 1);
  EXPECT_EQ(route("local/session", R"({"id":"done"})").substr(0, 4), "200 ");
  const Json review = Json::parse(route("local/review", R"({"kind":"mistakes"})").substr(4));
  EXPECT_EQ(review["question"]["id"], "q1");

  // The reset falls at exactly 5000, the moment the session started, and that already hides it.
  // Its answers are stamped 5010, after the reset, yet the mistakes list below is empty too.
  put("userSettings", "1", {{"row", {{"progressResetAt", 5000}}}, {"versions", Json::array()}});
  EXPECT_EQ(route("local/session", R"({"id":"done"})"), R"(404 {"error":"not_found"})");
  // The "exam" part is copied from the history reply, so the check pins down the rest of the body:
  // a 200 with empty lists and nulls, not a 404.
  EXPECT_EQ(route("local/review", R"({"kind":"mistakes"})"),
            R"(200 {"exam":)" + Json::parse(route("local/history", "{}").substr(4))["exam"].dump() +
                R"(,"items":[],"subject":null,"selected":null,"question":null})");
  // The exam's row stays in place; losing the imported bundle is enough for the history screen to
  // report no exam.
  sql("DELETE FROM bundles_imported");
  EXPECT_EQ(route("local/history", "{}"), R"(200 {"exam":null})");
}

TEST_F(ResultsRoutes, AskQuestionReadsTheIndexAndNamesTheWayBack) {
  finished("done", 5000, 8);
  struct Case {
    const char* body;
    const char* expected;  // the reply's start
  };
  // The session has answers 0 to 7. "+7" is read as 7 and finds the last one; "8" is a valid index
  // with no answer, so the question is null but the way back is still given; "300" and "-1" are
  // refused outright. The closing quote after "Stem" in the mistake case proves the stem is the
  // question's own and not a snapshot such as "Stem 7".
  const Case cases[] = {
      {R"({"from":"session","src":"done","i":"+7"})", R"(200 {"question":{"stem":"Stem 7")"},
      {R"({"from":"session","src":"done","i":"8"})", R"(200 {"question":null,"back":"/quiz/session/done"})"},
      {R"({"from":"session","src":"done","i":"300"})", R"(404 {"error":"not_found"})"},
      {R"({"from":"session","src":"done","i":"-1"})", R"(404 {"error":"not_found"})"},
      {R"({"from":"quiz","src":"nope","i":"0"})", R"(200 {"question":null,"back":"/quiz/nope"})"},
      {R"({"from":"mistake","src":"q1","i":"0"})", R"(200 {"question":{"stem":"Stem")"},
  };
  for (const auto& c : cases) {
    const std::string reply = route("local/ask/question", c.body);
    // Only as much of the reply as the expected text is long gets compared, so a case can leave
    // out the rest of a long body.
    EXPECT_EQ(reply.substr(0, std::string(c.expected).size()), c.expected) << c.body << " -> " << reply;
  }
  const Json mistake = Json::parse(route("local/ask/question", R"({"from":"mistake","src":"q1","i":"0"})").substr(4));
  // The place is the subject's name and the topic's name, joined by a middle dot.
  EXPECT_EQ(mistake["question"]["where"], "Fundamentals \u00b7 Safety");
  EXPECT_EQ(mistake["question"]["labelStyle"], "letter");
  EXPECT_EQ(mistake["back"], "/review/mistakes?q=q1");
}

TEST_F(ResultsRoutes, DefaultPortsRouteToTheRealJobs) {
  // ports.results is deliberately left as default_ports set it, unlike in route().
  RoutePorts ports = default_ports(scripted.call_ports());
  for (const char* path : {"local/history", "local/review", "local/session", "local/ask/question"}) {
    const std::string body = std::string(path) == "local/review"    ? R"({"kind":"bookmarks"})"
                             : std::string(path) == "local/session" ? R"({"id":"x"})"
                                                                    : R"({"from":"mistake","src":"q1","i":"0"})";
    const std::string reply = call_with(ports, path, body);
    // Nothing has been answered or bookmarked here, so a 404 is as good as a 200. What matters is
    // that each route reaches a job that gives a proper answer and not some other status.
    EXPECT_TRUE(reply.starts_with("200 ") || reply.starts_with("404 ")) << path << " " << reply;
  }
}

}  // namespace
