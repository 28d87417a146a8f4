/*
 * Builds the callbacks through which tutor turns and duel feeds reach the application: registering
 * an abort, starting a sync pass, forwarding events. Both `put` callbacks swap the new abort in
 * under the registry's mutex and call the displaced one only after releasing it. The lambdas that
 * capture `app` by reference need it to outlive them.
 */
#include "app/online_seams.h"

#include "app/sync_hooks.h"
#include "sync/sync_lock.h"

#include <cstdlib>
#include <string>

namespace telv::app {
namespace {

// Window and headless tests shorten the per-read wait of both streams (in milliseconds), so that
// a silent backend is seen to end a stream without a minute's wait.
online::StreamSettings with_test_read_limit(online::StreamSettings s) {
#ifdef TELV_TEST_HOOKS
  if (const char* ms = std::getenv("TELV_TEST_STREAM_READ_MS"); ms != nullptr && ms[0] != '\0') {
    char* end = nullptr;
    const long v = std::strtol(ms, &end, 10);
    // The whole text must be a number from 1 to 3,600,000: "250" gives 250 ms, while "250ms", "0"
    // and "-5" leave the setting as it was.
    if (end != nullptr && *end == '\0' && v > 0 && v <= 3'600'000) s.per_read = std::chrono::milliseconds(v);
  }
#endif
  return s;
}

}  // namespace

online::StreamEventSink channel_sink(const Channel& channel) {
  return [channel](const online::Json& message) { channel.send(message); };
}

void spawn_online_sync_pass(App& app) { sync::spawn_background_sync_pass(app_sync(app)); }

online::WaitedSyncPass online_sync_pass_waiting(App& app) {
  return [&app]() -> asio::awaitable<bool> {
    // A pass that ran counts even when its push failed: the backend's answer then decides.
    const sync::SyncPassResult r = co_await sync::sync_pass_waiting(app_sync(app));
    co_return r.kind == sync::SyncPassResult::Kind::finished;
  };
}

online::TurnSeams tutor_turn_seams(App& app) {
  online::TurnSeams seams;
  seams.put = [&app](std::function<void()> abort) {
    std::optional<TaskAbort> replaced;
    {
      std::lock_guard l(app.turns->mu);
      replaced = std::exchange(app.turns->task, TaskAbort(std::move(abort)));
    }
    // Called outside the lock, so an abort that itself takes `turns->mu` cannot deadlock.
    if (replaced && *replaced) (*replaced)();
  };
  seams.background_sync_pass = [&app] { spawn_online_sync_pass(app); };
  seams.settings = with_test_read_limit(online::tutor_stream_settings);
  return seams;
}

online::FeedSeams duel_feed_seams(App& app) {
  online::FeedSeams seams;
  // Shared by `put` and `remove` of this one set of seams, and read or written under
  // `streams->mu`.
  auto id = std::make_shared<std::uint64_t>(0);
  seams.put = [&app, id](const std::string& token, std::function<void()> abort) {
    TaskAbort replaced;
    {
      std::lock_guard l(app.streams->mu);
      *id = ++app.streams->last_id;
      DuelFeed& slot = app.streams->streams[token];
      replaced = std::exchange(slot.abort, TaskAbort(std::move(abort)));
      slot.id = *id;
    }
    if (replaced) replaced();
  };
  seams.remove = [&app, id](const std::string& token) {
    std::lock_guard l(app.streams->mu);
    const auto it = app.streams->streams.find(token);
    // If feed 1 was replaced under the same token by feed 2, its late removal finds id 2 and
    // leaves the newer entry alone.
    if (it != app.streams->streams.end() && it->second.id == *id) app.streams->streams.erase(it);
  };
  seams.settings = with_test_read_limit(online::duel_stream_settings);
  return seams;
}

}  // namespace telv::app
