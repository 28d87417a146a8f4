/*
 * Reads JSON values into plain types, filters and shuffles string lists, and does calendar
 * arithmetic on date texts. The JSON readers answer a value of the wrong type with nothing or an
 * empty list instead of throwing. Date steps run from text to CivilDate to a day number and back,
 * so moving a date is one addition on the day number.
 */
#include "study/common/values.h"

#include "common/saturating.h"
#include "common/json_numbers.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>

namespace telv::study {

bool is_valid_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> json_as_string(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  return value.get<std::string>();
}

std::optional<std::string> doc_question_id(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto it = value.find("questionId");
  if (it == value.end()) return std::nullopt;
  return json_as_string(*it);
}

std::vector<std::string> json_string_list_capped(const Json* value, std::size_t limit) {
  std::vector<std::string> out;
  if (value == nullptr || !value->is_array()) return out;
  for (const Json& e : *value) {
    // The limit counts strings kept, not elements looked at: elements of other types are skipped
    // without using it up.
    if (out.size() >= limit) break;
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

std::optional<std::int64_t> json_exact_i64(const Json* value) {
  if (value == nullptr) return std::nullopt;
  // This test must come first: nlohmann's is_number_integer() is true for unsigned values too, and
  // reading one above the int64 range as signed would give a wrong number.
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(common::i64_max)) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (value->is_number_integer()) return value->get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::int64_t> json_int_clamped(const Json* value, std::int64_t low, std::int64_t high) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  // Integers beyond 2^53 may be rounded here, which json_exact_i64 avoids. With the range [0, 5],
  // 7.9 becomes 7 and then 5.
  const double d = value->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  const std::int64_t v = common::f64_to_i64(d);
  if (v < low) return low;
  if (v < high) return v;
  return high;
}

std::vector<std::string> strings_in_list(const std::vector<std::string>& texts, const std::vector<std::string>& allowed) {
  const std::unordered_set<std::string> set(allowed.begin(), allowed.end());
  return strings_in_set(texts, set);
}

std::vector<std::string> strings_in_set(const std::vector<std::string>& texts,
                                        const std::unordered_set<std::string>& allowed) {
  std::vector<std::string> out;
  for (const auto& t : texts) {
    if (allowed.contains(t)) out.push_back(t);
  }
  return out;
}

std::vector<std::string> strings_deduplicated(const std::vector<std::string>& texts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> out;
  for (const auto& t : texts) {
    // insert() reports whether the text was new, so the first occurrence stays in place: b, a, b
    // gives b, a.
    if (seen.insert(t).second) out.push_back(t);
  }
  return out;
}

namespace {

std::uint64_t os_seed() {
  std::uint8_t bytes[8];
  common::os_random().fill(bytes);
  std::uint64_t seed = 0;
  for (const std::uint8_t b : bytes) seed = (seed << 8) | b;
  return seed;
}

}  // namespace

// A fast non-cryptographic generator per thread; only its seed comes from the operating system.
common::RandomSource& thread_random() {
  thread_local common::SeededRandom random(os_seed());
  // The generator belongs to this thread and is destroyed when it ends, so the reference must not
  // be handed to another thread.
  return random;
}

std::vector<std::string> shuffled_copy(const std::vector<std::string>& items, common::RandomSource& random) {
  std::vector<std::string> out = items;
  // `i` is the number of items not yet placed. With i = 4 and u = 0.6, j is 2, so the last open
  // place, out[3], is swapped with out[2] and then left alone.
  for (std::size_t i = out.size(); i >= 2; --i) {
    const double u = random.unit_double();
    auto j = static_cast<std::size_t>(std::floor(static_cast<double>(i) * u));
    if (j >= i) j = i - 1;  // u < 1 makes this unreachable; kept against rounding
    std::swap(out[i - 1], out[j]);
  }
  return out;
}

namespace {

__extension__ typedef __int128 i128;

std::int64_t saturate(i128 v) {
  if (v > common::i64_max) return common::i64_max;
  if (v < common::i64_min) return common::i64_min;
  return static_cast<std::int64_t>(v);
}

// An optional sign and one or more ASCII digits, within int64.
std::optional<std::int64_t> read_part(std::string_view part) {
  std::string_view digits = part;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  // Without this check "+-5" would pass, because from_chars accepts the "-" left once the plus is
  // removed.
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // from_chars takes a "-" but not a "+".
  const std::string_view number = part.front() == '+' ? digits : part;
  std::int64_t v = 0;
  const auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || ptr != number.data() + number.size()) return std::nullopt;
  return v;
}

}  // namespace

CivilDate parse_local_date(std::string_view text) {
  std::int64_t parts[3] = {1970, 1, 1};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    if (start > text.size()) break;
    const std::size_t dash = text.find('-', start);
    const std::string_view part = text.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    parts[i] = read_part(part).value_or(0);
    if (dash == std::string_view::npos) {
      // One past the end means no part is left, so "2024-05" keeps the default day and gives
      // (2024, 5, 1). After a trailing dash `start` only equals the size, so "2024-" reads an
      // empty month as 0.
      start = text.size() + 1;
    } else {
      start = dash + 1;
    }
  }
  return CivilDate{parts[0], parts[1], parts[2]};
}

std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  i128 y = year;
  const i128 m = month;
  const i128 d = day;
  // Years are counted from March, which puts the leap day at the very end; January and February
  // therefore belong to the year before.
  if (m < 3) y -= 1;
  // Division truncates toward zero, so negative years are shifted first to round down: year -1
  // falls in era -1 with yoe 399.
  const i128 era = (y < 0 ? y - 399 : y) / 400;
  const i128 yoe = y - era * 400;
  const i128 doy = ((m + 9) % 12 * 153 + 2) / 5 + d - 1;
  // An era of 400 years has 146097 days, and 719468 is the day number of 1970-01-01 counted from
  // 0000-03-01. For that date era is 4, yoe 369 and doy 306, which sum to 719468, so the result is
  // 0.
  return saturate(era * 146097 + 365 * yoe + yoe / 4 - yoe / 100 + doy - 719468);
}

namespace {

struct WideCivil {
  i128 year, month, day;
};

// The inverse of days_from_civil, kept in 128 bits because adding 719468 to a day number near the
// int64 maximum would overflow.
WideCivil civil_wide(i128 z) {
  z += 719468;
  const i128 era = (z < 0 ? z - 146096 : z) / 146097;
  const i128 doe = z - era * 146097;
  // The corrections take out leap days before dividing. On an era's last day, doe 146096, they
  // give 145999 / 365 = 399; without the final term it would be 400, a year too many.
  const i128 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const i128 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const i128 mp = (5 * doy + 2) / 153;
  const i128 d = doy - (153 * mp + 2) / 5 + 1;
  // `mp` counts months from March as 0, so 10 and 11 are January and February, which the next line
  // moves into the following calendar year.
  const i128 m = mp < 10 ? mp + 3 : mp - 9;
  const i128 y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  return {y, m, d};
}

}  // namespace

CivilDate civil_from_days(std::int64_t days) {
  const WideCivil c = civil_wide(days);
  return CivilDate{saturate(c.year), saturate(c.month), saturate(c.day)};
}

std::string format_local_date(const CivilDate& date) {
  // The sign counts toward the year's width: year -1 is "-001".
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

// A day past the month's end carries over: "2024-02-30" has the day number of March 1, so adding 1
// gives "2024-03-02".
std::string local_date_add_days(std::string_view text, std::int64_t days) {
  const CivilDate p = parse_local_date(text);
  // The sum is taken wide too, so that a day number near the ends plus `days` cannot overflow.
  const i128 z = static_cast<i128>(days_from_civil(p.year, p.month, p.day)) + days;
  const i128 clamped = z > common::i64_max ? common::i64_max : (z < common::i64_min ? common::i64_min : z);
  return format_local_date(civil_from_days(static_cast<std::int64_t>(clamped)));
}

std::string previous_local_date(std::string_view text) { return local_date_add_days(text, -1); }

}  // namespace telv::study
