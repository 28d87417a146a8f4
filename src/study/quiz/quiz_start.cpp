/*
 * Turns a start request into a stored active session. The draw picks candidate questions and a
 * scope by mode and source, or ends early with an outcome such as an empty pool. quiz_start then
 * drops questions that cannot be played, shuffles the options of the rest, and looks for an active
 * session of the same mode and scope before it writes. All of it runs in one transaction, so the
 * search for an existing session and the saving of the new one cannot be split by another writer.
 */
#include "study/quiz/quiz_start.h"

#include "common/clock.h"
#include "common/json_numbers.h"
#include "common/saturating.h"
#include "common/uuid.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "study/quiz/in_progress.h"
#include "study/quiz/question_pools.h"
#include "study/quiz/session_record.h"
#include "study/results/installed_exams.h"
#include "study/settings/user_settings.h"

#include <algorithm>

namespace telv::study {
namespace {

// What step 5 of a start settles: the candidates, where they came from, and the session's
// subject and topic where the selection decides them.
struct Draw {
  // Not final: quiz_start still drops candidates that are missing or have an unsuitable number of
  // active options.
  std::vector<std::string> candidates;
  QuizConfig config;
  std::optional<std::string> subject_id;
  std::optional<std::string> topic_id;
  // Together with the mode, this is the key under which an active session is looked up, so two
  // requests with the same scope share one session.
  std::string scope_id;
};
// A draw that ends the start with a normal outcome. Store failures travel separately, as the error
// of the result.
struct NoDraw {
  StartOutcome outcome;
};
using DrawResult = common::Result<std::variant<Draw, NoDraw>, store::StoreError>;

std::vector<std::string> ids_of(const std::vector<QuestionTopic>& pairs) {
  std::vector<std::string> ids;
  ids.reserve(pairs.size());
  for (const auto& p : pairs) ids.push_back(p.question_id);
  return ids;
}

// Needs `from_session` to be set. It takes the wrong answers of that session without regard to the
// requested length.
DrawResult draw_mistakes_of_session(store::Connection& conn, const QuizStartRequest& r) {
  auto finished = TELV_TRY(load_finished_session_answers(conn, *r.from_session));
  if (!finished) return NoDraw{StartNotFound{}};
  const Json& doc = finished->session;
  auto exam = doc.find("examId");
  // A session of another exam is answered like a missing one.
  if (exam == doc.end() || !exam->is_string() || exam->get_ref<const std::string&>() != r.exam_id) {
    return NoDraw{StartNotFound{}};
  }
  if (is_guided_pretest(doc)) return NoDraw{StartEmptyPool{}};
  const auto questions = TELV_TRY(load_question_details(conn, answer_question_ids(finished->answers)));
  Draw d;
  const auto mode = json_as_string(doc.value("mode", Json(nullptr)));
  // Practice and guided sessions hand on their topic, the other modes their subject. An id that is
  // malformed or no longer in the exam is left unset, and the quiz starts all the same.
  if (mode == "practice" || mode == "guided") {
    if (auto topic = json_as_string(doc.value("topicId", Json(nullptr)))) {
      if (is_valid_id(*topic) && TELV_TRY(content_topic_subject(conn, r.exam_id, *topic))) d.topic_id = topic;
    }
  } else if (auto subject = json_as_string(doc.value("subjectId", Json(nullptr)))) {
    if (is_valid_id(*subject) && TELV_TRY(content_subject_in_exam(conn, r.exam_id, *subject))) d.subject_id = subject;
  }
  d.candidates = wrong_answer_question_pool(finished->answers, questions, r.exam_id);
  d.config.source = "session";
  d.config.from_session = *r.from_session;
  d.scope_id = session_scope_id(*r.from_session);
  return d;
}

DrawResult draw(store::Connection& conn, const QuizStartRequest& r, std::int64_t since, common::RandomSource& random) {
  // The length must not be negative, since the cast would turn it into a huge count.
  const auto length = static_cast<std::size_t>(r.length);
  if (r.mode == "mistakes" && r.from_session) return draw_mistakes_of_session(conn, r);
  Draw d;
  if (r.mode == "practice" && r.source == "topic") {
    // The subject comes from the content, not from the request, so a topic outside this exam ends
    // the start here.
    auto subject = TELV_TRY(content_topic_subject(conn, r.exam_id, *r.topic_id));
    if (!subject) return NoDraw{StartNotFound{}};
    d.subject_id = *subject;
    d.topic_id = r.topic_id;
  } else if (r.subject_id) {
    if (!TELV_TRY(content_subject_in_exam(conn, r.exam_id, *r.subject_id))) return NoDraw{StartNotFound{}};
    d.subject_id = r.subject_id;
  }

  if (r.mode == "practice" && r.source == "bookmarks") {
    // The prefix keeps a bookmarks quiz apart from topic practice, whose scope is the bare topic
    // id under the same mode.
    d.scope_id = "bookmarks:" + (r.subject_id ? *r.subject_id : r.exam_id);
    std::vector<std::string> ids;
    for (auto& b : TELV_TRY(list_bookmarked_questions(conn, r.exam_id))) ids.push_back(std::move(b.question_id));
    // Filtered before the cut, so the length counts questions of the subject only. With 10 asked
    // for and 30 bookmarks, 12 of them in the subject, 10 remain.
    if (r.subject_id) ids = filter_questions_of_subject(ids, TELV_TRY(load_question_details(conn, ids)), *r.subject_id);
    // The cut keeps the front of the bookmark list; nothing is drawn at random here.
    if (ids.size() > length) ids.resize(length);
    d.candidates = std::move(ids);
    d.config.source = "bookmarks";
  } else if (r.mode == "practice") {
    d.scope_id = *r.topic_id;
    auto ids = ids_of(TELV_TRY(subject_question_topics(conn, *d.subject_id, std::vector<std::string>{*r.topic_id})));
    if (r.pool == "wrong") {
      // Keeps those questions of the topic that are also in the wrong set, which is built from
      // practice answers alone, not from the latest answer in any mode.
      const auto latest = TELV_TRY(latest_answers_by_question(conn, r.exam_id, since, AnswerPicks::none));
      ids = strings_in_set(ids, wrong_practice_question_set(latest.practice_latest, *d.subject_id));
    }
    d.candidates = fill_practice_pool(ids, length, random);
    d.config.pool = r.pool;
  } else if (r.mode == "mistakes" && r.question_id) {
    d.scope_id = "mistake:" + *r.question_id;
    const auto latest = TELV_TRY(latest_answers_by_question(conn, r.exam_id, since, AnswerPicks::none));
    // The question counts as a mistake only while its latest answer is wrong. Once it has been
    // answered correctly, the start reports StartNotFound.
    auto hit = std::find_if(latest.any_latest.begin(), latest.any_latest.end(),
                            [&](const LatestAnswer& a) { return a.question_id == *r.question_id && !a.correct; });
    if (hit == latest.any_latest.end()) return NoDraw{StartNotFound{}};
    d.candidates = {*r.question_id};
    d.topic_id = hit->topic_id;
    d.config.source = "question";
  } else if (r.mode == "mistakes") {
    // Topics and slice are not part of the scope, so a request with other topics still meets the
    // active session of the same subject or exam.
    d.scope_id = r.subject_id ? *r.subject_id : r.exam_id + ":all";
    const auto latest = TELV_TRY(latest_answers_by_question(conn, r.exam_id, since, AnswerPicks::none));
    auto ids = filter_mistake_candidates(latest.any_latest, r.subject_id, topic_id_set(r.topic_ids));
    d.candidates = order_mistake_pool(std::move(ids), r.slice, length, random);
    d.config.topic_ids = r.topic_ids;
    d.config.slice = r.slice;
  } else {
    // The remaining modes, random and mock, need a subject in the request.
    d.scope_id = *r.subject_id;
    const auto pairs = TELV_TRY(subject_question_topics(conn, *r.subject_id, std::nullopt));
    std::vector<std::string> topics;
    if (!r.topic_ids.empty()) {
      const auto all = subject_topic_set(pairs);
      topics = requested_topics_in_subject(r.topic_ids, all);
      // An empty list means the whole subject further down, so a request whose topics all lie
      // outside the subject has to stop here.
      if (topics.empty()) return NoDraw{StartEmptyPool{}};
      // Choosing every topic is the same as choosing none: with 4 topics in the subject and 4
      // chosen, the list is cleared and the config stores no filter.
      if (topics.size() >= all.size()) topics.clear();
    }
    const auto ids = topics.empty() ? ids_of(pairs) : questions_in_topics(pairs, topics);
    d.config.topic_ids = topics;
    if (r.mode == "random") {
      // Seen counts start at the progress reset, so a reset makes every question count as unseen
      // again.
      d.candidates = pick_least_seen(ids, TELV_TRY(random_seen_counts(conn, r.exam_id, *r.subject_id, since)), length,
                                     random);
    } else {
      d.candidates = order_mock_pool(ids, length, random);
    }
  }
  return d;
}

}  // namespace

common::Result<StartOutcome, store::StoreError> quiz_start(store::Connection& conn, const QuizStartRequest& r,
                                                           std::int64_t now, common::RandomSource& random) {
  const auto exams = TELV_TRY(content_list_exams(conn));
  auto exam = std::find_if(exams.begin(), exams.end(), [&](const InstalledExam& e) { return e.id == r.exam_id; });
  // The exam is checked before the draw, and its version is kept for the new session.
  if (exam == exams.end()) return StartNotFound{};
  const Json settings = TELV_TRY(read_user_settings(conn));
  const std::int64_t since = progress_reset_epoch(settings);

  auto drawn = TELV_TRY(draw(conn, r, since, random));
  if (auto* none = std::get_if<NoDraw>(&drawn)) return none->outcome;
  Draw& d = std::get<Draw>(drawn);

  Session s;
  const auto questions = TELV_TRY(load_question_details(conn, d.candidates));
  // Dropped candidates are not replaced, so a quiz may be shorter than asked: 10 candidates, one
  // of them with a single active option, give 9 questions.
  for (const auto& id : d.candidates) {
    auto q = questions.find(id);
    if (q == questions.end()) continue;
    const auto active = active_option_ids(q->second);
    if (active.size() < 2 || active.size() > 10) continue;
    s.question_ids.push_back(id);
    // Pushed together with the id, so both lists share their positions. The order is stored
    // because scoring and display later go by it.
    s.option_order.push_back(shuffled_copy(active, random));
  }
  // Comes before the search for an existing session, so a replacing start that finds no questions
  // leaves the old session alone.
  if (s.question_ids.empty()) return StartEmptyPool{};

  if (auto existing = TELV_TRY(find_active_session_id(conn, r.mode, d.scope_id))) {
    // The questions just drawn are thrown away; nothing has been written up to this point.
    if (!r.replace) return StartExisting{*existing};
    if (auto old = TELV_TRY(read_quiz_session(conn, *existing))) {
      // The old session is withdrawn and abandoned before the new one is saved, which keeps at
      // most one active session for the mode and scope.
      TELV_TRY(withdraw_in_progress_session(conn, *old, now));
      old->status = "abandoned";
      TELV_TRY(save_quiz_session(conn, *old, now));
    }
  }

  s.id = common::uuid_v4(random);
  s.exam_id = r.exam_id;
  s.mode = r.mode;
  s.scope_id = d.scope_id;
  s.subject_id = d.subject_id;
  s.topic_id = d.topic_id;
  // A mock shows its keys at the end whatever the request says, and it is the only mode that keeps
  // a timer.
  s.reveal = r.mode == "mock" ? "end" : r.reveal;
  s.timer_seconds = r.mode == "mock" ? r.timer_seconds : std::nullopt;
  s.config = std::move(d.config);
  s.content_version = exam->version;
  // One empty answer per question, so that positions match the ids and option orders from the
  // start.
  s.answers.resize(s.question_ids.size());
  s.status = "active";
  s.started_at = now;
  // Seconds become milliseconds: a timer of 600 puts the deadline 600000 after now. Saturating
  // arithmetic holds a huge timer at the limit instead of wrapping into the past.
  if (s.timer_seconds) s.deadline_at = common::sat_add(now, common::sat_mul(*s.timer_seconds, 1000));
  TELV_TRY(project_in_progress_session(conn, s, now));
  TELV_TRY(save_quiz_session(conn, s, now));
  return StartCreated{s.id};
}

common::Result<StartOutcome, store::StoreError> quiz_start_job(store::Connection& conn, const QuizStartRequest& request,
                                                               const common::Clock& clock,
                                                               common::RandomSource& random) {
  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  // The clock is read once the write lock is held, so time spent waiting for it does not shorten a
  // timed quiz.
  auto outcome = TELV_TRY(quiz_start(conn, request, clock.now_millis(), random));
  // Reached by every outcome, including those that wrote nothing.
  TELV_TRY(tx.commit());
  return outcome;
}

}  // namespace telv::study
