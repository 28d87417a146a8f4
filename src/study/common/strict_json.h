#pragma once
// A reader of stored JSON records that refuses what a lenient reader lets through: a key that
// comes twice in one object, anything after the value, and nesting deeper than the records go.
// Its failure is a message text naming the fault.
#include <nlohmann/json.hpp>

#include <string>
#include <string_view>

#include "common/result.h"

namespace telv::study {

using Json = nlohmann::ordered_json;

// Objects keep their key order. Depth counts nested arrays and objects.
common::Result<Json, std::string> parse_strict_json(std::string_view text, std::size_t max_depth = 64);

}  // namespace telv::study
