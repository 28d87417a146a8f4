#pragma once
// Stand-ins for the subsystems that do not exist yet. Each answers what is true without them —
// an account that is not signed in, a player with nothing loaded, nothing pending — or the
// failure its command reports when its work cannot be done; none of them reports success for
// work it did not do. Later subsystems replace them in command_bodies.cpp and startup.cpp.
#include "app/managed_state.h"

#include <nlohmann/json.hpp>

namespace telv::app {

// The status while the secret store is closed (no user, access "error" "keychain_unavailable").
nlohmann::ordered_json account_keychain_unavailable_status();

// The failure reply of a command whose subsystem is missing: {"ok": false, "error": "unavailable"}.
nlohmann::ordered_json subsystem_standin_unavailable();

}  // namespace telv::app
