#pragma once
// Where exam content meets the application: its progress events go out through the
// application's emitter.
#include "content/install_progress.h"

namespace telv::app {

struct App;

// Emits through App::emit ("exam-progress" to the page and to native listeners). The App must
// outlive every install that holds the emitter.
content::EventEmitter content_event_emitter(App& app);

}  // namespace telv::app
