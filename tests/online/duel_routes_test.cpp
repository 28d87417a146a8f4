// The duel group against the in-process fake backend and its bot, with the duel exam read from a
// real account database: which exam duels are played in, what reaches the backend, the question's
// links, and the pass after a recorded match.
#include "online/duel_routes.h"
#include "online/guided_quiz.h"

#include "account/account_fixture.h"
#include "common/uuid.h"
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_fixture.h"
#include "store/store_functions.h"
#include "support/fake_duels.h"

#include <gtest/gtest.h>

#include <atomic>

namespace telv::online {
namespace {

using account::test::AccountTest;
using telv::testing::reply;

// The space and the ampersand make unescaped use visible: in a query the id must arrive as
// ex+1%26x, while a bare & would end the value at "ex 1".
constexpr std::string_view kExamId = "ex 1&x";

// Puts the routes between two real ends: backend_ reaches the in-process fake through the
// signed-in core, and db_ is an account database on disk from which the exam job reads. The two
// counters let a test tell whether the exam was looked up and whether a pass was started.
class DuelRoutes : public AccountTest {
 protected:
  // The base set-up comes first because the steps after it use its core_ and dir_.
  void SetUp() override {
    AccountTest::SetUp();
    sign_in_directly();
    backend_ = account_backend_call(*core_);
    auto opened = store::open_account_db_thread(dir_.path() / "duels" / "telv.db", store::testing::test_key(3));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
  }
  // Blocks until the write is done, so the next route call sees the rows. A failed ASSERT leaves
  // just this helper: the calling test records the failure and goes on.
  void sql(const std::string& text) {
    auto r = store::db_call_blocking(db_, store::write_job([&](store::Connection& c) { return c.exec(text); }));
    ASSERT_TRUE(r.has_value()) << text;
  }
  // The sample exam installed under its code "demo"; duels on when `duels`.
  void install(bool duels, std::string duel_list = "") {
    sql("INSERT INTO exams(id, code, name, display_order, is_active, label_style) VALUES ('ex 1&x', 'demo', "
        "'Demo Board Examination', 1, 1, 'letter')");
    sql("INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('demo', 2, 2, 0)");
    // The default list puts the exam second, so finding it means looking past the first entry. A
    // list passed by the caller is stored even when duels is false, which is how the 404 cases
    // plant lists that don't match. The text is spliced into the SQL, so it must hold no single
    // quote.
    if (duels && duel_list.empty()) duel_list = "other,ex 1&x";
    if (!duel_list.empty()) sql("INSERT INTO device_settings(key, value) VALUES ('duelExams', '" + duel_list + "')");
  }
  // The first seam runs the real exam job against db_ and turns a failed database call into
  // DuelExamFailure::failed; the second just counts passes. Both capture this, so the fixture must
  // outlive the call they are given to.
  DuelSeams seams() {
    return DuelSeams{[this]() -> asio::awaitable<DuelExamAnswer> {
                       ++exam_jobs_;
                       auto exam = store::db_call_blocking(db_, [](store::Connection& c) { return duel_exam_job(c); });
                       if (!exam) co_return common::fail(DuelExamFailure::failed);
                       co_return std::move(*exam);
                     },
                     [this] { ++passes_; }};
  }
  // Folds status and body into one value, so a test can compare a whole reply at once. An empty
  // result means the duel group did not take the path, which differs from a 404 it answered
  // itself.
  std::optional<Json> route(const std::string& path, Json body = Json::object()) {
    auto r = run(duel_route(path, std::move(body), backend_, seams()));
    if (!r) return std::nullopt;
    return Json{{"status", r->status}, {"body", r->body}};
  }
  // A path the group did not take would give a null value here, which then fails the caller's
  // comparison instead of dereferencing an empty optional.
  Json action(Json body) { return route("/api/telv/duel/action", std::move(body)).value_or(Json()); }
  // Counts by prefix, so the hub, ladder, question and action endpoints are all covered by one
  // number.
  std::size_t duel_requests() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path().starts_with("/v1/web-pvp") ? 1 : 0;
    return n;
  }

  BackendCall backend_;
  std::shared_ptr<store::AccountDb> db_;
  std::atomic<int> passes_{0};
  std::atomic<int> exam_jobs_{0};
};

TEST_F(DuelRoutes, WithoutADuelExamTheHubIsNotFoundAndNothingIsAsked) {
  struct Case {
    const char* what;
    bool installed;
    std::string duel_list;
  };
  // "other,ex 1" ends in a mere prefix of the id "ex 1&x", so an entry has to match whole. The
  // JSON array contains the id's text, but as a comma list its one entry is the bracketed string,
  // which is not the id.
  for (const Case& c : std::vector<Case>{{"no exam installed", false, ""},
                                          {"no duel list", true, ""},
                                          {"another exam's duels", true, "other,ex 1"},
                                          {"a list of another shape", true, R"(["ex 1&x"])"}}) {
    // The cases share one database, and install() inserts the same exam and bundle again, so the
    // rows of the round before have to go first.
    sql("DELETE FROM exams");
    sql("DELETE FROM bundles_imported");
    sql("DELETE FROM device_settings WHERE key = 'duelExams'");
    if (c.installed) install(false, c.duel_list);
    for (const char* path : {"local/duel", "local/duel/ladder"}) {
      EXPECT_EQ(route(path), Json::parse(R"({"status":404,"body":{"error":"not_found"}})")) << c.what << " " << path;
    }
  }
  EXPECT_EQ(duel_requests(), 0u);
}

TEST_F(DuelRoutes, HubAndLadderNameTheExamAndCarryTheBackendsData) {
  install(true);
  const auto hub = route("local/duel");
  ASSERT_TRUE(hub);
  EXPECT_EQ((*hub)["status"], 200);
  EXPECT_EQ((*hub)["body"]["exam"], Json::parse(R"({"id":"ex 1&x","shortName":"DEMO"})"));
  EXPECT_EQ((*hub)["body"]["data"]["rules"]["questionCount"], telv::testing::fake_duel_questions);
  // Form encoding turns the space into + and the ampersand into %26. back() picks the latest
  // request to that path.
  EXPECT_EQ(fake_.requests_to("/v1/web-pvp").back().target, "/v1/web-pvp?exam=ex+1%26x");
  const auto ladder = route("local/duel/ladder");
  EXPECT_EQ((*ladder)["body"]["exam"]["id"], kExamId);
  EXPECT_TRUE((*ladder)["body"]["data"]["entries"].is_array());
  EXPECT_EQ(fake_.requests_to("/v1/web-pvp-ladder").back().target, "/v1/web-pvp-ladder?exam=ex+1%26x");
  // A refusal passes as the backend's code alone.
  fake_.script("/v1/web-pvp", reply(503, R"({"error":"pvp_disabled","detail":"x"})"), 1);
  EXPECT_EQ(route("local/duel"), Json::parse(R"({"status":503,"body":{"error":"pvp_disabled"}})"));
}

TEST_F(DuelRoutes, AFailedExamJobIsAFailureOfTheHubButNotOfAQuestion) {
  DuelSeams failing{[]() -> asio::awaitable<DuelExamAnswer> { co_return common::fail(DuelExamFailure::failed); },
                    [] {}};
  // Called directly, since route() would supply the working seams. The hub can't be built without
  // its exam and answers 500; the question below needs the exam just for rewriting links, so it is
  // still served with the signed link as it came.
  auto hub = run(duel_route("local/duel", Json::object(), backend_, failing));
  EXPECT_EQ(hub->status, 500);
  EXPECT_EQ(hub->body, Json::parse(R"({"error":"failed"})"));
  fake_.script("/v1/web-pvp-question", reply(200, R"({"stem":"x","stemImages":["https://h/storage/v1/object/sign/telv-content-assets/demo/q/a.png?token=1"]})"), 1);
  auto q = run(duel_route("/api/telv/duel/question", Json{{"match_id", "m"}, {"index", 0}}, backend_, failing));
  EXPECT_EQ(q->status, 200);
  EXPECT_EQ(q->body["stemImages"][0], "https://h/storage/v1/object/sign/telv-content-assets/demo/q/a.png?token=1");
}

TEST_F(DuelRoutes, AQuestionPointsAtTheInstalledContentOnlyWithADuelExam) {
  const std::string signed_link = "https://h/storage/v1/object/sign/telv-content-assets/demo/stem/q2.png?token=t";
  // The first raw literal ends with the quote that opens the link's string and the second begins
  // with the one that closes it, so the pieces join into valid JSON.
  const std::string body = R"({"stem":"S","stemImages":[")" + signed_link + R"("],"options":[]})";
  fake_.script("/v1/web-pvp-question", reply(200, body), 1);
  // No exam is installed yet, so the link comes back unchanged. The forwarded body drops the
  // unknown key and writes the absent match_id as null.
  EXPECT_EQ((*route("/api/telv/duel/question", Json{{"index", 2}, {"junk", 1}}))["body"]["stemImages"][0], signed_link);
  EXPECT_EQ(fake_.requests_to("/v1/web-pvp-question").back().body, R"({"match_id":null,"index":2})");

  install(true);
  fake_.script("/v1/web-pvp-question", reply(200, body), 1);
  // Of demo/stem/q2.png the exam code and the file name remain; the host, the stem folder and the
  // token are gone.
  EXPECT_EQ((*route("/api/telv/duel/question", Json{{"match_id", "m"}, {"index", 2}}))["body"]["stemImages"][0],
            "telv-asset://localhost/demo/q2.png");
  // A failed relay never reads the exam.
  const int jobs = exam_jobs_;
  fake_.script("/v1/web-pvp-question", reply(409, R"({"error":"too_early"})"), 1);
  EXPECT_EQ(route("/api/telv/duel/question", Json{{"match_id", "m"}, {"index", 2}}),
            Json::parse(R"({"status":409,"body":{"error":"too_early"}})"));
  // Compared with a count taken beforehand, because the successful question above may already have
  // run the job.
  EXPECT_EQ(exam_jobs_, jobs);
}

TEST_F(DuelRoutes, ActionsForwardTheNineKeysAndARecordedMatchStartsOnePass) {
  install(true);
  // The keys come in shuffled with an unknown one among them. They go out in a fixed order: junk
  // is dropped, the explicit null stays, the nested exam passes unchanged, and absent keys are
  // left out rather than sent as null.
  action(Json{{"tz", "Asia/Manila"}, {"junk", 1}, {"match_id", nullptr}, {"action", "heartbeat"}, {"exam", {{"a", 1}}}});
  EXPECT_EQ(fake_.requests_to("/v1/web-pvp-action").back().body,
            R"({"action":"heartbeat","exam":{"a":1},"match_id":null,"tz":"Asia/Manila"})");

  // A match with the bot, played out by the fake's clock without answering.
  const Json matched = action(Json{{"action", "enqueue"}, {"exam", kExamId}});
  ASSERT_EQ(matched["body"]["status"], "matched");
  const std::string match = matched["body"]["matchId"];
  // Recording before the match has been played is refused, and the zero count further down shows
  // that this refusal started no pass.
  EXPECT_EQ(action(Json{{"action", "record"}, {"match_id", match}})["status"], 409);
  EXPECT_EQ(action(Json{{"action", "confirm"}, {"match_id", match}, {"accept", true}})["body"]["status"], "confirmed");
  clock_.advance(1'000);
  const Json question = *route("/api/telv/duel/question", Json{{"match_id", match}, {"index", 0}});
  ASSERT_EQ(question["status"], 200);
  // The index counts from 0 and the stem from 1, so index 0 shows "Question 1", whose length is
  // the 10 characters compared.
  EXPECT_EQ(question["body"]["stem"].get<std::string>().substr(0, 10), "Question 1");
  const Json submitted = action(Json{{"action", "submit"}, {"match_id", match}, {"index", 0},
                                     {"picks", {question["body"]["options"][0]["id"]}}});
  EXPECT_EQ(submitted["status"], 200);
  EXPECT_EQ(passes_, 0);
  // Ten question lengths carry the clock past the rest of the match. One answer was submitted, and
  // the bot wins.
  clock_.advance(10 * telv::testing::fake_duel_question_ms);
  const Json view = action(Json{{"action", "view"}, {"match_id", match}});
  EXPECT_EQ(view["body"]["status"], "finished");
  EXPECT_EQ(view["body"]["outcome"], "opponent");
  EXPECT_EQ(action(Json{{"action", "record"}, {"match_id", match}, {"tz", "Asia/Manila"}})["status"], 200);
  EXPECT_EQ(passes_, 1);
  // A record the backend refuses starts none.
  fake_.script("/v1/web-pvp-action", reply(409, R"({"error":"already_recorded"})"), 1);
  EXPECT_EQ(action(Json{{"action", "record"}, {"match_id", match}})["status"], 409);
  EXPECT_EQ(passes_, 1);
}

TEST_F(DuelRoutes, OtherPathsOfTheGroupAreNotMine) {
  install(true);
  // Near misses on both sides: an unknown last segment, an empty one, a known path with a letter
  // added, and a known path with a further segment.
  for (const char* path : {"/api/telv/duel/other", "/api/telv/duel/", "local/duelx", "local/duel/ladder/x"}) {
    EXPECT_EQ(route(path), std::nullopt) << path;
  }
  EXPECT_EQ(duel_requests(), 0u);
}

// Replies that would hurt a recursive reader or a wide order-keeping object: each call fails
// alone, and the next is served.
TEST_F(DuelRoutes, HostileRepliesOfGuidedQuizzesAndDuelsFailAlone) {
  install(true);
  std::string wide = "{";
  // The bound is inclusive, so i runs from 0 to 10,000 and makes 10,001 members; the comma is left
  // out before the first.
  for (int i = 0; i <= 10'000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";
  std::string deep;
  for (int i = 0; i < 100'000; ++i) deep += "{\"a\":";
  // Closing all 100,000 objects around the value 1 keeps the text valid JSON, so depth is its one
  // problem. The unclosed body below covers input that ends while still deep.
  deep += "1" + std::string(100'000, '}');
  const std::vector<std::pair<const char*, std::string>> bodies{
      {"100,000 deep", deep},
      {"100,000 deep, unclosed", std::string(100'000, '[')},
      {"10,001 members", wide},
  };
  const std::string id = common::uuid_v4();
  using Call = std::function<Json()>;
  // Gives the guided quiz replies the same shape as route(), so one expected value serves all the
  // calls.
  const auto reply_of = [](const OnlineReply& r) { return Json{{"status", r.status}, {"body", r.body}}; };
  const std::vector<std::tuple<const char*, const char*, Call>> calls{
      {"guided load", "/v1/web-quiz", [&] { return reply_of(run(guided_quiz_load(backend_, id, {"demo"}))); }},
      {"guided answer", "/v1/web-quiz-answer",
       [&] { return reply_of(run(guided_quiz_answer(backend_, Json{{"id", id}, {"index", 0}}))); }},
      {"guided finish", "/v1/web-quiz-finish",
       [&] { return reply_of(run(guided_quiz_finish(backend_, id, std::nullopt, [this] { ++passes_; }))); }},
      {"guided abandon", "/v1/web-quiz-abandon", [&] { return reply_of(run(guided_quiz_abandon(backend_, id))); }},
      {"duel hub", "/v1/web-pvp", [&] { return *route("local/duel"); }},
      {"duel ladder", "/v1/web-pvp-ladder", [&] { return *route("local/duel/ladder"); }},
      {"duel question", "/v1/web-pvp-question", [&] { return *route("/api/telv/duel/question", Json{{"index", 0}}); }},
      {"duel action", "/v1/web-pvp-action", [&] { return action(Json{{"action", "record"}}); }},
  };
  for (const auto& [what, path, call] : calls) {
    for (std::size_t b = 0; b < bodies.size(); ++b) {
      fake_.script(path, reply(200, bodies[b].second), 1);
      // The backend's own status is 200 here, so the 500 comes from the body that could not be
      // taken.
      EXPECT_EQ(call(), Json::parse(R"({"status":500,"body":{"error":"failed"}})")) << what << ", " << bodies[b].first;
    }
    fake_.script(path, reply(200, R"({"fine":true})"), 1);
    const Json next = call();
    EXPECT_EQ(next["status"], 200) << what;
  }
  // The finish and the record each got three hostile replies as well, and none of those added a
  // pass.
  EXPECT_EQ(passes_, 2);  // the served finish and the served record
}

}  // namespace
}  // namespace telv::online
