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

// The background pass that the online features start after they change rows. Until the sync
// driver's passes exist, it is the stand-in pass that brings other devices' rows.
void spawn_online_sync_pass(App& app);

// Stand-in for the awaited sync pass until the sync driver's passes exist: it runs nothing and
// reports that no pass ran, so a caller that needs its rows on the backend answers "offline".
online::WaitedSyncPass sync_pass_waiting_standin();

}  // namespace telv::app
