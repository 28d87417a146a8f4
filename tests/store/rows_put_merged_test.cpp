#include "store/account_db.h"
#include "store/db_call.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "store_fixture.h"

#include <gtest/gtest.h>

using namespace telv;
using namespace telv::store;
using namespace telv::store::testing;
using nlohmann::ordered_json;

namespace {

using VoidResult = common::Result<void, StoreError>;

class RowsPutMerged : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = open_account_db_thread(dir_.path() / "telv.db", test_key(5));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<AccountDb>(std::move(*opened));
  }

  VoidResult put(std::string kind, std::string id, const char* doc) {
    return db_call_blocking(db_, write_job([kind, id, d = ordered_json::parse(doc)](Connection& c) {
                              return rows_put_merged(c, kind, id, d);
                            }));
  }

  std::int64_t local_seq() {
    auto v = db_call_blocking(db_, [](Connection& c) {
      return query_int64(c, "SELECT coalesce((SELECT value FROM sync_state WHERE key = 'local_seq'), 0)");
    });
    EXPECT_TRUE(v.has_value());
    return v.value_or(-1);
  }

  // The stored text and local_seq of one row.
  std::pair<std::string, std::int64_t> stored(std::string kind, std::string id) {
    auto v = db_call_blocking(db_, [kind, id](Connection& c) -> common::Result<std::pair<std::string, std::int64_t>, StoreError> {
      auto s = c.prepare("SELECT data, local_seq FROM rows WHERE kind = ?1 AND id = ?2");
      if (!s) return common::fail(s.error());
      s->bind(1, std::string_view(kind));
      s->bind(2, std::string_view(id));
      auto has = s->step();
      if (!has) return common::fail(has.error());
      if (!*has) return std::pair<std::string, std::int64_t>{"", -1};
      auto data = s->column_text(0);
      if (!data) return common::fail(data.error());
      auto seq = s->column_int64(1);
      if (!seq) return common::fail(seq.error());
      return std::pair{std::move(*data), *seq};
    });
    EXPECT_TRUE(v.has_value());
    return v.value_or(std::pair<std::string, std::int64_t>{"", -1});
  }

  TempDir dir_;
  std::shared_ptr<AccountDb> db_;
};

}  // namespace

TEST_F(RowsPutMerged, WritesOnlyWhenTheCanonicalTextChanges) {
  ASSERT_TRUE(put("bookmarks", "q1", R"({"questionId":"q1","updatedAt":2000,"on":true})"));
  EXPECT_EQ(local_seq(), 1);
  EXPECT_EQ(stored("bookmarks", "q1"), (std::pair<std::string, std::int64_t>{R"({"questionId":"q1","updatedAt":2000,"on":true})", 1}));

  // The same document, then with its keys reordered: nothing written.
  ASSERT_TRUE(put("bookmarks", "q1", R"({"questionId":"q1","updatedAt":2000,"on":true})"));
  ASSERT_TRUE(put("bookmarks", "q1", R"({"on":true,"updatedAt":2000,"questionId":"q1"})"));
  EXPECT_EQ(local_seq(), 1);

  // An older version whose members the stored copy all has loses and changes nothing.
  ASSERT_TRUE(put("bookmarks", "q1", R"({"questionId":"q1","updatedAt":1000,"on":false})"));
  EXPECT_EQ(stored("bookmarks", "q1").second, 1);
  EXPECT_EQ(local_seq(), 1);

  // A newer version wins and keeps the stored copy's extra members.
  ASSERT_TRUE(put("bookmarks", "q1", R"({"questionId":"q1","updatedAt":3000,"on":false,"note":"x"})"));
  ASSERT_TRUE(put("bookmarks", "q1", R"({"questionId":"q1","updatedAt":1500,"tag":"old"})"));
  EXPECT_EQ(stored("bookmarks", "q1"),
            (std::pair<std::string, std::int64_t>{R"({"questionId":"q1","updatedAt":3000,"on":false,"note":"x","tag":"old"})", 3}));
  EXPECT_EQ(local_seq(), 3);
}

TEST_F(RowsPutMerged, AMergeThatOnlyReordersMembersWritesNothing) {
  // The settings rule rebuilds its document as {"row", "versions"}; the stored copy has the
  // other order, and the same content.
  const char* shuffled = R"({"versions":[],"row":{"theme":"dark"}})";
  ASSERT_TRUE(put("userSettings", "s", shuffled));
  ASSERT_EQ(local_seq(), 1);
  ASSERT_TRUE(put("userSettings", "s", shuffled));
  EXPECT_EQ(local_seq(), 1);
  EXPECT_EQ(stored("userSettings", "s"), (std::pair<std::string, std::int64_t>{shuffled, 1}));
}

TEST_F(RowsPutMerged, StoredNonObjectIsReplacedWithoutMerge) {
  ASSERT_TRUE(db_call_blocking(db_, write_job([](Connection& c) {
    return c.exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('sessions', 'a', '[1,2]', 0), ('sessions', 'n', '42', 0)");
  })));
  ASSERT_TRUE(put("sessions", "a", R"({"id":"a","updatedAt":1})"));
  ASSERT_TRUE(put("sessions", "n", R"({"id":"n"})"));
  EXPECT_EQ(stored("sessions", "a"), (std::pair<std::string, std::int64_t>{R"({"id":"a","updatedAt":1})", 1}));
  EXPECT_EQ(stored("sessions", "n"), (std::pair<std::string, std::int64_t>{R"({"id":"n"})", 2}));
}

TEST_F(RowsPutMerged, FailuresWriteNothing) {
  // Stored text that is not JSON (SQLite's JSON5 reader lets it into the table).
  ASSERT_TRUE(db_call_blocking(db_, write_job([](Connection& c) {
    return c.exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('bookmarks', 'bad', '{v:1,}', 7)");
  })));
  const auto bad = put("bookmarks", "bad", R"({"questionId":"bad","updatedAt":1})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Json);
  EXPECT_EQ(stored("bookmarks", "bad"), (std::pair<std::string, std::int64_t>{"{v:1,}", 7}));

  // A merge that fails: two ledger documents that do not share their key.
  ASSERT_TRUE(put("dailyActivityLedger", "d", R"({"date":"2024-05-01","deviceId":"d1","questionCount":1})"));
  const auto clash = put("dailyActivityLedger", "d", R"({"date":"2024-05-02","deviceId":"d1","questionCount":5})");
  ASSERT_FALSE(clash.has_value());
  EXPECT_EQ(clash.error().kind, StoreError::Kind::Merge);
  EXPECT_EQ(clash.error().message,
            "mergeRow(dailyActivityLedger): rows do not share a key (Bad state: Too many elements)");
  EXPECT_EQ(stored("dailyActivityLedger", "d").first, R"({"date":"2024-05-01","deviceId":"d1","questionCount":1})");
  EXPECT_EQ(local_seq(), 1);

  // The same ledger row with higher counters merges by maximum.
  ASSERT_TRUE(put("dailyActivityLedger", "d", R"({"date":"2024-05-01","deviceId":"d1","questionCount":4,"studyMs":10})"));
  EXPECT_EQ(stored("dailyActivityLedger", "d").first,
            R"({"date":"2024-05-01","deviceId":"d1","questionCount":4,"correctCount":0,"sessionCount":0,"durationMs":0,"studyMs":10})");
  EXPECT_EQ(local_seq(), 2);
}

TEST_F(RowsPutMerged, NestingPastTheReadersLimitIsAFailureNotACrash) {
  // A shallow ink document whose strokes text holds one stroke nested 100,000 deep: storing it
  // is fine, and every later merge of that surface fails clearly instead of killing the process.
  const std::size_t depth = 100'000;
  const std::string strokes =
      R"([{"i":"deep","pts":)" + std::string(depth, '[') + std::string(depth, ']') + "}]";
  ordered_json ink = {{"updatedAt", "2024-01-01T00:00:00.000Z"}, {"strokesJson", strokes}};
  ASSERT_TRUE(db_call_blocking(db_, write_job([ink](Connection& c) { return rows_put_merged(c, "handoutInk", "s1", ink); })));
  const auto before = stored("handoutInk", "s1");
  for (int round = 0; round < 2; ++round) {
    const auto merged = put("handoutInk", "s1", R"({"updatedAt":"2024-01-02T00:00:00.000Z","strokesJson":"[{\"i\":\"b\"}]"})");
    ASSERT_FALSE(merged.has_value());
    EXPECT_EQ(merged.error().kind, StoreError::Kind::Merge);
    EXPECT_EQ(merged.error().message, "mergeRow(handoutInk): strokesJson: nested deeper than 512 levels");
  }
  EXPECT_EQ(stored("handoutInk", "s1"), before);

  // A document built deeper than the limit is refused before it is written.
  ordered_json doc = 1;
  for (std::size_t i = 0; i < depth; ++i) {
    ordered_json outer = ordered_json::array();
    outer.push_back(std::move(doc));  // moves only: a copy recurses
    doc = std::move(outer);
  }
  ordered_json wrapper = ordered_json::object();
  wrapper["x"] = std::move(doc);
  auto shared = std::make_shared<ordered_json>(std::move(wrapper));
  const auto refused = db_call_blocking(db_, write_job([shared](Connection& c) -> common::Result<void, StoreError> {
    auto r = rows_put(c, "sessions", "built", *shared);
    if (!r) return common::fail(r.error());
    return {};
  }));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind, StoreError::Kind::Json);
  EXPECT_EQ(stored("sessions", "built").second, -1);
}
