#include "study/settings/user_settings.h"

#include "common/saturating.h"
#include "store/store_functions.h"

namespace telv::study {

common::Result<Json, store::StoreError> read_user_settings(store::Connection& conn) {
  auto doc = store::rows_get(conn, "userSettings", "1");
  if (!doc) return common::fail(std::move(doc.error()));
  if (!*doc || !(*doc)->data.is_object()) return Json::object();
  const auto it = (*doc)->data.find("row");
  if (it == (*doc)->data.end() || !it->is_object()) return Json::object();
  return *it;
}

std::map<std::string, std::int64_t> settings_field_updated_map(const Json& versions) {
  std::map<std::string, std::int64_t> out;
  if (!versions.is_array()) return out;
  for (const Json& e : versions) {
    if (!e.is_object()) continue;
    const auto name = e.find("fieldName");
    const auto at = e.find("updatedAt");
    if (name == e.end() || at == e.end() || !name->is_string()) continue;
    if (at->is_number_unsigned()) {
      if (at->get<std::uint64_t>() > static_cast<std::uint64_t>(common::i64_max)) continue;
    } else if (!at->is_number_integer()) {
      continue;
    }
    out[name->get<std::string>()] = at->get<std::int64_t>();
  }
  return out;
}

}  // namespace telv::study
