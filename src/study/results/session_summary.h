#pragma once
// The compact record of one finished quiz that the history and result screens both show, built
// from its synced "sessions" document alone. Every field has a fallback, so a malformed document
// still yields a whole record.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::study {

using Json = nlohmann::ordered_json;

// A whole number below 9e15 in magnitude as a JSON integer, any other finite number as a float,
// and null for infinities and NaN: 12.0 is written 12, 12.5 stays 12.5.
Json json_number_from_f64(double x);

// The member of an object, or null when the value is no object or lacks the key.
const Json* json_member(const Json& object, std::string_view key);

// The member as a double when it is a finite JSON number of any kind; nothing otherwise.
std::optional<double> json_finite_f64(const Json& object, std::string_view key);

// The 17 keys of the record, in their fixed order. The names are the caller's lookups.
Json review_session_summary(const Json& document, const std::optional<std::string>& subject_name,
                            const std::optional<std::string>& topic_name, std::int64_t passing_percent);

}  // namespace telv::study
