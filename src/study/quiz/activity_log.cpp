#include "study/quiz/activity_log.h"

#include "store/connection.h"

#include <fmt/format.h>

namespace telv::study {

common::Result<void, store::StoreError> activity_log_add_study_ms(store::Connection& conn, std::string_view date,
                                                                  std::int64_t epoch, std::int64_t add_ms,
                                                                  std::int64_t now) {
  auto stmt = conn.prepare_cached(
      "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, created_at, "
      "study_ms) VALUES (?1, 'study', ?2, ?3, 0, 0, 0, ?4, MIN(?5, 86400000)) ON CONFLICT (id) DO UPDATE SET study_ms "
      "= MIN(study_ms + excluded.study_ms, 86400000)");
  if (!stmt) return common::fail(std::move(stmt.error()));
  const std::string id = fmt::format("study-{}-{}", date, epoch);
  stmt->bind(1, std::string_view(id)).bind(2, date).bind(3, epoch).bind(4, now).bind(5, add_ms);
  return stmt->run();
}

}  // namespace telv::study
