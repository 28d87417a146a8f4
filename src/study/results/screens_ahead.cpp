#include "study/results/screens_ahead.h"

#include "store/transaction_guard.h"
#include "study/handouts/exam_choice.h"
#include "study/results/analytics_answers.h"
#include "study/settings/user_settings.h"

#include <cstdio>

namespace telv::study {
namespace {

common::Result<bool, store::StoreError> walk_active_exam(store::Connection& conn,
                                                         const std::function<bool()>& interrupted) {
  // One snapshot for the whole step, as a screen's read has.
  auto snapshot = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Deferred));
  const auto exam = TELV_TRY(resolve_exam(conn, std::nullopt));
  if (!exam) return true;
  const std::int64_t since = progress_reset_epoch(TELV_TRY(read_user_settings(conn)));
  return keep_groups_walked(conn, exam->id, since, interrupted);
}

}  // namespace

store::IdleWork screens_ahead_work() {
  return [](store::Connection& conn, const std::function<bool()>& interrupted) {
    auto done = walk_active_exam(conn, interrupted);
    if (done) return *done;
    // The screens read for themselves then, and meet the same failure where it lasts.
    std::fprintf(stderr, "[telv-store] the screens' figures were not read ahead: %s\n", done.error().message.c_str());
    return true;
  };
}

}  // namespace telv::study
