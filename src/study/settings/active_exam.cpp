/*
 * Runs the exam-choosing template over a live store connection: a small adapter forwards its four
 * operations to the settings and store functions, so the reads and the one write all use the
 * connection the caller passed in.
 */
#include "study/settings/active_exam.h"

#include "store/store_functions.h"
#include "study/results/installed_exams.h"
#include "study/settings/user_settings.h"

namespace telv::study {
namespace {

struct ConnectionAccess {
  using Error = store::StoreError;
  // Borrowed, so the adapter must not outlive the caller's connection.
  store::Connection& conn;

  common::Result<Json, Error> read_user_settings() { return study::read_user_settings(conn); }
  common::Result<std::vector<InstalledExamRef>, Error> content_list_exams() {
    auto exams = TELV_TRY(study::content_list_exams(conn));
    std::vector<InstalledExamRef> refs;
    refs.reserve(exams.size());
    // The order is kept because the template falls back to the first exam when the device setting
    // names none that is installed.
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

common::Result<bool, store::StoreError> apply_active_exam_code_on(store::Connection& conn) {
  ConnectionAccess access{conn};
  return apply_active_exam_code(access);
}

}  // namespace telv::study
