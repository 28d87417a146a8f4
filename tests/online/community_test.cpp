// The community catalogue against the fake backend and a real account database: the held
// versions read from the synced library, the backend reads the screen makes, and the actions
// with the sync passes around them.
#include "online/community.h"

#include "store/db_call.h"
#include "support/fake_community.h"
#include "sync/device_fixture.h"
#include "sync/sync_lock.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace telv::online {
namespace {

using sync::test::Device;

constexpr const char* kExam = "0e000000-0000-4000-8000-0000000000e1";

// Writes `n` as eight hex digits padded with zeros, so 10 becomes 0000000a and the ids sort as
// text in the same order as their numbers.
std::string listing_id(int n) { return fmt::format("{:08x}-0000-4000-8000-000000000000", n); }

// Each helper joins three things: a device with its own database, the fake backend with its
// request log, and the coroutine under test, which `run` drives to its end. Tests take the log's
// length before an action and later look only at what was added after that mark.
class Community : public sync::test::DevicesTest {
 protected:
  // Adds the exam and an imported bundle under the same code. A device without this call has no
  // exam, and several tests depend on that.
  void install_exam(Device& d) {
    exec(d, fmt::format("INSERT INTO exams(id, code, name, short_name) VALUES ('{}', 'demo', 'Demo Board', 'DEMO');"
                        "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('demo', 1, 1, 0)",
                        kExam));
  }
  CommunitySources sources(Device& d) {
    auto r = on(d, [](store::Connection& c) { return community_sources_job(c); });
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. A
    // failed read is reported and the test goes on with empty sources.
    EXPECT_TRUE(r.has_value());
    return r ? *r : CommunitySources{};
  }
  // The pass callback keeps references to the fixture and the device, so the seams must not
  // outlive either.
  CommunitySeams seams(Device& d) {
    return CommunitySeams{community_account_call(d.core()),
                          [this, &d]() -> asio::awaitable<bool> {
                            // Recorded before the pass sends anything: the log's length now is the
                            // index its first request can get. A request with a smaller index was
                            // therefore made before the pass.
                            pass_starts_.push_back(fake_.requests().size());
                            co_await sync::sync_pass_waiting(d);
                            co_return true;
                          }};
  }
  // Reads the sources afresh on each call, so changes from an earlier put or pass are seen. Status
  // and body are joined in one value so that a test can compare both at once.
  Json screen(Device& d, Json body) {
    const OnlineReply r = run(community_screen(sources(d), std::move(body), seams(d)));
    return Json{{"status", r.status}, {"body", r.body}};
  }
  Json call(Device& d, CommunityPath p, Json body, std::optional<std::chrono::milliseconds> get_timeout = {}) {
    CommunitySeams s = seams(d);
    // Without an argument the time-out that CommunitySeams sets for itself stays in force.
    if (get_timeout) s.get_timeout = *get_timeout;
    const OnlineReply r = run(community_call(p, std::move(body), std::move(s)));
    return Json{{"status", r.status}, {"body", r.body}};
  }
  // The targets of every request after the `from`-th, but the sync passes' own.
  std::vector<std::string> asked(std::size_t from = 0) {
    std::vector<std::string> out;
    // A copy of the log, so the loop works on a fixed list.
    const auto log = fake_.requests();
    for (std::size_t i = from; i < log.size(); ++i) {
      // The passes' own requests are told apart by this prefix alone. A pass request under another
      // path would show up in the results and break the exact comparisons below.
      if (log[i].target.starts_with("/v1/premium-")) continue;
      out.push_back(log[i].target);
    }
    return out;
  }
  // One entry for each pass started through the seams: the size tells how many ran, the values
  // tell when, as positions in the request log. Tests clear it between steps to count from zero.
  std::vector<std::size_t> pass_starts_;
};

TEST_F(Community, HeldVersionsFollowTheLiveLibrary) {
  Device& d = add_device();
  const std::string a = listing_id(1), b = listing_id(2), c = listing_id(3), e = listing_id(4);
  // A pack: decks at 3 and 2, its folder at 3.
  put(d, "libraryFolders", "f1", fmt::format(R"({{"kind":"deck","name":"P","sourceListingId":"{}","sourceVersion":3,"sourcePackKey":"k"}})", a));
  // The doubled braces are fmt's escape for a literal brace; the single pair takes the listing id.
  put(d, "flashcardDecks", "d1", fmt::format(R"({{"folderId":"f1","sourceListingId":"{}","sourceVersion":3,"sourcePackKey":"k1"}})", a));
  put(d, "flashcardDecks", "d2", fmt::format(R"({{"folderId":"f1","sourceListingId":"{}","sourceVersion":2,"sourcePackKey":"k2"}})", a));
  // Two copies of one quiz; a null pack key is no pack.
  put(d, "aiQuizzes", "t1", fmt::format(R"({{"sourceListingId":"{}","sourceVersion":2,"sourcePackKey":null}})", b));
  // This copy has no pack key at all, which must count the same as the null one above. The
  // fraction in 5.9 is there to be cut.
  put(d, "aiQuizzes", "t2", fmt::format(R"({{"sourceListingId":"{}","sourceVersion":5.9}})", b));
  // Deleted, or inside a deleted folder: not held.
  put(d, "flashcardDecks", "d3", fmt::format(R"({{"sourceListingId":"{}","sourceVersion":1,"deletedAt":1700000000}})", c));
  put(d, "libraryFolders", "f2", R"({"kind":"deck","name":"gone","deletedAt":1700000000})");
  // The deck itself carries no deletion mark; only its folder does, so the lookup has to follow
  // folderId.
  put(d, "flashcardDecks", "d4", fmt::format(R"({{"folderId":"f2","sourceListingId":"{}","sourceVersion":1}})", e));
  // Not copied from the catalogue, or not from a listing id of text.
  put(d, "flashcardDecks", "d5", R"({"title":"mine"})");
  put(d, "flashcardDecks", "d6", R"({"sourceListingId":7,"sourceVersion":1})");

  const CommunitySources s = sources(d);
  EXPECT_FALSE(s.exam.has_value());
  // A pack is held at its lowest version, so 3, 3 and 2 give 2. Separate copies of one listing
  // count at the highest, so 2 and 5.9 give 5.9, cut to 5.
  EXPECT_EQ(s.held, Json::parse(fmt::format(R"({{"{}":2,"{}":5}})", a, b)));
}

TEST_F(Community, HostileSyncedProvenanceIsClampedOrSkippedAndTheReadServed) {
  Device& d = add_device();
  install_exam(d);
  // Version and listing are kept as raw JSON text so that numbers, strings and objects can all be
  // pasted into the row as they are. Numbers beyond the 64-bit range end at its limits, and a
  // version that is no number counts as 0, but the listing stays held.
  const struct Case {
    const char* what;
    std::string version;  // JSON text of sourceVersion
    std::string listing;  // JSON text of sourceListingId
    std::optional<std::int64_t> held;
  } cases[] = {
      {"a huge version", "1e300", fmt::format("\"{}\"", listing_id(1)), std::numeric_limits<std::int64_t>::max()},
      {"a huge negative version", "-1e300", fmt::format("\"{}\"", listing_id(2)), std::numeric_limits<std::int64_t>::min()},
      {"a version as text", "\"7\"", fmt::format("\"{}\"", listing_id(3)), 0},
      {"a version as an object", R"({"v":7})", fmt::format("\"{}\"", listing_id(4)), 0},
      {"a listing id of 100 KB", "1", "\"" + std::string(100'000, 'x') + "\"", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    // All rows are stored before the single read below, so one bad row that made the read fail
    // would spoil the others too.
    put(d, "flashcardDecks", "h" + std::to_string(++n),
        fmt::format(R"({{"sourceListingId":{},"sourceVersion":{}}})", c.listing, c.version));
  }
  const CommunitySources s = sources(d);
  ASSERT_TRUE(s.exam.has_value());
  EXPECT_EQ(*s.exam, Json::parse(fmt::format(R"({{"id":"{}","code":"demo","name":"Demo Board","shortName":"DEMO"}})", kExam)));
  for (const auto& c : cases) {
    // Parsing the JSON text takes the quotes off and gives the key as it appears in `held`.
    const std::string key = Json::parse(c.listing).get<std::string>();
    if (c.held) {
      // A missing key yields null here, so it fails the comparison for this row instead of
      // throwing.
      EXPECT_EQ(s.held.value(key, Json()), Json(*c.held)) << c.what;
    } else {
      EXPECT_FALSE(s.held.contains(key)) << c.what;
    }
  }
}

TEST_F(Community, AtMostFiveHundredListingsAreHeldTheSmallestIdsFirst) {
  Device& d = add_device();
  auto r = on(d, [](store::Connection& c) {
    return store::write_job([](store::Connection& w) -> common::Result<void, store::StoreError> {
      // Inserts from the highest number down, so a result that starts with the smallest ids cannot
      // come from insertion order.
      for (int i = 600; i >= 1; --i) {
        TELV_TRY(store::rows_put(w, "flashcardDecks", "d" + std::to_string(i),
                                 Json{{"sourceListingId", listing_id(i)}, {"sourceVersion", i}}));
      }
      return {};
    })(c);
  });
  ASSERT_TRUE(r.has_value());
  const CommunitySources s = sources(d);
  // Stops on a wrong size, because stepping back from end() below needs at least one member.
  ASSERT_EQ(s.held.size(), 500u);
  EXPECT_EQ(s.held.begin().key(), listing_id(1));
  // The last id kept is number 500, so 501 to 600 are the ones left out.
  EXPECT_EQ((--s.held.end()).key(), listing_id(500));
}

TEST_F(Community, TheScreenAsksTheBackendForWhatItShows) {
  Device& d = add_device();
  install_exam(d);
  const std::string held = listing_id(10), held2 = listing_id(11);
  put(d, "flashcardDecks", "d1", fmt::format(R"({{"sourceListingId":"{}","sourceVersion":1}})", held));
  put(d, "flashcardDecks", "d2", fmt::format(R"({{"sourceListingId":"{}","sourceVersion":1}})", held2));
  // Held, but not by a UUID: it counts among the three held listings checked in the loop, yet must
  // not appear in the ids sent for the library tab.
  put(d, "flashcardDecks", "d3", R"({"sourceListingId":"not-a-uuid","sourceVersion":1})");
  const std::string shelves = fmt::format("/v1/community-shelves?exam_id={}&packs=1", kExam);
  // A filter that is blank, unknown or not text counts as absent, so the screen shows the shelves;
  // a usable one switches to the catalogue. Search words are trimmed and their inner space is sent
  // as a plus sign, while %2C is the comma between the held ids.
  const struct Case {
    const char* what;
    Json body;
    std::string target;
    std::string tab;
  } cases[] = {
      {"no filter", Json::object(), shelves, "browse"},
      {"words of only spaces", {{"q", "   "}}, shelves, "browse"},
      {"an unknown type", {{"type", "deck"}}, shelves, "browse"},
      {"the library tab spelled otherwise", {{"tab", "Library"}}, shelves, "browse"},
      {"a filter that is no text", {{"subject", 4}}, shelves, "browse"},
      {"search words and a type",
       {{"q", "  heart rate "}, {"type", "deck_pack"}, {"cursor", "24"}},
       fmt::format("/v1/community-catalog?exam_id={}&q=heart+rate&listing_type=deck_pack&sort=most_downloaded&cursor=24"
                   "&limit=24&packs=1", kExam),
       "browse"},
      {"a subject", {{"subject", "Fundamentals"}},
       fmt::format("/v1/community-catalog?exam_id={}&subject_name=Fundamentals&sort=most_downloaded&limit=24&packs=1", kExam),
       "browse"},
      {"the library tab: the held UUIDs", {{"tab", "library"}},
       fmt::format("/v1/community-catalog?exam_id={}&ids={}%2C{}&limit=50&packs=1", kExam, held, held2), "library"},
      {"my listings", {{"tab", "mine"}}, "/v1/community-my-listings", "mine"},
  };
  for (const auto& c : cases) {
    const std::size_t from = fake_.requests().size();
    const Json r = screen(d, c.body);
    // Comparing the whole list also proves that the screen made exactly one request.
    EXPECT_EQ(asked(from), std::vector<std::string>{c.target}) << c.what;
    EXPECT_EQ(r["status"], 200) << c.what;
    EXPECT_EQ(r["body"]["tab"], c.tab) << c.what;
    EXPECT_EQ(r["body"]["main"]["ok"], true) << c.what;
    EXPECT_EQ(r["body"]["exam"]["id"], kExam) << c.what;
    EXPECT_EQ(r["body"]["held"].size(), 3u) << c.what;
  }
}

TEST_F(Community, WithoutAnExamOrAHeldUuidNothingIsAsked) {
  Device& d = add_device();
  put(d, "flashcardDecks", "d1", R"({"sourceListingId":"not-a-uuid","sourceVersion":4})");
  const std::size_t from = fake_.requests().size();
  // With no exam the reply has no `main` at all, even for the user's own listings, but the held
  // versions are still reported.
  EXPECT_EQ(screen(d, {{"tab", "mine"}}),
            Json::parse(R"({"status":200,"body":{"exam":null,"held":{"not-a-uuid":4}}})"));
  install_exam(d);
  // With an exam but no held UUID there is nothing to look up, so the device makes up the empty
  // page itself.
  EXPECT_EQ(screen(d, {{"tab", "library"}})["body"]["main"],
            Json::parse(R"({"ok":true,"data":{"items":[],"next_cursor":null}})"));
  EXPECT_EQ(call(d, CommunityPath::listing, {{"id", "D1A00000-0000-4000-8000-00000000000"}}),
            Json::parse(R"({"status":200,"body":{"ok":false,"code":"not_found"}})"));
  // Covers all three calls above, since the mark was taken before the first.
  EXPECT_TRUE(asked(from).empty());
  // The counterpart: a proper id does reach the backend, so the empty log above is not just a log
  // that records nothing.
  const Json read = call(d, CommunityPath::listing, {{"id", testing::demo_listing_ids().quiz}});
  EXPECT_EQ(read["body"]["data"]["listing_type"], "quiz") << read;
  EXPECT_EQ(asked(from), std::vector<std::string>{"/v1/community-listing/" + testing::demo_listing_ids().quiz});
}

TEST_F(Community, BackendTroubleStaysInsideMain) {
  Device& d = add_device();
  install_exam(d);
  const std::string shelves = "/v1/community-shelves";
  // Never closed, just like the "unclosed" row below, but expected to fail instead of reading as
  // no body. The depth limit thus has to act before the missing end is noticed.
  std::string deep(100'000, '[');
  std::string wide = "{";
  // Well-formed JSON with members k0 to k10000, so only their number can be the reason for
  // refusing it.
  for (int i = 0; i < 10'001; ++i) wide += fmt::format("{}\"k{}\":0", i ? "," : "", i);
  wide += "}";
  // A 4xx reply passes its own code on, while a 5xx reply loses it and becomes "failed". A 401
  // turns into "signed_out", and a refusal whose body is not an object has no code to pass on.
  const struct Case {
    const char* what;
    testing::ScriptedReply reply;
    Json main;
  } cases[] = {
      {"a 401", testing::reply(401, "{}"), {{"ok", false}, {"code", "signed_out"}}},
      {"a server error with a code", testing::reply(502, R"({"error":"x"})"), {{"ok", false}, {"code", "failed"}}},
      {"a refusal with a code", testing::reply(403, R"({"error":"exam_closed"})"), {{"ok", false}, {"code", "exam_closed"}}},
      {"a refusal with a list", testing::reply(404, "[1]"), {{"ok", false}, {"code", "failed"}}},
      {"a 204", testing::reply(204, ""), {{"ok", true}, {"data", nullptr}}},
      {"100,000 levels deep", testing::reply(200, deep), {{"ok", false}, {"code", "failed"}}},
      // Not JSON at all reads as no body, which the screen shows as an empty page.
      {"unclosed", testing::reply(200, R"({"top":[)"), {{"ok", true}, {"data", nullptr}}},
      {"10,001 members", testing::reply(200, wide), {{"ok", false}, {"code", "failed"}}},
  };
  for (const auto& c : cases) {
    // The last argument limits the scripted reply to one request, so the second read in this loop
    // gets the fake's normal answer.
    fake_.script(shelves, c.reply, 1);
    EXPECT_EQ(screen(d, Json::object())["body"]["main"], c.main) << c.what;
    // The next read is served as ever.
    EXPECT_EQ(screen(d, Json::object())["body"]["main"]["ok"], true) << c.what;
  }
  // This device points at a local port instead of the fake backend, so the request fails without a
  // reply. That must read as "offline", not "failed".
  Device& away = add_device(std::string("https://127.0.0.1:9"));
  // Needed here too: without an exam the screen asks nothing, and there would be no `main` to
  // check.
  install_exam(away);
  EXPECT_EQ(screen(away, Json::object())["body"]["main"], Json::parse(R"({"ok":false,"code":"offline"})"));
}

TEST_F(Community, GettingAListingCopiesItIntoTheLibraryThroughAPass) {
  Device& d = add_device();
  install_exam(d);
  const auto& ids = testing::demo_listing_ids();
  const std::size_t from = fake_.requests().size();
  // "yes" is text and not a boolean, so it must not count as consent to update; the request
  // checked below carries false.
  const Json got = call(d, CommunityPath::get, {{"listingId", ids.pack}, {"update", "yes"}});
  EXPECT_EQ(got["status"], 200);
  EXPECT_EQ(got["body"]["status"], "added");
  EXPECT_EQ(got["body"]["kind"], "pack");
  const auto posts = fake_.requests_to("/v1/web-bayanihan-get");
  ASSERT_EQ(posts.size(), 1u);
  // An exact text comparison, so an extra member or a changed order fails as well.
  EXPECT_EQ(posts[0].body, fmt::format(R"({{"listingId":"{}","update":false}})", ids.pack));
  // The pass after it brought the copy: the screen knows the version held.
  ASSERT_EQ(pass_starts_.size(), 1u);
  // The log had grown by the time the pass started, so the pass did not come before the request
  // for the copy.
  EXPECT_GT(pass_starts_[0], from);
  EXPECT_EQ(sources(d).held, Json::parse(fmt::format(R"({{"{}":1}})", ids.pack)));
  // The demo pack holds two decks, and both must have arrived as live rows.
  EXPECT_EQ(number(d, "SELECT count(*) FROM rows WHERE kind = 'flashcardDecks' AND deleted_at IS NULL"), 2);

  // A newer version is offered, not taken, and needs no pass.
  fake_.script("/v1/web-bayanihan-get", testing::reply(200, R"({"status":"update_available","kind":"pack","id":"x"})"), 1);
  EXPECT_EQ(call(d, CommunityPath::get, {{"listingId", ids.pack}}),
            Json::parse(R"({"status":200,"body":{"status":"update_available","kind":"pack","id":"x"}})"));
  // Still the one pass from before, as this reply changed nothing that would have to be fetched.
  EXPECT_EQ(pass_starts_.size(), 1u);
}

TEST_F(Community, ActionsCheckTheirBodiesAndSendWhatTheBackendTakes) {
  Device& d = add_device();
  const auto& ids = testing::demo_listing_ids();
  const std::string desc(2500, 'd');
  std::string comment;
  // Each round adds one character of two bytes, 2400 bytes in all. The cut at 2000 bytes falls
  // after the 1000th character, so none is split.
  for (int i = 0; i < 1200; ++i) comment += "\xC3\xA9";
  // Free text and the exam code are shortened to their limits, 2000 and 32 bytes, while an id over
  // 100 bytes is refused outright. The report row also shows listingId being renamed to listing_id
  // on its way out.
  const struct Case {
    const char* what;
    CommunityPath path;
    Json body;
    std::optional<std::string> sent;  // the backend body; nothing: refused 400 without a request
  } cases[] = {
      {"get of a listing id that is no UUID", CommunityPath::get, {{"listingId", "d1a00000"}}, std::nullopt},
      {"publish of a pack", CommunityPath::publish, {{"kind", "pack"}, {"id", "x"}}, std::nullopt},
      {"publish of a quiz", CommunityPath::publish, {{"kind", "quiz"}, {"id", "x"}}, std::nullopt},
      {"publish of an id of 101 bytes", CommunityPath::publish, {{"kind", "deck"}, {"id", std::string(101, 'i')}}, std::nullopt},
      {"unpublish without an id", CommunityPath::unpublish, Json::object(), std::nullopt},
      {"report for spam spelled otherwise", CommunityPath::report, {{"listingId", ids.deck}, {"reason", "Spam"}}, std::nullopt},
      {"publish with a long description", CommunityPath::publish,
       {{"kind", "deck"}, {"id", std::string(100, 'i')}, {"description", desc}, {"examCode", std::string(40, 'c')}},
       Json{{"kind", "deck"}, {"id", std::string(100, 'i')}, {"description", desc.substr(0, 2000)},
            {"examCode", std::string(32, 'c')}}.dump()},
      {"report with a long comment", CommunityPath::report, {{"listingId", ids.deck}, {"reason", "spam"}, {"comment", comment}},
       Json{{"listing_id", ids.deck}, {"reason", "spam"}, {"comment", comment.substr(0, 2000)}}.dump()},
  };
  for (const auto& c : cases) {
    const std::size_t from = fake_.requests().size();
    const Json r = call(d, c.path, c.body);
    const auto sent = asked(from);
    if (!c.sent) {
      EXPECT_EQ(r, Json::parse(R"({"status":400,"body":{"error":"invalid_body"}})")) << c.what;
      EXPECT_TRUE(sent.empty()) << c.what;
      // A refused row has sent nothing, so the checks on a request below do not apply to it.
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.what;
    // Only the request counts here, not the answer, so the ids need not exist on the backend. The
    // last request is taken because several rows may use the same path.
    EXPECT_EQ(fake_.requests_to(sent[0]).back().body, *c.sent) << c.what;
  }
}

TEST_F(Community, PublishIsBracketedByPassesAndRefusalsKeepTheirStatus) {
  Device& d = add_device();
  // A deck the backend has only once the first pass pushed it.
  put(d, "flashcardDecks", "00000000-0000-4000-8000-0000000000d1",
      R"({"id":"00000000-0000-4000-8000-0000000000d1","title":"Mine","createdAt":1700000000,"updatedAt":1700000000})");
  const Json published =
      call(d, CommunityPath::publish, {{"kind", "deck"}, {"id", "00000000-0000-4000-8000-0000000000d1"}});
  ASSERT_EQ(published["status"], 200) << published;
  ASSERT_EQ(pass_starts_.size(), 2u);
  const auto log = fake_.requests();
  // If no publish was logged this stays 0, and the check that the first pass started before it
  // fails, as no position is below 0.
  std::size_t post_at = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].target == "/v1/web-bayanihan-publish") post_at = i;
  }
  EXPECT_LT(pass_starts_[0], post_at);
  // A request at index 6 leaves a log of at least 7 entries, so a pass started after it records 7
  // or more.
  EXPECT_GT(pass_starts_[1], post_at);
  const std::string listing = published["body"]["listingId"].get<std::string>();
  EXPECT_EQ(call(d, CommunityPath::unpublish, {{"listingId", listing}}),
            Json::parse(R"({"status":200,"body":{"ok":true}})"));
  // Unpublishing adds one pass to the two from publishing.
  ASSERT_EQ(pass_starts_.size(), 3u);

  // Not held through sync: 404 after the first pass, and no second one.
  pass_starts_.clear();
  // The kind "test" is accepted by the body check, so this 404 is about the item and not a
  // malformed request.
  EXPECT_EQ(call(d, CommunityPath::publish, {{"kind", "test"}, {"id", "nothing-here"}}),
            Json::parse(R"({"status":404,"body":{"error":"not_found"}})"));
  EXPECT_EQ(pass_starts_.size(), 1u);
  // Unpublishing what is not one's own: 404, no pass.
  pass_starts_.clear();
  EXPECT_EQ(call(d, CommunityPath::unpublish, {{"listingId", testing::demo_listing_ids().deck}}),
            Json::parse(R"({"status":404,"body":{"error":"not_found"}})"));
  EXPECT_TRUE(pass_starts_.empty());

  // Unlike the screen, actions keep the backend's status and put the code under `error`. A reply
  // without a code gets "failed" added and keeps its other members; a body that is no object is
  // replaced. A 401 reads "signed_out" whatever code it carried, and a 204 becomes a 200 with a
  // body.
  const struct Case {
    const char* what;
    testing::ScriptedReply reply;
    Json expected;
  } cases[] = {
      {"a 403 whose body is a list", testing::reply(403, "[1,2]"), Json::parse(R"({"status":403,"body":{"error":"failed"}})")},
      {"a 429 with a reason", testing::reply(429, R"({"error":"too_many","reason":"day"})"),
       Json::parse(R"({"status":429,"body":{"error":"too_many","reason":"day"}})")},
      {"a 409 without a code", testing::reply(409, R"({"reason":"x"})"),
       Json::parse(R"({"status":409,"body":{"reason":"x","error":"failed"}})")},
      {"a 401", testing::reply(401, R"({"error":"x"})"), Json::parse(R"({"status":401,"body":{"error":"signed_out"}})")},
      {"a 204", testing::reply(204, ""), Json::parse(R"({"status":200,"body":{"ok":true}})")},
  };
  for (const auto& c : cases) {
    fake_.script("/v1/community-report", c.reply, 1);
    EXPECT_EQ(call(d, CommunityPath::report, {{"listingId", testing::demo_listing_ids().quiz}, {"reason", "other"}}),
              c.expected)
        << c.what;
  }
  // A get past its time-out counts as offline.
  auto slow = testing::reply(200, R"({"status":"added"})");
  // The reply comes after 1500 ms while the call below waits only 300 ms, which leaves a wide
  // margin on a slow machine.
  slow.delay = std::chrono::milliseconds(1500);
  fake_.script("/v1/web-bayanihan-get", slow, 1);
  EXPECT_EQ(call(d, CommunityPath::get, {{"listingId", testing::demo_listing_ids().deck}}, std::chrono::milliseconds(300)),
            Json::parse(R"({"status":503,"body":{"error":"offline"}})"));
}

}  // namespace
}  // namespace telv::online
