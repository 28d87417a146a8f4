#pragma once
// The JSON value of synced documents: nlohmann's order-keeping model. Objects keep members in
// the order they arrived; numbers stay unsigned, signed or double as they were read.
#include <nlohmann/json.hpp>

namespace telv::syncformat {

using Json = nlohmann::ordered_json;

}  // namespace telv::syncformat
