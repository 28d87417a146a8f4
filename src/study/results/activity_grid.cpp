/*
 * Turns daily answer totals into shaded grid cells, and a date into a quote, with a JSON form for
 * each. The grid half keeps no state: it looks up each day's total by its date string and grades
 * it. The quote half parses the embedded list on first use into a function-local static, then
 * picks an entry by arithmetic on the day number. References to quotes point into that static list
 * and stay valid while the program runs.
 */
#include "study/results/activity_grid.h"

#include "common/json_reader.h"
#include "common/saturating.h"
#include "study/common/values.h"

#include <fmt/format.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace telv::study {

// The bytes of "quotes.json", generated into the build from src/study/results/quotes.json.
extern const std::string_view kStudyQuotesJson;

namespace {

// The upper bounds are exclusive: 14 answers give level 1, 15 give 2, 50 give 3 and 150 give 4.
// `extra` matters only when nothing was answered.
std::uint8_t heat_level(std::int64_t count, bool extra) {
  if (count <= 0) return extra ? 1 : 0;
  if (count < 15) return 1;
  if (count < 50) return 2;
  if (count < 150) return 3;
  return 4;
}

// "Y-M-D" for the day pick: a part that is missing or does not read as a signed integer takes
// 1970-01-01's, so a garbled date shows that day's quote.
CivilDate quote_date_parts(std::string_view text) {
  std::int64_t parts[3] = {1970, 1, 1};
  std::size_t start = 0;
  // `start` may equal the size after a trailing dash: "2024-" then gives an empty second piece,
  // and the month stays 1.
  for (int i = 0; i < 3 && start <= text.size(); ++i) {
    const std::size_t dash = text.find('-', start);
    const std::size_t end = dash == std::string_view::npos ? text.size() : dash;
    std::string_view piece = text.substr(start, end - start);
    // std::from_chars does not accept a leading plus, so one is dropped first: "+3" reads as 3.
    if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
    std::int64_t v = 0;
    const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), v);
    // The whole piece must be consumed: "07T10" stops at the T and leaves the day at 1. A number
    // too large for int64 also keeps the default.
    if (!piece.empty() && ec == std::errc{} && ptr == piece.data() + piece.size()) parts[i] = v;
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  return CivilDate{parts[0], parts[1], parts[2]};
}

}  // namespace

std::vector<HeatmapCell> study_activity_heatmap(const DailyTotals& counts, const std::set<std::string>& extra_days,
                                                std::string_view today) {
  std::vector<HeatmapCell> cells;
  cells.reserve(kHeatmapDays);
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(kHeatmapDays); ++i) {
    HeatmapCell cell;
    // The offset runs from -118 at i = 0 to 0 at i = 118, so the cells come oldest first. The
    // resulting string is the lookup key, so `counts` and `extra_days` must spell their dates the
    // same way.
    cell.date = local_date_add_days(today, i - static_cast<std::int64_t>(kHeatmapDays - 1));
    const auto found = counts.find(cell.date);
    cell.count = found == counts.end() ? 0 : found->second;
    cell.level = heat_level(cell.count, extra_days.contains(cell.date));
    cells.push_back(std::move(cell));
  }
  return cells;
}

Json heatmap_cells_json(const std::vector<HeatmapCell>& cells) {
  Json out = Json::array();
  for (const auto& c : cells) {
    Json o = Json::object();
    o["date"] = c.date;
    o["count"] = c.count;
    o["level"] = c.level;
    out.push_back(std::move(o));
  }
  return out;
}

// The first fault ends the parse, and item faults are numbered from 0. An empty array is accepted
// here; init_study_quotes is what refuses it.
common::Result<std::vector<StudyQuote>, std::string> parse_study_quotes(std::string_view text) {
  common::JsonLimits limits;
  limits.unique_keys = true;  // a repeated "text" or "author" is a fault of the list
  auto parsed = common::read_json<Json>(text, limits);
  if (!parsed) return common::fail("quotes: " + parsed.error().message);
  if (!parsed->is_array()) return common::fail(std::string("quotes: not an array"));
  std::vector<StudyQuote> quotes;
  quotes.reserve(parsed->size());
  for (std::size_t i = 0; i < parsed->size(); ++i) {
    const Json& item = (*parsed)[i];
    if (!item.is_object()) return common::fail(fmt::format("quote {}: not an object", i));
    const auto text_it = item.find("text");
    const auto author_it = item.find("author");
    if (text_it == item.end() || !text_it->is_string()) return common::fail(fmt::format("quote {}: \"text\"", i));
    if (author_it == item.end() || !author_it->is_string()) return common::fail(fmt::format("quote {}: \"author\"", i));
    quotes.push_back(StudyQuote{text_it->get<std::string>(), author_it->get<std::string>()});
  }
  return quotes;
}

const std::vector<StudyQuote>& init_study_quotes() {
  static const std::vector<StudyQuote> quotes = [] {
    auto parsed = parse_study_quotes(kStudyQuotesJson);
    // An empty list stops the program too: quote_index_for_day takes remainders by the list's
    // size, which must not be 0.
    if (!parsed || parsed->empty()) {
      std::fputs("quotes.json\n", stderr);
      std::abort();
    }
    return std::move(*parsed);
  }();
  return quotes;
}

// Consecutive days land 37 places apart, wrapping round. With 100 quotes, 2024-01-01 is day 19723:
// 19723 mod 100 = 23, 23 x 37 = 851, index 51; the next day gives 88. Unless the list's size is a
// multiple of 37, each quote comes up once before any repeats. The floored remainder keeps the
// index non-negative for days before 1970.
const StudyQuote& quote_index_for_day(std::string_view date) {
  const auto& quotes = init_study_quotes();
  const CivilDate d = quote_date_parts(date);
  const std::int64_t day = days_from_civil(d.year, d.month, d.day);
  const auto n = static_cast<std::int64_t>(quotes.size());
  // The day number of a far-off synced date is near the ends of int64: reduce it before x 37.
  const std::int64_t index = common::floor_mod(common::floor_mod(day, n) * 37, n);
  return quotes[static_cast<std::size_t>(index)];
}

Json study_quote_json(const StudyQuote& q) {
  Json o = Json::object();
  o["text"] = q.text;
  o["author"] = q.author;
  return o;
}

}  // namespace telv::study
