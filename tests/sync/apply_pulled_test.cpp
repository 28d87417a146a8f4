// Pulled rows applied in batches against a real account database: the per-row fallback when a
// batch fails, what hostile rows from other devices cost (their own row only), the picture files
// a row names, and long texts downloaded from their blobs on the fake backend over HTTPS.
#include "sync/pull_fixture.h"

#include "syncformat/canonical_json.h"

using namespace telv;
using namespace telv::sync;

namespace {

// Adds the two kinds of bookmark the tests work with: a plain one to pull, and a stored copy whose
// merge has to fail because its text cannot be read.
class ApplyPulledTest : public test::PullTest {
 public:
  static Json bookmark(const std::string& id) { return Json{{"questionId", id}, {"updatedAt", 1000}}; }
  // SQLite reads it (the table's generated column needs that), this program's reader does not:
  // nested past the depth any document of ours may have.
  void store_unreadable(const std::string& kind, const std::string& id) {
    // The brackets balance, so the text is well-formed JSON and its depth is the sole obstacle:
    // 600 arrays inside one object make 601 levels.
    const std::string deep = "{\"a\":" + std::string(600, '[') + std::string(600, ']') + "}";
    // Written by SQL because the text must reach the table unparsed. No premium_hash is given, so
    // a count of non-null hashes leaves this row out. Kind and id are spliced in as they stand and
    // must hold no single quote.
    exec("INSERT INTO rows(kind, id, data, local_seq) VALUES ('" + kind + "', '" + id + "', '" + deep + "', 1)");
  }
};

TEST_F(ApplyPulledTest, OneBadRowGoesMissingAndTheOthersApplyOneByOne) {
  struct Case {
    std::string name;
    std::function<void(ApplyPulledTest&)> prepare;
    std::vector<std::string> ids;  // bookmarks pulled, in order
    // Entries read kind/id:attempts, sorted by kind and id rather than in the order pulled.
    std::string want_missing;
    std::int64_t want_applied;
    // Among these cases the probe is set when more than one row was pulled and none applied: two
    // failures out of two set it, one out of one and one out of three do not.
    bool want_probe;
  };
  const Case cases[] = {
      {"stored copy not JSON", [](ApplyPulledTest& t) { t.store_unreadable("bookmarks", "bad"); }, {"a", "bad", "b"},
       "bookmarks/bad:1", 2, false},
      {"two failing in two", [](ApplyPulledTest& t) {
         t.store_unreadable("bookmarks", "bad");
         t.store_unreadable("bookmarks", "worse");
       },
       {"bad", "worse"}, "bookmarks/bad:1 bookmarks/worse:1", 0, true},
      {"one failing alone", [](ApplyPulledTest& t) { t.store_unreadable("bookmarks", "bad"); }, {"bad"},
       "bookmarks/bad:1", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database and reuse the id "bad", so rows, attempt counts and the probe
    // from one case must be gone before the next.
    exec("DELETE FROM rows; DELETE FROM premium_missing_rows; DELETE FROM sync_state");
    c.prepare(*this);
    std::vector<WireRow> rows;
    for (const auto& id : c.ids) rows.push_back(wire("bookmarks", id, bookmark(id)));
    // The retry time is taken from the clock somewhere inside apply, so it can only be bracketed.
    // With before = 1,000 and after = 1,200, a first failure's retry_at must lie between 61,000
    // and 61,200, one minute on.
    const std::int64_t before = common::system_clock().now_millis();
    ASSERT_TRUE(apply(std::move(rows)));
    const std::int64_t after = common::system_clock().now_millis();
    EXPECT_EQ(missing(), c.want_missing);
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL"), c.want_applied);
    EXPECT_EQ(state("premium_probe") != 0, c.want_probe);
    EXPECT_GE(number("SELECT min(retry_at) FROM premium_missing_rows"), before + 60'000);
    EXPECT_LE(number("SELECT max(retry_at) FROM premium_missing_rows"), after + 60'000);
  }
}

TEST_F(ApplyPulledTest, HostileRowsFromAnotherDeviceCostOnlyThemselves) {
  // Local copies that the hostile versions must merge with.
  put("handoutInk", "ink1", Json{{"handoutId", "h"}, {"surfaceId", "s"}, {"strokesJson", "[]"}, {"updatedAt", 1}});
  put("userSettings", "1", Json::parse(R"({"row":{"dailyGoal":5},"versions":[{"fieldName":"dailyGoal","updatedAt":1}]})"));
  put("dailyActivityLedger", "l1", Json{{"date", "2024-05-01"}, {"deviceId", "d"}, {"epoch", 0}});
  put("bookmarks", "huge", Json{{"questionId", "huge"}, {"updatedAt", 5}});
  // A row taken from a pull has local_seq 0, so this makes the local copies look as if nothing in
  // them waits to be pushed.
  exec("UPDATE rows SET local_seq = 0");

  // This nesting travels inside a string member, so the row around it stays shallow and the depth
  // shows only when the strokes themselves are parsed.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  // Four hostile rows and a plain one: strokes nested 100,000 deep, a version entry whose
  // fieldName is a number, a ledger with another date under the same id, and a timestamp of 1e300,
  // far past what a 64-bit integer holds. The last is odd but still mergeable: it beats the local
  // 5 and is stored.
  std::vector<WireRow> rows{
      wire("handoutInk", "ink1", Json{{"handoutId", "h"}, {"surfaceId", "s"}, {"strokesJson", deep}, {"updatedAt", 2}}),
      wire("userSettings", "1",
           Json::parse(R"({"row":{"dailyGoal":9},"versions":[{"fieldName":12,"updatedAt":2}]})")),
      wire("dailyActivityLedger", "l1", Json{{"date", "2024-05-02"}, {"deviceId", "d"}, {"epoch", 0}}),
      wire("bookmarks", "huge", Json{{"questionId", "huge"}, {"updatedAt", 1e300}}),
      wire("bookmarks", "plain", bookmark("plain")),
  };
  ASSERT_TRUE(apply(std::move(rows)));
  EXPECT_EQ(missing(), "dailyActivityLedger/l1:1 handoutInk/ink1:1 userSettings/1:1");
  // A row that fails to merge leaves the local copy as it was, here and for the settings below.
  EXPECT_EQ(row("handoutInk", "ink1")->data["strokesJson"], "[]");
  EXPECT_EQ(row("userSettings", "1")->data["row"]["dailyGoal"], 5);
  EXPECT_EQ(row("bookmarks", "huge")->data["updatedAt"], 1e300);
  EXPECT_TRUE(row("bookmarks", "plain"));
  EXPECT_EQ(state("premium_probe"), 0);
}

TEST_F(ApplyPulledTest, PictureFilesOfTheRowsOwnerAreRegistered) {
  const std::string sha_own(64, 'a'), sha_other(64, 'b'), sha_avatar(64, 'c');
  // The path d1/p.png begins with the card's own deckId, d2/q.png with another deck's. Only the
  // first may end up in premium_file_refs, although _files names both.
  Json card{{"id", "c1"},
            {"deckId", "d1"},
            {"front", "see d1/p.png"},
            {"_files", Json{{"d2/q.png", syncformat::blob_ref(sha_other)}, {"d1/p.png", syncformat::blob_ref(sha_own)}}}};
  const Json settings = Json{{"row", Json{{"dailyGoal", 3}, {"avatarSha", syncformat::blob_ref(sha_avatar)}}},
                             {"versions", Json::array()}};
  // The avatar is a picture, not a text: nothing is downloaded for it.
  ASSERT_TRUE(apply({wire("flashcards", "c1", card), wire("userSettings", "1", settings)}));
  // The return type is spelled out because the error and the string would not deduce to one type.
  auto refs = call([](store::Connection& c) -> common::Result<std::string, store::StoreError> {
    auto s = c.prepare("SELECT store, path, sha, size, pending FROM premium_file_refs ORDER BY path");
    if (!s) return common::fail(s.error());
    std::string out;
    while (TELV_TRY(s->step())) {
      out += TELV_TRY(s->column_text(0)) + " " + TELV_TRY(s->column_text(1)) + " " + TELV_TRY(s->column_text(2)) + " " +
             std::to_string(TELV_TRY(s->column_int64(3))) + " " + std::to_string(TELV_TRY(s->column_int64(4))) + ";";
    }
    return out;
  });
  ASSERT_TRUE(refs);
  // Size 0 and pending 1: the reference is recorded while the picture itself has yet to be
  // fetched.
  EXPECT_EQ(*refs, "deck d1/p.png " + sha_own + " 0 1;");
  const auto stored = row("flashcards", "c1");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->data.contains("_files"));
  // The hash covers the card as pulled, _files included, although the stored document no longer
  // has that member. Hashing the stored form would give a different value.
  EXPECT_EQ(stored->premium_hash, syncformat::wire_hash(card));
  EXPECT_EQ(row("userSettings", "1")->data["row"]["avatarSha"], sha_avatar);
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-download").empty());
}

TEST_F(ApplyPulledTest, LongTextsComeBackFromTheirBlobs) {
  const std::string text(70'000, 'x');
  const std::string sha = fake_.sync_put_blob(user(), text);
  // Nine bytes, two of them not valid UTF-8. Each of the two comes back as one U+FFFD, so the text
  // stays usable.
  const std::string broken = fake_.sync_put_blob(user(), std::string("ok \xff\xfe end", 9));
  const std::string absent = syncformat::sha256_hex(std::string_view("never uploaded"));
  const Json twice{{"id", "m1"}, {"note", syncformat::blob_ref(sha)}, {"snapshot", syncformat::blob_ref(sha)},
                   {"color", syncformat::blob_ref(broken)}};
  // The first text downloads before the absent one is met, and still counts for the batch.
  const Json gap{{"id", "m2"}, {"a", syncformat::blob_ref(broken)}, {"b", syncformat::blob_ref(absent)}};
  ASSERT_TRUE(apply({wire("handoutMarks", "m1", twice), wire("handoutMarks", "m2", gap), wire("bookmarks", "b", bookmark("b"))}));

  // Five references but three downloads, one for each distinct digest: m1 names the long text
  // twice, and the broken text is shared by m1 and m2.
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), 3u);
  const auto m1 = row("handoutMarks", "m1");
  ASSERT_TRUE(m1);
  EXPECT_EQ(m1->data["note"], text);
  EXPECT_EQ(m1->data["snapshot"], text);
  EXPECT_EQ(m1->data["color"], "ok \uFFFD\uFFFD end");
  EXPECT_EQ(m1->premium_hash, syncformat::wire_hash(twice));
  // Putting texts in place of references is no local change, so nothing is left to push.
  EXPECT_EQ(m1->local_seq, 0);
  EXPECT_FALSE(row("handoutMarks", "m2"));
  EXPECT_TRUE(row("bookmarks", "b"));
  EXPECT_EQ(missing(), "handoutMarks/m2:1");
}

TEST_F(ApplyPulledTest, ABatchEndsOnceItsTextsPassTheLimit) {
  struct Case {
    // The first two texts make 16,777,216 bytes. A third of 8,388,608 brings the sum to exactly
    // 25,165,824, which is still within the limit, so the fourth row reuses the text: 3 downloads.
    // One byte more ends the batch after the third row, and the fourth downloads it again: 4.
    std::size_t third;      // bytes of the third row's text; the first two hold 8,388,608 each
    std::size_t downloads;  // a fourth row names the third row's text again
  };
  for (const Case c : {Case{8'388'609, 4}, Case{8'388'608, 3}}) {
    SCOPED_TRACE(c.third);
    exec("DELETE FROM rows");
    // The first two texts are the same in both cases and the second case counts them again, so
    // downloaded texts do not carry over from one apply to the next.
    fake_.clear_log();
    std::vector<WireRow> rows;
    std::string third_sha;
    for (int i = 0; i < 3; ++i) {
      // A different letter for each row gives three distinct digests; equal texts would be
      // downloaded once and upset the count.
      const std::string sha = fake_.sync_put_blob(user(), std::string(i == 2 ? c.third : 8'388'608, char('a' + i)));
      if (i == 2) third_sha = sha;
      rows.push_back(wire("handoutMarks", "m" + std::to_string(i), Json{{"id", "m"}, {"note", syncformat::blob_ref(sha)}}));
    }
    rows.push_back(wire("handoutMarks", "m3", Json{{"id", "m3"}, {"note", syncformat::blob_ref(third_sha)}}));
    ASSERT_TRUE(apply(std::move(rows)));
    EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-download").size(), c.downloads);
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE kind = 'handoutMarks'"), 4);
    // The text is plain ASCII, so SQLite's length in characters equals the size in bytes.
    EXPECT_EQ(number("SELECT length(json_extract(data, '$.note')) FROM rows WHERE id = 'm3'"),
              static_cast<std::int64_t>(c.third));
  }
}

TEST_F(ApplyPulledTest, AppliedRowsAreNoLongerMissingAndAnEmptyListRecordsNothing) {
  // Two rows with different attempt counts show that the empty call leaves both alone, and that
  // applying "a" removes its own entry without touching the one for "z".
  exec("INSERT INTO premium_missing_rows(kind, id, attempts, retry_at) VALUES ('bookmarks', 'a', 3, 0), ('bookmarks', 'z', 1, 0)");
  ASSERT_TRUE(apply({}));
  EXPECT_EQ(missing(), "bookmarks/a:3 bookmarks/z:1");
  ASSERT_TRUE(apply({wire("bookmarks", "a", bookmark("a"))}));
  EXPECT_EQ(missing(), "bookmarks/z:1");
}

}  // namespace
