// What one push records of the backend's answer: accepted rows take their hash, refused ones
// their reason and retry time, rows whose blobs could not go wait or travel without them, merged
// rows come back as pulled rows, and a reply this engine cannot read records nothing.
#include "sync/push_fixture.h"

#include <atomic>
#include <thread>

using namespace telv;
using namespace telv::sync;
using telv::testing::reply;

namespace {

// The tests set the fake's answer through scripts or hooks, push, and then read what was recorded
// in the rows, the sync state and the known blobs. Scripts and hooks are separate: a script
// replaces the reply for a path, while hooks shape the reply the fake makes itself.
class PushResultTest : public test::PushTest {
 protected:
  // A deck card naming one picture of the deck, with that picture on disk and known locally.
  std::string card_with_picture(const std::string& id, const std::string& bytes, bool file_on_disk = true) {
    const std::string name = "d1/" + id + ".png";
    const std::string sha = syncformat::sha256_hex(std::string_view(bytes));
    if (file_on_disk) {
      const auto path = picture_file_path(pictures_dir(), "deck", name);
      EXPECT_TRUE(path && write_picture_file(*path, key_, common::as_bytes(bytes)));
    }
    // The reference is stored under the same store and path as the file and with the hash of the
    // original bytes, so a later edit on disk no longer matches it.
    auto r = call([&](store::Connection& c) {
      return store::write_job([&](store::Connection& w) {
        return store::file_ref_upsert(w, "deck", name, sha, static_cast<std::int64_t>(bytes.size()), false);
      })(c);
    });
    EXPECT_TRUE(r.has_value());
    put("flashcards", id, Json{{"id", id}, {"deckId", "d1"}, {"front", "see " + name}});
    return sha;
  }
  std::filesystem::path pictures_dir() { return dir_.path() / "pictures"; }
  // The reader must use the folder and key that card_with_picture writes with. A test has to call
  // this before pushing if pictures are to be uploaded from disk.
  void read_pictures() { ctx_->pictures = PictureReader(AccountPictureStore{pictures_dir(), key_}); }
  std::int64_t known(const std::string& sha) {
    return number("SELECT count(*) FROM premium_known_blobs WHERE sha = '" + sha + "'");
  }

  common::Key32 key_ = test::picture_test_key(41);
};

TEST_F(PushResultTest, ABlobMissingRowForgetsItsBlobsAndIsRetriedAtOnceTwice) {
  put("flashcards", "c1", R"({"id":"c1","deckId":"d1"})");
  const std::string sha = card_with_picture("c2", "picture of c2");
  put("flashcards", "c3", R"({"id":"c3","deckId":"d1"})");
  // The blob is marked as known beforehand so that the check below can see the rejection remove
  // it.
  exec("INSERT INTO premium_known_blobs (sha) VALUES ('" + sha + "')");
  hooks([](auto& h) { h.reject[{"flashcards", "c2"}] = "blob_missing"; });

  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent(), (std::vector<std::string>{"flashcards/c1 flashcards/c2 flashcards/c3"}));
  // One rejected row doesn't affect its neighbours in the same request: c1 and c3 are still
  // recorded as pushed.
  EXPECT_EQ(stats_.pushed, 2u);
  EXPECT_EQ(refusal("flashcards", "c2"), "blob_missing +0 1");
  EXPECT_EQ(known(sha), 0);
  // The local file reference goes along with the known blob, so neither record keeps vouching for
  // a blob the backend says it lacks.
  EXPECT_EQ(test::file_ref_row(db_, "deck", "d1/c2.png"), "none");
  EXPECT_FALSE(fake_rows().contains({"flashcards", "c2"}));
  expect_pushed_rows_on_fake();

  // Due at once, alone: at once again, then the back-off.
  for (const char* want : {"blob_missing +0 2", "blob_missing +480000 3"}) {
    fake_.clear_log();
    ASSERT_EQ(push(), "ok");
    EXPECT_EQ(sent(), (std::vector<std::string>{"flashcards/c2"}));
    EXPECT_EQ(refusal("flashcards", "c2"), want);
  }
  fake_.clear_log();
  // The fixed clock hasn't moved, so the row isn't due and no request is made.
  ASSERT_EQ(push(), "ok");
  EXPECT_TRUE(sent().empty());

  // Any other reason waits by the back-off; acceptance clears everything.
  clock_.advance(480'000);
  hooks([](auto& h) { h.reject[{"flashcards", "c2"}] = "quota_rows"; });
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(refusal("flashcards", "c2"), "quota_rows +960000 4");
  clock_.advance(960'000);
  hooks([](auto& h) { h.reject.clear(); });
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(refusal("flashcards", "c2"), "- null 0");
  expect_pushed_rows_on_fake();
  EXPECT_TRUE(fake_rows().contains({"flashcards", "c2"}));
}

TEST_F(PushResultTest, RowsWhoseBlobsCouldNotGoWaitOrTravelWithout) {
  read_pictures();
  const std::string put_prefix = "/storage/v1/object/upload/sign/telv-sync-blobs/";
  const struct Case {
    std::string name;
    std::string script_path;  // empty: no script; "PUT" stands for the storage address
    telv::testing::ScriptedReply scripted;
    bool picture_changed = false;
    bool text = false;  // the row's blob is a long text instead of a picture
    std::string want_push;
    bool picture_sent = false;
    std::string want_refusal;
  } cases[] = {
      {"uploaded", "", {}, false, false, "ok", true, "- null 0"},
      {"storage refuses", "PUT", reply(403, "denied"), false, false, "ok", false, "pictures_later +60000 0"},
      {"quota", "/v1/premium-blobs-upload", reply(429, R"({"error":"quota_exceeded"})"), false, false, "ok", false,
       "pictures_later +3600000 0"},
      {"type refused for good", "/v1/premium-blobs-upload", reply(400, R"({"error":"unsupported_content_type"})"), false,
       false, "ok", false, "- null 0"},
      {"changed on disk", "", {}, true, false, "ok", false, "pictures_later +60000 0"},
      {"text refused", "PUT", reply(403, "denied"), false, true, "ok", false, "blob_upload +120000 1"},
      {"storage down", "PUT", reply(503, "down"), false, false, "http 503 code=blob_put_failed", false, "- null 0"},
      {"other 429", "/v1/premium-blobs-upload", reply(429, R"({"error":"slow_down"})"), false, false, "http 429 code=slow_down",
       false, "- null 0"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = "p" + std::to_string(n++);
    // These scripts have no use count, so one left over from an earlier case would answer for this
    // one too.
    fake_.clear_scripts();
    fake_.clear_log();
    stats_ = {};
    const std::string bytes = "picture bytes of " + id;
    std::string sha;
    if (c.text) {
      // 70,000 bytes is over the 65,536 limit for inline text. The letter depends on the case,
      // here 'g' as n is already 6, so the blob can't be one that an earlier case left behind.
      const std::string long_text(70'000, static_cast<char>('a' + n));
      sha = syncformat::sha256_hex(std::string_view(long_text));
      put("flashcards", id, Json{{"id", id}, {"deckId", "d1"}, {"back", long_text}});
    } else {
      sha = card_with_picture(id, bytes);
    }
    if (c.picture_changed) {
      const auto path = picture_file_path(pictures_dir(), "deck", "d1/" + id + ".png");
      // The file is rewritten after its hash was recorded. The push must notice the mismatch and
      // not upload the new bytes under the old hash.
      ASSERT_TRUE(write_picture_file(*path, key_, common::as_bytes(std::string("edited since"))));
    }
    if (c.script_path == "PUT") {
      // The storage address ends in the blob's hash, so the script can only be set once the
      // content is known.
      fake_.script(put_prefix + sha, c.scripted);
    } else if (!c.script_path.empty()) {
      fake_.script(c.script_path, c.scripted);
    }
    const std::int64_t before = state("premium_pushed_seq");

    EXPECT_EQ(push(), c.want_push);
    EXPECT_EQ(refusal("flashcards", id), c.want_refusal);
    // A failure of the service as a whole, such as 503 or a 429 without quota_exceeded, ends the
    // push before any row is sent. The window stays where it was and the row gets no refusal.
    if (c.want_push != "ok") {
      EXPECT_TRUE(sent().empty());
      EXPECT_EQ(state("premium_pushed_seq"), before);
      // The row waits for the next pass: drop it so the cases stay apart.
      exec("DELETE FROM rows WHERE id = '" + id + "'");
      continue;
    }
    // A row can travel without its picture but not without its text. A refused text therefore
    // holds the row back as blob_upload with one attempt, while a refused picture leaves the row
    // accepted with at most a later retry and no attempt counted.
    const bool refused = c.want_refusal.starts_with("blob_upload");
    // Exactly one request also shows that rows of earlier cases stay out: their retry times lie
    // ahead of the fixed clock.
    EXPECT_EQ(sent().size(), refused ? 0u : 1u);
    const Json held = fake_data("flashcards", id);
    EXPECT_EQ(held.is_null(), refused);
    EXPECT_EQ(held.contains("_files"), c.picture_sent) << held.dump().substr(0, 200);
    if (c.picture_sent) EXPECT_EQ(fake_.sync_blob(user(), sha), bytes);
    // A blob becomes known only after its upload went through. Marking it earlier would make later
    // pushes skip the upload.
    EXPECT_EQ(known(sha), c.picture_sent ? 1 : 0);
    expect_pushed_rows_on_fake();
  }
}

TEST_F(PushResultTest, MergedRowsApplyInsteadOfThePushedHash) {
  put("bookmarks", "b1", R"({"id":"b1","note":"mine","updatedAt":1000})");
  const Json theirs{{"id", "b1"}, {"note", "theirs"}, {"updatedAt", 2000}};
  const Json other{{"id", "b9"}, {"note", "from elsewhere"}, {"updatedAt", 3000}};
  hooks([&](auto& h) {
    // b1 was in this push and b9 was not. Both must be applied, and b1 must end with the hash of
    // their version, not of the one just sent.
    h.extra_merged = {Json{{"kind", "bookmarks"}, {"id", "b1"}, {"data", theirs}, {"seq", 40}},
                      Json{{"kind", "bookmarks"}, {"id", "b9"}, {"data", other}, {"seq", 41}}};
    // A shortened merged list means more rows are waiting, which the push passes on as pull_again.
    h.merged_truncated = true;
  });
  ASSERT_EQ(push(), "ok");
  // Only the row that was sent counts as pushed; the merged b9 doesn't.
  EXPECT_EQ(stats_.pushed, 1u);
  EXPECT_TRUE(stats_.pull_again);
  const auto b1 = row("bookmarks", "b1");
  ASSERT_TRUE(b1);
  EXPECT_EQ(b1->data, theirs);
  EXPECT_EQ(b1->premium_hash, syncformat::wire_hash(theirs));
  const auto b9 = row("bookmarks", "b9");
  ASSERT_TRUE(b9);
  EXPECT_EQ(b9->data, other);
  EXPECT_EQ(b9->premium_hash, syncformat::wire_hash(other));
  // Applied as pulled: not pushed back.
  fake_.clear_log();
  ASSERT_EQ(push(), "ok");
  EXPECT_TRUE(sent().empty());
}

TEST_F(PushResultTest, TheCursorMovesOnlyFromWhereTheRequestSawIt) {
  set_state("premium_pull_seq", 5);
  put("bookmarks", "b1", R"({"id":"b1"})");
  hooks([](auto& h) { h.reply_members = Json{{"cursor", 57}}; });
  ASSERT_EQ(push(), "ok");
  // The request carries the stored cursor, 5. It is still 5 when the reply arrives, so the reply's
  // 57 is taken.
  EXPECT_EQ(Json::parse(fake_.requests_to(push_path)[0].body)["cursor"], 5);
  EXPECT_EQ(state("premium_pull_seq"), 57);

  // A pull moved the cursor while the push was under way: it stays where the pull left it.
  put("bookmarks", "b2", R"({"id":"b2"})");
  telv::testing::ScriptedReply slow = reply(200, R"({"cursor":99})");
  // The delay keeps the reply back long enough for the other thread to move the cursor first.
  slow.delay = std::chrono::milliseconds(400);
  fake_.script(std::string(push_path), slow, 1);
  // The log must be cleared before the thread starts, or the first push's request would end its
  // wait too early.
  fake_.clear_log();
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    while (fake_.requests_to(push_path).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    // This request went out with 57. The stored cursor is 60 when the reply comes, so the two
    // differ and the reply's 99 is dropped.
    set_state("premium_pull_seq", 60);
    moved = true;
  });
  // EXPECT and not ASSERT: returning here would destroy a thread that hasn't been joined, which
  // ends the whole process.
  EXPECT_EQ(push(), "ok");
  mover.join();
  ASSERT_TRUE(moved);
  EXPECT_EQ(state("premium_pull_seq"), 60);
}

TEST_F(PushResultTest, AFailedBatchKeepsTheEarlierOnesAndTheWindow) {
  put_many("flashcards", 1001, "c", [](int i) { return Json{{"id", "c" + std::to_string(i)}, {"deckId", "d1"}}; });
  // The key counts requests from 0, so the second of the three planned batches gets status 500 and
  // the third is never sent.
  hooks([](auto& h) { h.fail_push[1] = 500; });
  EXPECT_EQ(push(), "http 500 code=scripted_failure");
  EXPECT_EQ(sent_sizes(), (std::vector<std::size_t>{500, 500}));
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL"), 500);
  // Hashes are saved batch by batch, but the window moves only at the end. The next push looks at
  // all 1001 rows again, skips the 500 whose hash matches and sends 501 as 500 and 1.
  EXPECT_EQ(state("premium_pushed_seq"), 0);
  EXPECT_EQ(state("premium_baseline"), 0);
  expect_pushed_rows_on_fake();

  fake_.clear_log();
  ASSERT_EQ(push(), "ok");
  EXPECT_EQ(sent_sizes(), (std::vector<std::size_t>{500, 1}));
  EXPECT_EQ(fake_rows().size(), 1001u);
  EXPECT_EQ(state("premium_pushed_seq"), state("local_seq"));
}

TEST_F(PushResultTest, RepliesThatDoNotReadRecordNothing) {
  put_many("bookmarks", 3, "b", [](int i) { return Json{{"id", "b" + std::to_string(i)}}; });
  // The body itself is valid JSON, so only the broken connection can make this reply unreadable.
  telv::testing::ScriptedReply dropped = reply(200, R"({"rejected":[],"merged":[]})");
  dropped.drop = true;
  const struct {
    std::string name;
    telv::testing::ScriptedReply scripted;
  } bad[] = {
      {"a proxy's page", reply(200, "<html><body>Welcome to the hotel network</body></html>", "text/html")},
      {"cut off", dropped},
      {"too deep", reply(200, std::string(100'000, '[') + std::string(100'000, ']'))},
      {"a key twice", reply(200, R"({"rejected":[],"rejected":[{"index":0,"reason":"x"}]})")},
      {"an array", reply(200, "[]")},
      {"a number", reply(200, "7")},
      {"null", reply(200, "null")},
  };
  for (const auto& c : bad) {
    fake_.clear_scripts();
    fake_.script(std::string(push_path), c.scripted, 1);
    EXPECT_EQ(push(), "bad_reply") << c.name;
    // Neither a hash nor a refusal may be recorded, which also leaves the same three rows to be
    // sent in the next case.
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL OR refused_reason IS NOT NULL"), 0)
        << c.name;
    EXPECT_EQ(state("premium_pushed_seq"), 0) << c.name;
    EXPECT_EQ(stats_.pushed, 0u) << c.name;
  }

  // Nothing at all, by any successful status: every row was taken.
  for (const int status : {200, 204}) {
    // Both the hashes and the window have to be reset, or the second status would find nothing to
    // send and its script would go unused.
    exec("UPDATE rows SET premium_hash = NULL");
    set_state("premium_pushed_seq", 0);
    fake_.script(std::string(push_path), reply(status, "", "application/json"), 1);
    // An empty body counts as full acceptance, unlike the literal null above, which is a bad
    // reply.
    EXPECT_EQ(push(), "ok") << status;
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NOT NULL"), 3) << status;
  }
}

TEST_F(PushResultTest, MalformedMembersOfAReplyAreIgnored) {
  const struct {
    std::string name;
    Json members;
  } cases[] = {
      {"rejections without index or reason",
       Json::parse(R"({"rejected":[{"index":"1","reason":"x"},{"index":1},{"index":1.5,"reason":"y"},)"
                   R"({"reason":"z"},"junk",{"index":1,"reason":7}]})")},
      {"rejections outside the batch", Json::parse(R"({"rejected":[{"index":3,"reason":"x"},{"index":-1,"reason":"x"}]})")},
      {"rejected not a list", Json::parse(R"({"rejected":{"index":1,"reason":"x"}})")},
      {"merged rows that do not decode",
       Json::parse(R"({"merged":[{"kind":"nope","id":"b1","data":{}},5,{"kind":"bookmarks","id":7,"data":{}},)"
                   R"({"kind":"bookmarks","id":"b1","data":"text"}]})")},
      {"merged_truncated as text", Json::parse(R"({"merged_truncated":"true"})")},
      {"cursor as text", Json::parse(R"({"cursor":"57"})")},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string prefix = "r" + std::to_string(n++) + "-";
    // Three new rows per case give a batch with indexes 0 to 2. The malformed rejections name
    // index 1, a real row, so reading "1" or 1.5 loosely would show up as a refusal, and index 3
    // lies just past the end.
    put_many("bookmarks", 3, prefix, [&](int i) { return Json{{"id", prefix + std::to_string(i)}}; });
    set_state("premium_pull_seq", 5);
    hooks([&](auto& h) { h.reply_members = c.members; });
    fake_.clear_log();
    // The counters add up across pushes, so they are cleared to make the 3 below belong to this
    // case.
    stats_ = {};
    ASSERT_EQ(push(), "ok");
    EXPECT_EQ(stats_.pushed, 3u);
    EXPECT_FALSE(stats_.pull_again);
    EXPECT_EQ(state("premium_pull_seq"), 5);
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE refused_reason IS NOT NULL"), 0);
    EXPECT_EQ(number("SELECT count(*) FROM rows WHERE premium_hash IS NULL"), 0);
    // One merged entry names a valid kind and this id but has text as its data; accepting it would
    // create the row.
    EXPECT_FALSE(row("bookmarks", "b1"));
    expect_pushed_rows_on_fake();
  }
}

}  // namespace
