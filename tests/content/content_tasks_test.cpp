// The background content work: the upkeep of stored handout documents and pictures, and the
// task after unlock that refreshes the installed exams one after another.
#include "account_fixture.h"
#include "content/content_paths.h"
#include "content/audio_index.h"
#include "content/content_tasks.h"
#include "content/handout_download.h"
#include "content/stored_handouts.h"
#include "support/sample_exam.h"

namespace telv::content::test {
namespace {

// Runs the upkeep scan directly on a temporary root, with no server, database or secret store.
// Documents are written and scanned with the same fixed key, since the scan has to open each meta
// record to learn its hash, version and pictures.
class StoredHandoutScan : public ::testing::Test {
 protected:
  // Writes the document and its meta record together. The blocks stay empty because the scan's
  // decisions here depend on the id, the Meta and the listed rows.
  void store_doc(const std::string& user, const std::string& id, std::int64_t version, std::string hash,
                 std::vector<std::string> images = {}) {
    ASSERT_TRUE(handout_store_write_doc(root(), "demo", user, id, Meta{version, std::move(hash), std::move(images), {}},
                                        Json{{"blocks", Json::array()}}, key_));
  }
  void store_image(const std::string& name) {
    const std::string bytes = "png";
    ASSERT_TRUE(handout_store_write_image(root(), "demo", name, common::as_bytes(bytes), key_));
  }
  std::filesystem::path docs(const std::string& user) const { return *handout_docs_dir(root(), "demo", user); }
  bool exists(const std::filesystem::path& p) const { return std::filesystem::exists(p); }
  // The result holds the ids of outdated copies. Deleting unlisted documents and unnamed pictures
  // is a side effect on disk, so some tests call this and ignore the result.
  std::set<std::string> scan(const std::vector<HandoutDocRow>& rows, const std::string& user = "me") {
    return scan_stored_handouts(root(), rows, "demo", user, key_, gate_);
  }
  static HandoutDocRow row(std::string id, std::optional<std::string> hash, std::int64_t version) {
    return HandoutDocRow{std::move(id), "demo", "", std::move(hash), version};
  }
  std::filesystem::path root() const { return dir_.path() / "bundles"; }

  TempDir dir_{"telv-stored-handouts"};
  common::Key32 key_ = fixed_key(3);
  // Shared by the scan and the test: entering it from a test makes the scan see a running
  // download.
  HandoutDownloadGate gate_;
};

TEST_F(StoredHandoutScan, UnlistedDocumentsAndStraysOfThisAccountGo) {
  store_doc("me", "kept", 2, "h");
  store_doc("me", "dropped", 2, "h");
  store_doc("other", "dropped", 2, "h");
  // The names ".json" and ".meta.json" carry the right endings but an empty id, so they belong to
  // no row and must go like "notes.txt".
  for (const char* stray : {".json", "notes.txt", ".meta.json"}) {
    std::ofstream(docs("me") / stray) << "x";
  }
  EXPECT_TRUE(scan({row("kept", "h", 2)}).empty());
  std::vector<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(docs("me"))) left.push_back(e.path().filename().string());
  // Directory iteration has no specified order, so the names are sorted before the comparison.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept.json", "kept.meta.json"}));
  EXPECT_TRUE(exists(docs("other") / "dropped.json")) << "until that account's own refresh";
}

// Documents lie in one directory per account, but the pictures of an exam share one. A scan for
// "me" must therefore read the other accounts' records before it deletes a picture.
TEST_F(StoredHandoutScan, PicturesStayWhileAnyAccountsRecordNamesThem) {
  store_doc("me", "a", 2, "h", {"mine.png"});
  store_doc("other", "b", 2, "h", {"theirs.png"});
  store_image("mine.png");
  store_image("theirs.png");
  store_image("nobodys.png");
  scan({row("a", "h", 2)});
  const auto img = *exam_handouts_dir(root(), "demo") / "img";
  EXPECT_TRUE(exists(img / "mine.png"));
  EXPECT_TRUE(exists(img / "theirs.png"));
  EXPECT_FALSE(exists(img / "nobodys.png"));

  // An unreadable record anywhere keeps every picture; documents are still pruned.
  store_image("nobodys.png");
  // The scan cannot tell which pictures this record names, so deleting any of them might break the
  // other account's document.
  std::ofstream(docs("other") / "c.meta.json") << "not sealed json";
  store_doc("me", "gone", 2, "h");
  scan({row("a", "h", 2)});
  EXPECT_TRUE(exists(img / "nobodys.png"));
  EXPECT_FALSE(exists(docs("me") / "gone.json"));
}

// A download's pictures and document are named by no record until it ends: while one runs the
// scan deletes nothing (a later scan does), though it still reports outdated copies.
TEST_F(StoredHandoutScan, NothingIsDeletedWhileADownloadRuns) {
  store_doc("me", "a", 1, "old", {"mine.png"});
  store_doc("me", "unlisted", 2, "h");
  store_image("arriving.png");
  const auto img = *exam_handouts_dir(root(), "demo") / "img";
  // This stands for a half-written picture. The stream does not create directories, so it relies
  // on store_image having made the picture directory first.
  std::ofstream(img / "next.png.vtmp") << "half";
  {
    // The returned object marks the download as running until it goes out of scope, so the closing
    // brace is what lets the next scan delete.
    const auto running = gate_.enter();
    EXPECT_EQ(scan({row("a", "new", 2)}), (std::set<std::string>{"a"}));
    EXPECT_TRUE(exists(img / "arriving.png"));
    EXPECT_TRUE(exists(img / "next.png.vtmp"));
    EXPECT_TRUE(exists(docs("me") / "unlisted.json"));
  }
  scan({row("a", "new", 2)});
  EXPECT_FALSE(exists(img / "arriving.png"));
  EXPECT_FALSE(exists(img / "next.png.vtmp"));
  EXPECT_FALSE(exists(docs("me") / "unlisted.json"));

  // One that begins after the scan looked stops the removals from then on.
  const auto seen = gate_.quiet_since();
  // The value is present because no download is running. It serves as a token for that moment, and
  // each removal checks it again.
  ASSERT_TRUE(seen.has_value());
  store_image("x.png");
  store_image("y.png");
  EXPECT_TRUE(gate_.remove_if_quiet(img / "x.png", *seen));
  const auto begun = gate_.enter();
  // The token from before enter() no longer counts, so the file stays and the call returns false.
  // Checking once at the start of a scan would miss this case.
  EXPECT_FALSE(gate_.remove_if_quiet(img / "y.png", *seen));
  EXPECT_FALSE(exists(img / "x.png"));
  EXPECT_TRUE(exists(img / "y.png"));
}

// The stored copy is always version 2 with hash "stored". A listed "new" at version 3 is outdated,
// since the hash differs and 2 is below 3; at version 2 it is not. A null listed hash counts as
// different.
TEST_F(StoredHandoutScan, OutdatedOnlyWithAnotherHashAndALowerVersion) {
  struct Case {
    std::optional<std::string> row_hash;
    std::int64_t row_version;
    bool outdated;
  } cases[] = {
      {std::string("stored"), 9, false},  // the listed hash, whatever the version
      {std::string("new"), 2, false},     // equal versions
      {std::string("new"), 3, true},
      {std::nullopt, 3, true},
      {std::nullopt, 2, false},
  };
  for (const auto& c : cases) {
    store_doc("me", "a", 2, "stored");
    EXPECT_EQ(scan({row("a", c.row_hash, c.row_version)}).contains("a"), c.outdated)
        << c.row_hash.value_or("null") << " " << c.row_version;
  }
  // A listed handout without a stored copy is not reported, however high its version, so the
  // upkeep does not fetch documents that were never stored.
  EXPECT_TRUE(scan({row("never-opened", std::nullopt, 9)}).empty());
}

class ContentTasks : public ExamCommandTest {
 protected:
  // An installed exam as the reconcile sees it: its row, its import record and a complete
  // version directory.
  void installed(const std::string& code, bool complete = true) {
    // The id differs from the code on purpose: requests carry "id-a", so a test can tell which of
    // the two was sent.
    exec("INSERT INTO exams(id, code, name) VALUES ('id-" + code + "', '" + code + "', '" + code + "')");
    exec("INSERT INTO bundles_imported(exam_code, version) VALUES ('" + code + "', 1)");
    std::filesystem::create_directories(version_dir(content_->root(), code, 1));
    // The marker's presence is what counts, as the file is empty. Without it the exam has its rows
    // and directory but is treated as not installed.
    if (complete) std::ofstream(version_dir(content_->root(), code, 1) / std::string(complete_marker)) << "";
  }
  std::vector<std::string> index_targets() {
    std::vector<std::string> out;
    for (const auto& r : fake_.requests_to("/v1/app-handout-audio-index")) out.push_back(r.target);
    return out;
  }
};

TEST_F(ContentTasks, AfterUnlockTheInstalledExamsRefreshInCodeOrder) {
  sign_in();
  (void)load_vault_key(*content_);
  // The vault key is loaded before this because creating a new one empties the root and would take
  // these directories with it. The codes go in as a, c, b so that the expected order cannot come
  // from insertion order.
  for (const char* code : {"a", "c", "b"}) installed(code);
  installed("d", /*complete=*/false);
  testing::ScriptedReply slow = reply(200, R"({"enabled":true,"items":[]})");
  // The delay keeps each request open long enough for a second one to overlap it, which would
  // raise the peak above 1.
  slow.delay = std::chrono::milliseconds(100);
  fake_.script("/v1/app-handout-audio-index", slow);
  fake_.reset_most_in_flight();
  run(exams_after_unlock_task(content_, cache_, core_));
  // Exam "d" is missing here because its version directory has no complete marker.
  EXPECT_EQ(index_targets(), (std::vector<std::string>{"/v1/app-handout-audio-index?exam=id-a",
                                                       "/v1/app-handout-audio-index?exam=id-b",
                                                       "/v1/app-handout-audio-index?exam=id-c"}));
  EXPECT_EQ(fake_.most_in_flight(), 1) << "one exam after another";
  // The catalogue's duels: the sample exam's alone.
  EXPECT_EQ(duel_exams(), std::optional<std::string>(telv::testing::demo_ids().exam));
}

TEST_F(ContentTasks, ACatalogueFailureLeavesDuelExamsAndStillRefreshes) {
  sign_in();
  installed("a");
  // A value from an earlier run, which a failed catalogue request must neither clear nor replace.
  exec("INSERT INTO device_settings(key, value) VALUES ('duelExams', 'x1')");
  fake_.script("/v1/list-available-exams", reply(500, R"({"error":"down"})"));
  run(exams_after_unlock_task(content_, cache_, core_));
  EXPECT_EQ(duel_exams(), std::optional<std::string>("x1"));
  EXPECT_EQ(index_targets().size(), 1u);
}

TEST_F(ContentTasks, SignedOutNothingIsAsked) {
  run(exams_after_unlock_task(content_, cache_, core_));
  EXPECT_TRUE(fake_.requests().empty());
}

TEST_F(ContentTasks, TheUpkeepFetchesOutdatedCopiesTwoAtATime) {
  sign_in();
  ASSERT_TRUE(download().has_value());  // demo version 2: its handouts are backend-served
  // The refresh set off by the install has to end first, or its requests would mix with the ones
  // counted below.
  wait_for_refresh();
  auto key = load_vault_key(*content_);
  ASSERT_TRUE(key.has_value());
  const Json index = testing::demo_manifest(2)["handout_index"];
  for (int i = 0; i < 3; ++i) {
    // Version 1 with hash "old" is behind the version 2 manifest on both counts, so all three
    // copies are outdated.
    ASSERT_TRUE(handout_store_write_doc(content_->root(), "demo", user_id_, index[i]["id"].get<std::string>(),
                                        Meta{1, "old", {}, {}}, Json{{"blocks", Json::array()}}, *key));
  }
  fake_.clear_log();
  for (int i = 0; i < 3; ++i) {
    const std::string id = index[i]["id"].get<std::string>();
    auto r = reply(200, testing::demo_backend_handout(id)->reply.dump());
    // With 200 ms for each reply the first two fetches overlap and the third must wait, so the
    // peak shows the limit. Quick replies could finish one by one and hide it.
    r.delay = std::chrono::milliseconds(200);
    fake_.script("/v1/app-handout?id=" + id, r);
  }
  fake_.reset_most_in_flight();
  run(refresh_handout_audio_index("demo", content_, cache_, core_));
  // The match is on the whole path, so the narration index request is not among the three.
  EXPECT_EQ(fake_.requests_to("/v1/app-handout").size(), 3u);
  EXPECT_EQ(fake_.most_in_flight(), 2);
  const auto meta = read_handout_meta(content_->root(), common::AesGcm(*key), "demo", user_id_,
                                      index[0]["id"].get<std::string>());
  ASSERT_TRUE(meta.has_value());
  // The stored record moved from version 1 to 2, so the fetched document was written to disk and
  // not just requested.
  EXPECT_EQ(meta->content_version, 2);
  // The narration index phase went first.
  ASSERT_FALSE(fake_.requests().empty());
  EXPECT_EQ(fake_.requests().front().path(), "/v1/app-handout-audio-index");
}

}  // namespace
}  // namespace telv::content::test
