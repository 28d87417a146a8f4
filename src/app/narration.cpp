/*
 * Carries each status the player publishes to the page's channel, the desktop's Now Playing and
 * the account database, and stops the player and writes out study time. start_narration puts a
 * queue between the player and drain_statuses, which feeds audio_control_step one status at a
 * time, while a one-second ticker advances the study-time counters. The shared NarrationState is
 * used under its mutexes, current_mu before the other two. What a database write needs is copied
 * or moved out first, so no lock is held across a co_await. register_audio_events and
 * set_audio_rate need start_narration to have run; the others do nothing without the state.
 */
#include "app/narration.h"

#include "audio/narration_state.h"
#include "app/now_playing.h"
#include "audio/narration_storage.h"
#include "common/random.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace telv::app {

namespace {

// While playing, the listening position is saved at most this often.
constexpr std::chrono::seconds kPositionSaveEvery{8};

// A push that comes while another drain holds the claim returns at once and leaves its status to
// that drain, whose loop runs again for as long as release_drain returns true.
void drain_statuses(App& app, const std::shared_ptr<audio::NarrationStatusQueue>& queue, const StudyClocks& clocks) {
  if (!queue->try_claim_drain()) return;
  // One drain at a time keeps the statuses in the order the player published them; each is
  // handled to its end (its writes included) before the next.
  app.runtime.spawn([&app, queue, clocks]() -> asio::awaitable<void> {
    do {
      // audio_control_step takes the status by reference and can suspend during its writes; the
      // batch from take_all lives until the loop ends and so outlasts each awaited step.
      for (const auto& status : queue->take_all()) co_await audio_control_step(app, status, clocks);
    } while (queue->release_drain());
  });
}

asio::awaitable<void> listening_ticker(App& app, StudyClocks clocks) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    if (NarrationState* n = app.narration.get()) {
      bool flush = false;
      {
        std::lock_guard l(n->listening_mu);
        flush = audio::listening_tick(n->listening, clocks.monotonic(), clocks.wall->now_millis());
      }
      // flush_listening_time locks listening_mu itself and std::mutex is not recursive, so the
      // inner block has to release the tick's lock before this call.
      if (flush) co_await flush_listening_time(app, clocks);
    }
    // Missed ticks fire one after another: the deadline advances from the last, not from now.
    next += std::chrono::seconds(1);
    // If a flush starts at 10 s and ends at 13.2 s, the deadlines 11, 12 and 13 have passed and
    // their waits complete at once; the next real wait is for 14.
    timer.expires_at(next);
    co_await timer.async_wait(asio::use_awaitable);
  }
}

}  // namespace

void start_narration(App& app, std::shared_ptr<platform::AudioOutput> output, StudyClocks clocks) {
  auto queue = std::make_shared<audio::NarrationStatusQueue>();
  auto player = audio::player_spawn(audio::forward_player_status(queue), std::move(output));
  // Registered before anything reads the queue, so that no reader ever finds the state missing.
  app.narration = std::make_unique<NarrationState>(std::move(player), queue);
  // Statuses pushed before this callback was set woke no drain, so the direct call below picks
  // them up. The callback also holds the queue that stores it; the destructor of NarrationState
  // ends that cycle by setting an empty callback.
  queue->set_on_push([&app, queue, clocks] { drain_statuses(app, queue, clocks); });
  drain_statuses(app, queue, clocks);
  app.runtime.spawn(listening_ticker(app, std::move(clocks)));
}

asio::awaitable<void> audio_control_step(App& app, const audio::PlayerStatus& status, StudyClocks clocks) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) co_return;
  struct PositionSave {
    std::string user_id;
    std::string handout_id;
    std::int64_t position_ms = 0;
  };
  struct EndRecord {
    std::string user_id;
    std::string handout_id;
    bool natural_end = false;
    std::optional<std::string> last_block;
  };
  std::optional<PositionSave> save;
  std::optional<EndRecord> end;
  // position_ms is unsigned; capping it first keeps a value above INT64_MAX from turning negative
  // in the cast.
  const auto position = static_cast<std::int64_t>(
      std::min<std::uint64_t>(status.position_ms, static_cast<std::uint64_t>(INT64_MAX)));
  {
    std::lock_guard lc(n->current_mu);
    // A status of another load than the current one belongs to no narration: it saves nothing.
    audio::CurrentNarration* current = audio::narration_of_status(status, n->current);
    {
      const auto message = audio::audio_status_json(status, current);
      std::lock_guard le(n->events_mu);
      if (n->events) n->events->send(message);
    }
    {
      std::lock_guard ll(n->listening_mu);
      n->listening.playing = status.playing;
    }
    if (current != nullptr) {
      const audio::MonoTime now = clocks.monotonic();
      if (status.ended) {
        end = EndRecord{current->user_id, current->handout_id, status.natural_end,
                        current->cues.empty() ? std::nullopt : std::optional(current->cues.back().block)};
        current->last_position_save = now;
      } else if (status.loaded) {
        // duration_cast drops the fraction: after a save at 100.0 s, a playing status at 107.9 s
        // counts as 7 and is skipped, one at 108.0 s counts as 8 and is saved. When paused, or
        // with no earlier save for this load, the position is saved at once.
        const bool recent = status.playing && current->last_position_save &&
                            std::chrono::duration_cast<std::chrono::seconds>(now - *current->last_position_save) <
                                kPositionSaveEvery;
        if (!recent) {
          save = PositionSave{current->user_id, current->handout_id, position};
          // Stamped when the save is decided, before the write runs, so a write that fails is not
          // repeated until a later status is due.
          current->last_position_save = now;
        }
      }
    }
  }
  if (status.loaded) {
    post_now_playing_progress(app, audio::now_playing_progress(position, status.playing, status.rate, status.seeks));
  }
  if (save) {
    co_await audio::save_narration_position(*app.slot, app.runtime, *clocks.wall, std::move(save->user_id),
                                            std::move(save->handout_id), save->position_ms);
  }
  if (end) {
    // With nullopt no position stays saved, so narration_start_ms falls back to the last read
    // block's cue, or to 0, at the next load.
    co_await audio::save_narration_position(*app.slot, app.runtime, *clocks.wall, end->user_id, end->handout_id,
                                            std::nullopt);
    if (end->natural_end) {
      const auto content = app.slot->get();
      study::MarkJobContext ctx{content ? content->content : nullptr, end->user_id, clocks.wall->now_millis(),
                                &common::os_random()};
      // The job reads ctx and end by reference; both live in this coroutine's frame, which remains
      // until the awaited call completes.
      co_await audio::run_on_user_store(*app.slot, app.runtime, end->user_id, [&](store::Connection& c) {
        return audio::narration_reading_progress_job(c, end->handout_id, end->last_block, ctx);
      });
    }
  }
  if (status.ended || !status.playing) co_await flush_listening_time(app, clocks);
}

void register_audio_events(App& app, Channel channel) {
  NarrationState& n = *app.narration;
  const audio::PlayerStatus status = audio::player_status(n.player);
  {
    std::lock_guard l(n.current_mu);
    channel.send(audio::audio_status_json(status, audio::narration_of_status(status, n.current)));
  }
  std::lock_guard l(n.events_mu);
  n.events = std::move(channel);
}

asio::awaitable<void> set_audio_rate(App& app, float rate) {
  NarrationState& n = *app.narration;
  audio::player_set_rate(n.player, rate);
  std::string user_id;
  {
    std::lock_guard l(n.current_mu);
    // The player already has the new rate; with no current narration there is no user to store the
    // setting for.
    if (!n.current) co_return;
    user_id = n.current->user_id;
  }
  const std::string text = audio::audio_rate_setting_text(rate);
  co_await audio::run_on_user_store(*app.slot, app.runtime, std::move(user_id),
                                    [&text](store::Connection& c) { return audio::save_audio_rate_job(c, text); });
}

asio::awaitable<void> stop_narration(App& app) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) co_return;
  std::optional<audio::CurrentNarration> taken;
  {
    std::lock_guard l(n->current_mu);
    // Emptied before the unload, so that statuses still on their way match no narration and
    // audio_control_step saves nothing for them; the position is saved below instead.
    taken.swap(n->current);
  }
  const audio::PlayerStatus before = audio::player_status(n->player);
  audio::player_unload(n->player);
  {
    std::lock_guard l(n->listening_mu);
    n->listening.playing = false;
  }
  // Only the position of the narration that was taken: a status of another load is none of its.
  if (taken && before.load == taken->load && before.loaded && !before.ended) {
    const auto position = static_cast<std::int64_t>(
        std::min<std::uint64_t>(before.position_ms, static_cast<std::uint64_t>(INT64_MAX)));
    co_await audio::save_narration_position(*app.slot, app.runtime, common::system_clock(), taken->user_id,
                                            taken->handout_id, position);
  }
  post_clear_now_playing(app);
}

asio::awaitable<void> flush_listening_time(App& app, StudyClocks clocks) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) co_return;
  std::optional<audio::TakenStudyTime> taken;
  {
    std::lock_guard l(n->listening_mu);
    // The batch leaves the counters under the lock, so the ticker and a status handler flushing at
    // the same time do not both write it.
    taken = audio::take_study_batch(n->listening, clocks.monotonic());
  }
  if (!taken) co_return;
  const std::int64_t now_ms = clocks.wall->now_millis();
  // Only user_id is moved out of taken; the job still reads taken->batch through its reference.
  co_await audio::run_on_user_store(*app.slot, app.runtime, std::move(taken->user_id),
                                    [&taken, now_ms](store::Connection& c) {
                                      return audio::study_time_log_job(c, taken->batch, now_ms);
                                    });
}

// The stop comes first because it clears the playing flag, so the flush runs with playback no
// longer counted.
asio::awaitable<void> audio_shutdown(App& app) {
  co_await stop_narration(app);
  co_await flush_listening_time(app);
}

void set_active_handout(App& app, std::string_view user_id, StudyClocks clocks) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) return;
  // audio_load calls this while holding current_mu, so taking that mutex here would deadlock.
  std::lock_guard l(n->listening_mu);
  audio::mark_listening_activity(n->listening, user_id, clocks.monotonic());
}

}  // namespace telv::app
