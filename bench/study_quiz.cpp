// The quiz's write paths on a 250-question mock: an answer against a bare read and save of the
// same session (per-call p50 and p99), and a finish against 251 bare rows_put of documents of
// the same size. Each pair runs on one database in the same run.
#include "bench_support.h"
#include "common/bytes.h"
#include "common/clock.h"
#include "store/connection.h"
#include "store/schema.h"
#include "store/store_functions.h"
#include "study/quiz/quiz_answer.h"
#include "study/quiz/quiz_finish.h"
#include "study/quiz/session_record.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <random>
#include <vector>

using namespace telv;
namespace fs = std::filesystem;

namespace {

// The seeding, the mock session and the loops all take their question count from here, so each id
// from q0 to q249 that they form exists in the database. The benchmark names and the scoreTotal of
// 250 in the bare puts spell the number out and have to be changed with it.
constexpr int kQuestions = 250;

using bench::BenchDb;
using bench::must;

// One exam of 250 single-answer questions with four options each.
std::unique_ptr<BenchDb> exam_db() {
  auto db = bench::open_bench_db("quiz");
  store::Connection& c = db->conn;
  // The transaction opened here stays open until the COMMIT at the end, so the 250 questions and
  // their 1,000 options are committed once rather than row by row. Bundle version 3 is the
  // content_version that mock_session carries.
  must(c.exec("BEGIN; INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('e1', 'rn', 'RN', 1, 1);"
              "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 3, 1, 0);"
              "INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s1', 'e1', 'S', 1);"
              "INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t1', 's1', 'T', 1);")
           .has_value(),
       "exam");
  for (int q = 0; q < kQuestions; ++q) {
    std::string sql = fmt::format(
        "INSERT INTO questions(id, topic_id, stem, explanation) VALUES ('q{0}', 't1', 'Stem of question {0} with some "
        "words', 'Explanation of question {0}');",
        q);
    // Option 0 is the correct one in every question: q7o0 is right, while q7o1 to q7o3 are wrong.
    // The picks in the benchmarks below are right or wrong by this rule.
    for (int o = 0; o < 4; ++o) {
      sql += fmt::format(
          "INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) VALUES "
          "('q{0}o{1}', 'q{0}', 'Option {1} of question {0}', {2}, {1});",
          q, o, o == 0 ? 1 : 0);
    }
    must(c.exec(sql).has_value(), "question");
  }
  must(c.exec("COMMIT").has_value(), "commit");
  return db;
}

// Builds the session in memory only; the caller has to save it before a job can find it by id. Its
// exam, subject, question and option ids are those exam_db inserts, so the two functions must
// change together.
study::Session mock_session(const std::string& id, std::int64_t now) {
  study::Session s;
  s.id = id;
  s.exam_id = "e1";
  s.mode = "mock";
  s.scope_id = "s1";
  s.subject_id = "s1";
  s.reveal = "end";
  s.timer_seconds = 3600;
  s.content_version = 3;
  for (int q = 0; q < kQuestions; ++q) {
    s.question_ids.push_back(fmt::format("q{}", q));
    // The options are stored in the fixed order 2, 0, 3, 1, which differs from their
    // display_order. BM_Bare251RowsPut lists its option snapshots in the same order.
    s.option_order.push_back({fmt::format("q{}o2", q), fmt::format("q{}o0", q), fmt::format("q{}o3", q),
                              fmt::format("q{}o1", q)});
  }
  // Gives every question an empty answer slot. BM_QuizFinishMock250 writes to answers[q] by index,
  // which would be out of range without this.
  s.answers.resize(kQuestions);
  s.status = "active";
  s.started_at = now;
  // The deadline is in milliseconds and agrees with timer_seconds: 3,600 s is 3,600,000 ms.
  s.deadline_at = now + 3'600'000;
  return s;
}

// p50 and p99 of the per-call times, in microseconds.
void report_percentiles(benchmark::State& state, std::vector<double>& us) {
  // With no samples, us[0] would be read past the end and size() - 1 would wrap around.
  if (us.empty()) return;
  // Sorts the caller's vector in place, so the order of the calls is lost afterwards.
  std::sort(us.begin(), us.end());
  // For an even count this is the upper of the two middle values: of 4 samples, the one at index
  // 2.
  state.counters["p50_us"] = us[us.size() / 2];
  // With 1,000 samples this is index 990, and with 10 samples index 9, the slowest call.
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// Runs the callable once and ignores what it returns, so a caller checks success inside the
// callable. The steady clock keeps changes of the system time out of the result.
template <class F>
double micros(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
}

// One saved session takes every answer of the run. The calls walk through the questions and start
// again after 250. Since 250 % 4 is 2, a question gets another option on each round: question 0 is
// answered with q0o0 in call 0 and with q0o2 in call 250.
void BM_QuizAnswerMock250(benchmark::State& state) {
  auto db = exam_db();
  common::FixedClock clock(1'700'000'000'000);
  must(study::save_quiz_session(db->conn, mock_session("m1", clock.now_millis()), clock.now_millis()).has_value(),
       "save");
  std::vector<double> us;
  int i = 0;
  for (auto _ : state) {
    // The request is built before micros starts, so the percentiles cover the job alone, while the
    // library's own time per iteration includes the building.
    study::QuizAnswerRequest r;
    r.id = "m1";
    r.index = static_cast<std::uint64_t>(i % kQuestions);
    r.picks = std::vector<std::string>{fmt::format("q{}o{}", i % kQuestions, i % 4)};
    ++i;
    us.push_back(micros([&] { must(study::quiz_answer_job(db->conn, r, clock).has_value(), "answer"); }));
  }
  report_percentiles(state, us);
}

void BM_BareSessionReadSave250(benchmark::State& state) {
  auto db = exam_db();
  const std::int64_t now = 1'700'000'000'000;
  must(study::save_quiz_session(db->conn, mock_session("m1", now), now).has_value(), "save");
  std::vector<double> us;
  for (auto _ : state) {
    us.push_back(micros([&] {
      // IMMEDIATE takes SQLite's write lock before the read, so the read and the save form one
      // unit and no lock has to be upgraded between them. The commit is part of the timed call.
      must(db->conn.exec("BEGIN IMMEDIATE").has_value(), "begin");
      auto s = study::read_quiz_session(db->conn, "m1");
      // Two checks: the read succeeded, and it found a session. Only then may **s be used below.
      must(s && *s, "read");
      must(study::save_quiz_session(db->conn, **s, now).has_value(), "save");
      must(db->conn.exec("COMMIT").has_value(), "commit");
    }));
  }
  report_percentiles(state, us);
}

// Each iteration finishes a session of its own, m0, m1 and so on, all in one database that grows
// as the run goes on. Building and saving the session happens while the timer is paused.
void BM_QuizFinishMock250(benchmark::State& state) {
  auto db = exam_db();
  common::FixedClock clock(1'700'000'000'000);
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string id = fmt::format("m{}", n++);
    study::Session s = mock_session(id, clock.now_millis());
    // Every question is answered. The pick is the correct option 0 only where q is divisible by 4,
    // which gives 63 right answers (q = 0, 4, ... 248) and 187 wrong ones.
    for (int q = 0; q < kQuestions; ++q) s.answers[q].p = std::vector<std::string>{fmt::format("q{}o{}", q, q % 4)};
    must(study::save_quiz_session(db->conn, s, clock.now_millis()).has_value(), "save");
    state.ResumeTiming();
    auto out = study::quiz_finish_job(db->conn, id, "2023-11-14", clock);
    // The job can succeed with another alternative of the variant, so success alone does not prove
    // that the quiz was finished.
    must(out && std::holds_alternative<study::FinishScreen>(*out), "finish");
  }
}

// The documents a finish writes, as bare puts: one of a history document's size and 250 of an
// answer document's.
void BM_Bare251RowsPut(benchmark::State& state) {
  auto db = exam_db();
  // Built once and reused for each put. Its inner id stays "x" while the row key changes, since
  // only the size of the document matters here.
  const study::Json session_doc = {{"id", "x"}, {"mode", "mock"}, {"examId", "e1"}, {"finished", true},
                                   {"scoreCorrect", 100}, {"scoreTotal", 250}, {"updatedAt", 1'700'000'000'000}};
  int n = 0;
  for (auto _ : state) {
    // A new prefix per iteration keeps the keys distinct (b0, b0-000 to b0-249, then b1), so no
    // put replaces a row of an earlier iteration.
    const std::string id = fmt::format("b{}", n++);
    must(db->conn.exec("BEGIN IMMEDIATE").has_value(), "begin");
    must(store::rows_put(db->conn, "sessions", id, session_doc).has_value(), "put");
    for (int q = 0; q < kQuestions; ++q) {
      // These documents are built inside the timed loop, so formatting and building the JSON count
      // towards the reported time along with the puts.
      const study::Json a = {{"id", fmt::format("{}-{:03}", id, q)},
                             {"sessionId", id},
                             {"questionId", fmt::format("q{}", q)},
                             {"orderIndex", q},
                             {"selectedOptionId", fmt::format("q{}o0", q)},
                             {"isCorrect", true},
                             {"selectedOptionIdsJson", fmt::format("[\"q{}o0\"]", q)},
                             {"pointsEarned", 1},
                             {"pointsPossible", 1},
                             {"snapshotQuestionType", "single"},
                             {"snapshotStem", fmt::format("Stem of question {} with some words", q)},
                             {"snapshotExplanation", fmt::format("Explanation of question {}", q)},
                             {"snapshotOptions", fmt::format("[{{\"id\":\"q{0}o2\",\"text\":\"Option 2 of question {0}\",\"is_correct\":false}},{{\"id\":\"q{0}o0\",\"text\":\"Option 0 of question {0}\",\"is_correct\":true}},{{\"id\":\"q{0}o3\",\"text\":\"Option 3 of question {0}\",\"is_correct\":false}},{{\"id\":\"q{0}o1\",\"text\":\"Option 1 of question {0}\",\"is_correct\":false}}]", q)}};
      must(store::rows_put(db->conn, "sessionAnswers", a["id"].get<std::string>(), a).has_value(), "put");
    }
    must(db->conn.exec("COMMIT").has_value(), "commit");
  }
}

}  // namespace

// Both halves of a pair report in the same unit, so their times can be read side by side.
BENCHMARK(BM_QuizAnswerMock250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareSessionReadSave250)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_QuizFinishMock250)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Bare251RowsPut)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
