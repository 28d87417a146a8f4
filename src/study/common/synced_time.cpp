#include "study/common/synced_time.h"

#include "common/saturating.h"
#include "store/connection.h"
#include "syncformat/dart_time.h"

#include <sqlite3.h>

#include <algorithm>

namespace telv::study {
std::optional<std::int64_t> synced_time_ms(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return syncformat::dart_time_millis(*value);
}

std::optional<std::int64_t> synced_time_column(const store::Statement& s, int type_col, int value_col) {
  const auto type = s.column_optional_text(type_col);
  if (!type || !*type) return std::nullopt;
  if (**type == "integer") {
    const auto v = s.column_int64(value_col);
    return v ? std::optional<std::int64_t>(*v) : std::nullopt;
  }
  if (**type == "real") {
    const auto v = s.column_double(value_col);
    return v ? syncformat::dart_time_millis(Json(*v)) : std::nullopt;
  }
  if (**type == "text") {
    const auto v = s.column_text(value_col);
    return v ? syncformat::dart_time_millis(Json(*v)) : std::nullopt;
  }
  return std::nullopt;
}

std::int64_t edit_stamp_after(std::optional<std::int64_t> stored_ms, std::int64_t now_ms) {
  // Counted in whole seconds before scaling back, so that a stamp near either end of int64 stays
  // a whole second instead of saturating to a value that is not one.
  std::int64_t seconds = common::floor_div(now_ms, 1000);
  if (stored_ms) seconds = std::max(seconds, common::sat_add(common::floor_div(*stored_ms, 1000), 1));
  return common::sat_mul(seconds, 1000);
}

}  // namespace telv::study
