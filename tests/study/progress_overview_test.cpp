// The curriculum summary with its subject breakdown, and the reading overview of the exam's
// handouts over synced reading documents.
#include "study/results/progress_overview.h"

#include "content_fixture.h"
#include "progress_fixture.h"

namespace telv::study {
namespace {

using testing::OJson;

constexpr std::int64_t kOverviewNow = 1'709'640'000'250;  // 2024-03-05 12:00 UTC
constexpr std::int64_t kOverviewDay = 86'400'000;

TEST(ProgressCurriculum, SummaryAndBreakdownCountOnlyActiveTopics) {
  // Statuses match by exact case, so t3 with "Covered" counts nowhere, and t6 has no row at all.
  // The covered total is mastered, covered and needs_review together: 3 of 6 topics, a completion
  // of 0.5. The next review is the earliest one of an active topic, here 300 from t2, although
  // that topic is merely in progress.
  const CurriculumRows rows = {
      {"t1", {"covered", 500}},     {"t2", {"in_progress", 300}}, {"t3", {"Covered", std::nullopt}},
      {"t4", {"needs_review", 900}}, {"t5", {"mastered", std::nullopt}}, {"off", {"mastered", 1}},
  };
  const std::vector<ActiveTopic> active = {{"t1", "A"}, {"t2", "B"}, {"t3", "A"}, {"t4", "B"}, {"t5", "A"}, {"t6", "C"}};
  std::vector<std::string> ids;
  for (const auto& t : active) ids.push_back(t.topic_id);
  const CurriculumSummary s = progress_curriculum_summary(ids, rows);
  EXPECT_EQ(progress_curriculum_json(s).dump(),
            R"({"totalTopics":6,"mastered":1,"covered":1,"needsReview":1,"inProgress":1,"coveredTotal":3,)"
            R"("completion":0.5,"hasActivity":true,"nextReviewAt":300})");  // the inactive topic's 1 is ignored
  EXPECT_EQ(progress_curriculum_subjects_json(progress_curriculum_subjects(active, rows)).dump(),
            R"([{"name":"A","covered":2,"total":3},{"name":"B","covered":1,"total":2},{"name":"C","covered":0,"total":1}])");

  // A topic in progress counts as activity but not towards completion.
  const CurriculumSummary only_started = progress_curriculum_summary({"t2"}, rows);
  EXPECT_EQ(only_started.covered_total, 0);
  EXPECT_TRUE(only_started.has_activity);
  EXPECT_EQ(only_started.completion, 0.0);
  // Without topics the completion is 0, not a division by zero.
  const CurriculumSummary none = progress_curriculum_summary({}, rows);
  EXPECT_EQ(progress_curriculum_json(none).dump(),
            R"({"totalTopics":0,"mastered":0,"covered":0,"needsReview":0,"inProgress":0,"coveredTotal":0,)"
            R"("completion":0.0,"hasActivity":false,"nextReviewAt":null})");
}

class ProgressReading : public testing::StudyDb {
 protected:
  testing::ProgressDocs docs_{db_};

  OJson overview(const char* exam = "e1") {
    auto o = progress_subjects_overview(db_, exam, kOverviewNow);
    EXPECT_TRUE(o.has_value()) << store::describe(o.error());
    return o.value_or(OJson());
  }
};

TEST_F(ProgressReading, NoHandouts) {
  EXPECT_EQ(overview().dump(),
            R"({"overall":{"id":"","handouts":0,"started":0,"finished":0},"subjects":[],"topics":[],)"
            R"("lastReadAt":null,"subjectNames":{},"lastReadLabel":null})");
}

TEST_F(ProgressReading, OpenedFinishedAndTheLastRead) {
  testing::install_sample_exam(db_);
  // This handout has a subject but no topic: it counts in the overall and subject totals, while
  // topic t2 shows just its own two.
  exec("INSERT INTO handouts(id, kind, subject_id, doc_path, display_order) VALUES ('qr', 'quick_reference', 's1', 'q', 5)");
  // Completed without a saved block, so finished implies started.
  docs_.put("handoutReading", "r-qr", {{"handoutId", "qr"}, {"completedAt", 5}, {"lastReadAt", kOverviewNow - 2 * kOverviewDay}});
  // A saved block is what makes h1 started. The fraction of a millisecond is dropped from the
  // reported time.
  docs_.put("handoutReading", "r-h1", {{"handoutId", "h1"}, {"lastBlockId", "b7"}, {"lastReadAt", kOverviewNow - kOverviewDay + 0.9}});
  // The latest read time of all, yet it must not become lastReadAt, because the handout was never
  // started.
  docs_.put("handoutReading", "r-h2", {{"handoutId", "h2"}, {"lastReadAt", kOverviewNow}});  // neither started nor finished
  docs_.put("handoutReading", "r-h0", {{"handoutId", "h0"}, {"completedAt", 1}});    // an inactive handout
  EXPECT_EQ(overview().dump(),
            R"({"overall":{"id":"","handouts":3,"started":2,"finished":1},)"
            R"("subjects":[{"id":"s1","handouts":3,"started":2,"finished":1}],)"
            R"("topics":[{"id":"t2","handouts":2,"started":1,"finished":0}],)"
            R"("lastReadAt":1709553600250,"subjectNames":{"s1":"Fundamentals"},"lastReadLabel":"Yesterday"})");
  EXPECT_EQ(overview("e2")["overall"]["handouts"], 0);

  exec("UPDATE rows SET data = json_set(data, '$.lastReadAt', 'yesterday') WHERE id = 'r-h1'");
  // With h1's time unreadable, the last read falls back to qr, two days before now.
  EXPECT_EQ(overview()["lastReadAt"], kOverviewNow - 2 * kOverviewDay);  // a text time is no time
}

}  // namespace
}  // namespace telv::study
