// Blobs of pushed rows reaching the fake backend over HTTPS: known ones never asked about,
// presence asked in chunks, missing ones uploaded through the signed address, and each refusal of
// the upload settled as a permanent failure, a later one, or the end of the push.
#include "sync/blob_upload.h"
#include "sync/picture_fixture.h"
#include "sync/pull_fixture.h"

#include <fmt/format.h>

using namespace telv;
using namespace telv::sync;
using telv::testing::reply;

namespace {

// The sha is computed from the body itself, so a test can hand the same text to the fake and both
// sides agree on its address.
PushBlob text_blob(const std::string& body) { return PushBlob{TextBlob{syncformat::sha256_hex(body), body}}; }

class BlobUploadTest : public test::PullTest {
 protected:
  // "ok" and the failures as "sha-prefix:permanent", or the failure that ended the step.
  std::string ensure(const BlobTable& table) {
    // An ended step is rewrapped as an EngineReply result because that is what outcome() formats,
    // which yields strings such as "http 503 code=blob_put_failed".
    auto r = run(ensure_blobs(table, *ctx_, stats_));
    if (!r) return outcome(common::Result<EngineReply, SyncApiError>(common::fail(r.error())));
    std::string out = "ok";
    // A refused blob does not end the step; it comes back with its permanence flag, so a sha
    // starting 1a2b3c that may be tried later reads "ok 1a2b3c:false".
    for (const auto& [sha, permanent] : *r) out += fmt::format(" {}:{}", sha.substr(0, 6), permanent);
    return out;
  }
  static BlobTable table_of(const std::vector<PushBlob>& blobs) {
    BlobTable t;
    for (const auto& b : blobs) t.emplace(b.sha(), b);
    return t;
  }
  std::int64_t known(const std::string& sha) {
    return number("SELECT count(*) FROM premium_known_blobs WHERE sha = '" + sha + "'");
  }
  // Counting by method rather than by path means that a put to an unexpected address is noticed
  // too. The count covers what was logged since the last clear_log().
  std::size_t puts() {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.method == "PUT";
    return n;
  }
};

TEST_F(BlobUploadTest, KnownBlobsAreSkippedAndPresenceIsAskedInChunks) {
  std::vector<PushBlob> blobs;
  // 1201 blobs make two full chunks of 500 and a remainder of 201. The fake holds each body
  // beforehand, so presence alone settles them.
  for (int i = 0; i < 1201; ++i) {
    blobs.push_back(text_blob(fmt::format("long text {}", i)));
    fake_.sync_put_blob(user(), fmt::format("long text {}", i));
  }
  // The fake never receives this body. Were the local record ignored, the blob would be asked
  // about, found missing and uploaded, breaking the checks below.
  const PushBlob already = text_blob("known already");
  exec("INSERT INTO premium_known_blobs (sha) VALUES ('" + already.sha() + "')");
  blobs.push_back(already);

  EXPECT_EQ(ensure(table_of(blobs)), "ok");
  const auto asked = fake_.requests_to("/v1/premium-blobs-has");
  ASSERT_EQ(asked.size(), 3u);
  std::vector<std::size_t> sizes;
  // The set and the running total work together: 1201 shas asked and 1201 distinct ones means that
  // no chunk repeats a sha from another.
  std::set<std::string> each;
  std::size_t total = 0;
  for (const auto& r : asked) {
    const Json shas = Json::parse(r.body)["sha256s"];
    sizes.push_back(shas.size());
    for (const auto& s : shas) each.insert(s.get<std::string>());
    total += shas.size();
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 201}));
  EXPECT_EQ(total, 1201u);
  EXPECT_EQ(each.size(), 1201u);
  EXPECT_FALSE(each.contains(already.sha()));
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-upload").empty());
  // The 1201 found present were recorded locally and join the one row inserted by hand.
  EXPECT_EQ(number("SELECT count(*) FROM premium_known_blobs"), 1202);

  // Everything is known now: a second pass asks nothing.
  fake_.clear_log();
  EXPECT_EQ(ensure(table_of(blobs)), "ok");
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(BlobUploadTest, PresenceRepliesOfEveryShape) {
  const PushBlob a = text_blob("alpha"), b = text_blob("beta");
  // This sha belongs to no blob in the table, so it shows what happens to an answer nobody asked
  // for.
  const std::string stranger = syncformat::sha256_hex(std::string_view("held, never asked"));
  // In the first reply the strings in the array count and 5 and null are skipped, so only b is
  // uploaded. In the others there is no usable "present" array, which reads as nothing held: both
  // blobs are uploaded and the step still succeeds.
  const struct {
    std::string body;
    std::size_t uploads;
  } cases[] = {
      {R"({"present":[")" + a.sha() + R"(",5,null,")" + stranger + R"("]})", 1},
      {R"({"present":{"x":")" + a.sha() + R"("}})", 2},
      {R"({"held":[")" + a.sha() + R"("]})", 2},
      {R"([")" + a.sha() + R"("])", 2},
      {"<html>busy</html>", 2},
  };
  for (const auto& c : cases) {
    // Blobs remembered from the previous case would be skipped without a presence request, so the
    // scripted reply would go unused.
    exec("DELETE FROM premium_known_blobs");
    fake_.clear_log();
    fake_.script("/v1/premium-blobs-has", reply(200, c.body), 1);
    EXPECT_EQ(ensure(table_of({a, b})), "ok") << c.body;
    // Upload requests are counted, not puts: the fake may hold a blob from an earlier case and
    // then needs no second put.
    EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-upload").size(), c.uploads) << c.body;
    EXPECT_EQ(known(a.sha()), 1) << c.body;
    EXPECT_EQ(known(b.sha()), 1) << c.body;
    // The one case expecting a single upload is also the one whose reply lists the stranger, which
    // is remembered although it was not asked about.
    EXPECT_EQ(known(stranger), c.uploads == 1 ? 1 : 0) << c.body;
  }
}

TEST_F(BlobUploadTest, TextBlobIsUploadedConfirmedAndRemembered) {
  // Non-ASCII text makes the byte length differ from the number of characters; the size_bytes
  // expected below is the UTF-8 byte count.
  const PushBlob text = text_blob("Zusammenfassung: Ölförderung, 日本語のノート");
  EXPECT_EQ(ensure(table_of({text})), "ok");
  EXPECT_EQ(fake_.sync_blob(user(), text.sha()), std::get<TextBlob>(text.blob).body);
  const auto asked = fake_.requests_to("/v1/premium-blobs-upload");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Json::parse(asked[0].body),
            (Json{{"sha256", text.sha()},
                  {"size_bytes", std::get<TextBlob>(text.blob).body.size()},
                  {"content_type", "text/plain"}}));
  // The storage address gets the reply's own headers and none of the backend's.
  const auto put = fake_.requests_to(telv::testing::FakeBackend::sync_blob_upload_path(text.sha()));
  ASSERT_EQ(put.size(), 1u);
  EXPECT_EQ(put[0].header("x-upsert"), "true");
  EXPECT_EQ(put[0].header("content-type"), "text/plain");
  EXPECT_FALSE(put[0].header("authorization"));
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-confirm").size(), 1u);
  EXPECT_EQ(known(text.sha()), 1);

  // Held already though not known here: the server says so and nothing is put again.
  exec("DELETE FROM premium_known_blobs");
  fake_.clear_log();
  // The presence reply denies a blob the fake does hold, which forces the client on to the upload
  // request. That answer has to be enough to remember the blob, with neither put nor confirm.
  fake_.script("/v1/premium-blobs-has", reply(200, R"({"present":[]})"), 1);
  EXPECT_EQ(ensure(table_of({text})), "ok");
  EXPECT_EQ(fake_.requests_to("/v1/premium-blobs-upload").size(), 1u);
  EXPECT_EQ(puts(), 0u);
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-confirm").empty());
  EXPECT_EQ(known(text.sha()), 1);
}

TEST_F(BlobUploadTest, UploadRefusalsSettleTheBlobOrEndThePush) {
  const PushBlob text = text_blob("a text too long for its row");
  const std::string sha6 = text.sha().substr(0, 6);
  const std::string put_path = telv::testing::FakeBackend::sync_blob_upload_path(text.sha());
  // The address is a usable HTTPS one on the fake, so in the last step of this test only the
  // header can be at fault.
  const std::string https_url = fake_.origin() + put_path + "?user=u&token=t";
  const std::string upload = "/v1/premium-blobs-upload";
  // The wanted string tells three outcomes apart: ":true" settles the blob for good, ":false"
  // leaves it for a later push, and a bare error ends the step. Status alone does not decide: a
  // 400 is permanent for unsupported_content_type but ends the step for invalid_body, and a 429
  // raises the quota flag for quota_exceeded and too_many_blobs, yet ends the step for slow_down.
  const struct {
    std::string path;
    telv::testing::ScriptedReply scripted;
    std::string want;
    bool quota = false;
  } cases[] = {
      {upload, reply(400, R"({"error":"unsupported_content_type"})"), "ok " + sha6 + ":true"},
      {upload, reply(400, R"({"error":"invalid_body"})"), "http 400 code=invalid_body"},
      {upload, reply(404, R"({"error":"whatever"})"), "ok " + sha6 + ":false"},
      {upload, reply(409, "{}"), "ok " + sha6 + ":false"},
      {upload, reply(413, "{}"), "ok " + sha6 + ":true"},
      {upload, reply(422, "{}"), "ok " + sha6 + ":false"},
      {upload, reply(429, R"({"error":"quota_exceeded"})"), "ok " + sha6 + ":false", true},
      {upload, reply(429, R"({"error":"too_many_blobs"})"), "ok " + sha6 + ":false", true},
      {upload, reply(429, R"({"error":"slow_down"})"), "http 429 code=slow_down"},
      {upload, reply(500, "{}"), "http 500"},
      {upload, reply(200, "<html>proxy</html>"), "bad_reply"},
      {upload, reply(200, R"({"status":"upload","url":"http://127.0.0.1/x"})"), "bad_reply"},
      {upload, reply(200, R"({"status":"upload","url":"https:/"})"), "bad_reply"},
      {upload, reply(200, R"({"status":"upload","url":7})"), "bad_reply"},
      {put_path, reply(403, "denied"), "ok " + sha6 + ":false"},
      {put_path, reply(503, "down"), "http 503 code=blob_put_failed"},
      {"/v1/premium-blobs-confirm", reply(409, "{}"), "ok " + sha6 + ":false"},
      {"/v1/premium-blobs-confirm", reply(401, R"({"error":"bad_token"})"), "http 401 code=bad_token"},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM premium_known_blobs");
    // A script left over from an earlier case could answer the upload request and keep the later
    // put and confirm cases from reaching the stage they test.
    fake_.clear_scripts();
    fake_.clear_log();
    // The quota cases set this flag, and the slow_down case right after them expects it to be
    // false, so each case starts from a cleared one.
    stats_.blob_quota_hit = false;
    fake_.script(c.path, c.scripted);
    EXPECT_EQ(ensure(table_of({text})), c.want) << c.path << " " << c.scripted.status << " " << c.scripted.body;
    EXPECT_EQ(stats_.blob_quota_hit, c.quota) << c.scripted.body;
    // Only a confirmed upload is remembered.
    EXPECT_EQ(known(text.sha()), 0) << c.scripted.body;
  }

  // A header the client cannot send fails like a lost connection, before anything is put.
  fake_.clear_scripts();
  fake_.clear_log();
  // The CR LF inside the value would split it into a second header line if it were sent as it
  // stands.
  fake_.script(upload, reply(200, Json{{"status", "upload"}, {"url", https_url}, {"headers", {{"x-a", "1\r\nx-b: 2"}}}}.dump()));
  EXPECT_EQ(ensure(table_of({text})), "offline");
  EXPECT_EQ(puts(), 0u);
}

TEST_F(BlobUploadTest, AFailureMidwayKeepsWhatWasConfirmed) {
  // The table runs in sha order: the first blob goes up, the second's storage is down.
  PushBlob first = text_blob("one"), second = text_blob("two");
  // The scripted failure must hit the blob handled last, and which text has the lower sha is not
  // evident from the texts, so the two are swapped when needed.
  if (second.sha() < first.sha()) std::swap(first, second);
  fake_.script(telv::testing::FakeBackend::sync_blob_upload_path(second.sha()), reply(502, "bad gateway"));
  EXPECT_EQ(ensure(table_of({first, second})), "http 502 code=blob_put_failed");
  EXPECT_EQ(known(first.sha()), 1);
  EXPECT_EQ(known(second.sha()), 0);

  // The database refusing the record of an upload ends the step with that store failure.
  fake_.clear_scripts();
  // The first blob is already recorded, so this pass inserts only for the second. With the scripts
  // cleared its upload goes through, leaving the aborted insert as the one thing that can fail.
  exec("CREATE TRIGGER no_known BEFORE INSERT ON premium_known_blobs BEGIN SELECT RAISE(ABORT, 'full'); END");
  EXPECT_EQ(ensure(table_of({first, second})), "store");
  EXPECT_EQ(known(second.sha()), 0);
}

// Of seven members three survive: both spellings of the length are dropped, as are the number and
// the null. Sorted keys would put content-type first, so the expected list also proves that the
// reply's order is kept.
TEST(BlobPutRequest, SendsStringHeadersInOrderButNeverALength) {
  const Json headers = Json::parse(
      R"({"x-first":"1","Content-Length":"3","cOnTeNt-LeNgTh":"4","x-number":5,"content-type":"image/png",)"
      R"("x-null":null,"x-last":"z"})");
  // Five bytes, so the lengths of 3 and 4 claimed in the headers would both contradict the body.
  const std::string body = "bytes";
  const auto req = blob_put_request("https://store.example/put", headers, common::as_bytes(body));
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& h : req.headers) got.emplace_back(h.name, h.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"x-first", "1"}, {"content-type", "image/png"}, {"x-last", "z"}}));
  EXPECT_EQ(req.method, "PUT");
  EXPECT_EQ(req.body, body);
  // Valid JSON that is not an object yields a request without headers instead of an error.
  for (const char* not_object : {R"(["x-a","1"])", R"("x-a: 1")", "null"}) {
    EXPECT_TRUE(blob_put_request("https://s/p", Json::parse(not_object), common::as_bytes(body)).headers.empty())
        << not_object;
  }
}

TEST_F(BlobUploadTest, PicturesAreReadAndHashedAgainBeforeUpload) {
  const common::Key32 key = test::picture_test_key(31);
  const auto dir = dir_.path() / "pictures";
  const std::string plain = "\x89PNG picture bytes";
  const std::string name = "d1/card.png";
  const std::string sha = syncformat::sha256_hex(std::string_view(plain));
  const auto path = picture_file_path(dir, "deck", name);
  ASSERT_TRUE(path);
  ASSERT_TRUE(write_picture_file(*path, key, common::as_bytes(plain)));
  // The blob carries the sha and size of the original bytes, while the file under that name can
  // change before the push reads it.
  const PushBlob file{FileBlob{name, sha, plain.size(), syncformat::FileStore::deck}};

  // Without a reader the picture cannot be had: it waits, nothing is asked to upload.
  EXPECT_EQ(ensure(table_of({file})), "ok " + sha.substr(0, 6) + ":false");
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-upload").empty());

  ctx_->pictures = PictureReader(AccountPictureStore{dir, key});
  // The edited bytes no longer match the sha the row refers to. They must not go up under the old
  // sha, and the last check of this step shows that they do not go up under their own either.
  const std::string changed = "\x89PNG edited since";
  ASSERT_TRUE(write_picture_file(*path, key, common::as_bytes(changed)));
  EXPECT_EQ(ensure(table_of({file})), "ok " + sha.substr(0, 6) + ":false");
  EXPECT_TRUE(fake_.requests_to("/v1/premium-blobs-upload").empty());
  EXPECT_FALSE(fake_.sync_blob(user(), syncformat::sha256_hex(std::string_view(changed))));

  // Restoring the bytes is enough for the next pass to succeed, so the two earlier refusals were
  // not final.
  ASSERT_TRUE(write_picture_file(*path, key, common::as_bytes(plain)));
  EXPECT_EQ(ensure(table_of({file})), "ok");
  EXPECT_EQ(fake_.sync_blob(user(), sha), plain);
  const auto asked = fake_.requests_to("/v1/premium-blobs-upload");
  // The log was not cleared in between, so this single request covers all three passes.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(Json::parse(asked[0].body)["content_type"], "image/png");
  EXPECT_EQ(known(sha), 1);
}

}  // namespace
