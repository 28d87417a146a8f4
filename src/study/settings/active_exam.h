#pragma once
// The synced settings' "activeExamCode" applied to this device's "activeExamId": the exam chosen
// on another device becomes this device's exam once it is installed here.
#include "common/result.h"
#include "store/connection.h"
#include "store/store_error.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace telv::study {

struct InstalledExamRef {
  std::string id;
  std::string code;
};

// True when the device setting changed. `Access` offers, each answering Result<..., Access::Error>:
// read_user_settings() -> Json, content_list_exams() -> vector<InstalledExamRef>,
// device_setting_get(key) -> optional<string>, device_setting_set(key, value) -> void.
template <class Access>
common::Result<bool, typename Access::Error> apply_active_exam_code(Access& db) {
  auto settings = db.read_user_settings();
  if (!settings) return common::fail(settings.error());
  if (!settings->is_object()) return false;
  const auto it = settings->find("activeExamCode");
  if (it == settings->end() || !it->is_string() || it->template get_ref<const std::string&>().empty()) return false;
  auto exams = db.content_list_exams();
  if (!exams) return common::fail(exams.error());
  const auto& wanted = it->template get_ref<const std::string&>();
  const InstalledExamRef* found = nullptr;
  for (const auto& e : *exams) {
    if (e.code == wanted) {
      found = &e;
      break;
    }
  }
  if (found == nullptr) return false;
  auto current = db.device_setting_get("activeExamId");
  if (!current) return common::fail(current.error());
  // The device's effective exam: the setting when it names an installed exam, else the first.
  const InstalledExamRef* effective = exams->empty() ? nullptr : &exams->front();
  if (*current) {
    for (const auto& e : *exams) {
      if (e.id == **current) {
        effective = &e;
        break;
      }
    }
  }
  if (effective != nullptr && effective->id == found->id) return false;
  auto written = db.device_setting_set("activeExamId", found->id);
  if (!written) return common::fail(written.error());
  return true;
}

// `apply_active_exam_code` over a job's own connection, inside the caller's transaction.
common::Result<bool, store::StoreError> apply_active_exam_code_on(store::Connection& conn);

}  // namespace telv::study
