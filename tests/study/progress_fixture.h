/*
 * Builds session, answer, ledger, curriculum and settings documents with sensible defaults and
 * stores them. Most helpers fill in a document and hand it to put, which adds the id; settings
 * writes its nested row directly. The helpers do not check values, so tests can store wrong types
 * on purpose.
 */
#pragma once
// Synced study documents written the way other devices' copies arrive (through rows_put_merged),
// for the progress and analytics tests.
#include "store/rows_put_merged.h"
#include "study_fixture.h"

#include <fmt/format.h>

namespace telv::study::testing {

using OJson = nlohmann::ordered_json;

class ProgressDocs {
 public:
  // Keeps a reference, so the connection must outlive this object.
  explicit ProgressDocs(store::Connection& db) : db_(db) {}

  void put(const char* kind, const std::string& id, OJson doc) {
    doc["id"] = id;
    auto r = store::rows_put_merged(db_, kind, id, std::move(doc));
    // A failed assertion here leaves this helper, not the calling test.
    ASSERT_TRUE(r.has_value()) << store::describe(r.error());
  }

  // A finished session of exam "e1" started at 2000 unless `fields` says otherwise.
  void session(const std::string& id, const std::string& mode, OJson fields = OJson::object()) {
    OJson doc = {{"examId", "e1"}, {"mode", mode}, {"startedAt", 2000}, {"finished", true}};
    doc.update(fields);
    put("sessions", id, std::move(doc));
  }

  // A scored answer; `fields` may add points or replace anything.
  void answer(const std::string& session_id, const std::string& question, bool correct, OJson at,
              OJson fields = OJson::object()) {
    OJson doc = {{"sessionId", session_id}, {"questionId", question}, {"selectedOptionId", question + "a"},
                 {"isCorrect", correct}};
    // A null time leaves the key out altogether instead of storing null.
    if (!at.is_null()) doc["answeredAt"] = at;
    doc.update(fields);
    put("sessionAnswers", fmt::format("{}-{}", session_id, ++answers_), std::move(doc));
  }

  void ledger(const std::string& date, OJson questions, OJson study_ms = 0, std::int64_t epoch = 0,
              const std::string& device = "d1") {
    // The same device, date and epoch address the same document.
    put("dailyActivityLedger", fmt::format("{}:{}:{}", device, date, epoch),
        {{"date", date}, {"deviceId", device}, {"questionCount", questions}, {"studyMs", study_ms}, {"epoch", epoch}});
  }

  void curriculum(const std::string& topic, OJson status, OJson next_review = nullptr, const std::string& exam = "e1") {
    OJson doc = {{"examId", exam}, {"topicId", topic}, {"status", status}};
    if (!next_review.is_null()) doc["nextReviewAt"] = next_review;
    // The counter gives each call its own document, so one topic can have several competing rows.
    put("curriculumProgress", fmt::format("{}:{}:{}", exam, topic, ++curricula_), std::move(doc));
  }

  void settings(OJson row) {
    auto r = store::rows_put_merged(db_, "userSettings", "1", {{"row", std::move(row)}, {"versions", OJson::array()}});
    ASSERT_TRUE(r.has_value()) << store::describe(r.error());
  }

 private:
  store::Connection& db_;
  int answers_ = 0;
  int curricula_ = 0;
};

}  // namespace telv::study::testing
