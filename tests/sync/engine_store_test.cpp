// The sync engine's progress in a real account database: the pull cursor's compare-and-set, the
// back-off of missing rows, the due query and the reset of a full resync.
#include "store/sync_bookkeeping.h"
#include "sync/db_fixture.h"
#include "sync/engine_store.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>

using namespace telv;
using namespace telv::sync;

namespace {

// Runs the engine store's jobs against a real database and reads the effect back with plain SQL,
// so the checks see what was stored and not only what a job answered. The tests share two helpers
// for rows awaiting a retry: one records keys as missing at a given time, the other reads a key's
// attempt count and next retry time. Times are passed in as milliseconds, so no test waits for a
// clock. Two tests add a trigger that aborts a statement, which shows that the job's other writes
// are undone with it.
class EngineStoreTest : public test::SyncDbTest {
 protected:
  void record(const std::vector<RowKey>& keys, std::int64_t now) {
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) { return store::record_missing_rows(w, keys, now); })(c);
    });
    // A failed ASSERT returns from this helper only; the calling test goes on with its next line.
    ASSERT_TRUE(r.has_value());
  }
  std::pair<std::int64_t, std::int64_t> missing(const std::string& kind, const std::string& id) {
    return {number("SELECT attempts FROM premium_missing_rows WHERE kind = '" + kind + "' AND id = '" + id + "'"),
            number("SELECT retry_at FROM premium_missing_rows WHERE kind = '" + kind + "' AND id = '" + id + "'")};
  }
};

TEST_F(EngineStoreTest, PullCursorMovesOnlyFromTheExpectedValue) {
  const struct {
    std::optional<std::int64_t> stored;
    std::int64_t want;
  } cases[] = {{120, 180}, {150, 150}, {std::nullopt, 180}};
  for (const auto& c : cases) {
    exec("DELETE FROM sync_state WHERE key = 'premium_pull_seq'");
    if (c.stored) exec("INSERT INTO sync_state VALUES ('premium_pull_seq', " + std::to_string(*c.stored) + ")");
    const std::int64_t expected = c.stored ? 120 : 0;
    // Losing the comparison is not an error: the job also succeeds in the 150 case, so only the
    // stored value tells whether the cursor moved.
    ASSERT_TRUE(call([&](store::Connection& conn) { return advance_pull_cursor_if(conn, expected, 180); }).has_value());
    EXPECT_EQ(state(key_pull_seq), c.want) << (c.stored ? *c.stored : -1);
  }
}

TEST_F(EngineStoreTest, MissingRowsBackOffUpToTheCap) {
  const std::int64_t t = 1'700'000'000'000;
  record({{"flashcards", "a"}}, t);
  // The wait is one minute doubled for each earlier attempt and counts from the time passed in: 60
  // s, then 120 s, then 240 s.
  EXPECT_EQ(missing("flashcards", "a"), std::pair(std::int64_t{1}, t + 60'000));
  const std::int64_t t2 = t + 90'000;
  record({{"flashcards", "a"}}, t2);
  EXPECT_EQ(missing("flashcards", "a"), std::pair(std::int64_t{2}, t2 + 120'000));
  // Recorded again at the same t2, before the retry is due: it still counts as an attempt and
  // doubles the wait.
  record({{"flashcards", "a"}}, t2);
  EXPECT_EQ(missing("flashcards", "a"), std::pair(std::int64_t{3}, t2 + 240'000));

  exec("UPDATE premium_missing_rows SET attempts = 12");
  record({{"flashcards", "a"}, {"sessions", "b"}}, t);
  // The count goes on to 13 but the wait stops doubling at 60'000 * 1024 = 61'440'000 ms, about 17
  // hours. Without the cap it would be 60'000 * 4096.
  EXPECT_EQ(missing("flashcards", "a"), std::pair(std::int64_t{13}, t + 61'440'000));
  // Keys in one batch keep their own counts, so the new key starts at one attempt beside the
  // capped one.
  EXPECT_EQ(missing("sessions", "b"), std::pair(std::int64_t{1}, t + 60'000));

  // An empty list forgets nothing; it must not be taken as "all rows".
  ASSERT_TRUE(call([](store::Connection& c) { return forget_missing_rows_job(c, {}); }).has_value());
  EXPECT_EQ(number("SELECT count(*) FROM premium_missing_rows"), 2);
  // A key that was never recorded is passed over and does not stop the others.
  ASSERT_TRUE(call([](store::Connection& c) { return forget_missing_rows_job(c, {{"sessions", "b"}, {"x", "y"}}); }).has_value());
  EXPECT_EQ(number("SELECT count(*) FROM premium_missing_rows"), 1);
}

TEST_F(EngineStoreTest, DueRowsAreTheEarliestFiveHundred) {
  const std::int64_t now = 5'000'000;
  // 600 due rows inserted latest first, and one not due yet.
  std::string sql = "INSERT INTO premium_missing_rows (kind, id, attempts, retry_at) VALUES ";
  // Row r<i> is due at now - i, so r599 is the earliest and r0 is due exactly at now. Inserting
  // r599 first would let insertion order pass for the sort.
  for (int i = 599; i >= 0; --i) sql += "('sessions', 'r" + std::to_string(i) + "', 1, " + std::to_string(now - i) + "),";
  sql += "('sessions', 'later', 1, " + std::to_string(now + 1) + ")";
  exec(sql);
  auto due = call([&](store::Connection& c) { return due_missing_rows_job(c, now, 500); });
  ASSERT_TRUE(due.has_value());
  ASSERT_EQ(due->size(), 500u);
  EXPECT_EQ(due->front(), (MissingRow{"sessions", "r599", 1}));
  // Five hundred rows counted from r599 end at r100; the hundred most recently due wait for a
  // later query.
  EXPECT_EQ(due->back().id, "r100");
  for (const auto& r : *due) EXPECT_NE(r.id, "later");
  auto at_now = call([&](store::Connection& c) { return due_missing_rows_job(c, now, 1000); });
  ASSERT_TRUE(at_now.has_value());
  EXPECT_EQ(at_now->size(), 600u);  // retry_at == now is due
}

TEST_F(EngineStoreTest, PullGapsRecordFilesPendingAndRowsMissingTogether) {
  const std::string a(64, 'a'), b(64, 'b');
  exec("INSERT INTO premium_file_refs (store, path, sha, size, pending, tries, retry_at) VALUES "
       "('deck', 'd1/same.png', '" + a + "', 10, 0, 3, 99), ('deck', 'd1/new.png', '" + a + "', 10, 0, 3, 99)");
  const std::vector<PulledFileRef> files = {{"deck", "d1/same.png", a}, {"deck", "d1/new.png", b}, {"quiz", "q/x.png", b}};
  ASSERT_TRUE(call([&](store::Connection& c) { return record_pull_gaps_job(c, files, {{"flashcards", "f"}}, 1000); }).has_value());
  // Two columns packed into one number: 3 tries and retry_at 99 give 3099. The same sha keeps its
  // back-off although the row turns pending again.
  EXPECT_EQ(number("SELECT tries * 1000 + retry_at FROM premium_file_refs WHERE path = 'd1/same.png'"), 3099);
  // The sha changed from a to b, so the old failures say nothing about the new content and both
  // values start at 0.
  EXPECT_EQ(number("SELECT tries * 1000 + retry_at FROM premium_file_refs WHERE path = 'd1/new.png'"), 0);
  // All three references, the inserted one included, are pending with size 0; the former size of
  // 10 is dropped.
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs WHERE pending = 1 AND size = 0"), 3);
  EXPECT_EQ(missing("flashcards", "f"), std::pair(std::int64_t{1}, std::int64_t{61'000}));

  // A failing key rolls the file references back with it.
  exec("CREATE TRIGGER no_missing BEFORE INSERT ON premium_missing_rows BEGIN SELECT RAISE(ABORT, 'no'); END");
  EXPECT_FALSE(call([&](store::Connection& c) {
                 return record_pull_gaps_job(c, {{"deck", "d1/late.png", a}}, {{"flashcards", "g"}}, 1000);
               }).has_value());
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs WHERE path = 'd1/late.png'"), 0);
}

TEST_F(EngineStoreTest, FullResyncResetKeepsDataAndDropsProgress) {
  put("flashcards", "c1", R"({"id":"c1","front":"x"})");
  // The later of two puts, so its sequence is the highest local one, compared below with the
  // counter after the reset.
  const std::int64_t seq = put("sessions", "s1", R"({"id":"s1"})");
  exec("UPDATE rows SET premium_hash = 'h', refused_reason = 'too_large', refusal_retry_at = 9, attempts = 4");
  exec("INSERT INTO premium_known_blobs VALUES ('k1'); INSERT INTO premium_text_blobs VALUES ('t1', 'body');"
       "INSERT INTO premium_missing_rows (kind, id, attempts, retry_at) VALUES ('x', 'y', 1, 1);"
       "INSERT INTO premium_file_refs (store, path, sha, size) VALUES ('deck', 'd/a.png', 's', 1);");
  for (const auto& [k, v] : std::vector<std::pair<std::string, int>>{{"premium_epoch", 7}, {"premium_pull_seq", 70},
                                                                    {"premium_catch_up_seq", 71}, {"premium_pushed_seq", 72},
                                                                    {"premium_baseline", 7}, {"premium_kinds_version", 5},
                                                                    {"premium_refusal_build", 1004002}}) {
    exec("INSERT INTO sync_state VALUES ('" + k + "', " + std::to_string(v) + ")");
  }
  ASSERT_TRUE(call([](store::Connection& c) { return reset_sync_state(c, 42); }).has_value());
  EXPECT_EQ(state(key_epoch), 42);
  for (const auto key : {key_pull_seq, key_catch_up_seq, key_pushed_seq, key_baseline}) EXPECT_EQ(state(key), 0) << key;
  // These two are not progress against one epoch, and the reset leaves them as they were.
  EXPECT_EQ(state(key_kinds_version), 5);
  EXPECT_EQ(state(key_refusal_build), 1004002);
  // The local sequence must not start over: rows keep their local_seq, and a restarted counter
  // would hand out numbers already in use.
  EXPECT_EQ(state(key_local_seq), seq);
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NULL AND refused_reason IS NULL "
                   "AND refusal_retry_at IS NULL AND attempts = 0"),
            2);
  EXPECT_EQ(row("flashcards", "c1")->data.dump(), R"({"id":"c1","front":"x"})");
  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs"), 0);
  EXPECT_EQ(number("SELECT count(*) FROM premium_missing_rows"), 0);
  // Text bodies and file references stay, while the known blobs and missing rows are emptied.
  EXPECT_EQ(number("SELECT count(*) FROM premium_text_blobs"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs"), 1);

  // A failure part-way leaves the state as it was.
  exec("CREATE TRIGGER keep_blobs BEFORE DELETE ON premium_known_blobs BEGIN SELECT RAISE(ABORT, 'kept'); END;"
       "INSERT INTO premium_known_blobs VALUES ('k2');");
  // The trigger fires per deleted row, which is why k2 was inserted first: deleting from the
  // emptied table would not have failed.
  EXPECT_FALSE(call([](store::Connection& c) { return reset_sync_state(c, 43); }).has_value());
  EXPECT_EQ(state(key_epoch), 42);
}

TEST_F(EngineStoreTest, StateReadsAsZeroUntilWritten) {
  platform::Runtime runtime(1, 2);
  auto get = [&](std::string key) {
    // Blocks the test's thread until the coroutine has finished on the runtime's executor.
    return asio::co_spawn(runtime.task_executor(), sync_state_get(runtime, db_, std::move(key)), asio::use_future).get();
  };
  EXPECT_EQ(get("premium_probe"), 0);
  // A negative value comes back unchanged, so 0 here means "not written" and not a lower limit.
  ASSERT_TRUE(call([](store::Connection& c) { return sync_state_set_job(c, key_probe, -5); }).has_value());
  EXPECT_EQ(get("premium_probe"), -5);
  // A database that is gone is the step's store failure.
  auto gone = asio::co_spawn(runtime.task_executor(), sync_state_get(runtime, nullptr, "premium_probe"), asio::use_future).get();
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error().kind, SyncApiError::Kind::store);
}

}  // namespace
