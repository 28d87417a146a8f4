#include "study/flashcards/study_days.h"
#include "common/saturating.h"
#include "study_fixture.h"

#include <gtest/gtest.h>

using namespace telv::study;
using telv::study::testing::ScopedTz;

namespace {

constexpr std::int64_t kStudyHour = 3'600'000;
constexpr std::int64_t kStudyDay = 24 * kStudyHour;
// A zone whose clocks jump from 03:59:59 to 05:00 in March and fall back from 04:59:59 to 04:00
// in November, so 04:00 is skipped on one night and repeated on another.
constexpr const char* kShiftedZone = "XST5XDT,M3.2.0/4,M11.1.0/5";

TEST(StudyDay, StartSkipsMissingHoursAndTakesTheFirstRepeatedOne) {
  ScopedTz tz(kShiftedZone);
  const struct {
    const char* date;
    std::int64_t start;
  } cases[] = {
      {"2024-03-10", 1'710'061'200'000},  // 05:00 XDT: 04:00 does not exist
      {"2024-11-03", 1'730'620'800'000},  // the first 04:00 (still XDT)
      {"2024-11-04", 1'730'710'800'000},  // an ordinary day, 04:00 XST
      {"2023-02-30", 0},
      {"2024-02-29", 1'709'197'200'000},
      {"2023-13-01", 0},
      {"2024-03", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(local_day_start_ms(c.date), c.start) << c.date;
}

TEST(StudyDay, StartMovesToSixWhenTwoHoursAreSkipped) {
  ScopedTz tz("XST5XDT3,M3.2.0/4,M11.1.0/5");
  EXPECT_EQ(local_day_start_ms("2024-03-10"), 1'710'061'200'000);  // 06:00 at UTC-3
}

TEST(StudyDay, BoundsBelongToTheStudyDayBeginningAtFour) {
  ScopedTz tz("America/New_York");
  const std::int64_t day11 = local_day_start_ms("2024-03-11");
  const std::int64_t day12 = local_day_start_ms("2024-03-12");
  EXPECT_EQ(day12 - day11, kStudyDay);
  // 02:00 local on the 12th is 22 hours after 04:00 on the 11th.
  auto b = flashcards_day_bounds(day11 + 22 * kStudyHour, std::nullopt);
  EXPECT_EQ(b.day_start, day11);
  EXPECT_EQ(b.day_end, day12);
  EXPECT_FALSE(b.exam_cap);
  // 04:00:00.000 exactly starts its own day.
  EXPECT_EQ(flashcards_day_bounds(day12, std::nullopt).day_start, day12);
  EXPECT_EQ(flashcards_day_bounds(day12 - 1, std::nullopt).day_start, day11);
  // The study day across the spring change (02:00 becomes 03:00 on the 10th) is 23 hours long.
  auto spring = flashcards_day_bounds(local_day_start_ms("2024-03-09") + kStudyHour, std::nullopt);
  EXPECT_EQ(spring.day_end - spring.day_start, 23 * kStudyHour);
}

TEST(StudyDay, ExamCapNeedsADateShapedPrefix) {
  ScopedTz tz("America/New_York");
  const std::int64_t now = local_day_start_ms("2025-09-01");
  const struct {
    std::optional<std::string> target;
    std::optional<std::int64_t> cap;
  } cases[] = {
      {"2025-09-21T08:00", local_day_start_ms("2025-09-21")},
      {"2025-09-21", local_day_start_ms("2025-09-21")},
      {"2025-9-21", std::nullopt},
      {"", std::nullopt},
      {"2025-09-2", std::nullopt},
      {"2025/09/21", std::nullopt},
      {std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(flashcards_day_bounds(now, c.target).exam_cap, c.cap) << c.target.value_or("none");
}

TEST(StudyDay, LocalDateOfAnInstant) {
  ScopedTz tz("America/New_York");
  EXPECT_EQ(local_date_string(0), "1969-12-31");
  EXPECT_EQ(local_date_string(1'710'061'200'000), "2024-03-10");
  // Every i64 instant fits the C library's date-time type.
  EXPECT_EQ(local_date_string(telv::common::i64_max), "292278994-08-17");
}

TEST(StudyDay, LabelsCountCalendarDays) {
  ScopedTz tz("America/New_York");
  auto at = [](const char* date, std::int64_t hour) { return local_day_start_ms(date) + (hour - 4) * kStudyHour; };
  const std::int64_t mar15 = at("2024-03-15", 12);
  const std::int64_t mar5 = at("2024-03-05", 12);
  const struct {
    std::string got, want;
  } cases[] = {
      {relative_day_label(at("2024-03-08", 9), mar15), "8 Mar"},
      {relative_day_label(at("2024-03-09", 9), mar15), "6 days ago"},
      {relative_day_label(at("2024-03-13", 9), mar15), "2 days ago"},
      {relative_day_label(mar15 - 13 * kStudyHour, mar15), "Yesterday"},  // 23:00 on the 14th
      {relative_day_label(mar15 + kStudyDay, mar15), "Today"},
      {relative_day_label(at("2023-12-25", 9), mar15), "25 Dec"},
      {upcoming_day_label(at("2024-03-12", 9), mar5), "in 7 days"},
      {upcoming_day_label(at("2024-03-13", 9), mar5), "Mar 13"},
      {upcoming_day_label(at("2024-03-06", 1), mar5), "tomorrow"},
      {upcoming_day_label(mar5 - kStudyHour, mar5), "today"},
      {upcoming_day_label(mar5 - 10 * kStudyDay, mar5), "today"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
