// The exam list and the exam download against the fake backend over HTTPS: a signed-in account
// core, the real secret store, content store and account database on disk.
#include "account_fixture.h"

#include <future>

namespace telv::content::test {
namespace {

using BundleDownloadTest = ExamCommandTest;

// One exam goes through two installs: pick_sample_version() sets what the catalogue offers,
// download() takes it, and the installed version moves from 1 to 2. The second install must remove
// the v1 directory and record that this user now uses version 2.
TEST_F(BundleDownloadTest, InstallsVersionOneThenTwoAndPrunesTheFirst) {
  sign_in();
  pick_sample_version(1);
  auto first = download();
  ASSERT_TRUE(first.has_value()) << first.error();
  // The counts of handouts and images are copied from the reply under test, so this pins the keys,
  // their order and the fixed values 1, 40 and 0, but says nothing of those two counts.
  EXPECT_EQ(first->dump(), "{\"code\":\"demo\",\"version\":1,\"questions\":40,\"handouts\":" +
                               (*first)["handouts"].dump() + ",\"images\":" + (*first)["images"].dump() +
                               ",\"changed_keys\":0}");
  const auto ev = events();
  ASSERT_GE(ev.size(), 8u);
  EXPECT_EQ(ev.front(), "downloading 0");
  EXPECT_EQ(ev[1], "verifying 0");
  EXPECT_EQ(ev[2], "verifying 1");
  EXPECT_EQ(std::vector<std::string>(ev.end() - 6, ev.end()),
            (std::vector<std::string>{"extracting 1", "installing 0.4", "installing 0.55", "installing 0.75",
                                      "installing 0.95", "done 1"}));

  const auto posts = fake_.requests_to("/v1/request-bundle-download");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, R"({"exam_code":"demo","requested_version":1,"platform":"macos"})");
  ASSERT_EQ(fake_.requests_to("/v1/list-available-exams").size(), 1u);
  EXPECT_EQ(fake_.requests_to("/v1/list-available-exams")[0].body, "{}");
  EXPECT_TRUE(fake_.requests_to("/v1/list-available-exams")[0].header("Authorization").has_value());
  // The bundle's URL carries its own permission, so the bearer token and the app's headers must
  // stay off this request; sending them would hand the account's token to the storage host.
  const auto gets = fake_.requests_to(std::string(kBundlePath) + "1.bin");
  ASSERT_EQ(gets.size(), 1u);
  EXPECT_FALSE(gets[0].header("Authorization").has_value());
  EXPECT_FALSE(gets[0].header("x-telv-app-version").has_value());

  pick_sample_version(2);
  auto second = download();
  ASSERT_TRUE(second.has_value()) << second.error();
  EXPECT_EQ((*second)["version"], 2);
  EXPECT_TRUE(std::filesystem::exists(content_->root() / ".versions_in_use"));
  EXPECT_FALSE(std::filesystem::exists(content_->root() / "demo" / "v1"));
  EXPECT_TRUE(std::filesystem::exists(content_->root() / "demo" / "v2" / ".complete"));
  // The record of versions in use is sealed, so reading it back takes the vault key of the same
  // content store. It maps a user to exam codes and those to versions; a missing entry throws in
  // at() and fails the test.
  auto key = load_vault_key(*content_);
  ASSERT_TRUE(key.has_value());
  const auto record = read_versions_in_use(
      versions_in_use_path(content_->root(), std::make_shared<const common::AesGcm>(*key)));
  EXPECT_EQ(record.at(user_id_).at("demo"), 2);

  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["exams"][0]["installed"], 2);
}

// Version 2 is installed first and the catalogue goes on offering it. Downloading the installed
// version again still asks for a ticket, which lets the cases fail at different stages and then
// check that version 2 is untouched.
TEST_F(BundleDownloadTest, FailuresKeepThePreviousInstall) {
  sign_in();
  ASSERT_TRUE(download().has_value());
  const auto& b = fake_.sample_bundle(2);
  const std::string good_url = fake_.sample_bundle_url(2);
  std::string http_url = good_url;
  http_url.replace(0, 5, "http");
  // The tag is changed in its decoded form and encoded again. It stays well-formed base64 of the
  // same length, so the ticket is accepted and the failure comes at verification: the case expects
  // "verifying 0" and "import_failed", not "malformed".
  auto flipped = common::base64_decode_strict(b.tag);
  ASSERT_TRUE(flipped.has_value());
  (*flipped)[0] ^= 1;
  testing::SealedBundle bad_tag = b;
  bad_tag.tag = common::base64_encode(*flipped);
  // The announced length is 1 GiB plus one byte (1,073,741,824 + 1) while the real body is empty,
  // so "too_large" has to come from the announced length and not from bytes received.
  testing::ScriptedReply announce = reply(200, "", "application/octet-stream");
  announce.announce = 1'073'741'825;

  const auto versioned = [&](Json version) {
    Json t = Json::parse(ticket(b, good_url));
    t["version"] = std::move(version);
    return t.dump();
  };

  struct Case {
    std::string what;
    std::vector<std::pair<std::string, testing::ScriptedReply>> scripts;
    std::string code;
    // Counts requests below the sample bundle path alone. A download from "/big.bin" is outside
    // it, which is why that case has 0 here and a check of its own in the loop.
    std::size_t gets;  // bundle GETs sent
    std::vector<std::string> events;
  };
  // The expected GET count shows where a ticket is refused: a plain http URL before the bundle is
  // requested (0), a missing tag or a version of 0 or -5 after one GET.
  const std::vector<Case> cases{
      {"http url", {{"/v1/request-bundle-download", reply(200, ticket(b, http_url))}}, "malformed", 0,
       {"downloading 0"}},
      {"no tag", {{"/v1/request-bundle-download", reply(200, ticket(b, good_url, "content_tag"))}}, "malformed", 1,
       {"downloading 0"}},
      {"announced too large",
       {{"/v1/request-bundle-download", reply(200, ticket(b, fake_.origin() + "/big.bin"))}, {"/big.bin", announce}},
       "too_large", 0, {"downloading 0"}},
      {"bundle refused", {{std::string(kBundlePath) + "2.bin", reply(403, "{\"error\":\"nope\"}")}}, "http_403", 1,
       {"downloading 0"}},
      {"ticket 500 not JSON", {{"/v1/request-bundle-download", reply(500, "oops", "text/plain")}}, "http_500", 0,
       {"downloading 0"}},
      {"ticket rate limited", {{"/v1/request-bundle-download", reply(429, "{\"error\":\"rate_limited\"}")}},
       "rate_limited", 0, {"downloading 0"}},
      {"flipped tag", {{"/v1/request-bundle-download", reply(200, ticket(bad_tag, good_url))}}, "import_failed", 1,
       {"downloading 0", "verifying 0"}},
      {"not in the catalogue", {}, "", 0, {}},
      // Versions count from 1: 0 would install as "not installed", and "v-5" is no version.
      {"ticket version 0", {{"/v1/request-bundle-download", reply(200, versioned(0))}}, "malformed", 1,
       {"downloading 0"}},
      {"ticket version -5", {{"/v1/request-bundle-download", reply(200, versioned(-5))}}, "malformed", 1,
       {"downloading 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.clear_scripts();
    fake_.clear_log();
    for (const auto& [path, r] : c.scripts) fake_.script(path, r, 1);
    // An empty code marks the case that asks for an exam the catalogue does not have; it ends as
    // "not_found" before a ticket is requested.
    auto result = c.code.empty() ? download("other") : download();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.code.empty() ? "not_found" : c.code);
    EXPECT_EQ(bundle_gets(), c.gets);
    if (c.what == "announced too large") {
      EXPECT_EQ(fake_.requests_to("/big.bin").size(), 1u);
    }
    // The whole list is compared, so an event from a stage beyond the failure fails the case: a
    // refused ticket must stop at "downloading 0", a wrong tag at "verifying 0".
    EXPECT_EQ(events(), c.events);
    EXPECT_EQ(installed_version(), 2);
    EXPECT_TRUE(std::filesystem::exists(content_->root() / "demo" / "v2" / ".complete"));
  }
}

TEST_F(BundleDownloadTest, SignedOutAndEndedSessions) {
  auto out = download();
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "signed_out");
  auto listed = list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "signed_out");
  // Without a session both commands stop before the network, the catalogue included.
  EXPECT_TRUE(fake_.requests().empty());

  sign_in(30);  // within the refresh window: the token is refreshed first, and that fails
  fake_.revoke_all_sessions();
  auto ended = download();
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error(), "session_ended");
  EXPECT_TRUE(fake_.requests_to("/v1/list-available-exams").empty());
}

using ExamCatalogueTest = ExamCommandTest;

TEST_F(ExamCatalogueTest, ListsTheCatalogueBesideTheInstalledExams) {
  sign_in();
  ASSERT_TRUE(download().has_value());
  // Of the six entries three survive: the one without a version, the one without a code and the
  // bare 5 are dropped. "noname" takes its code as its name, absent major and minor numbers become
  // 0, and an absent question count becomes null.
  fake_.script("/v1/list-available-exams", reply(200, R"({"exams":[
      {"code":"demo","id":"d1","name":"Demo","content_version":2,"pvp_enabled":true,"question_count":40},
      {"code":"demo","id":"d2","name":"Demo again","content_version":2,"pvp_enabled":"true"},
      {"code":"noname","id":"n1","content_version":3,"content_major":1,"pvp_enabled":true},
      {"code":"noversion","id":"v1"},
      {"id":"nocode","content_version":1},
      5]})"), 1);
  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // Two entries share the code "demo", and just the first is shown as installed; the second has
  // null there.
  EXPECT_EQ(listed->dump(),
            R"({"online":true,"exams":[)"
            R"({"id":"d1","code":"demo","name":"Demo","short_name":null,"description":null,"version":2,"major":0,"minor":0,"question_count":40,"pvp_enabled":true,"installed":2},)"
            R"({"id":"d2","code":"demo","name":"Demo again","short_name":null,"description":null,"version":2,"major":0,"minor":0,"question_count":null,"pvp_enabled":false,"installed":null},)"
            R"({"id":"n1","code":"noname","name":"noname","short_name":null,"description":null,"version":3,"major":1,"minor":0,"question_count":null,"pvp_enabled":true,"installed":null}],)"
            R"("installed_only":[]})");
  // d2 is missing because its pvp_enabled is the string "true", which is read as false; d1 and n1
  // carry a real boolean.
  EXPECT_EQ(duel_exams(), "d1,n1");

  // The catalogue no longer names "demo", which is still installed, so it moves to installed_only
  // as a pair of code and version. The duel exams are replaced, not merged: "d1,n1" becomes
  // "a1,b1".
  fake_.script("/v1/list-available-exams", reply(200, R"({"exams":[{"code":"a","id":"a1","content_version":1,"pvp_enabled":true},{"code":"b","id":"b1","content_version":1,"pvp_enabled":true}]})"), 1);
  listed = list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ((*listed)["installed_only"].dump(), R"([["demo",2]])");
  EXPECT_EQ(duel_exams(), "a1,b1");

  // Readable JSON whose "exams" is no array counts as an empty catalogue: still online, and the
  // duel exams are cleared. A reply that cannot be parsed is handled differently and keeps them.
  fake_.script("/v1/list-available-exams", reply(200, R"({"exams":"none"})"), 1);
  listed = list();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->dump(), R"({"online":true,"exams":[],"installed_only":[["demo",2]]})");
  EXPECT_EQ(duel_exams(), "");

  fake_.script("/v1/list-available-exams", reply(200, R"({"exams":[{"code":"a","id":"a1","content_version":1,"pvp_enabled":true}]})"), 1);
  ASSERT_TRUE(list().has_value());
  // A refusal the backend words itself is passed on as an error instead of falling back to the
  // offline listing, and the stored duel exams stay.
  fake_.script("/v1/list-available-exams", reply(500, R"({"error":"x"})"), 1);
  listed = list();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error(), "x");
  EXPECT_EQ(duel_exams(), "a1");

  // Unreachable: listed offline from what is installed (the exam stays listed at its version, not
  // as one the account no longer has), the duel setting kept.
  fake_.stop();
  listed = list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["online"], false);
  ASSERT_EQ((*listed)["exams"].size(), 1u) << listed->dump();
  const Json& offline = (*listed)["exams"][0];
  EXPECT_EQ(offline["code"], "demo");
  EXPECT_EQ(offline["installed"], 2);
  EXPECT_EQ(offline["version"], 2);
  EXPECT_TRUE(offline["name"].is_string() && !offline["name"].get<std::string>().empty());
  EXPECT_GT(offline["question_count"].get<std::int64_t>(), 0);
  EXPECT_EQ((*listed)["installed_only"].dump(), "[]");
  EXPECT_EQ(duel_exams(), "a1");
}

// A catalogue reply that cannot be read says nothing of the exams: listed offline, the stored
// duel exams kept. One of a faulty backend's size is refused before it costs memory.
TEST_F(ExamCatalogueTest, UnreadableOrOversizedRepliesKeepTheDuelExams) {
  sign_in();
  ASSERT_TRUE(download().has_value());
  const std::string one = R"({"code":"a","id":"a1","content_version":1,"pvp_enabled":true})";
  fake_.script("/v1/list-available-exams", reply(200, "{\"exams\":[" + one + "]}"), 1);
  ASSERT_TRUE(list().has_value());
  ASSERT_EQ(duel_exams(), "a1");

  testing::ScriptedReply cut = reply(200, "{\"exams\":[" + one + "," + one + "]}");
  cut.drop = true;
  std::string many = "{\"exams\":[" + one;
  // Counting from 0 appends kMaxCatalogueEntries copies to the one already there, one more than
  // the cap. With a cap of 3 the list would hold 4.
  for (std::size_t i = 0; i < kMaxCatalogueEntries; ++i) many += "," + one;
  many += "]}";
  // The padding alone is as long as the reply cap, so the whole passes it while naming one exam:
  // this meets the byte limit and not the entry limit.
  std::string huge = "{\"exams\":[" + one + "],\"padding\":\"" + std::string(kMaxCatalogueReplyBytes, 'x') + "\"}";
  struct Case {
    std::string what;
    testing::ScriptedReply answer;
    std::string listed;  // "offline" for the offline listing of what is installed, or the command's error code
  } cases[] = {
      {"cut short", cut, "offline"},
      {"not JSON", reply(200, "{\"exams\":[", "text/plain"), "offline"},
      {"an empty body", reply(200, ""), "offline"},
      {"past the reply's cap", reply(200, huge), "offline"},
      {"one exam past the cap", reply(200, many), "malformed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_.script("/v1/list-available-exams", c.answer, 1);
    auto listed = list();
    // Too many bytes are treated like an unreadable reply and listed offline, but too many entries
    // in a readable reply give the error "malformed".
    if (c.listed == "offline") {
      ASSERT_TRUE(listed.has_value()) << listed.error();
      EXPECT_EQ((*listed)["online"], false);
      ASSERT_EQ((*listed)["exams"].size(), 1u) << listed->dump();
      EXPECT_EQ((*listed)["exams"][0]["code"], "demo");
      EXPECT_EQ((*listed)["exams"][0]["installed"], 2);
    } else {
      EXPECT_EQ(listed ? listed->dump() : listed.error(), c.listed);
    }
    EXPECT_EQ(duel_exams(), "a1");
  }
  // The same exams in the cap's number are listed.
  std::string at_cap = "{\"exams\":[" + one;
  // Starts at 1 because the list already holds one exam, which makes exactly kMaxCatalogueEntries:
  // the cap itself is still allowed.
  for (std::size_t i = 1; i < kMaxCatalogueEntries; ++i) at_cap += "," + one;
  at_cap += "]}";
  fake_.script("/v1/list-available-exams", reply(200, at_cap), 1);
  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["exams"].size(), kMaxCatalogueEntries);
}

// Removes nothing but the .complete marker; the rest of v2 stays. The exam must then read as not
// installed in both places: null beside its catalogue entry and absent from installed_only.
TEST_F(ExamCatalogueTest, AnExamWhoseFilesWentIsNoLongerInstalled) {
  sign_in();
  ASSERT_TRUE(download().has_value());
  std::filesystem::remove(content_->root() / "demo" / "v2" / ".complete");
  auto listed = list();
  ASSERT_TRUE(listed.has_value()) << listed.error();
  EXPECT_EQ((*listed)["exams"][0]["installed"], nullptr);
  EXPECT_EQ((*listed)["installed_only"].dump(), "[]");
}

}  // namespace
}  // namespace telv::content::test

namespace telv::content::test {
namespace {

// Two downloads of one exam at once, the first one slow: the second waits for it, then installs
// only a version newer than what the first left installed. Otherwise the one ending last would
// win even when older, and its prune would take the newer version away.
TEST_F(BundleDownloadTest, OneDownloadPerExamAtATimeAndTheNewerVersionStays) {
  // In {1, 2, 2} the waiting download finds version 1 and installs 2 over it. In {2, 1, 2} it
  // finds version 2, newer than its own 1, and fetches nothing, so version 2 stays in both.
  struct Case {
    int slow;  // the version the catalogue offers the first, slow download
    int fast;  // and the second, started while the first downloads
    int installed;
  } cases[] = {{1, 2, 2}, {2, 1, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE("slow v" + std::to_string(c.slow) + ", then v" + std::to_string(c.fast));
    fake_.clear_scripts();
    fake_.clear_log();
    sign_in();
    // Clears both the database rows and the files, so the second case does not start with the
    // version 2 that the first one left.
    exec("DELETE FROM bundles_imported");
    std::filesystem::remove_all(content_->root() / "demo");
    const auto& slow_bundle = fake_.sample_bundle(c.slow);
    testing::ScriptedReply slow = reply(200, std::string(slow_bundle.bytes.begin(), slow_bundle.bytes.end()),
                                        "application/octet-stream");
    slow.delay = std::chrono::seconds(3);
    fake_.script(std::string(kBundlePath) + std::to_string(c.slow) + ".bin", slow, 1);

    pick_sample_version(c.slow);
    // A future from std::async waits in its destructor, so a failed ASSERT below still lets the
    // download finish before the fixture it uses is torn down.
    auto first = std::async(std::launch::async, [&] { return download(); });
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The bundle GET shows that the first download has already read the catalogue. Changing the
    // offered version before that could give both downloads the same one. The deadline of 20
    // seconds is shared by both waits.
    while (bundle_gets() == 0 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(bundle_gets(), 1u) << "the first download is under way";
    pick_sample_version(c.fast);
    auto second = std::async(std::launch::async, [&] { return download(); });
    while (fake_.requests_to("/v1/list-available-exams").size() < 2 && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A wait of zero seconds just asks for the state. If the first were already finished, the two
    // would have run one after the other and the case would prove nothing.
    ASSERT_EQ(first.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
        << "the second asked while the first was still downloading";

    auto a = first.get();
    auto b = second.get();
    ASSERT_TRUE(a.has_value()) << a.error();
    ASSERT_TRUE(b.has_value()) << b.error();
    EXPECT_EQ((*b)["version"], c.installed);
    // A request that waited for the newer install answers with what that install read.
    EXPECT_GT((*b)["questions"].get<std::uint64_t>(), 0u);
    if (c.fast < c.slow) EXPECT_EQ((*b)["questions"], (*a)["questions"]);
    EXPECT_EQ(installed_version(), c.installed);
    EXPECT_TRUE(std::filesystem::exists(content_->root() / "demo" / ("v" + std::to_string(c.installed)) / ".complete"));
    const int other = c.installed == 1 ? 2 : 1;
    EXPECT_FALSE(std::filesystem::exists(content_->root() / "demo" / ("v" + std::to_string(other))));
    EXPECT_EQ(bundle_gets(), c.fast > c.slow ? 2u : 1u) << "an older version is not even fetched";
    wait_for_refresh();
  }
}

}  // namespace
}  // namespace telv::content::test
