/*
 * Reads the settings for display and keeps the two device markers that end the first-run and setup
 * flows. Reads use the given connection directly, while each marker is written through
 * store::write_job.
 */
#include "localapi/setup_screens.h"

#include "localapi/validators.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/settings/active_exam.h"
#include "study/settings/user_settings.h"

namespace telv::localapi {

common::Result<nlohmann::ordered_json, store::StoreError> settings_screen(store::Connection& conn) {
  auto settings = TELV_TRY(study::read_user_settings(conn));
  // Erases from the copy just read, not from the stored document; a key that is absent is simply
  // passed over.
  for (const char* key : {"id", "activeExamId", "avatarLocalPath"}) settings.erase(key);
  return settings;
}

common::Result<bool, store::StoreError> first_run_done(store::Connection& conn) {
  // Either marker is enough: with "firstRunDone" absent and "setupDone" present the answer is
  // true. A store error in either read is returned, not taken as absent.
  if (TELV_TRY(store::device_setting_get(conn, "firstRunDone"))) return true;
  return TELV_TRY(store::device_setting_get(conn, "setupDone")).has_value();
}

common::Result<void, store::StoreError> mark_setup_done(store::Connection& conn) {
  return store::write_job([](store::Connection& c) { return store::device_setting_set(c, "setupDone", "1"); })(conn);
}

common::Result<void, store::StoreError> mark_first_run_done(store::Connection& conn) {
  // The return type is spelled out because TELV_TRY returns an error from inside the lambda, and
  // that error is what makes write_job undo the marker.
  return store::write_job([](store::Connection& c) -> common::Result<void, store::StoreError> {
    TELV_TRY(store::device_setting_set(c, "firstRunDone", "1"));
    TELV_TRY(study::apply_active_exam_code_on(c));
    return {};
  })(conn);
}

}  // namespace telv::localapi
