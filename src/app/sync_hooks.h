#pragma once
// Where the sync subsystem meets the application: the application handle as sync sees it (events
// to the page, the version, the data directory, the runtime, the Slot's content and the push
// setting from TELV_SYNC_PUSH), made once per application.
#include "sync/sync_app.h"

namespace telv::app {

struct App;

sync::SyncApp& app_sync(App& app);

}  // namespace telv::app
