// The library routes through the router with the real library port on a real account database:
// the operations with their replies, refusals and rollbacks, and the test finish.
#include "localapi/library_jobs.h"
#include "router_fixture.h"
#include "store/rows_put_merged.h"
#include "store/store_functions.h"
#include "study/library/library_fields.h"

#include <gtest/gtest.h>

#include <regex>

using namespace telv;
using namespace telv::localapi;
using namespace telv::localapi::router_testing;

namespace {

using Json = nlohmann::ordered_json;

// The 250 ms past the full second let the tests tell a stamp cut to the second, 1'709'640'000'000,
// from the raw clock.
constexpr std::int64_t kLibraryNow = 1'709'640'000'250;

// Sends requests through the router to a real LibraryJobs. Tests seed rows directly with put, act
// through op or route, and then compare row and seq with their state from before the request.
class LibraryRoutes : public RouterTest {
 protected:
  // Bypasses the routes, so a test can store states that no request would produce at this clock,
  // such as stamps in the future. A failed ASSERT leaves only this helper.
  void put(const std::string& kind, const std::string& id, Json doc) {
    auto r = on_db(store::write_job([kind, id, doc](store::Connection& c) { return store::rows_put_merged(c, kind, id, doc); }));
    ASSERT_TRUE(r.has_value());
  }
  std::string route(const std::string& path, const std::string& body) {
    RoutePorts ports = default_ports(scripted.call_ports());
    ports.library = &jobs_;
    return call_with(ports, path, body);
  }
  std::string op(const Json& body) { return route("/api/telv/library/op", body.dump()); }
  // The id of a 200 {"ok":true,"id":…} reply.
  std::string created(const Json& body) {
    // The checks here do not stop the test. A refusal such as {"error":...,"reason":...} also has
    // two keys, so it is the status check that catches it, and the caller then gets an empty id.
    const std::string reply = op(body);
    EXPECT_EQ(reply.substr(0, 4), "200 ") << reply;
    const Json j = Json::parse(reply.substr(4));
    EXPECT_EQ(j.size(), 2u) << reply;
    return j.value("id", "");
  }
  // A failed lookup and a missing row both come back as null.
  Json row(const std::string& kind, const std::string& id) {
    auto r = on_db([kind, id](store::Connection& c) { return store::rows_get(c, kind, id); });
    if (!r || !*r) return nullptr;
    return (*r)->data;
  }
  // The highest local_seq grows with each row write, so an equal value before and after a request
  // means that nothing was written. An empty table gives 0.
  std::int64_t seq() { return number("SELECT coalesce(max(local_seq), 0) FROM rows"); }

  common::FixedClock clock_{kLibraryNow};
  common::SeededRandom random_{7};
  // Has to stay below clock_ and random_, which are constructed first and passed in here.
  LibraryJobs jobs_{clock_, random_};
};

// Accepts lower-case hex only, with version digit 4 and a variant digit of 8, 9, a or b.
const std::regex kUuidPattern("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");

TEST_F(LibraryRoutes, OperationsFromFolderToDeletion) {
  const std::string folder = created({{"op", "folder.create"}, {"kind", "deck"}, {"name", "Biology"}});
  EXPECT_TRUE(std::regex_match(folder, kUuidPattern)) << folder;
  const std::string deck =
      created({{"op", "deck.create"}, {"title", "Cells"}, {"subjectName", "General"}, {"folderId", folder}});
  EXPECT_TRUE(std::regex_match(deck, kUuidPattern)) << deck;
  EXPECT_EQ(row("flashcardDecks", deck)["folderId"], folder);
  // A card id is the deck id, then c and the card's sort order, then a short suffix. The first
  // card of an empty deck gets 0 and the next one 1.
  const std::string first = created({{"op", "card.create"}, {"deckId", deck}, {"front", "Nucleus"}});
  EXPECT_TRUE(std::regex_match(first, std::regex("^" + deck + "-c0-[0-9a-z]{2,14}$"))) << first;
  const std::string second = created({{"op", "card.create"}, {"deckId", deck}, {"back", "Ribosome"}});
  EXPECT_TRUE(std::regex_match(second, std::regex("^" + deck + "-c1-[0-9a-z]{2,14}$"))) << second;
  const Json card = row("flashcards", first);
  // The card id number is the creation second in microseconds, the due stamp the same second in
  // milliseconds; the clock's 250 ms are dropped from both.
  EXPECT_EQ(card["fsrsCardId"], 1'709'640'000'000'000);
  EXPECT_EQ(card["due"], 1'709'640'000'000);

  // The edit is accepted because baseUpdatedAt is the stamp the row still has; an older one is
  // answered with 409.
  EXPECT_EQ(op({{"op", "card.update"}, {"id", first}, {"front", "Nucleus!"}, {"baseUpdatedAt", card["updatedAt"]}}),
            R"(200 {"ok":true,"id":")" + first + R"("})");
  EXPECT_EQ(row("flashcards", first)["back"], "");  // a side left out is emptied
  // Outer spaces are trimmed and inner runs shrink to one space before the title is stored.
  EXPECT_EQ(op({{"op", "item.rename"}, {"kind", "deck"}, {"id", deck}, {"title", "  Cell   biology "}}),
            R"(200 {"ok":true})");
  EXPECT_EQ(row("flashcardDecks", deck)["title"], "Cell biology");
  const std::string other = created({{"op", "folder.create"}, {"kind", "deck"}, {"name", "Other"}});
  EXPECT_EQ(op({{"op", "folder.move"}, {"id", other}, {"parentId", folder}}), R"(200 {"ok":true})");
  EXPECT_EQ(row("libraryFolders", other)["parentId"], folder);
  EXPECT_EQ(op({{"op", "item.move"}, {"kind", "deck"}, {"ids", {deck}}, {"folderId", other}}), R"(200 {"ok":true})");
  EXPECT_EQ(row("flashcardDecks", deck)["folderId"], other);
  // The same id twice in one request counts once; the second mention is not treated as an already
  // deleted deck.
  EXPECT_EQ(op({{"op", "item.delete"}, {"kind", "deck"}, {"ids", {deck, deck}}}), R"(200 {"ok":true})");
  const Json gone = row("flashcardDecks", deck);
  // Deletion keeps the row and stamps it, with both fields taking the same value. A later request
  // for the deck is answered as if it did not exist.
  EXPECT_EQ(gone["deletedAt"], gone["updatedAt"]);
  EXPECT_EQ(op({{"op", "item.delete"}, {"kind", "deck"}, {"ids", {deck}}}), R"(404 {"error":"not_found"})");
}

// The tree is top > s1 > s2, with d1 in top and d2 and d3 in s2. The folder elsewhere and its deck
// lie outside and must not affect the counts or the stamp.
TEST_F(LibraryRoutes, DeletingADeckFolderCountsWhatItHidesAndWritesOneRow) {
  auto folder = [&](const std::string& id, Json parent) {
    put("libraryFolders", id,
        {{"id", id}, {"parentId", parent}, {"kind", "deck"}, {"name", id}, {"updatedAt", 1000}, {"deletedAt", nullptr}});
  };
  folder("top", nullptr);
  folder("s1", "top");
  folder("s2", "s1");
  folder("elsewhere", nullptr);
  for (const char* d : {"d1", "d2", "d3"}) {
    put("flashcardDecks", d, {{"id", d}, {"folderId", std::string(d) == "d1" ? "top" : "s2"}, {"updatedAt", 2000}});
  }
  // This deck was already deleted before the folder, so neither it nor its card x2 appears in the
  // counts.
  put("flashcardDecks", "dead", {{"id", "dead"}, {"folderId", "s1"}, {"updatedAt", 9000}, {"deletedAt", 9000}});
  put("flashcardDecks", "outside", {{"id", "outside"}, {"folderId", "elsewhere"}, {"updatedAt", 1000}});
  std::int64_t newest = 0;
  for (int i = 0; i < 40; ++i) {
    // Card 17 falls to d3 and is stamped about 7.6 s ahead of the clock, so the clock alone cannot
    // supply the folder's new stamp.
    const std::int64_t t = i == 17 ? kLibraryNow + 7'654 : 3000 + i;
    newest = std::max(newest, t);
    put("flashcards", "c" + std::to_string(i),
        {{"id", "c" + std::to_string(i)}, {"deckId", i % 3 == 0 ? "d1" : (i % 3 == 1 ? "d2" : "d3")}, {"updatedAt", t}});
  }
  // Deleted cards are not counted, but their stamps are covered.
  put("flashcards", "x1", {{"id", "x1"}, {"deckId", "d2"}, {"updatedAt", 5}, {"deletedAt", kLibraryNow + 9'100}});
  put("flashcards", "x2", {{"id", "x2"}, {"deckId", "dead"}, {"updatedAt", 10}});
  // This is the newest stamp of all, but it lies outside the deleted tree. Were it covered, the
  // folder's stamp would land near 1'709'640'100'000.
  put("flashcards", "x3", {{"id", "x3"}, {"deckId", "outside"}, {"updatedAt", kLibraryNow + 99'000}});
  const std::int64_t before = seq();
  // The 40 cards are 14 in d1 and 13 each in d2 and d3. The folder count includes top itself.
  EXPECT_EQ(op({{"op", "folder.delete"}, {"id", "top"}}),
            R"(200 {"ok":true,"deleted":{"folders":3,"decks":3,"tests":0,"cards":40}})");
  EXPECT_EQ(seq(), before + 1);
  // Only the top folder is written. The folders, decks and cards below it keep their rows
  // unchanged and are hidden through their parent.
  EXPECT_EQ(number("SELECT count(*) FROM rows WHERE local_seq > " + std::to_string(before)), 1);
  const Json top = row("libraryFolders", "top");
  // The newest stamp in the tree is x1's deletedAt, 1'709'640'009'350. Cut to the second and
  // raised by one second it gives 1'709'640'010'000.
  EXPECT_EQ(top["deletedAt"], 1'709'640'010'000);  // floor of the deleted card's stamp, plus a second
  EXPECT_EQ(top["updatedAt"], top["deletedAt"]);
  // The row of d1 has no deletedAt of its own; the review route has to follow its folder to find
  // that it is gone.
  EXPECT_EQ(route("local/flashcards/review", R"({"deck":"d1"})"), R"(404 {"error":"not_found"})");
}

TEST_F(LibraryRoutes, RefusalsNameTheirReasonAndWriteNothing) {
  const std::string a = created({{"op", "folder.create"}, {"kind", "deck"}, {"name", "A"}});
  // B sits inside A, so moving A under B would close a loop; moving A under itself is the shortest
  // such loop.
  const std::string b = created({{"op", "folder.create"}, {"kind", "deck"}, {"name", "B"}, {"parentId", a}});
  const std::string deck = created({{"op", "deck.create"}, {"title", "D"}, {"subjectName", "Anatomy"}});
  const std::string test = created({{"op", "test.create"}, {"title", "T"}, {"subjectName", "Anatomy"}});
  put("flashcards", "occ", {{"id", "occ"}, {"deckId", deck}, {"cardType", "occlusion"}, {"updatedAt", 5000}});
  // The test was created without questions, so this version is taken over the empty list. The
  // refusals below are then about the items and not about a stale version.
  const std::string version = study::library_questions_version("[]");
  const Json option = {{"text", "x"}, {"isCorrect", true}};
  const Json wrong = {{"text", "y"}, {"isCorrect", false}};
  const Json single = {{"type", "single"}, {"stem", "Q"}, {"options", {option, wrong}}};
  const Json none_marked = {{"type", "single"}, {"stem", "Q"}, {"options", {wrong, wrong}}};
  auto questions = [&](Json items) {
    return Json{{"op", "test.questions"}, {"id", test}, {"version", version}, {"labelStyle", "letter"}, {"items", items}};
  };
  const std::string picture = deck + "/pic.png";

  // A no-break space counts as blank, so that card is empty. The occlusion card is refused for its
  // type even though baseUpdatedAt 1 does not match the stored 5000. Question numbers start at 1,
  // so the unmarked third item is named as Question 3. The select_n item has four options, three
  // of them marked, and its N of 4 exceeds the upper bound of 3.
  const std::vector<std::pair<Json, std::string>> cases = {
      {{{"op", "folder.move"}, {"id", a}, {"parentId", b}}, "cycle"},
      {{{"op", "folder.move"}, {"id", a}, {"parentId", a}}, "cycle"},
      {{{"op", "card.create"}, {"deckId", deck}, {"front", " \u00A0"}, {"back", ""}}, "empty"},
      {{{"op", "card.update"}, {"id", "occ"}, {"front", "f"}, {"baseUpdatedAt", 1}}, "occlusion"},
      {{{"op", "card.create"}, {"deckId", deck}, {"front", "see " + picture}}, "unknown_image"},
      {questions({single, single, none_marked}), "Question 3: Mark exactly one correct option."},
      {questions({{{"type", "single"}, {"stem", "Q"}, {"options", {option}}}}), "Question 1: Use 2\u201310 options."},
      {questions({{{"type", "select_n"}, {"stem", "Q"}, {"selectN", 4}, {"options", {option, option, option, wrong}}}}),
       "Question 1: N must be between 1 and 3."},
  };
  for (const auto& [body, reason] : cases) {
    const std::int64_t before = seq();
    // Building the expected text with dump encodes the en dash in a reason as JSON text and keeps
    // error ahead of reason.
    const Json refusal = {{"error", "invalid"}, {"reason", reason}};
    EXPECT_EQ(op(body), "400 " + refusal.dump()) << body.dump();
    EXPECT_EQ(seq(), before) << body.dump();
  }
  // Registered, the same picture is accepted.
  sql("INSERT INTO premium_file_refs (store, path, sha, size) VALUES ('deck', '" + picture + "', 'h', 1)");
  const std::string with_picture = created({{"op", "card.create"}, {"deckId", deck}, {"front", "see " + picture}});
  EXPECT_FALSE(with_picture.empty());
}

TEST_F(LibraryRoutes, DeckFullCountsTombstonesAndTheNextSortOrderFollowsThem) {
  put("flashcardDecks", "big", {{"id", "big"}, {"title", "Big"}, {"updatedAt", 1000}});
  // The recursion runs i from 0 to 1998 and so inserts 1999 cards, all deleted. Their sort orders
  // are the even numbers from 0 to 3996.
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 1998)"
      " INSERT INTO rows (kind, id, data) SELECT 'flashcards', 'big-' || i,"
      " json_object('id', 'big-' || i, 'deckId', 'big', 'sortOrder', i * 2, 'updatedAt', 1000, 'deletedAt', 1000)"
      " FROM n");
  // This is card number 2000 and still fits. Its sort order is one past the highest deleted one,
  // 3996 + 1 = 3997, not the number of cards.
  const std::string card = created({{"op", "card.create"}, {"deckId", "big"}, {"front", "last"}});
  EXPECT_EQ(card.rfind("big-c3997-", 0), 0u) << card;
  const std::int64_t before = seq();
  // The deck has one live card, yet it is full, because the 1999 deleted ones count towards the
  // limit too.
  EXPECT_EQ(op({{"op", "card.create"}, {"deckId", "big"}, {"front", "one more"}}),
            R"(400 {"error":"invalid","reason":"deck_full"})");
  EXPECT_EQ(seq(), before);
}

TEST_F(LibraryRoutes, BadBodiesStaleVersionsAndARolledBackDelete) {
  put("flashcardDecks", "d", {{"id", "d"}, {"title", "D"}, {"updatedAt", 1000}});
  put("flashcards", "c", {{"id", "c"}, {"deckId", "d"}, {"front", "f"}, {"updatedAt", 4000}});
  std::vector<std::string> ids_201;
  // None of these ids exists, so a list that got past the length check would not be answered with
  // invalid_body.
  for (int i = 0; i < 201; ++i) ids_201.push_back("i" + std::to_string(i));
  // Each body breaks one rule of form: kind is case-sensitive, ids may not be empty, baseUpdatedAt
  // must be an integer, and a field of another operation, such as testType on a deck, is refused.
  // The emoji title has 120 code points but 121 UTF-16 units. The last subjectId has 32 hex
  // letters but no hyphens.
  const std::vector<Json> invalid = {
      Json::array(),
      {{"op", "folder.explode"}, {"id", "x"}},
      {{"op", "item.rename"}, {"kind", "Deck"}, {"id", "d"}, {"title", "New"}},
      {{"op", "item.delete"}, {"kind", "deck"}, {"ids", Json::array()}},
      {{"op", "item.delete"}, {"kind", "deck"}, {"ids", ids_201}},
      {{"op", "card.update"}, {"id", "c"}, {"front", "g"}, {"baseUpdatedAt", 1.5}},
      {{"op", "deck.create"}, {"title", "T"}, {"subjectName", "General"}, {"testType", "exam"}},
      {{"op", "folder.create"}, {"name", "no kind"}},
      {{"op", "deck.create"}, {"title", std::string(119, 'a') + "\U0001F600"}, {"subjectName", "General"}},
      {{"op", "card.create"}, {"deckId", "d"}, {"front", std::string(8001, 'a')}},
      {{"op", "deck.create"}, {"title", "T"}, {"subjectName", "Anatomy"}, {"subjectId", std::string(32, 'a')}},
  };
  for (const Json& body : invalid) EXPECT_EQ(op(body), R"(400 {"error":"invalid_body"})") << body.dump();
  // The stored stamp is 4000, so an edit based on 3999 has missed a change. It is refused and the
  // front stays as it was.
  EXPECT_EQ(op({{"op", "card.update"}, {"id", "c"}, {"front", "g"}, {"baseUpdatedAt", 3999}}), R"(409 {"error":"changed"})");
  EXPECT_EQ(row("flashcards", "c")["front"], "f");

  const std::string test = created({{"op", "test.create"}, {"title", "T"}, {"subjectName", "General"}});
  std::string upper = study::library_questions_version("[]");
  // The version is compared exactly, so the same text in upper case is stale. The cast to unsigned
  // char is needed because toupper is undefined for negative values other than EOF.
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(op({{"op", "test.questions"}, {"id", test}, {"version", upper}, {"labelStyle", "letter"}, {"items", Json::array()}}),
            R"(409 {"error":"changed"})");

  for (const char* id : {"t1", "t2", "t3"}) put("aiQuizzes", id, {{"id", id}, {"title", id}, {"updatedAt", 1000}});
  // RAISE(ABORT) undoes only the statement that hit it. The changes to t1 and t2 can disappear
  // only if the whole delete runs in one transaction that is rolled back.
  sql("CREATE TRIGGER refuse_t3 BEFORE UPDATE ON rows WHEN NEW.id = 't3' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  EXPECT_EQ(op({{"op", "item.delete"}, {"kind", "test"}, {"ids", {"t1", "t2", "t3"}}}), R"(500 {"error":"failed"})");
  // The rows were seeded without deletedAt, and a missing key reads as null here.
  EXPECT_TRUE(row("aiQuizzes", "t1")["deletedAt"].is_null());
  EXPECT_TRUE(row("aiQuizzes", "t2")["deletedAt"].is_null());
}

TEST_F(LibraryRoutes, PicturesOfGoneItemsAreNotStored) {
  put("libraryFolders", "f", {{"id", "f"}, {"kind", "deck"}, {"name", "F"}, {"updatedAt", 5000}, {"deletedAt", 5000}});
  // This deck is not deleted itself; it is gone only because its folder is.
  put("flashcardDecks", "in-gone", {{"id", "in-gone"}, {"folderId", "f"}, {"updatedAt", 1000}});
  put("flashcardDecks", "deleted", {{"id", "deleted"}, {"updatedAt", 1000}, {"deletedAt", 1000}});
  put("aiQuizzes", "t-deleted", {{"id", "t-deleted"}, {"updatedAt", 1000}, {"deletedAt", 1000}});
  const std::string png = "iVBORw0KGgoAAAAA";  // the PNG signature and a few bytes
  // A deck in a deleted folder, a deleted deck, a deleted test and an id that does not exist get
  // the same answer, so the reply does not tell them apart.
  for (const auto& [kind, id] : std::vector<std::pair<std::string, std::string>>{
           {"deck", "in-gone"}, {"deck", "deleted"}, {"test", "t-deleted"}, {"deck", "nope"}}) {
    EXPECT_EQ(route("/api/telv/library/image", Json{{"kind", kind}, {"id", id}, {"data", png}}.dump()),
              R"(404 {"error":"not_found"})") << id;
  }
  // The refusal has to come before the picture is registered, or a reference would be left with no
  // item to own it.
  EXPECT_EQ(number("SELECT count(*) FROM premium_file_refs"), 0);
}

TEST_F(LibraryRoutes, FieldRulesAndStamps) {
  // Two no-break spaces in the title become one plain space. The subject General is recognised
  // whatever its case and outer spaces, and the subjectId sent with it is dropped.
  const std::string deck = created({{"op", "deck.create"}, {"title", " a\u00A0\u00A0b "}, {"subjectName", "  GENERAL "},
                                    {"subjectId", "123e4567-e89b-42d3-a456-426614174000"}, {"examCode", "nle-2025"}});
  Json doc = row("flashcardDecks", deck);
  EXPECT_EQ(doc["title"], "a b");
  EXPECT_EQ(doc["subjectName"], "General");
  EXPECT_TRUE(doc["subjectId"].is_null());
  EXPECT_EQ(doc["examCode"], "nle-2025");
  // Two changes within one second are a second apart.
  ASSERT_EQ(op({{"op", "item.rename"}, {"kind", "deck"}, {"id", deck}, {"title", "one"}}), R"(200 {"ok":true})");
  ASSERT_EQ(op({{"op", "item.rename"}, {"kind", "deck"}, {"id", deck}, {"title", "two"}}), R"(200 {"ok":true})");
  doc = row("flashcardDecks", deck);
  // The clock stands still throughout: creation takes 1'709'640'000'000, and each rename moves the
  // stamp one second past the stored one.
  EXPECT_EQ(doc["updatedAt"], 1'709'640'002'000);

  put("aiQuizzes", "t", {{"id", "t"}, {"title", "T"}, {"isNew", true}, {"subjectName", "Anatomy"},
                         {"subjectId", nullptr}, {"updatedAt", 5000}});
  // Opening an item clears isNew but leaves updatedAt at 5000, so it does not pass for an edit.
  EXPECT_EQ(op({{"op", "item.opened"}, {"kind", "test"}, {"id", "t"}}), R"(200 {"ok":true})");
  EXPECT_EQ(row("aiQuizzes", "t")["isNew"], false);
  EXPECT_EQ(row("aiQuizzes", "t")["updatedAt"], 5000);
  // Taken after the first opening. Opening the test again, or setting the subject name it already
  // has with a different subjectId, must not write the row.
  const std::int64_t before = seq();
  EXPECT_EQ(op({{"op", "item.opened"}, {"kind", "test"}, {"id", "t"}}), R"(200 {"ok":true})");
  EXPECT_EQ(op({{"op", "item.subject"}, {"kind", "test"}, {"id", "t"}, {"subjectName", "Anatomy"},
                {"subjectId", "123e4567-e89b-42d3-a456-426614174000"}}),
            R"(200 {"ok":true})");
  EXPECT_EQ(seq(), before);
  // A stored stamp at the end of the range saturates instead of wrapping.
  put("aiQuizzes", "max", {{"id", "max"}, {"title", "M"}, {"updatedAt", std::numeric_limits<std::int64_t>::max()}});
  EXPECT_EQ(op({{"op", "item.rename"}, {"kind", "test"}, {"id", "max"}, {"title", "N"}}), R"(200 {"ok":true})");
  // Adding a second to the largest 64-bit value would overflow, so the rename goes through while
  // the stamp stays where it is.
  EXPECT_EQ(row("aiQuizzes", "max")["updatedAt"], std::numeric_limits<std::int64_t>::max());
}

TEST_F(LibraryRoutes, FinishingATestScoresAndRecordsTheAttempt) {
  const Json questions = Json::array({
      {{"stem", "a"}, {"options", {{{"text", "x"}, {"is_correct", true}}, {{"text", "y"}, {"is_correct", false}}}}},
      {{"stem", "b"}, {"type", "sata"}, {"options", {{{"text", "x"}, {"is_correct", true}}, {{"text", "y"}, {"is_correct", true}}}}},
      {{"stem", "c"}, {"options", {{{"text", "x"}}, {{"text", "y"}}}}},  // none marked: the first counts
  });
  // The version is computed over this exact text, so the row must store the same string and not a
  // second rendering of the questions.
  const std::string text = questions.dump();
  const std::string version = study::library_questions_version(text);
  put("aiQuizzes", "t", {{"id", "t"}, {"title", "T"}, {"questionsJson", text}, {"attemptCount", -3},
                         {"bestCorrect", 7}, {"updatedAt", 1000}});
  // Leaving out the version sends the current one, so a case has to name a version only to test a
  // stale one.
  auto finish = [&](Json picks, std::string v = "") {
    return route("/api/telv/library/test-finish", Json{{"id", "t"}, {"version", v.empty() ? version : v}, {"picks", picks}}.dump());
  };
  // Question 1 takes one answer, so picks 0 and 1 earn nothing even though 0 is right. In question
  // 2 both right options are picked and 9, which matches no option, is ignored: 2 of 2. Question 3
  // earns 1, so 3 of 4 points and 2 fully correct questions. The stored attemptCount of -3 is
  // still an integer and goes up to -2.
  EXPECT_EQ(finish({{0, 0, 1}, {1, 0, 9}, {0}}),
            R"(200 {"kind":"ok","earned":3,"possible":4,"correct":2,"answered":3,"perQuestion":[)"
            R"({"earned":0,"possible":1,"fullMarks":false},{"earned":2,"possible":2,"fullMarks":true},)"
            R"({"earned":1,"possible":1,"fullMarks":true}],"attemptCount":-2,"bestCorrect":7})");
  const Json doc = row("aiQuizzes", "t");
  EXPECT_EQ(doc["attemptCount"], -2);
  EXPECT_EQ(doc["updatedAt"], 1'709'640'000'000);
  // Pick 9 was accepted above for a question with two options, but 10 and -1 are malformed, as is
  // 1.0 because it is not an integer. A list of 301 answers is too long.
  for (const Json& bad : {Json::array({{10}, nullptr, nullptr}), Json::array({{-1}, nullptr, nullptr}),
                          Json::array({{1.0}, nullptr, nullptr}), Json(std::vector<Json>(301, nullptr))}) {
    EXPECT_EQ(finish(bad), R"(400 {"error":"invalid_body"})") << bad.dump();
  }
  std::string upper = version;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(finish({nullptr, nullptr, nullptr}, upper), R"(409 {"error":"changed"})");
  // Two answers for three questions count as a changed test, not as a malformed body; null stands
  // for an unanswered question.
  EXPECT_EQ(finish({nullptr, nullptr}), R"(409 {"error":"changed"})");
  EXPECT_EQ(route("/api/telv/library/test-finish", R"({"id":"nope","version":")" + version + R"(","picks":[]})"),
            R"(404 {"error":"not_found"})");

  // bestCorrect keeps only a stored integer; attemptCount counts only a stored integer.
  const std::vector<std::tuple<Json, Json, std::int64_t, std::int64_t>> records = {
      {7.5, 2.0, 4, 1}, {2, 0, 4, 1}, {nullptr, nullptr, 4, 1}, {5, 4, 5, 5}};
  std::int64_t stamp = kLibraryNow;
  for (const auto& [best, attempts, want_best, want_attempts] : records) {
    // A finish moves a stamp that is ahead of the clock by about a second, so a step of ten
    // minutes keeps the next seed ahead.
    stamp += 600'000;  // each seeded copy newer than the last finish
    put("aiQuizzes", "t", {{"id", "t"}, {"questionsJson", text}, {"attemptCount", attempts}, {"bestCorrect", best},
                           {"updatedAt", stamp}});
    // These picks are right for all three questions, so only the stored values differ between the
    // rounds.
    const Json reply = Json::parse(finish({{0}, {0, 1}, {0}}).substr(4));
    EXPECT_EQ(reply["bestCorrect"], want_best) << best.dump();
    EXPECT_EQ(reply["attemptCount"], want_attempts) << attempts.dump();
  }
}

}  // namespace
