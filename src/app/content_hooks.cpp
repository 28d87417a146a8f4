/*
 * Wraps App::emit in a callback that refers to the App without owning it.
 */
#include "app/content_hooks.h"

#include "app/app_handle.h"

namespace telv::app {

content::EventEmitter content_event_emitter(App& app) {
  return [&app](std::string_view event, const nlohmann::ordered_json& payload) { app.emit(event, payload); };
}

}  // namespace telv::app
