#pragma once
// A study history for the home screen, sized by one scale factor and written through the real
// store functions: an installed exam with its question bank, the daily ledger of several devices
// across a progress reset, finished quiz sessions with their answers, the synced settings with
// their versions, and flashcard decks. Header-only, so the tests and the benchmarks share it
// without another library.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_functions.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "syncformat/merge_strategies.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

namespace telv::testing {

struct HomeFixtureShape {
  std::string today;              // the local date the history ends on
  std::int64_t now_ms = 0;        // an instant of `today`
  int ledger_days = 0;            // ledger dates back from today
  int devices = 0;                // ledger lanes
  int sessions = 0;
  int answers_per_session = 0;
  int questions = 0;
  int cards = 0;
  int reset_days_ago = 0;         // ledger documents older than this carry the epoch before the reset
};

// The benchmark's sizes: at scale 1, 3 years of ledger from 3 devices, 5,000 sessions of 20
// answers, 10,000 questions and 5,000 cards; every count grows with the scale.
inline HomeFixtureShape home_fixture_shape(int scale, std::string today, std::int64_t now_ms) {
  return HomeFixtureShape{std::move(today), now_ms, 365 * 3, 3 * scale, 5'000 * scale, 20, 10'000 * scale,
                          5'000 * scale, 400};
}

// The instant the benchmarks and tests end the history on: 2026-12-16 12:00 UTC.
inline constexpr std::int64_t home_now_ms = 1'797'422'400'000;
inline constexpr const char* home_today = "2026-12-16";

inline constexpr std::string_view home_exam_id = "fx-exam";
inline constexpr std::string_view home_exam_code = "fx";
inline constexpr std::int64_t home_bundle_version = 3;

using HomeResult = common::Result<void, store::StoreError>;

// One device's ledger document of a date, under the id the merge gives it.
inline HomeResult put_ledger_doc(store::Connection& c, const std::string& date, const std::string& device,
                                 std::int64_t questions, std::int64_t study_ms, std::int64_t epoch) {
  nlohmann::ordered_json doc = {{"date", date},          {"deviceId", device},  {"questionCount", questions},
                                {"correctCount", questions / 2}, {"sessionCount", questions > 0 ? 1 : 0},
                                {"durationMs", questions * 30'000}, {"epoch", epoch}};
  if (study_ms > 0) doc["studyMs"] = study_ms;
  const auto id = syncformat::daily_ledger_row_id(doc);
  if (!id) return common::fail(store::StoreError::described("ledger key"));
  TELV_TRY(store::rows_put(c, "dailyActivityLedger", *id, doc));
  return {};
}

// The exam "fx" with 4 subjects of 5 topics and `questions` active questions spread over them.
inline HomeResult put_home_exam(store::Connection& c, int questions) {
  TELV_TRY(c.exec(fmt::format("INSERT INTO exams(id, code, name, display_order, is_active) VALUES ('{0}', '{1}', "
                              "'Fixture Board Exam', 1, 1); INSERT INTO bundles_imported(exam_code, version, major, "
                              "minor) VALUES ('{1}', {2}, 1, 2)",
                              home_exam_id, home_exam_code, home_bundle_version)));
  for (int s = 0; s < 4; ++s) {
    TELV_TRY(c.exec(fmt::format("INSERT INTO subjects(id, exam_id, name, display_order) VALUES ('fx-s{0}', '{1}', "
                                "'Subject {0}', {0})",
                                s, home_exam_id)));
    for (int t = 0; t < 5; ++t) {
      TELV_TRY(c.exec(fmt::format("INSERT INTO topics(id, subject_id, name, display_order) VALUES ('fx-t{0}-{1}', "
                                  "'fx-s{0}', 'Topic {1}', {1})",
                                  s, t)));
    }
  }
  auto q = TELV_TRY(c.prepare("INSERT INTO questions(id, topic_id, stem, explanation) VALUES (?1, ?2, 'Stem', 'Why')"));
  for (int i = 0; i < questions; ++i) {
    const std::string id = fmt::format("fx-q{}", i), topic = fmt::format("fx-t{}-{}", i % 4, (i / 4) % 5);
    q.bind(1, std::string_view(id)).bind(2, std::string_view(topic));
    TELV_TRY(q.run());
    q.reset();
  }
  return {};
}

// Writes the whole history in one transaction. The settings' "progressResetAt" falls
// `reset_days_ago` days back; older ledger documents carry epoch 0, newer ones the reset's.
inline HomeResult write_home_fixture(store::Connection& c, const HomeFixtureShape& shape) {
  auto tx = TELV_TRY(store::TransactionGuard::begin(c, store::TransactionGuard::Mode::Immediate));
  const std::int64_t day_ms = 86'400'000;
  const std::int64_t reset = (shape.now_ms - shape.reset_days_ago * day_ms) / 1000 * 1000;
  TELV_TRY(put_home_exam(c, shape.questions));

  for (int k = 0; k < shape.devices; ++k) {
    const std::string device = fmt::format("fx-device-{}", k);
    for (int d = 0; d < shape.ledger_days; ++d) {
      if ((d + k) % 7 == 3) continue;  // some days idle on each device
      const std::string date = study::local_date_add_days(shape.today, -d);
      const std::int64_t count = (d * 7 + k * 13) % 61;
      TELV_TRY(put_ledger_doc(c, date, device, count, count == 0 ? 360'000 : 0, d < shape.reset_days_ago ? reset : 0));
    }
  }

  for (int s = 0; s < shape.sessions; ++s) {
    const std::string id = fmt::format("fx-session-{:06}", s);
    const std::int64_t started = shape.now_ms - static_cast<std::int64_t>(s) * 600'000;
    nlohmann::ordered_json doc = {{"id", id},
                                  {"mode", s % 25 == 0 ? "guided" : "practice"},
                                  {"examId", home_exam_id},
                                  {"startedAt", started / 1000 * 1000},
                                  {"endedAt", (started + 300'000) / 1000 * 1000},
                                  {"finished", true},
                                  {"starred", false},
                                  {"updatedAt", (started + 300'000) / 1000 * 1000}};
    TELV_TRY(store::rows_put(c, "sessions", id, doc));
    for (int a = 0; a < shape.answers_per_session; ++a) {
      const std::string aid = fmt::format("{}-{:03}", id, a);
      const int question = (s * 37 + a * 101) % std::max(shape.questions, 1);
      nlohmann::ordered_json ans = {{"id", aid},
                                    {"sessionId", id},
                                    {"questionId", fmt::format("fx-q{}", question)},
                                    {"orderIndex", a},
                                    {"selectedOptionId", "x"},
                                    {"isCorrect", (s + a) % 3 != 0},
                                    {"answeredAt", started + a * 10'000}};
      TELV_TRY(store::rows_put(c, "sessionAnswers", aid, ans));
    }
  }

  const std::int64_t stamp = shape.now_ms / 1000 * 1000 - day_ms;
  nlohmann::ordered_json settings = {
      {"row",
       {{"id", 1}, {"theme", "dark"}, {"dailyGoal", 25}, {"targetExamDate", study::local_date_add_days(shape.today, 90)},
        {"progressResetAt", reset}, {"longestStreak", 40}, {"currentStreak", 3}}},
      {"versions", nlohmann::ordered_json::array()}};
  for (const char* field : {"dailyGoal", "targetExamDate", "theme"}) {
    settings["versions"].push_back({{"fieldName", field}, {"updatedAt", stamp}});
  }
  TELV_TRY(store::rows_put(c, "userSettings", "1", settings));

  for (int d = 0; d < 10; ++d) {
    const std::string deck = fmt::format("fx-deck{}", d);
    TELV_TRY(store::rows_put(c, "flashcardDecks", deck,
                             {{"id", deck}, {"title", fmt::format("Deck {}", d)}, {"folderId", nullptr},
                              {"updatedAt", 1000}, {"deletedAt", nullptr}}));
  }
  for (int i = 0; i < shape.cards; ++i) {
    const std::string id = fmt::format("fx-card{}", i);
    // New cards, review cards due yesterday and review cards due in a week, in turn.
    const int kind = i % 3;
    const std::int64_t due = kind == 1 ? shape.now_ms - day_ms : shape.now_ms + 7 * day_ms;
    const nlohmann::ordered_json reviewed = kind == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(due - 5 * day_ms);
    const nlohmann::ordered_json fsrs = kind == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(5.0);
    nlohmann::ordered_json card = {
        {"id", id},         {"deckId", fmt::format("fx-deck{}", i % 10)}, {"front", "front"}, {"back", "back"},
        {"sortOrder", i},   {"createdAt", 1000},  {"cardType", nullptr},   {"due", due},
        {"state", kind == 0 ? 0 : 2}, {"step", 0}, {"stability", fsrs},    {"difficulty", fsrs},
        {"lastReview", reviewed}, {"firstReviewedAt", reviewed}, {"updatedAt", 1000}, {"deletedAt", nullptr}};
    TELV_TRY(store::rows_put(c, "flashcards", id, card));
  }
  return tx.commit();
}

// Two options, the first right, for each question of `topic`, so that a practice quiz can start there.
inline HomeResult put_topic_options(store::Connection& c, std::string_view topic) {
  return c.exec(fmt::format("INSERT INTO question_options(id, question_id, option_text, is_correct, display_order) "
                            "SELECT id || 'a', id, 'A', 1, 1 FROM questions WHERE topic_id = '{0}' UNION ALL "
                            "SELECT id || 'b', id, 'B', 0, 2 FROM questions WHERE topic_id = '{0}'",
                            topic));
}

}  // namespace telv::testing
