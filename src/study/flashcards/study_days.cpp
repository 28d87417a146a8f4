/*
 * Translates between instants in milliseconds and the local calendar, using localtime_r one way
 * and mktime the other. The study day bounds are found by taking the local date of an instant,
 * turning it into that date's morning start and stepping back a day when the instant lies before
 * it. The day labels compare plain calendar dates instead, so the morning start plays no part in
 * them.
 */
#include "study/flashcards/study_days.h"

#include "common/saturating.h"
#include "study/common/values.h"

#include <fmt/format.h>

#include <charconv>
#include <ctime>
#include <limits>

namespace telv::study {
namespace {

constexpr std::int64_t kSecondMs = 1000;

std::optional<std::tm> local_tm(std::int64_t ms) {
  const std::int64_t secs = common::floor_div(ms, kSecondMs);
  // Checked before the cast, which could otherwise change the value where time_t is narrower than
  // 64 bits.
  if (secs < std::numeric_limits<std::time_t>::min() || secs > std::numeric_limits<std::time_t>::max()) {
    return std::nullopt;
  }
  const auto t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  return tm;
}

// A signed decimal of the whole text, as a number parser reads it ("+12" and "-3" included).
std::optional<std::int64_t> read_int(std::string_view s) {
  // from_chars accepts a minus sign but not a plus, so one plus is removed first.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return std::nullopt;
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Text left over after the digits makes the whole value unreadable: "1a" gives nothing, not 1.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

bool is_valid_date(std::int64_t y, std::int64_t m, std::int64_t d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below.
  if (m < 1 || m > 12 || d < 1) return false;
  const std::int64_t last = m == 2 && is_leap(y) ? 29 : kDays[m - 1];
  return d <= last;
}

// The instants at which the local clock reads y-m-d hour:00:00; the earlier one when the hour
// repeats, nothing when the clock jumps over it. mktime is asked under both DST flags and each
// answer is kept only when it reads back as that very local time.
std::optional<std::int64_t> local_instant(std::int64_t y, std::int64_t m, std::int64_t d, int hour) {
  std::optional<std::int64_t> best;
  for (int dst : {0, 1}) {
    std::tm tm{};
    tm.tm_year = static_cast<int>(y - 1900);
    tm.tm_mon = static_cast<int>(m - 1);
    tm.tm_mday = static_cast<int>(d);
    tm.tm_hour = hour;
    tm.tm_isdst = dst;
    // mktime shifts a time that does not exist instead of refusing it, so a skipped 04:00 may come
    // back as 05:00 and fail the comparison below. Its failure value, -1, is one second before the
    // epoch and does not read back as a full hour either.
    const std::time_t t = std::mktime(&tm);
    std::tm back{};
    if (localtime_r(&t, &back) == nullptr) continue;
    if (back.tm_year != y - 1900 || back.tm_mon != m - 1 || back.tm_mday != d || back.tm_hour != hour ||
        back.tm_min != 0 || back.tm_sec != 0) {
      continue;
    }
    const std::int64_t ms = common::sat_mul(static_cast<std::int64_t>(t), kSecondMs);
    // In a repeated hour both flags give a valid instant, and the smaller one wins.
    if (!best || ms < *best) best = ms;
  }
  return best;
}

// Whole local calendar days from `from` to `to`.
std::int64_t calendar_days_between(std::int64_t from, std::int64_t to) {
  // Going through dates makes 23:59 to 00:01 count as one day, and a day of 23 or 25 hours as one
  // too.
  auto day_number = [](std::int64_t ms) {
    const CivilDate c = parse_local_date(local_date_string(ms));
    return days_from_civil(c.year, c.month, c.day);
  };
  return common::sat_sub(day_number(to), day_number(from));
}

std::string_view month_abbreviation(std::int64_t month) {
  // The clamp keeps the index within 0 to 11.
  return MONTH_ABBREVIATIONS[static_cast<std::size_t>(common::clamp_i64(month, 1, 12) - 1)];
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string local_date_string(std::int64_t ms) {
  auto tm = local_tm(ms);
  if (!tm) return {};
  return format_local_date(CivilDate{std::int64_t{tm->tm_year} + 1900, tm->tm_mon + 1, tm->tm_mday});
}

std::int64_t local_day_start_ms(std::string_view date) {
  // Guarantees that the fixed positions below exist. The separators and anything after the tenth
  // byte are not looked at.
  if (date.size() < 10) return 0;
  const std::int64_t year = read_int(date.substr(0, 4)).value_or(1970);
  const std::int64_t month = read_int(date.substr(5, 2)).value_or(1);
  const std::int64_t day = read_int(date.substr(8, 2)).value_or(1);
  if (!is_valid_date(year, month, day)) return 0;
  for (int hour : {4, 5, 6}) {
    if (auto t = local_instant(year, month, day, hour)) return *t;
  }
  return 0;
}

StudyDayBounds flashcards_day_bounds(std::int64_t now, const std::optional<std::string>& target_exam_date) {
  std::string today = local_date_string(now);
  std::int64_t start = local_day_start_ms(today);
  // At 01:30 on 10 March the date's start, 04:00, is still ahead, so the study day is that of 9
  // March.
  if (now < start) {
    today = local_date_add_days(today, -1);
    start = local_day_start_ms(today);
  }
  // Taken from the next date rather than by adding 24 hours, which would be off when the clocks
  // change.
  const std::int64_t end = local_day_start_ms(local_date_add_days(today, 1));
  std::optional<std::int64_t> cap;
  if (target_exam_date && target_exam_date->size() >= 10) {
    const std::string_view t(*target_exam_date);
    // The size test above makes these indexes valid. A malformed date leaves the cap empty, so
    // scheduling is not limited; text after the date, as in "2025-06-01T09:00", is ignored.
    bool ok = t[4] == '-' && t[7] == '-';
    for (std::size_t i = 0; ok && i < 10; ++i) {
      if (i != 4 && i != 7) ok = is_digit(t[i]);
    }
    if (ok) cap = local_day_start_ms(t.substr(0, 10));
  }
  return StudyDayBounds{cap, now, start, end};
}

std::string relative_day_label(std::int64_t when, std::int64_t now) {
  const std::int64_t d = calendar_days_between(when, now);
  // A later day gives a negative count and also reads "Today".
  if (d <= 0) return "Today";
  if (d == 1) return "Yesterday";
  if (d <= 6) return fmt::format("{} days ago", d);
  const CivilDate c = parse_local_date(local_date_string(when));
  return fmt::format("{} {}", c.day, month_abbreviation(c.month));
}

std::string upcoming_day_label(std::int64_t due, std::int64_t now) {
  const std::int64_t g = calendar_days_between(now, due);
  // An overdue card has a negative count and reads "today".
  if (g <= 0) return "today";
  if (g == 1) return "tomorrow";
  if (g <= 7) return fmt::format("in {} days", g);
  auto tm = local_tm(due);
  if (!tm) return {};
  return fmt::format("{} {}", month_abbreviation(tm->tm_mon + 1), tm->tm_mday);
}

}  // namespace telv::study
