// The pull side against the fake backend over HTTPS into a real account database: paging and
// cursors, the epoch rules, replies of every shape, the backend's clock, the catch-up of later
// kinds and the refetch of missing rows.
#include "sync/pull_fixture.h"
#include "sync/push_select.h"

#include "syncformat/canonical_json.h"

using namespace telv;
using namespace telv::sync;
using telv::testing::reply;

namespace {

class PullAllTest : public test::PullTest {
 protected:
  std::vector<Json> pull_bodies() {
    std::vector<Json> out;
    for (const auto& r : fake_.requests_to("/v1/premium-sync-pull")) out.push_back(Json::parse(r.body));
    return out;
  }
  // Turns a result into text so that one comparison covers the kind of error and its number: a
  // resync carries the epoch the backend answered with, an http error its status.
  static std::string outcome(const common::Result<void, SyncApiError>& r) {
    if (r) return "ok";
    switch (r.error().kind) {
      case SyncApiError::Kind::bad_reply: return "bad_reply";
      case SyncApiError::Kind::full_resync_required: return "resync " + std::to_string(r.error().epoch);
      case SyncApiError::Kind::offline: return "offline";
      case SyncApiError::Kind::store: return "store";
      case SyncApiError::Kind::http: return "http " + std::to_string(r.error().http.status);
    }
    return "?";
  }
  // Built as text and not through Json, so that rows and extra can hold malformed or misplaced
  // parts. The extra text follows the cursor and has to bring its own leading comma.
  static std::string page(const std::string& rows, std::int64_t cursor, const std::string& extra = "") {
    return R"({"epoch":1,"rows":)" + rows + R"(,"cursor":)" + std::to_string(cursor) + extra + "}";
  }
  static std::string bookmark(const std::string& id, std::int64_t seq) {
    return R"({"kind":"bookmarks","id":")" + id + R"(","seq":)" + std::to_string(seq) +
           R"(,"data":{"questionId":")" + id + R"(","updatedAt":1000}})";
  }
};

TEST_F(PullAllTest, AFreshDevicePagesThroughEverythingWithoutMarkingItForPush) {
  // 1,234 rows at 500 a page make pages of 500, 500 and 234, hence three requests, the last two
  // starting at cursors 500 and 1000.
  for (int i = 0; i < 1234; ++i) {
    seed("bookmarks", "q" + std::to_string(i), Json{{"questionId", "q" + std::to_string(i)}, {"updatedAt", 1000 + i}});
  }
  // The epoch must be stored before the first page applies: a failing first apply shows it.
  exec("CREATE TRIGGER epoch_first BEFORE INSERT ON rows WHEN (SELECT value FROM sync_state WHERE key = 'premium_epoch') "
       "IS NULL BEGIN SELECT RAISE(ABORT, 'epoch not stored'); END");
  ASSERT_EQ(outcome(pull()), "ok");

  const auto bodies = pull_bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // With no epoch stored yet the request says null; the epoch learned from the first reply goes
  // out with the second.
  EXPECT_EQ(bodies[0].dump(), R"({"cursor":0,"epoch":null,"limit":500})");
  EXPECT_EQ(bodies[1].dump(), R"({"cursor":500,"epoch":1,"limit":500})");
  EXPECT_EQ(bodies[2].dump(), R"({"cursor":1000,"epoch":1,"limit":500})");
  EXPECT_EQ(stats_.pulled, 1234u);
  EXPECT_EQ(state("premium_epoch"), 1);
  EXPECT_EQ(state("premium_pull_seq"), 1234);
  EXPECT_EQ(number("SELECT count(*) FROM rows"), 1234);
  // A local_seq other than zero would mark a row as changed on this device, and the next push
  // would send back what was just pulled.
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE local_seq <> 0"), 0);
  EXPECT_EQ(state("local_seq"), 0);

  // Every stored hash is the hash the backend holds, so push finds nothing to send.
  const Json held = fake_.sync_state(user());
  std::size_t differing = 0;
  for (const auto& r : held["rows"]) {
    // The backend's hash has to equal both the stored one and one computed afresh from the stored
    // data, so a change made to the data while storing it would show. A row that is not there
    // counts as differing too, and is tested first because the other checks read it.
    const auto local = row("bookmarks", r["id"].get<std::string>());
    if (!local || local->premium_hash != r["hash"].get<std::string>() ||
        syncformat::wire_hash(local->data) != r["hash"].get<std::string>()) {
      ++differing;
    }
  }
  EXPECT_EQ(differing, 0u);
  EXPECT_TRUE(clock_state_.known);

  // A dry run of the push selection, which compares every row while no baseline is set, finds
  // none of them to send.
  fake_.clear_log();
  SyncPassStats dry;
  // The dry run takes the same selection as a real push but must send nothing, which the empty
  // request log confirms.
  ASSERT_TRUE(run(push_changes(*ctx_, 1, dry, SyncPushMode::dry_run)).has_value());
  EXPECT_EQ(dry.would_push, 0u);
  EXPECT_TRUE(fake_.requests().empty());
}

// The next page is asked for while one applies; a page whose cursor cannot be kept still ends the
// pull there, and the next pull goes on from the cursor before it.
TEST_F(PullAllTest, APageWhoseCursorIsNotKeptEndsThePullAtTheCursorBeforeIt) {
  for (int i = 0; i < 1234; ++i) {
    seed("bookmarks", "q" + std::to_string(i), Json{{"questionId", "q" + std::to_string(i)}, {"updatedAt", 1000 + i}});
  }
  // Two triggers, so that the write is refused whether the cursor is stored by an insert or by an
  // update. Only the value 1000 is refused; the first page's 500 goes through.
  exec("CREATE TRIGGER second_cursor_i BEFORE INSERT ON sync_state WHEN NEW.key = 'premium_pull_seq' AND NEW.value = 1000 "
       "BEGIN SELECT RAISE(ABORT, 'no'); END;"
       "CREATE TRIGGER second_cursor_u BEFORE UPDATE ON sync_state WHEN NEW.key = 'premium_pull_seq' AND NEW.value = 1000 "
       "BEGIN SELECT RAISE(ABORT, 'no'); END");
  ASSERT_EQ(outcome(pull()), "store");
  EXPECT_EQ(state("premium_pull_seq"), 500);
  // The second page's rows stay although its cursor was refused, so rows can be ahead of the
  // cursor but the cursor is not ahead of the rows. The third page, perhaps already fetched, is
  // not applied.
  EXPECT_EQ(number("SELECT count(*) FROM rows"), 1000);

  exec("DROP TRIGGER second_cursor_i; DROP TRIGGER second_cursor_u");
  fake_.clear_log();
  ASSERT_EQ(outcome(pull()), "ok");
  const auto bodies = pull_bodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies[0].dump(), R"({"cursor":500,"epoch":1,"limit":500})");
  EXPECT_EQ(state("premium_pull_seq"), 1234);
  // Starting again at 500 brings rows 500 to 999 a second time. They replace what is there, so the
  // count is 1,234 and not 1,734.
  EXPECT_EQ(number("SELECT count(*) FROM rows"), 1234);
}

TEST_F(PullAllTest, RepliesOfEveryShape) {
  // The stored epoch and a cursor of 5 are the starting state. The want fields give what has to be
  // left afterwards, which for a refused page is that same state with no rows.
  struct Case {
    std::string name;
    std::int64_t stored_epoch;
    std::vector<std::string> replies;  // one scripted page (a second script would replace it)
    std::string want;
    std::int64_t want_epoch;
    std::int64_t want_cursor;
    std::int64_t want_rows;
    std::size_t want_pulls;
    std::uint64_t want_pulled = 0;
  };
  const std::string one = "[" + bookmark("a", 3) + "]";
  // Far deeper nesting than a parser calling itself for each level could follow on its stack, so
  // the reply has to be refused without exhausting it.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string deep_epoch = R"({"epoch":)" + deep + R"(,"rows":[],"cursor":9})";
  // A stored epoch of 0 takes over the backend's 8, while a stored 7 makes the same reply a resync
  // that applies nothing. A wrong type, a repeated key or a missing cursor refuses the whole page.
  // A has_more that is text does not count as true, so no second page is asked for. Rows that do
  // not decode are passed over singly: b is stored and the cursor still moves to 12.
  const Case cases[] = {
      {"another epoch", 7, {R"({"epoch":8,"rows":)" + one + R"(,"cursor":9})"}, "resync 8", 7, 5, 0, 1},
      {"adopted epoch", 0, {R"({"epoch":8,"rows":)" + one + R"(,"cursor":9})"}, "ok", 8, 9, 1, 1, 1},
      {"no cursor", 1, {R"({"epoch":1,"rows":)" + one + "}"}, "bad_reply", 1, 5, 0, 1},
      {"text cursor", 1, {R"({"epoch":1,"rows":)" + one + R"(,"cursor":"9"})"}, "bad_reply", 1, 5, 0, 1},
      {"fraction cursor", 1, {R"({"epoch":1,"rows":)" + one + R"(,"cursor":5.5})"}, "bad_reply", 1, 5, 0, 1},
      {"null rows", 1, {R"({"epoch":1,"rows":null,"cursor":9})"}, "bad_reply", 1, 5, 0, 1},
      {"object rows", 1, {R"({"epoch":1,"rows":{},"cursor":9})"}, "bad_reply", 1, 5, 0, 1},
      {"text epoch", 1, {R"({"epoch":"1","rows":[],"cursor":9})"}, "bad_reply", 1, 5, 0, 1},
      {"fraction epoch", 1, {R"({"epoch":1.5,"rows":[],"cursor":9})"}, "bad_reply", 1, 5, 0, 1},
      {"key twice", 1, {R"({"epoch":1,"rows":)" + one + R"(,"cursor":9,"cursor":10})"}, "bad_reply", 1, 5, 0, 1},
      {"unclosed", 1, {R"({"epoch":1,"rows":)" + one}, "bad_reply", 1, 5, 0, 1},
      {"deep", 1, {deep_epoch}, "bad_reply", 1, 5, 0, 1},
      {"deep array", 1, {deep}, "bad_reply", 1, 5, 0, 1},
      // The second page is the fake's own: the one seeded row after cursor 7.
      {"more with no rows", 1, {page("[]", 7, R"(,"has_more":true)")}, "ok", 1, 8, 1, 2, 1},
      {"has_more as text", 1, {page("[]", 7, R"(,"has_more":"true")")}, "ok", 1, 7, 0, 1},
      {"rows that do not decode", 1,
       {page(R"([{"kind":"nope","id":"x","data":{},"seq":1},{"kind":"bookmarks","id":"y","seq":2},)" +
                 bookmark("b", 3) + "]",
             12)},
       "ok", 1, 12, 1, 1, 1},
  };
  // The fake numbers these 1 to 8. After the scripted cursor 7 only s8 is left, which gives the
  // one row and the cursor 8 of the case with more pages.
  for (int i = 1; i <= 8; ++i) seed("bookmarks", "s" + std::to_string(i), Json{{"questionId", "s"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rows");
    set_state("premium_epoch", c.stored_epoch);
    set_state("premium_pull_seq", 5);
    stats_ = {};
    fake_.clear_log();
    // A reply left unused by one case would otherwise answer the next.
    fake_.clear_scripts();
    for (const auto& r : c.replies) fake_.script("/v1/premium-sync-pull", reply(200, r), 1);
    // The fake's own answer comes after the scripts: an empty last page.
    EXPECT_EQ(outcome(pull()), c.want);
    EXPECT_EQ(state("premium_epoch"), c.want_epoch);
    EXPECT_EQ(state("premium_pull_seq"), c.want_cursor);
    EXPECT_EQ(number("SELECT count(*) FROM rows"), c.want_rows);
    EXPECT_EQ(pull_bodies().size(), c.want_pulls);
    EXPECT_EQ(stats_.pulled, c.want_pulled);
  }
  // After a bad page the next good one applies.
  fake_.clear_scripts();
  set_state("premium_epoch", 1);
  set_state("premium_pull_seq", 8);
  seed("bookmarks", "good", Json{{"questionId", "good"}});
  // Cursor 8 lies just before the row seeded last. The refused page must leave it there, or the
  // second pull would miss that row.
  fake_.script("/v1/premium-sync-pull", reply(200, deep_epoch), 1);
  EXPECT_EQ(outcome(pull()), "bad_reply");
  EXPECT_EQ(outcome(pull()), "ok");
  EXPECT_TRUE(row("bookmarks", "good"));
}

TEST_F(PullAllTest, ARowPastTheReadersLimitsIsLeftOutAndThePageStillApplies) {
  // The nesting sits inside one row's data here and not in the page's own fields, so it costs that
  // row alone. The other bad row repeats a key.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  const std::string rows = "[" + bookmark("a", 1) +
                           R"(,{"kind":"bookmarks","id":"deep","seq":2,"data":{"secret":"s3cr3t","x":)" + deep + "}}," +
                           R"({"kind":"handoutMarks","id":"twice","seq":3,"data":{"note":"s3cr3t","note":"x"}},)" +
                           bookmark("b", 4) + "]";
  set_state("premium_epoch", 1);
  fake_.script("/v1/premium-sync-pull", reply(200, page(rows, 40)), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(pull()), "ok");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // The cursor moves past the two unreadable rows as well, so one of them cannot hold up later
  // pulls.
  EXPECT_EQ(state("premium_pull_seq"), 40);
  EXPECT_TRUE(row("bookmarks", "a"));
  EXPECT_TRUE(row("bookmarks", "b"));
  EXPECT_EQ(stats_.pulled, 2u);
  // Unreadable rows have their own count and are not part of pulled: two and two make up the four
  // rows sent.
  EXPECT_EQ(stats_.unreadable, 2u);
  EXPECT_NE(err.find("bookmarks deep\n"), std::string::npos) << err;
  EXPECT_NE(err.find("handoutMarks twice\n"), std::string::npos) << err;
  // The message names kind and id only. Both bad rows carry this text in their data, so finding it
  // would mean that content had reached the log.
  EXPECT_EQ(err.find("s3cr3t"), std::string::npos);

  // The same in a fetch reply: the readable row applies and stops being missing.
  exec("INSERT INTO premium_missing_rows(kind, id, attempts, retry_at) VALUES ('bookmarks', 'c', 1, 0), ('bookmarks', 'deep', 1, 0)");
  fake_.script("/v1/premium-sync-fetch",
               reply(200, R"({"epoch":1,"missing":[],"rows":[)" + bookmark("c", 5) +
                              R"(,{"kind":"bookmarks","id":"deep","seq":6,"data":{"x":)" + deep + "}}]}"),
               1);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(outcome(refetch()), "ok");
  ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(row("bookmarks", "c"));
  EXPECT_EQ(number("SELECT count(*) FROM premium_missing_rows WHERE id = 'c'"), 0);
}

TEST_F(PullAllTest, TheBackendsClockComesOnlyFromAnOffsetTime) {
  struct Case {
    Json server_time;
    std::optional<std::int64_t> want;
  };
  // 10:00:00.5 at +02:00 is 08:00:00.500 UTC. Digits past the millisecond are cut and not rounded,
  // so .5009 also gives 500. Without an offset, or with one lacking its colon, the time is
  // refused, as is a plain number even when it is the right instant.
  const Case cases[] = {
      {"2024-05-01T10:00:00.5+02:00", 1'714'550'400'500},
      {"2024-05-01T08:00:00.5009Z", 1'714'550'400'500},
      {"2024-05-01T08:00:00Z", 1'714'550'400'000},
      {"2024-05-01T10:00:00.5", std::nullopt},
      {"2024-05-01T10:00:00+0200", std::nullopt},
      {"2024-05-01", std::nullopt},
      {"yesterday", std::nullopt},
      {1714550400500, std::nullopt},
      {nullptr, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_server_time(c.server_time), c.want) << c.server_time.dump();
  }

  set_state("premium_epoch", 1);
  // A clock already known must outlast a reply whose time cannot be read; the pull succeeds and
  // the offset stays 1234.
  clock_state_ = ServerClock{1234, true};
  fake_.script("/v1/premium-sync-pull", reply(200, R"({"epoch":1,"rows":[],"cursor":0,"server_time":"2024-05-01"})"), 1);
  ASSERT_TRUE(pull());
  EXPECT_EQ(clock_state_.offset_ms, 1234);

  const std::int64_t before = common::system_clock().now_millis();
  fake_.script("/v1/premium-sync-pull",
               reply(200, R"({"epoch":1,"rows":[],"cursor":0,"server_time":"2024-05-01T10:00:00.5+02:00"})"), 1);
  ASSERT_TRUE(pull());
  const std::int64_t after = common::system_clock().now_millis();
  EXPECT_TRUE(clock_state_.known);
  // The offset is the backend's time minus the local one at some moment between before and after.
  // A later local time makes it smaller, so before gives the upper bound and after the lower.
  EXPECT_LE(clock_state_.offset_ms, 1'714'550'400'500 - before);
  EXPECT_GE(clock_state_.offset_ms, 1'714'550'400'500 - after);

  // A catch-up page's time is not used.
  clock_state_ = ServerClock{};
  ASSERT_TRUE(catch_up({"handoutInk"}));
  EXPECT_FALSE(clock_state_.known);
}

TEST_F(PullAllTest, CatchUpAsksForItsKindsAndSavesItsOwnCursor) {
  // The three rows get the numbers 1, 2 and 3 on the fake. The bookmark is there to be left out,
  // since its kind is not asked for.
  seed("bookmarks", "b", Json{{"questionId", "b"}});
  seed("handoutMarks", "m1", Json{{"id", "m1"}, {"updatedAt", 1}});
  seed("handoutReading", "h1", Json{{"handoutId", "h1"}, {"updatedAt", 1}});
  set_state("premium_epoch", 1);
  // An ordinary cursor far from the catch-up's own, so that reading or writing the wrong one
  // shows: the request has to start at 0 and this value has to stay 77.
  set_state("premium_pull_seq", 77);
  ASSERT_TRUE(catch_up({"handoutMarks", "handoutReading", "handoutInk"}));
  const auto bodies = pull_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].dump(),
            R"({"cursor":0,"epoch":1,"limit":500,"kinds":["handoutMarks","handoutReading","handoutInk"]})");
  EXPECT_EQ(state("premium_catch_up_seq"), 3);
  EXPECT_EQ(state("premium_pull_seq"), 77);
  // Rows of a catch-up count towards pulled like those of an ordinary pull.
  EXPECT_EQ(stats_.pulled, 2u);
  EXPECT_FALSE(row("bookmarks", "b"));

  // Epoch 0 still goes out as a number, and any other epoch in reply is a full resync.
  set_state("premium_epoch", 0);
  fake_.clear_log();
  // Unlike the ordinary pull, which adopts the backend's epoch when 0 is stored, a catch-up takes
  // 0 as an epoch like any other, so the fake's 1 does not match.
  EXPECT_EQ(outcome(catch_up({"handoutInk"})), "resync 1");
  EXPECT_EQ(pull_bodies().at(0)["epoch"], 0);

  // Saved page by page: a second page from a backend that moved to another epoch keeps the
  // first page's cursor.
  set_state("premium_epoch", 1);
  set_state("premium_catch_up_seq", 0);
  fake_.sync_bump_epoch(user(), false);
  // The first page is scripted with epoch 1, cursor 40 and more to come. The second is the fake's
  // own and already carries epoch 2, so the resync comes only after 40 was saved.
  fake_.script("/v1/premium-sync-pull", reply(200, page("[]", 40, R"(,"has_more":true)")), 1);
  EXPECT_EQ(outcome(catch_up({"handoutInk"})), "resync 2");
  EXPECT_EQ(state("premium_catch_up_seq"), 40);
}

class RefetchTest : public PullAllTest {
 protected:
  // The statement is joined from text, so kind and id must not contain a single quote.
  void add_missing(const std::string& kind, const std::string& id, std::int64_t attempts, std::int64_t retry_at) {
    exec("INSERT INTO premium_missing_rows(kind, id, attempts, retry_at) VALUES ('" + kind + "', '" + id + "', " +
         std::to_string(attempts) + ", " + std::to_string(retry_at) + ")");
  }
  std::vector<Json> fetch_bodies() {
    std::vector<Json> out;
    for (const auto& r : fake_.requests_to("/v1/premium-sync-fetch")) out.push_back(Json::parse(r.body));
    return out;
  }
};

TEST_F(RefetchTest, OnlyThe500EarliestDueAreAskedForOnce) {
  set_state("premium_epoch", 1);
  const std::int64_t now = common::system_clock().now_millis();
  // k1 to k500 became due at now - 100,000 + i, in their own order. k0 became due at now - 50,000,
  // later than the others, so it is the one left over when 501 are due and 500 are taken.
  for (int i = 0; i < 501; ++i) add_missing("bookmarks", "k" + std::to_string(i), 1, now - 100'000 + (i == 0 ? 50'000 : i));
  add_missing("bookmarks", "not-yet", 1, now + 600'000);
  seed("bookmarks", "k1", Json{{"questionId", "k1"}});
  ASSERT_TRUE(refetch());
  const auto bodies = fetch_bodies();
  // One request even though k0 is still due; a refetch does not go round again for what is left.
  ASSERT_EQ(bodies.size(), 1u);
  ASSERT_EQ(bodies[0]["keys"].size(), 500u);
  EXPECT_EQ(bodies[0]["epoch"], 1);
  EXPECT_EQ(bodies[0]["keys"][0].dump(), R"({"kind":"bookmarks","id":"k1"})");
  EXPECT_EQ(bodies[0]["keys"][499]["id"], "k500");
  // The backend held k1 (applied, no longer missing) and none of the others (forgotten); k0 was
  // not due early enough to be asked and keeps its entry, as does the row not yet due.
  EXPECT_TRUE(row("bookmarks", "k1"));
  EXPECT_EQ(missing(), "bookmarks/k0:1 bookmarks/not-yet:1");
  // Rows brought in by a refetch are not counted as pulled, although k1 was stored.
  EXPECT_EQ(stats_.pulled, 0u);
}

TEST_F(RefetchTest, RepliesAndGivingUp) {
  set_state("premium_epoch", 1);
  // One millisecond in the past makes the entries due at once, so only their attempts tell them
  // apart.
  const std::int64_t due = common::system_clock().now_millis() - 1;
  struct Case {
    std::string name;
    std::string reply;  // empty: the fake's own answer
    std::string want;
    std::string want_missing;
  };
  // With its own answer the fake reports both asked rows as not held, and both are forgotten. A
  // missing entry whose kind is a number is ignored, so kept stays. A reply without missing is
  // valid and changes neither row, nor their attempts. A bad reply or another epoch forgets
  // nothing, even when it lists seven as missing.
  const Case cases[] = {
      {"given up unasked, seventh asked", "", "ok", ""},
      {"missing with a numeric kind skipped",
       R"({"epoch":1,"rows":[],"missing":[{"kind":"bookmarks","id":"seven"},{"kind":5,"id":"kept"}]})", "ok",
       "bookmarks/kept:1"},
      {"no missing is valid", R"({"epoch":1,"rows":[]})", "ok", "bookmarks/kept:1 bookmarks/seven:7"},
      {"no epoch", R"({"rows":[],"missing":[]})", "bad_reply", "bookmarks/kept:1 bookmarks/seven:7"},
      {"rows not an array", R"({"epoch":1,"rows":{},"missing":[]})", "bad_reply", "bookmarks/kept:1 bookmarks/seven:7"},
      {"key twice", R"({"epoch":1,"epoch":1,"rows":[],"missing":[{"kind":"bookmarks","id":"seven"}]})", "bad_reply",
       "bookmarks/kept:1 bookmarks/seven:7"},
      {"another epoch", R"({"epoch":2,"rows":[],"missing":[{"kind":"bookmarks","id":"seven"}]})", "resync 2",
       "bookmarks/kept:1 bookmarks/seven:7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM premium_missing_rows");
    // Eight attempts are the limit: this row is forgotten without being asked for. It is gone in
    // every case, the refused replies included, so giving up does not wait for a good answer.
    add_missing("bookmarks", "eight", 8, due);
    add_missing("bookmarks", "seven", 7, due);
    add_missing("bookmarks", "kept", 1, due);
    fake_.clear_log();
    fake_.clear_scripts();
    if (!c.reply.empty()) fake_.script("/v1/premium-sync-fetch", reply(200, c.reply), 1);
    EXPECT_EQ(outcome(refetch()), c.want);
    EXPECT_EQ(missing(), c.want_missing);
    const auto bodies = fetch_bodies();
    ASSERT_EQ(bodies.size(), 1u);
    // The keys are the same whatever the reply, with seven attempts still asked for and eight not.
    EXPECT_EQ(bodies[0]["keys"].dump(), R"([{"kind":"bookmarks","id":"seven"},{"kind":"bookmarks","id":"kept"}])");
  }
  // Only rows to give up: forgotten, nothing asked.
  exec("DELETE FROM premium_missing_rows");
  // Nine attempts, so the limit has to hold above eight as well as at it.
  add_missing("bookmarks", "eight", 9, due);
  fake_.clear_log();
  ASSERT_TRUE(refetch());
  EXPECT_EQ(missing(), "");
  // With no keys left the request is not sent at all, rather than sent with an empty list.
  EXPECT_TRUE(fetch_bodies().empty());
}

}  // namespace
