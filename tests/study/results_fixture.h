#pragma once
// The results tests' account: the sample exam renamed to code "RN" (the picture paths of a
// snapshot name the exam by code, case-sensitive), and writers of synced history documents
// through rows_put_merged, the way the finish and sync write them.
#include "content_fixture.h"
#include "store/rows_put_merged.h"

#include <fmt/format.h>

namespace telv::study::testing {

class ResultsDb : public StudyDb {
 protected:
  void SetUp() override {
    install_sample_exam(db_);
    exec("UPDATE exams SET code = 'RN'; UPDATE bundles_imported SET exam_code = 'RN'");
  }

  // A finished practice session of exam "e1" unless `doc` says otherwise.
  void put_session(const std::string& id, nlohmann::ordered_json doc = nlohmann::ordered_json::object()) {
    doc["id"] = id;
    for (auto [k, v] : {std::pair<const char*, nlohmann::ordered_json>{"examId", "e1"},
                        {"mode", "practice"},
                        {"startedAt", 2000},
                        {"finished", true}}) {
      if (!doc.contains(k)) doc[k] = v;
    }
    ASSERT_TRUE(store::rows_put_merged(db_, "sessions", id, doc).has_value());
  }

  // The answer document at `index` of a session; `doc` holds its other fields.
  void put_answer(const std::string& session, std::size_t index, nlohmann::ordered_json doc) {
    const std::string id = fmt::format("{}-{:03}", session, index);
    doc["id"] = id;
    doc["sessionId"] = session;
    if (!doc.contains("orderIndex")) doc["orderIndex"] = index;
    ASSERT_TRUE(store::rows_put_merged(db_, "sessionAnswers", id, doc).has_value());
  }

  // An answered question: `picks` as the finish stores them, `correct` as its isCorrect.
  void put_pick(const std::string& session, std::size_t index, const std::string& question,
                const std::vector<std::string>& picks, nlohmann::ordered_json correct, std::int64_t at = 5000) {
    nlohmann::ordered_json d = {{"questionId", question}, {"answeredAt", at}};
    if (!picks.empty()) {
      d["selectedOptionId"] = picks.front();
      d["selectedOptionIdsJson"] = nlohmann::ordered_json(picks).dump();
    }
    if (!correct.is_null()) d["isCorrect"] = correct;
    put_answer(session, index, d);
  }

  void set_reset(std::int64_t at) {
    nlohmann::ordered_json settings = {{"row", {{"progressResetAt", at}}}, {"versions", nlohmann::ordered_json::array()}};
    ASSERT_TRUE(store::rows_put(db_, "userSettings", "1", settings).has_value());
  }

  void bookmark(const std::string& question, std::int64_t created_at) {
    ASSERT_TRUE(store::rows_put_merged(db_, "bookmarks", question,
                                       {{"id", question}, {"createdAt", created_at}, {"updatedAt", created_at}})
                    .has_value());
  }
};

}  // namespace telv::study::testing
