// Downloads of backend-served handouts against the fake backend over HTTPS: the document and its
// pictures sealed into the content store, the two attempts, the picture limits and the stored copy
// that absorbs failures.
#include "account_fixture.h"
#include "common/url.h"
#include "content/content_paths.h"
#include "content/handout_download.h"
#include "vault/sealed_file.h"

#include <fstream>
#include <sstream>

namespace telv::content::test {
namespace {

constexpr std::string_view kPicturePath = "/storage/v1/object/sign/handouts/";

// Works on one handout, the first of the demo exam's version 2: row_ is what the app knows of it,
// picture_ the picture its default reply names. Tests script replies on the fake, call fetch() and
// then look at the request log and at the store.
class HandoutDownloadTest : public ExamCommandTest {
 protected:
  HandoutDownloadTest() {
    sign_in();
    const Json first = testing::demo_manifest(2)["handout_index"][0];
    row_ = HandoutDocRow{first["id"].get<std::string>(), "demo", "", first["hash"].get<std::string>(), 2};
    picture_ = testing::demo_backend_handout(row_.id)->picture_name;
  }

  // An optional stands in for the row because a default argument cannot name a member; without a
  // value the fixture's own row is used.
  common::Result<void, std::string> fetch(std::optional<HandoutDocRow> row = std::nullopt) {
    return run(download_handout(content_, core_, user_id_, row.value_or(row_)));
  }

  std::string doc_target() const { return "/v1/app-handout?id=" + row_.id; }
  // Counts by path without the query, so document requests for another handout's id are counted
  // too.
  std::size_t doc_gets() const { return fake_.requests_to("/v1/app-handout").size(); }
  std::size_t picture_gets() const {
    std::size_t n = 0;
    for (const auto& r : fake_.requests()) n += r.path().starts_with(kPicturePath) ? 1 : 0;
    return n;
  }
  std::string picture_url(const std::string& name) const { return fake_.origin() + std::string(kPicturePath) + name; }
  // A picture the fake serves at a plain URL (no signature to expire).
  std::string served_picture(const std::string& name) {
    fake_.script(std::string(kPicturePath) + name, reply(200, "png-bytes", "image/png"));
    return picture_url(name);
  }

  // A reply for the row's handout naming these pictures.
  std::string doc_reply(const std::vector<std::pair<std::string, std::string>>& images, Json patch = Json::object()) {
    // Starts from a reply the downloader accepts and replaces its images. The patch goes in last
    // and by top-level key, so it can add "missing" or replace the images map as a whole.
    Json r = testing::demo_backend_handout(row_.id)->reply;
    Json map = Json::object();
    for (const auto& [k, v] : images) map[k] = v;
    r["images"] = map;
    r.update(patch);
    return r.dump();
  }

  std::optional<Meta> stored_meta() {
    auto key = load_vault_key(*content_);
    EXPECT_TRUE(key.has_value());
    return read_handout_meta(content_->root(), common::AesGcm(*key), "demo", user_id_, row_.id);
  }
  // Pictures are found by exam and file name, without a user id, while a document's meta also
  // needs the user.
  bool picture_stored(const std::string& name) { return handout_image_exists(content_->root(), "demo", name); }

  HandoutDocRow row_;
  std::string picture_;
};

TEST_F(HandoutDownloadTest, StoresDocumentMetaAndPictureSealedThenFindsThemCurrent) {
  ASSERT_TRUE(fetch().has_value());
  const auto gets = fake_.requests_to("/v1/app-handout");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].target, "/v1/app-handout?id=" + common::form_urlencode(row_.id));
  EXPECT_EQ(gets[0].header("x-telv-platform"), "macos");
  EXPECT_TRUE(gets[0].header("Authorization").value_or("").starts_with("Bearer "));
  EXPECT_EQ(picture_gets(), 1u);

  const auto meta = stored_meta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->content_version, 2);
  EXPECT_EQ(meta->hash, row_.hash);
  EXPECT_EQ(meta->images, std::vector<std::string>{picture_});
  // Nothing lies on disk in the clear.
  const auto paths = handout_doc_paths(content_->root(), "demo", user_id_, row_.id);
  // "blocks" is a key of the document's JSON and "PNG" is part of a PNG file's signature, so
  // either would show up in an unsealed file.
  for (const auto& p : {paths->first, paths->second, *handout_image_path(content_->root(), "demo", picture_)}) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // Checked before the two searches, because a file that could not be read gives an empty text
    // and would pass them both.
    EXPECT_FALSE(text.str().empty()) << p;
    EXPECT_EQ(text.str().find("blocks"), std::string::npos) << p;
    EXPECT_EQ(text.str().find("PNG"), std::string::npos) << p;
  }

  fake_.clear_log();
  ASSERT_TRUE(fetch().has_value());
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(HandoutDownloadTest, AnExpiredPictureBringsOneMoreDocumentFetchThenBusy) {
  // The 1 limits the refusal to one GET. The downloader then asks for the document again, and the
  // picture arrives in the second attempt.
  fake_.script(std::string(kPicturePath) + picture_, reply(403, R"({"error":"expired"})"), 1);
  ASSERT_TRUE(fetch().has_value());
  EXPECT_EQ(doc_gets(), 2u);
  EXPECT_TRUE(picture_stored(picture_));

  // Another handout is needed, since the first is stored now and a stored copy would hide the
  // failure. This refusal has no use limit, so both attempts meet it and the result is "busy".
  fake_.clear_log();
  HandoutDocRow other = row_;
  other.id = testing::demo_manifest(2)["handout_index"][1]["id"].get<std::string>();
  const std::string other_picture = testing::demo_backend_handout(other.id)->picture_name;
  fake_.script(std::string(kPicturePath) + other_picture, reply(403, "{}"));
  auto r = fetch(other);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "busy");
  EXPECT_EQ(fake_.requests_to("/v1/app-handout").size(), 2u);
}

TEST_F(HandoutDownloadTest, ATransportFailureWinsOverAnExpiredPictureAndFetchedPicturesStay) {
  fake_.script(std::string(kPicturePath) + "late.png", reply(403, "{}"));
  fake_.script(doc_target(), reply(200, doc_reply({{"images/ok.png", served_picture("ok.png")},
                                                   {"images/late.png", picture_url("late.png")},
                                                   {"images/down.png", "https://127.0.0.1:1/down.png"}})));
  // The refused late.png alone would bring a second document fetch; the failed connection for
  // down.png makes the result "offline" and the document is asked for once. ok.png is kept, but
  // without meta the document does not count as stored.
  auto r = fetch();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "offline");
  EXPECT_EQ(doc_gets(), 1u);
  EXPECT_TRUE(picture_stored("ok.png"));
  EXPECT_FALSE(stored_meta().has_value());
}

TEST_F(HandoutDownloadTest, OversizedGoneAndUnusablePicturesAreListedMissing) {
  testing::ScriptedReply huge;
  huge.announce = 30'000'000;
  huge.content_type = "image/png";
  fake_.script(std::string(kPicturePath) + "huge.png", huge);
  fake_.script(std::string(kPicturePath) + "gone.png", reply(410, "{}"));
  // Three of these are requested: huge, gone and one of the two that share the name in picture_.
  // images/x.json is refused by its name and listed missing; other/p.png and the http URL are
  // neither fetched nor listed. The 5 in the document's own list is dropped for not being a
  // string.
  fake_.script(doc_target(), reply(200, doc_reply({{"images/huge.png", picture_url("huge.png")},
                                                   {"images/a/" + picture_, served_picture(picture_)},
                                                   {"images/b/" + picture_, picture_url(picture_)},
                                                   {"images/gone.png", picture_url("gone.png")},
                                                   {"images/x.json", picture_url("x.json")},
                                                   {"other/p.png", picture_url(picture_)},
                                                   {"images/plain.png", "http://127.0.0.1/plain.png"}},
                                                  Json{{"missing", Json::array({"images/old.png", 5})}})));
  ASSERT_TRUE(fetch().has_value());
  EXPECT_EQ(picture_gets(), 3u);  // huge, one of the two keys of one name, gone
  const auto meta = stored_meta();
  ASSERT_TRUE(meta.has_value());
  EXPECT_EQ(meta->images, std::vector<std::string>{picture_});
  // The document's own list, the refused name, then the two downloads in finishing order.
  std::vector<std::string> missing = meta->missing;
  ASSERT_EQ(missing.size(), 4u);
  std::sort(missing.begin() + 2, missing.end());
  EXPECT_EQ(missing, (std::vector<std::string>{"images/old.png", "images/x.json", "images/gone.png", "images/huge.png"}));
  EXPECT_FALSE(picture_stored("huge.png"));
}

TEST_F(HandoutDownloadTest, PicturesAreSealedAsTheyArriveAndOneCutShortLeavesNothing) {
  // Several megabytes, so the picture is sealed in many pieces.
  std::string big(3 * 1024 * 1024 + 11, '\0');
  // The i / 7 term stretches the pattern's repeat from 256 bytes to 1792, which is no power of
  // two, so pieces of such a size swapped or written twice would show in the final comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + i / 7);
  fake_.script(std::string(kPicturePath) + "big.png", reply(200, big, "image/png"));
  testing::ScriptedReply cut = reply(200, big, "image/png");
  cut.drop = true;
  fake_.script(std::string(kPicturePath) + "cut.png", cut);
  const auto img_dir = handout_image_path(content_->root(), "demo", "big.png")->parent_path();

  // The cut picture goes first, while no good picture is in the directory; a file found there
  // afterwards can then only be a leftover of the failed download.
  fake_.script(doc_target(), reply(200, doc_reply({{"images/cut.png", picture_url("cut.png")}})), 1);
  auto r = fetch();
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "offline");
  EXPECT_TRUE(!std::filesystem::exists(img_dir) || std::filesystem::is_empty(img_dir));

  fake_.script(doc_target(), reply(200, doc_reply({{"images/big.png", picture_url("big.png")}})), 1);
  ASSERT_TRUE(fetch().has_value());
  auto key = load_vault_key(*content_);
  ASSERT_TRUE(key.has_value());
  auto read = vault::vault_read_sealed(common::AesGcm(*key), img_dir / "big.png");
  ASSERT_TRUE(read.has_value()) << read.error().text();
  EXPECT_TRUE(std::string(read->begin(), read->end()) == big);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(img_dir)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"big.png"});
}

TEST_F(HandoutDownloadTest, AtMostFourPicturesAreFetchedAtOnce) {
  std::vector<std::pair<std::string, std::string>> images;
  testing::ScriptedReply slow = reply(200, "png-bytes", "image/png");
  // The delay keeps requests open long enough to overlap. With nine pictures the peak must be
  // exactly 4: less would mean that they ran too much in turn, more that the limit failed.
  slow.delay = std::chrono::milliseconds(150);
  for (int i = 0; i < 9; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    fake_.script(std::string(kPicturePath) + name, slow);
    images.emplace_back("images/" + name, picture_url(name));
  }
  fake_.script(doc_target(), reply(200, doc_reply(images)));
  fake_.reset_most_in_flight();
  ASSERT_TRUE(fetch().has_value());
  EXPECT_EQ(picture_gets(), 9u);
  EXPECT_EQ(fake_.most_in_flight(), 4);
  EXPECT_EQ(stored_meta()->images.size(), 9u);
}

TEST_F(HandoutDownloadTest, TwoOpensAtOnceFetchTheDocumentOnce) {
  testing::ScriptedReply slow = reply(200, doc_reply({{"images/" + picture_, served_picture(picture_)}}));
  slow.delay = std::chrono::milliseconds(200);
  fake_.script(doc_target(), slow);
  // Spawned directly, because fetch() waits for a download's result before returning. The delayed
  // reply keeps the document request open while the other download starts, and that one must then
  // use what was stored.
  auto a = asio::co_spawn(runtime_.task_executor(), download_handout(content_, core_, user_id_, row_), asio::use_future);
  auto b = asio::co_spawn(runtime_.task_executor(), download_handout(content_, core_, user_id_, row_), asio::use_future);
  EXPECT_TRUE(a.get().has_value());
  EXPECT_TRUE(b.get().has_value());
  EXPECT_EQ(doc_gets(), 1u);
}

TEST_F(HandoutDownloadTest, UpToDateByHashOrVersion) {
  ASSERT_TRUE(fetch().has_value());  // stored: version 2, the row's hash
  // A match of either hash or version is enough: hash "other" with version 2 fetches nothing, with
  // version 3 it does. The refetch brings version 2 again, so the case with no hash and version 3
  // leaves the last one still out of date.
  struct Case {
    std::optional<std::string> hash;
    std::int64_t version;
    bool fetches;
  } cases[] = {
      {row_.hash, 9, false},        // same hash, newer bundle
      {std::nullopt, 2, false},     // no hash, same version
      {std::string("other"), 2, false},
      {std::nullopt, 3, true},
      {std::string("other"), 3, true},
  };
  for (const auto& c : cases) {
    fake_.clear_log();
    HandoutDocRow r = row_;
    r.hash = c.hash;
    r.bundle_version = c.version;
    ASSERT_TRUE(fetch(r).has_value());
    EXPECT_EQ(doc_gets(), c.fetches ? 1u : 0u) << c.hash.value_or("null") << " " << c.version;
  }
}

TEST_F(HandoutDownloadTest, AStoredCopyAbsorbsEveryFailureButGone) {
  ASSERT_TRUE(fetch().has_value());
  // Matches the stored copy in neither hash nor version, so the backend has to be asked. After the
  // 500 the old copy serves as a success; "handout_gone" passes through although a copy exists.
  HandoutDocRow newer = row_;
  newer.hash = "newer";
  newer.bundle_version = 3;
  fake_.script(doc_target(), reply(500, R"({"error":"boom"})"), 1);
  EXPECT_TRUE(fetch(newer).has_value());
  fake_.script(doc_target(), reply(404, R"({"error":"handout_gone"})"), 1);
  auto gone = fetch(newer);
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "handout_gone");
}

TEST_F(HandoutDownloadTest, RefusalsAndMalformedReplies) {
  const std::string good = testing::demo_backend_handout(row_.id)->reply.dump();
  // The three changed replies spoil one field each of a good one: a foreign id, a version that is
  // a number but no integer, a document without blocks.
  Json wrong_id = Json::parse(good);
  wrong_id["id"] = "someone-else";
  Json fraction = Json::parse(good);
  fraction["contentVersion"] = 1.5;
  Json no_blocks = Json::parse(good);
  no_blocks["doc"] = Json{{"title", "x"}};
  struct Case {
    testing::ScriptedReply answer;
    std::string code;
  } cases[] = {
      {reply(200, wrong_id.dump()), "malformed"},
      {reply(200, fraction.dump()), "malformed"},
      {reply(200, no_blocks.dump()), "malformed"},
      {reply(200, "[]"), "malformed"},
      {reply(404, "not json", "text/plain"), "http_404"},
      {reply(404, R"({"error":"nope"})"), "nope"},
      {reply(500, R"({"error":""})"), ""},
      {reply(403, R"({"error":"forbidden"})"), "forbidden"},
      {reply(429, "{}"), "busy"},
      {reply(503, "{}"), "busy"},
  };
  // Nothing is stored yet, so no old copy hides these failures. An error text in the reply is
  // passed on as it is, even an empty one; without one the status decides: 404 gives "http_404",
  // 429 and 503 give "busy".
  for (const auto& c : cases) {
    fake_.script(doc_target(), c.answer, 1);
    auto r = fetch();
    ASSERT_FALSE(r.has_value()) << c.code;
    EXPECT_EQ(r.error(), c.code);
  }
  EXPECT_FALSE(stored_meta().has_value());
}

TEST_F(HandoutDownloadTest, SignedOutOrUnreachable) {
  fake_.stop();
  auto offline = fetch();
  ASSERT_FALSE(offline.has_value());
  EXPECT_EQ(offline.error(), "offline");
  // The backend is still stopped here, so "session_ended" instead of "offline" shows that the
  // missing session is noticed before the network failure can be.
  core_->state.session.reset();
  auto ended = fetch();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "session_ended");
}

}  // namespace
}  // namespace telv::content::test
