// The fake backend's sync endpoints through the engine's own client: what several devices on one
// machine rely on when they sync against it.
#include "syncformat/blob_refs.h"
#include "sync/sync_fixture.h"

using namespace telv;
using namespace telv::sync;
using syncformat::wire_hash;

namespace {

// Drives the fake backend's sync and blob endpoints with the requests a device would send, then
// compares the replies with what the fake holds. The helpers build the common request bodies and
// insist on a successful reply; calls expected to fail go through post() directly and are compared
// as outcome text. Rows written straight into the fake stand for another device of the same
// account. Steps within a test build on each other, since sequence numbers, hashes and epochs
// carry over from one request to the next.
class FakeSyncTest : public test::EngineTest {
 protected:
  Json ok(std::string_view path, Json body) {
    auto r = post(path, std::move(body));
    EXPECT_TRUE(r.has_value() && r->body) << path << " " << outcome(r);
    // EXPECT does not leave the function, so a failed request gives a null document and the test
    // runs on.
    return r && r->body ? *r->body : Json();
  }
  // A null epoch asks the backend for its current one, as a device without state does; a number
  // must match it. Kinds are left out of the body unless given.
  Json pull(std::int64_t cursor, Json epoch = 1, std::optional<Json> kinds = std::nullopt) {
    Json body = {{"cursor", cursor}, {"epoch", std::move(epoch)}, {"limit", 500}};
    if (kinds) body["kinds"] = *kinds;
    return ok("/v1/premium-sync-pull", std::move(body));
  }
  Json push(std::int64_t cursor, Json rows) {
    // The epoch is fixed at 1, so this helper fits only an account whose epoch has not been
    // bumped.
    return ok("/v1/premium-sync-push", {{"epoch", 1}, {"cursor", cursor}, {"rows", std::move(rows)}});
  }
  Json held(const std::string& kind, const std::string& id) {
    const Json state = fake_.sync_state(user());
    for (const auto& r : state["rows"]) {
      if (r["kind"] == kind && r["id"] == id) return r;
    }
    // A null document when the fake holds no such row.
    return nullptr;
  }
  std::string user() const { return tokens_.user_id; }
};

TEST_F(FakeSyncTest, PullAdoptsTheEpochAndPagesInSequenceOrder) {
  const Json first = pull(0, nullptr);
  EXPECT_EQ(first["epoch"], 1);
  EXPECT_EQ(first["rows"], Json::array());
  // An empty page hands back the cursor that was sent.
  EXPECT_EQ(first["cursor"], 0);
  EXPECT_EQ(first["has_more"], false);
  EXPECT_EQ(first["server_time"], "2023-11-14T22:13:20.000Z");

  for (int i = 0; i < 1234; ++i) {
    // Ids in an order other than their sequence, so that the order must come from the sequence.
    fake_.sync_put_row(user(), i % 2 ? "sessions" : "flashcards", "r" + std::to_string(1234 - i), Json{{"n", i}});
  }
  std::vector<std::size_t> pages;
  std::int64_t cursor = 0, last_n = -1;
  // Each page's cursor is the next request's start; with a limit of 500, 1234 rows come as 500,
  // 500 and 234.
  for (bool more = true; more;) {
    const Json page = pull(cursor);
    pages.push_back(page["rows"].size());
    for (const auto& r : page["rows"]) {
      // The counter runs across page borders, so a row skipped or repeated between two pages fails
      // here.
      EXPECT_EQ(r["data"]["n"].get<std::int64_t>(), last_n + 1);
      EXPECT_EQ(r["seq"], r["data"]["n"].get<std::int64_t>() + 1);
      last_n = r["data"]["n"].get<std::int64_t>();
    }
    cursor = page["cursor"].get<std::int64_t>();
    more = page["has_more"].get<bool>();
  }
  EXPECT_EQ(pages, (std::vector<std::size_t>{500, 500, 234}));
  EXPECT_EQ(cursor, 1234);
  // Of some kinds only; nothing newer keeps the request's cursor.
  const Json sessions = pull(1200, 1, Json::array({"sessions"}));
  // Sequences 1201 to 1234 carry n from 1200 to 1233, and sessions are the odd ones: 1201, 1203 up
  // to 1233, which makes 17.
  EXPECT_EQ(sessions["rows"].size(), 17u);
  EXPECT_EQ(pull(1234)["cursor"], 1234);

  const Json fetched = ok("/v1/premium-sync-fetch", {{"epoch", 1}, {"keys", Json::array({{{"kind", "sessions"}, {"id", "r1"}},
                                                                                        {{"kind", "sessions"}, {"id", "gone"}}})}});
  ASSERT_EQ(fetched["rows"].size(), 1u);
  // Id r1 was written when i was 1233, an odd number and so a session.
  EXPECT_EQ(fetched["rows"][0]["data"]["n"], 1233);
  // A key the backend does not hold is named in the reply, so the device can tell it from a row
  // that was merely left out.
  EXPECT_EQ(fetched["missing"], Json::array({{{"kind", "sessions"}, {"id", "gone"}}}));
}

TEST_F(FakeSyncTest, PushStoresUnderTheCanonicalHashAndGivesTheCursorOnlyWithoutOtherWriters) {
  const Json data = Json::parse(R"({"id":"c1","updatedAt":1.0,"front":"é","b":[1,2]})");
  Json reply = push(0, Json::array({{{"kind", "flashcards"}, {"id", "c1"}, {"data", data}}}));
  EXPECT_EQ(reply["rejected"], Json::array());
  EXPECT_EQ(reply["cursor"], 1);
  Json row = held("flashcards", "c1");
  EXPECT_EQ(row["hash"], wire_hash(data));
  EXPECT_EQ(row["data"], data);
  EXPECT_EQ(row["seq"], 1);

  // The same document again: accepted, no new sequence number.
  reply = push(1, Json::array({{{"kind", "flashcards"}, {"id", "c1"}, {"data", Json::parse(R"({"b":[1,2],"front":"é","id":"c1","updatedAt":1})")}}}));
  EXPECT_EQ(reply["cursor"], 1);
  EXPECT_EQ(held("flashcards", "c1")["seq"], 1);

  // Another device wrote after this one's cursor: its push is stored but gives no cursor.
  fake_.sync_put_row(user(), "sessions", "s9", Json{{"id", "s9"}});
  reply = push(1, Json::array({{{"kind", "flashcards"}, {"id", "c2"}, {"data", {{"id", "c2"}}}}}));
  // Its own row got sequence 3. A cursor of 3 in the reply would make the device skip sequence 2
  // for good, so it has to pull.
  EXPECT_FALSE(reply.contains("cursor"));
  EXPECT_EQ(held("flashcards", "c2")["seq"], 3);
  // At cursor 3 nothing is unseen, and even a push without rows gets its cursor back.
  EXPECT_EQ(push(3, Json::array())["cursor"], 3);
}

TEST_F(FakeSyncTest, AStaleInkBaseComesBackMergedWithBothStrokes) {
  const Json mine = Json::parse(R"({"handoutId":"h","surfaceId":"p","updatedAt":1000,"strokesJson":"[{\"i\":\"s1\",\"a\":1}]"})");
  push(0, Json::array({{{"kind", "handoutInk"}, {"id", "h-p"}, {"data", mine}}}));
  // The base is the hash of the version the device last agreed on with the backend; it goes stale
  // once the held row changes.
  const std::string base = wire_hash(mine);
  // Another device adds a stroke; this one, still on its old base, adds its own.
  fake_.sync_put_row(user(), "handoutInk", "h-p",
                     Json::parse(R"({"handoutId":"h","surfaceId":"p","updatedAt":2000,"strokesJson":"[{\"i\":\"s1\",\"a\":1},{\"i\":\"s2\",\"a\":2}]"})"));
  const Json local = Json::parse(R"({"handoutId":"h","surfaceId":"p","updatedAt":3000,"strokesJson":"[{\"i\":\"s1\",\"a\":1},{\"i\":\"s3\",\"a\":3}]"})");
  // The cursor is up to date at 2, so it is the old base alone that brings about the merge.
  const Json reply = push(2, Json::array({{{"kind", "handoutInk"}, {"id", "h-p"}, {"data", local}, {"base", base}}}));
  ASSERT_EQ(reply["merged"].size(), 1u);
  const Json& merged = reply["merged"][0];
  EXPECT_EQ(merged["kind"], "handoutInk");
  // The merge is a write of its own: 1 was the first push, 2 the other device, 3 the merged row.
  EXPECT_EQ(merged["seq"], 3);
  // Stroke s2 survives although the pushed document lacks it. The strokes are a JSON text inside
  // the document, so the comparison also fixes their order and the sorted keys.
  EXPECT_EQ(merged["data"]["strokesJson"], R"([{"a":1,"i":"s1"},{"a":2,"i":"s2"},{"a":3,"i":"s3"}])");
  EXPECT_EQ(held("handoutInk", "h-p")["hash"], wire_hash(merged["data"]));
  // On the current base the row is simply stored.
  const Json next = push(3, Json::array({{{"kind", "handoutInk"}, {"id", "h-p"}, {"data", local}, {"base", wire_hash(merged["data"])}}}));
  EXPECT_EQ(next["merged"], Json::array());
  // The same local document now replaces the merged one and s2 is gone: with a current base,
  // leaving a stroke out counts as removing it.
  EXPECT_EQ(held("handoutInk", "h-p")["data"], local);
}

TEST_F(FakeSyncTest, BlobsRoundTripThroughSignedStorageAddresses) {
  const std::string bytes = "picture bytes \x01\x02";
  const std::string sha = syncformat::sha256_hex(std::string_view(bytes));
  const Json row = {{"deckId", "d1"}, {"front", "d1/a.png"}, {"_files", {{"d1/a.png", syncformat::blob_ref(sha)}}}};
  // A row naming a blob the backend lacks is refused for that row only.
  Json reply = push(0, Json::array({{{"kind", "flashcards"}, {"id", "c1"}, {"data", row}}, {{"kind", "flashcards"}, {"id", "c2"}, {"data", {{"x", 1}}}}}));
  // The reply names a refused row by its place in the request; the second row goes through.
  EXPECT_EQ(reply["rejected"], Json::array({{{"index", 0}, {"reason", "blob_missing"}}}));
  // The 7 is not a hash and is passed over without failing the request.
  EXPECT_EQ(ok("/v1/premium-blobs-has", {{"sha256s", Json::array({sha, 7})}})["present"], Json::array());
  // Confirming is possible only after the bytes were stored.
  EXPECT_EQ(outcome(post("/v1/premium-blobs-confirm", {{"sha256", sha}})), "http 409 code=not_uploaded");

  const Json upload = ok("/v1/premium-blobs-upload", {{"sha256", sha}, {"size_bytes", bytes.size()}, {"content_type", "image/png"}});
  ASSERT_TRUE(upload["url"].is_string());
  const std::string url = upload["url"];
  EXPECT_TRUE(url.starts_with("https://"));
  auto put = [&](const std::string& to, const std::string& body) {
    common::HttpRequest r;
    r.method = "PUT";
    r.url = to;
    // The headers from the upload reply are sent along with the bytes. A request that gets no
    // response gives 0, which matches none of the expected statuses.
    for (const auto& [k, v] : upload["headers"].items()) r.headers.push_back({k, v.get<std::string>()});
    r.body = body;
    auto res = client_.http->send(r);
    return res ? res->status : 0;
  };
  std::string forged = url;
  // Picks a digit that surely differs from the last character, so the address is changed whatever
  // it ended in.
  forged.back() = forged.back() == '0' ? '1' : '0';
  EXPECT_EQ(put(forged, bytes), 403);
  // One byte more than was declared is refused, and neither refusal uses up the address: the right
  // bytes are still taken.
  EXPECT_EQ(put(url, bytes + "x"), 403);
  EXPECT_EQ(put(url, bytes), 200);
  EXPECT_FALSE(fake_.sync_blob(user(), sha));  // not before the confirmation
  EXPECT_EQ(outcome(post("/v1/premium-blobs-confirm", {{"sha256", sha}})), R"(ok {"ok":true})");
  EXPECT_EQ(fake_.sync_blob(user(), sha), bytes);
  EXPECT_EQ(ok("/v1/premium-blobs-has", {{"sha256s", Json::array({sha, std::string(64, 'f')})}})["present"], Json::array({sha}));
  // For a blob already held the reply has no address to upload to, even though the size given here
  // is not the blob's.
  EXPECT_EQ(ok("/v1/premium-blobs-upload", {{"sha256", sha}, {"size_bytes", 1}, {"content_type", "image/png"}}),
            (Json{{"status", "exists"}}));
  // The row refused at the start is accepted now that its blob is there.
  EXPECT_EQ(push(0, Json::array({{{"kind", "flashcards"}, {"id", "c1"}, {"data", row}}}))["rejected"], Json::array());

  auto get = [&](const std::string& from) {
    common::HttpRequest r;
    r.url = from;
    return client_.http->send(r);
  };
  const Json download = ok("/v1/premium-blobs-download", {{"sha256", sha}});
  const std::string get_url = download["url"];
  EXPECT_NE(get_url.find(fake_.sync_blob_download_path(sha) + "?"), std::string::npos);
  auto got = get(get_url);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, 200);
  EXPECT_EQ(got->body, bytes);
  std::string forged_get = get_url;
  forged_get.back() = forged_get.back() == '0' ? '1' : '0';
  EXPECT_EQ(get(forged_get)->status, 403);
  EXPECT_EQ(outcome(post("/v1/premium-blobs-download", {{"sha256", std::string(64, 'e')}})), "http 404 code=not_found");

  // The path is fixed per blob, so a test can make it lie.
  fake_.script(fake_.sync_blob_download_path(sha), telv::testing::reply(200, "other bytes", "application/octet-stream"), 1);
  // The script matches the path without its query and answers status 200, so a client notices the
  // wrong bytes only by hashing them.
  EXPECT_EQ(get(get_url)->body, "other bytes");
}

TEST_F(FakeSyncTest, ABumpedEpochOrdersAFullResync) {
  push(0, Json::array({{{"kind", "sessions"}, {"id", "s1"}, {"data", {{"id", "s1"}}}}}));
  fake_.sync_bump_epoch(user(), false);
  // The epoch is checked before anything is served, and the refusal carries the new epoch for the
  // device to take up.
  EXPECT_EQ(outcome(post("/v1/premium-sync-pull", {{"cursor", 1}, {"epoch", 1}, {"limit", 500}})), "resync 2");
  EXPECT_EQ(outcome(post("/v1/premium-sync-push", {{"epoch", 1}, {"cursor", 1}, {"rows", Json::array()}})), "resync 2");
  const Json again = pull(0, nullptr);
  EXPECT_EQ(again["epoch"], 2);
  EXPECT_EQ(again["rows"].size(), 1u);  // kept
  fake_.sync_bump_epoch(user(), true);
  // Asked with the new epoch itself, 3, which the backend accepts like an adopted one.
  EXPECT_EQ(pull(0, 3)["rows"], Json::array());  // wiped
  EXPECT_EQ(fake_.sync_state(user())["epoch"], 3);
}

TEST_F(FakeSyncTest, HooksScriptPushReplies) {
  // The refusal applies to one key, the extra row joins the merged list of the reply, and the size
  // limit still holds two pushes later.
  fake_.sync_hooks(user(), [](telv::testing::FakeSyncHooks& h) {
    h.reject[{"sessions", "s2"}] = "invalid_row";
    h.extra_merged.push_back(Json{{"kind", "sessions"}, {"id", "x"}, {"data", {{"id", "x"}}}, {"seq", 99}});
    h.merged_truncated = true;
    h.push_body_limit = 400;
  });
  const Json rows = Json::array({{{"kind", "sessions"}, {"id", "s1"}, {"data", {{"id", "s1"}}}},
                                 {{"kind", "sessions"}, {"id", "s2"}, {"data", {{"id", "s2"}}}}});
  const Json reply = push(0, rows);
  EXPECT_EQ(reply["rejected"], Json::array({{{"index", 1}, {"reason", "invalid_row"}}}));
  EXPECT_EQ(reply["merged"].size(), 1u);
  EXPECT_EQ(reply["merged_truncated"], true);
  EXPECT_EQ(push(1, Json::array())["merged_truncated"], false);  // once only
  // The padding alone is 400 bytes, so the body is over the limit whatever the rows add; the
  // earlier pushes stayed under it.
  EXPECT_EQ(outcome(post("/v1/premium-sync-push", {{"epoch", 1}, {"cursor", 1}, {"rows", rows}, {"pad", std::string(400, 'x')}})),
            "http 413 code=payload_too_large");
  fake_.sync_delete_row(user(), "sessions", "s1", 5000);
  // Deleting leaves a marker with the id and both times set to 5000 instead of removing the row,
  // so that other devices can pull the deletion.
  EXPECT_EQ(held("sessions", "s1")["data"], (Json{{"id", "s1"}, {"deletedAt", 5000}, {"updatedAt", 5000}}));
}

}  // namespace
