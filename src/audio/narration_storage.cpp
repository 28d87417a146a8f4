/*
 * Saves and restores a listener's position, rate and last block through jobs that run on an open
 * store connection. The writing jobs stop at the first failed step and hand its error back; the
 * loading job gathers its snapshot from the settings, the progress table, the handout's reading
 * row and the device setting, in that order. save_narration_position is the asynchronous way in:
 * it stamps the time, runs the progress job on the user's own database and drops the outcome.
 */
#include "audio/narration_storage.h"

#include "common/json_numbers.h"
#include "store/db_call.h"
#include "store/store_cache.h"
#include "store/store_functions.h"
#include "study/handouts/handout_reading.h"
#include "study/settings/user_settings.h"

#include <charconv>

namespace telv::audio {

namespace {

using common::fail;

// Accepts the text only when all of it is one number: "1.25" gives 1.25, while "1.25x", an empty
// text or a number out of range for a float gives 1.0. The value is not held to the player's range
// here.
float parse_rate(const std::optional<std::string>& text) {
  if (!text) return 1.0f;
  const char* first = text->data();
  const char* last = first + text->size();
  // from_chars does not accept a leading plus sign, so one is stepped over.
  if (first != last && *first == '+') ++first;
  float value = 0;
  const auto [end, ec] = std::from_chars(first, last, value);
  if (ec != std::errc() || end != last || first == last) return 1.0f;
  return value;
}

}  // namespace

common::Result<void, store::StoreError> save_audio_progress_job(store::Connection& conn, const std::string& handout_id,
                                                                std::optional<std::int64_t> position_ms,
                                                                std::int64_t now_ms) {
  // write_job returns a callable that is run at once on this connection, so the captures by
  // reference are still alive when it uses them.
  return store::write_job([&](store::Connection& c) -> common::Result<void, store::StoreError> {
    // A present position, 0 included, is stored; only an absent one deletes the row. Deleting a
    // row that does not exist is a success too.
    if (position_ms) {
      auto stmt = c.prepare_cached(
          "INSERT INTO handout_audio_progress (handout_id, position_ms, updated_at) VALUES (?1, ?2, ?3) "
          "ON CONFLICT (handout_id) DO UPDATE SET position_ms = excluded.position_ms, updated_at = excluded.updated_at");
      if (!stmt) return fail(std::move(stmt.error()));
      stmt->bind(1, handout_id);
      stmt->bind(2, *position_ms);
      stmt->bind(3, now_ms);
      auto done = stmt->step();
      if (!done) return fail(std::move(done.error()));
      return {};
    }
    auto stmt = c.prepare_cached("DELETE FROM handout_audio_progress WHERE handout_id = ?1");
    if (!stmt) return fail(std::move(stmt.error()));
    stmt->bind(1, handout_id);
    auto done = stmt->step();
    if (!done) return fail(std::move(done.error()));
    return {};
  })(conn);
}

common::Result<void, store::StoreError> save_audio_rate_job(store::Connection& conn, const std::string& rate_text) {
  return store::write_job([&](store::Connection& c) {
    return store::device_setting_set(c, kAudioRateSetting, std::string_view(rate_text));
  })(conn);
}

common::Result<NarrationStateSnapshot, store::StoreError> load_narration_state_job(store::Connection& conn,
                                                                                   const std::string& handout_id) {
  NarrationStateSnapshot out;
  auto settings = study::read_user_settings(conn);
  if (!settings) return fail(std::move(settings.error()));
  // Without a recorded reset the bound is 0, which lets through each row stamped at or after the
  // epoch.
  const std::int64_t epoch = common::json_get_whole_i64(*settings, "progressResetAt").value_or(0);

  // A position older than the last reset stays in the table but is not returned. With a reset at
  // 5000, a row stamped 4999 is ignored and one stamped 5000 counts. No matching row leaves the
  // position empty, which is not an error.
  auto stmt = conn.prepare_cached(
      "SELECT position_ms FROM handout_audio_progress WHERE handout_id = ?1 AND updated_at >= ?2");
  if (!stmt) return fail(std::move(stmt.error()));
  stmt->bind(1, handout_id);
  stmt->bind(2, epoch);
  auto row = stmt->step();
  if (!row) return fail(std::move(row.error()));
  if (*row) {
    auto position = stmt->column_int64(0);
    if (!position) return fail(std::move(position.error()));
    out.position_ms = *position;
  }

  auto reading = store::rows_get(conn, "handoutReading", handout_id);
  if (!reading) return fail(std::move(reading.error()));
  // A missing row, data that is not an object, or a lastBlockId that is not a string leaves the
  // block empty. Only a failed read ends the job with an error.
  if (*reading && (*reading)->data.is_object()) {
    const auto block = (*reading)->data.find("lastBlockId");
    if (block != (*reading)->data.end() && block->is_string()) out.last_block_id = block->get<std::string>();
  }

  auto rate = store::device_setting_get(conn, kAudioRateSetting);
  if (!rate) return fail(std::move(rate.error()));
  out.rate = parse_rate(*rate);
  return out;
}

study::MarkResult narration_reading_progress_job(store::Connection& conn, const std::string& handout_id,
                                                 const std::optional<std::string>& last_block_id,
                                                 const study::MarkJobContext& ctx) {
  return study::handout_mark_read_job(conn, handout_id, true, last_block_id, ctx);
}

asio::awaitable<void> save_narration_position(const store::Slot& slot, platform::Runtime& runtime,
                                              const common::Clock& clock, std::string user_id,
                                              std::string handout_id, std::optional<std::int64_t> position_ms) {
  // Read before the wait for the database, so updated_at tells when the save began and not when
  // the job got its turn. load_narration_state_job compares this stamp with the reset time.
  const std::int64_t now_ms = clock.now_millis();
  // handout_id is captured by reference because it lives in this coroutine's frame, which must
  // outlast the job; the co_await keeps it there until the job has finished.
  co_await run_on_user_store(slot, runtime, std::move(user_id), [&handout_id, position_ms, now_ms](store::Connection& c) {
    return save_audio_progress_job(c, handout_id, position_ms, now_ms);
  });
}

}  // namespace telv::audio
