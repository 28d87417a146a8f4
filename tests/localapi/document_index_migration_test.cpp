// A database as an earlier version of the program left it gains the document indexes, the
// facts tables of the answers, sessions and daily ledger, and the newest answers kept per question
// at its next open. The process is killed at spread-out points of that open, again and again: each time
// the file is either as it was or fully migrated, never in between, and the open after the last
// kill ends with every index built and every screen answering exactly as before the migration.
#include "router_fixture.h"
#include "store/db_call.h"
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
// The schema objects the last migrations add, in the order they add them.
const char* const kObjects[] = {"rows_answers_by_session", "rows_marks_by_handout", "rows_ink_by_handout",
                                "rows_cards_by_deck", "answer_facts",
                                "rows_answer_facts_insert", "rows_answer_facts_update", "rows_answer_facts_delete",
                                "session_facts", "rows_session_facts_insert", "rows_session_facts_update",
                                "rows_session_facts_delete", "ledger_facts", "rows_ledger_facts_insert",
                                "rows_ledger_facts_update", "rows_ledger_facts_delete", "rows_refused",
                                "question_latest", "answer_facts_latest_delete", "session_facts_latest_delete",
                                "session_facts_by_exam", "card_facts", "card_facts_by_deck", "card_facts_due",
                                "deck_card_counts", "deck_due_counts", "card_facts_count_insert", "card_facts_count_delete", "card_fact_rows",
                                "rows_card_facts_insert", "rows_card_facts_update", "rows_card_facts_delete",
                                "content_version", "questions_version_INSERT", "handouts_version_DELETE",
                                "card_facts_odd"};
// How many of them a file of each earlier version already holds.
std::size_t objects_at(std::int64_t version) {
  switch (version) {
    case 11: return 4;
    case 12: return 16;
    case 13: return 17;
    case 14: return 20;
    case 15: return 32;
    case 16: return 36;
    default: return 0;
  }
}

common::Key32 file_key() { return common::Key32(common::Bytes(32, 9)); }

store::Connection open_unmigrated(const std::filesystem::path& path) {
  auto conn = store::Connection::open(path);
  EXPECT_TRUE(conn.has_value());
  EXPECT_TRUE(conn->apply_raw_key(file_key()).has_value());
  EXPECT_TRUE(conn->exec("PRAGMA journal_mode = WAL").has_value());
  return std::move(*conn);
}

// "<version>/<schema objects present>" of the file.
std::string migration_state(const std::filesystem::path& path) {
  store::Connection conn = open_unmigrated(path);
  const auto version = store::query_int64(conn, "PRAGMA user_version").value_or(-1);
  std::int64_t present = 0;
  for (const char* name : kObjects) {
    present += store::query_int64(conn, fmt::format("SELECT count(*) FROM sqlite_master WHERE name = '{}'", name))
                   .value_or(0);
  }
  return fmt::format("{}/{}", version, present);
}

// Files left at version 10 (before the document indexes), at version 11 (before the answers'
// facts), at version 13 (before the newest answers kept per question), at version 14 (before the
// history's index and the cards' facts), at version 15 (before the content's version and the
// index of the cards the due counts cannot place) and at version 16 (before the groups kept their
// newest answer's members).
class DocumentIndexMigration : public RouterTest, public ::testing::WithParamInterface<std::int64_t> {
 protected:
  const std::int64_t kPreviousVersion = GetParam();
  const std::string kBefore = fmt::format("{}/{}", kPreviousVersion, objects_at(kPreviousVersion));
  const std::string kAfter = fmt::format("{}/{}", store::kSchemaVersion, std::size(kObjects));

  void SetUp() override {
    std::filesystem::create_directories(old_.parent_path());
    store::Connection conn = open_unmigrated(old_);
    for (std::int64_t s = 0; s < kPreviousVersion; ++s) {
      ASSERT_TRUE(conn.exec(std::string(store::schema_steps()[static_cast<std::size_t>(s)])).has_value());
    }
    ASSERT_TRUE(conn.exec(fmt::format("PRAGMA user_version = {}", kPreviousVersion)).has_value());
    fill(conn);
  }

  // The same history in every file: the home fixture, cut down, and documents of other clients
  // the indexed statements and the answers' facts meet: a numeric session id, a numeric question
  // id, marks in JSON5, a card whose deck id is a number.
  static void fill(store::Connection& conn) {
    auto shape = telv::testing::home_fixture_shape(1, telv::testing::home_today, kNoon);
    shape.sessions = 600;
    shape.cards = 600;
    ASSERT_TRUE(telv::testing::write_home_fixture(conn, shape).has_value());
    ASSERT_TRUE(conn.exec(
        "INSERT INTO rows(kind, id, data) VALUES"
        " ('sessionAnswers', 'fx-session-000003-900', '{sessionId: \"fx-session-000003\", questionId: 7, orderIndex: \"1\"}'),"
        " ('sessionAnswers', 'x-1', '{\"sessionId\": 3, \"questionId\": \"fx-q1\", \"selectedOptionId\": \"o\"}'),"
        " ('sessionAnswers', 'x-2', '{sessionId: \"fx-session-000004\", questionId: \"fx-q9\", selectedOptionId: \"o\", isCorrect: false, answeredAt: 1797422300000}'),"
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

TEST_P(DocumentIndexMigration, SurvivesKillsAtAnyPointAndLeavesEveryScreenAsItWas) {
  // What the screens answer over the same history written into a file of the current version,
  // whose facts were kept by every write instead of built by the migration.
  std::vector<std::string> before;
  {
    const auto fresh = env.test_db.dir / "fresh" / "telv.db";
    std::filesystem::create_directories(fresh.parent_path());
    auto opened = store::open_account_db_thread(fresh, file_key());
    ASSERT_TRUE(opened.has_value());
    auto db = std::make_shared<store::AccountDb>(std::move(*opened));
    ASSERT_TRUE(store::db_call_blocking(db, [](store::Connection& c) -> common::Result<void, store::StoreError> {
                  fill(c);
                  return {};
                }).has_value());
    env.runner = std::make_shared<StoreJobRunner>(db);
    before = screens();
  }
  ASSERT_EQ(migration_state(old_), kBefore);

  // Kill points spread over the open, from before the file is touched to after it is done.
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
    EXPECT_TRUE(state == kBefore || state == kAfter) << "after " << delay_us << " us: " << state;
  }

  auto opened = store::open_account_db_thread(old_, file_key());
  ASSERT_TRUE(opened.has_value());
  auto db = std::make_shared<store::AccountDb>(std::move(*opened));
  EXPECT_EQ(migration_state(old_), kAfter);
  env.runner = std::make_shared<StoreJobRunner>(db);
  const auto after = screens();
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]);
  // The screens answered something worth comparing.
  EXPECT_EQ(before[0].substr(0, 15), "local/home 200 ");
  EXPECT_EQ(before[4].substr(0, 18), "local/session 200 ");
}

INSTANTIATE_TEST_SUITE_P(FromEarlierVersions, DocumentIndexMigration, ::testing::Values(10, 11, 13, 14, 15, 16));

}  // namespace
