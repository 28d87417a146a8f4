// One blob's download against the fake over HTTPS: the address request, the GET of the signed
// address with its cap and digest, and every faulty or hostile answer on the way.
#include "sync/blob_download.h"
#include "sync/sync_fixture.h"
#include "syncformat/blob_refs.h"

using namespace telv;
using namespace telv::sync;
using telv::testing::FakeBackend;
using telv::testing::reply;
using telv::testing::ScriptedReply;

namespace {

// Turns each result into one short string, so that a table of cases can compare successes,
// refusals and transport failures alike.
class BlobDownloadTest : public test::EngineTest {
 protected:
  // "bytes <n>", "missing", "unavailable", or the failure as EngineTest words it.
  std::string download(const std::string& sha) {
    const auto r = run(blobs_download(sha, client_, *core_));
    if (!r) return outcome(common::fail(r.error()));
    switch (r->kind) {
      case BlobFetch::Kind::bytes:
        // Whatever is handed out as bytes must hash to the digest asked for, in each test that
        // uses this helper.
        EXPECT_EQ(syncformat::sha256_hex(common::ByteView(r->bytes)), sha);
        return "bytes " + std::to_string(r->bytes.size());
      case BlobFetch::Kind::missing: return "missing";
      case BlobFetch::Kind::unavailable: return "unavailable";
    }
    return "?";
  }
  // The text in "into" is gathered piece by piece and means something only when the result begins
  // with "bytes"; a digest over the whole body is not known before its last piece.
  std::string streamed(const std::string& sha, std::string& into) {
    const auto r = run(blobs_download_streamed(sha, client_, *core_, [&into](std::string_view piece) {
      into.append(piece);
      // True asks for the next piece; the last test returns false to stop the transfer.
      return true;
    }));
    if (!r) return outcome(common::fail(r.error()));
    if (r->kind == BlobFetch::Kind::bytes) return "bytes " + std::to_string(r->size);
    return r->kind == BlobFetch::Kind::missing ? "missing" : "unavailable";
  }
  std::size_t gets(const std::string& sha) { return fake_.requests_to(FakeBackend::sync_blob_download_path(sha)).size(); }
};

TEST_F(BlobDownloadTest, AHeldBlobComesWholeFromItsSignedAddress) {
  // Fourteen characters of text and two control bytes make the 16 expected below.
  const std::string sha = fake_.sync_put_blob(tokens_.user_id, "picture bytes \x01\x02");
  EXPECT_EQ(download(sha), "bytes 16");
  const auto sent = fake_.requests_to("/v1/premium-blobs-download");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(Json::parse(sent[0].body), (Json{{"sha256", sha}}));
  // The storage address carries its own signature: no bearer, device or version goes there.
  const auto get = fake_.requests_to(FakeBackend::sync_blob_download_path(sha));
  ASSERT_EQ(get.size(), 1u);
  EXPECT_EQ(get[0].method, "GET");
  EXPECT_FALSE(get[0].header("Authorization"));
  EXPECT_FALSE(get[0].header("x-telv-device"));
  EXPECT_FALSE(get[0].header("x-telv-app-version"));

  std::string body;
  EXPECT_EQ(streamed(sha, body), "bytes 16");
  EXPECT_EQ(body, "picture bytes \x01\x02");
}

TEST_F(BlobDownloadTest, FaultyAndHostileAnswers) {
  const std::string held = std::string(1000, 'p');
  const std::string sha = fake_.sync_put_blob(tokens_.user_id, held);
  const std::string get_path = FakeBackend::sync_blob_download_path(sha);
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');

  ScriptedReply announce = reply(200, "", "application/octet-stream");
  // The body is empty, so the announced size alone, one byte past the cap, has to cause the
  // refusal.
  announce.announce = blob_max_bytes + 1;
  ScriptedReply past_cap = reply(200, "", "application/octet-stream");
  // 21 pieces of 1,048,576 bytes make 22,020,096, past the cap, which here has to be noticed by
  // counting what arrives.
  past_cap.pieces.assign(21, std::string(1 << 20, 'x'));
  past_cap.pieces.push_back("y");
  past_cap.stall = true;  // a reader that went on past the cap would wait here until its time-out
  ScriptedReply dropped = reply(200, held, "application/octet-stream");
  dropped.drop = true;

  struct Case {
    std::string name;
    std::optional<ScriptedReply> post;  // scripted address reply; none: the fake's own
    std::optional<ScriptedReply> get;   // scripted storage reply; none: the held bytes
    std::string want;
    // False where the address request already settles the outcome, so that storage must not be
    // asked at all.
    bool gets = true;
  };
  const Case cases[] = {
      {"held", {}, {}, "bytes 1000"},
      {"post 404", reply(404, R"({"error":"whatever"})"), {}, "missing", false},
      {"post 404 no body", reply(404, ""), {}, "missing", false},
      {"post 403 corrupt", reply(403, R"({"error":"blob_corrupt"})"), {}, "unavailable", false},
      {"post 413 too large", reply(413, R"({"error":"blob_too_large"})"), {}, "unavailable", false},
      {"post 403 get failed", reply(403, R"({"error":"blob_get_failed"})"), {}, "unavailable", false},
      {"post 403 other", reply(403, R"({"error":"forbidden"})"), {}, "http 403 code=forbidden", false},
      {"post 413 other", reply(413, R"({"error":"payload"})"), {}, "http 413 code=payload", false},
      {"post 429", reply(429, R"({"error":"rate"})"), {}, "http 429 code=rate", false},
      {"deep", reply(200, deep), {}, "bad_reply", false},
      {"key twice", reply(200, R"({"url":"https://127.0.0.1/a","url":"https://127.0.0.1/b"})"), {}, "bad_reply", false},
      {"not an object", reply(200, R"(["https://127.0.0.1/a"])"), {}, "bad_reply", false},
      {"url a number", reply(200, R"({"url":12345678})"), {}, "bad_reply", false},
      {"plain http", reply(200, R"({"url":"http://127.0.0.1/blob"})"), {}, "bad_reply", false},
      {"one slash", reply(200, R"({"url":"https:/127.0.0.1/blob"})"), {}, "bad_reply", false},
      {"bare scheme", reply(200, R"({"url":"https://"})"), {}, "offline", false},
      {"announced past cap", {}, announce, "unavailable"},
      {"pieces past cap", {}, past_cap, "unavailable"},
      {"dropped", {}, dropped, "offline"},
      {"wrong digest", {}, reply(200, std::string(1000, 'q'), "application/octet-stream"), "unavailable"},
      {"get 403", {}, reply(403, "expired", "text/plain"), "unavailable"},
      {"get 404", {}, reply(404, "", "text/plain"), "unavailable"},
      {"get 500", {}, reply(500, "oops", "text/plain"), "http 500 code=blob_get_failed"},
  };
  for (const auto& c : cases) {
    // A script left over from one case would answer in the next.
    fake_.clear_scripts();
    if (c.post) fake_.script("/v1/premium-blobs-download", *c.post, 1);
    if (c.get) fake_.script(get_path, *c.get, 1);
    // Cleared just before the download, so the count of GETs below belongs to this case alone.
    fake_.clear_log();
    EXPECT_EQ(download(sha), c.want) << c.name;
    EXPECT_EQ(gets(sha), c.gets ? 1u : 0u) << c.name;
  }
}

TEST_F(BlobDownloadTest, TheCapIsExactlyTwentyMebibytes) {
  // A blob of exactly the cap is accepted by both variants; with the announced size of one byte
  // more refused above, this fixes the limit as inclusive.
  const std::string sha = fake_.sync_put_blob(tokens_.user_id, std::string(blob_max_bytes, 'z'));
  EXPECT_EQ(download(sha), "bytes " + std::to_string(blob_max_bytes));
  std::string body;
  EXPECT_EQ(streamed(sha, body), "bytes " + std::to_string(blob_max_bytes));
  EXPECT_EQ(body.size(), blob_max_bytes);
}

TEST_F(BlobDownloadTest, AStreamedBodyWithTheWrongDigestIsUnavailable) {
  const std::string sha = fake_.sync_put_blob(tokens_.user_id, "right");
  // "wrong" is as long as "right", so the size cannot give it away and only the digest does.
  fake_.script(FakeBackend::sync_blob_download_path(sha), reply(200, "wrong", "application/octet-stream"), 1);
  std::string body;
  EXPECT_EQ(streamed(sha, body), "unavailable");
  // A sink that gives up ends the transfer as a lost one.
  const auto r = run(blobs_download_streamed(sha, client_, *core_, [](std::string_view) { return false; }));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, SyncApiError::Kind::offline);
}

}  // namespace
