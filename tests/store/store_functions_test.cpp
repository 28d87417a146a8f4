/*
 * Runs the row, device setting and sync state functions against a real database that lives on its
 * own worker thread. Tests pass lambdas to that worker and block until the result is back; changes
 * go through write_job, which undoes everything when the job returns an error. Plain SQL then
 * checks columns and counts that the functions themselves do not return.
 */
#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;
using nlohmann::ordered_json;

namespace {

class StoreFunctions : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_account_db_thread(dir_.path() / "telv.db", test_key(9));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<AccountDb>(std::move(*opened));
  }
  // The handle must go first: the worker ends after its last handle is released, and the wait
  // gives up after about five seconds. The temporary directory is removed later, with the
  // fixture's members.
  void TearDown() override {
    db_.reset();
    EXPECT_TRUE(wait_for_store_threads(0));
  }

  // Blocks until the job has run on the worker, which is why the tests can let their lambdas
  // capture locals by reference.
  template <class F>
  auto read(F f) {
    return db_call_blocking(db_, std::move(f));
  }
  // Same path as read, but inside write_job, so an error returned by the lambda rolls back its
  // statements.
  template <class F>
  auto write(F f) {
    return db_call_blocking(db_, write_job(std::move(f)));
  }

  common::Result<std::int64_t, StoreError> int_of(std::string sql) {
    return read([sql](Connection& c) { return query_int64(c, sql); });
  }

  TempDir dir_;
  std::shared_ptr<AccountDb> db_;
};

using SeqResult = common::Result<std::int64_t, StoreError>;
using VoidResult = common::Result<void, StoreError>;

}  // namespace

TEST_F(StoreFunctions, RowsPutNumbersEveryWriteAndKeepsPushBookkeeping) {
  // ordered_json keeps the order of insertion, so "z" stays before "a" and the exact text
  // comparisons below hold.
  const ordered_json doc = ordered_json::parse(R"({"z": 1, "a": {"y": [1, 2], "b": "x"}})");
  EXPECT_EQ(*write([&](Connection& c) { return rows_put(c, "note", "n1", doc); }), 1);
  ASSERT_TRUE(write([](Connection& c) -> VoidResult {
    auto r = rows_set_pushed_hash(c, "note", "n1", "h1");
    if (!r) return r;
    // Has no WHERE clause because n1 is the sole row at this point. It fills the refusal columns
    // so that the next put can be seen to leave them alone.
    return c.exec("UPDATE rows SET refused_reason = 'too_big', refusal_retry_at = 5, attempts = 3");
  }));
  // Same document again: a new number, the pushed hash and refusal columns untouched.
  EXPECT_EQ(*write([&](Connection& c) { return rows_put(c, "note", "n1", doc); }), 2);
  // The counter in sync_state and the row's own local_seq move together: both are 2 after two
  // puts, even though the document did not change.
  EXPECT_EQ(*int_of("SELECT value FROM sync_state WHERE key = 'local_seq'"), 2);
  EXPECT_EQ(*int_of("SELECT attempts FROM rows WHERE id = 'n1'"), 3);

  auto got = read([](Connection& c) { return rows_get(c, "note", "n1"); });
  ASSERT_TRUE(got.has_value() && got->has_value());
  EXPECT_EQ((*got)->kind, "note");
  EXPECT_EQ((*got)->id, "n1");
  EXPECT_EQ((*got)->local_seq, 2);
  EXPECT_EQ((*got)->premium_hash, "h1");
  EXPECT_EQ((*got)->data.dump(), R"({"z":1,"a":{"y":[1,2],"b":"x"}})");
  // Compares the stored text itself: compact, without the spaces of the source literal, and with
  // its keys in their original order.
  EXPECT_EQ(*int_of("SELECT count(*) FROM rows WHERE data = '{\"z\":1,\"a\":{\"y\":[1,2],\"b\":\"x\"}}'"), 1);

  // Pushing clears the refusal bookkeeping; for a row that does not exist it changes nothing.
  ASSERT_TRUE(write([](Connection& c) { return rows_set_pushed_hash(c, "note", "n1", "h2"); }));
  // An update that matches no row still counts as success, and the row count below shows that
  // nothing was inserted for the missing id.
  ASSERT_TRUE(write([](Connection& c) { return rows_set_pushed_hash(c, "note", "missing", "h2"); }));
  EXPECT_EQ(*int_of("SELECT count(*) FROM rows WHERE premium_hash = 'h2' AND refused_reason IS NULL "
                    "AND refusal_retry_at IS NULL AND attempts = 0"),
            1);
  EXPECT_EQ(*int_of("SELECT count(*) FROM rows"), 1);

  // A first write leaves the bookkeeping empty.
  EXPECT_EQ(*write([](Connection& c) { return rows_put(c, "card", "c1", {{"k", 1}}); }), 3);
  // The counter is shared by all kinds: the first card gets 3 because the two puts of the note
  // took 1 and 2.
  EXPECT_EQ(*int_of("SELECT count(*) FROM rows WHERE id = 'c1' AND premium_hash IS NULL AND refused_reason IS NULL "
                    "AND refusal_retry_at IS NULL AND attempts = 0 AND local_seq = 3"),
            1);
  // A missing row is a successful read holding an empty optional, so the outer result and the
  // inner value are checked separately.
  auto never = read([](Connection& c) { return rows_get(c, "card", "c2"); });
  ASSERT_TRUE(never.has_value());
  EXPECT_FALSE(never->has_value());
}

TEST_F(StoreFunctions, AFailedWriteJobLeavesNoTraceOfItsEarlierStatements) {
  auto failed = write([](Connection& c) -> SeqResult {
    if (auto r = rows_put(c, "note", "a", {{"v", 1}}); !r) return r;
    if (auto r = rows_put(c, "note", "b", {{"v", 2}}); !r) return r;
    // Fails after two good puts. The error is wrapped again because exec returns a different
    // Result type from the job.
    if (auto r = c.exec("INSERT INTO no_such_table VALUES (1)"); !r) return common::fail(r.error());
    return 0;
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, StoreError::Kind::Sqlite);
  EXPECT_EQ(*int_of("SELECT count(*) FROM rows"), 0);
  // The counter row was created by the first put of the same job, so it has to vanish with the
  // rows.
  EXPECT_EQ(*int_of("SELECT count(*) FROM sync_state"), 0);

  // A document that cannot be written out is a Json error, and its raised counter goes with the rollback.
  auto bad_text = write([](Connection& c) { return rows_put(c, "note", "a", {{"v", std::string("\xff\xfe")}}); });
  ASSERT_FALSE(bad_text.has_value());
  EXPECT_EQ(bad_text.error().kind, StoreError::Kind::Json);
  EXPECT_EQ(*int_of("SELECT count(*) FROM sync_state"), 0);

  // Numbering starts at 1 again, which shows that neither failed job used up a number.
  EXPECT_EQ(*write([](Connection& c) { return rows_put(c, "note", "a", {{"v", 1}}); }), 1);
}

TEST_F(StoreFunctions, DeletedAtFollowsTheDocument) {
  struct Case {
    const char* id;
    const char* data;
    std::optional<std::int64_t> deleted_at;
  };
  // A missing member and a JSON null both end up as SQL NULL; a number is stored as it is.
  const Case cases[] = {
      {"absent", R"({"v":1})", std::nullopt},
      {"null", R"({"v":1,"deletedAt":null})", std::nullopt},
      {"stamp", R"({"v":1,"deletedAt":1700000000000})", 1700000000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    ASSERT_TRUE(write([&](Connection& conn) { return rows_put(conn, "note", c.id, ordered_json::parse(c.data)); }));
    // Reads the column directly and maps SQL NULL to an empty optional, so that it cannot be
    // confused with a timestamp.
    auto v = read([&](Connection& conn) -> common::Result<std::optional<std::int64_t>, StoreError> {
      auto s = conn.prepare("SELECT deleted_at FROM rows WHERE kind = 'note' AND id = ?1");
      s->bind(1, std::string_view(c.id));
      (void)s->step().value();
      if (s->column_is_null(0)) return std::optional<std::int64_t>{};
      return s->column_int64(0).value();
    });
    EXPECT_EQ(*v, c.deleted_at);
    // A document with a deletion stamp is still returned by rows_get; filtering deleted rows is
    // left to the caller.
    auto row = read([&](Connection& conn) { return rows_get(conn, "note", c.id); });
    EXPECT_TRUE(row.has_value() && row->has_value());
  }
  auto plan = read([](Connection& conn) -> common::Result<std::string, StoreError> {
    // INDEXED BY makes SQLite reject the statement if it cannot use that index. The plan is read
    // as well, to confirm that both columns narrow the search and not just `kind`.
    auto s = conn.prepare("EXPLAIN QUERY PLAN SELECT id FROM rows INDEXED BY rows_kind_deleted WHERE kind = 'note' AND deleted_at IS NULL");
    std::string all;
    while (s->step().value()) all += s->column_text(3).value() + "\n";
    return all;
  });
  EXPECT_NE(plan->find("USING INDEX rows_kind_deleted (kind=? AND deleted_at=?)"), std::string::npos) << *plan;
}

TEST_F(StoreFunctions, RowsGetRefusesADocumentThatDoesNotParseForThatKeyOnly) {
  // SQLite's own JSON reader takes JSON5 (the generated column refuses anything less), so this is
  // the kind of text that can sit in `data` and still not be a document.
  ASSERT_TRUE(write([](Connection& c) { return rows_put(c, "note", "good", {{"v", 1}}); }));
  // Inserted with plain SQL because rows_put writes out a parsed document and so could not produce
  // this text.
  ASSERT_TRUE(write([](Connection& c) {
    return c.exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('note', 'bad', '{v:1,}', 7)");
  }));
  auto bad = read([](Connection& c) { return rows_get(c, "note", "bad"); });
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Json);
  auto good = read([](Connection& c) { return rows_get(c, "note", "good"); });
  ASSERT_TRUE(good.has_value() && good->has_value());
}

TEST_F(StoreFunctions, DeviceSettingsAndSyncState) {
  using Text = common::Result<std::optional<std::string>, StoreError>;
  auto get = [&](const char* key) { return read([key](Connection& c) -> Text { return device_setting_get(c, key); }); };
  // The star unwraps the Result; the nullopt inside means that the key is not set, which is not an
  // error.
  EXPECT_EQ(*get("activeExamId"), std::nullopt);
  EXPECT_EQ(*int_of("SELECT count(*) FROM device_settings"), 0);

  ASSERT_TRUE(write([](Connection& c) { return device_setting_set(c, "activeExamId", "e1"); }));
  ASSERT_TRUE(write([](Connection& c) { return device_setting_set(c, "activeExamId", "e2"); }));
  ASSERT_TRUE(write([](Connection& c) { return device_setting_set(c, "setupDone", "1"); }));
  EXPECT_EQ(*get("activeExamId"), "e2");
  ASSERT_TRUE(write([](Connection& c) { return device_setting_set(c, "activeExamId", std::nullopt); }));
  // Clearing a key that was never set succeeds and leaves no row behind.
  ASSERT_TRUE(write([](Connection& c) { return device_setting_set(c, "neverSet", std::nullopt); }));
  EXPECT_EQ(*get("activeExamId"), std::nullopt);
  EXPECT_EQ(*get("setupDone"), "1");
  // Setting nullopt deletes the row instead of storing a null, so setupDone is the one row left.
  EXPECT_EQ(*int_of("SELECT count(*) FROM device_settings"), 1);

  ASSERT_TRUE(write([](Connection& c) { return sync_state_set(c, "premium_epoch", 4); }));
  // The later value replaces the earlier one even when it is smaller or negative; no maximum is
  // kept.
  ASSERT_TRUE(write([](Connection& c) { return sync_state_set(c, "premium_epoch", -9); }));
  EXPECT_EQ(*int_of("SELECT value FROM sync_state WHERE key = 'premium_epoch'"), -9);
  EXPECT_EQ(*int_of("SELECT count(*) FROM sync_state"), 1);
}
