// The reading state through "/api/telv/handout-reading" and "/api/telv/handout-mark".
#include "handout_routes_fixture.h"

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using HandoutReading = HandoutRoutes;

// The handout id is fixed here, so a case about another handout has to overwrite handoutId
// afterwards.
Json at(const std::string& block) { return {{"handoutId", kHandout}, {"lastBlockId", block}}; }

TEST_F(HandoutReading, PositionIsSavedOncePerMinutePerBlock) {
  EXPECT_EQ(route("/api/telv/handout-reading", at("p1")), R"(200 {"ok":true})");
  // The comparison is on dumped text, so the order of the keys counts too. The clock stands at
  // 1709640000250 and the stamps are cut to the whole second. The sample has eight blocks, but
  // totalBlocks is 7 because the page block pg is left out.
  EXPECT_EQ(doc("handoutReading", kHandout).dump(),
            R"({"handoutId":")" + kHandout +
                R"(","lastBlockId":"p1","readBlocksJson":"[]","totalBlocks":7,"completedAt":null,)"
                R"("lastReadAt":1709640000000,"clearedAt":null,"updatedAt":1709640000000})");
  const std::int64_t first = seq("handoutReading", kHandout);
  clock_.advance(30'000);
  EXPECT_EQ(route("/api/telv/handout-reading", at("p1")), R"(200 {"ok":true})");
  // An unchanged local_seq shows that the repeat after 30 s was answered without writing the row.
  EXPECT_EQ(seq("handoutReading", kHandout), first);
  clock_.advance(31'000);
  // The clock is now at 1709640061250, cut to 1709640061000. That is 61 s past the saved
  // lastReadAt, so the same block is written again.
  EXPECT_EQ(route("/api/telv/handout-reading", at("p1")), R"(200 {"ok":true})");
  EXPECT_EQ(doc("handoutReading", kHandout)["lastReadAt"], 1709640061000);
  // Another block writes at once, a page block too; in the same second the stamps still rise.
  EXPECT_EQ(route("/api/telv/handout-reading", at("pg")), R"(200 {"ok":true})");
  const Json d = doc("handoutReading", kHandout);
  EXPECT_EQ(d["lastBlockId"], "pg");
  // The clock has not moved since the last save, so the stamp is pushed one second past the stored
  // 1709640061000.
  EXPECT_EQ(d["lastReadAt"], 1709640062000);
  EXPECT_EQ(d["updatedAt"], 1709640062000);
  EXPECT_EQ(route("/api/telv/handout-reading", at("zz")), R"(400 {"error":"invalid"})");
  Json other = at("p1");
  other["handoutId"] = kOtherHandout;
  EXPECT_EQ(route("/api/telv/handout-reading", other), R"(404 {"error":"not_found"})");
}

TEST_F(HandoutReading, ReadAndUnread) {
  const Json read = {{"handoutId", kHandout}, {"read", true}};
  EXPECT_EQ(route("/api/telv/handout-mark", read), R"(200 {"ok":true})");
  Json d = doc("handoutReading", kHandout);
  // The ids are sorted as text, not kept in document order, and pg is missing here as it is from
  // totalBlocks.
  EXPECT_EQ(d["readBlocksJson"], R"(["df","fg","hd","mx","p1","sp","tb"])");
  EXPECT_EQ(d["totalBlocks"], 7);
  // The request named no block, and the row gets the document's first one.
  EXPECT_EQ(d["lastBlockId"], "p1");
  EXPECT_EQ(d["completedAt"], 1709640000000);
  const std::int64_t once = seq("handoutReading", kHandout);
  clock_.advance(5'000);
  EXPECT_EQ(route("/api/telv/handout-mark", read), R"(200 {"ok":true})");
  // Marking a read handout as read again leaves the row alone, though the clock is 5 s further on.
  EXPECT_EQ(seq("handoutReading", kHandout), once);

  // An unread request accepts the unknown block zz and keeps the stored p1; with read set to true
  // the same id is refused at the end of this test.
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", false}, {"lastBlockId", "zz"}}),
            R"(200 {"ok":true})");
  d = doc("handoutReading", kHandout);
  EXPECT_EQ(d["readBlocksJson"], "[]");
  EXPECT_TRUE(d["completedAt"].is_null());
  EXPECT_EQ(d["lastBlockId"], "p1");
  EXPECT_EQ(d["clearedAt"], 1709640005000);
  EXPECT_EQ(d["updatedAt"], 1709640005000);
  const std::int64_t cleared = seq("handoutReading", kHandout);
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", false}}), R"(200 {"ok":true})");
  EXPECT_EQ(seq("handoutReading", kHandout), cleared);

  // Read again at a block after the document gained one: completedAt is stamped afresh after
  // the clear, totalBlocks counts the new block.
  Json grown = sample_document();
  grown["blocks"].push_back(Json::parse(R"({"id":"nw","type":"para","text":[]})"));
  write_document(grown);
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", true}, {"lastBlockId", "tb"}}),
            R"(200 {"ok":true})");
  d = doc("handoutReading", kHandout);
  EXPECT_EQ(d["totalBlocks"], 8);
  EXPECT_EQ(d["lastBlockId"], "tb");
  // The clear took 1709640005000 and the clock still stands in that second, so this stamp is one
  // second later.
  EXPECT_EQ(d["completedAt"], 1709640006000);
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", true}, {"lastBlockId", "zz"}}),
            R"(400 {"error":"invalid"})");
}

TEST_F(HandoutReading, UnreadOfANeverReadHandoutWritesNothing) {
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", false}}), R"(200 {"ok":true})");
  // The helper gives -1 when there is no row, so not even a cleared row was created.
  EXPECT_EQ(seq("handoutReading", kHandout), -1);
}

TEST_F(HandoutReading, BlockIdLengthsOfTheTwoRoutes) {
  const std::string long_id = "abcdefghijklmnopq";  // 17 bytes
  Json grown = sample_document();
  grown["blocks"].push_back({{"id", long_id}, {"type", "para"}});
  write_document(grown);
  // The document does hold this block, so the refusal is about the field itself and not about a
  // failed lookup.
  EXPECT_EQ(route("/api/telv/handout-mark", {{"handoutId", kHandout}, {"read", true}, {"lastBlockId", long_id}}),
            R"(400 {"error":"invalid_field","reason":"lastBlockId"})");
  EXPECT_EQ(route("/api/telv/handout-reading", at(long_id)), R"(200 {"ok":true})");
  EXPECT_EQ(doc("handoutReading", kHandout)["lastBlockId"], long_id);
}

TEST_F(HandoutReading, StampsFromOtherDevicesSaturate) {
  sql(R"(INSERT INTO rows(kind, id, data, local_seq) VALUES ('handoutReading', ')" + kHandout +
      R"(', '{"handoutId":")" + kHandout + R"(","lastBlockId":"p1","lastReadAt":-1e300,"updatedAt":1e300}', 1))");
  // floor(now) minus a saturated -2^63 saturates too: far more than a minute, so it writes.
  EXPECT_EQ(route("/api/telv/handout-reading", at("p1")), R"(200 {"ok":true})");
  const Json d = doc("handoutReading", kHandout);
  // The stored lastReadAt lies far below the clock, so the clock's second is used. updatedAt has
  // to follow a stored 1e300 instead and ends near 2^63, about 9.22e18.
  EXPECT_EQ(d["lastReadAt"], 1709640000000);
  EXPECT_GE(d["updatedAt"].get<double>(), 9.2e18);
}

}  // namespace
