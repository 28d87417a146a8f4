#include "syncformat/dart_time.h"

#include "common/saturating.h"
#include "syncformat/canonical_json.h"

#include <re2/re2.h>

#include <ctime>
#include <string>

namespace telv::syncformat {
namespace {

using common::floor_div;
using common::floor_mod;

const RE2& timestamp_pattern() {
  // Built once by the first caller, then shared read-only across threads.
  static const RE2 pattern(
      "^([+-]?[0-9]{4,6})-?([0-9][0-9])-?([0-9][0-9])(?:[ T]([0-9][0-9])(?::?([0-9][0-9])(?::?([0-9][0-9])"
      "(?:[.,]([0-9]+))?)?)?( ?[zZ]| ?([-+])([0-9][0-9])(?::?([0-9][0-9]))?)?)?$");
  return pattern;
}

std::int64_t digits_value(std::string_view s) {
  std::int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');  // at most six digits reach here
  return v;
}

// Days from 1970-01-01 to the given proleptic Gregorian date (month 1..12, any day).
std::int64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const std::int64_t era = floor_div(y, 400);
  const std::int64_t yoe = y - era * 400;
  const std::int64_t mp = (m + 9) % 12;
  const std::int64_t doy = (153 * mp + 2) / 5 + d - 1;
  const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// The zone's UTC offset in seconds at an instant, or nothing outside what localtime accepts.
std::optional<std::int64_t> offset_at_instant(std::int64_t secs) {
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return static_cast<std::int64_t>(tm.tm_gmtoff);
}

// The offset that a wall-clock time (seconds, as if it were UTC) has in the local zone, or nothing
// when the wall-clock time does not exist there or the lookup refuses it. Where the time exists
// twice, whichever offset the fixed-point search reaches first is taken.
std::optional<std::int64_t> offset_of_wall_time(std::int64_t wall) {
  auto o1 = offset_at_instant(wall);
  if (!o1) return std::nullopt;
  auto o2 = offset_at_instant(wall - *o1);
  if (!o2) return std::nullopt;
  if (*o2 == *o1) return o1;
  auto o3 = offset_at_instant(wall - *o2);
  if (!o3) return std::nullopt;
  if (*o3 == *o2) return o2;
  return std::nullopt;  // skipped by a clock change
}

constexpr std::int64_t max_abs_millis = 8640000000000000;

std::optional<std::int64_t> parse_text(const std::string& s) {
  re2::StringPiece sub[12];
  if (!timestamp_pattern().Match(s, 0, s.size(), RE2::ANCHOR_BOTH, sub, 12)) return std::nullopt;
  std::string_view g[11];
  for (int i = 0; i < 11; ++i) g[i] = std::string_view(sub[i + 1].data(), sub[i + 1].size());

  std::int64_t year = 0;
  {
    std::string_view y = g[0];
    bool neg = false;
    if (!y.empty() && (y[0] == '+' || y[0] == '-')) {
      neg = y[0] == '-';
      y.remove_prefix(1);
    }
    year = digits_value(y);
    if (neg) year = -year;
  }
  const std::int64_t month = digits_value(g[1]);
  const std::int64_t day = digits_value(g[2]);
  const std::int64_t hour = g[3].empty() ? 0 : digits_value(g[3]);
  std::int64_t minute = g[4].empty() ? 0 : digits_value(g[4]);
  const std::int64_t second = g[5].empty() ? 0 : digits_value(g[5]);
  std::int64_t micros_of_second = 0;
  if (!g[6].empty()) {
    std::string frac(g[6].substr(0, 6));
    frac.resize(6, '0');
    micros_of_second = digits_value(frac);
  }
  const std::int64_t millis_part = micros_of_second / 1000;
  const std::int64_t micro_rest = micros_of_second % 1000;

  const bool has_zone = !g[7].empty();
  if (!g[8].empty()) {
    const std::int64_t off = digits_value(g[9]) * 60 + (g[10].empty() ? 0 : digits_value(g[10]));
    minute += g[8] == "-" ? off : -off;
  }

  // Months roll over linearly: month 13 is January of the next year, month 0 December before.
  const std::int64_t m0 = month - 1;
  const std::int64_t y = year + floor_div(m0, 12);
  const std::int64_t m = floor_mod(m0, 12) + 1;
  const std::int64_t days = days_from_civil(y, m, 1) + (day - 1);
  const std::int64_t wall_secs = days * 86400 + hour * 3600 + minute * 60 + second;

  std::int64_t secs = wall_secs;
  if (!has_zone) {
    auto off = offset_of_wall_time(wall_secs);
    if (!off) off = offset_of_wall_time(wall_secs - 3600);  // in a gap: the hour before's offset
    if (!off) return std::nullopt;
    secs = wall_secs - *off;
  }
  std::int64_t ms = secs * 1000 + millis_part;
  if (ms > max_abs_millis || ms < -max_abs_millis) return std::nullopt;
  if (ms < 0 && micro_rest > 0) ms += 1;  // truncate the microseconds toward zero
  return ms;
}

}  // namespace

std::optional<std::int64_t> dart_time_millis(const Json& value) {
  if (value.is_number()) return common::f64_to_i64(json_number_as_double(value), 0);
  if (!value.is_string()) return std::nullopt;
  return parse_text(value.get_ref<const Json::string_t&>());
}

}  // namespace telv::syncformat
