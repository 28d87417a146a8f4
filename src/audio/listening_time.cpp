/*
 * Turns ticks into study time per local date and adds it to the activity log. Activity marks set
 * the user and the latest sign of activity, ticks add capped steps to `pending` and tell when a
 * flush is due, `take_study_batch` moves the whole seconds out, and `study_time_log_job` stores
 * them. Steps and windows are measured on the monotonic clock; the wall clock just picks the date.
 */
#include "audio/listening_time.h"

#include "store/db_call.h"
#include "study/quiz/daily_ledger.h"
#include "study/settings/user_settings.h"

#include <array>
#include <ctime>

namespace telv::audio {

namespace {
constexpr auto kActivityWindow = std::chrono::seconds(60);
constexpr auto kFlushEvery = std::chrono::seconds(60);
constexpr auto kTickCap = std::chrono::seconds(2);
constexpr std::int64_t kDayMs = 86'400'000;
}  // namespace

void mark_listening_activity(ListeningTime& t, std::string_view user_id, MonoTime now) {
  if (!t.user_id || *t.user_id != user_id) {
    t.pending.clear();
    t.user_id = std::string(user_id);
  }
  t.last_activity = now;
}

std::string local_date_of(std::int64_t unix_ms) {
  // Floor division, so that a time before 1970 falls on its own day.
  std::int64_t secs = unix_ms / 1000;
  // Division truncates towards zero: -1 ms gives 0 s with remainder -1, and the step down makes it
  // second -1.
  if (unix_ms % 1000 < 0) --secs;
  const auto tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&tt, &tm) == nullptr) return "1970-01-01";
  std::array<char, 32> buf{};
  const std::size_t n = std::strftime(buf.data(), buf.size(), "%Y-%m-%d", &tm);
  return std::string(buf.data(), n);
}

bool listening_tick(ListeningTime& t, MonoTime now, std::int64_t wall_ms) {
  std::chrono::steady_clock::duration delta{0};
  if (t.last_tick && now > *t.last_tick) delta = std::min<std::chrono::steady_clock::duration>(now - *t.last_tick, kTickCap);
  // Moves on even when nothing is counted, so idle time before playback is not added by the first
  // tick that counts.
  t.last_tick = now;
  const bool reading = t.last_activity && now >= *t.last_activity && now - *t.last_activity < kActivityWindow;
  if ((t.playing || reading) && t.user_id) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delta).count();
    // The entry is created even for a step of 0 ms, so a tick can report a flush that then yields
    // no batch.
    t.pending[local_date_of(wall_ms)] += ms;
  }
  if (!t.last_flush) {
    t.last_flush = now;
    return !t.pending.empty();
  }
  return now - *t.last_flush >= kFlushEvery && !t.pending.empty();
}

std::optional<TakenStudyTime> take_study_batch(ListeningTime& t, MonoTime now) {
  // Restarts the interval whatever comes out, so an empty take also waits the full 60 s.
  t.last_flush = now;
  StudyBatch batch;
  for (auto it = t.pending.begin(); it != t.pending.end();) {
    // 2750 ms puts 2000 in the batch and leaves 750 for a later flush; 750 alone stays whole.
    const std::int64_t whole = it->second / 1000 * 1000;
    if (whole > 0) {
      batch[it->first] = whole;
      it->second -= whole;
    }
    if (it->second < 1) {
      it = t.pending.erase(it);
    } else {
      ++it;
    }
  }
  if (!t.user_id || batch.empty()) return std::nullopt;
  return TakenStudyTime{*t.user_id, std::move(batch)};
}

common::Result<void, store::StoreError> study_time_log_job(store::Connection& conn, const StudyBatch& batch,
                                                           std::int64_t now_ms) {
  return store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    for (const auto& [date, ms] : batch) {
      if (ms < 1) continue;
      // Read for every date: the batch's dates share one epoch only if nothing reset between them.
      auto settings = study::read_user_settings(c);
      if (!settings) return common::fail(settings.error());
      const std::int64_t epoch = study::progress_reset_epoch(*settings);
      // The same date and epoch give the same id, so a later flush adds to the row, while a new
      // epoch starts another.
      const std::string id = "study-" + date + "-" + std::to_string(epoch);
      auto st = c.prepare_cached(
          "INSERT INTO activity_log (id, kind, local_date, ledger_epoch, answered, correct, duration_ms, "
          "created_at, study_ms) VALUES (?1, 'study', ?2, ?3, 0, 0, 0, ?4, MIN(?5, 86400000)) "
          "ON CONFLICT (id) DO UPDATE SET study_ms = MIN(study_ms + excluded.study_ms, 86400000)");
      if (!st) return common::fail(st.error());
      auto ran = st->bind(1, id).bind(2, date).bind(3, epoch).bind(4, now_ms).bind(5, std::min(ms, kDayMs)).run();
      if (!ran) return common::fail(ran.error());
      auto refreshed = study::refresh_daily_activity_ledger(c, date, epoch, now_ms);
      if (!refreshed) return common::fail(refreshed.error());
    }
    return {};
  })(conn);
}

}  // namespace telv::audio
