// The analytics screen and the home screen's streaks and grid over a large history, each against
// the bare read of the documents it works on, on the same database in the same run:
// "local/analytics" (5,000 sessions, 200,000 answers, 3,000 questions, 600 handouts, three years
// of ledger) against one json_extract scan of every answer; streaks plus the activity grid over
// three years of ledger from three devices against reading those ledger rows alone.
#include "bench_support.h"
#include "common/bytes.h"
#include "store/connection.h"
#include "store/schema.h"
#include "study/common/values.h"
#include "study/quiz/daily_ledger.h"
#include "study/results/activity_grid.h"
#include "study/results/analytics_screen.h"
#include "study/results/progress_queries.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <memory>
#include <random>

using namespace telv;
namespace fs = std::filesystem;

namespace {

using Json = nlohmann::ordered_json;

// kNow and kToday name the same day and have to move together: session, answer and reading times
// count back from the first, ledger dates from the second.
constexpr std::int64_t kNow = 1'790'000'000'000;  // 2026-09-21
constexpr std::int64_t kDay = 86'400'000;
constexpr const char* kToday = "2026-09-21";

using bench::BenchDb;
using bench::must;

// Inserts with no conflict clause, so callers build ids that do not repeat within a kind, such as
// session plus answer index or device plus date.
void put_row(store::Connection& c, const char* kind, const std::string& id, const Json& data) {
  auto put = c.prepare_cached("INSERT INTO rows(kind, id, data) VALUES (?1, ?2, ?3)");
  must(put.has_value(), "prepare");
  // data.dump() returns a temporary that lives to the end of this full expression, so run() has to
  // stay in the same chain as the binds.
  must(put->bind(1, std::string_view(kind)).bind(2, std::string_view(id)).bind(3, std::string_view(data.dump()))
           .run()
           .has_value(),
       "row");
}

// Three years of ledger rows, one per day from each of `devices` devices.
void add_ledger(store::Connection& c, int devices) {
  for (int d = 0; d < devices; ++d) {
    // Day 0 is kToday and the loop goes back to day 1,094 without a gap. The values cycle: for
    // dev0, day 1 gives 7 questions and 100,000 ms, while day 40 gives 280 % 40 = 0 questions and
    // 0 ms, a row with nothing done.
    for (int day = 0; day < 3 * 365; ++day) {
      const std::string date = study::local_date_add_days(kToday, -day);
      Json doc{{"date", date}, {"deviceId", fmt::format("dev{}", d)}, {"questionCount", (day * 7 + d) % 40},
               {"studyMs", (day % 5) * 100'000}, {"epoch", 0}};
      put_row(c, "dailyActivityLedger", fmt::format("dev{}:{}:0", d, date), doc);
    }
  }
}

// Builds the history on the first call and returns the same database afterwards, since the library
// may enter a benchmark several times. Callers fetch it before their loop, which keeps the seeding
// out of the timing.
BenchDb& analytics_db() {
  static std::unique_ptr<BenchDb> db;
  if (db) return *db;
  db = bench::open_bench_db("analytics");
  store::Connection& c = db->conn;
  // This BEGIN stays open through all the seeding below, so more than 200,000 inserts share the
  // one COMMIT before the return.
  must(c.exec("BEGIN; INSERT INTO exams(id, code, name) VALUES ('e1', 'rn', 'RN');"
              "INSERT INTO bundles_imported(exam_code, version, major, minor) VALUES ('rn', 1, 1, 0);")
           .has_value(),
       "exam");
  // 3 subjects x 10 topics x 5 subtopics; 20 questions and 4 handouts per subtopic.
  for (int s = 0; s < 3; ++s) {
    must(c.exec(fmt::format("INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('s{0}', 'e1', 'S{0}', {0});"
                            "INSERT INTO handouts(id, kind, subject_id, doc_path) VALUES ('qr{0}', 'quick_reference', "
                            "'s{0}', 'qr');", s))
             .has_value(),
         "subject");
    for (int t = 0; t < 10; ++t) {
      // Running numbers keep ids unique across parents: topics 0 to 29, subtopics 0 to 149,
      // questions 0 to 2,999. Subject 2, topic 9, subtopic 4 gives topic 29, sub 149 and questions
      // q02980 to q02999.
      const int topic = s * 10 + t;
      must(c.exec(fmt::format("INSERT INTO topics(id, subject_id, name, display_order) VALUES ('t{0}', 's{1}', 'T{0}', {0})",
                              topic, s))
               .has_value(),
           "topic");
      for (int st = 0; st < 5; ++st) {
        const int sub = topic * 5 + st;
        must(c.exec(fmt::format("INSERT INTO subtopics(id, topic_id, name, display_order) VALUES ('st{0}', 't{1}', "
                                "'ST{0}', {0})", sub, topic))
                 .has_value(),
             "subtopic");
        for (int h = 0; h < 4; ++h) {
          // 150 subtopics with four each would already make 600. The cut falls in the last one:
          // for sub 149, h = 0 gives 596 and stays, h = 1 gives 597 and stops.
          if (sub * 4 + h >= 597) break;  // with the three quick references: 600 handouts
          must(c.exec(fmt::format("INSERT INTO handouts(id, kind, subtopic_id, doc_path, display_order) VALUES "
                                  "('h{0}-{1}', 'subtopic', 'st{0}', 'h', {1})", sub, h))
                   .has_value(),
               "handout");
        }
        for (int q = 0; q < 20; ++q) {
          must(c.exec(fmt::format("INSERT INTO questions(id, topic_id, subtopic_id, stem) VALUES ('q{0:05}', 't{1}', "
                                  "'st{2}', 's')", sub * 20 + q, topic, sub))
                   .has_value(),
               "question");
        }
      }
    }
  }
  // Indexed by s % 5, so each mode gets 1,000 sessions. The tests on s % 5 below rely on this
  // order: 2 is mock, 3 is guided.
  const char* modes[] = {"practice", "random", "mock", "guided", "mistakes"};
  // The fixed seed draws the same answers in every run, as long as the order of the gen() calls
  // stays as it is.
  std::mt19937 gen(11);
  for (int s = 0; s < 5000; ++s) {
    const std::string sid = fmt::format("s{:05}", s);
    // The step is 94,608,000,000 / 5,000 = 18,921,600 ms, a little over five hours. Session 0
    // starts three years before kNow; 40 answers 30 seconds apart end well before the next session
    // begins.
    const std::int64_t started = kNow - (5000 - s) * (3 * 365 * kDay / 5000);
    Json doc{{"examId", "e1"}, {"mode", modes[s % 5]}, {"startedAt", started}, {"finished", true}};
    if (s % 5 == 3) doc["guidedPhase"] = s % 2 ? "post" : "pre";
    if (s % 5 == 2) doc["subjectId"] = fmt::format("s{}", s % 3);
    put_row(c, "sessions", sid, doc);
    for (int i = 0; i < 40; ++i) {
      // About two answers in three are correct. The question drawn next may repeat within a
      // session, but every number below 3,000 exists as a question.
      const bool ok = gen() % 3 != 0;
      Json a{{"sessionId", sid}, {"questionId", fmt::format("q{:05}", static_cast<int>(gen() % 3000))},
             {"orderIndex", i}, {"selectedOptionId", "o1"}, {"isCorrect", ok}, {"pointsEarned", ok ? 1 : 0},
             {"pointsPossible", 1}, {"answeredAt", started + i * 30'000}, {"updatedAt", started + i * 30'000}};
      put_row(c, "sessionAnswers", fmt::format("{}-{:02}", sid, i), a);
    }
  }
  // Odd topics get no row, so half of them have no recorded progress. Topics 0, 4 and 8 are in
  // progress; 2, 6 and 10 are covered.
  for (int t = 0; t < 30; t += 2) {
    put_row(c, "curriculumProgress", fmt::format("e1:t{}", t),
            Json{{"examId", "e1"}, {"topicId", fmt::format("t{}", t)}, {"status", t % 4 ? "covered" : "in_progress"}});
  }
  // Marks the first handout of each of the 150 subtopics as read, one per day back from kNow;
  // subtopic 149 still has its -0 handout after the cut above.
  for (int h = 0; h < 150; ++h) {
    put_row(c, "handoutReading", fmt::format("r{}", h),
            Json{{"handoutId", fmt::format("h{}-0", h)}, {"lastBlockId", "b1"}, {"lastReadAt", kNow - h * kDay}});
  }
  add_ledger(c, 1);
  must(c.exec("COMMIT").has_value(), "commit");
  return *db;
}

// A separate database with 3 x 1,095 = 3,285 ledger rows and no sessions or answers, built once
// like analytics_db.
BenchDb& ledger_db() {
  static std::unique_ptr<BenchDb> db;
  if (db) return *db;
  db = bench::open_bench_db("ledger");
  must(db->conn.exec("BEGIN").has_value(), "begin");
  add_ledger(db->conn, 3);
  must(db->conn.exec("COMMIT").has_value(), "commit");
  return *db;
}

void analytics_screen(store::Connection& c) {
  auto reply = study::analytics_screen_job(c, std::nullopt, kNow);
  must(reply.has_value(), "analytics");
  benchmark::DoNotOptimize(reply->size());
}

// The reference: one json_extract scan of every answer document.
void answers_scan(store::Connection& c) { benchmark::DoNotOptimize(bench::read_all_rows(c, bench::kAnswersScanSql)); }

void BM_AnalyticsScreen(benchmark::State& state) {
  store::Connection& c = analytics_db().conn;
  for (auto _ : state) analytics_screen(c);
}

void BM_AnswersJsonExtractScan(benchmark::State& state) {
  store::Connection& c = analytics_db().conn;
  for (auto _ : state) answers_scan(c);
}

// What the home screen asks of the ledger: the streaks, and the grid's counts and extra days.
void streaks_and_heatmap(store::Connection& c) {
  // Counting today itself, 118 days back makes 119 days, or 17 whole weeks: 2026-05-26 to
  // 2026-09-21.
  const std::string from = study::local_date_add_days(kToday, -118);
  auto ledger = study::progress_ledger_days(c, 0);
  must(ledger.has_value(), "ledger");
  const auto streaks = study::progress_streaks_of(ledger->active, kToday, Json::object());
  const auto counts = ledger->questions_from(from);
  // Collects the days the ledger holds as active but for which no question was counted. The end()
  // test comes first because found may not be read when the day is missing.
  std::set<std::string> extra;
  for (const auto& d : ledger->active_from(from)) {
    const auto found = counts.find(d);
    if (found == counts.end() || found->second < 1) extra.insert(d);
  }
  auto cells = study::study_activity_heatmap(counts, extra, kToday);
  benchmark::DoNotOptimize(cells.size() + static_cast<std::size_t>(streaks.longest));
}

// The reference: the same ledger rows read alone.
void ledger_read(store::Connection& c) {
  benchmark::DoNotOptimize(bench::read_all_rows(
      c, "SELECT json_extract(data, '$.date'), json_extract(data, '$.questionCount'), json_extract(data, "
         "'$.studyMs'), json_extract(data, '$.epoch') FROM rows WHERE kind = 'dailyActivityLedger'"));
}

void BM_StreaksAndHeatmap(benchmark::State& state) {
  store::Connection& c = ledger_db().conn;
  for (auto _ : state) streaks_and_heatmap(c);
}

void BM_LedgerRowsRead(benchmark::State& state) {
  store::Connection& c = ledger_db().conn;
  for (auto _ : state) ledger_read(c);
}

// Each figure over its reference, timed in turns so that the load of the machine falls on both
// alike: the median of `runs` of each, and their ratio.
void ratio_counters(benchmark::State& state, store::Connection& c, void (*figure)(store::Connection&),
                    void (*reference)(store::Connection&), int runs) {
  std::vector<double> f, r;
  for (auto _ : state) {
    for (int i = 0; i < runs; ++i) {
      f.push_back(bench::timed([&] { figure(c); }).count() * 1e3);
      r.push_back(bench::timed([&] { reference(c); }).count() * 1e3);
    }
  }
  const double fm = bench::percentile(f, 0.5), rm = bench::percentile(r, 0.5);
  state.counters["figure_p50_ms"] = fm;
  state.counters["reference_p50_ms"] = rm;
  state.counters["ratio"] = rm > 0 ? fm / rm : 0;
}

void BM_AnalyticsOverAnswersScan(benchmark::State& state) {
  ratio_counters(state, analytics_db().conn, analytics_screen, answers_scan, 5);
}

void BM_StreaksAndHeatmapOverLedgerRead(benchmark::State& state) {
  ratio_counters(state, ledger_db().conn, streaks_and_heatmap, ledger_read, 51);
}

}  // namespace

BENCHMARK(BM_AnalyticsScreen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnswersJsonExtractScan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreaksAndHeatmap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LedgerRowsRead)->Unit(benchmark::kMillisecond);
// One iteration, because ratio_counters repeats the work itself. The time column therefore covers
// figure and reference together; the comparison is in the counters.
BENCHMARK(BM_AnalyticsOverAnswersScan)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreaksAndHeatmapOverLedgerRead)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
