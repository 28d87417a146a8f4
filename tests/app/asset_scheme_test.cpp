// The "telv-asset" scheme end to end: the handler of the shell, a signed-in account over the fake
// backend, the demo exam installed into its real database and the sealed content store on disk.
#include "account/account_core.h"
#include "account/account_slot.h"
#include "account/session_store.h"
#include "app/url_schemes.h"
#include "app_fixture.h"
#include "fake_account.h"
#include "demo_install.h"
#include "content/bundle_install.h"
#include "content/content_paths.h"
#include "content/content_store.h"
#include "platform/keychain_memory.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "support/fake_backend.h"
#include "support/sample_exam.h"
#include "support/temp_dir.h"
#include "vault/sealed_file.h"

#include <asio/co_spawn.hpp>
#include <asio/use_future.hpp>
#include <gtest/gtest.h>

namespace telv::app {
namespace {

namespace sample = ::telv::testing;

// The leading slash makes the whole file name match: "a.png" does not find "img/ba.png". An
// unknown name gives an empty string, which the caller has to rule out before comparing.
std::string demo_picture_bytes(const std::string& name) {
  for (const auto& e : sample::demo_bundle_entries(1)) {
    if (e.name.ends_with("/" + name)) return e.data;
  }
  return {};
}

// Signs one user in over the fake backend and installs version 1 of "demo" for that user, so that
// a test only has to ask for URLs. The slot of the application and `content_` refer to the same
// open content: what a test changes through `content_` or `db_` is what the handler sees on its
// next request.
class AssetScheme : public ::testing::Test {
 protected:
  void SetUp() override {
    account::AccountCoreParts parts = testing::fake_account_parts(fake_, app().runtime, false);
    content_ = store::open_slot_content(keychain_, dir_.path(), "dev.ostrevane.telv.test",
                                        account::make_account_factory(parts), content::make_content_store);
    ASSERT_TRUE(content_ && content_->content);
    app().slot->replace(content_);

    const auto tokens = fake_.issue_session({});
    user_ = tokens.user_id;
    const account::AuthSession s{account::User{tokens.user_id, {}, {}, {}}, tokens.access_token, tokens.refresh_token,
                                 tokens.expires_at};
    // The session is saved first because the restore takes no session as an argument; it has to
    // find this one in the secrets.
    ASSERT_TRUE(account::persist_session(*content_->secrets, s).has_value());
    ASSERT_TRUE(run(account::account_restore_session(*content_->account)).user.has_value());

    // The database is opened for the user id of the issued tokens, so the exam belongs to the
    // account that was just restored.
    db_ = run(store::acquire_account_store(*content_->store_cache, app().runtime, user_));
    ASSERT_TRUE(db_);
    testing::install_demo(db_, *content_->content);
  }

  void TearDown() override {
    // Runs even when an assertion in SetUp failed, hence the test for a null `content_`. The
    // fixture lets go of its database before the cache is cleared.
    db_.reset();
    if (content_) run(content_->store_cache->clear());
  }

  template <class T>
  T run(asio::awaitable<T> aw) {
    // Runs the coroutine on the task executor and blocks the test's thread until it ends; an
    // exception thrown inside is rethrown by get().
    return asio::co_spawn(app().runtime.task_executor(), std::move(aw), asio::use_future).get();
  }

  App& app() { return f_.app(); }

  // Turns the handler's callback into a return value and checks that the handler answers once. The
  // promise and the counter are shared with the callback, so they stay valid for an answer that
  // comes after this function has returned.
  platform::SchemeResponse get(const std::string& url) {
    auto answer = std::make_shared<std::promise<platform::SchemeResponse>>();
    auto got = answer->get_future();
    auto answers = std::make_shared<std::atomic<int>>(0);
    asset_scheme_handler(app(), url, [answer, answers](platform::SchemeResponse r) {
      // A second set_value would throw inside the handler, so only the first answer sets the
      // promise. A repeated one merely raises the counter.
      if (answers->fetch_add(1) == 0) answer->set_value(std::move(r));
    });
    EXPECT_EQ(got.wait_for(std::chrono::seconds(10)), std::future_status::ready) << url;
    auto r = got.get();
    EXPECT_EQ(answers->load(), 1);
    return r;
  }

  // Encrypts with the store's own vault key, the key the installed files are sealed with, so the
  // handler can open the result. A failed assertion here leaves only this helper, not the test
  // that called it.
  void seal_into(const std::filesystem::path& path, std::string_view bytes) {
    const common::AesGcm cipher(*content::load_vault_key(*content_->content));
    ASSERT_TRUE(vault::vault_write_sealed(cipher, path, common::as_bytes(bytes)).has_value());
  }

  std::filesystem::path version_dir() const { return content::version_dir(content_->content->root(), "demo", 1); }

  // A refusal carries no type, no header and no text, whatever its cause; `what` only labels the
  // failure message.
  static void expect_not_found(const platform::SchemeResponse& r, const std::string& what) {
    EXPECT_EQ(r.status, 404) << what;
    EXPECT_TRUE(r.content_type.empty()) << what;
    EXPECT_TRUE(r.headers.empty()) << what;
    EXPECT_TRUE(r.body.empty()) << what;
  }

  testing::AppFixture f_;
  sample::FakeBackend fake_;
  test_support::TempDir dir_{"telv-asset"};
  platform::MemoryKeychain keychain_;
  std::shared_ptr<const store::SlotContent> content_;
  std::shared_ptr<store::AccountDb> db_;
  std::string user_;
};

TEST_F(AssetScheme, ServesInstalledPicturesWithExactlyTwoHeaders) {
  const std::string name = sample::demo_ids().picture_name;
  const std::string original = demo_picture_bytes(name);
  ASSERT_FALSE(original.empty());
  // The second URL has an extra slash after the host and must lead to the same picture.
  for (const std::string url : {"telv-asset://localhost/demo/" + name, "telv-asset://localhost//demo/" + name}) {
    const auto r = get(url);
    EXPECT_EQ(r.status, 200) << url;
    EXPECT_EQ(r.content_type, "image/png");
    // This list holds one header; the other of the two is the content type, which has its own
    // field. "no-store" forbids caches to keep the decrypted picture.
    EXPECT_EQ(r.headers, (platform::HeaderList{{"Cache-Control", "no-store"}}));
    // A plain comparison, because EXPECT_EQ would print the bytes of both images on failure.
    EXPECT_TRUE(r.body == original);
  }

  // Three files that really exist, so the answers below depend on their names: the extension is
  // matched without case, a name without one gets the general binary type, and a blank in the name
  // is refused.
  seal_into(version_dir() / "P.PNG", "upper");
  seal_into(version_dir() / "noext", "plain");
  seal_into(version_dir() / "a b.png", "blank");
  struct Case {
    std::string path;
    int status;
    std::string type;
  };
  const std::string handout_doc = sample::fixture_uuid(0xc, 0) + ".json";
  // Without this check a missing document would give the same 404 and its row would prove nothing.
  ASSERT_TRUE(std::filesystem::exists(version_dir() / handout_doc));
  // A path has to be an installed exam code and one file name: a lone code, a further directory or
  // an unknown exam all end in 404. The name with a blank fails both as "%20" and written out.
  const Case cases[] = {
      {"demo/P.PNG", 200, "image/png"},
      {"demo/noext", 200, "application/octet-stream"},
      {"demo/" + handout_doc, 404, ""},  // documents are never served, though the file exists
      {"demo/a%20b.png", 404, ""},
      {"demo/a b.png", 404, ""},
      {"demo", 404, ""},
      {"demo/sub/" + name, 404, ""},
      {"other/" + name, 404, ""},
      {"demo/missing.png", 404, ""},
  };
  for (const auto& c : cases) {
    const auto r = get("telv-asset://localhost/" + c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.content_type, c.type) << c.path;
    if (c.status == 404) expect_not_found(r, c.path);
  }
}

// A picture is looked up in the installed version first and among the handout pictures only when
// it is not there.
TEST_F(AssetScheme, HandoutPicturesAreTheFallback) {
  const auto root = content_->content->root();
  seal_into(*content::handout_image_path(root, "demo", "only-handout.png"), "from handouts");
  seal_into(*content::handout_image_path(root, "demo", "both.png"), "from handouts");
  // The same name now exists in both places with different bytes, so the body tells which file was
  // read.
  seal_into(version_dir() / "both.png", "from the bundle");
  EXPECT_EQ(get("telv-asset://localhost/demo/only-handout.png").body, "from handouts");
  EXPECT_EQ(get("telv-asset://localhost/demo/both.png").body, "from the bundle");
}

TEST_F(AssetScheme, NotInstalledOrSignedOutIsAnEmpty404) {
  const std::string url = "telv-asset://localhost/demo/" + sample::demo_ids().picture_name;
  // Each refusal below is preceded by a state that serves the picture, so the 404 can only come
  // from the one change made in between.
  ASSERT_EQ(get(url).status, 200);
  // Only the database row changes and the sealed files stay on disk: the recorded version decides
  // whether an exam counts as installed, and 0 means it does not.
  auto reset = store::db_call_blocking(db_, [](store::Connection& c) {
    return c.exec("UPDATE bundles_imported SET version = 0 WHERE exam_code = 'demo'");
  });
  ASSERT_TRUE(reset.has_value());
  expect_not_found(get(url), "version 0");
  ASSERT_TRUE(store::db_call_blocking(db_, [](store::Connection& c) {
                return c.exec("UPDATE bundles_imported SET version = 1 WHERE exam_code = 'demo'");
              }).has_value());
  ASSERT_EQ(get(url).status, 200);

  // After signing out the content is still in the slot, but there is no account to look the exam
  // up for; replacing it with null then empties the slot itself.
  run(account::account_end_session(*content_->account));
  expect_not_found(get(url), "signed out");
  app().slot->replace(nullptr);
  expect_not_found(get(url), "no secret store");
}

}  // namespace
}  // namespace telv::app

#include "app/content_hooks.h"

namespace telv::app {
namespace {

// `seen` is compared right after the reports, without waiting, so the listener has to run before
// each report returns. The fraction must be written in its short float form: widened to double,
// 0.55F would print as 0.550000011920929.
TEST(ContentHooks, InstallProgressReachesTheApplicationEvent) {
  testing::AppFixture f;
  std::vector<std::string> seen;
  f.app().listen_native("exam-progress", [&seen](const std::string& payload) { seen.push_back(payload); });
  const auto emit = content_event_emitter(f.app());
  content::report_install_progress(emit, "demo", content::InstallPhase::installing, 0.55F);
  content::report_install_progress(emit, "demo", content::InstallPhase::done, 1);
  EXPECT_EQ(seen, (std::vector<std::string>{R"({"code":"demo","phase":"installing","fraction":0.55})",
                                            R"({"code":"demo","phase":"done","fraction":1})"}));
}

}  // namespace
}  // namespace telv::app
