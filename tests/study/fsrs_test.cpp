#include "study/flashcards/fsrs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

using namespace telv::study;

namespace {

// The schedule is judged to ten significant digits, the precision of the reference values.
std::string sig10(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.9e", v);
  return buf;
}

struct Case {
  const char* what;
  double got;
  double want;
};

TEST(Fsrs, MemoryFormulasMatchTheReferenceTable) {
  const Case cases[] = {
      {"initial D Again", fsrs_initial_difficulty(1), 7.0114},
      {"initial D Hard", fsrs_initial_difficulty(2), 6.243132949},
      {"initial D Good", fsrs_initial_difficulty(3), 4.884631635},
      {"initial D Easy", fsrs_initial_difficulty(4), 2.482438522},
      {"initial S Again", fsrs_initial_stability(1), 0.2172},
      {"initial S Easy", fsrs_initial_stability(4), 16.1507},
      {"next D Again from 5", fsrs_next_difficulty(1, 5), 7.296110448},
      {"next D Hard from 5", fsrs_next_difficulty(2, 5), 6.139369637},
      {"next D Good from 5", fsrs_next_difficulty(3, 5), 4.982628826},
      {"next D Easy from 5", fsrs_next_difficulty(4, 5), 3.825888015},
      {"next S Again", fsrs_next_stability(1, 5, 10, 0.9), 2.163970024},
      {"next S Hard", fsrs_next_stability(2, 5, 10, 0.9), 15.00635415},
      {"next S Good", fsrs_next_stability(3, 5, 10, 0.9), 32.84963101},
      {"next S Easy", fsrs_next_stability(4, 5, 10, 0.9), 78.55803288},
      {"short-term Again", fsrs_short_term_stability(1, 3.2602), 0.7833819094},
      {"short-term Hard", fsrs_short_term_stability(2, 3.2602), 1.664400585},
      {"short-term Good", fsrs_short_term_stability(3, 3.2602), 3.536243656},
      {"short-term Easy", fsrs_short_term_stability(4, 3.2602), 7.513226867},
      {"R at t = S", fsrs_retrievability(10, 10), 0.9},
      {"R at t = 0", fsrs_retrievability(0, 3), 1.0},
  };
  for (const auto& c : cases) EXPECT_EQ(sig10(c.got), sig10(c.want)) << c.what;
}

TEST(Fsrs, AgainAfterLongGapIsCappedBelowTheOldStability) {
  // With R = 0 the forget formula alone would exceed S; the cap S / exp(w17 * w18) holds it.
  EXPECT_EQ(fsrs_next_stability(1, 5, 0.5, 0.0), 0.5 / 1.2854380047560028);
  // Good and Easy never lower a same-day stability; Again and Hard may.
  for (double s : {0.01, 1.0, 50.0, 5000.0}) {
    EXPECT_GE(fsrs_short_term_stability(3, s), s);
    EXPECT_GE(fsrs_short_term_stability(4, s), s);
  }
  EXPECT_LT(fsrs_short_term_stability(2, 50.0), 50.0);
}

TEST(Fsrs, OutOfRangeInputsStayInsideTheLimits) {
  EXPECT_EQ(fsrs_next_stability(3, 5, NAN, 0.9), 0.001);
  EXPECT_EQ(fsrs_next_stability(1, 5, NAN, 0.9), 0.001);
  EXPECT_EQ(fsrs_short_term_stability(1, 0.0), 0.001);
  for (double d : {-50.0, 0.0, 1.0, 10.0, 400.0, double(NAN)}) {
    for (FsrsRating g = 1; g <= 4; ++g) {
      const double next = fsrs_next_difficulty(g, d);
      EXPECT_TRUE(next >= 1.0 && next <= 10.0) << d << " " << g;
    }
  }
}

TEST(Fsrs, UpdateMemoryPicksTheRule) {
  const std::int64_t now = 1'700'000'000'000;
  // A first rating uses the initial values whatever the stored last review.
  auto first = fsrs_update_memory(3, 40, now, FsrsMemory{std::nullopt, std::nullopt, now - 5});
  EXPECT_EQ(*first.stability, 3.2602);
  EXPECT_EQ(sig10(*first.difficulty), sig10(4.884631635));
  // A difficulty without a stability is no first rating: S = 0.001 goes through the long-term rule.
  auto half = fsrs_update_memory(3, std::nullopt, now, FsrsMemory{std::nullopt, 5.0, std::nullopt});
  EXPECT_EQ(*half.stability, fsrs_next_stability(3, 5.0, 0.001, 0.0));
  EXPECT_EQ(*half.difficulty, fsrs_next_difficulty(3, 5.0));
  // Same day: the short-term formula.
  auto same_day = fsrs_update_memory(3, 0, now, FsrsMemory{3.2602, fsrs_initial_difficulty(3), now - 600'000});
  EXPECT_EQ(sig10(*same_day.stability), sig10(3.536243656));
  EXPECT_EQ(sig10(*same_day.difficulty), sig10(4.868056502));
  // Ten days later: R from the elapsed whole days.
  auto later = fsrs_update_memory(2, 10, now, FsrsMemory{10.0, 5.0, now - 10 * 86'400'000LL - 7});
  EXPECT_EQ(sig10(*later.stability), sig10(15.00635415));
}

TEST(Fsrs, IntervalsRoundHalvesUpAndStayInRange) {
  const struct {
    double s;
    std::int64_t days;
  } cases[] = {{3.2602, 3}, {2.5, 3},      {0.2172, 1},       {16.1507, 16}, {1e6, 36500},
               {1.4999999, 1}, {1.5, 2}, {0.0, 1},          {double(NAN), 1}, {double(INFINITY), 36500}};
  for (const auto& c : cases) EXPECT_EQ(fsrs_next_interval(c.s), c.days) << c.s;
}

TEST(Fsrs, FuzzSpreadsOverTheRange) {
  EXPECT_EQ(fsrs_fuzz_interval(10, 0.0), 8);
  EXPECT_EQ(fsrs_fuzz_interval(10, 0.1), 9);
  EXPECT_EQ(fsrs_fuzz_interval(10, 0.9), 13);
  const double below_one = std::nextafter(1.0, 0.0);
  const struct {
    std::int64_t n, low, high;
  } ranges[] = {{3, 2, 4}, {4, 3, 5}, {7, 5, 9}, {20, 17, 23}, {30, 27, 33}, {100, 93, 107}};
  for (const auto& r : ranges) {
    // u = 0 gives low; u just below 1 gives high + 1 (the final rounding adds a half).
    EXPECT_EQ(fsrs_fuzz_interval(r.n, 0.0), r.low) << r.n;
    EXPECT_EQ(fsrs_fuzz_interval(r.n, below_one), r.high + 1) << r.n;
  }
  for (double u : {0.0, 0.5, 0.99, below_one}) EXPECT_LE(fsrs_fuzz_interval(36500, u), 36500);
  EXPECT_EQ(fsrs_fuzz_interval(36500, below_one), 36500);
}

}  // namespace
