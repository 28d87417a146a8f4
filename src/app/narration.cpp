#include "app/narration.h"

#include "audio/narration_state.h"
#include "audio/narration_storage.h"

#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

namespace telv::app {

namespace {

void drain_statuses(App& app, const std::shared_ptr<audio::NarrationStatusQueue>& queue) {
  if (!queue->try_claim_drain()) return;
  // One drain at a time keeps the statuses in the order the player published them.
  app.runtime.spawn([&app, queue]() -> asio::awaitable<void> {
    do {
      for (const auto& status : queue->take_all()) handle_player_status(app, status);
    } while (queue->release_drain());
    co_return;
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
      if (flush) co_await flush_listening_time(app, clocks);
    }
    // Missed ticks fire one after another: the deadline advances from the last, not from now.
    next += std::chrono::seconds(1);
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
  queue->set_on_push([&app, queue] { drain_statuses(app, queue); });
  drain_statuses(app, queue);
  app.runtime.spawn(listening_ticker(app, std::move(clocks)));
}

void handle_player_status(App& app, const audio::PlayerStatus& status) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) return;
  {
    std::lock_guard lc(n->current_mu);
    const auto message = audio::audio_status_json(status, n->current ? &*n->current : nullptr);
    std::lock_guard le(n->events_mu);
    if (n->events) n->events->send(message);
  }
  std::lock_guard ll(n->listening_mu);
  n->listening.playing = status.playing;
}

void register_audio_events(App& app, Channel channel) {
  NarrationState& n = *app.narration;
  const audio::PlayerStatus status = audio::player_status(n.player);
  {
    std::lock_guard l(n.current_mu);
    channel.send(audio::audio_status_json(status, n.current ? &*n.current : nullptr));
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
    taken.swap(n->current);
  }
  const audio::PlayerStatus before = audio::player_status(n->player);
  audio::player_unload(n->player);
  {
    std::lock_guard l(n->listening_mu);
    n->listening.playing = false;
  }
  if (taken && before.loaded && !before.ended) {
    const auto position = static_cast<std::int64_t>(
        std::min<std::uint64_t>(before.position_ms, static_cast<std::uint64_t>(INT64_MAX)));
    co_await audio::save_narration_position(*app.slot, app.runtime, common::system_clock(), taken->user_id,
                                            taken->handout_id, position);
  }
  // Now Playing is not part of this build yet: there is no playback state to clear.
}

asio::awaitable<void> flush_listening_time(App& app, StudyClocks clocks) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) co_return;
  std::optional<audio::TakenStudyTime> taken;
  {
    std::lock_guard l(n->listening_mu);
    taken = audio::take_study_batch(n->listening, clocks.monotonic());
  }
  if (!taken) co_return;
  const std::int64_t now_ms = clocks.wall->now_millis();
  co_await audio::run_on_user_store(*app.slot, app.runtime, std::move(taken->user_id),
                                    [&taken, now_ms](store::Connection& c) {
                                      return audio::study_time_log_job(c, taken->batch, now_ms);
                                    });
}

asio::awaitable<void> audio_shutdown(App& app) {
  co_await stop_narration(app);
  co_await flush_listening_time(app);
}

void set_active_handout(App& app, std::string_view user_id, StudyClocks clocks) {
  NarrationState* n = app.narration.get();
  if (n == nullptr) return;
  std::lock_guard l(n->listening_mu);
  audio::mark_listening_activity(n->listening, user_id, clocks.monotonic());
}

}  // namespace telv::app
