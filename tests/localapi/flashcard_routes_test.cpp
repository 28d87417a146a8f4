// The flashcard routes through the router with the real library port on a real account database.
#include "localapi/library_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

// Zero bytes make whatever is drawn from this source the same on each run.
class ZeroRandom final : public common::RandomSource {
 public:
  void fill(std::span<std::uint8_t> out) override { std::memset(out.data(), 0, out.size()); }
};

class FlashcardRoutes : public RouterTest {
 protected:
  void put(const std::string& kind, const std::string& id, Json doc) {
    auto r = store::db_call_blocking(env.test_db.db, store::write_job([kind, id, doc](store::Connection& c) {
                                       return store::rows_put_merged(c, kind, id, doc);
                                     }));
    ASSERT_TRUE(r.has_value());
  }
  void sql(const std::string& text) {
    auto r = store::db_call_blocking(env.test_db.db, [text](store::Connection& c) { return c.exec(text); });
    ASSERT_TRUE(r.has_value()) << text;
  }
  // The real library jobs replace the default port, so the answers come from the rows the test has
  // written.
  std::string route(const std::string& path, const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.library = &jobs_;
    return call_with(ports, path, body);
  }

  // clock_ and random_ must stay above jobs_, which is built from both.
  common::FixedClock clock_{1'709'640'000'250};
  ZeroRandom random_;
  LibraryJobs jobs_{clock_, random_};
};

TEST_F(FlashcardRoutes, GradeAnswersEachOutcome) {
  put("flashcardDecks", "d1", {{"id", "d1"}, {"title", "Deck"}, {"updatedAt", 1}});
  put("flashcardDecks", "gone", {{"id", "gone"}, {"title", "Gone"}, {"updatedAt", 1}, {"deletedAt", 50}});
  put("flashcards", "c1", {{"id", "c1"}, {"deckId", "d1"}, {"state", 1}, {"updatedAt", 1}});
  put("flashcards", "c-gone", {{"id", "c-gone"}, {"deckId", "gone"}, {"updatedAt", 1}});
  // The clock's 250 ms are cut off, so lastReview is 1709640000000. The card is due 600000 ms
  // later, at 1709640600000, which is ten minutes on and still "today".
  const std::string graded = route("/api/telv/flashcards/grade", R"({"id":"c1","rating":3})");
  EXPECT_EQ(graded, R"(200 {"state":1,"stability":3.2602,"due":1709640600000,"lastReview":1709640000000,)"
                    R"("firstReviewedAt":1709640000000,"returns":"today","kind":"ok"})");
  // The lastReview sent is 1 ms off the stored one, so the grade is not applied; the answer
  // carries the card as it stands, with the values of the first grade.
  EXPECT_EQ(route("/api/telv/flashcards/grade", R"({"id":"c1","rating":3,"lastReview":1709640000001})"),
            R"(200 {"changed":true,"current":{"state":1,"stability":3.2602,"due":1709640600000,)"
            R"("lastReview":1709640000000,"firstReviewedAt":1709640000000,"returns":"today"}})");
  EXPECT_EQ(route("/api/telv/flashcards/grade", R"({"id":"nope","rating":3})"), R"(404 {"error":"not_found"})");
  // The card itself is live; its deleted deck is what makes it not found.
  EXPECT_EQ(route("/api/telv/flashcards/grade", R"({"id":"c-gone","rating":3})"), R"(404 {"error":"not_found"})");
  sql("CREATE TRIGGER no_grades BEFORE UPDATE ON rows BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The lastReview matches the stored one here, so the call gets past the comparison and reaches
  // the update that the trigger refuses. With another value the answer would be "changed" and the
  // write would not be tried.
  EXPECT_EQ(route("/api/telv/flashcards/grade", R"({"id":"c1","rating":3,"lastReview":1709640000000})"),
            R"(500 {"error":"failed"})");
}

TEST_F(FlashcardRoutes, ReviewAndCramScopes) {
  // An id of the wrong form is a 400, a well-formed id without a deck a 404.
  EXPECT_EQ(route("local/flashcards/review", R"({"deck":"a.b"})"), R"(400 {"error":"invalid_field","reason":"scope"})");
  EXPECT_EQ(route("local/flashcards/review", R"({"deck":"nope"})"), R"(404 {"error":"not_found"})");
  put("libraryFolders", "t", {{"id", "t"}, {"kind", "test"}, {"name", "Tests"}, {"updatedAt", 1}});
  // The folder exists, but one of kind "test" counts as missing for flashcards.
  EXPECT_EQ(route("local/flashcards/cram", R"({"folder":"t"})"), R"(404 {"error":"not_found"})");
  put("flashcardDecks", "d1", {{"id", "d1"}, {"title", "Deck"}, {"updatedAt", 1}});
  // A seed of the wrong form is not refused: a new one is made and returned.
  const std::string cram = route("local/flashcards/cram", R"({"deck":"d1","seed":"bad-seed"})");
  ASSERT_EQ(cram.substr(0, 4), "200 ");
  const std::string seed = Json::parse(cram.substr(4))["seed"].get<std::string>();
  EXPECT_EQ(seed.size(), 16u);
  // The 16 digits have the form of a random UUID's start without dashes, where the version digit 4
  // sits at index 12.
  EXPECT_EQ(seed[12], '4');
  EXPECT_EQ(seed.find_first_not_of("0123456789abcdef"), std::string::npos);
  // An empty body names no scope and so means all decks.
  EXPECT_EQ(Json::parse(route("local/flashcards/review", "{}").substr(4))["label"], "All decks");
  // A title of another type, as another client may write it, reads as missing.
  put("flashcardDecks", "num", {{"id", "num"}, {"title", 5}, {"updatedAt", 1}});
  EXPECT_EQ(route("local/flashcards/review", "{}").substr(0, 4), "200 ");
}

}  // namespace
