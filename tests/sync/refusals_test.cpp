// Refusals marked on local rows in a real account database: the retry schedule by reason and
// attempt, one push request's outcome written as a whole, and the reset on a new version.
#include "sync/db_fixture.h"
#include "sync/engine_store.h"
#include "sync/refusals.h"

#include <optional>

using namespace telv;
using namespace telv::sync;

namespace {

// The jobs take the current time as an argument instead of reading a clock, so every expected
// retry time is an exact sum from this base, in milliseconds.
constexpr std::int64_t t0 = 1'700'000'000'000;

// Compared as a whole, so a check on one member also catches a stray change in the other two. The
// defaults equal the state of a row that was never refused.
struct RefusalState {
  std::optional<std::string> reason;
  // Empty stands for NULL, no retry time at all, which must stay distinct from the 0 that a
  // version reset writes.
  std::optional<std::int64_t> retry_at;
  std::int64_t attempts = 0;
  bool operator==(const RefusalState&) const = default;
};

class RefusalsTest : public test::SyncDbTest {
 protected:
  // A store error fails the test here through EXPECT_TRUE. The default state returned after it
  // would otherwise pass for a row without a refusal.
  RefusalState refusal(const std::string& kind, const std::string& id) {
    auto r = call([&](store::Connection& c) -> common::Result<RefusalState, store::StoreError> {
      auto stmt = TELV_TRY(c.prepare("SELECT refused_reason, refusal_retry_at, attempts FROM rows WHERE kind = ?1 AND id = ?2"));
      stmt.bind(1, kind).bind(2, id);
      // A missing row gets a reason of its own and -1 attempts, so it cannot be taken for an
      // existing row that has no refusal.
      if (!TELV_TRY(stmt.step())) return RefusalState{{"no row"}, {}, -1};
      RefusalState s;
      s.reason = TELV_TRY(stmt.column_optional_text(0));
      if (!stmt.column_is_null(1)) s.retry_at = TELV_TRY(stmt.column_int64(1));
      s.attempts = TELV_TRY(stmt.column_int64(2));
      return s;
    });
    EXPECT_TRUE(r.has_value());
    return r ? *r : RefusalState{};
  }
  // A failed ASSERT leaves only this helper: the calling test goes on with the row as it was.
  void refuse(const std::string& kind, const std::string& id, const std::string& reason, std::int64_t now) {
    ASSERT_TRUE(call([&](store::Connection& c) { return refuse_rows_job(c, {{kind, id, reason}}, now); }).has_value());
  }
  // Hands the result back instead of asserting success, because one test expects the write to
  // fail. pictures_at is an absolute time, not a delay.
  common::Result<void, store::StoreError> write(const PushResultWrite& w, std::int64_t now, std::int64_t pictures_at) {
    return call([&](store::Connection& c) { return push_result_job(c, w, now, pictures_at); });
  }
};

TEST_F(RefusalsTest, RetryScheduleFollowsReasonAndAttempts) {
  put("flashcards", "m", R"({"front":"x"})");
  put("flashcards", "o", R"({"front":"y"})");
  const std::int64_t minute = 60'000;
  // blob_missing: at once twice, then the doubling delay of its third attempt.
  const std::int64_t missing[] = {0, 0, 8 * minute, 16 * minute};
  // any other reason: doubling from two minutes, a day from the eleventh refusal on.
  const std::int64_t other[] = {2 * minute,   4 * minute,   8 * minute,   16 * minute,  32 * minute,
                                64 * minute,  128 * minute, 256 * minute, 512 * minute, 1024 * minute,
                                86'400'000,   86'400'000,   86'400'000};
  // Time moves on by a second per attempt, which shows that the delay counts from the refusal
  // itself: the third gives t0 + 2000 + 480,000, whatever retry time was stored before.
  for (std::size_t i = 0; i < std::size(missing); ++i) {
    const std::int64_t now = t0 + static_cast<std::int64_t>(i) * 1000;
    refuse("flashcards", "m", "blob_missing", now);
    EXPECT_EQ(refusal("flashcards", "m"),
              (RefusalState{"blob_missing", now + missing[i], static_cast<std::int64_t>(i) + 1}))
        << "attempt " << i + 1;
  }
  // The tenth delay is 1024 minutes, or 61,440,000 ms. Doubling once more would give 122,880,000,
  // beyond a day, so the eleventh is held at 86,400,000.
  for (std::size_t i = 0; i < std::size(other); ++i) {
    refuse("flashcards", "o", "rejected_by_rule", t0);
    EXPECT_EQ(refusal("flashcards", "o"),
              (RefusalState{"rejected_by_rule", t0 + other[i], static_cast<std::int64_t>(i) + 1}))
        << "attempt " << i + 1;
  }

  // Too large never comes back on its own; an absurd stored count neither overflows nor shortens the wait.
  ASSERT_TRUE(call([&](store::Connection& c) { return refuse_too_large_job(c, "flashcards", "m", t0); }).has_value());
  // The count carries over a change of reason: four blob_missing refusals and this one make 5. The
  // earlier retry time is replaced by NULL.
  EXPECT_EQ(refusal("flashcards", "m"), (RefusalState{"too_large", std::nullopt, 5}));
  exec("UPDATE rows SET attempts = 9223372036854775807 WHERE id = 'o'");
  refuse("flashcards", "o", "blob_upload", t0);
  // The count stays at the largest 64-bit value instead of wrapping to a negative one, and the
  // delay is the full day.
  EXPECT_EQ(refusal("flashcards", "o"), (RefusalState{"blob_upload", t0 + 86'400'000, 9223372036854775807}));
  exec("UPDATE rows SET attempts = -40 WHERE id = 'o'");
  refuse("flashcards", "o", "blob_upload", t0);
  // A negative count still goes up by one, from -40 to -39. The delay is then one minute, half
  // that of a first attempt, and not a time in the past.
  EXPECT_EQ(refusal("flashcards", "o"), (RefusalState{"blob_upload", t0 + minute, -39}));

  // A key whose row is gone is no error and writes nothing.
  refuse("flashcards", "gone", "blob_missing", t0);
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE id = 'gone'"), 0);
}

TEST_F(RefusalsTest, PushResultWritesEveryStepInOrder) {
  for (const char* id : {"a", "b", "c", "d"}) put("flashcards", id, R"({"front":"x"})");
  exec("INSERT INTO premium_known_blobs (sha) VALUES ('s1'), ('s2'), ('keep')");
  // p1.png points at s2, which is about to be forgotten, while p2.png and its blob are named
  // nowhere in the write and have to survive it.
  exec("INSERT INTO premium_file_refs (store, path, sha, size) VALUES ('deck', 'p1.png', 's2', 10), "
       "('deck', 'p2.png', 'keep', 10)");
  // Two refusals put the count of "a" at 2, so acceptance has something to clear and the later
  // refusal shows whether it did.
  refuse("flashcards", "a", "rejected_by_rule", t0 - 5000);
  refuse("flashcards", "a", "rejected_by_rule", t0 - 5000);
  refuse("flashcards", "c", "blob_upload", t0 - 5000);

  PushResultWrite w;
  // The unknown sha, like none.png below, matches no record; deleting nothing must not fail the
  // whole write.
  w.forget_shas = {"s1", "s2", "not-there"};
  w.file_refs = {{"deck", "p1.png"}, {"deck", "none.png"}};
  w.pushed = {{"flashcards", "a", "hash-a"}, {"flashcards", "c", "hash-c"}};
  w.refusals = {{"flashcards", "b", "blob_missing"}};
  // "c" is also in the pushed list. Acceptance clears the refusal columns, so it has to be written
  // first or it would wipe this reason and its retry time.
  w.pictures_later = {{"flashcards", "c"}};
  ASSERT_TRUE(write(w, t0, t0 + pictures_retry_ms).has_value());

  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs WHERE sha = 'keep'"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs"), 1);
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs WHERE path = 'p2.png'"), 1);
  EXPECT_EQ(refusal("flashcards", "a"), (RefusalState{std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(row("flashcards", "a")->premium_hash, "hash-a");
  EXPECT_EQ(refusal("flashcards", "b"), (RefusalState{"blob_missing", t0, 1}));
  // Accepted first, then waiting for its pictures: the new hash, and no refusal counted.
  EXPECT_EQ(refusal("flashcards", "c"), (RefusalState{"pictures_later", t0 + pictures_retry_ms, 0}));
  EXPECT_EQ(row("flashcards", "c")->premium_hash, "hash-c");
  // "d" is in none of the lists and shows that the updates stay within the named rows.
  EXPECT_EQ(refusal("flashcards", "d"), (RefusalState{std::nullopt, std::nullopt, 0}));

  // A refusal after acceptance starts counting again.
  refuse("flashcards", "a", "rejected_by_rule", t0);
  // Two minutes is the delay of a first attempt. Had the two old refusals still counted, this
  // would be the third, with eight minutes.
  EXPECT_EQ(refusal("flashcards", "a"), (RefusalState{"rejected_by_rule", t0 + 120'000, 1}));
}

TEST_F(RefusalsTest, PushResultFailingLateLeavesNothingWritten) {
  put("flashcards", "a", R"({"front":"x"})");
  put("flashcards", "b", R"({"front":"y"})");
  exec("INSERT INTO premium_known_blobs (sha) VALUES ('s1')");
  // ABORT undoes just the statement that fired the trigger and leaves an open transaction open.
  // What the job wrote before it, such as the acceptance of "a", goes away only if the job rolls
  // back.
  exec("CREATE TRIGGER no_pictures BEFORE UPDATE ON rows WHEN NEW.refused_reason = 'pictures_later' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  PushResultWrite w;
  w.forget_shas = {"s1"};
  w.pushed = {{"flashcards", "a", "hash-a"}};
  w.refusals = {{"flashcards", "a", "x"}};
  w.pictures_later = {{"flashcards", "b"}};
  EXPECT_FALSE(write(w, t0, t0 + pictures_quota_retry_ms).has_value());
  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs"), 1);
  // Covers both rows at once: "a" has neither its new hash nor the refusal "x", and "b" has no
  // reason.
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL OR refused_reason IS NOT NULL"), 0);
  // The connection is usable again: the failed job left no transaction open.
  exec("DROP TRIGGER no_pictures");
  // The same write succeeds once the trigger is gone, so the failed attempt left nothing behind
  // that blocks a repeat.
  ASSERT_TRUE(write(w, t0, t0 + pictures_quota_retry_ms).has_value());
  EXPECT_EQ(refusal("flashcards", "b"), (RefusalState{"pictures_later", t0 + pictures_quota_retry_ms, 0}));
}

TEST_F(RefusalsTest, RefusalBuildResetsOncePerVersion) {
  for (const char* id : {"big", "miss", "late", "fine"}) put("flashcards", id, R"({"front":"x"})");
  ASSERT_TRUE(call([&](store::Connection& c) { return refuse_too_large_job(c, "flashcards", "big", t0); }).has_value());
  refuse("flashcards", "miss", "blob_missing", t0);
  refuse("flashcards", "miss", "blob_missing", t0);
  refuse("flashcards", "miss", "blob_missing", t0);
  refuse("flashcards", "late", "rejected_by_rule", t0);
  // The code is the version number that the job compares with the one stored under
  // key_refusal_build.
  auto build = [&](std::int64_t code) {
    ASSERT_TRUE(call([&](store::Connection& c) { return premium_refusal_build(c, code); }).has_value());
  };

  build(1004002);
  EXPECT_EQ(state(key_refusal_build), 1004002);
  // A new version does not revive a row that is too large: its count and its missing retry time
  // stay as they were.
  EXPECT_EQ(refusal("flashcards", "big"), (RefusalState{"too_large", std::nullopt, 1}));
  // The reason is kept, but the three attempts are forgotten and the retry time becomes 0, which
  // lies before any current time.
  EXPECT_EQ(refusal("flashcards", "miss"), (RefusalState{"blob_missing", 0, 0}));
  EXPECT_EQ(refusal("flashcards", "late"), (RefusalState{"rejected_by_rule", 0, 0}));
  // The retry time is still NULL rather than 0, so the reset touches refused rows only.
  EXPECT_EQ(refusal("flashcards", "fine"), (RefusalState{std::nullopt, std::nullopt, 0}));

  // The same version again writes nothing, a new one resets again.
  refuse("flashcards", "late", "rejected_by_rule", t0);
  build(1004002);
  EXPECT_EQ(refusal("flashcards", "late"), (RefusalState{"rejected_by_rule", t0 + 120'000, 1}));
  build(1005000);
  EXPECT_EQ(refusal("flashcards", "late"), (RefusalState{"rejected_by_rule", 0, 0}));
  EXPECT_EQ(state(key_refusal_build), 1005000);
}

}  // namespace
