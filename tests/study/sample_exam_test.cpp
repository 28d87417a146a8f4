// The study readers over the sample exam "demo" as the bundle import writes it.
#include "content/bundle_import.h"
#include "store/transaction_guard.h"
#include "study/quiz/bookmarks.h"
#include "study/quiz/points_rule.h"
#include "study/quiz/question_pools.h"
#include "study/results/installed_exams.h"
#include "support/sample_exam.h"

#include "study_fixture.h"

#include <set>

using namespace telv;
using namespace telv::study;

namespace {

class QuestionPoolsOnSample : public telv::study::testing::StudyDb {
 protected:
  // Writes the sample manifest of one version inside a single immediate transaction. The ASSERT
  // checks return from this helper only, so after a failed import the calling test still runs on
  // and its own checks fail as well.
  void import(std::int64_t version) {
    const content::ImageMap images;
    const nlohmann::ordered_json manifest = telv::testing::demo_manifest(static_cast<int>(version));
    auto guard = store::TransactionGuard::begin(db_, store::TransactionGuard::Mode::Immediate);
    ASSERT_TRUE(guard.has_value());
    const content::ImportContext ctx{manifest, images, 0, false};
    auto out = content::import_bundle_manifest(db_, "demo", version, ctx, [](content::InstallPhase, float) {});
    ASSERT_TRUE(out.has_value()) << out.error().text();
    ASSERT_TRUE(guard->commit().has_value());
  }

  // Ids come straight from the table, so the tests need no list of their own and can hold a
  // reader's answer against what is stored.
  std::vector<std::string> question_ids() {
    std::vector<std::string> ids;
    auto s = db_.prepare("SELECT id FROM questions ORDER BY id");
    while (s->step().value()) ids.push_back(s->column_text(0).value());
    return ids;
  }

  // The last 750 milliseconds are there on purpose: a bookmark made at this time is expected back
  // as ...400'000, the start of its second.
  common::FixedClock clock_{1'797'422'400'750};
};

}  // namespace

TEST_F(QuestionPoolsOnSample, ImportedExamListsAndLoads) {
  import(1);
  const auto exams = content_list_exams(db_).value();
  ASSERT_EQ(exams.size(), 1u);
  EXPECT_EQ(exams[0].id, telv::testing::demo_ids().exam);
  EXPECT_EQ(exams[0].code, "demo");
  EXPECT_EQ(exams[0].version, 1);

  const auto ids = question_ids();
  ASSERT_EQ(ids.size(), telv::testing::demo_question_count);
  const auto questions = load_question_details(db_, ids).value();
  // The details are keyed by id, so equal sizes mean that no stored question was dropped by the
  // reader.
  ASSERT_EQ(questions.size(), ids.size());
  std::set<std::string> kinds;
  for (const auto& [id, q] : questions) {
    kinds.insert(q.question_type);
    EXPECT_EQ(q.exam_id, exams[0].id) << id;
    EXPECT_GE(active_option_ids(q).size(), 2u) << id;
    // The key is looked up among the active options only, so a question whose correct options were
    // all inactive would fail here.
    EXPECT_FALSE(question_correct_option_ids(active_option_ids(q), q.options).empty()) << id;
  }
  // Comparing whole sets requires all three types to occur and no fourth one.
  EXPECT_EQ(kinds, (std::set<std::string>{"single", "select_n", "sata"}));
}

TEST_F(QuestionPoolsOnSample, NewVersionMovesTheKeyAndBookmarksFollowTheContent) {
  import(1);
  const auto& demo = telv::testing::demo_ids();
  // The mark is made under version 1, before the second import, so it has to survive the content
  // being replaced.
  EXPECT_TRUE(bookmark_toggle_job(db_, demo.moved_question, true, clock_).value());
  import(2);
  const auto q = load_question_details(db_, {demo.moved_question}).value().at(demo.moved_question);
  std::vector<std::string> order;
  for (const auto& o : q.options) order.push_back(o.id);
  EXPECT_EQ(question_correct_option_ids(order, q.options), std::vector<std::string>{demo.moved_to});
  // The old answer no longer matches the new key, so a pick that was right in version 1 scores as
  // wrong.
  EXPECT_EQ(score_question_answer(q.question_type, {demo.moved_to}, {demo.moved_from}, q.select_count).correct, false);

  const auto marks = list_bookmarked_questions(db_, demo.exam).value();
  ASSERT_EQ(marks.size(), 1u);
  EXPECT_EQ(marks[0].question_id, demo.moved_question);
  EXPECT_EQ(marks[0].at, 1'797'422'400'000);
  // Version 2 is installed; a version 0 makes the exam not installed and the bookmark refused.
  exec("UPDATE bundles_imported SET version = 0");
  // A refusal is a false inside a successful result, not an error.
  EXPECT_FALSE(bookmark_toggle_job(db_, demo.kept_question, true, clock_).value());
}
