// A database as the previous version of the program left it gains the document indexes at its
// next open. The process is killed at spread-out points of that open, again and again: each time
// the file is either as it was or fully migrated, never in between, and the open after the last
// kill ends with every index built and every screen answering exactly as before the migration.
#include "router_fixture.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "support/home_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

constexpr std::int64_t kNoon = telv::testing::home_now_ms;
constexpr std::int64_t kPreviousVersion = 10;
const char* const kIndexes[] = {"rows_answers_by_session", "rows_marks_by_handout", "rows_ink_by_handout",
                                "rows_cards_by_deck"};

common::Key32 file_key() { return common::Key32(common::Bytes(32, 9)); }

store::Connection open_unmigrated(const std::filesystem::path& path) {
  auto conn = store::Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(file_key()).has_value());
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL").has_value());
  return std::move(*conn);
}

// Jobs run on one connection of the test's own, as it is: the screens of the file before any
// migration.
class UnmigratedRunner final : public JobRunner {
 public:
  explicit UnmigratedRunner(store::Connection& conn) : conn_(conn) {}
  bool run_blocking(const std::function<void(Conn&)>& job) override {
    Conn c(&conn_);
    job(c);
    return true;
  }

 private:
  store::Connection& conn_;
};

// "<version>/<indexes present>" of the file.
std::string migration_state(const std::filesystem::path& path) {
  store::Connection conn = open_unmigrated(path);
  const auto version = store::query_int64(conn, "PRAGMA user_version").value_or(-1);
  std::int64_t present = 0;
  for (const char* name : kIndexes) {
    present += store::query_int64(conn, fmt::format("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name = '{}'", name))
                   .value_or(0);
  }
  return fmt::format("{}/{}", version, present);
}

class DocumentIndexMigration : public RouterTest {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(old_.parent_path());
    store::Connection conn = open_unmigrated(old_);
    for (std::int64_t s = 0; s < kPreviousVersion; ++s) {
      ASSERT_TRUE(conn.exec(std::string(store::schema_steps()[static_cast<std::size_t>(s)])).has_value());
    }
    ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version = {}", kPreviousVersion)).has_value());
    auto shape = telv::testing::home_fixture_shape(1, telv::testing::home_today, kNoon);
    shape.sessions = 600;
    shape.cards = 600;
    ASSERT_TRUE(telv::testing::write_home_fixture(conn, shape).has_value());
    // Documents of other clients the indexed statements meet: a numeric session id, marks in
    // JSON5, a card whose deck id is a number.
    ASSERT_TRUE(conn.exec(
        "INSERT INTO rows(kind, id, data) VALUES"
        " ('sessionAnswers', 'fx-session-000003-900', '{sessionId: \"fx-session-000003\", questionId: 7, orderIndex: \"1\"}'),"
        " ('sessionAnswers', 'x-1', '{\"sessionId\": 3, \"questionId\": \"fx-q1\", \"selectedOptionId\": \"o\"}'),"
        " ('handoutMarks', 'm1', '{handoutId: \"h1\", kind: \"highlight\", blockId: \"b1\",}'),"
        " ('flashcards', 'odd-card', '{\"deckId\": 1, \"front\": \"f\", \"back\": \"b\"}')").has_value());
  }

  RoutePorts ports() { return real_.ports(scripted); }
  std::vector<std::string> screens() {
    const std::pair<const char*, const char*> calls[] = {
        {"local/home", "{}"},
        {"local/study", "{}"},
        {"local/history", "{}"},
        {"local/history", R"({"mode":"practice","before":"fx-session-000010"})"},
        {"local/session", R"({"id":"fx-session-000003"})"},
        {"local/session", R"({"id":"3"})"},
        {"local/analytics", "{}"},
        {"local/review", R"({"kind":"mistakes"})"},
        {"local/ask/question", R"({"q":"fx-q1"})"},
        {"local/flashcards/review", R"({"deck":"fx-deck1"})"},
        {"local/library", R"({"shelf":"decks","sel":"fx-deck1"})"},
    };
    std::vector<std::string> out;
    for (const auto& [path, body] : calls) out.push_back(std::string(path) + " " + call_with(ports(), path, body));
    return out;
  }

  std::filesystem::path old_ = env.test_db.dir / "old" / "telv.db";
  RealStudyPorts real_{kNoon};
};

TEST_F(DocumentIndexMigration, SurvivesKillsAtAnyPointAndLeavesEveryScreenAsItWas) {
  std::vector<std::string> before;
  {
    store::Connection conn = open_unmigrated(old_);
    env.runner = std::make_shared<UnmigratedRunner>(conn);
    before = screens();
  }
  ASSERT_EQ(migration_state(old_), "10/0");

  // Kill points spread over the open, from before the file is touched to after it is done.
  const std::string migrated = fmt::format("{}/4", store::kSchemaVersion);
  for (const int delay_us : {0, 300, 1'000, 2'000, 4'000, 8'000, 15'000, 30'000, 60'000, 120'000}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto opened = store::open_account_db_thread(old_, file_key());
      ::_exit(opened ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string state = migration_state(old_);
    EXPECT_TRUE(state == "10/0" || state == migrated) << "after " << delay_us << " us: " << state;
  }

  auto opened = store::open_account_db_thread(old_, file_key());
  ASSERT_TRUE(opened.has_value());
  auto db = std::make_shared<store::AccountDb>(std::move(*opened));
  EXPECT_EQ(migration_state(old_), migrated);
  env.runner = std::make_shared<StoreJobRunner>(db);
  const auto after = screens();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  // The screens answered something worth comparing.
  EXPECT_EQ(before[0].substr(0, 15), "local/home 200 ");
  EXPECT_EQ(before[4].substr(0, 18), "local/session 200 ");
}

}  // namespace
