// Which local rows the push step sends, in what order and in which requests: the window of
// changes since the last push, due refusals, a full push once per epoch, rows the backend holds
// or must not get, the size limits, and long texts cut out as blobs.
#include "sync/push_fixture.h"

using namespace telv;
using namespace telv::sync;
using telv::testing::reply;

namespace {

// Each test stores rows, runs one push and compares the fake's request log with the rows table.
// The log grows across pushes, so a test that pushes twice clears it in between to see the second
// push alone.
class PushSelectTest : public test::PushTest {};

Json card(int i) { return Json{{"id", "c" + std::to_string(i)}, {"deckId", "d1"}, {"front", fmt::format("front {}", i)}}; }

TEST_F(PushSelectTest, ChangedRowsGoOnceInRequestsOf500) {
  // The 501 rows are one more than a request holds, which forces a second request with a single
  // row.
  put_many("flashcards", 501, "c", card);
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent_sizes(), (std::vector<std::size_t>{500, 1}));
  EXPECT_EQ(stats_.pushed, 501u);
  EXPECT_EQ(fake_rows().size(), 501u);
  expect_pushed_rows_on_fake();
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NULL"), 0);
  // The pushed sequence catches up with the local one only when the whole push is through, and the
  // baseline takes the epoch given to push(), here 1.
  EXPECT_EQ(state("premium_pushed_seq"), state("local_seq"));
  EXPECT_EQ(state("premium_baseline"), 1);

  // Nothing changed since: nothing is sent, and the window still closes at the local sequence.
  fake_.clear_log();
  ASSERT_EQ(push(), "ok");
  EXPECT_TRUE(sent().empty());
  // The document changes but the row id stays c7. The request names the row by that id, not by the
  // c1007 inside the document.
  put("flashcards", "c7", card(1007));
  fake_.clear_log();
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{"flashcards/c7"}));
  EXPECT_EQ(state("premium_pushed_seq"), state("local_seq"));
}

TEST_F(PushSelectTest, KindOrderDueRefusalsAndRowsThatStayHome) {
  // Pushed long ago and refused since: one due now though unchanged, one due only later.
  put("bookmarks", "old", R"({"id":"old","questionId":"q1"})");
  put("sessions", "later", R"({"id":"later"})");
  // Closing the window here and setting the baseline to the current epoch rules out both a window
  // match and a full push, so only a due refusal can bring these two rows back.
  set_state("premium_pushed_seq", state("local_seq"));
  set_state("premium_baseline", 1);
  // A retry time equal to now already counts as due, while now + 1 does not. The fixed clock makes
  // this one millisecond exact.
  exec("UPDATE rows SET refused_reason = 'busy', refusal_retry_at = " + std::to_string(now()) +
       ", attempts = 1 WHERE id = 'old'");
  exec("UPDATE rows SET refused_reason = 'busy', refusal_retry_at = " + std::to_string(now() + 1) +
       ", attempts = 1 WHERE id = 'later'");

  // Stored first but sent last: the order of kinds comes before the order of changes.
  put("flashcards", "f1", card(1));
  put("userSettings", "1", R"({"row":{"dailyGoal":5},"versions":[]})");
  // Only a device id that starts with "web-" keeps its row at home. The two rows below, "web" and
  // "xweb-1", are near misses that must still go.
  put("dailyActivityLedger", "l-web1", R"({"deviceId":"web-1","day":"2026-12-01"})");
  put("dailyActivityLedger", "l-web", R"({"deviceId":"web","day":"2026-12-01"})");
  put("dailyActivityLedger", "l-xweb", R"({"deviceId":"xweb-1","day":"2026-12-01"})");
  put("notSynced", "n1", R"({"id":"n1"})");
  // The backend already holds this one's wire form.
  put("bookmarks", "same", R"({"id":"same","questionId":"q2"})");
  exec("UPDATE rows SET premium_hash = '" + syncformat::wire_hash(Json::parse(R"({"id":"same","questionId":"q2"})")) +
       "' WHERE id = 'same'");
  // Changed and due at once: sent once, at the place of its change.
  put("sessions", "s1", R"({"id":"s1","score":3})");
  exec("UPDATE rows SET refused_reason = 'busy', refusal_retry_at = 0, attempts = 2 WHERE id = 's1'");
  // Stored after s1 and sent after it, though s0 sorts first: within a kind, changed rows go in
  // the order of their changes.
  put("sessions", "s0", R"({"id":"s0"})");

  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "userSettings/1 dailyActivityLedger/l-web dailyActivityLedger/l-xweb bookmarks/old sessions/s1 "
                        "sessions/s0 flashcards/f1"}));
  EXPECT_EQ(refusal("bookmarks", "old"), "- null 0");
  EXPECT_EQ(refusal("sessions", "s1"), "- null 0");
  EXPECT_EQ(refusal("sessions", "later"), "busy +1 1");
  // The fake never received this row, so its absence shows that the matching hash alone kept it
  // from being sent.
  EXPECT_FALSE(fake_rows().contains({"bookmarks", "same"}));
  EXPECT_FALSE(fake_rows().contains({"dailyActivityLedger", "l-web1"}));
}

TEST_F(PushSelectTest, AnEpochChangePushesEveryRowOnceThenTheWindowAgain) {
  // b is stored before a, but the full push below sends a first: a full push orders the rows of a
  // kind by id, unlike the window.
  put("flashcards", "b", card(2));
  put("flashcards", "a", card(1));
  put("bookmarks", "z", R"({"id":"z"})");
  ASSERT_EQ(push(), "ok");
  ASSERT_EQ(state("premium_baseline"), 1);

  fake_.sync_bump_epoch(user(), true);
  // The local state has to move to epoch 2 along with the fake, and the push is then given the
  // same number.
  auto reset = call([](store::Connection& c) { return reset_sync_state(c, 2); });
  ASSERT_TRUE(reset.has_value());
  fake_.clear_log();
  ASSERT_EQ(push(SyncPushMode::on, 2), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{"bookmarks/z flashcards/a flashcards/b"}));
  // The baseline now equals the epoch, which is why the next push goes back to the window and
  // finds nothing.
  EXPECT_EQ(state("premium_baseline"), 2);
  EXPECT_EQ(fake_rows().size(), 3u);

  fake_.clear_log();
  ASSERT_EQ(push(SyncPushMode::on, 2), "ok");
  EXPECT_TRUE(sent().empty());
}

TEST_F(PushSelectTest, RequestsTooLargeAreHalvedFirstHalfFirst) {
  put_many("flashcards", 5, "c", card);
  // The script answers the first two requests with 413. All 5 rows fail, then the first half of 5
  // / 2 = 2 rows fails and is split into c0 and c1. The remaining 3 rows go only after that half
  // is finished.
  fake_.script(std::string(push_path), reply(413, R"({"error":"payload_too_large"})"), 2);
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{
                        "flashcards/c0 flashcards/c1 flashcards/c2 flashcards/c3 flashcards/c4",
                        "flashcards/c0 flashcards/c1", "flashcards/c0", "flashcards/c1",
                        "flashcards/c2 flashcards/c3 flashcards/c4"}));
  EXPECT_EQ(stats_.pushed, 5u);
  EXPECT_EQ(fake_rows().size(), 5u);
}

TEST_F(PushSelectTest, ARowTooLargeAloneIsRefusedAndTheOthersGo) {
  put_many("flashcards", 5, "c", [](int i) {
    Json doc = card(i);
    // 40,000 bytes is over the body limit set below but under the 65,536 at which a text becomes a
    // blob, so it stays in the request.
    if (i == 2) doc["back"] = std::string(40'000, 'x');
    return doc;
  });
  hooks([](auto& h) { h.push_body_limit = 20'000; });
  ASSERT_EQ(push(), "ok");
  // All 5 are too large, c0 and c1 pass, c2 to c4 are too large, c2 alone is too large, and c3 and
  // c4 pass.
  EXPECT_EQ(sent_sizes(), (std::vector<std::size_t>{5, 2, 3, 1, 2}));
  EXPECT_EQ(refusal("flashcards", "c2"), "too_large null 1");
  EXPECT_EQ(stats_.pushed, 4u);
  EXPECT_EQ(fake_rows().size(), 4u);
  // A refused row doesn't hold the window open, otherwise it would be sent again by every push.
  EXPECT_EQ(state("premium_pushed_seq"), state("local_seq"));

  // Without a retry time it waits for its next change.
  fake_.clear_log();
  ASSERT_EQ(push(), "ok");
  EXPECT_TRUE(sent().empty());
}

// A document whose canonical text is over the row limit though no text in it is long.
Json bulky(const std::string& id) {
  Json doc{{"id", id}, {"deckId", "d1"}};
  // Seven texts of 60,000 bytes make 420,000 in all, and each is under 65,536, so cutting out
  // blobs can't shrink the row.
  for (int i = 0; i < 7; ++i) doc[fmt::format("part{}", i)] = std::string(60'000, 'p');
  return doc;
}

TEST_F(PushSelectTest, RowsOverTheLimitAreRefusedWithoutARequest) {
  put("flashcards", "big", bulky("big"));
  put("flashcards", "small", card(1));
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{"flashcards/small"}));
  EXPECT_EQ(refusal("flashcards", "big"), "too_large null 1");
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-upload").empty());
}

TEST_F(PushSelectTest, DryRunCountsAndSendsAndWritesNothing) {
  put("flashcards", "big", bulky("big"));
  put("flashcards", "a", card(1));
  put("bookmarks", "b", R"({"id":"b"})");
  fake_.clear_log();
  ASSERT_EQ(push(SyncPushMode::dry_run), "ok");
  // The count includes the big row that a real push would refuse, so it is the number of rows
  // selected, not of rows that would be accepted.
  EXPECT_EQ(stats_.would_push, 3u);
  EXPECT_TRUE(fake_.requests().empty());
  EXPECT_EQ(refusal("flashcards", "big"), "- null 0");
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL"), 0);
  // The two keys must be absent, not just zero.
  EXPECT_EQ(number("SELECT count(*) FROM sync_state WHERE key IN ('premium_pushed_seq', 'premium_baseline')"), 0);
}

TEST(ExternaliseLongStrings, TextsOverTheLimitBecomeOneBlobEach) {
  const std::string exact(65'536, 'e'), over(65'537, 'o'), with_nul = std::string("a") + '\0' + "b";
  std::string long_nul(65'537, 'n');
  long_nul[10] = '\0';  // 65,536 bytes once the NUL is gone: stays inline
  const Json object{{"exact", exact}, {"over", over}, {"twice", over}, {"nul", with_nul}, {"long_nul", long_nul},
                    {"nested", {{"deep", over}}}, {"n", 5}};
  const LongStrings got = externalise_long_strings(object);
  const std::string sha = syncformat::sha256_hex(std::string_view(over));
  // Only members that change are listed, in the order of the object. The text at exactly 65,536
  // bytes, the number and the nested long text are left out, so the function itself doesn't look
  // below the top level.
  std::vector<std::pair<std::string, Json>> want{{"over", syncformat::blob_ref(sha)},
                                                 {"twice", syncformat::blob_ref(sha)},
                                                 {"nul", "ab"},
                                                 {"long_nul", std::string(65'536, 'n')}};
  EXPECT_EQ(got.members, want);
  ASSERT_EQ(got.blobs.size(), 1u);
  EXPECT_EQ(got.blobs[0].sha, sha);
  EXPECT_EQ(got.blobs[0].body, over);
}

TEST_F(PushSelectTest, LongTextsTravelAsBlobsAndTheStoredRowKeepsThem) {
  const std::string exact(65'536, 'e'), over(65'537, 'o');
  const std::string sha = syncformat::sha256_hex(std::string_view(over));
  const Json note{{"id", "m1"}, {"exact", exact}, {"over", over}, {"again", over},
                  {"nul", std::string("a") + '\0' + "b"}};
  put("tutorMessages", "m1", note);
  const std::string avatar = fake_.sync_put_blob(user(), "avatar bytes");
  // The bio sits one level down, inside "row", and is still cut out for this kind. The avatar's
  // blob is put on the fake beforehand, so its hash only has to be turned into a reference.
  put("userSettings", "1", Json{{"row", {{"bio", over}, {"avatarSha", avatar}}}, {"versions", Json::array()}});

  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(stats_.pushed, 2u);
  const Json held = fake_data("tutorMessages", "m1");
  EXPECT_EQ(held, (Json{{"id", "m1"}, {"exact", exact}, {"over", syncformat::blob_ref(sha)},
                        {"again", syncformat::blob_ref(sha)}, {"nul", "ab"}}));
  EXPECT_EQ(fake_data("userSettings", "1")["row"],
            (Json{{"bio", syncformat::blob_ref(sha)}, {"avatarSha", syncformat::blob_ref(avatar)}}));
  const auto uploads = fake_.requests_to("/v1/premium-blobs-upload");
  // Three members in two rows hold the same text, and it is uploaded once.
  ASSERT_EQ(uploads.size(), 1u);
  EXPECT_EQ(Json::parse(uploads[0].body),
            (Json{{"sha256", sha}, {"size_bytes", 65'537}, {"content_type", "text/plain"}}));
  EXPECT_EQ(fake_.sync_blob(user(), sha), over);
  // The blob references and the removed NUL exist only in the wire form. The recorded hash belongs
  // to that form, not to the stored document.
  EXPECT_EQ(row("tutorMessages", "m1")->data, note);
  expect_pushed_rows_on_fake();
}

}  // namespace
