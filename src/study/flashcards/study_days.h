#pragma once
// The calendar of flashcards: a study day begins at 04:00 local time (so a review at 01:30 still
// belongs to the evening before), the bounds of today's study day with the cap the target exam
// date puts on scheduling, and the words for a day relative to today. Pure functions of their
// arguments and the local time zone (TZ).
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace telv::study {

struct StudyDayBounds {
  std::optional<std::int64_t> exam_cap;  // start of the target exam date's study day
  std::int64_t now = 0;
  std::int64_t day_start = 0;  // start of the study day holding `now`
  std::int64_t day_end = 0;    // start of the next one
};

inline constexpr std::array<std::string_view, 12> MONTH_ABBREVIATIONS{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%Y-%m-%d" of the instant in local time; empty when the instant is outside the date-time range.
std::string local_date_string(std::int64_t ms);
// The instant (ms) at which the study day of a "%Y-%m-%d" date begins: 04:00 local, else 05:00,
// else 06:00 when the clock jumps over the earlier hours; the earlier instant of a repeated hour;
// 0 for an invalid date or a text shorter than ten bytes.
std::int64_t local_day_start_ms(std::string_view date);
StudyDayBounds flashcards_day_bounds(std::int64_t now, const std::optional<std::string>& target_exam_date);
// "Today", "Yesterday", "3 days ago", "5 Mar": calendar days, midnight to midnight.
std::string relative_day_label(std::int64_t when, std::int64_t now);
// "today", "tomorrow", "in 3 days" (up to 7), then "Mar 5".
std::string upcoming_day_label(std::int64_t due, std::int64_t now);

}  // namespace telv::study
