#pragma once
// What the online features' commands need of the shell: the tutor and duel registries, the
// channel their events go to, and the sync passes they start.
#include "app/app_handle.h"
#include "online/duel_feed.h"
#include "online/tutor_routes.h"
#include "online/tutor_turn.h"

namespace telv::app {

online::StreamEventSink channel_sink(const Channel& channel);
online::TurnSeams tutor_turn_seams(App& app);
online::FeedSeams duel_feed_seams(App& app);

// The background pass that the online features start after they change rows.
void spawn_online_sync_pass(App& app);

// The awaited pass of a caller that needs its rows on the backend: true when a pass ran.
online::WaitedSyncPass online_sync_pass_waiting(App& app);

}  // namespace telv::app
