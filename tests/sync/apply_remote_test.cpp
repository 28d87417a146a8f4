// Pulled rows meeting the store: which of the three writes each merge outcome takes, the settings
// document's normalised form and its progress reset, and what a failure leaves.
#include "sync/apply_remote.h"
#include "sync/db_fixture.h"
#include "syncformat/blob_refs.h"
#include "syncformat/canonical_json.h"

using namespace telv;
using namespace telv::sync;
using syncformat::Json;

namespace {

// 2024-05-01 08:00 UTC, two hours before the 10:00 timestamp in the settings test. A fixed value
// lets the reset limits be checked to the millisecond.
constexpr std::int64_t now_ms = 1'714'550'400'000;

// Calls apply_remote_rows directly with documents already in hand, so each test controls the
// stored copy, the pulled version, its hash and the current time.
class ApplyRemoteTest : public test::SyncDbTest {
 protected:
  common::Result<void, store::StoreError> apply(std::vector<PulledRow> rows, std::int64_t now = now_ms) {
    return call([&](store::Connection& c) {
      // write_job supplies the transaction that apply_remote_rows itself does not end: when the
      // callback returns an error, the rows written before it are gone.
      return store::write_job([&](store::Connection& w) { return apply_remote_rows(w, rows, now); })(c);
    });
  }
  static PulledRow pulled(std::string kind, std::string id, Json data, std::string hash = "") {
    // Must come before the return, which moves data away. Tests that check the stored hash pass a
    // short marker instead, so that it shows which pulled row it came from.
    if (hash.empty()) hash = syncformat::wire_hash(data);
    return PulledRow{std::move(kind), std::move(id), std::move(data), 0, std::move(hash)};
  }
  std::string data_of(const std::string& kind, const std::string& id) {
    auto r = row(kind, id);
    // The canonical string lets a whole document be compared as text; "none" means there is no
    // such row.
    return r ? syncformat::canonical_json_string(r->data) : "none";
  }
  std::string hash_of(const std::string& kind, const std::string& id) {
    auto r = row(kind, id);
    // "none" stands for a missing row as well as for a row without a hash.
    return r && r->premium_hash ? *r->premium_hash : "none";
  }
  static Json settings(Json row, Json versions = Json::array()) { return Json{{"row", row}, {"versions", versions}}; }
};

TEST_F(ApplyRemoteTest, EachMergeOutcomeTakesItsWrite) {
  // A newer local bookmark wins: the stored row is the result, still to be pushed.
  put("bookmarks", "q1", Json::parse(R"({"questionId":"q1","updatedAt":2000,"note":"mine"})"));
  // An equal copy with refusal bookkeeping from an earlier push.
  const Json same = Json::parse(R"({"questionId":"q2","updatedAt":1000})");
  // The sequence number is kept because an equal pulled version must leave it unchanged.
  const std::int64_t same_seq = put("bookmarks", "q2", same);
  exec("UPDATE rows SET refused_reason = 'too_large', refusal_retry_at = 99, attempts = 3 WHERE id = 'q2'");
  // An older local copy that the backend's version replaces; its refusal stays.
  const std::int64_t old_seq = put("bookmarks", "q3", Json::parse(R"({"questionId":"q3","updatedAt":1})"));
  exec("UPDATE rows SET refused_reason = 'invalid', attempts = 2 WHERE id = 'q3'");
  // None of the four outcomes below makes a new local version, so this counter has to read the
  // same afterwards.
  const std::int64_t seq_before = state("local_seq");

  // In order: the local copy wins, both are equal, the pulled version wins, and no local copy
  // exists.
  ASSERT_TRUE(apply({pulled("bookmarks", "q1", Json::parse(R"({"questionId":"q1","updatedAt":1000})"), "h1"),
                     pulled("bookmarks", "q2", same, "h2"),
                     pulled("bookmarks", "q3", Json::parse(R"({"updatedAt":5,"questionId":"q3"})"), "h3"),
                     pulled("bookmarks", "q4", Json::parse(R"({"updatedAt":7,"questionId":"q4"})"), "h4")}));

  const auto q1 = row("bookmarks", "q1");
  ASSERT_TRUE(q1);
  EXPECT_EQ(q1->data.value("note", ""), "mine");
  EXPECT_EQ(q1->local_seq, 1);
  // The pulled hash is recorded even though the local data won, while local_seq stays above 0 so
  // that the row is still pushed.
  EXPECT_EQ(q1->premium_hash, "h1");

  EXPECT_EQ(row("bookmarks", "q2")->local_seq, same_seq);
  EXPECT_EQ(hash_of("bookmarks", "q2"), "h2");
  // The sum is 0 only if all three refusal fields were cleared. Left as they were set above, they
  // would give 3 + 99 + 1 = 103.
  EXPECT_EQ(number("SELECT attempts + coalesce(refusal_retry_at, 0) + (refused_reason IS NOT NULL) FROM rows WHERE id = 'q2'"), 0);

  // The backend's version as received: member order kept, no new local sequence.
  EXPECT_EQ(number("SELECT local_seq FROM rows WHERE id = 'q3'"), old_seq);
  EXPECT_EQ(number("SELECT attempts FROM rows WHERE id = 'q3'"), 2);
  // Reads the column text itself because the check is about member order: updatedAt has to stay
  // ahead of questionId, as received.
  auto text = call([](store::Connection& c) {
    auto s = c.prepare("SELECT data FROM rows WHERE id = 'q3'");
    // The step has to come first, since a column can be read only once the statement stands on a
    // row.
    EXPECT_TRUE(s && *s->step());
    return s->column_text(0);
  });
  EXPECT_EQ(*text, R"({"updatedAt":5,"questionId":"q3"})");
  EXPECT_EQ(number("SELECT local_seq FROM rows WHERE id = 'q4'"), 0);
  EXPECT_EQ(hash_of("bookmarks", "q4"), "h4");
  EXPECT_EQ(state("local_seq"), seq_before);
}

TEST_F(ApplyRemoteTest, ALocalFieldThePulledVersionLacksIsWrittenForPush) {
  // The two sides hold different fields, each with its own version entry, so neither replaces the
  // other and the merge is their union.
  put("userSettings", "1", settings(Json{{"dailyGoal", 5}}, Json::parse(R"([{"fieldName":"dailyGoal","updatedAt":9}])")));
  const std::int64_t seq_before = state("local_seq");
  ASSERT_TRUE(apply({pulled("userSettings", "1",
                            settings(Json{{"theme", "dark"}}, Json::parse(R"([{"fieldName":"theme","updatedAt":9}])")),
                            "hp")}));
  const auto stored = row("userSettings", "1");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->data["row"]["dailyGoal"], 5);
  EXPECT_EQ(stored->data["row"]["theme"], "dark");
  // The union differs from what the backend sent, so it takes the next local sequence number and
  // will be pushed. The hash still names the pulled version.
  EXPECT_EQ(stored->local_seq, seq_before + 1);
  EXPECT_EQ(stored->premium_hash, "hp");
}

TEST_F(ApplyRemoteTest, OneKeyTwiceIsOneWriteWithTheLaterHash) {
  // The second entry is also the newer one, 3000 against 1000. Neither comes from this device, so
  // merging them takes no local sequence number.
  ASSERT_TRUE(apply({pulled("bookmarks", "q1", Json::parse(R"({"questionId":"q1","updatedAt":1000,"v":1})"), "early"),
                     pulled("bookmarks", "q1", Json::parse(R"({"questionId":"q1","updatedAt":3000,"v":2})"), "late")}));
  EXPECT_EQ(data_of("bookmarks", "q1"), R"({"questionId":"q1","updatedAt":3000,"v":2})");
  EXPECT_EQ(hash_of("bookmarks", "q1"), "late");
  EXPECT_EQ(number("SELECT count(*) FROM rows"), 1);
  EXPECT_EQ(state("local_seq"), 0);
}

TEST_F(ApplyRemoteTest, SettingsLandInTheOneDocumentNormalised) {
  // Pulled under the id "7" but stored under "1". Two members must not survive, activeExamId and
  // avatarLocalPath, and one version time is written as text instead of milliseconds.
  const Json doc = settings(Json{{"id", "7"}, {"dailyGoal", 30}, {"activeExamId", "e1"}, {"avatarLocalPath", "/x"}},
                            Json::parse(R"([{"fieldName":"dailyGoal","updatedAt":"2024-05-01T10:00:00Z"},
                                           {"fieldName":"activeExamId","updatedAt":5}])"));
  ASSERT_TRUE(apply({pulled("userSettings", "7", doc, "hs")}));
  EXPECT_FALSE(row("userSettings", "7"));
  const auto stored = row("userSettings", "1");
  ASSERT_TRUE(stored);
  // Normalising changed the document, yet it does not count as a local edit: nothing is to be
  // pushed.
  EXPECT_EQ(stored->local_seq, 0);
  EXPECT_EQ(stored->premium_hash, "hs");
  EXPECT_FALSE(stored->data["row"].contains("activeExamId"));
  EXPECT_FALSE(stored->data["row"].contains("avatarLocalPath"));
  EXPECT_EQ(stored->data["row"]["dailyGoal"], 30);
  // The version entry of the dropped field goes with it, and 10:00 UTC on that day becomes
  // 1,714,557,600 seconds, times 1000.
  EXPECT_EQ(stored->data["versions"], Json::parse(R"([{"fieldName":"dailyGoal","updatedAt":1714557600000}])"));
}

TEST_F(ApplyRemoteTest, AResetFarAheadIsDroppedAndOneDayAheadKept) {
  struct Case {
    std::int64_t ahead;
    bool kept;
  };
  // One day is 86,400,000 ms and the limit is inclusive: exactly that far ahead is kept, one
  // millisecond more is dropped.
  for (const Case c : {Case{86'400'001, false}, Case{86'400'000, true}}) {
    // Without this the second case would merge with the document stored by the first.
    exec("DELETE FROM rows");
    const Json doc = settings(Json{{"dailyGoal", 10}, {"progressResetAt", now_ms + c.ahead}});
    ASSERT_TRUE(apply({pulled("userSettings", "1", doc)}));
    const auto stored = row("userSettings", "1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->data["row"].contains("progressResetAt"), c.kept) << c.ahead;
    // Only the reset is dropped; the rest of the same document is still applied.
    EXPECT_EQ(stored->data["row"]["dailyGoal"], 10);
  }
}

TEST_F(ApplyRemoteTest, ALaterResetPrunesHistoryAndPulledHistoryBeforeItStaysOut) {
  const std::int64_t old_reset = now_ms - 50'000;
  const std::int64_t new_reset = now_ms - 10'000;
  // The stored reset has version 1 and the pulled one below version 2, so the pulled one wins the
  // merge.
  put("userSettings", "1", settings(Json{{"progressResetAt", old_reset}},
                                    Json::array({Json{{"fieldName", "progressResetAt"}, {"updatedAt", 1}}})));
  put("sessions", "before", Json{{"id", "before"}, {"startedAt", new_reset - 1}, {"updatedAt", 1}});
  put("sessions", "after", Json{{"id", "after"}, {"startedAt", new_reset + 1}, {"updatedAt", 1}});
  // Answered at the very moment of the reset, which still counts as before it: this row is pruned.
  put("sessionAnswers", "a-before", Json{{"id", "a-before"}, {"answeredAt", new_reset}});
  put("dailyActivityLedger", "l-before", Json{{"date", "2024-04-01"}, {"deviceId", "d"}, {"epoch", old_reset}});
  // A ledger is judged by its epoch, and one whose epoch equals the new reset belongs to the time
  // after it and stays.
  put("dailyActivityLedger", "l-after", Json{{"date", "2024-05-01"}, {"deviceId", "d"}, {"epoch", new_reset}});
  put("bookmarks", "q1", Json{{"questionId", "q1"}, {"updatedAt", 1}});
  // A session whose document is an array has no startedAt to compare. It must neither break the
  // pruning nor be removed by it.
  exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('sessions', 'odd', '[1]', 1)");

  const Json later = settings(Json{{"progressResetAt", new_reset}},
                              Json::array({Json{{"fieldName", "progressResetAt"}, {"updatedAt", 2}}}));
  // The first session stands ahead of the settings in the list and is still kept out, so the new
  // reset governs the whole call whatever the order. Its startedAt equals the reset; the last one,
  // 5 ms later, stays.
  ASSERT_TRUE(apply({pulled("sessions", "pulled-at", Json{{"id", "pulled-at"}, {"startedAt", new_reset}, {"updatedAt", 1}}),
                     pulled("userSettings", "1", later),
                     pulled("sessions", "pulled-after", Json{{"id", "pulled-after"}, {"startedAt", new_reset + 5}})}));
  auto ids = [&] {
    auto r = call([](store::Connection& c) -> common::Result<std::string, store::StoreError> {
      auto s = c.prepare("SELECT id FROM rows WHERE kind <> 'userSettings' ORDER BY id");
      if (!s) return common::fail(s.error());
      std::string out;
      while (TELV_TRY(s->step())) out += TELV_TRY(s->column_text(0)) + " ";
      return out;
    });
    // A failed query gives "?" so that it cannot pass for an empty table.
    return r ? *r : "?";
  };
  // Gone are "before", "a-before" and "l-before", and "pulled-at" never got in. The bookmark is
  // not history and is untouched by a reset.
  EXPECT_EQ(ids(), "after l-after odd pulled-after q1 ");

  // The same reset again, or an earlier one, deletes nothing; the stored reset still keeps old
  // pulled sessions out when no settings come along.
  put("sessions", "before", Json{{"id", "before"}, {"startedAt", new_reset - 1}, {"updatedAt", 1}});
  // Its version, 3, is newer than the stored 2 although the reset time it carries is older.
  // Winning by version must not start another pruning.
  const Json earlier = settings(Json{{"progressResetAt", old_reset}},
                                Json::array({Json{{"fieldName", "progressResetAt"}, {"updatedAt", 3}}}));
  ASSERT_TRUE(apply({pulled("userSettings", "1", later)}));
  ASSERT_TRUE(apply({pulled("userSettings", "1", earlier)}));
  EXPECT_TRUE(row("sessions", "before"));
  exec("DELETE FROM rows WHERE id = 'before'");
  // Started at 5, long before either reset, so the result does not depend on which of the two is
  // stored by now.
  ASSERT_TRUE(apply({pulled("sessions", "late-arrival", Json{{"id", "late-arrival"}, {"startedAt", 5}})}));
  EXPECT_FALSE(row("sessions", "late-arrival"));
}

TEST_F(ApplyRemoteTest, AFailureLeavesTheCallersTransactionToRollBack) {
  put("dailyActivityLedger", "l1", Json{{"date", "2024-05-01"}, {"deviceId", "d"}, {"epoch", 0}});
  std::vector<PulledRow> rows;
  // These four stand ahead of the row that fails, so there are finished writes to lose when the
  // error comes.
  for (int i = 0; i < 4; ++i) {
    rows.push_back(pulled("bookmarks", "q" + std::to_string(i), Json{{"questionId", "q" + std::to_string(i)}}));
  }
  // Another ledger under the same id: the two do not share a key and cannot merge.
  rows.push_back(pulled("dailyActivityLedger", "l1", Json{{"date", "2024-05-02"}, {"deviceId", "d"}, {"epoch", 0}}));
  const auto r = apply(rows);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, store::StoreError::Kind::Merge);
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE kind = 'bookmarks'"), 0);

  // Inside one transaction the first four were written before the failure.
  auto inside = call([&](store::Connection& c) -> common::Result<std::int64_t, store::StoreError> {
    // The test holds the transaction itself here, in place of write_job, so that it can look at
    // the rows between the failure and the end of the transaction.
    auto guard = TELV_TRY(store::TransactionGuard::begin(c, store::TransactionGuard::Mode::Immediate));
    EXPECT_FALSE(apply_remote_rows(c, rows, now_ms));
    // Counted while the guard is still alive, so the uncommitted writes are visible.
    return store::query_int64(c, "SELECT count(*) FROM rows WHERE kind = 'bookmarks'");
  });
  ASSERT_TRUE(inside);
  EXPECT_EQ(*inside, 4);
}

TEST_F(ApplyRemoteTest, AnEmptyListWritesNothing) {
  ASSERT_TRUE(apply({}));
  EXPECT_EQ(number("SELECT count(*) FROM rows"), 0);
  EXPECT_EQ(state("local_seq"), 0);
}

}  // namespace
