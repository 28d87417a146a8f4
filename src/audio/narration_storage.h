#pragma once
// What narration keeps in the account database of the user who listened: the listening position
// per handout (a plain table outside sync), the preferred rate (a device setting), and at a
// natural end the handout's reading state. Each writing job is one write transaction on the
// account's database worker.
#include "common/clock.h"
#include "common/result.h"
#include "platform/runtime.h"
#include "store/connection.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/slot.h"
#include "store/store_error.h"
#include "study/handouts/handout_marks.h"

#include <asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace telv::audio {

inline constexpr std::string_view kAudioRateSetting = "handoutAudioRate";

struct NarrationStateSnapshot {
  std::optional<std::int64_t> position_ms;
  std::optional<std::string> last_block_id;
  float rate = 1.0f;  // as stored; the player clamps it
};

// Upserts the handout's position, or forgets it when there is none.
common::Result<void, store::StoreError> save_audio_progress_job(store::Connection& conn, const std::string& handout_id,
                                                                std::optional<std::int64_t> position_ms,
                                                                std::int64_t now_ms);
common::Result<void, store::StoreError> save_audio_rate_job(store::Connection& conn, const std::string& rate_text);
// Reads only: the position saved since the last progress reset, the reader's last block and the
// stored rate (1.0 when absent or unreadable).
common::Result<NarrationStateSnapshot, store::StoreError> load_narration_state_job(store::Connection& conn,
                                                                                   const std::string& handout_id);
// Marks the handout read at the narration's last block, in its own write transaction.
study::MarkResult narration_reading_progress_job(store::Connection& conn, const std::string& handout_id,
                                                 const std::optional<std::string>& last_block_id,
                                                 const study::MarkJobContext& ctx);

// Runs `job` (Connection& -> Result) on the database of `user_id` and waits for it. A closed
// secret store, no database for the user or a failed job are dropped without a word: narration's
// writes are all of that kind.
template <class Job>
asio::awaitable<void> run_on_user_store(const store::Slot& slot, platform::Runtime& runtime, std::string user_id,
                                        Job job) {
  const auto content = slot.get();
  if (!content || !content->store_cache) co_return;
  auto acquiring = store::acquire_account_store(*content->store_cache, runtime, std::move(user_id));
  std::shared_ptr<store::AccountDb> db = co_await std::move(acquiring);
  if (!db) co_return;
  // Named rather than built inside the co_await: GCC 12 destroys some temporaries of a co_await
  // expression twice, and this one owns a reference to the database.
  auto call = [db, &job] { return store::db_call_blocking(db, job); };
  auto running = runtime.spawn_blocking(std::move(call));
  (void)co_await std::move(running);
}

// Runs save_audio_progress_job on the user's database and waits for it. A closed secret store,
// no database for the user or a failed job leave the table as it was; nothing is reported.
asio::awaitable<void> save_narration_position(const store::Slot& slot, platform::Runtime& runtime,
                                              const common::Clock& clock, std::string user_id,
                                              std::string handout_id, std::optional<std::int64_t> position_ms);

}  // namespace telv::audio
