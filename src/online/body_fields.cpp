/*
 * Filters a body against a list of allowed names: the list drives the loop, so other members never
 * reach the result.
 */
#include "online/body_fields.h"

namespace telv::online {

nlohmann::ordered_json pick_body_fields(const nlohmann::ordered_json& body, std::span<const std::string_view> keys) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!body.is_object()) return out;
  for (std::string_view k : keys) {
    const auto it = body.find(k);
    if (it != body.end() && !it->is_null()) out[std::string(k)] = *it;
  }
  return out;
}

}  // namespace telv::online
