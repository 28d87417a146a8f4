// The "telv-blob" responder and picture registration over a real Slot: the signed-in account's
// secret store, store cache and database on disk, and its sealed picture files. Requests go
// through the shell's own reading of a scheme URL first, as the web view's do.
#include "app/url_schemes.h"
#include "store/db_call.h"
#include "store/slot.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "sync/blob_responder.h"
#include "sync/pass_context.h"
#include "sync/picture_files.h"
#include "picture_fixture.h"
#include "syncformat/blob_refs.h"

#include <fmt/format.h>

using namespace telv;
using namespace telv::sync;

namespace {

// Eight signature bytes and seven of text: 15, the size written into the reference rows by hand
// further down.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + "picture";

// Pictures get on disk in two ways here: put_file seals one without touching the database, while
// register_file goes through registration and records a reference as well.
class BlobResponderTest : public test::EngineTest {
 protected:
  void SetUp() override {
    // Has to run first: the secrets, the directory and the signed-in core used below come from the
    // base fixture.
    EngineTest::SetUp();
    auto c = std::make_shared<store::SlotContent>();
    c->secrets = secrets_;
    c->store_cache = std::make_shared<store::StoreCache>(dir_.path(), secrets_);
    c->account = core_;
    content_ = c;
    // The slot and content_ share one object, so what is registered through content_ can be served
    // through slot_.
    slot_.replace(c);
    auto pictures = account_picture_store(*content_, tokens_.user_id);
    ASSERT_TRUE(pictures);
    pictures_.emplace(std::move(*pictures));
  }

  platform::SchemeResponse get(const std::string& url) {
    std::optional<platform::SchemeResponse> answer;
    int answers = 0;
    run(serve_blob_request(slot_, runtime_, app::scheme_request_path(url), [&](platform::SchemeResponse r) {
      ++answers;
      answer = std::move(r);
    }));
    // The responder must answer exactly once on each path, refusals included; the web view waits
    // for that one answer.
    EXPECT_EQ(answers, 1) << url;
    // With no answer an empty response is returned, so the test reports a failure instead of
    // reading an empty optional.
    return answer.value_or(platform::SchemeResponse{});
  }
  // "<status> <type> <header: value>... | <body>"
  std::string shown(const std::string& url) {
    const auto r = get(url);
    // A refusal has no type, headers or body, which leaves "404  | " with two spaces.
    std::string s = std::to_string(r.status) + " " + r.content_type;
    for (const auto& [k, v] : r.headers) s += " " + k + ": " + v;
    return s + " | " + r.body;
  }
  void put_file(const std::string& store, const std::string& path, const std::string& bytes,
                const common::Key32* key = nullptr) {
    const auto file = picture_file_path(pictures_->dir, store, path);
    ASSERT_TRUE(file);
    // Another key can be given to produce a file that is present but does not open with the
    // account's own.
    ASSERT_TRUE(write_picture_file(*file, key ? *key : pictures_->key, common::as_bytes(bytes)));
  }

  // Acquired through the same cache that the slot content holds, so the tests and the responder
  // work on one database.
  std::shared_ptr<store::AccountDb> db() { return run(store::acquire_account_store(*content_->store_cache, runtime_, tokens_.user_id)); }
  void exec(const std::string& sql) {
    auto r = store::db_call_blocking(db(), [&](store::Connection& c) { return c.exec(sql); });
    ASSERT_TRUE(r.has_value()) << sql;
  }
  // Reads as digest, size, pending, tries and retry time, separated by spaces.
  std::string row(const std::string& store, const std::string& path) { return test::file_ref_row(db(), store, path); }
  std::optional<std::string> register_file(const std::string& store, const std::string& path, const std::string& bytes) {
    return run(register_picture_file(content_, runtime_, tokens_.user_id, store, path,
                                     common::Bytes(bytes.begin(), bytes.end())));
  }

  store::Slot slot_;
  std::shared_ptr<const store::SlotContent> content_;
  std::optional<AccountPictureStore> pictures_;
};

TEST_F(BlobResponderTest, PicturesAreServedByStoreAndFileName) {
  put_file("deck", "d1/a.png", kPng);
  put_file("attachment", "q1/doc.pdf", "%PDF-1.4");
  put_file("deck", "q1/doc.png", "jpeg inside");
  const std::string png_reply = "200 image/png Cache-Control: no-store X-Content-Type-Options: nosniff | " + kPng;
  // A doubled leading slash and a query string do no harm. An encoded slash or a ".." is refused
  // even where the decoded or resolved path would name the stored a.png.
  const struct {
    std::string url, want;
  } cases[] = {
      {"telv-blob://localhost/deck/d1/a.png", png_reply},
      {"telv-blob://localhost//deck/d1/a.png", png_reply},
      {"telv-blob://localhost/deck/d1/a.png?v=2", png_reply},
      {"telv-blob://localhost/attachment/q1/doc.pdf",
       "200 application/pdf Cache-Control: no-store X-Content-Type-Options: nosniff | %PDF-1.4"},
      {"telv-blob://localhost/deck/d1/a.PNG", "404  | "},
      {"telv-blob://localhost/deck/q1/doc.pdf", "404  | "},
      {"telv-blob://localhost/photo/x", "404  | "},
      {"telv-blob://localhost/deck", "404  | "},
      {"telv-blob://localhost/deck/d1%2Fa.png", "404  | "},
      {"telv-blob://localhost/deck/d1/../d1/a.png", "404  | "},
      {"telv-blob://localhost/deck/d1/b.png", "404  | "},
  };
  for (const auto& c : cases) EXPECT_EQ(shown(c.url), c.want) << c.url;
  // The type follows the file name: the content stored under this name is no PNG.
  EXPECT_EQ(get("telv-blob://localhost/deck/q1/doc.png").content_type, "image/png");
}

TEST_F(BlobResponderTest, ContentTypesHaveTheirOwnTable) {
  // The extension is matched here without regard to case, although a path such as d1/a.PNG is
  // refused earlier, both when serving and when registering. Names without a known extension fall
  // back to the generic type.
  const struct {
    std::string name, type;
  } cases[] = {{"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"}, {"a.png", "image/png"},  {"a.gif", "image/gif"},
               {"a.webp", "image/webp"}, {"a.heic", "image/heic"}, {"a.Pdf", "application/pdf"},
               {"a.svg", "application/octet-stream"}, {"noext", "application/octet-stream"}, {"a.", "application/octet-stream"}};
  for (const auto& c : cases) EXPECT_EQ(blob_content_type(c.name), c.type) << c.name;
}

TEST_F(BlobResponderTest, NothingIsServedWhileSignedOutOrLocked) {
  put_file("deck", "d1/a.png", kPng);
  // Served once first, so that the 404 below can only come from the session having ended.
  ASSERT_EQ(get("telv-blob://localhost/deck/d1/a.png").status, 200);
  core_->state.session.reset();
  EXPECT_EQ(shown("telv-blob://localhost/deck/d1/a.png"), "404  | ");
  sign_in_directly();
  ASSERT_EQ(get("telv-blob://localhost/deck/d1/a.png").status, 200);
  // The session is still there this time; an empty slot alone is enough to stop serving.
  slot_.replace(nullptr);
  EXPECT_EQ(shown("telv-blob://localhost/deck/d1/a.png"), "404  | ");
}

TEST_F(BlobResponderTest, AFileThatDoesNotOpenIsQueuedAgainAndAMissingOneIsNot) {
  common::Bytes other_bytes(32, 0x5a);
  const common::Key32 other(other_bytes);
  // Sealed with a foreign key, so the file exists but cannot be opened with the account's.
  put_file("deck", "d1/a.png", kPng, &other);
  const std::string sha = syncformat::sha256_hex(std::string_view(kPng));
  exec(fmt::format("INSERT INTO premium_file_refs (store, path, sha, size, pending, tries, retry_at) VALUES "
                   "('deck', 'd1/a.png', '{0}', 15, 0, 3, 777), ('deck', 'd1/gone.png', '{0}', 15, 0, 2, 555)",
                   sha));
  EXPECT_EQ(shown("telv-blob://localhost/deck/d1/a.png"), "404  | ");
  // Only pending changes, from 0 to 1, which queues the picture for another download; tries and
  // the retry time keep their values.
  EXPECT_EQ(row("deck", "d1/a.png"), sha + " 15 1 3 777");
  EXPECT_EQ(shown("telv-blob://localhost/deck/d1/gone.png"), "404  | ");
  // With no file on disk the reference is left exactly as it was, pending still 0.
  EXPECT_EQ(row("deck", "d1/gone.png"), sha + " 15 0 2 555");
}

TEST_F(BlobResponderTest, RegistrationSealsThePictureAndRecordsItAsPresent) {
  const struct {
    // In order: an upper-case extension, a PDF in the deck store, an unknown store, a path that
    // leaves the store, and a file name without a folder.
    std::string store, path;
  } refused[] = {{"deck", "d1/a.PNG"}, {"deck", "q1/doc.pdf"}, {"photo", "d1/a.png"}, {"deck", "../a.png"}, {"deck", "a.png"}};
  for (const auto& r : refused) EXPECT_FALSE(register_file(r.store, r.path, kPng)) << r.store << "/" << r.path;
  // Nothing was stored earlier in this test, so a missing directory shows that refusals come
  // before any write.
  EXPECT_FALSE(std::filesystem::exists(pictures_->dir));

  const std::string sha = syncformat::sha256_hex(std::string_view(kPng));
  EXPECT_EQ(register_file("deck", "d1/a.png", kPng), sha);
  EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} {} 0 0 0", sha, kPng.size()));
  EXPECT_EQ(shown("telv-blob://localhost/deck/d1/a.png"),
            "200 image/png Cache-Control: no-store X-Content-Type-Options: nosniff | " + kPng);

  // The same bytes keep a back-off; other bytes start it afresh.
  exec("UPDATE premium_file_refs SET tries = 4, retry_at = 99");
  EXPECT_EQ(register_file("deck", "d1/a.png", kPng), sha);
  EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} {} 0 4 99", sha, kPng.size()));
  // Also 15 bytes long, like kPng, so only the digest can tell that the picture changed and that
  // the back-off must start afresh.
  const std::string other = "another picture";
  const std::string other_sha = syncformat::sha256_hex(std::string_view(other));
  EXPECT_EQ(register_file("deck", "d1/a.png", other), other_sha);
  EXPECT_EQ(row("deck", "d1/a.png"), fmt::format("{} {} 0 0 0", other_sha, other.size()));
  EXPECT_EQ(get("telv-blob://localhost/deck/d1/a.png").body, other);

  // A user id that is not a UUID has no picture store.
  EXPECT_FALSE(run(register_picture_file(content_, runtime_, "not-a-uuid", "deck", "d1/b.png", common::Bytes{1})));
}

}  // namespace
