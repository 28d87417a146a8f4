#pragma once
// The flashcard memory model: FSRS-6 with one fixed set of weights, the interval at a desired
// retention of 0.9, and the interval fuzz. Pure functions on IEEE doubles; the grading job decides
// which of them runs for which card and supplies the clock and the random number.
#include <array>
#include <cstdint>
#include <optional>

namespace telv::study {

// 1 Again, 2 Hard, 3 Good, 4 Easy. Values outside 1..4 are treated as the nearest rating.
using FsrsRating = std::int64_t;

inline constexpr std::array<double, 21> FSRS_WEIGHTS{
    0.2172, 1.1771, 3.2602, 16.1507, 7.0114, 0.57,   2.0966, 0.0069, 1.5261, 0.112, 1.0178,
    1.849,  0.1133, 0.3127, 2.2934,  0.2191, 3.0004, 0.7536, 0.3332, 0.1437, 0.2};

struct FsrsFuzzRange {
  double start;
  double end;
  double factor;
};
inline constexpr std::array<FsrsFuzzRange, 3> FSRS_FUZZ_RANGES{{
    {2.5, 7.0, 0.15},
    {7.0, 20.0, 0.1},
    {20.0, __builtin_inf(), 0.05},
}};

// What these functions read and write of a card.
struct FsrsMemory {
  std::optional<double> stability;
  std::optional<double> difficulty;
  std::optional<std::int64_t> last_review;  // ms since the epoch
};

double fsrs_retrievability(std::int64_t days, double stability);
double fsrs_initial_stability(FsrsRating g);
double fsrs_initial_difficulty(FsrsRating g);
double fsrs_next_difficulty(FsrsRating g, double difficulty);
double fsrs_next_stability(FsrsRating g, double difficulty, double stability, double retrievability);
double fsrs_short_term_stability(FsrsRating g, double stability);
// The rule for a learning or relearning card; the result has stability and difficulty set.
FsrsMemory fsrs_update_memory(FsrsRating g, std::optional<std::int64_t> elapsed_days, std::int64_t now_ms,
                              const FsrsMemory& memory);
// Whole days, 1 to 36500.
std::int64_t fsrs_next_interval(double stability);
// `n` days (3 or more) spread by `u` in [0, 1); never above 36500.
std::int64_t fsrs_fuzz_interval(std::int64_t n, double u);

// Whole days between two instants, truncated toward zero, never below 0.
std::int64_t fsrs_elapsed_days(std::int64_t now_ms, std::int64_t last_review_ms);

}  // namespace telv::study
