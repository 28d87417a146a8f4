#include "app/standins.h"

#include "app/startup.h"

namespace telv::app {

using nlohmann::ordered_json;

ordered_json account_keychain_unavailable_status() {
  ordered_json access;
  access["state"] = "error";
  access["code"] = "keychain_unavailable";
  ordered_json status;
  status["user"] = nullptr;
  status["access"] = access;
  return status;
}

asio::awaitable<void> narration_standin_stop_narration(App&) { co_return; }
asio::awaitable<void> narration_standin_flush_listening_time(App&) { co_return; }
asio::awaitable<void> narration_standin_audio_shutdown(App& app) {
  co_await narration_standin_stop_narration(app);
  co_await narration_standin_flush_listening_time(app);
}

ordered_json subsystem_standin_unavailable() {
  ordered_json out;
  out["ok"] = false;
  out["error"] = "unavailable";
  return out;
}

nlohmann::ordered_json NarrationState::narration_standin_status_json() const {
  nlohmann::ordered_json s;
  s["handoutId"] = nullptr;
  s["loaded"] = false;
  s["playing"] = false;
  s["positionMs"] = 0;
  s["durationMs"] = 0;
  s["rate"] = 1.0;
  s["ended"] = false;
  s["naturalEnd"] = false;
  s["error"] = nullptr;
  s["block"] = nullptr;
  return s;
}

}  // namespace telv::app
