#pragma once
// Small helpers shared by the study code: the identifier check of interface input, typed readers
// of JSON values, list filters, the shuffle behind every question and option order, and the
// local-date arithmetic of streaks, the daily ledger and the study day.
#include "common/random.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace telv::study {

using Json = nlohmann::ordered_json;

// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_id(std::string_view text);

std::optional<std::string> json_as_string(const Json& value);
// The "questionId" text of an object.
std::optional<std::string> doc_question_id(const Json& value);
// The string elements of an array, in order, at most `limit`; empty for anything else.
std::vector<std::string> json_string_list_capped(const Json* value, std::size_t limit);
// A finite number truncated toward zero (through a double, saturating), then clamped to
// [low, high]; nothing for anything that is not a finite number.
std::optional<std::int64_t> json_int_clamped(const Json* value, std::int64_t low, std::int64_t high);
// A JSON integer that fits int64 as it is; nothing for a float (even a whole one), a larger
// integer, any other type or a null pointer.
std::optional<std::int64_t> json_exact_i64(const Json* value);

std::vector<std::string> strings_in_list(const std::vector<std::string>& texts, const std::vector<std::string>& allowed);
std::vector<std::string> strings_in_set(const std::vector<std::string>& texts,
                                        const std::unordered_set<std::string>& allowed);
std::vector<std::string> strings_deduplicated(const std::vector<std::string>& texts);

// The calling thread's generator: seeded once per thread from the operating system.
common::RandomSource& thread_random();

// Fisher-Yates from the end: a list of n items takes n - 1 draws of a 53-bit double.
std::vector<std::string> shuffled_copy(const std::vector<std::string>& items, common::RandomSource& random);

struct CivilDate {
  std::int64_t year = 0;
  std::int64_t month = 0;
  std::int64_t day = 0;
  bool operator==(const CivilDate&) const = default;
};

// "Y-M-D" read part by part; a missing part is 1970, 1 or 1, a part that does not read is 0.
// Nothing is range-checked: 2024-13-40 is (2024, 13, 40).
CivilDate parse_local_date(std::string_view text);
// Days since 1970-01-01 in the proleptic Gregorian calendar. Any 64-bit input is accepted: the
// arithmetic runs in 128 bits and a result beyond 64 bits saturates.
std::int64_t days_from_civil(std::int64_t year, std::int64_t month, std::int64_t day);
CivilDate civil_from_days(std::int64_t days);
// "%Y-%m-%d" with the year padded to 4 digits (a leading "-" when negative).
std::string format_local_date(const CivilDate& date);
std::string local_date_add_days(std::string_view text, std::int64_t days);
std::string previous_local_date(std::string_view text);

}  // namespace telv::study
