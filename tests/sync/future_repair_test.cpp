// Times ahead of the backend's clock are set back to the present, each rewrite pushed with a new
// local sequence; documents that do not read are left alone.
#include "sync/db_fixture.h"
#include "sync/future_repair.h"

using namespace telv;
using namespace telv::sync;

namespace {

constexpr std::int64_t kNow = 1'700'000'000'500;
constexpr std::int64_t kRepair = 1'700'000'000'000;
constexpr std::int64_t kDay = 86'400'000;

class FutureRepairTest : public test::SyncDbTest {
 protected:
  static std::string unreadable() {
    return R"({"updatedAt":99999999999999,"deep":)" + std::string(600, '[') + std::string(600, ']') + "}";
  }
  std::int64_t repair() {
    auto r = call([](store::Connection& c) { return repair_future_times_job(c, kNow); });
    EXPECT_TRUE(r.has_value()) << (r ? "" : store::describe(r.error()));
    return r ? *r : -1;
  }
};

TEST_F(FutureRepairTest, FutureTimesMoveToTheRepairTimeOnce) {
  struct Case {
    const char* id;
    std::string doc;
    std::string want;  // empty: left as it was
  };
  const std::string n = std::to_string(kRepair);
  const Case cases[] = {
      {"late", R"({"id":"late","updatedAt":1700000061000,"front":"x"})", R"({"id":"late","updatedAt":)" + n + R"(,"front":"x"})"},
      {"limit", R"({"id":"limit","updatedAt":1700000060500})", ""},
      {"fsrs",
       R"({"fsrsCardId":1,"lastReview":)" + std::to_string(kNow + 2 * kDay) + R"(,"due":)" + std::to_string(kNow + 5 * kDay) + "}",
       R"({"fsrsCardId":1,"lastReview":)" + n + R"(,"due":)" + std::to_string(kRepair + 3 * kDay) + "}"},
      {"nofsrs",
       R"({"lastReview":)" + std::to_string(kNow + 2 * kDay) + R"(,"due":)" + std::to_string(kNow + 5 * kDay) + "}",
       R"({"lastReview":)" + n + R"(,"due":)" + std::to_string(kNow + 5 * kDay) + "}"},
      {"text-past", R"({"updatedAt":"2020-01-01T00:00:00Z"})", ""},
      {"text-future", R"({"deletedAt":"2099-01-01T00:00:00.000Z","clearedAt":5})", R"({"deletedAt":)" + n + R"(,"clearedAt":5})"},
      {"odd", R"({"updatedAt":"soon","lastShownAt":true,"due":99999999999999})", ""},
  };
  std::map<std::string, std::int64_t> seq;
  for (const auto& c : cases) seq[c.id] = put("flashcards", c.id, c.doc);
  // JSON to the database, but deeper than this program reads: found by the statement, rewritten
  // by nothing, and no stop for the others.
  exec("INSERT INTO rows (kind, id, data, local_seq) VALUES ('flashcards', 'broken', '" + unreadable() + "', 1)");

  int changed = 0;
  for (const auto& c : cases) changed += c.want.empty() ? 0 : 1;
  EXPECT_EQ(repair(), changed);
  std::set<std::int64_t> new_seqs;
  for (const auto& c : cases) {
    const auto r = row("flashcards", c.id);
    ASSERT_TRUE(r) << c.id;
    if (c.want.empty()) {
      EXPECT_EQ(r->data.dump(), nlohmann::ordered_json::parse(c.doc).dump()) << c.id;
      EXPECT_EQ(r->local_seq, seq[c.id]) << c.id;
    } else {
      EXPECT_EQ(r->data.dump(), c.want) << c.id;
      EXPECT_GT(r->local_seq, seq["odd"]) << c.id;
      new_seqs.insert(r->local_seq);
    }
  }
  EXPECT_EQ(new_seqs.size(), static_cast<std::size_t>(changed));
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE id = 'broken' AND local_seq = 1"), 1);
  EXPECT_EQ(repair(), 0);  // nothing left in the future
}

TEST_F(FutureRepairTest, SettingsRowAndVersionsAreRepairedInOneRewrite) {
  const std::string future = std::to_string(kNow + kDay);
  const std::int64_t before = put("userSettings", "1",
                                  R"({"row":{"dailyGoal":20,"progressResetAt":)" + future + R"(,"updatedAt":5},)"
                                  R"("versions":[{"fieldName":"dailyGoal","updatedAt":)" + future + R"(},)"
                                  R"({"fieldName":"x","updatedAt":7},"junk"]})");
  EXPECT_EQ(repair(), 1);
  const auto r = row("userSettings", "1");
  ASSERT_TRUE(r);
  const std::string n = std::to_string(kRepair);
  EXPECT_EQ(r->data.dump(), R"({"row":{"dailyGoal":20,"progressResetAt":)" + n + R"(,"updatedAt":5},)"
                            R"("versions":[{"fieldName":"dailyGoal","updatedAt":)" + n + R"(},)"
                            R"({"fieldName":"x","updatedAt":7},"junk"]})");
  EXPECT_EQ(r->local_seq, before + 1);

  // A settings document whose only future time sits in a version entry is rewritten as well; one
  // that does not parse is skipped.
  put("userSettings", "2", R"({"row":[],"versions":[{"updatedAt":)" + future + "}]}");
  exec("INSERT INTO rows (kind, id, data, local_seq) VALUES ('userSettings', '3', '" + unreadable() + "', 1)");
  EXPECT_EQ(repair(), 1);
}

TEST(ClampFutureTimes, OnlyListedFieldsCount) {
  const std::string_view fields[] = {"updatedAt"};
  syncformat::Json card = syncformat::Json::parse(R"({"lastReview":9000,"due":9500,"fsrsCardId":"c","updatedAt":1})");
  // `lastReview` is not listed: `due` moves with it, but that alone is no change.
  EXPECT_FALSE(clamp_future_times(card, fields, 5000, 4000));
  EXPECT_EQ(card.dump(), R"({"lastReview":9000,"due":4500,"fsrsCardId":"c","updatedAt":1})");
  syncformat::Json not_object = syncformat::Json::array({1});
  EXPECT_FALSE(clamp_future_times(not_object, fields, 0, 0));
}

}  // namespace
