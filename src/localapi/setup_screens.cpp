#include "localapi/setup_screens.h"

#include "localapi/validators.h"
#include "store/db_call.h"
#include "store/store_functions.h"
#include "study/results/installed_exams.h"
#include "study/settings/user_settings.h"

namespace telv::localapi {
namespace {

// `apply_active_exam_code` over the job's own connection.
struct ConnectionAccess {
  using Error = store::StoreError;
  store::Connection& conn;

  common::Result<Json, Error> read_user_settings() { return study::read_user_settings(conn); }
  common::Result<std::vector<InstalledExamRef>, Error> content_list_exams() {
    auto exams = TELV_TRY(study::content_list_exams(conn));
    std::vector<InstalledExamRef> refs;
    refs.reserve(exams.size());
    for (auto& e : exams) refs.push_back({std::move(e.id), std::move(e.code)});
    return refs;
  }
  common::Result<std::optional<std::string>, Error> device_setting_get(std::string_view key) {
    return store::device_setting_get(conn, key);
  }
  common::Result<void, Error> device_setting_set(std::string_view key, const std::string& value) {
    return store::device_setting_set(conn, key, value);
  }
};

}  // namespace

common::Result<nlohmann::ordered_json, store::StoreError> settings_screen(store::Connection& conn) {
  auto settings = TELV_TRY(study::read_user_settings(conn));
  for (const char* key : {"id", "activeExamId", "avatarLocalPath"}) settings.erase(key);
  return settings;
}

common::Result<bool, store::StoreError> first_run_done(store::Connection& conn) {
  if (TELV_TRY(store::device_setting_get(conn, "firstRunDone"))) return true;
  return TELV_TRY(store::device_setting_get(conn, "setupDone")).has_value();
}

common::Result<void, store::StoreError> mark_setup_done(store::Connection& conn) {
  return store::write_job([](store::Connection& c) { return store::device_setting_set(c, "setupDone", "1"); })(conn);
}

common::Result<void, store::StoreError> mark_first_run_done(store::Connection& conn) {
  return store::write_job([](store::Connection& c) -> common::Result<void, store::StoreError> {
    TELV_TRY(store::device_setting_set(c, "firstRunDone", "1"));
    ConnectionAccess access{c};
    TELV_TRY(apply_active_exam_code(access));
    return {};
  })(conn);
}

}  // namespace telv::localapi
