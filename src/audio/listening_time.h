#pragma once
// Study time with handouts: while a narration plays, or within a minute of the reader's last sign
// of activity, every second counts towards the local date's 'study' row of the activity log.
// Counted time waits in per-date totals and is written out in whole seconds.
#include "common/clock.h"
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace telv::audio {

using MonoTime = std::chrono::steady_clock::time_point;

struct ListeningTime {
  std::optional<std::string> user_id;  // whose database receives the time; set by activity marks only
  std::optional<MonoTime> last_activity;
  std::optional<MonoTime> last_tick;
  std::optional<MonoTime> last_flush;
  std::map<std::string, std::int64_t> pending;  // local date "%Y-%m-%d" -> ms counted, not yet written
  bool playing = false;
};

// Whole milliseconds per local date, as one flush writes them.
using StudyBatch = std::map<std::string, std::int64_t>;

// The user shows activity with a handout. Time still pending for another user is dropped: it
// belongs to a session that is over and must never reach this user's log.
void mark_listening_activity(ListeningTime& t, std::string_view user_id, MonoTime now);

// The local date ("%Y-%m-%d", under TZ) of a Unix time in ms.
std::string local_date_of(std::int64_t unix_ms);

// One second's tick under the caller's lock: counts the time since the last tick (at most 2 s,
// so a sleeping computer adds almost nothing) to the wall clock's date. True when a flush is due.
bool listening_tick(ListeningTime& t, MonoTime now, std::int64_t wall_ms);

struct TakenStudyTime {
  std::string user_id;
  StudyBatch batch;  // never empty
};
// Takes the whole seconds out of `pending` under the caller's lock, leaving the fractions. None
// when nothing whole was pending or no user is known (the seconds are then dropped).
std::optional<TakenStudyTime> take_study_batch(ListeningTime& t, MonoTime now);

// Adds the batch to the dates' 'study' rows (one per date and ledger epoch, capped at a day) and
// refreshes each date's ledger, all in one write transaction.
common::Result<void, store::StoreError> study_time_log_job(store::Connection& conn, const StudyBatch& batch,
                                                           std::int64_t now_ms);

}  // namespace telv::audio
