/*
 * Drives route_local_api from start to finish and hands its reply back as one line of text. A test
 * sets fields of the environment or of the scripted ports, makes a call, then reads what was
 * recorded. The call runs on the runtime's task executor while the test thread waits, so the
 * records are read after the coroutine has ended. The database and the content store share one
 * temporary directory, which goes away with the environment.
 */
#pragma once
// The router under test: a real account database in a temporary directory behind the store job
// runner, and an environment whose account services answer as each test sets them.
#include "localapi/router.h"

#include "common/clock.h"
#include "common/random.h"
#include "content/content_store.h"
#include "localapi/handouts_jobs.h"
#include "localapi/library_jobs.h"
#include "localapi/quiz_jobs.h"
#include "localapi/results_jobs.h"
#include "localapi/screens_jobs.h"
#include "localapi/store_job_runner.h"
#include "store/account_db.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/job_channel.h"

#include "scripted_ports.h"

#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

#include <filesystem>
#include <functional>

namespace telv::localapi::router_testing {

using test_support::ScriptedPorts;

const std::string kUser = "123e4567-e89b-42d3-a456-426614174000";

// A real account database in a temporary directory, keyed with a fixed test key.
struct TestDb {
  // mkdtemp overwrites the six X characters in place, hence the mutable string. Failure aborts
  // because no test can run without the database.
  TestDb() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "telv-localapi-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    dir = tmpl;
    telv::common::Bytes key(32, 7);
    auto opened = telv::store::open_account_db_thread(dir / "accounts" / kUser / "telv.db", telv::common::Key32(key));
    if (!opened) std::abort();
    db = std::make_shared<telv::store::AccountDb>(std::move(*opened));
  }
  // The database handle is let go before its directory is removed. The error_code form keeps
  // remove_all from throwing out of a destructor when something cannot be deleted.
  ~TestDb() {
    db.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<telv::store::AccountDb> db;
};

class TestEnv final : public RouterEnv {
 public:
  std::optional<std::string> user = kUser;
  TestDb test_db;
  // Built from test_db, like content and dir below, so test_db must stay declared ahead of them.
  // Members are destroyed in reverse, so the runner also goes before the database and its
  // directory.
  std::shared_ptr<JobRunner> runner = std::make_shared<StoreJobRunner>(test_db.db);
  bool store_opens = true;
  ContentHandle content = telv::content::make_content_store(nullptr, test_db.dir);
  bool reauth_fresh = true;
  telv::common::Result<RelayAnswer, RelayFailure> backend = RelayAnswer{200, nullptr};
  std::vector<std::pair<std::string, std::optional<Json>>> requests;
  bool sign_out_ok = true;
  int sign_outs = 0;
  // When set to the scripted ports' list, sign-out lands among their steps and one list shows the
  // order across both.
  std::vector<std::string>* order = nullptr;
  std::filesystem::path dir = test_db.dir;

  asio::awaitable<std::optional<std::string>> signed_in_user_id() override { co_return user; }
  asio::awaitable<std::shared_ptr<JobRunner>> acquire_account_store(std::string) override {
    co_return store_opens ? runner : nullptr;
  }
  ContentHandle managed_store_handle() override { return content; }
  asio::awaitable<bool> account_reauth_is_fresh() override { co_return reauth_fresh; }
  asio::awaitable<telv::common::Result<RelayAnswer, RelayFailure>> account_api_call(std::string path,
                                                                                    std::optional<Json> body) override {
    requests.emplace_back(path, body);
    co_return backend;
  }
  asio::awaitable<bool> account_sign_out_session() override {
    ++sign_outs;
    if (order) order->push_back("sign-out");
    co_return sign_out_ok;
  }
  std::filesystem::path data_dir() override { return dir; }
};

class RouterTest : public ::testing::Test {
 protected:
  telv::platform::Runtime rt{2, 4};
  TestEnv env;
  ScriptedPorts scripted;

  std::string call(const std::string& path, const std::string& body = "{}") {
    return call_with(scripted.ports(), path, body);
  }
  // Runs a job on the account database's worker, as a database job would.
  template <class F>
  auto on_db(F f) {
    return telv::store::db_call_blocking(env.test_db.db, std::move(f));
  }
  void sql(const std::string& text) {
    // ASSERT leaves only this helper, so the calling test goes on after a failed statement.
    ASSERT_TRUE(on_db([text](telv::store::Connection& c) { return c.exec(text); }).has_value()) << text;
  }
  std::int64_t number(const std::string& text) {
    auto v = on_db([text](telv::store::Connection& c) { return telv::store::query_int64(c, text); });
    EXPECT_TRUE(v.has_value()) << text;
    // A failed query is reported above and then read as -1, so the test can continue.
    return v.value_or(-1);
  }
  std::string call_with(RoutePorts ports, const std::string& path, const std::string& body = "{}") {
    auto fut = asio::co_spawn(rt.task_executor(), route_local_api(path, Json::parse(body), env, ports, rt), asio::use_future);
    // Blocks until the coroutine is done, which keeps the borrowed env and rt alive for it, and
    // rethrows whatever it threw.
    const LocalApiReply r = fut.get();
    return std::to_string(r.status) + " " + r.body.dump();
  }
};

// The real study ports over a fixed clock and a seeded random source, with the scripted online,
// content, sync and narration ports so that nothing leaves the test.
struct RealStudyPorts {
  explicit RealStudyPorts(std::int64_t now_ms) : clock(now_ms) {}
  // One scripted object fills the last four places. It and this object must outlive the returned
  // set, which refers to them.
  RoutePorts ports(ScriptedPorts& scripted) {
    return RoutePorts(quiz, results, library, handouts, screens, scripted, scripted, scripted, scripted);
  }
  // Declared ahead of the ports below, whose constructors take the clock and, for library and
  // handouts, the random source.
  telv::common::FixedClock clock;
  telv::common::SeededRandom random{7};
  ScreensJobs screens{clock};
  LibraryJobs library{clock, random};
  QuizJobs quiz{clock};
  HandoutsJobs handouts{clock, random};
  ResultsJobs results{clock};
};

}  // namespace telv::localapi::router_testing
