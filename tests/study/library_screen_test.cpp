// The library's field rules, listings, test and deck details and the library screen, over a real
// account database seeded the way the program writes documents.
#include "common/crypto.h"
#include "common/encoding.h"
#include "flashcards_fixture.h"
#include "study/library/library_fields.h"
#include "study/library/library_listing.h"
#include "study/library/library_ops.h"
#include "study/library/library_screen.h"
#include "study/library/library_tests.h"

#include <gtest/gtest.h>

namespace telv::study {
namespace {

using testing::FlashcardsDb;

// The 250 ms past the whole second let the stamp tests see rounding: a result of 1'709'640'000'000
// can only come from flooring this time.
constexpr std::int64_t kLibraryNow = 1'709'640'000'250;

// Expected hashes are computed here from literal bytes, so the tests pin exactly what the library
// feeds into its hash, separators and key order included.
std::string sha_hex(std::string_view text) { return common::hex_lower(common::sha256(common::as_bytes(text))); }

TEST(LibraryFields, TitlesTextsAndSubjects) {
  // No-break and ideographic spaces and the tab count as white space like the plain one: runs
  // collapse to one space and the ends are trimmed.
  const Json spaced = " a\u00A0\u00A0b \u3000c\t";
  EXPECT_EQ(library_normalize_title(&spaced, 120).value_or("?"), "a b c");
  const Json blank = " \u2028 ";
  EXPECT_FALSE(library_normalize_title(&blank, 120).has_value());
  // Length is counted in UTF-16 units, where the emoji takes two. 119 + 2 = 121 is refused
  // although it is 120 characters, and 118 + 2 = 120 below passes although it is 122 bytes of
  // UTF-8.
  const Json emoji = std::string(119, 'x') + "\U0001F600";
  EXPECT_FALSE(library_normalize_title(&emoji, 120).has_value());
  const Json fits = std::string(118, 'x') + "\U0001F600";
  EXPECT_TRUE(library_normalize_title(&fits, 120).has_value());
  const Json number = 5;
  EXPECT_FALSE(library_normalize_title(&number, 120).has_value());

  // Text one past the limit is refused, not cut. A missing field, by contrast, reads as empty
  // text.
  const Json long_front = std::string(8001, 'a');
  EXPECT_FALSE(library_read_text(&long_front, 8000).has_value());
  EXPECT_EQ(library_read_text(nullptr, 8000).value_or("?"), "");

  const std::string uuid = "123E4567-e89b-42d3-a456-426614174000";
  auto subject = [](Json body) { return library_read_subject(body); };
  // The name is matched against "General" after trimming and without regard to case. A match takes
  // the canonical spelling and drops the id, even a well-formed one; other names keep theirs.
  EXPECT_EQ(subject({{"subjectName", "  GENERAL "}, {"subjectId", uuid}})->name, "General");
  EXPECT_FALSE(subject({{"subjectName", "  GENERAL "}, {"subjectId", uuid}})->id.has_value());
  EXPECT_EQ(subject({{"subjectName", " Anatomy "}, {"subjectId", uuid}})->id.value_or(""), uuid);
  EXPECT_EQ(subject({{"subjectName", "Generals"}})->name, "Generals");
  // An empty name falls back to General, but a body without subjectName is refused as a whole.
  EXPECT_EQ(subject({{"subjectName", ""}})->name, "General");
  EXPECT_FALSE(subject(Json::object()).has_value());
  // An id must have the hyphenated UUID form: neither 32 hex digits without hyphens nor 36
  // characters without them will do. A bad id refuses the subject instead of being dropped.
  EXPECT_FALSE(subject({{"subjectName", "A"}, {"subjectId", std::string(32, 'a')}}).has_value());
  EXPECT_FALSE(subject({{"subjectName", "A"}, {"subjectId", std::string(36, 'a')}}).has_value());
}

TEST(LibraryFields, QuestionMessagesInOrder) {
  // Builds a one-question list for the test "t1"; extra is merged last, so it can replace the
  // stem. The id matters because image paths must lie under it.
  auto question = [](std::string type, Json options, Json extra = Json::object()) {
    Json q = {{"type", type}, {"stem", "Stem"}, {"options", options}};
    q.update(extra);
    return library_parse_test_questions(Json::array({q}), "t1");
  };
  const Json yes = {{"text", "y"}, {"isCorrect", true}};
  const Json no = {{"text", "n"}, {"isCorrect", false}};
  // These cases all parse, and the message comes from the second step, with nullopt for a valid
  // question. The select_n bound is one less than the number of options: with four options N may
  // be 1 to 3, so 4 fails. The real number 2.0 gets the same range message although 2 would fit,
  // because N has to be stored as an integer. The marked options are then compared with N exactly,
  // so both too many and too few fail.
  const std::vector<std::pair<std::optional<std::vector<TestQuestionInput>>, std::optional<std::string>>> cases = {
      {question("single", {yes, no}), std::nullopt},
      {question("single", {yes, no}, {{"stem", " "}}), "Write the question stem."},
      {question("single", {yes, no}, {{"stem", ""}, {"stemImage", "t1/stem.png"}}), std::nullopt},
      {question("single", {{{"text", " "}, {"isCorrect", true}}}), "Use 2\u201310 options."},
      {question("sata", {yes, {{"text", "   "}, {"isCorrect", false}}}), "Every option needs text or an image."},
      {question("sata", {no, no}), "Mark at least one correct option."},
      {question("single", {yes, yes}), "Mark exactly one correct option."},
      {question("select_n", {yes, no, no, no}, {{"selectN", 4}}), "N must be between 1 and 3."},
      {question("select_n", {yes, no, no, no}, {{"selectN", 2.0}}), "N must be between 1 and 3."},
      {question("select_n", {yes, yes, no, no}, {{"selectN", 1}}), "Mark exactly 1 correct option."},
      {question("select_n", {yes, no, no, no}, {{"selectN", 2}}), "Mark exactly 2 correct options."},
  };
  for (const auto& [parsed, message] : cases) {
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(library_validate_question(parsed->front()), message) << message.value_or("none");
  }
  // Breaches of the shape make the whole list nothing.
  EXPECT_FALSE(question("single", Json(std::vector<Json>(11, yes))).has_value());
  // The extension is matched by case, as is the question type "Single" below.
  EXPECT_FALSE(question("single", {yes, no}, {{"stemImage", "t1/stem.PNG"}}).has_value());
  // A path under another test's id is refused, so a question cannot point at images of a different
  // test.
  EXPECT_FALSE(question("single", {yes, no}, {{"stemImage", "t2/stem.png"}}).has_value());
  EXPECT_FALSE(question("Single", {yes, no}).has_value());
  EXPECT_FALSE(question("single", {{{"text", "x"}, {"isCorrect", 1}}, no}).has_value());
}

TEST(LibraryFields, StampsStayWholeAndRise) {
  // The stored stamp is 749 ms ahead of the test's clock, as after a write from a device whose
  // clock runs fast.
  const Json stored = {{"id", "x"}, {"updatedAt", 1'709'640'000'999}, {"deletedAt", 5}, {"extra", 1}};
  // The new stamp must be a whole second and later than the stored one, so ...000'999 gives
  // ...001'000 although the clock says ...000'250. Existing keys keep their place, unknown ones
  // such as extra survive, and new ones go to the end.
  const Json next = library_updated_doc("aiQuizzes", stored, {{"title", "T"}}, kLibraryNow);
  EXPECT_EQ(next.dump(), R"({"id":"x","updatedAt":1709640001000,"deletedAt":null,"extra":1,"title":"T"})");
  // Saving a test clears its deletedAt, while a flashcard keeps the value it had.
  EXPECT_EQ(library_updated_doc("flashcards", stored, {}, kLibraryNow)["deletedAt"], 5);
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // At the top of int64 there is no later second, so the stamp stays at the maximum instead of
  // overflowing; 1e300 is clamped to the same value.
  EXPECT_EQ(library_next_stamp({{"updatedAt", max}}, kLibraryNow), max);
  EXPECT_EQ(library_next_stamp({{"updatedAt", 1e300}}, kLibraryNow), max);
  EXPECT_EQ(library_next_stamp({{"updatedAt", min}}, kLibraryNow), 1'709'640'000'000);
  // A text stamp counts as none, leaving the clock alone. Rounding goes towards minus infinity:
  // -1500 becomes -2000, where plain integer division would give -1000.
  EXPECT_EQ(library_next_stamp({{"updatedAt", "1"}}, -1'500), -2'000);
  // A count stored as a real number reads as 0, while an integer is taken as it is, even a
  // negative one.
  EXPECT_EQ(library_attempt_count({{"attemptCount", 2.0}}), 0);
  EXPECT_EQ(library_attempt_count({{"attemptCount", -3}}), -3);
}

TEST(LibraryDisplayString, CanonicalTextOfValues) {
  // Object keys come out sorted, control characters escaped, and other characters, the slash
  // included, as they are. Whole reals print as integers clamped to int64, so 1e20 shows the int64
  // maximum, but 1e21 switches to exponent form. An unsigned integer above int64 keeps all its
  // digits.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::parse(R"({"b":1,"a":[true,null,"x/\u00e9\u001f\n"],"\u00e9":2,"Z":0})"),
       "{\"Z\":0,\"a\":[true,null,\"x/\u00e9\\u001f\\n\"],\"b\":1,\"\u00e9\":2}"},
      {2.0, "2"},
      {1e20, "9223372036854775807"},
      {-0.0, "0"},
      {0.5, "0.5"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e21, "1e21"},
      {0.0001, "0.0001"},
      {123.456, "123.456"},
      {Json::parse("18446744073709551615"), "18446744073709551615"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_value_display_string(value), text) << value.dump();
  // Keys in UTF-16 order: a character beyond the BMP sorts before U+FF61.
  EXPECT_EQ(json_value_display_string(Json::parse(R"({"\uff61":1,"\ud83d\ude00":2})")),
            "{\"\U0001F600\":2,\"\uff61\":1}");
}

// Fixture with a fixed clock and seeded random source, so results that depend on time or chance
// repeat from run to run.
class LibraryDb : public FlashcardsDb {
 protected:
  common::FixedClock clock_{kLibraryNow};
  common::SeededRandom random_{3};

  // The outer result is a failed read, the inner optional a deck that is gone. Both return null,
  // but only the failed read marks the test as failed, so callers have to check the content
  // themselves.
  Json detail(const std::string& id) {
    auto d = library_deck_detail(db_, id, kLibraryNow);
    EXPECT_TRUE(d.has_value()) << (d ? "" : store::describe(d.error()));
    return d && *d ? **d : Json(nullptr);
  }
  Json screen(std::optional<std::string> sel = std::nullopt, std::string shelf = "tests") {
    auto s = library_screen_job(db_, sel, shelf, kLibraryNow);
    EXPECT_TRUE(s.has_value());
    return s ? *s : Json(nullptr);
  }
  // Writes a minimal live quiz document; extra is merged over the defaults. Tests that write the
  // same id again pass an updatedAt above the default 1000.
  void test(const std::string& id, Json extra) {
    Json t = {{"id", id}, {"title", "T"}, {"testType", "quiz"}, {"updatedAt", 1000}, {"deletedAt", nullptr}};
    t.update(extra);
    put("aiQuizzes", id, std::move(t));
  }
};

TEST_F(LibraryDb, TestVersionAndFingerprint) {
  // Tests a and b hold the same questions; only white space and key order differ.
  test("a", {{"questionsJson", R"([{"stem":"s","options":[{"text":"x","is_correct":true}],"label_style":"number"}])"}});
  test("b", {{"questionsJson", R"([ {"options": [{"is_correct": true, "text": "x"}], "label_style": "number", "stem": "s"} ])"}});
  test("none", Json::object());
  const Json a = *library_test_detail(db_, "a").value();
  const Json b = *library_test_detail(db_, "b").value();
  // The fingerprint is taken over the parsed content and ignores formatting. The version is taken
  // over the stored text, so a mere reformatting changes it.
  EXPECT_EQ(a["fingerprint"], b["fingerprint"]);
  EXPECT_NE(a["version"], b["version"]);
  EXPECT_EQ(a["labelStyle"], "number");
  EXPECT_EQ(a["version"], sha_hex(R"([{"stem":"s","options":[{"text":"x","is_correct":true}],"label_style":"number"}])").substr(0, 32));
  // The canonical form hashed for the fingerprint: keys sorted, no spaces. Title and test type
  // precede it, each ended by a \x01 byte.
  const std::string content = R"([{"label_style":"number","options":[{"is_correct":true,"text":"x"}],"stem":"s"}])";
  EXPECT_EQ(a["fingerprint"], "sha256:" + sha_hex("T\x01quiz\x01" + content));

  // A document without questionsJson behaves as if it held "[]", down to its version.
  const Json none = *library_test_detail(db_, "none").value();
  EXPECT_EQ(none["items"], Json::array());
  EXPECT_EQ(none["labelStyle"], "letter");
  EXPECT_EQ(none["version"], library_questions_version("[]"));
  EXPECT_EQ(none["test"]["pointsPossible"], 0);
  // The version sent matches the stored one, yet finishing a test without questions still reports
  // it as changed.
  auto finished = library_test_finish_job(db_, {{"id", "none"}, {"version", none["version"]}, {"picks", Json::array()}}, clock_);
  ASSERT_TRUE(finished.has_value());
  EXPECT_TRUE(std::holds_alternative<TestFinishChanged>(*finished));

  // Published: current only with a listing and the matching hash.
  test("a", {{"questionsJson", R"([{"stem":"s","options":[{"text":"x","is_correct":true}],"label_style":"number"}])"},
             {"publishedListingId", nullptr}, {"publishedContentHash", a["fingerprint"]}, {"updatedAt", 2000}});
  EXPECT_EQ(library_test_detail(db_, "a").value()->at("publishedCurrent"), false);
  test("a", {{"questionsJson", R"([{"stem":"s","options":[{"text":"x","is_correct":true}],"label_style":"number"}])"},
             {"publishedListingId", "L"}, {"publishedContentHash", a["fingerprint"]}, {"updatedAt", 3000}});
  // The hash from the first detail still matches, since neither the publishing fields nor
  // updatedAt enter the fingerprint.
  EXPECT_EQ(library_test_detail(db_, "a").value()->at("publishedCurrent"), true);
}

TEST_F(LibraryDb, DeckDetailCardsAndPublishedState) {
  deck("empty", "Solo");
  Json e = detail("empty");
  EXPECT_EQ(e["cards"], Json::array());
  EXPECT_EQ(e["images"], Json::object());
  EXPECT_EQ(e["deck"]["cardCount"], 0);
  EXPECT_EQ(deck_content_fingerprint("Solo", {}), "sha256:" + sha_hex("Solo"));
  // Each card adds \x02 and then six fields joined by \x01. For an empty card object all are empty
  // but the third, the card type, which defaults to normal.
  EXPECT_EQ(deck_content_fingerprint("T", {Json::object()}), "sha256:" + sha_hex("T\x02\x01\x01normal\x01\x01\x01"));

  deck("d", "Deck");
  // Written before c0 but with the higher sort order, so it must come second. Its fields have
  // wrong types on purpose: the unknown card type reads as normal, state 2.0 as 1, the text step
  // as null and the null due as 0. The integer stability is accepted.
  card("c1", "d", {{"front", "see d/a1.png"}, {"cardType", "Occlusion"}, {"state", 2.0}, {"step", "1"},
                   {"due", nullptr}, {"stability", 4}}, 1);
  card("c0", "d", {{"front", "first"}}, 0);
  Json d = detail("d");
  ASSERT_EQ(d["cards"].size(), 2u);
  EXPECT_EQ(d["cards"][0]["id"], "c0");
  const Json& c1 = d["cards"][1];
  EXPECT_EQ(c1["cardType"], "normal");
  EXPECT_EQ(c1["state"], 1);
  EXPECT_EQ(c1["step"], nullptr);
  EXPECT_EQ(c1["due"], 0);
  EXPECT_EQ(c1["stability"], 4.0);
  EXPECT_EQ(c1["lastReview"], nullptr);
  // The image path is picked out of the running text of the front and mapped to the address the
  // screen loads it from.
  EXPECT_EQ(d["images"], Json({{"d/a1.png", "telv-blob://localhost/deck/d/a1.png"}}));

  // Published with the hash of the deck as it is: current until the title or a front changes.
  const std::string hash = deck_content_fingerprint("Deck", d["cards"].get<std::vector<Json>>());
  deck("d", "Deck", nullptr, {{"publishedListingId", "L"}, {"publishedContentHash", hash}, {"updatedAt", 2000}});
  EXPECT_EQ(detail("d")["publishedCurrent"], true);
  deck("d", "Deck 2", nullptr, {{"publishedListingId", "L"}, {"publishedContentHash", hash}, {"updatedAt", 3000}});
  EXPECT_EQ(detail("d")["publishedCurrent"], false);
  // Restoring the title makes the deck current again, so the state is worked out on each read and
  // not remembered from the earlier mismatch.
  deck("d", "Deck", nullptr, {{"publishedListingId", "L"}, {"publishedContentHash", hash}, {"updatedAt", 4000}});
  EXPECT_EQ(detail("d")["publishedCurrent"], true);
  card("c0", "d", {{"front", "changed"}, {"updatedAt", 5000}}, 0);
  EXPECT_EQ(detail("d")["publishedCurrent"], false);
  card("c0", "d", {{"front", "first"}, {"updatedAt", 6000}}, 0);
  EXPECT_EQ(detail("d")["publishedCurrent"], true);
  deck("d", "Deck", nullptr, {{"publishedListingId", nullptr}, {"publishedContentHash", hash}, {"updatedAt", 7000}});
  EXPECT_EQ(detail("d")["publishedCurrent"], false);
}

TEST_F(LibraryDb, DeckOfMoreThanFiveThousandCards) {
  // Makes 5001 cards, i from 0 to 5000, and gives the last one the only image path.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
       " INSERT INTO rows (kind, id, data) SELECT 'flashcards', printf('c%05d', i),"
       " json_object('id', printf('c%05d', i), 'deckId', 'big', 'sortOrder', i,"
       " 'front', CASE WHEN i = 5000 THEN 'big/late.png' ELSE 'f' END, 'updatedAt', 1000) FROM n");
  // The hash of the title without cards. The false result below therefore also shows that an
  // oversized deck is not compared as if it were empty.
  const std::string hash = deck_content_fingerprint("Big", {});
  deck("big", "Big", nullptr, {{"publishedListingId", "L"}, {"publishedContentHash", hash}});
  const Json d = detail("big");
  // The detail stops at 5000 cards in sort order while cardCount still gives the full 5001. The
  // image of the card cut off is not listed either.
  EXPECT_EQ(d["cards"].size(), 5000u);
  EXPECT_EQ(d["cards"].back()["id"], "c04999");
  EXPECT_EQ(d["deck"]["cardCount"], 5001);
  EXPECT_EQ(d["images"], Json::object());
  EXPECT_EQ(d["publishedCurrent"], false);
}

TEST_F(LibraryDb, CardCountsByStateAndDue) {
  deck("d", "D");
  const std::int64_t later = kLibraryNow + 86'400'000 * 2;
  card("new", "d");
  // Each card sits on one side of a boundary: due one millisecond after now is not yet due, due
  // exactly now is, and stability 20.99 is almost where 21 is mastered. With state 2.0,
  // float-state is counted as learning despite its stability of 30, and its past due time adds
  // nothing to the due count.
  card("learning", "d", {{"firstReviewedAt", 1}, {"state", 1}, {"due", kLibraryNow + 1}});
  card("almost", "d", {{"firstReviewedAt", 1}, {"state", 2}, {"stability", 20.99}, {"due", later}});
  card("mastered", "d", {{"firstReviewedAt", 1}, {"state", 2}, {"stability", 21}, {"due", kLibraryNow}});
  card("float-state", "d", {{"firstReviewedAt", 1}, {"state", 2.0}, {"stability", 30}, {"due", 0}});
  card("gone", "d", {{"deletedAt", 5}});
  put("flashcards", "bare", {{"id", "bare"}, {"deckId", "d"}});  // no fields at all: new, and due
  const Json entry = detail("d")["deck"];
  EXPECT_EQ(entry["cardCount"], 6);
  EXPECT_EQ(entry["mastery"], Json({{"new", 2}, {"learning", 2}, {"almost", 1}, {"mastered", 1}}));
  EXPECT_EQ(entry["due"], 3);  // the new cards and the mastered one due now
}

TEST_F(LibraryDb, ScreenListsFoldersDecksTestsAndExams) {
  folder("b", nullptr, "beta");
  folder("c", nullptr, "Alpha");
  folder("a", nullptr, "alpha");
  folder("t", nullptr, "Tests", "test");
  // A folder of another kind than its parent, and below it two folders that are each other's
  // parent. The listing must cut both links, or the tree would mix shelves or never end.
  folder("x", "t", "Inside a test folder");
  folder("loop1", "loop2", "\u0130stanbul");
  folder("loop2", "loop1", "istanbul");
  // Worth 6 points: 1 for the question without a type, 3 for the three correct sata options, and 2
  // for select_n, which counts its select_n value although one option is marked.
  test("q", {{"questionsJson",
              R"([{"options":[{"is_correct":true},{}]},{"type":"sata","options":[{"is_correct":true},{"is_correct":true},{"is_correct":true}]},)"
              R"({"type":"select_n","select_n":2,"options":[{"is_correct":true},{}]}])"},
             {"createdAt", 5}, {"folderId", "t"}});
  test("q0", {{"createdAt", 5}});
  test("nocreated", Json::object());
  const Json s = screen();
  EXPECT_EQ(s["test"], nullptr);
  EXPECT_EQ(s["deck"], nullptr);
  EXPECT_EQ(s["examId"], nullptr);
  EXPECT_EQ(s["index"]["exams"], Json::array());
  std::vector<std::string> order;
  for (const Json& f : s["index"]["folders"]) order.push_back(f["id"].get<std::string>());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c", "b", "x", "loop2", "loop1", "t"}));
  for (const Json& f : s["index"]["folders"]) {
    if (f["id"] == "x" || f["id"] == "loop1") EXPECT_EQ(f["parentId"], nullptr) << f.dump();
  }
  const Json& tests = s["index"]["tests"];
  ASSERT_EQ(tests.size(), 3u);
  // Newest first; q and q0 share a creation time and fall back to id order. A missing createdAt
  // reads as 0 and goes last.
  EXPECT_EQ(tests[0]["id"], "q");
  EXPECT_EQ(tests[0]["pointsPossible"], 6);
  EXPECT_EQ(tests[0]["folderId"], "t");
  EXPECT_EQ(tests[1]["id"], "q0");
  EXPECT_EQ(tests[2]["createdAt"], 0);
  // The selected id is looked up on the given shelf, so a test id on the decks shelf opens
  // nothing.
  EXPECT_EQ(screen("q", "decks")["test"], nullptr);
  EXPECT_EQ(screen("q", "tests")["test"]["test"]["id"], "q");
}

TEST_F(LibraryDb, ScreenKeepsTheNewestFiveThousandDecks) {
  // Of 5001 decks the first two are the newest, tied at 9999, and the rest are created at their
  // own number. The one left out is thus d00002, the oldest, which makes d00003 the last listed.
  exec("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)"
       " INSERT INTO rows (kind, id, data) SELECT 'flashcardDecks', printf('d%05d', i),"
       " json_object('id', printf('d%05d', i), 'title', 'D', 'createdAt', CASE WHEN i < 2 THEN 9999 ELSE i END,"
       " 'updatedAt', 1000) FROM n");
  const Json decks = screen()["index"]["decks"];
  ASSERT_EQ(decks.size(), 5000u);
  EXPECT_EQ(decks[0]["id"], "d00000");
  EXPECT_EQ(decks[1]["id"], "d00001");
  EXPECT_EQ(decks[2]["id"], "d05000");
  EXPECT_EQ(decks.back()["id"], "d00003");
}

TEST_F(LibraryDb, GoneItemsHaveNoDetail) {
  folder("f", nullptr, "F");
  deck("in-gone-folder", "D", "f");
  deck("deleted", "D", nullptr, {{"deletedAt", 900}});
  deck("live", "D");
  // Marks the folder as deleted after the deck was put in it. The deck's own document stays live,
  // yet it must vanish along with its folder.
  put("libraryFolders", "f",
      {{"id", "f"}, {"kind", "deck"}, {"name", "F"}, {"updatedAt", 5000}, {"deletedAt", 5000}});
  for (const char* id : {"in-gone-folder", "deleted", "nope"}) {
    auto d = library_item_detail_job(db_, "deck", id, kLibraryNow);
    // A gone item is a successful read with no value, distinct from a database error.
    ASSERT_TRUE(d.has_value());
    EXPECT_FALSE(d->has_value()) << id;
  }
  EXPECT_TRUE(library_item_detail_job(db_, "deck", "live", kLibraryNow)->has_value());
  EXPECT_FALSE(library_item_detail_job(db_, "test", "live", kLibraryNow)->has_value());
  const Json s = screen("live", "decks");
  EXPECT_EQ(s["index"]["folders"], Json::array());
  EXPECT_EQ(s["index"]["decks"].size(), 1u);
  EXPECT_EQ(s["deck"]["deck"]["id"], "live");
}

}  // namespace
}  // namespace telv::study
