/*
 * Drives the bookmark route against a real account database and checks both the reply and the row
 * it leaves. A request goes from call() through the router to the quiz jobs, which work on the
 * database's own thread; stored() and exec() reach the same database through run(), past the
 * route, to read rows or prepare states. The jobs take the time from a fixed clock that the tests
 * move by hand, so every expected stamp is exact.
 */
#include "localapi/quiz_jobs.h"
#include "localapi/router.h"
#include "localapi/scripted_ports.h"
#include "localapi/store_job_runner.h"
#include "store/account_db.h"
#include "store/db_call.h"

#include "content_fixture.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

using namespace telv;
using namespace telv::localapi;
using Json = nlohmann::ordered_json;

namespace {

const std::string kUser = "123e4567-e89b-42d3-a456-426614174000";
// 2026-12-16 12:00:00.750 UTC
constexpr std::int64_t kNoon = 1'797'422'400'750;

// A signed-in account whose database is a real one on its worker thread.
class AccountEnv final : public RouterEnv {
 public:
  // The runner shares the fixture's database, so what a test writes directly is what the route's
  // jobs see.
  explicit AccountEnv(std::shared_ptr<store::AccountDb> db) : runner(std::make_shared<StoreJobRunner>(std::move(db))) {}
  std::shared_ptr<JobRunner> runner;
  asio::awaitable<std::optional<std::string>> signed_in_user_id() override { co_return kUser; }
  asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string) override { co_return runner; }
  ContentHandle managed_store_handle() override { return nullptr; }
  asio::awaitable<bool> account_reauth_is_fresh() override { co_return false; }
  // Every relay call fails as offline, so a 200 in these tests also shows that bookmarking works
  // without the relay.
  asio::awaitable<common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string, std::optional<Json>) override {
    co_return common::fail(RelayFailure::offline);
  }
  asio::awaitable<bool> account_sign_out_session() override { co_return false; }
  std::filesystem::path data_dir() override { return {}; }
};

class QuestionBookmarks : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::open_account_db_thread(dir_.path() / "telv.db", common::Key32(common::Bytes(32, 4)));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
    env_ = std::make_unique<AccountEnv>(db_);
    // The sample questions must be in place before the first call(), since a question that is not
    // installed is answered with 404.
    run([](store::Connection& c) -> common::Result<void, store::StoreError> {
      study::testing::install_sample_exam(c);
      return {};
    });
  }

  // Blocks until f has run on the database thread, which lets callers capture locals by reference.
  // The ASSERT leaves only this helper, not the test: after a failure stored() returns an empty
  // string, not "null".
  template <class F>
  void run(F f) {
    auto r = store::db_call_blocking(db_, std::move(f));
    ASSERT_TRUE(r.has_value()) << store::describe(r.error());
  }

  std::string call(const std::string& body) {
    localapi::test_support::ScriptedPorts scripted;
    RoutePorts ports = default_ports(scripted.call_ports());
    // Puts the fixture's jobs in place of the default, which ties the route to clock_.
    ports.quiz = &jobs_;
    auto fut = asio::co_spawn(rt_.task_executor(), route_local_api("/api/telv/bookmark", Json::parse(body), *env_, ports, rt_),
                              asio::use_future);
    // Waiting here keeps scripted and ports alive until the coroutine is done with them.
    const LocalApiReply r = fut.get();
    return std::to_string(r.status) + " " + r.body.dump();
  }

  // The stored bookmark of a question ("null" when there is none) and the sequence counter.
  std::string stored(const std::string& id) {
    std::string out;
    run([&](store::Connection& c) -> common::Result<void, store::StoreError> {
      auto s = c.prepare("SELECT data FROM rows WHERE kind = 'bookmarks' AND id = ?1");
      if (!s) return common::fail(s.error());
      s->bind(1, std::string_view(id));
      auto has = s->step();
      if (!has) return common::fail(has.error());
      out = *has ? *s->column_text(0) : "null";
      return {};
    });
    return out;
  }

  void exec(std::string sql) {
    run([sql](store::Connection& c) { return c.exec(sql); });
  }

  // Members are destroyed from the bottom up, so the order matters: jobs_ goes before the clock it
  // reads, rt_ before the env_ its coroutines use, and dir_ last, after the database inside it is
  // released.
  study::testing::TempDir dir_;
  std::shared_ptr<store::AccountDb> db_;
  std::unique_ptr<AccountEnv> env_;
  platform::Runtime rt_{1, 2};
  common::FixedClock clock_{kNoon};
  QuizJobs jobs_{clock_};
};

}  // namespace

// The clock starts at 750 ms past the second, and the first stamp is cut down to the whole second,
// 1797422400000.
TEST_F(QuestionBookmarks, StampsAdvanceByWholeSeconds) {
  EXPECT_EQ(call(R"({"questionId":"q1","on":true})"), R"(200 {"ok":true})");
  EXPECT_EQ(stored("q1"),
            R"({"questionId":"q1","createdAt":1797422400000,"updatedAt":1797422400000,"deletedAt":null})");

  // The clock now reads 1797422400950, still in the stored second, so the new stamp is the old
  // updatedAt plus 1000. Switching off keeps the row, sets deletedAt and renews createdAt too.
  clock_.advance(200);
  EXPECT_EQ(call(R"({"questionId":"q1","on":false})"), R"(200 {"ok":true})");
  EXPECT_EQ(stored("q1"),
            R"({"questionId":"q1","createdAt":1797422401000,"updatedAt":1797422401000,"deletedAt":1797422401000})");

  // Bookmarked again: a new createdAt; on twice keeps it and only moves updatedAt on.
  clock_.advance(5000);
  EXPECT_EQ(call(R"({"questionId":"q1","on":true})"), R"(200 {"ok":true})");
  EXPECT_EQ(call(R"({"questionId":"q1","on":true})"), R"(200 {"ok":true})");
  // The first call cuts 1797422405950 down to 1797422405000; the second falls in the same second
  // and moves updatedAt to 1797422406000.
  EXPECT_EQ(stored("q1"),
            R"({"questionId":"q1","createdAt":1797422405000,"updatedAt":1797422406000,"deletedAt":null})");
}

TEST_F(QuestionBookmarks, StoredStampsAtTheEndsOfInt64DoNotOverflow) {
  // updatedAt is already the largest value, so one more second would overflow; it has to stay
  // where it is. The row is not deleted, so createdAt is kept even at the smallest value.
  exec(R"(INSERT INTO rows(kind, id, data) VALUES ('bookmarks', 'q2',
    '{"questionId":"q2","createdAt":-9223372036854775808,"updatedAt":9223372036854775807,"deletedAt":null}'))");
  EXPECT_EQ(call(R"({"questionId":"q2","on":true})"), R"(200 {"ok":true})");
  const Json doc = Json::parse(stored("q2"));
  EXPECT_EQ(doc["updatedAt"], 9223372036854775807LL);
  // The smallest value is written as a subtraction because its digits alone do not fit a long long
  // literal.
  EXPECT_EQ(doc["createdAt"], -9223372036854775807LL - 1);
}

TEST_F(QuestionBookmarks, OnlyInstalledActiveQuestionsAndWellFormedBodies) {
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q3'");
  EXPECT_EQ(call(R"({"questionId":"q3","on":true})"), R"(404 {"error":"not_found"})");
  EXPECT_EQ(call(R"({"questionId":"nope","on":true})"), R"(404 {"error":"not_found"})");
  // With the bundle at version 0 even the active q1 counts as not installed.
  exec("UPDATE bundles_imported SET version = 0");
  EXPECT_EQ(call(R"({"questionId":"q1","on":true})"), R"(404 {"error":"not_found"})");
  EXPECT_EQ(stored("q1"), "null");
  EXPECT_EQ(stored("q3"), "null");
  // q1 cannot be found at this point, yet the answer is 400: the body is checked before the
  // question is looked up. The text "true" is not taken for a boolean.
  EXPECT_EQ(call(R"({"questionId":"q1","on":"true"})"), R"(400 {"error":"invalid_field","reason":"on"})");
  EXPECT_EQ(call(R"({"on":true})"), R"(400 {"error":"invalid_field","reason":"questionId"})");
}

TEST_F(QuestionBookmarks, FailedWriteAnswers500AndLeavesTheRow) {
  EXPECT_EQ(call(R"({"questionId":"q1","on":true})"), R"(200 {"ok":true})");
  const std::string before = stored("q1");
  // The trigger refuses updates only, so the row has to be inserted by the call above before this
  // one can fail.
  exec("CREATE TRIGGER no_bookmarks BEFORE UPDATE ON rows WHEN NEW.kind = 'bookmarks' BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  clock_.advance(3000);
  EXPECT_EQ(call(R"({"questionId":"q1","on":false})"), R"(500 {"error":"failed"})");
  // Switching off would have changed the stored text, so equal strings show that nothing was
  // written.
  EXPECT_EQ(stored("q1"), before);
}
