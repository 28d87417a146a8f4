/*
 * Opens encrypted account databases through their real entry point and checks what is left on
 * disk, the order in which the worker thread takes jobs, and when that thread ends. Work goes in
 * as lambdas, through send or db_call_blocking, and runs on the worker that holds the connection,
 * so results come back as plain values. The AccountDb handle keeps the worker alive. Tests that
 * examine the file afterwards drop the handle first, wait for the store threads to end, and only
 * then read or reopen the path. One test makes the job channel itself and destroys the receiver to
 * act as a dead worker.
 */
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "common/encoding.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;

namespace {

// Gives the first column of the first row and ignores later rows. A query that yields no row is
// turned into an error, so a check against the result cannot mistake an empty answer for an empty
// string.
common::Result<std::string, StoreError> query_text(Connection& conn, const std::string& sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return common::fail(stmt.error());
  auto row = stmt->step();
  if (!row) return common::fail(row.error());
  if (!*row) return common::fail(StoreError::described("no row"));
  return stmt->column_text(0);
}

// Keeps the table's own column order. The table name is pasted into the SQL, so pass a plain
// literal. An unknown table gives no rows and so an empty list, not an error. The xinfo form also
// lists generated and hidden columns, which table_info leaves out.
std::vector<std::string> column_names(Connection& conn, const std::string& table) {
  std::vector<std::string> names;
  auto stmt = conn.prepare("SELECT name FROM pragma_table_xinfo('" + table + "')");
  EXPECT_TRUE(stmt.has_value());
  while (stmt->step().value()) names.push_back(stmt->column_text(0).value());
  return names;
}

// A failed open is recorded without ending the test and comes back as null, so callers must assert
// on the pointer before using it.
std::shared_ptr<AccountDb> open_shared(const std::filesystem::path& path, const common::Key32& key) {
  auto db = open_account_db_thread(path, key);
  EXPECT_TRUE(db.has_value()) << (db ? "" : describe(db.error()));
  return db ? std::make_shared<AccountDb>(std::move(*db)) : nullptr;
}

// The worker closes the database on its own thread after the last handle is gone.
void wait_for_workers_to_end() { ASSERT_TRUE(wait_for_store_threads(0)); }

}  // namespace

TEST(AccountDb, LinksTheSqlcipherRelease) {
  TempDir dir;
  Connection conn = open_raw(dir.path() / "v.db", test_key(1));
  // The sixth character is the space after the number, so a longer version such as 4.5.50 does not
  // match.
  EXPECT_EQ(query_text(conn, "PRAGMA cipher_version")->substr(0, 6), "4.5.5 ");
}

TEST(AccountDb, FreshDatabaseIsEncryptedAndAtTheCurrentSchema) {
  TempDir dir;
  // Neither accounts nor a exists yet, so the open has to create both levels.
  const auto path = dir.path() / "accounts" / "a" / "telv.db";
  {
    // The handle lives only in this block. It must be gone before the wait below, which otherwise
    // could not reach zero threads.
    auto db = open_shared(path, test_key(1));
    ASSERT_TRUE(db);
    EXPECT_EQ(db->path(), path);
    struct Facts {
      std::int64_t version;
      std::string journal;
      std::vector<std::string> rows_columns;
      std::vector<std::string> tables;
    };
    // The job runs on the worker's thread, so it copies what it finds into Facts instead of
    // handing out statements tied to the connection.
    auto facts = db_call_blocking(db, [](Connection& c) -> common::Result<Facts, StoreError> {
      Facts f;
      f.version = query_int64(c, "PRAGMA user_version").value();
      f.journal = query_text(c, "PRAGMA journal_mode").value();
      f.rows_columns = column_names(c, "rows");
      // Rowid order in sqlite_master is the order of creation, so the expected list fixes the
      // sequence in which the schema steps make their tables as well as the names. A table added
      // by a later step belongs at the end.
      auto stmt = c.prepare("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
      while (stmt->step().value()) f.tables.push_back(stmt->column_text(0).value());
      return f;
    });
    ASSERT_TRUE(facts.has_value());
    EXPECT_EQ(facts->version, 18);
    EXPECT_EQ(facts->journal, "wal");
    EXPECT_EQ(facts->rows_columns,
              (std::vector<std::string>{"kind", "id", "data", "local_seq", "premium_hash", "refusal_retry_at",
                                        "deleted_at", "refused_reason", "attempts"}));
    EXPECT_EQ(facts->tables,
              (std::vector<std::string>{"exams", "subjects", "topics", "subtopics", "questions", "question_options",
                                        "handouts", "bundles_imported", "rows", "sync_state", "premium_file_refs",
                                        "premium_text_blobs", "premium_known_blobs", "premium_missing_rows",
                                        "device_settings", "quiz_sessions", "report_outbox", "activity_log",
                                        "handout_audio_progress", "answer_facts", "session_facts", "ledger_facts", "question_latest", "card_facts",
                                        "deck_card_counts", "deck_due_counts", "content_version", "kept_group_changes",
                                        "fact_versions"}));
  }
  wait_for_workers_to_end();
  const std::string head = read_prefix(path, 16);
  // A short or empty head would pass the inequality below without proving anything, so the length
  // is settled first.
  ASSERT_EQ(head.size(), 16u);
  // An unencrypted file starts with these 15 characters and a zero byte. The zero byte is left out
  // of the comparison.
  EXPECT_NE(head.substr(0, 15), "SQLite format 3");
}

TEST(AccountDb, ProbeRefusesAWrongKeyOrAFileThatIsNoDatabase) {
  TempDir dir;
  const auto keyed = dir.path() / "keyed.db";
  {
    auto db = open_shared(keyed, test_key(1));
    ASSERT_TRUE(db);
  }
  wait_for_workers_to_end();
  const auto text = dir.path() / "text.db";
  // At a page size of 4096 this is two whole pages, so the file is refused for its content and not
  // for being too short.
  write_file(text, std::string(8192, 'x'));

  // The first file was written under test_key(1) and is opened with test_key(2); the second was
  // never encrypted. Both must give the same kind, since a caller cannot tell a wrong key from a
  // damaged file.
  for (const auto& path : {keyed, text}) {
    auto r = open_account_db_thread(path, test_key(2));
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error().kind, StoreError::Kind::NotADatabase) << path;
  }
  // A worker whose open failed ends by itself.
  EXPECT_TRUE(wait_for_store_threads(0));
}

TEST(AccountDb, DirectoryThatCannotBeCreatedIsASqliteErrorWithoutCodes) {
  TempDir dir;
  // A regular file already holds the name accounts, so the directory below it cannot be made and
  // the open fails before there is a database.
  write_file(dir.path() / "accounts", "a file where the directory should be");
  auto r = open_account_db_thread(dir.path() / "accounts" / "a" / "telv.db", test_key(1));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite);
  // Code 0 marks a failure that SQLite did not report itself; the message then has to carry the
  // reason.
  EXPECT_EQ(r.error().code, 0);
  EXPECT_FALSE(r.error().message.empty());
}

// Files left by older (or newer) programs, built by running the steps those programs had run.
TEST(AccountDb, MigrationsBringOlderFilesUpAndLeaveNewerOnesAlone) {
  // A case with opens set to false also has version_after equal to version: a migration that fails
  // must leave the file at the version it started from.
  struct Case {
    const char* name;
    std::int64_t version;
    const char* prepare;  // run on the fixture after it reached `version`
    bool opens;
    std::int64_t version_after;
    // Parts joined with || become NULL if one part is NULL, and group_concat skips NULLs, so a row
    // with a missing part drops out of the compared text. Where NULL is expected, quote() turns it
    // into the word NULL.
    const char* check;  // a query whose first column must read "ok"
  };
  // The prepare text either plants a collision, as when v6 already has handouts.hash, or drops an
  // object that must not come back, which shows that earlier steps are not run again. For v16 the
  // expected '75o02NULL' reads as question id 7, answered at 5, pick o, correct 0, earned 2 and no
  // possible points; quote() would show the id as '7' in quotes had it been stored as text. The
  // v18 case starts from version 0 and stamps the number by hand, so its marker table stays the
  // only object.
  const Case cases[] = {
      {"v5 gains activity_log with study_ms and a route on queued reports", 5,
       "INSERT INTO report_outbox(id, body, created_at) VALUES ('r1', '{}', 1);", true, 18,
       "SELECT CASE WHEN (SELECT route FROM report_outbox WHERE id = 'r1') = '/v1/report-question' "
       "AND (SELECT count(*) FROM pragma_table_info('activity_log') WHERE name = 'study_ms') = 1 "
       "AND (SELECT count(*) FROM sqlite_master WHERE name = 'handout_audio_progress') = 1 "
       "THEN 'ok' ELSE 'bad' END"},
      {"v6 failing in step 7 keeps nothing of step 6", 6, "ALTER TABLE handouts ADD COLUMN hash TEXT;", false, 6,
       "SELECT CASE WHEN (SELECT count(*) FROM pragma_table_info('premium_file_refs') "
       "WHERE name IN ('tries', 'retry_at')) = 0 THEN 'ok' ELSE 'bad' END"},
      {"v0 with an existing table fails whole", 0, "CREATE TABLE quiz_sessions (id TEXT);", false, 0,
       "SELECT CASE WHEN (SELECT count(*) FROM sqlite_master WHERE name = 'exams') = 0 THEN 'ok' ELSE 'bad' END"},
      {"v10 gains the document indexes, the documents' facts and the refusal index, and nothing else", 10,
       "DROP TABLE handout_audio_progress; INSERT INTO rows(kind, id, data) VALUES ('sessionAnswers', 'a', "
       "'{sessionId: \"s\"}');",
       true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM sqlite_master WHERE name = 'handout_audio_progress') = 0 "
       "AND (SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'rows\\_%' ESCAPE '\\' "
       "AND sql LIKE '%json_extract%') = 4 AND (SELECT session_id FROM answer_facts WHERE id = 'a') = 's' "
       "AND (SELECT count(*) FROM sqlite_master WHERE name = 'rows_refused') = 1 "
       "THEN 'ok' ELSE 'bad' END"},
      {"v11 gains the facts of the documents it holds and the refusal index, and nothing else", 11,
       "DROP INDEX rows_cards_by_deck; INSERT INTO rows(kind, id, data) VALUES ('sessionAnswers', 'a', "
       "'{sessionId: 7, questionId: \"q\"}'), ('sessions', '7', '{examId: \"e\", finished: true}'), "
       "('dailyActivityLedger', 'l', '{date: \"2024-03-01\", questionCount: 4}'), ('flashcards', 'c', '{}');",
       true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM sqlite_master WHERE name = 'rows_cards_by_deck') = 0 "
       "AND (SELECT session_id || question_id FROM answer_facts) = '7q' "
       "AND (SELECT exam_id || finished FROM session_facts) = 'e1' "
       "AND (SELECT day || questions FROM ledger_facts) = '2024-03-014' THEN 'ok' ELSE 'bad' END"},
      {"v12 gains the refusal index, the history's index and the cards' facts, and nothing else", 12,
       "DROP INDEX rows_cards_by_deck;", true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM sqlite_master WHERE name = 'rows_cards_by_deck') = 0 "
       "AND (SELECT count(*) FROM sqlite_master WHERE name IN ('rows_refused', 'session_facts_by_exam', "
       "'card_facts', 'card_facts_by_deck', 'deck_card_counts')) = 5 THEN 'ok' ELSE 'bad' END"},
      {"v14 gains the cards' facts of the cards it holds", 14,
       "DROP INDEX rows_cards_by_deck; INSERT INTO rows(kind, id, data) VALUES "
       "('flashcards', 'c', '{deckId: \"d\", state: 2, due: 5.5}'), ('flashcards', 'g', '{deckId: \"d\", deletedAt: 1}'), "
       "('flashcards', 'n', '{deckId: 4}');",
       true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM sqlite_master WHERE name = 'rows_cards_by_deck') = 0 "
       "AND (SELECT group_concat(id || deck_id || state || due) FROM card_facts) = 'cd25.5' "
       "AND (SELECT group_concat(deck_id || total || in_review || unreviewed) FROM deck_card_counts) = 'd111' "
       "THEN 'ok' ELSE 'bad' END"},
      {"v15 gains the content's version and the odd cards' index", 15,
       "INSERT INTO rows(kind, id, data) VALUES ('flashcards', 'c', '{deckId: \"d\", state: 2}');", true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM content_version WHERE one = 1) = 1 "
       "AND (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND name LIKE '%_version_%' AND tbl_name IN "
       "('subjects', 'topics', 'subtopics', 'questions', 'handouts')) = 15 "
       "AND (SELECT group_concat(id) FROM card_facts INDEXED BY card_facts_odd WHERE (first_reviewed_at IS NULL AND "
       "state = 2) OR (first_reviewed_at IS NOT NULL AND (state IS NULL OR due IS NULL))) = 'c' "
       "THEN 'ok' ELSE 'bad' END"},
      {"v16 keeps each group's newest answer's members", 16,
       "INSERT INTO rows(kind, id, data) VALUES ('sessions', 's', '{examId: \"e\", mode: \"practice\"}'), "
       "('sessionAnswers', 's-1', '{sessionId: \"s\", questionId: 7, selectedOptionId: \"o\", isCorrect: 0, "
       "pointsEarned: 2, answeredAt: 5}');",
       true, 18,
       "SELECT CASE WHEN (SELECT quote(newest_qid) || newest_latest_at || newest_first_pick || newest_correct || "
       "newest_earned || quote(newest_possible) FROM question_latest) = '75o02NULL' THEN 'ok' ELSE 'bad' END"},
      {"v17 follows the changes of its groups, its sessions and its ledger from then on", 17,
       "INSERT INTO rows(kind, id, data) VALUES ('sessions', 's', '{examId: \"e\", mode: \"practice\"}'), "
       "('sessionAnswers', 's-1', '{sessionId: \"s\", questionId: 7, selectedOptionId: \"o\"}');",
       true, 18,
       "SELECT CASE WHEN (SELECT count(*) FROM kept_group_changes) = 0 AND (SELECT count(*) FROM sqlite_master "
       "WHERE type = 'trigger' AND tbl_name = 'question_latest') = 3 AND (SELECT count(*) FROM fact_versions) = 2 "
       "AND (SELECT count(*) FROM sqlite_master WHERE type = 'trigger' AND tbl_name IN ('session_facts', "
       "'ledger_facts') AND name LIKE '%\\_version\\_%' ESCAPE '\\') = 6 THEN 'ok' ELSE 'bad' END"},
      {"v18 runs nothing", 0, "CREATE TABLE marker (x); PRAGMA user_version = 18;", true, 18,
       "SELECT CASE WHEN (SELECT group_concat(name) FROM sqlite_master) = 'marker' THEN 'ok' ELSE 'bad' END"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto path = dir.path() / "telv.db";
    {
      // This connection has to close before the open below, so that the migration meets a file at
      // rest.
      Connection conn = open_raw(path, test_key(3));
      build_at_version(conn, c.version);
      ASSERT_TRUE(conn.exec(c.prepare).has_value());
    }
    {
      // The result owns the handle when the open succeeds, so leaving this block is what lets the
      // worker end.
      auto r = open_account_db_thread(path, test_key(3));
      EXPECT_EQ(r.has_value(), c.opens);
      if (!r) {
        EXPECT_EQ(r.error().kind, StoreError::Kind::Sqlite);
      }
    }
    wait_for_workers_to_end();
    // A failed migration must not cost the user the file.
    EXPECT_TRUE(std::filesystem::exists(path));
    // Reopened without the migrating entry point, so the checks see what the open above left
    // behind.
    Connection conn = open_raw(path, test_key(3));
    EXPECT_EQ(query_int64(conn, "PRAGMA user_version").value(), c.version_after);
    EXPECT_EQ(query_text(conn, c.check).value(), "ok");
  }
}

TEST(AccountDb, JobsFromSeveralThreadsRunInTheOrderTheyWereSent) {
  TempDir dir;
  auto db = open_shared(dir.path() / "telv.db", test_key(1));
  ASSERT_TRUE(db);
  std::mutex send_mu;
  int next = 0;
  std::vector<int> ran;  // touched only by the worker
  std::vector<std::thread> senders;
  for (int t = 0; t < 4; ++t) {
    senders.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        // The lock covers both taking the number and sending. If only the counter were guarded, a
        // thread holding 5 could be overtaken by one sending 6, and the final comparison would
        // fail though the queue kept its order.
        std::lock_guard l(send_mu);
        const int seq = next++;
        ASSERT_TRUE(db->send([&ran, seq](Connection&) { ran.push_back(seq); }).has_value());
      }
    });
  }
  for (auto& t : senders) t.join();
  // Sent after the senders have joined, this job is last in the queue, so its answer means the 4
  // times 250 earlier jobs have run. That also makes it sound to read ran from this thread
  // afterwards.
  auto count = db_call_blocking(db, [&](Connection&) -> common::Result<std::size_t, StoreError> { return ran.size(); });
  ASSERT_EQ(*count, 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(ran[static_cast<std::size_t>(i)], i);
}

TEST(AccountDb, QueuedJobsStillRunAfterTheLastHandleIsDropped) {
  TempDir dir;
  const auto path = dir.path() / "telv.db";
  {
    auto db = open_shared(path, test_key(1));
    ASSERT_TRUE(db);
    std::promise<void> gate;
    auto opened = gate.get_future().share();
    // Holds the worker inside its first job, so the 20 writes are still waiting in the queue when
    // the handle goes.
    ASSERT_TRUE(db->send([opened](Connection&) { opened.wait(); }).has_value());
    for (int i = 0; i < 20; ++i) {
      auto job = write_job([i](Connection& c) -> common::Result<std::int64_t, StoreError> {
        return rows_put(c, "note", std::to_string(i), {{"n", i}});
      });
      // The outcome of the write is dropped here; a failed one shows up only in the counts at the
      // end.
      ASSERT_TRUE(db->send([job = std::move(job)](Connection& c) mutable { (void)job(c); }).has_value());
    }
    // The handle must go before the gate opens. The other way round, the worker could finish the
    // writes while a handle was still alive and the test would prove nothing.
    db.reset();
    gate.set_value();
  }
  wait_for_workers_to_end();
  Connection conn = open_raw(path, test_key(1));
  EXPECT_EQ(query_int64(conn, "SELECT count(*) FROM rows").value(), 20);
  // The sequence moves on by one for each of the 20 puts, so a lost or repeated job would show
  // here too.
  EXPECT_EQ(query_int64(conn, "SELECT value FROM sync_state WHERE key = 'local_seq'").value(), 20);
}

TEST(DbCall, AnswersUnavailableWhenTheWorkerIsGoneOrNeverAnswers) {
  // Builds a job that leaves a mark if it is ever run. The three situations below share one flag,
  // which is checked once at the end.
  auto never_ran = [](std::atomic<bool>& ran) {
    return [&ran](Connection&) -> common::Result<int, StoreError> {
      ran = true;
      return 1;
    };
  };
  std::atomic<bool> ran{false};

  // No database at all.
  EXPECT_EQ(db_call_blocking(nullptr, never_ran(ran)).error().kind, StoreError::Kind::Unavailable);

  // The worker has ended: the send comes back and nothing runs.
  {
    auto ch = JobChannel::make();
    auto db = std::make_shared<AccountDb>(ch.sender, "gone.db");
    { JobReceiver gone = std::move(ch.receiver); }
    // Repeated to show that a failed send leaves the handle giving the same answer.
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(db_call_blocking(db, never_ran(ran)).error().kind, StoreError::Kind::Unavailable);
    }
  }

  // The worker ends while the job waits in the queue: the job is released unrun.
  {
    auto ch = JobChannel::make();
    auto db = std::make_shared<AccountDb>(ch.sender, "ending.db");
    auto call = std::async(std::launch::async, [&] { return db_call_blocking(db, never_ran(ran)); });
    // Gives the other thread time to put its job in the queue. If it is slower than this, its send
    // fails instead and the answer is the same, so timing cannot make the test fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    { JobReceiver gone = std::move(ch.receiver); }
    // Destroying the queued job has to wake the waiting caller; otherwise this get would block for
    // good.
    EXPECT_EQ(call.get().error().kind, StoreError::Kind::Unavailable);
  }
  EXPECT_FALSE(ran);
}

TEST(DbCall, AJobThatThrowsAnswersUnavailableAndTheWorkerServesOn) {
  TempDir dir;
  auto db = open_shared(dir.path() / "telv.db", test_key(1));
  ASSERT_TRUE(db);
  // The job leaves a transaction open when it throws. The worker has to end it, or later jobs
  // would run inside it.
  auto thrown = db_call_blocking(db, [](Connection& c) -> common::Result<int, StoreError> {
    (void)c.exec("BEGIN IMMEDIATE");
    throw std::runtime_error("job bug");
  });
  ASSERT_FALSE(thrown.has_value());
  EXPECT_EQ(thrown.error().kind, StoreError::Kind::Unavailable);
  // Runs on the same connection as the job that threw, so it sees any transaction left behind.
  auto next = db_call_blocking(db, [](Connection& c) -> common::Result<bool, StoreError> { return c.in_transaction(); });
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(*next);
}

TEST(AccountDb, FilesKeyedWithTheRawKeyPragmaOpenAndTheReverse) {
  // Databases on users' disks were keyed with the raw-key pragma; the C entry point must give the
  // same file key, and the pragma must read what the entry point wrote.
  TempDir dir;
  const auto key = test_key(7);
  const std::string raw = "PRAGMA key = \"x'" + common::hex_lower(key.view()) + "'\";";
  {
    Connection conn = Connection::open(dir.path() / "a.db").value();
    // The key must be given before the first statement that touches a page, here the CREATE TABLE.
    ASSERT_TRUE(conn.exec(raw));
    ASSERT_TRUE(conn.exec("CREATE TABLE t(v); INSERT INTO t VALUES ('pragma');"));
  }
  {
    Connection conn = open_raw(dir.path() / "a.db", key);
    EXPECT_EQ(query_text(conn, "SELECT v FROM t").value(), "pragma");
    ASSERT_TRUE(conn.exec("CREATE TABLE u(v); INSERT INTO u VALUES ('entry');"));
  }
  Connection conn = Connection::open(dir.path() / "a.db").value();
  ASSERT_TRUE(conn.exec(raw));
  EXPECT_EQ(query_text(conn, "SELECT v FROM u").value(), "entry");
  // The memory-wiping allocator slows every query and is left off.
  EXPECT_EQ(query_text(conn, "PRAGMA cipher_memory_security").value(), "0");
}

TEST(AccountDb, TheProgramCanWaitForEveryWorkerToEnd) {
  TempDir dir;
  auto db = open_shared(dir.path() / "telv.db", test_key(1));
  ASSERT_TRUE(db);
  // A live handle keeps its worker: the wait gives up at its limit.
  EXPECT_FALSE(wait_for_store_workers(std::chrono::milliseconds(50)));
  std::promise<void> gate;
  // The job keeps the worker busy after the handle is dropped, so the wait below has something to
  // wait for.
  ASSERT_TRUE(db->send([opened = gate.get_future().share()](Connection&) { opened.wait(); }).has_value());
  db.reset();
  // Opens the gate from another thread, because this one is about to block in the wait.
  std::thread release([&gate] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    gate.set_value();
  });
  // Once the last handle is gone the worker runs what was queued, closes and ends.
  EXPECT_TRUE(wait_for_store_workers(std::chrono::seconds(10)));
  EXPECT_EQ(count_store_threads(), 0);
  // The thread uses gate by reference, so it must be joined before gate is destroyed. The checks
  // since it started are EXPECT because an early return would destroy a joinable thread, which
  // terminates the program.
  release.join();
}
