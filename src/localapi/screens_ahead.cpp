#include "localapi/screens_ahead.h"

#include "common/clock.h"
#include "localapi/home_screen.h"
#include "store/transaction_guard.h"
#include "study/flashcards/study_days.h"
#include "study/handouts/exam_choice.h"
#include "study/quiz/study_screen.h"
#include "study/results/analytics_answers.h"
#include "study/results/history_screen.h"
#include "study/results/review_lists.h"
#include "study/settings/user_settings.h"

#include <cstdio>

namespace telv::localapi {
namespace {

using namespace telv::study;

// One read in a snapshot of its own, as a screen's read has.
template <class Read>
common::Result<bool, store::StoreError> in_snapshot(store::Connection& conn, Read&& read) {
  auto snapshot = TELV_TRY(store::TransactionGuard::begin(conn, store::TransactionGuard::Mode::Deferred));
  return read();
}

common::Result<bool, store::StoreError> read_ahead(store::Connection& conn, const std::function<bool()>& interrupted) {
  // The walk first, which most of the screens' first reads spend their time on: it stops between
  // two questions for any job.
  const bool walked = TELV_TRY(in_snapshot(conn, [&]() -> common::Result<bool, store::StoreError> {
    const auto exam = TELV_TRY(resolve_exam(conn, std::nullopt));
    if (!exam) return true;
    const std::int64_t since = progress_reset_epoch(TELV_TRY(read_user_settings(conn)));
    return keep_groups_walked(conn, exam->id, since, interrupted);
  }));
  if (!walked) return false;
  // Then the rest of what Home, Study, History and the mistakes review keep with the connection
  // (the ledger's days, the outline, the sessions' facts) and the pages they read, one screen's
  // read at a time: a read that comes meanwhile waits for one of them at most. Once read, each is
  // quick to read again, so a stop begins again from the first.
  const std::int64_t now = common::system_clock().now_millis();
  const std::string today = local_date_string(now);
  const std::function<common::Result<bool, store::StoreError>()> reads[] = {
      [&]() -> common::Result<bool, store::StoreError> {
        TELV_TRY(home_screen(conn, std::nullopt, now));
        return true;
      },
      [&]() -> common::Result<bool, store::StoreError> {
        TELV_TRY(study_screen_job(conn, std::nullopt, false, today));
        return true;
      },
      [&]() -> common::Result<bool, store::StoreError> {
        TELV_TRY(review_screen_job(conn, ReviewScreenRequest{"mistakes", {}, {}, {}, true}));
        return true;
      },
      [&]() -> common::Result<bool, store::StoreError> {
        TELV_TRY(history_screen_job(conn, HistoryScreenRequest{}));
        return true;
      },
  };
  for (const auto& read : reads) {
    if (interrupted()) return false;
    TELV_TRY(in_snapshot(conn, read));
  }
  return true;
}

}  // namespace

store::IdleWork screens_ahead_work() {
  return [](store::Connection& conn, const std::function<bool()>& interrupted) {
    auto done = read_ahead(conn, interrupted);
    if (done) return *done;
    // The screens read for themselves then, and meet the same failure where it lasts.
    std::fprintf(stderr, "[telv-store] the screens' figures were not read ahead: %s\n", done.error().message.c_str());
    return true;
  };
}

}  // namespace telv::localapi
