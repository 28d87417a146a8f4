// The activity grid and the quote of the day: pure functions of their arguments and the list
// carried inside the program.
#include "study/results/activity_grid.h"

#include "common/saturating.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace telv::study {
namespace {

TEST(Heatmap, NineteenWeeksEndingToday) {
  const DailyTotals counts = {{"2024-02-20", 14}, {"2024-02-21", 15}, {"2024-02-22", 49}, {"2024-02-23", 50},
                              {"2024-02-24", 149}, {"2024-02-25", 150}, {"2024-02-26", 3}, {"2024-02-27", -2},
                              {"2023-11-03", 500}};
  const std::set<std::string> extra = {"2024-02-26", "2024-02-28", "2024-02-27"};
  const auto cells = study_activity_heatmap(counts, extra, "2024-03-01");
  ASSERT_EQ(cells.size(), 119u);
  EXPECT_EQ(cells.front().date, "2023-11-04");
  EXPECT_EQ(cells.front().level, 0);  // the day before the grid is left out
  EXPECT_EQ(cells.back().date, "2024-03-01");
  EXPECT_EQ(cells[118 - 59].date, "2024-01-02");  // ascending one day at a time across the year
  struct Case {
    std::size_t from_end;
    std::int64_t count;
    int level;
  };
  const Case cases[] = {
      {10, 14, 1}, {9, 15, 2}, {8, 49, 2}, {7, 50, 3}, {6, 149, 3}, {5, 150, 4},
      {4, 3, 1},   // counted and among the extra days: the count decides
      {3, -2, 1},  // a count below 0 is reported as found; an extra day shows level 1
      {2, 0, 1},   // study time without questions
      {1, 0, 0},
  };
  for (const auto& c : cases) {
    const auto& cell = cells[118 - c.from_end];
    EXPECT_EQ(cell.count, c.count) << cell.date;
    EXPECT_EQ(cell.level, c.level) << cell.date;
  }
  EXPECT_EQ(heatmap_cells_json({cells.back()}).dump(), R"([{"date":"2024-03-01","count":0,"level":0}])");
}

TEST(Quote, OfTheDay) {
  const auto& quotes = init_study_quotes();
  ASSERT_EQ(quotes.size(), 113u);
  struct Case {
    const char* date;
    std::size_t index;
  };
  const Case cases[] = {
      {"1970-01-01", 0}, {"1970-01-02", 37}, {"1970-01-05", 35}, {"1969-12-31", 76}, {"x-y-z", 0},
      {"2024-03-01", static_cast<std::size_t>((19783 * 37) % 113)},
  };
  for (const auto& c : cases) EXPECT_EQ(&quote_index_for_day(c.date), &quotes[c.index]) << c.date;
  // Day numbers at the ends of int64 must not overflow on their way to an index.
  for (const char* far : {"0999999999999999999-01-01", "-999999999999999999-01-01"}) {
    const StudyQuote& q = quote_index_for_day(far);
    EXPECT_GE(&q, &quotes.front());
    EXPECT_LE(&q, &quotes.back());
  }
  EXPECT_EQ(study_quote_json(quotes[0]).dump(),
            R"({"text":")" + quotes[0].text + R"(","author":")" + quotes[0].author + R"("})");
}

TEST(Quote, ListIsParsedOnceUnderConcurrentFirstUse) {
  std::vector<const StudyQuote*> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = &quote_index_for_day("1970-01-02"); });
  }
  for (auto& t : threads) t.join();
  for (const auto* q : seen) EXPECT_EQ(q, seen[0]);
}

TEST(Quote, ParseRules) {
  auto good = parse_study_quotes(R"([{"text":"a","author":"b","lang":"en"},{"author":"d","text":"c"}])");
  ASSERT_TRUE(good.has_value());
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].text, "c");
  EXPECT_EQ((*good)[1].author, "d");
  for (const char* bad : {R"({"text":"a","author":"b"})", R"([{"text":"a"}])", R"([{"text":1,"author":"b"}])",
                          R"([{"text":"a","author":"b","author":"c"}])", R"(["a"])", "[", R"([{"text":"a","author":null}])"}) {
    auto r = parse_study_quotes(bad);
    EXPECT_FALSE(r.has_value()) << bad;
    if (!r) {
      EXPECT_FALSE(r.error().empty());
    }
  }
}

}  // namespace
}  // namespace telv::study
