// The narration index: the backend's reply read, stored sealed per account, the account's
// metadata and the device's narration files pruned, and the status the route answers.
#include "account_fixture.h"
#include "content/audio_index.h"
#include "content/content_paths.h"
#include "vault/sealed_file.h"

namespace telv::content::test {
namespace {

std::string sha(char c) { return std::string(64, c); }

// A failed status is an error, an index that is not enabled is an empty list, and an enabled one
// without an items array is an error again.
TEST(AudioIndex, ParsesTheBackendsReply) {
  const auto parse = [](int status, const char* body) {
    return parse_audio_index(account::BackendReply{static_cast<std::uint16_t>(status), Json::parse(body)});
  };
  EXPECT_FALSE(parse(500, R"({"enabled":true,"items":[]})").has_value());
  EXPECT_TRUE(parse(200, R"({"enabled":false,"items":[{"handoutId":"h","sha256":"x","durationMs":5}]})")->empty());
  // Just the JSON value true enables the index: the string "true" and a body that is not an object
  // count as disabled.
  EXPECT_TRUE(parse(200, R"({"enabled":"true","items":[]})")->empty());
  EXPECT_TRUE(parse(200, R"([])")->empty());
  EXPECT_FALSE(parse(200, R"({"enabled":true})").has_value());
  EXPECT_FALSE(parse(200, R"({"enabled":true,"items":{}})").has_value());
  // Unusable entries are dropped one by one and do not fail the reply. Of these nine, a and g
  // remain: the others have a duration that is not a positive integer, a stale that is not a
  // boolean, no handout id, or are not objects.
  const auto items = parse(200, R"({"enabled":true,"items":[
      {"handoutId":"a","sha256":"s1","durationMs":1000},
      {"handoutId":"b","sha256":"s2","durationMs":0},
      {"handoutId":"c","sha256":"s3","durationMs":-5},
      {"handoutId":"d","sha256":"s4","durationMs":1.5},
      {"handoutId":"e","sha256":"s5","durationMs":"3"},
      {"handoutId":"f","sha256":"s6","durationMs":7,"stale":"yes"},
      {"sha256":"s7","durationMs":7},
      5,
      {"handoutId":"g","sha256":"s8","durationMs":9,"stale":true}]})");
  ASSERT_TRUE(items.has_value());
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].handout_id, "a");
  EXPECT_FALSE((*items)[0].stale);
  EXPECT_EQ((*items)[1].handout_id, "g");
  EXPECT_EQ((*items)[1].duration_ms, 9);
  EXPECT_TRUE((*items)[1].stale);
}

class AudioIndexFiles : public ::testing::Test {
 protected:
  void write_sealed(const std::filesystem::path& p, const std::string& text) {
    std::filesystem::create_directories(p.parent_path());
    ASSERT_TRUE(vault::vault_write_sealed(common::AesGcm(key_), p, common::as_bytes(text)).has_value());
  }
  // With cues false the record unseals and parses but does not count as readable metadata.
  void write_meta(const std::string& user, const std::string& handout, const std::string& hash, bool cues = true) {
    Json m{{"sha256", hash}, {"durationMs", 1000}};
    if (cues) m["cues"] = Json{{"cues", Json::array()}};
    write_sealed(*audio_meta_path(root(), "demo", user, handout), m.dump());
  }
  // Narration files are named by hash and lie outside the accounts' directories, so several
  // accounts can share one.
  void write_opus(const std::string& hash) { write_sealed(*exam_audio_file(root(), "demo", hash + ".opus"), "ogg"); }
  bool exists(const std::filesystem::path& p) { return std::filesystem::exists(p); }
  bool meta_exists(const std::string& user, const std::string& h) { return exists(*audio_meta_path(root(), "demo", user, h)); }
  bool opus_exists(const std::string& hash) { return exists(*exam_audio_file(root(), "demo", hash + ".opus")); }
  // The directory does not exist until something is written, which the test of unsafe names relies
  // on.
  std::filesystem::path root() const { return dir_.path() / "bundles"; }

  TempDir dir_{"telv-audio-index"};
  common::Key32 key_ = fixed_key(9);
};

TEST_F(AudioIndexFiles, ADisabledIndexStoresAnEmptyListAndDropsOnlyThisAccountsMetadata) {
  write_meta("me", "h1", sha('a'));
  write_meta("me", "h2", sha('b'));
  write_meta("other", "h1", sha('c'));
  write_opus(sha('a'));
  write_opus(sha('c'));
  write_sealed(*exam_audio_file(root(), "demo", "leftover.tmp"), "x");
  // An empty list leaves this account with no handout to keep metadata for. Narration files go too
  // if no remaining metadata names them: hash a loses its last user, hash c still has one.
  ASSERT_TRUE(store_audio_index(root(), {}, "demo", "me", key_));

  const auto index = read_audio_index(root(), common::AesGcm(key_), "demo", "me");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->dump(), "[]");
  // Together with the successful read above, a failure under a different key shows that the
  // content depends on the key.
  const auto raw = vault::vault_read_sealed(common::AesGcm(fixed_key(10)), *exam_audio_file(root(), "demo", "me") / "index.json");
  EXPECT_FALSE(raw.has_value()) << "the index is sealed";
  EXPECT_FALSE(meta_exists("me", "h1"));
  EXPECT_FALSE(meta_exists("me", "h2"));
  EXPECT_TRUE(meta_exists("other", "h1"));
  EXPECT_TRUE(opus_exists(sha('c'))) << "another account's metadata names it";
  EXPECT_FALSE(opus_exists(sha('a')));
  EXPECT_FALSE(exists(*exam_audio_file(root(), "demo", "leftover.tmp")));
}

TEST_F(AudioIndexFiles, MetadataIsKeptOnlyForTheLaterItemsHash) {
  write_meta("me", "h1", sha('a'));
  write_meta("me", "h2", sha('b'));
  write_meta("me", "h3", sha('d'), /*cues=*/false);
  write_opus(sha('a'));
  write_opus(sha('b'));
  // h1 is listed twice, first with hash x and then with hash a. The later entry decides, so the
  // stored metadata for hash a stays. h2 is stored under b but listed with z, so its metadata goes
  // and b's narration file with it.
  const std::vector<AudioIndexItem> items{{"h1", sha('x'), 10, false}, {"h1", sha('a'), 20, true}, {"h2", sha('z'), 5, false},
                                          {"h3", sha('d'), 5, false}};
  ASSERT_TRUE(store_audio_index(root(), items, "demo", "me", key_));
  EXPECT_TRUE(meta_exists("me", "h1"));
  EXPECT_FALSE(meta_exists("me", "h2")) << "its hash changed";
  EXPECT_FALSE(meta_exists("me", "h3")) << "a record without cues does not read";
  EXPECT_TRUE(opus_exists(sha('a')));
  EXPECT_FALSE(opus_exists(sha('b')));
  const auto index = read_audio_index(root(), common::AesGcm(key_), "demo", "me");
  ASSERT_TRUE(index.has_value());
  EXPECT_EQ(index->size(), 4u) << "the index keeps both entries";
  EXPECT_EQ((*index)[0].dump(), R"({"handoutId":"h1","sha256":")" + sha('x') + R"(","durationMs":10,"stale":false})");
}

// What the other account's record refers to is unknown, so no narration file can be shown to be
// unused and the cleanup leaves them alone. An unreadable record of the account itself, like h3
// above, is simply dropped.
TEST_F(AudioIndexFiles, AnUnreadableRecordOfAnotherAccountKeepsEveryNarrationFile) {
  write_meta("other", "h1", sha('c'), /*cues=*/false);
  write_opus(sha('a'));
  write_sealed(*exam_audio_file(root(), "demo", "notes.txt"), "x");
  ASSERT_TRUE(store_audio_index(root(), {}, "demo", "me", key_));
  EXPECT_TRUE(opus_exists(sha('a')));
  EXPECT_TRUE(exists(*exam_audio_file(root(), "demo", "notes.txt")));
  EXPECT_TRUE(meta_exists("other", "h1"));
}

// Names that climb out of the root or begin with a dot are refused before a directory is made.
TEST_F(AudioIndexFiles, UnsafeNamesStoreNothing) {
  EXPECT_FALSE(store_audio_index(root(), {}, "../demo", "me", key_));
  EXPECT_FALSE(store_audio_index(root(), {}, "demo", ".me", key_));
  EXPECT_FALSE(exists(root()));
}

// Merges the exams' indexes into one object by handout. h1 takes its second entry, h2 and h3 fall
// out over 1.5 and "4", and h4 ends with 9 because exam b is listed after a. Exam c has no index
// and adds nothing.
TEST_F(AudioIndexFiles, StatusTakesTheLaterEntryAndSkipsFractions) {
  write_sealed(*exam_audio_file(root(), "a", "me") / "index.json",
               R"([{"handoutId":"h1","sha256":"s","durationMs":1},{"handoutId":"h2","durationMs":1.5},)"
               R"({"handoutId":"h3","durationMs":"4"},{"handoutId":"h1","durationMs":2,"stale":true},)"
               R"({"handoutId":"h4","durationMs":3}])");
  write_sealed(*exam_audio_file(root(), "b", "me") / "index.json", R"([{"handoutId":"h4","durationMs":9}])");
  const Json status = read_audio_index_status(root(), key_, "me", {"a", "b", "c"});
  EXPECT_EQ(status.dump(), R"({"h1":{"durationMs":2,"stale":true},"h4":{"durationMs":9,"stale":false}})");
  EXPECT_EQ(read_audio_index_status(root(), key_, "me", {}).dump(), "{}");
}

class AudioIndexRefresh : public ExamCommandTest {};

TEST_F(AudioIndexRefresh, AskForTheExamsIdFormEncodedAndStoreTheReply) {
  sign_in();
  // The request carries the exam's id looked up by its code; the space and & in it show the
  // encoding, a+b%26c.
  exec("INSERT INTO exams(id, code, name) VALUES ('a b&c', 'demo', 'Demo')");
  fake_.script("/v1/app-handout-audio-index",
               reply(200, R"({"enabled":true,"items":[{"handoutId":"h1","sha256":")" + sha('a') + R"(","durationMs":4}]})"));
  run(refresh_handout_audio_index("demo", content_, cache_, core_));
  const auto gets = fake_.requests_to("/v1/app-handout-audio-index");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_EQ(gets[0].target, "/v1/app-handout-audio-index?exam=a+b%26c");
  EXPECT_EQ(gets[0].header("x-telv-platform"), "macos");
  EXPECT_EQ(gets[0].header("x-telv-device"), "device-test");
  auto key = load_vault_key(*content_);
  const Json status = read_audio_index_status(content_->root(), *key, user_id_, {"demo"});
  EXPECT_EQ(status.dump(), R"({"h1":{"durationMs":4,"stale":false}})");

  // Without a device id the phase ends before asking.
  fake_.clear_log();
  // The lambda runs before the assignment, so it still reads settings and the client from the old
  // core. The new one has no device_id callback and no session yet, hence the second sign_in.
  core_ = std::make_shared<account::AccountCore>([&] {
    account::AccountCoreParts p;
    p.settings = core_->settings;
    p.http = core_->http;
    p.secrets = secrets_;
    p.runtime = &runtime_;
    return p;
  }());
  sign_in();
  run(refresh_handout_audio_index("demo", content_, cache_, core_));
  EXPECT_TRUE(fake_.requests_to("/v1/app-handout-audio-index").empty());
}

}  // namespace
}  // namespace telv::content::test
