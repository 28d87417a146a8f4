/*
 * Builds the random-drill block of the study screen from three queries whose rows are combined in
 * memory. The answer rows are grouped per question into histograms, which give the passes, and per
 * subject into counts and points, which give the accuracy; the newest rows also give the rolling
 * percentage. The end times of finished drills become local dates that are matched by text against
 * the last seven days. A failed query ends the build with the store's error, while odd values
 * inside answer and session rows are skipped or counted as 0.
 */
#include "study/quiz/random_drill.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "study/common/values.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace telv::study {
namespace {

constexpr std::size_t kRollingWindow = 60;
constexpr int kCadenceDays = 7;

constexpr int kSqliteInteger = 1;  // SQLITE_INTEGER
constexpr int kSqliteFloat = 2;    // SQLITE_FLOAT
constexpr int kSqliteText = 3;     // SQLITE_TEXT

// Synced answers come from other clients: a value that is not a number counts as 0 rather than
// failing the screen.
double number_or_zero(const store::Statement& stmt, int col) {
  // The type is tested before the value is read because SQLite itself would convert a text such as
  // "12" to a number.
  const int type = stmt.column_type(col);
  if (type != kSqliteInteger && type != kSqliteFloat) return 0;
  return stmt.column_double(col).value_or(0);
}

std::optional<std::string> drill_text_column(const store::Statement& stmt, int col) {
  if (stmt.column_type(col) != kSqliteText) return std::nullopt;
  auto t = stmt.column_text(col);
  return t ? std::optional<std::string>(std::move(*t)) : std::nullopt;
}

// JSON has no notation for infinity or NaN, so such a quotient is written as null.
Json drill_finite_or_null(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }

// The column numbers follow the select list of kRandomAnswersSql, whose last two columns serve
// only the ordering. The newest-first order is kept in the result, and random_drill_block depends
// on it. A row without a text question or subject id is dropped and so takes no place in the
// rolling window.
common::Result<std::vector<RandomAnswerRow>, store::StoreError> random_answer_rows(store::Connection& conn,
                                                                                  const std::string& exam_id,
                                                                                  std::int64_t epoch) {
  auto stmt = TELV_TRY(conn.prepare_cached(kRandomAnswersSql));
  stmt.bind(1, std::string_view(exam_id)).bind(2, epoch);
  std::vector<RandomAnswerRow> rows;
  while (TELV_TRY(stmt.step())) {
    auto question = drill_text_column(stmt, 0);
    auto subject = drill_text_column(stmt, 1);
    if (!question || !subject) continue;
    rows.push_back({std::move(*question), std::move(*subject), number_or_zero(stmt, 2), number_or_zero(stmt, 3)});
  }
  return rows;
}

// A column that cannot be read fails the call here, unlike in the answer rows. The statement joins
// and filters active questions as kRandomAnswersSql does, so totals and histograms count the same
// kind of question; a change to one filter belongs in both.
common::Result<std::vector<std::pair<std::string, std::int64_t>>, store::StoreError> subject_totals(
    store::Connection& conn, const std::string& exam_id) {
  auto stmt = TELV_TRY(conn.prepare_cached(kSubjectTotalsSql));
  stmt.bind(1, std::string_view(exam_id));
  std::vector<std::pair<std::string, std::int64_t>> out;
  while (TELV_TRY(stmt.step())) {
    out.emplace_back(TELV_TRY(stmt.column_text(0)), TELV_TRY(stmt.column_int64(1)));
  }
  return out;
}

common::Result<std::vector<double>, store::StoreError> finished_drill_ends(store::Connection& conn,
                                                                           const std::string& exam_id,
                                                                           std::int64_t epoch) {
  auto stmt = TELV_TRY(conn.prepare_cached(kFinishedDrillsSql));
  stmt.bind(1, std::string_view(exam_id)).bind(2, epoch);
  std::vector<double> out;
  while (TELV_TRY(stmt.step())) {
    const int type = stmt.column_type(0);
    // An end time that is no number becomes 0, a date around the start of 1970, and therefore
    // marks no day of the current week.
    out.push_back(type == kSqliteInteger || type == kSqliteFloat ? stmt.column_double(0).value_or(0) : 0);
  }
  return out;
}

}  // namespace

// A pass is complete once each question of the subject has been answered that many times. With 5
// questions and the histogram {1: 3, 2: 2}, all 5 are seen and the lowest count is 1, so one pass
// is complete, the current pass is 2 and 2 questions are done in it. With {1: 3} only 3 of 5 are
// seen, so the pass stays 1 with 3 done.
Json random_subject_progress(const std::vector<std::pair<std::string, std::int64_t>>& subject_totals,
                             const TimesAnsweredHistograms& histograms,
                             const std::map<std::string, SubjectDrawn>& drawn) {
  Json out = Json::array();
  for (const auto& [subject_id, total] : subject_totals) {
    std::int64_t pass = 1;
    std::int64_t done = 0;
    if (total > 0) {
      std::int64_t seen = 0;
      std::optional<std::int64_t> least;
      const auto h = histograms.find(subject_id);
      if (h != histograms.end()) {
        for (const auto& [c, m] : h->second) {
          if (c <= 0 || m <= 0) continue;
          seen = common::sat_add(seen, m);
          least = least ? std::min(*least, c) : c;
        }
      }
      // Unanswered questions have no histogram entry, so the lowest count means something only
      // when the questions seen reach the total.
      const std::int64_t completed = least && seen >= total ? *least : 0;
      pass = common::sat_add(completed, 1);
      if (h != histograms.end()) {
        for (const auto& [c, m] : h->second) {
          if (c > completed && m > 0) done = common::sat_add(done, m);
        }
      }
      // Keeps the progress within the bank even if the histogram holds more questions than the
      // total given.
      done = std::clamp<std::int64_t>(done, 0, total);
    }
    const auto d = drawn.find(subject_id);
    const SubjectDrawn counted = d != drawn.end() ? d->second : SubjectDrawn{};
    Json o = Json::object();
    o["subjectId"] = subject_id;
    o["total"] = total;
    o["pass"] = pass;
    o["done"] = done;
    o["drawn"] = counted.drawn;
    // A subject nobody has drilled yet has no accuracy at all; 0 would read as a score of nothing.
    if (counted.drawn <= 0) {
      o["accuracy"] = nullptr;
    } else {
      // A ratio, not a percentage: 3 of 4 points gives 0.75. Drilled answers without possible
      // points give 0, not null.
      o["accuracy"] = counted.possible > 0 ? drill_finite_or_null(counted.earned / counted.possible) : Json(0);
    }
    out.push_back(std::move(o));
  }
  return out;
}

std::set<std::string> collect_session_end_dates(const std::vector<double>& ended_at) {
  std::set<std::string> dates;
  for (const double v : ended_at) {
    const std::int64_t ms = common::f64_to_i64(v);
    // Floor division keeps times before 1970 in the right second: -1 ms belongs to second -1,
    // while plain division would give 0.
    const std::time_t secs = static_cast<std::time_t>(common::floor_div(ms, 1000));
    std::tm tm{};
    if (localtime_r(&secs, &tm) == nullptr) continue;
    char buf[32];
    // The format must stay the same as that of the day strings, since cadence_flags compares them
    // as text.
    if (std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm) == 0) continue;
    dates.insert(buf);
  }
  return dates;
}

std::vector<bool> cadence_flags(const std::vector<std::string>& days, const std::set<std::string>& dates) {
  std::vector<bool> out;
  out.reserve(days.size());
  for (const auto& d : days) out.push_back(dates.contains(d));
  return out;
}

std::int64_t sum_drawn(const std::vector<Json>& subjects) {
  std::int64_t sum = 0;
  for (const auto& s : subjects) {
    if (!s.is_object()) continue;
    const auto it = s.find("drawn");
    if (it == s.end()) continue;
    // The JSON library's integer test is also true for unsigned values, so these are handled
    // first, and those above the int64 range are left out before the cast.
    if (it->is_number_unsigned()) {
      const auto u = it->get<std::uint64_t>();
      if (u <= static_cast<std::uint64_t>(common::i64_max)) sum = common::sat_add(sum, static_cast<std::int64_t>(u));
    } else if (it->is_number_integer()) {
      sum = common::sat_add(sum, it->get<std::int64_t>());
    }
  }
  return sum;
}

common::Result<Json, store::StoreError> random_drill_block(store::Connection& conn, const std::string& exam_id,
                                                           std::int64_t epoch, const std::string& today) {
  const auto rows = TELV_TRY(random_answer_rows(conn, exam_id, epoch));
  std::map<std::pair<std::string, std::string>, std::int64_t> per_question;
  std::map<std::string, SubjectDrawn> drawn;
  for (const auto& r : rows) {
    ++per_question[{r.subject_id, r.question_id}];
    auto& d = drawn[r.subject_id];
    ++d.drawn;
    d.earned += r.earned;
    d.possible += r.possible;
  }
  TimesAnsweredHistograms histograms;
  // Turns answers per question into questions per count: three questions answered 1, 1 and 4 times
  // give {1: 2, 4: 1}.
  for (const auto& [key, times] : per_question) ++histograms[key.first][times];

  // The rows come newest first, so the first n are the latest answers across all subjects.
  const std::size_t n = std::min(rows.size(), kRollingWindow);
  double earned = 0;
  double possible = 0;
  for (std::size_t i = 0; i < n; ++i) {
    earned += rows[i].earned;
    possible += rows[i].possible;
  }
  // Weighted by points, not by answers: 45 of 60 points gives 75. No possible points gives 0, and
  // rollingSample tells how many answers stand behind the figure.
  const std::int64_t rolling = possible > 0 ? common::f64_to_i64(std::round(earned * 100 / possible)) : 0;

  const auto totals = TELV_TRY(subject_totals(conn, exam_id));
  const Json subjects = random_subject_progress(totals, histograms, drawn);
  const auto ends = TELV_TRY(finished_drill_ends(conn, exam_id, epoch));
  const std::set<std::string> end_dates = collect_session_end_dates(ends);
  std::vector<std::string> days{today};
  // Each earlier day goes in at the front, so the list runs from the oldest day to today, and the
  // flags in cadence7d keep that order.
  for (int i = 1; i < kCadenceDays; ++i) days.insert(days.begin(), previous_local_date(days.front()));

  Json block = Json::object();
  block["subjects"] = subjects;
  block["drawn"] = sum_drawn(std::vector<Json>(subjects.begin(), subjects.end()));
  block["rollingPercent"] = rolling;
  block["rollingSample"] = n;
  block["rollingWindow"] = kRollingWindow;
  block["cadence7d"] = cadence_flags(days, end_dates);
  return block;
}

}  // namespace telv::study
