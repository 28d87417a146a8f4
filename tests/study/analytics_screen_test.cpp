// The analytics screen job over the sample exam "demo" as the bundle import writes it (plus an
// inactive subject), with synced documents as other devices leave them and a fixed time.
#include "study/results/analytics_screen.h"

#include "common/saturating.h"
#include "content/bundle_import.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "support/sample_exam.h"

#include "progress_fixture.h"

namespace telv::study {
namespace {

using testing::OJson;

constexpr std::int64_t kAnalyticsNow = 1'709'640'000'250;  // Tuesday 2024-03-05 12:00 UTC
constexpr std::int64_t kAnalyticsDay = 86'400'000;

std::vector<std::string> keys_of(const OJson& o) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : o.items()) keys.push_back(k);
  return keys;
}

class AnalyticsScreen : public testing::StudyDb {
 protected:
  testing::ProgressDocs docs_{db_};
  std::string exam_ = telv::testing::demo_ids().exam;

  void install_demo() {
    const content::ImageMap images;
    const OJson manifest = telv::testing::demo_manifest(1);
    auto guard = store::TransactionGuard::begin(db_, store::TransactionGuard::Mode::Immediate);
    ASSERT_TRUE(guard.has_value());
    auto out = content::import_bundle_manifest(db_, "demo", 1, content::ImportContext{manifest, images, 0, false},
                                               [](content::InstallPhase, float) {});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    ASSERT_TRUE(guard->commit().has_value());
    exec("INSERT INTO subjects(id, exam_id, name, display_order, is_active) VALUES ('old', '" + exam_ +
         "', 'Retired', 9, 0); INSERT INTO topics(id, subject_id, name) VALUES ('old-t', 'old', 'Retired topic')");
  }

  // Ids of the exam's active questions of one subject (0 or 1, in display order), in id order.
  std::vector<std::string> questions_of(int subject) {
    std::vector<std::string> ids;
    auto s = db_.prepare(
        "SELECT q.id FROM questions q JOIN topics t ON t.id = q.topic_id JOIN subjects s ON s.id = t.subject_id "
        "WHERE s.exam_id = ?1 AND s.is_active = 1 AND q.is_active = 1 AND s.id = (SELECT id FROM subjects "
        "WHERE exam_id = ?1 AND is_active = 1 ORDER BY display_order LIMIT 1 OFFSET ?2) ORDER BY q.id");
    s->bind(1, std::string_view(exam_)).bind(2, static_cast<std::int64_t>(subject));
    while (s->step().value()) ids.push_back(s->column_text(0).value());
    return ids;
  }

  OJson screen(std::optional<std::string> exam = std::nullopt) {
    auto r = analytics_screen_job(db_, exam, kAnalyticsNow);
    EXPECT_TRUE(r.has_value()) << store::describe(r.error());
    return r.value_or(OJson());
  }
  const OJson* subject_entry(const OJson& reply, std::string_view id) {
    for (const auto& s : reply["subjects"]) {
      if (s["subjectId"] == id) return &s;
    }
    return nullptr;
  }
};

TEST_F(AnalyticsScreen, NoInstalledExam) {
  docs_.settings({{"passingPercent", 80}, {"progressResetAt", 10}});
  docs_.ledger("2024-03-05", 3, 0, 10);
  docs_.ledger("2024-03-04", 1, 0, 10);
  const OJson r = screen();
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"empty", "state", "headlinePercent", "mocksUsed",
                                                  "randomQuestionsUsed", "stale", "bottleneck", "subjects",
                                                  "radarSubjects", "weeklyTrend", "exams", "exam", "passingPercent",
                                                  "activity", "guided", "subjectCount", "reading"}));
  EXPECT_EQ(r["empty"], "noActivity");
  EXPECT_EQ(r["exam"], nullptr);
  EXPECT_EQ(r["exams"], OJson::array());
  EXPECT_EQ(r["passingPercent"], 70);  // the stored 80 is not read without an exam
  EXPECT_EQ(r["guided"], nullptr);
  EXPECT_EQ(r["reading"], nullptr);
  EXPECT_EQ(r["subjectCount"], 0);
  ASSERT_EQ(r["weeklyTrend"].size(), 12u);
  for (const auto& w : r["weeklyTrend"]) EXPECT_EQ(w["weightedAttempts"], 0.0);
  EXPECT_EQ(r["activity"].dump(), R"({"currentStreak":2,"longestStreak":2,"todayQuestions":3,"dailyGoal":20})");
}

TEST_F(AnalyticsScreen, ExamWithoutActivityThenCurriculumOnly) {
  install_demo();
  docs_.settings({{"passingPercent", 80}, {"dailyGoal", 35}});
  OJson r = screen("not-installed");
  EXPECT_EQ(keys_of(r), (std::vector<std::string>{"empty", "state", "headlinePercent", "mocksUsed",
                                                  "randomQuestionsUsed", "stale", "bottleneck", "subjects",
                                                  "radarSubjects", "weeklyTrend", "exams", "reading", "exam",
                                                  "passingPercent", "activity", "guided", "subjectCount"}));
  EXPECT_EQ(r["empty"], "noActivity");
  EXPECT_EQ(r["exam"]["id"], exam_);
  EXPECT_EQ(r["exam"]["code"], "demo");
  EXPECT_EQ(r["exams"].size(), 1u);
  EXPECT_EQ(r["passingPercent"], 80);
  EXPECT_EQ(r["activity"]["dailyGoal"], 35);
  EXPECT_EQ(r["guided"], nullptr);
  EXPECT_EQ(r["subjectCount"], 2);  // the retired subject is not counted
  EXPECT_EQ(r["reading"]["overall"]["handouts"], count("SELECT count(*) FROM handouts WHERE is_active = 1"));
  EXPECT_GT(r["reading"]["overall"]["handouts"], 0);
  EXPECT_EQ(r["reading"]["subjectNames"].size(), 2u);

  std::string topic;
  auto s = db_.prepare("SELECT t.id FROM topics t JOIN subjects s ON s.id = t.subject_id WHERE s.exam_id = ?1 "
                       "AND s.is_active = 1 AND t.is_active = 1 ORDER BY s.display_order, t.display_order LIMIT 1");
  s->bind(1, std::string_view(exam_));
  ASSERT_TRUE(s->step().value());
  topic = s->column_text(0).value();
  docs_.curriculum(topic, "covered", 77, exam_);
  docs_.curriculum("old-t", "mastered", 1, exam_);  // a topic of the retired subject
  r = screen();
  EXPECT_EQ(r["empty"], nullptr);
  EXPECT_TRUE(r["subjects"].empty());
  ASSERT_EQ(r["radarSubjects"].size(), 2u);
  for (const auto& e : r["radarSubjects"]) {
    EXPECT_EQ(e["answeredDistinct"], 0);
    EXPECT_EQ(e["topics"], OJson::array());
  }
  EXPECT_EQ(r["guided"]["coveredTotal"], 1);
  EXPECT_EQ(r["guided"]["nextReviewAt"], 77);
  ASSERT_EQ(r["guided"]["subjects"].size(), 2u);
  EXPECT_EQ(r["guided"]["subjects"][0]["covered"], 1);
}

TEST_F(AnalyticsScreen, WhatCountsWhere) {
  install_demo();
  const auto a = questions_of(0);
  const auto b = questions_of(1);
  ASSERT_GE(a.size(), 3u);
  ASSERT_GE(b.size(), 3u);
  for (const char* id : {"m1", "m2", "m3"}) docs_.session(id, "mock", {{"examId", exam_}});
  docs_.session("p", "practice", {{"examId", exam_}});
  // The same question three times: the latest (wrong) answer decides, once.
  docs_.answer("p", a[0], true, kAnalyticsNow - 3000);
  docs_.answer("p", a[0], true, kAnalyticsNow - 2000);
  docs_.answer("p", a[0], false, kAnalyticsNow - 1000);
  docs_.answer("p", b[0], true, kAnalyticsNow - 1000);
  docs_.session("r", "random", {{"examId", exam_}});
  docs_.answer("r", b[1], true, kAnalyticsNow - kAnalyticsDay);
  docs_.answer("r", b[2], true, kAnalyticsNow - 60 * kAnalyticsDay);
  docs_.answer("r", a[1], false, kAnalyticsNow - 100 * kAnalyticsDay);
  docs_.session("pre", "guided", {{"examId", exam_}, {"guidedPhase", "pre"}});
  docs_.answer("pre", a[2], false, kAnalyticsNow - 10);
  docs_.answer("pre", b[0], false, kAnalyticsNow - 10);

  OJson r = screen();
  EXPECT_EQ(r["state"], "studyProgress");  // three mocks, but no scored mock answers
  EXPECT_EQ(r["mocksUsed"], 3);
  EXPECT_EQ(r["randomQuestionsUsed"], 2);  // 1 + 0.5 + 0.25
  EXPECT_EQ(r["stale"], false);
  const OJson* sa = subject_entry(r, r["radarSubjects"][0]["subjectId"].get<std::string>());
  const OJson* sb = subject_entry(r, r["radarSubjects"][1]["subjectId"].get<std::string>());
  ASSERT_NE(sa, nullptr);
  ASSERT_NE(sb, nullptr);
  EXPECT_EQ((*sa)["answeredDistinct"], 2);  // a[0] once, a[1]; the guided pre-test's a[2] nowhere
  EXPECT_EQ((*sa)["correctDistinct"], 0);
  EXPECT_EQ((*sb)["answeredDistinct"], 3);
  EXPECT_EQ((*sb)["correctDistinct"], 3);  // b[0]'s pre-test answer does not replace its practice one
  EXPECT_EQ(r["bottleneck"]["subjectId"], (*sa)["subjectId"]);
  // Every answer weighs in here: subject a has practice 2 of 3 at weight 1 and random 0 of 1 at
  // 0.25; b practice 1 of 1, random 1 of 1 at weight 1 and 1 of 1 at 0.5.
  EXPECT_DOUBLE_EQ(r["headlinePercent"].get<double>(), (100.0 * 2 / 3.25 + 100.0) / 2);
  double attempts = 0;
  for (const auto& w : r["weeklyTrend"]) attempts += w["weightedAttempts"].get<double>();
  EXPECT_DOUBLE_EQ(attempts, 5.5);  // the 100-day-old answer is outside the 84 days

  docs_.session("post", "guided", {{"examId", exam_}, {"guidedPhase", "post"}});
  docs_.answer("post", a[2], true, kAnalyticsNow - 5);
  const std::string subject_a = (*sa)["subjectId"].get<std::string>();
  r = screen();
  ASSERT_NE(subject_entry(r, subject_a), nullptr);
  EXPECT_EQ((*subject_entry(r, subject_a))["answeredDistinct"], 3);
}

TEST_F(AnalyticsScreen, ForeignStorageTypesAreLeftOutAndExtremesDoNotFail) {
  install_demo();
  docs_.settings({{"progressResetAt", common::i64_max}});
  docs_.ledger("0999999999999999999-01-01", 5, 0, common::i64_max);
  docs_.ledger("2024-03-05", 5, 0, common::i64_max);
  OJson r = screen();
  EXPECT_EQ(r["activity"]["currentStreak"], 1);
  EXPECT_EQ(r["activity"]["todayQuestions"], 5);

  // Documents another client wrote with members of another type are left out of the screen.
  docs_.curriculum("x", 4, nullptr, exam_);
  EXPECT_EQ(screen(), r);
  exec("DELETE FROM rows WHERE kind IN ('curriculumProgress', 'userSettings')");
  r = screen();
  docs_.session("m", "mock", {{"examId", exam_}, {"subjectId", 12}});
  EXPECT_EQ(screen(), r);
}

TEST_F(AnalyticsScreen, AnAnswerOfOddTypesIsLeftOutWhereItDoesNotRead) {
  install_demo();
  const auto a = questions_of(0);
  ASSERT_GE(a.size(), 4u);
  docs_.session("p", "practice", {{"examId", exam_}});
  docs_.answer("p", a[0], true, kAnalyticsNow - 1000);
  const OJson plain = screen();
  const std::string subject = plain["radarSubjects"][0]["subjectId"].get<std::string>();
  ASSERT_NE(subject_entry(plain, subject), nullptr);
  ASSERT_EQ((*subject_entry(plain, subject))["answeredDistinct"], 1);

  // Another device's answers: points given as text, a time given as text, and a session whose
  // mode is a number. Each is left out of the figures it cannot be read into; the screen stays.
  docs_.answer("p", a[1], true, kAnalyticsNow - 900, {{"pointsEarned", "1"}});
  docs_.answer("p", a[2], true, "2024-03-05T11:00:00Z");
  docs_.session("n", "practice", {{"examId", exam_}, {"mode", 4}});
  docs_.answer("n", a[3], false, kAnalyticsNow - 800);
  auto r = analytics_screen_job(db_, std::nullopt, kAnalyticsNow);
  ASSERT_TRUE(r.has_value()) << store::describe(r.error());
  ASSERT_NE(subject_entry(*r, subject), nullptr);
  // a[0] as before and a[3] (a number mode is a quiz like any other); a[1] and a[2] do not read.
  EXPECT_EQ((*subject_entry(*r, subject))["answeredDistinct"], 2);
}

}  // namespace
}  // namespace telv::study
