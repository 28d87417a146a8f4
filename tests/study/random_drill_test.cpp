// The random-drill block of the study screen over real history documents.
#include "study/quiz/random_drill.h"

#include "content_fixture.h"

using namespace telv;
using namespace telv::study;
using namespace telv::study::testing;

namespace {

using Json = nlohmann::ordered_json;

class StudyScreenRandom : public StudyDb {
 protected:
  void SetUp() override {
    install_sample_exam(db_);
    // Ten more questions in topic t1, so subject s1 holds 14 active questions.
    for (int i = 0; i < 10; ++i) {
      exec(fmt::format("INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('x{}', 't1', 's', 'e')", i));
    }
  }
  // A finished random drill with one answer per entry (question id, earned, possible).
  void drill(const std::string& id, const std::vector<std::tuple<std::string, double, double>>& answers,
             std::int64_t at = 10'000, Json ended = 50'000) {
    ASSERT_TRUE(store::rows_put(db_, "sessions", id,
                                {{"id", id}, {"examId", "e1"}, {"mode", "random"}, {"startedAt", at},
                                 {"finished", true}, {"endedAt", ended}})
                    .has_value());
    for (std::size_t i = 0; i < answers.size(); ++i) {
      const auto& [q, e, p] = answers[i];
      const std::string aid = fmt::format("{}-{:03}", id, i);
      ASSERT_TRUE(store::rows_put(db_, "sessionAnswers", aid,
                                  {{"id", aid}, {"sessionId", id}, {"questionId", q}, {"selectedOptionId", "o"},
                                   {"pointsEarned", e}, {"pointsPossible", p}, {"answeredAt", at + static_cast<std::int64_t>(i)}})
                      .has_value());
    }
  }
  Json block(std::int64_t epoch = 0, const std::string& today = "2024-03-05") {
    auto b = random_drill_block(db_, "e1", epoch, today);
    EXPECT_TRUE(b.has_value());
    return b ? *b : Json();
  }
};

std::vector<std::string> bank() {
  std::vector<std::string> ids{"q1", "q2", "q3", "q4"};
  for (int i = 0; i < 10; ++i) ids.push_back(fmt::format("x{}", i));
  return ids;
}

TEST_F(StudyScreenRandom, PassesThroughTheQuestionBank) {
  EXPECT_EQ(block()["subjects"].dump(),
            R"([{"subjectId":"s1","total":14,"pass":1,"done":0,"drawn":0,"accuracy":null}])");
  const auto ids = bank();
  std::vector<std::tuple<std::string, double, double>> first;
  for (std::size_t i = 0; i < 13; ++i) first.emplace_back(ids[i], 1, 1);
  drill("d1", first);
  EXPECT_EQ(block()["subjects"][0]["pass"], 1);
  EXPECT_EQ(block()["subjects"][0]["done"], 13);
  // The last question once and three of them a second time: the second pass has three done.
  drill("d2", {{ids[13], 1, 2}, {ids[0], 0, 1}, {ids[1], 1, 1}, {ids[2], 1, 1}}, 20'000);
  const Json s = block()["subjects"][0];
  EXPECT_EQ(s["pass"], 2);
  EXPECT_EQ(s["done"], 3);
  EXPECT_EQ(s["drawn"], 17);
  EXPECT_DOUBLE_EQ(s["accuracy"].get<double>(), 16.0 / 18.0);
  EXPECT_EQ(block()["drawn"], 17);
  // An inactive question's answers do not count; answers before the epoch neither.
  exec("UPDATE questions SET is_active = 0 WHERE id = 'q1'");
  EXPECT_EQ(block()["subjects"][0]["drawn"], 15);
  EXPECT_EQ(block(15'000)["subjects"][0]["drawn"], 3);
}

TEST_F(StudyScreenRandom, RollingAccuracyOverTheLatestSixty) {
  const auto ids = bank();
  std::vector<std::tuple<std::string, double, double>> old, recent;
  for (int i = 0; i < 15; ++i) old.emplace_back(ids[i % 14], 0, 5);  // older, outside the window
  for (int i = 0; i < 60; ++i) recent.emplace_back(ids[i % 14], i < 45 ? 1 : 0, 1);
  drill("old", old, 1'000);
  drill("new", recent, 90'000);
  Json b = block();
  EXPECT_EQ(b["rollingSample"], 60);
  EXPECT_EQ(b["rollingWindow"], 60);
  EXPECT_EQ(b["rollingPercent"], 75);
  exec("DELETE FROM rows");
  std::vector<std::tuple<std::string, double, double>> hard{{ids[0], 1, 200}};
  drill("hard", hard);
  b = block();
  EXPECT_EQ(b["rollingSample"], 1);
  EXPECT_EQ(b["rollingPercent"], 1);  // 0.5 rounds away from zero
  // Points that are not numbers in a synced answer count as nothing rather than failing the screen.
  ASSERT_TRUE(store::rows_put(db_, "sessionAnswers", "odd",
                              {{"id", "odd"}, {"sessionId", "hard"}, {"questionId", "q2"}, {"selectedOptionId", "o"},
                               {"pointsEarned", "lots"}, {"pointsPossible", {1}}, {"answeredAt", 99'999}})
                  .has_value());
  b = block();
  EXPECT_EQ(b["rollingSample"], 2);
  EXPECT_EQ(b["rollingPercent"], 1);
}

TEST_F(StudyScreenRandom, CadenceOfTheLastSevenDays) {
  ScopedTz tz("UTC");
  EXPECT_EQ(block()["cadence7d"].dump(), "[false,false,false,false,false,false,false]");
  drill("today", {{"q1", 1, 1}}, 10'000, 1'709'640'000'000);   // 2024-03-05 12:00 UTC
  drill("week", {{"q2", 1, 1}}, 10'000, 1'709'121'600'000);    // 2024-02-28 12:00 UTC, the oldest day
  drill("before", {{"q3", 1, 1}}, 10'000, 1'709'035'200'000);  // 2024-02-27, outside
  EXPECT_EQ(block()["cadence7d"].dump(), "[true,false,false,false,false,false,true]");
  // A drill started before the epoch does not count, nor does one without an end.
  EXPECT_EQ(block(10'000)["cadence7d"].dump(), "[false,false,false,false,false,false,false]");
}

TEST(StudyScreenValues, EndDatesAndDrawnSums) {
  ScopedTz tz("UTC");
  const auto dates = collect_session_end_dates({1'709'640'000'000.0, 1e300, -1e300, std::nan("")});
  EXPECT_TRUE(dates.contains("2024-03-05"));
  EXPECT_TRUE(dates.contains("1970-01-01"));  // not a number reads as 0
  EXPECT_EQ(dates.size(), 4u);  // the saturated ends land in far years, without undefined behaviour
  EXPECT_EQ(cadence_flags({"2024-03-04", "2024-03-05"}, dates), (std::vector<bool>{false, true}));
  const std::vector<Json> subjects{{{"drawn", 5}},
                                   {{"drawn", 2.0}},
                                   {{"drawn", "7"}},
                                   {{"drawn", 18446744073709551615ULL}},
                                   {{"drawn", -2}},
                                   Json::array(),
                                   {{"drawn", 9223372036854775807LL}}};
  EXPECT_EQ(sum_drawn(subjects), 9223372036854775807LL);
  EXPECT_EQ(sum_drawn({{{"drawn", 5}}, {{"drawn", -2}}}), 3);
}

TEST(StudyScreenValues, SubjectProgressTable) {
  struct Case {
    std::int64_t total;
    std::map<std::int64_t, std::int64_t> histogram;
    std::int64_t pass, done;
  };
  const Case cases[] = {
      {10, {{1, 9}}, 1, 9},
      {10, {{1, 7}, {2, 3}}, 2, 3},
      {10, {{2, 10}}, 3, 0},
      {10, {{0, 4}, {3, -1}, {1, 10}}, 2, 0},
      {0, {{1, 5}}, 1, 0},
      {3, {{1, 5}}, 2, 0},
  };
  for (const auto& c : cases) {
    const Json out = random_subject_progress({{"s", c.total}}, {{"s", c.histogram}}, {});
    EXPECT_EQ(out[0]["pass"], c.pass) << c.total;
    EXPECT_EQ(out[0]["done"], c.done) << c.total;
  }
  const Json acc = random_subject_progress({{"s", 1}}, {}, {{"s", SubjectDrawn{2, 1e308, 1e-308}}});
  EXPECT_TRUE(acc[0]["accuracy"].is_null());
  // Answers worth no points score 0; no answers at all have no accuracy.
  const Json worthless = random_subject_progress({{"s", 1}, {"t", 1}}, {}, {{"s", SubjectDrawn{3, 0, 0}}});
  EXPECT_EQ(worthless[0]["accuracy"], 0);
  EXPECT_TRUE(worthless[1]["accuracy"].is_null());
}

}  // namespace
