#pragma once
// The one reader of JSON text that comes from outside the program: backend replies, bridge
// bodies, headless request lines, single-instance messages and documents read back from disk or
// synced from other clients. nlohmann's parser is iterative and builds any nesting, but copying,
// dumping and our own writers recurse, so a value nested a few ten thousand levels kills the
// program long after the parse. The reader therefore stops at the first container past the depth
// limit, before any such value exists. It bounds object width too: the order-keeping object finds
// members by linear search, so building a very wide one costs quadratic time.
#include "common/result.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <string_view>

namespace telv::common {

// Nesting allowed to outside JSON: far above any document of this program, far below what the
// recursive code survives on a worker thread's stack.
inline constexpr std::size_t json_max_depth = 512;
// Members allowed in one object of outside JSON.
inline constexpr std::size_t json_max_members = 10'000;

struct JsonLimits {
  std::size_t max_depth = json_max_depth;
  std::size_t max_members = json_max_members;
  // Also refuse a key given twice in one object.
  bool unique_keys = false;
  // Read an object that gives a key twice as null, keeping the rest: its meaning would depend on
  // which of the two values a reader keeps, so it is one bad member, skipped like any other.
  bool void_duplicate_objects = false;
  // Also refuse numbers too large for a double.
  bool finite_numbers = false;
  // Values allowed in all (containers and scalars, keys not counted); 0 for no limit. Each
  // value costs some tens of bytes built, far more than its text: "{}," is three bytes.
  std::size_t max_values = 0;
};

struct JsonReadError {
  // True when the text broke a limit of JsonLimits (depth, width, duplicate key, number range)
  // rather than the grammar of JSON.
  bool over_limit = false;
  std::string message;
  // The member of the top-level object being read when a limit was broken (empty when the
  // value is no object, or the limit broke outside its members).
  std::string member;
};

// Parses `text` as one JSON value (whitespace around it allowed), refusing what breaks `limits`.
template <class J>
Result<J, JsonReadError> read_json(std::string_view text, const JsonLimits& limits = {});

// Whether `value` holds containers nested deeper than `max_depth` (a scalar has depth 0, an
// empty array 1). Walks without recursion, for values that did not come through read_json.
template <class J>
bool json_deeper_than(const J& value, std::size_t max_depth);

extern template bool json_deeper_than<nlohmann::json>(const nlohmann::json&, std::size_t);
extern template bool json_deeper_than<nlohmann::ordered_json>(const nlohmann::ordered_json&, std::size_t);
extern template Result<nlohmann::json, JsonReadError> read_json<nlohmann::json>(std::string_view, const JsonLimits&);
extern template Result<nlohmann::ordered_json, JsonReadError> read_json<nlohmann::ordered_json>(std::string_view,
                                                                                              const JsonLimits&);

}  // namespace telv::common
