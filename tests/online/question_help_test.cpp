/*
 * Pins the text a tutoring chat starts from, byte for byte, and then the conversation stored for
 * it. question() builds a small question, goldens() varies it, and each variant carries its
 * complete expected text. The later tests use an account database in a temporary folder, where
 * conversations are opened through write jobs and rows are planted or counted directly. The
 * questions there share the id q1, because a conversation is found again by its question.
 */
#include "online/question_help.h"

#include "store/account_db.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "store/store_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace telv::online {
namespace {

using study::TutorContextOption;
using study::TutorQuestionContext;

// Ends in mid-sentence: the text goes on with the exam's name, or straight with "and opened" when
// the name is empty.
const std::string kIntro =
    "Context for this tutoring session (do not repeat this block verbatim to the student). The student just "
    "answered the following board-exam question";
// The leading newline follows the one that ends the explanation, which leaves a blank line between
// them.
const std::string kOutro =
    "\nHelp the student understand this question. Keep your guidance focused on this item and the concepts it tests.";

// `correct` sets the number of options and may hold at most four values, the length of `texts`.
// Option ids count from one, so picks are written as "o1" to "o4".
TutorQuestionContext question(std::string type, std::vector<std::string> picks, std::vector<bool> correct) {
  TutorQuestionContext q;
  q.question_id = "q1";
  q.exam_name = "Nursing";
  q.label_style = "letter";
  q.type = std::move(type);
  q.picks = std::move(picks);
  // Stem, options and explanation are padded on purpose, and the expected texts show them trimmed.
  // The three bytes before "Which" are a UTF-8 byte order mark, which a trim of plain ASCII spaces
  // would leave in.
  q.stem = "  \xef\xbb\xbfWhich is right?\n";
  const char* texts[] = {" Alpha ", "Beta", "Gamma", "Delta"};
  for (std::size_t i = 0; i < correct.size(); ++i) {
    q.options.push_back(TutorContextOption{"o" + std::to_string(i + 1), texts[i], correct[i]});
  }
  q.explanation = "\tBecause. ";
  return q;
}

// `praised` tells which opener is expected. It is true only for full marks, so partial credit
// counts as not praised.
struct Golden {
  const char* what;
  TutorQuestionContext q;
  std::string text;
  bool praised;
};

std::vector<Golden> goldens() {
  auto single = question("single", {"o2"}, {false, true, false});
  // Three choices are correct and one of them is picked: +1 with nothing to subtract gives 1 of 3
  // points. The cleared exam name drops the phrase "for the … exam" from the intro.
  auto sata = question("sata", {"o1"}, {true, true, true, false});
  sata.exam_name.clear();
  sata.stem_image_count = 1;
  // One correct choice makes the worth "1 point" in the singular, but the heading stays "CORRECT
  // ANSWERS", which follows the question type and not the number of answers. Two stem images add
  // the remark that they form one figure.
  auto select_n = question("select_n", {"o2"}, {false, true, false});
  select_n.select_count = 1;
  select_n.stem_image_count = 2;
  // Without a pick, the line about the choice is replaced by a sentence, and the result is still
  // "incorrectly".
  auto none = question("single", {}, {true, false});
  none.label_style = "number";
  // An unknown type is described by the single-answer rule, while a plain "single" gets no type
  // line at all. With no correct option the answer reads "?. ", trailing space included.
  auto unkeyed = question("odd", {"o1"}, {false, false});
  unkeyed.label_style = "number";
  return {
      {"a correct single answer with letters", single,
       kIntro + " for the \"Nursing\" exam and opened a follow-up chat about it.\n\nQUESTION:\nWhich is right?\n\n"
                "CHOICES:\nA. Alpha\nB. Beta\nC. Gamma\n\nTHE STUDENT CHOSE: B. Beta\nCORRECT ANSWER: B. Beta\n"
                "RESULT: The student answered correctly.\n\nOFFICIAL EXPLANATION:\nBecause.\n" + kOutro,
       true},
      {"a sata earning 1 of 3", sata,
       kIntro + " and opened a follow-up chat about it.\n\nQUESTION:\nWhich is right?\n"
                "(The question includes an image the student can see.)\n\n"
                "QUESTION TYPE: Select all that apply, +/- scoring: +1 for each correct choice picked, -1 for each "
                "incorrect choice picked, never below 0; worth 3 points.\n\n"
                "CHOICES:\nA. Alpha\nB. Beta\nC. Gamma\nD. Delta\n\nTHE STUDENT CHOSE: A. Alpha\n"
                "CORRECT ANSWERS: A. Alpha; B. Beta; C. Gamma\n"
                "RESULT: The student answered partially correctly, earning 1 of 3 points.\n\n"
                "OFFICIAL EXPLANATION:\nBecause.\n" + kOutro,
       false},
      {"a select_n worth 1 point, two stem images", select_n,
       kIntro + " for the \"Nursing\" exam and opened a follow-up chat about it.\n\nQUESTION:\nWhich is right?\n"
                "(The question includes 2 images the student can see; together they form one figure.)\n\n"
                "QUESTION TYPE: Select 1: exactly 1 choices are correct; +1 for each correct choice picked, no "
                "penalty; worth 1 point.\n\n"
                "CHOICES:\nA. Alpha\nB. Beta\nC. Gamma\n\nTHE STUDENT CHOSE: B. Beta\nCORRECT ANSWERS: B. Beta\n"
                "RESULT: The student answered fully correctly, earning 1 of 1 point.\n\n"
                "OFFICIAL EXPLANATION:\nBecause.\n" + kOutro,
       true},
      {"no pick, number labels", none,
       kIntro + " for the \"Nursing\" exam and opened a follow-up chat about it.\n\nQUESTION:\nWhich is right?\n\n"
                "CHOICES:\n1. Alpha\n2. Beta\n\nTHE STUDENT DID NOT CHOOSE AN ANSWER.\nCORRECT ANSWER: 1. Alpha\n"
                "RESULT: The student answered incorrectly.\n\nOFFICIAL EXPLANATION:\nBecause.\n" + kOutro,
       false},
      {"an unknown type with no key", unkeyed,
       kIntro + " for the \"Nursing\" exam and opened a follow-up chat about it.\n\nQUESTION:\nWhich is right?\n\n"
                "QUESTION TYPE: Single answer: exactly one choice is correct; scored 0 or 1.\n\n"
                "CHOICES:\n1. Alpha\n2. Beta\n\nTHE STUDENT CHOSE: 1. Alpha\nCORRECT ANSWER: ?. \n"
                "RESULT: The student answered incorrectly.\n\nOFFICIAL EXPLANATION:\nBecause.\n" + kOutro,
       false},
  };
}

TEST(QuestionHelp, ContextTextsByteForByte) {
  for (const Golden& g : goldens()) {
    SCOPED_TRACE(g.what);
    EXPECT_EQ(question_help_context(g.q), g.text);
    // Four characters are enough to tell the two openers apart; their full wording is not fixed
    // here.
    EXPECT_EQ(question_help_opener(g.q).substr(0, 4), g.praised ? "Nice" : "No w");
  }
}

class QuestionHelpConversations : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new database file, so no conversation carries over from one to the next.
    auto opened = store::open_account_db_thread(dir_.path() / "telv.db", store::testing::test_key(7));
    ASSERT_TRUE(opened.has_value());
    db_ = std::make_shared<store::AccountDb>(std::move(*opened));
  }
  std::string open(const TutorQuestionContext& q, std::int64_t now) {
    // The lambda may capture by reference because the call blocks until the job has given its
    // result.
    auto id = store::db_call_blocking(db_, store::write_job([&](store::Connection& c) {
                                        return open_question_tutor_conversation(c, q, now);
                                      }));
    EXPECT_TRUE(id.has_value());
    return id.value_or("");
  }
  // A failed query gives -1, which no real count can equal. `kind` is spliced into the SQL, so it
  // must not contain a quote.
  std::int64_t count(std::string_view kind) {
    auto n = store::db_call_blocking(db_, [kind](store::Connection& c) {
      return store::query_int64(c, "SELECT count(*) FROM rows WHERE kind = '" + std::string(kind) + "'");
    });
    return n.value_or(-1);
  }
  // A failed ASSERT_ leaves only this helper; the calling test runs on with the failure recorded.
  void put(const std::string& kind, const std::string& id, const nlohmann::ordered_json& doc) {
    auto r = store::db_call_blocking(db_, store::write_job([&](store::Connection& c) {
                                       return store::rows_put(c, kind, id, doc);
                                     }));
    ASSERT_TRUE(r.has_value());
  }

  // Declared before db_ and so destroyed after it: the fixture lets go of the database before its
  // folder is removed.
  test_support::TempDir dir_;
  std::shared_ptr<store::AccountDb> db_;
};

TEST_F(QuestionHelpConversations, AskingTwiceKeepsOneConversationWithItsOpener) {
  const auto q = question("single", {"o2"}, {false, true, false});
  const std::string first = open(q, 1'700'000'123'456);
  // The later time makes no difference: the same question leads back to the first conversation,
  // and no second opener is written.
  EXPECT_EQ(open(q, 1'700'000'999'000), first);
  EXPECT_EQ(count("tutorConversations"), 1);
  EXPECT_EQ(count("tutorMessages"), 1);
  auto row = store::db_call_blocking(db_, [&](store::Connection& c) { return store::rows_get(c, "tutorConversations", first); });
  ASSERT_TRUE(row.has_value() && row->has_value());
  const auto& doc = (*row)->data;
  EXPECT_EQ(doc["questionRef"], "q:q1");
  // The time is cut to whole seconds: 1'700'000'123'456 ms is stored as 1'700'000'123'000.
  EXPECT_EQ(doc["createdAt"], 1'700'000'123'000);
  EXPECT_EQ(doc["seedContext"], question_help_context(q));
}

TEST_F(QuestionHelpConversations, AnIntegerDeletedAtHidesAConversationAndNullDoesNot) {
  const auto q = question("single", {"o2"}, {false, true, false});
  // "a" was updated later than "b" (5 against 4), so choosing by recency alone would return the
  // deleted one.
  nlohmann::ordered_json doc{{"id", "a"}, {"questionRef", "q:q1"}, {"updatedAt", 5}, {"deletedAt", 9}};
  put("tutorConversations", "a", doc);
  doc["id"] = "b";
  doc["deletedAt"] = nullptr;
  doc["updatedAt"] = 4;
  put("tutorConversations", "b", doc);
  EXPECT_EQ(open(q, 1'000), "b");
  // Puts "b" again under the same id, now with an integer deletedAt. Both conversations are
  // hidden, and the next open has to create a third.
  put("tutorConversations", "b", {{"id", "b"}, {"questionRef", "q:q1"}, {"updatedAt", 4}, {"deletedAt", 10}});
  const std::string fresh = open(q, 2'000);
  EXPECT_NE(fresh, "a");
  EXPECT_NE(fresh, "b");
  // The planted rows had no messages and reusing "b" added none, so the single message is the
  // opener of the fresh conversation.
  EXPECT_EQ(count("tutorMessages"), 1);
}

}  // namespace
}  // namespace telv::online
