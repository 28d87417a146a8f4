// A value kept with a connection is used again only while the exam tree and question bank it was
// built from are as they were: any change to one of their tables, made on this connection or
// committed on another, rolled back or not, builds it again; other writes do not.
#include "store/content_memo.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;

namespace {

class ContentMemo : public ::testing::Test {
 protected:
  void SetUp() override {
    for (Connection* c : {&a_, &b_}) {
      *c = open_raw(dir_.path() / "telv.db", test_key(5));
      ASSERT_TRUE(c->exec("PRAGMA journal_mode = WAL").has_value());
    }
    ASSERT_TRUE(migrate_account_db(a_).has_value());
    exec(a_,
         "INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e', 'e', 'E', 1, 1);"
         "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s', 'e', 'S', 1);"
         "INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t', 's', 'T', 1);"
         "INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('u', 't', 'U', 1);"
         "INSERT INTO questions(id, topic_id, stem) VALUES ('q1', 't', 'Q');");
  }
  static void exec(Connection& c, const std::string& sql) { ASSERT_TRUE(c.exec(sql).has_value()) << sql; }

  // The bank's size as `c` keeps it; `builds` counts the times it was read from the tables.
  std::int64_t bank(Connection& c) {
    auto kept = content_memo<std::int64_t>(c, "bank", [&]() -> common::Result<std::int64_t, StoreError> {
      ++builds;
      return query_int64(c, "SELECT count(*) FROM questions");
    });
    EXPECT_TRUE(kept.has_value());
    return kept ? **kept : -1;
  }

  TempDir dir_;
  Connection a_, b_;
  int builds = 0;
};

TEST_F(ContentMemo, EveryChangeToTheContentBuildsAgainAndNothingElseDoes) {
  EXPECT_EQ(bank(a_), 1);
  EXPECT_EQ(bank(a_), 1);
  EXPECT_EQ(builds, 1);
  exec(a_, "INSERT INTO rows(kind, id, data) VALUES ('sessions', 's1', '{}'); "
           "INSERT INTO question_options(id, question_id, option_text) VALUES ('o', 'q1', 'x')");
  EXPECT_EQ(bank(a_), 1);
  EXPECT_EQ(builds, 1);

  const char* const changes[] = {
      "INSERT INTO questions(id, topic_id, stem) VALUES ('q2', 't', 'Q')",
      "UPDATE questions SET is_active = 0 WHERE id = 'q2'",
      "DELETE FROM questions WHERE id = 'q2'",
      "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s2', 'e', 'S2', 2)",
      "UPDATE subjects SET name = 'S3' WHERE id = 's2'",
      "DELETE FROM subjects WHERE id = 's2'",
      "UPDATE topics SET subject_id = 's' WHERE id = 't'",
      "INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t2', 's', 'T2', 2)",
      "DELETE FROM topics WHERE id = 't2'",
      "UPDATE subtopics SET is_active = 0",
      "DELETE FROM subtopics",
      "INSERT INTO handouts(id, kind, subject_id, doc_path) VALUES ('h', 'quick_reference', 's', 'h.json')",
      "UPDATE handouts SET is_active = 0",
      "DELETE FROM handouts",
  };
  int expected = 1;
  for (const char* change : changes) {
    SCOPED_TRACE(change);
    exec(a_, change);
    bank(a_);
    EXPECT_EQ(builds, ++expected);
  }
}

TEST_F(ContentMemo, AChangeCommittedOnAnotherConnectionOrRolledBackIsSeen) {
  // Each step runs its statements on one connection, then reads the bank on the first.
  struct Step {
    Connection* on;
    const char* sql;
    std::int64_t bank;
  };
  const Step steps[] = {
      {&a_, "SELECT 1", 1},
      {&b_, "INSERT INTO questions(id, topic_id, stem) VALUES ('q2', 't', 'Q')", 2},
      // Read inside the writer's transaction, then rolled back: the kept value is not the one read.
      {&a_, "BEGIN; INSERT INTO questions(id, topic_id, stem) VALUES ('q3', 't', 'Q')", 3},
      {&a_, "ROLLBACK", 2},
      {&b_, "BEGIN; INSERT INTO questions(id, topic_id, stem) VALUES ('q4', 't', 'Q'); COMMIT", 3},
      // A reader's snapshot keeps what it began with, and so does its kept value.
      {&a_, "BEGIN", 3},
      {&b_, "DELETE FROM questions WHERE id = 'q4'", 3},
      {&a_, "COMMIT", 2},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.sql);
    exec(*step.on, step.sql);
    EXPECT_EQ(bank(a_), step.bank);
  }
}

TEST_F(ContentMemo, AFileWithoutTheVersionBuildsEveryTime) {
  exec(a_, "DROP TABLE content_version");
  EXPECT_EQ(bank(b_), 1);
  EXPECT_EQ(bank(b_), 1);
  EXPECT_EQ(builds, 2);
}

}  // namespace
