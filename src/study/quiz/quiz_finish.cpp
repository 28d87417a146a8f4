/*
 * Finishes a quiz in one write transaction and answers with its result screen. An active session
 * is scored position by position, withdrawn from other devices and saved as finished; its history
 * rows and the day's ledger follow, and the synced mark is saved last. A session already finished
 * keeps its stored score and skips whatever was done before. A session taken over elsewhere is
 * closed inside the transaction, and only after the commit is that told apart from a missing one.
 */
#include "study/quiz/quiz_finish.h"

#include "common/clock.h"
#include "common/json_numbers.h"
#include "common/saturating.h"
#include "store/rows_put_merged.h"
#include "store/transaction_guard.h"
#include "study/quiz/daily_ledger.h"
#include "study/quiz/in_progress.h"
#include "study/quiz/points_rule.h"
#include "study/quiz/quiz_answer.h"
#include "study/quiz/quiz_screen.h"
#include "study/quiz/session_history.h"
#include "study/results/installed_exams.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::study {
namespace {

constexpr std::int64_t kDefaultQuizPassingPercent = 70;

// Sums are taken from the scored items, while `answered` is counted from the session's own
// answers, so an answered question that has left the content still counts as answered.
StoredScore score_of(const Session& s, const QuestionMap& questions, std::int64_t now, std::int64_t passing) {
  StoredScore score;
  score.items = score_session_items(questions, s);
  for (const auto& item : score.items) {
    score.correct += item.f ? 1 : 0;
    score.earned = common::sat_add(score.earned, item.e);
    score.possible = common::sat_add(score.possible, item.p);
  }
  score.total = static_cast<std::int64_t>(score.items.size());
  score.answered = std::count_if(s.answers.begin(), s.answers.end(), [](const AnswerState& a) { return a.has_picks(); });
  // A clock set back during the quiz would give a negative duration, so it is held at 0: started
  // at 5000 and finished at 4000 gives 0, not -1000.
  score.duration_ms = std::max<std::int64_t>(common::sat_sub(now, s.started_at), 0);
  score.passing_percent = passing;
  return score;
}

common::Result<QuizFinishResult, store::StoreError> finish_in_transaction(store::Connection& conn, std::string_view id,
                                                                           const std::string& today, std::int64_t now) {
  auto read = TELV_TRY(read_quiz_session(conn, id));
  if (!read || read->status == "abandoned") return FinishNotFound{};
  Session& s = *read;
  const auto exams = TELV_TRY(content_list_exams(conn));
  auto exam = std::find_if(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == s.exam_id; });
  // Checked before anything changes, so an active session whose exam is not installed stays active
  // and can still be finished once the exam is back.
  if (exam == exams.end()) return FinishNotFound{};
  // One read of the question records serves the score, the history and the screen.
  const auto questions = TELV_TRY(load_question_details(conn, s.question_ids));
  if (s.status == "active") {
    if (TELV_TRY(check_session_moved_away(conn, s))) {
      // This close has to be committed although the outcome is FinishNotFound; quiz_finish_job
      // then finds the session's mark and reports FinishMoved.
      TELV_TRY(close_session_moved_away(conn, s, now));
      return FinishNotFound{};
    }
    TELV_TRY(withdraw_in_progress_session(conn, s, now));
    const Json settings = TELV_TRY(read_user_settings(conn));
    // The pass mark is stored with the score, so a later change of the setting does not alter this
    // result.
    s.score = score_of(s, questions, now, finish_passing_percent(settings));
    s.status = "finished";
    s.finished_at = now;
    s.local_date = today;
    s.ledger_epoch = progress_reset_epoch(settings);
    // Saved before the history: the ledger refresh counts the finished sessions of the table.
    TELV_TRY(save_quiz_session(conn, s, now));
  }
  // Stands outside the active branch, so a session finished earlier without its history gets the
  // rows now, from the score it already has.
  if (!s.synced_at) {
    TELV_TRY(write_finished_session_rows(conn, s, exam->code, now, questions));
    // Set only after the rows are written and saved in the same transaction, so the mark and the
    // rows are kept together or not at all.
    s.synced_at = now;
    TELV_TRY(save_quiz_session(conn, s, now));
  }
  return FinishScreen{TELV_TRY(quiz_screen_json(conn, s, *exam, now, questions))};
}

}  // namespace

std::int64_t finish_passing_percent(const Json& settings) {
  const auto p = common::json_get_whole_i64(settings, "passingPercent");
  // Both ends are included: 1 and 100 are kept, 0 and 101 give 70. A 0 would let a quiz without a
  // single point pass.
  return p && *p >= 1 && *p <= 100 ? *p : kDefaultQuizPassingPercent;
}

std::vector<StoredItem> score_session_items(const QuestionMap& questions, const Session& s) {
  // Stands in for a missing option order or answer. Being a named vector of the same const type,
  // it lets the references below bind without copying either side.
  static const std::vector<std::string> kNone;
  std::vector<StoredItem> items;
  items.reserve(s.question_ids.size());
  for (std::size_t i = 0; i < s.question_ids.size(); ++i) {
    auto q = questions.find(s.question_ids[i]);
    if (q == questions.end()) {
      // The position still counts against the quiz: two one-point questions right and a third one
      // gone give 2 of 3, not 2 of 2.
      items.push_back({0, 1, false});
      continue;
    }
    const auto& order = i < s.option_order.size() ? s.option_order[i] : kNone;
    // An unanswered question is scored with no picks rather than skipped, so its possible points
    // stay in the total.
    const auto& picks = i < s.answers.size() && s.answers[i].p ? *s.answers[i].p : kNone;
    const auto pts = score_question_answer(q->second.question_type, question_correct_option_ids(order, q->second.options),
                                           picks, q->second.select_count);
    items.push_back({pts.earned, pts.possible, pts.correct});
  }
  return items;
}

common::Result<void, store::StoreError> write_finished_session_rows(store::Connection& conn, const Session& s,
                                                                    std::string_view exam_code, std::int64_t now) {
  // Tested here as well as in the overload below, so that an incomplete session costs no read of
  // the questions.
  if (!s.score || !s.finished_at || !s.local_date) return {};
  return write_finished_session_rows(conn, s, exam_code, now, TELV_TRY(load_question_details(conn, s.question_ids)));
}

common::Result<void, store::StoreError> write_finished_session_rows(store::Connection& conn, const Session& s,
                                                                    std::string_view exam_code, std::int64_t now,
                                                                    const QuestionMap& questions) {
  if (!s.score || !s.finished_at || !s.local_date) return {};
  TELV_TRY(store::rows_put_merged(conn, "sessions", s.id, build_session_doc(s)));
  for (auto& [row_id, doc] : build_session_answer_docs(s, questions, exam_code)) {
    TELV_TRY(store::rows_put_merged(conn, "sessionAnswers", row_id, std::move(doc)));
  }
  // A quiz finished without any answer still gets its rows but leaves the day's ledger alone.
  if (s.score->answered >= 1) {
    TELV_TRY(refresh_daily_activity_ledger(conn, *s.local_date, s.ledger_epoch.value_or(0), now));
  }
  return {};
}

common::Result<QuizFinishResult, store::StoreError> quiz_finish_job(store::Connection& conn, std::string_view id,
                                                                     const std::string& today,
                                                                     const common::Clock& clock) {
  QuizFinishResult result;
  {
    // The write lock is taken before the first read, so no other writer can change the session
    // between reading its status and saving it.
    auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
    result = TELV_TRY(finish_in_transaction(conn, id, today, clock.now_millis()));
    // Committed for every outcome, since FinishNotFound may come with a session just closed as
    // moved away.
    TELV_TRY(tx.commit());
  }
  // Read again only for FinishNotFound, which by itself does not say whether the session is
  // missing, abandoned or taken over.
  if (std::holds_alternative<FinishNotFound>(result) && TELV_TRY(session_moved_away(conn, id))) return FinishMoved{};
  return result;
}

}  // namespace telv::study
