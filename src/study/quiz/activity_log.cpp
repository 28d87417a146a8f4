/*
 * Writes study time and cram rounds to activity_log. Study time adds up in one row per date and
 * epoch, and the caller refreshes the ledger. A cram report is validated by the reader, then the
 * job inserts it once under its own id and has the day's ledger recomputed from the table in the
 * same transaction. The stored form of a report goes back through that same reader, so
 * cram_result_json must keep writing what the reader accepts.
 */
#include "study/quiz/activity_log.h"

#include "common/json_numbers.h"
#include "common/uuid.h"
#include "store/connection.h"
#include "store/transaction_guard.h"
#include "study/common/values.h"
#include "study/flashcards/card_queries.h"
#include "study/quiz/daily_ledger.h"
#include "study/settings/user_settings.h"

#include <fmt/format.h>

#include <algorithm>

namespace telv::study {

using Json = nlohmann::ordered_json;

common::Result<void, store::StoreError> activity_log_add_study_ms(store::Connection& conn, std::string_view date,
                                                                  std::int64_t epoch, std::int64_t add_ms,
                                                                  std::int64_t now) {
  // The cap applies on insert and again on update: a row at 86,000,000 that gets 1,000,000 more
  // stops at 86,400,000. excluded.study_ms is the value already capped by the insert.
  auto stmt = conn.prepare_cached(
      "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, created_at, "
      "study_ms) VALUES (?1, 'study', ?2, ?3, 0, 0, 0, ?4, MIN(?5, 86400000)) ON CONFLICT (id) DO UPDATE SET study_ms "
      "= MIN(study_ms + excluded.study_ms, 86400000)");
  if (!stmt) return common::fail(std::move(stmt.error()));
  // The id is built from the date and epoch alone, so a second call for the same pair meets the
  // conflict clause and adds to the row.
  const std::string id = fmt::format("study-{}-{}", date, epoch);
  stmt->bind(1, std::string_view(id)).bind(2, date).bind(3, epoch).bind(4, now).bind(5, add_ms);
  return stmt->run();
}

namespace {

// A limit on the request's form only. A report of 301 answers still parses, and the job then
// answers too_many.
constexpr std::int64_t kMaxCramAnswered = 10'000;

const Json* log_member(const Json& body, const char* key) {
  auto it = body.find(key);
  return it == body.end() ? nullptr : &*it;
}

}  // namespace

std::optional<CramResult> read_cram_result_request(const Json& body) {
  if (!body.is_object()) return std::nullopt;
  const Json* id = log_member(body, "id");
  if (id == nullptr || !id->is_string() || !common::is_uuid_text(id->get_ref<const std::string&>())) {
    return std::nullopt;
  }
  auto answered = json_exact_i64(log_member(body, "answered"));
  if (!answered || *answered < 1 || *answered > kMaxCramAnswered) return std::nullopt;
  auto correct = json_exact_i64(log_member(body, "correct"));
  if (!correct || *correct < 0 || *correct > *answered) return std::nullopt;
  // A whole number past int64 is still a duration of at least a day.
  const Json* duration = log_member(body, "durationMs");
  std::int64_t duration_ms = 0;
  if (duration != nullptr && duration->is_number_unsigned()) {
    // The minimum is taken as unsigned, before the cast: 2^63 becomes 86,400,000, where casting
    // first would make it negative.
    duration_ms = static_cast<std::int64_t>(std::min<std::uint64_t>(duration->get<std::uint64_t>(), kMaxStudyMsPerDay));
  } else if (auto d = json_exact_i64(duration); d && *d >= 0) {
    duration_ms = std::min(*d, kMaxStudyMsPerDay);
  } else {
    return std::nullopt;
  }
  return CramResult{id->get<std::string>(), *answered, *correct, duration_ms};
}

Json cram_result_json(const CramResult& result) {
  return Json{{"id", result.id},
              {"answered", result.answered},
              {"correct", result.correct},
              {"durationMs", result.duration_ms}};
}

std::optional<CramResult> cram_result_from_json(const Json& value) { return read_cram_result_request(value); }

common::Result<CramActivity, store::StoreError> cram_activity_job(store::Connection& conn, const FlashcardScope& scope,
                                                                  const CramResult& result, std::string_view date,
                                                                  const common::Clock& clock) {
  auto decks = TELV_TRY(flashcards_list_decks(conn, scope));
  if (!decks) return CramActivity::not_found;
  auto cards = TELV_TRY(flashcards_query_card_summaries(conn, decks->deck_ids));
  // A scope of 40 cards allows 40 answers, one of 500 cards allows 300, and an empty one allows
  // none.
  const auto bound = std::min(static_cast<std::int64_t>(cards.size()), kMaxCramRoundCards);

  auto tx = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Immediate));
  const std::int64_t now = clock.now_millis();
  if (result.answered > bound) {
    // Nothing has been written yet, so this commit just ends the transaction.
    TELV_TRY(tx.commit());
    return CramActivity::too_many;
  }
  const Json settings = TELV_TRY(read_user_settings(conn));
  std::int64_t epoch = progress_reset_epoch(settings);

  auto insert = TELV_TRY(conn.prepare_cached(
      "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, created_at) "
      "VALUES (?1, 'cram', ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (id) DO NOTHING"));
  // For an id already stored the insert changes nothing, even if the counts sent now differ from
  // the first ones.
  insert.bind(1, std::string_view(result.id))
      .bind(2, date)
      .bind(3, epoch)
      .bind(4, result.answered)
      .bind(5, result.correct)
      .bind(6, result.duration_ms)
      .bind(7, now);
  TELV_TRY(insert.run());

  // The ledger of the first report's day: a round sent again the next day counts where it first did.
  std::string row_date(date);
  {
    auto stored = TELV_TRY(conn.prepare_cached("SELECT local_date, ledger_epoch FROM activity_log WHERE id = ?1"));
    stored.bind(1, std::string_view(result.id));
    if (TELV_TRY(stored.step())) {
      row_date = TELV_TRY(stored.column_text(0));
      // The epoch is taken from the row along with the date, because the ledger selects activity
      // rows by both. With today's epoch, a round sent again after a progress reset would refresh
      // a day that does not contain it.
      epoch = TELV_TRY(stored.column_int64(1));
    }
  }
  // Has to follow the insert, since the totals are summed from the table.
  TELV_TRY(refresh_daily_activity_ledger(conn, row_date, epoch, now));
  TELV_TRY(tx.commit());
  return CramActivity::ok;
}

}  // namespace telv::study
