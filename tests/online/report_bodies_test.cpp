// What a report from the page becomes for the backend, and which reports are refused whole.
#include "online/report_bodies.h"

#include <gtest/gtest.h>

#include <string>

namespace telv::online {
namespace {

using Json = nlohmann::ordered_json;

// A body that passes every check. `extra` replaces a member of the same name or adds a new one, so
// each case states only what differs.
Json question(Json extra = Json::object()) {
  Json b{{"reason", "wrong_answer_key"}, {"questionId", "q-1"}, {"examId", "e-1"}, {"contentVersion", 3}};
  for (auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

// The valid counterpart for handouts. The spaces around h-1 are there to be trimmed, as the
// expected bodies show.
Json handout(Json extra = Json::object()) {
  Json b{{"reason", "typo_or_wording"}, {"handoutId", " h-1 "}, {"blockId", "b12"}, {"blockHash", "abc1"},
         {"docHash", "d0c"}, {"contentVersion", 2}, {"target", "page"}};
  for (auto& [k, v] : extra.items()) b[k] = v;
  return b;
}

// Gives the JSON text ["o1",…,"on"] in compact form, so it serves both as parsed input and as a
// piece of an expected body.
std::string ids(int n) {
  Json a = Json::array();
  for (int i = 1; i <= n; ++i) a.push_back("o" + std::to_string(i));
  return a.dump();
}

TEST(QuestionReportBody, RefusesWhatFailsItsChecks) {
  // Apart from the array, each case departs from the valid body in one member, so the refusal can
  // be put down to that member. 9223372036854775808 is one more than the largest int64, and
  // "Wrong_answer_key" differs from a listed reason only by its capital.
  const struct Case {
    const char* what;
    Json body;
  } cases[] = {
      {"a fractional version", question({{"contentVersion", 3.5}})},
      {"a version past int64", question({{"contentVersion", Json::parse("9223372036854775808")}})},
      {"a version as text", question({{"contentVersion", "3"}})},
      {"an unlisted reason", question({{"reason", "Wrong_answer_key"}})},
      {"an empty question id", question({{"questionId", ""}})},
      {"a question id of 65 bytes", question({{"questionId", std::string(65, 'q')}})},
      {"no exam id", [] { Json b = question(); b.erase("examId"); return b; }()},
      {"no object", Json::array()},
  };
  for (const auto& c : cases) EXPECT_FALSE(question_report_body(c.body).has_value()) << c.what;
}

TEST(QuestionReportBody, BuildsTheBackendBodyInItsOrder) {
  // Required members with a wrong value refuse the report, but optional ones of a wrong type are
  // merely left out. A false wasCorrect is a value and is sent. In the mixed list "eleventh"
  // stands in eleventh place with only two texts before it; counting the skipped elements towards
  // the ten would lose it. The last case has a number and eleven texts, and o1 to o10 are sent.
  const struct Case {
    const char* what;
    Json body;
    std::string sent;
  } cases[] = {
      {"a negative version, nothing optional", question({{"contentVersion", -1}}),
       R"({"question_id":"q-1","exam_id":"e-1","content_version":-1,"reason":"wrong_answer_key"})"},
      {"twelve options send the first ten; the first also alone",
       question({{"selectedOptionIds", Json::parse(ids(12))}, {"wasCorrect", false}, {"topicId", "t-9"}}),
       R"({"question_id":"q-1","exam_id":"e-1","content_version":3,"reason":"wrong_answer_key","topic_id":"t-9",)"
       R"("selected_option_id":"o1","selected_option_ids":)" + ids(10) + R"(,"was_correct":false})"},
      {"an empty list, a blank comment and foreign types send nothing",
       question({{"selectedOptionIds", Json::array()}, {"comment", " \n "}, {"wasCorrect", "yes"}, {"topicId", 4}}),
       R"({"question_id":"q-1","exam_id":"e-1","content_version":3,"reason":"wrong_answer_key"})"},
      {"other elements are skipped, not counted",
       question({{"selectedOptionIds", Json::parse(R"([1,"a",null,"b",2,3,4,5,6,7,"eleventh"])")}}),
       R"({"question_id":"q-1","exam_id":"e-1","content_version":3,"reason":"wrong_answer_key",)"
       R"("selected_option_id":"a","selected_option_ids":["a","b","eleventh"]})"},
      {"ten texts after a number still send ten",
       question({{"selectedOptionIds", [] { Json l = Json::parse(ids(11)); l.insert(l.begin(), 1); return l; }()}}),
       R"({"question_id":"q-1","exam_id":"e-1","content_version":3,"reason":"wrong_answer_key",)"
       R"("selected_option_id":"o1","selected_option_ids":)" + ids(10) + "}"},
  };
  // Comparing dumps makes the order of members part of the check. The ASSERT_ stops before an
  // empty result would be dereferenced.
  for (const auto& c : cases) {
    const auto built = question_report_body(c.body);
    ASSERT_TRUE(built.has_value()) << c.what;
    EXPECT_EQ(built->dump(), c.sent) << c.what;
  }
}

TEST(QuestionReportBody, CommentIsTrimmedAndCutToAThousandCharacters) {
  // "é" is two bytes: the cut counts characters.
  std::string long_comment = "  ";
  for (int i = 0; i < 1200; ++i) long_comment += "\xC3\xA9";
  const auto built = question_report_body(question({{"comment", long_comment}}));
  ASSERT_TRUE(built.has_value());
  // 1,000 characters of two bytes each make 2,000. The trim comes first: had the two leading
  // spaces counted towards the thousand, only 998 characters, or 1,996 bytes, would remain.
  EXPECT_EQ((*built)["comment"].get<std::string>().size(), 2000u);
}

TEST(HandoutReportBody, RefusesWhatFailsItsChecks) {
  // Lengths sit just past what is accepted, such as 17 characters for a block id. Values of blanks
  // alone count as empty, since they are trimmed before the check. Handouts have their own list of
  // reasons, so one that is valid for a question is refused here, and a negative version is
  // refused too, although a question may carry one.
  const struct Case {
    const char* what;
    Json body;
  } cases[] = {
      {"a block id of 17 characters", handout({{"blockId", std::string(17, 'a')}})},
      {"an upper-case block id", handout({{"blockId", "B12"}})},
      {"a block id with a hyphen", handout({{"blockId", "b-12"}})},
      {"a block hash of 33 characters", handout({{"blockHash", std::string(33, '1')}})},
      {"an empty document hash", handout({{"docHash", "  "}})},
      {"a negative version", handout({{"contentVersion", -1}})},
      {"a blank handout id", handout({{"handoutId", " \t"}})},
      {"a question reason", handout({{"reason", "wrong_answer_key"}})},
      {"another target", handout({{"target", "Page"}})},
      {"a text report whose quote is only spaces", handout({{"target", "text"}, {"quote", "    "}})},
      {"a text report without a quote", handout({{"target", "text"}})},
  };
  for (const auto& c : cases) EXPECT_FALSE(handout_report_body(c.body).has_value()) << c.what;
}

TEST(HandoutReportBody, BuildsTheBackendBodyInItsOrder) {
  // An anchor whose compact text is exactly `n` bytes.
  const auto anchor = [](std::size_t n) { return Json{{"q", std::string(n - 8, 'x')}}; };
  // Confirms that arithmetic first, since the cases around the size limit depend on it.
  ASSERT_EQ(anchor(2000).dump().size(), 2000u);
  // The members that all four expected bodies begin with, in the order sent; the handout id is
  // already trimmed.
  const std::string head =
      R"({"handout_id":"h-1","block_id":"b12","block_hash":"abc1","doc_hash":"d0c","content_version":2,)";
  // A required part that is wrong refuses the report, but an unusable anchor only drops out: one
  // of 2,001 bytes, or the text "[1]" in place of an object, leaves the quote and the rest intact.
  // `online` is true only for a real boolean, so "yes" gives false.
  const struct Case {
    const char* what;
    Json body;
    std::string sent;
  } cases[] = {
      {"a page ignores quote and anchor; online defaults to false",
       handout({{"quote", "some words"}, {"anchor", anchor(100)}, {"online", "yes"}, {"pageLabel", "  p. 4 "}}),
       head + R"("online":false,"target":"page","reason":"typo_or_wording","page_label":"p. 4"})"},
      {"a text report with an anchor of 2,000 bytes",
       handout({{"target", "text"}, {"quote", " the words "}, {"anchor", anchor(2000)}, {"online", true},
                {"comment", " hm "}}),
       head + R"("online":true,"target":"text","reason":"typo_or_wording","comment":"hm","quote":"the words","anchor":)" +
           anchor(2000).dump() + "}"},
      {"an anchor of 2,001 bytes is left out, the report kept",
       handout({{"target", "text"}, {"quote", "w"}, {"anchor", anchor(2001)}}),
       head + R"("online":false,"target":"text","reason":"typo_or_wording","quote":"w"})"},
      {"an anchor that is no object is left out", handout({{"target", "text"}, {"quote", "w"}, {"anchor", "[1]"}}),
       head + R"("online":false,"target":"text","reason":"typo_or_wording","quote":"w"})"},
  };
  for (const auto& c : cases) {
    const auto built = handout_report_body(c.body);
    ASSERT_TRUE(built.has_value()) << c.what;
    EXPECT_EQ(built->dump(), c.sent) << c.what;
  }
}

}  // namespace
}  // namespace telv::online
