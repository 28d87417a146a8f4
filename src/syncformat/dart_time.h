#pragma once
// Timestamps of synced documents as epoch milliseconds. Other clients write them as numbers of
// milliseconds or as date-time text with an optional fraction and zone designator; text without
// a designator is a wall-clock time of this device's time zone (TZ).
#include "syncformat/json.h"

#include <cstdint>
#include <optional>

namespace telv::syncformat {

// Epoch milliseconds of a timestamp value, or nothing when it does not read. An absent field is
// passed as null. Numbers are truncated toward zero and saturate; text must match the
// timestamp form as a whole and lie within ±8640000000000000 ms.
std::optional<std::int64_t> dart_time_millis(const Json& value);

// Wherever two times are compared, a time that does not read counts as -1.
inline std::int64_t time_or_minus_one(const Json& value) { return dart_time_millis(value).value_or(-1); }

}  // namespace telv::syncformat
