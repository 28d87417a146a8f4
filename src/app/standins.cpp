/*
 * Builds two fixed JSON replies; `ordered_json` keeps keys in insertion order, so `user` comes
 * before `access` and `ok` before `error`.
 */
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

ordered_json subsystem_standin_unavailable() {
  ordered_json out;
  out["ok"] = false;
  out["error"] = "unavailable";
  return out;
}

}  // namespace telv::app
