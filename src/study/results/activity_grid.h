#pragma once
// Two pieces of the home screen: the activity grid of the last 119 days shaded by questions
// answered, and the quote of the day from the list carried inside the program.
#include "common/result.h"
#include "study/results/progress_queries.h"

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace telv::study {

struct HeatmapCell {
  std::string date;
  std::int64_t count = 0;
  std::uint8_t level = 0;  // 0 to 4
};

inline constexpr std::size_t kHeatmapDays = 119;

// Today minus 118 days up to today, one cell per day. `extra_days` are days of study time without
// answered questions: level 1 when their count is not above 0.
std::vector<HeatmapCell> study_activity_heatmap(const DailyTotals& counts, const std::set<std::string>& extra_days,
                                                std::string_view today);

Json heatmap_cells_json(const std::vector<HeatmapCell>& cells);

struct StudyQuote {
  std::string text;
  std::string author;
};

// The quote of a "%Y-%m-%d" date; the same for every call on that date.
const StudyQuote& quote_index_for_day(std::string_view date);

// Parses the quote list once per process (threads asking at once wait for the one parse) and
// returns it; the program's own list always parses, and stops the program with "quotes.json" if not.
const std::vector<StudyQuote>& init_study_quotes();

// A JSON array of objects with string "text" and "author" (other members ignored). The error
// names the problem.
common::Result<std::vector<StudyQuote>, std::string> parse_study_quotes(std::string_view text);

Json study_quote_json(const StudyQuote& q);

}  // namespace telv::study
