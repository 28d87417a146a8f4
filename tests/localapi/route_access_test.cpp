// Every route that is one job runs it on the connection its table entry declares: a screen read
// on a reading connection, where it writes nothing, and a change on the writing worker, where it
// must be, since on a reading connection it fails. Checked on the real router with the real study
// ports over a real account database holding a small study history and a handout.
#include "handout_routes_fixture.h"
#include "localapi/routes.h"
#include "store/transaction_guard.h"
#include "study/library/library_fields.h"
#include "support/home_fixture.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

// Runs each job where it asks to run, except that a reading connection never hands a refused
// write on to the writer: the job fails instead. With `writes_on_reader`, the jobs that ask for
// the writer get a reading connection too. Notes where each job asked to run.
class StrictRunner final : public JobRunner {
 public:
  StrictRunner(std::shared_ptr<store::AccountDb> db, bool writes_on_reader)
      : db_(std::move(db)), writer_(db_), writes_on_reader_(writes_on_reader) {}

  bool run_blocking(const std::function<void(Conn&)>& job) override {
    note(JobAccess::write);
    return writes_on_reader_ ? on_reader(job) : writer_.run_blocking(job);
  }
  bool run_blocking_read(const std::function<void(Conn&)>& job) override {
    note(JobAccess::read);
    return on_reader(job);
  }
  std::vector<JobAccess> asked() {
    std::lock_guard lock(mu_);
    return asked_;
  }

 private:
  void note(JobAccess a) {
    std::lock_guard lock(mu_);
    asked_.push_back(a);
  }
  bool on_reader(const std::function<void(Conn&)>& job) {
    std::promise<bool> reply;
    auto answer = reply.get_future();
    auto sent = db_->send_read([reply = std::move(reply), &job](store::Connection& c) mutable {
      (void)c.take_refused_write();
      bool clean = false;
      if (auto snapshot = store::TransactionGuard::begin(c, store::TransactionGuard::Mode::Deferred)) {
        Conn conn(&c);
        job(conn);
        clean = !c.take_refused_write();
      }
      reply.set_value(clean);
    });
    if (!sent) return false;
    try {
      return answer.get();
    } catch (const std::future_error&) {  // the job was dropped unrun
      return false;
    }
  }

  std::shared_ptr<store::AccountDb> db_;
  StoreJobRunner writer_;
  bool writes_on_reader_;
  std::mutex mu_;
  std::vector<JobAccess> asked_;
};

constexpr std::int64_t kAccessNoon = telv::testing::home_now_ms;
const std::string kLibraryTest =
    R"([{"stem":"a","options":[{"text":"x","is_correct":true},{"text":"y","is_correct":false}]}])";

class RouteAccess : public HandoutRoutes {
 protected:
  void SetUp() override {
    HandoutRoutes::SetUp();
    auto written = on_db([](store::Connection& c) -> common::Result<void, store::StoreError> {
      auto shape = telv::testing::home_fixture_shape(1, telv::testing::home_today, kAccessNoon);
      shape.ledger_days = 30;
      shape.sessions = 20;
      shape.questions = 200;
      shape.cards = 30;
      TELV_TRY(telv::testing::write_home_fixture(c, shape));
      return telv::testing::put_topic_options(c, "fx-t0-0");
    });
    ASSERT_TRUE(written.has_value());
    auto test = on_db([](store::Connection& c) {
      return store::rows_put(c, "aiQuizzes", "t",
                             {{"id", "t"}, {"title", "T"}, {"questionsJson", kLibraryTest}, {"updatedAt", 1000}});
    });
    ASSERT_TRUE(test.has_value());
  }

  // The reply and the connections its jobs asked for (see StrictRunner).
  std::pair<std::string, std::vector<JobAccess>> call_strictly(const std::string& path, const Json& body,
                                                              bool writes_on_reader) {
    auto runner = std::make_shared<StrictRunner>(env.test_db.db, writes_on_reader);
    env.runner = runner;
    RoutePorts ports = real_.ports(scripted);
    ports.handouts = &jobs_;
    const std::string reply = call_with(ports, path, body.dump());
    return {reply, runner->asked()};
  }

  RealStudyPorts real_{kAccessNoon};
};

TEST_F(RouteAccess, EveryJobRouteRunsOnTheConnectionItDeclares) {
  const std::string version = study::library_questions_version(kLibraryTest);
  // A body per route that reaches its job; for a change, one that reaches its writing transaction.
  const std::map<std::string, Json> bodies = {
      {"local/home", Json::object()},
      {"local/study", Json::object()},
      {"local/review", {{"kind", "mistakes"}}},
      {"local/history", Json::object()},
      {"local/session", {{"id", "fx-session-000001"}}},
      {"local/analytics", Json::object()},
      {"local/settings", Json::object()},
      {"local/first-run", Json::object()},
      {"local/first-run-done", Json::object()},
      {"local/setup-done", Json::object()},
      {"local/active-exam", {{"exam", "fx-exam"}}},
      {"local/library", {{"shelf", "decks"}, {"sel", "fx-deck0"}}},
      {"local/library/test", {{"id", "t"}}},
      {"local/flashcards/review", {{"deck", "fx-deck1"}}},
      {"local/flashcards/cram", {{"deck", "fx-deck1"}}},
      {"local/handouts", Json::object()},
      {"local/handouts/notes", Json::object()},
      {"local/handouts/book", {{"subject", "s1"}}},
      {"/api/telv/quiz/start", {{"mode", "practice"}, {"examId", "fx-exam"}, {"topicId", "fx-t0-0"}, {"length", 1}}},
      {"/api/telv/quiz/resume", {{"sessionId", "no-such-session"}}},
      {"/api/telv/bookmark", {{"questionId", "fx-q1"}, {"on", true}}},
      {"/api/telv/session-star", {{"id", "fx-session-000002"}, {"on", true}}},
      {"/api/telv/library/op", {{"op", "folder.create"}, {"kind", "deck"}, {"name", "Biology"}}},
      {"/api/telv/library/test-finish", {{"id", "t"}, {"version", version}, {"picks", {{0}}}}},
      {"/api/telv/flashcards/grade", {{"id", "fx-card0"}, {"rating", 3}, {"lastReview", nullptr}}},
      {"/api/telv/flashcards/cram",
       {{"id", "7d0c7f1e-0000-4000-8000-000000000001"}, {"answered", 2}, {"correct", 1}, {"durationMs", 60000},
        {"deckId", "fx-deck2"}}},
      {"/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", true}}},
      {"/api/telv/handout-reading", {{"handoutId", kHandout}, {"lastBlockId", "p1"}}},
      {"/api/telv/handout-marks",
       {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "p1"}, {"path", "text"}, {"start", 0}, {"end", 3}, {"color", 1}}},
      {"/api/telv/handout-bookmark", {{"op", "add"}, {"handoutId", kHandout}, {"blockId", "hd"}}},
  };
  int job_routes = 0;
  for (const RouteEntry& route : route_table()) {
    if (!route.access) continue;
    ++job_routes;
    const std::string path(route.path);
    const auto body = bodies.find(path);
    ASSERT_NE(body, bodies.end()) << "no body for " << path;
    if (*route.access == JobAccess::write) {
      // Given only a reading connection, the change cannot be made.
      EXPECT_EQ(call_strictly(path, body->second, true).first.substr(0, 40), R"(500 {"error":"failed"})") << path;
    }
    const auto [reply, asked] = call_strictly(path, body->second, false);
    EXPECT_LT(reply.substr(0, 3), "500") << path << " -> " << reply.substr(0, 200);
    EXPECT_EQ(asked, std::vector<JobAccess>{*route.access}) << path;
  }
  EXPECT_EQ(job_routes, static_cast<int>(bodies.size()));
}

// The runner above is strict enough to tell: a change run on a reading connection fails and
// leaves the data as it was.
TEST_F(RouteAccess, AWriteOnAReadingConnectionFailsAndChangesNothing) {
  const Json star = {{"id", "fx-session-000003"}, {"on", true}};
  EXPECT_EQ(call_strictly("/api/telv/session-star", star, true).first, R"(500 {"error":"failed"})");
  EXPECT_EQ(doc("sessions", "fx-session-000003")["starred"], false);
  EXPECT_EQ(call_strictly("/api/telv/session-star", star, false).first, R"(200 {"ok":true})");
  EXPECT_EQ(doc("sessions", "fx-session-000003")["starred"], true);
}

}  // namespace
