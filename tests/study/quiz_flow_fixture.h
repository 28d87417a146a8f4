#pragma once
// The sample exam with running and finished quiz sessions written straight into the table, for
// the tests of the quiz's answer, screen and finish.
#include "content_fixture.h"
#include "common/clock.h"
#include "study/quiz/session_record.h"

#include <string>
#include <vector>

namespace telv::study::testing {

class QuizFlowDb : public StudyDb {
 protected:
  common::FixedClock clock_{1'700'000'000'000};

  void SetUp() override { install_sample_exam(db_); }

  // An active session of the sample exam over `questions`, each question's options shown in the
  // order b, a, c.
  Session running(const std::string& id, const std::vector<std::string>& questions, std::string mode = "practice",
                  std::string reveal = "each") {
    Session s = session_of(id, std::move(mode), "t1", "active", std::move(reveal));
    s.subject_id = "s1";
    s.topic_id = "t1";
    s.content_version = 3;
    s.question_ids = questions;
    for (const auto& q : questions) s.option_order.push_back({q + "b", q + "a", q + "c"});
    s.answers.resize(questions.size());
    s.started_at = clock_.now_millis();
    return s;
  }

  void save(const Session& s) { ASSERT_TRUE(save_quiz_session(db_, s, clock_.now_millis()).has_value()); }

  Session load(const std::string& id) {
    auto s = read_quiz_session(db_, id);
    EXPECT_TRUE(s.has_value() && s->has_value());
    return s && *s ? **s : Session{};
  }

  std::string stored_data(const std::string& id) {
    auto st = db_.prepare("SELECT data || updated_at FROM quiz_sessions WHERE id = ?1");
    EXPECT_TRUE(st.has_value());
    st->bind(1, std::string_view(id));
    auto has = st->step();
    return has && *has ? *st->column_text(0) : std::string();
  }

  std::int64_t local_seq() { return count("SELECT COALESCE(MAX(local_seq), 0) FROM rows"); }
};

}  // namespace telv::study::testing
