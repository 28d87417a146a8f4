/*
 * Computes a card's memory state after a rating and the number of days to its next review.
 * fsrs_update_memory chooses between starting values, a same-day formula and a formula for longer
 * gaps that depends on the estimated chance of recall. fsrs_next_interval turns a stability into
 * whole days, and fsrs_fuzz_interval spreads such a number. Time and the spreading value are
 * passed in, so equal arguments give equal results.
 */
#include "study/flashcards/fsrs.h"

#include "common/saturating.h"

#include <cmath>

namespace telv::study {
namespace {

// Weights 0 to 3 are starting stabilities, 4 to 7 shape difficulty, 8 to 10, 15 and 16 growth
// after a pass, 11 to 14 the drop after a failure, and 17 to 19 same-day reviews.
constexpr const auto& kW = FSRS_WEIGHTS;
constexpr double kDecay = -0.2;
// 0.9^(1/DECAY) - 1 and exp(w17 * w18), kept as the exact doubles the schedule was tuned with.
constexpr double kFactor = 0.6935087808430285;
constexpr double kForgetCapDivisor = 1.2854380047560028;
// Stability is divided by and raised to negative powers, so it must stay above zero.
constexpr double kStabilityFloor = 0.001;
constexpr double kMaxInterval = 36500.0;
constexpr std::int64_t kDayMs = 86'400'000;

// fmax/fmin pass over NaN, so a value that is not a number takes the bound.
double at_least(double v, double lo) { return std::fmax(v, lo); }
double clamp_d(double v, double lo, double hi) { return std::fmin(std::fmax(v, lo), hi); }

double rating(FsrsRating g) { return static_cast<double>(common::clamp_i64(g, 1, 4)); }

}  // namespace

// Gives 1 at 0 days and 0.9 when the days equal the stability.
double fsrs_retrievability(std::int64_t days, double stability) {
  return std::pow(1.0 + kFactor * static_cast<double>(days) / stability, kDecay);
}

double fsrs_initial_stability(FsrsRating g) {
  return at_least(kW[static_cast<std::size_t>(common::clamp_i64(g, 1, 4) - 1)], kStabilityFloor);
}

double fsrs_initial_difficulty(FsrsRating g) {
  return clamp_d(kW[4] - std::exp(kW[5] * (rating(g) - 1.0)) + 1.0, 1.0, 10.0);
}

// A rating of 3 adds no step. Other steps shrink as difficulty nears 10: full at 1, half at 5.5,
// none at 10. The result is then pulled towards the starting difficulty of rating 4.
double fsrs_next_difficulty(FsrsRating g, double difficulty) {
  const double target = clamp_d(kW[4] - std::exp(3.0 * kW[5]) + 1.0, 1.0, 10.0);
  const double damped = ((10.0 - difficulty) * ((rating(g) - 3.0) * -kW[6])) / 9.0 + difficulty;
  return clamp_d((1.0 - kW[7]) * damped + kW[7] * target, 1.0, 10.0);
}

double fsrs_next_stability(FsrsRating g, double difficulty, double stability, double retrievability) {
  const double r = rating(g);
  if (r == 1.0) {
    const double forget = kW[11] * std::pow(difficulty, -kW[12]) * (std::pow(stability + 1.0, kW[13]) - 1.0) *
                          std::exp(kW[14] * (1.0 - retrievability));
    // Keeps a failure from raising stability: from 10 it can leave at most about 7.78.
    const double cap = stability / kForgetCapDivisor;
    return at_least(std::fmin(forget, cap), kStabilityFloor);
  }
  const double hard = r == 2.0 ? kW[15] : 1.0;
  const double easy = r == 4.0 ? kW[16] : 1.0;
  // At a retrievability of 1 the growth term is zero and stability stays as it was; the lower the
  // retrievability, the larger the gain.
  return at_least(stability * (1.0 + std::exp(kW[8]) * (11.0 - difficulty) * std::pow(stability, -kW[9]) *
                                         (std::exp(kW[10] * (1.0 - retrievability)) - 1.0) * hard * easy),
                  kStabilityFloor);
}

double fsrs_short_term_stability(FsrsRating g, double stability) {
  const double r = rating(g);
  double increase = std::exp(kW[17] * (r - 3.0 + kW[18])) * std::pow(stability, -kW[19]);
  if (r >= 3.0) increase = at_least(increase, 1.0);
  return at_least(stability * increase, kStabilityFloor);
}

// Counts full 24-hour spans, not calendar days: 47 hours give 1, and a last review in the future
// gives 0.
std::int64_t fsrs_elapsed_days(std::int64_t now_ms, std::int64_t last_review_ms) {
  return std::max<std::int64_t>(0, common::sat_sub(now_ms, last_review_ms) / kDayMs);
}

FsrsMemory fsrs_update_memory(FsrsRating g, std::optional<std::int64_t> elapsed_days, std::int64_t now_ms,
                              const FsrsMemory& memory) {
  // The copy keeps the old last_review; the new review time is not stored here.
  FsrsMemory out = memory;
  if (!memory.stability && !memory.difficulty) {
    out.stability = fsrs_initial_stability(g);
    out.difficulty = fsrs_initial_difficulty(g);
    return out;
  }
  const double s = memory.stability.value_or(kStabilityFloor);
  const double d = memory.difficulty.value_or(1.0);
  if (elapsed_days && *elapsed_days <= 0) {
    out.stability = fsrs_short_term_stability(g, s);
  } else {
    const double r = memory.last_review ? fsrs_retrievability(fsrs_elapsed_days(now_ms, *memory.last_review), s) : 0.0;
    out.stability = fsrs_next_stability(g, d, s, r);
  }
  out.difficulty = fsrs_next_difficulty(g, d);
  return out;
}

// Dividing and multiplying by kFactor cancel out, so the interval is the stability rounded to
// whole days: 12.3 gives 12, and 0.2 is raised to 1.
std::int64_t fsrs_next_interval(double stability) {
  const double interval = stability / kFactor * kFactor;
  return common::f64_to_i64(clamp_d(std::floor(interval + 0.5), 1.0, kMaxInterval), 1);
}

std::int64_t fsrs_fuzz_interval(std::int64_t n, double u) {
  const double x = static_cast<double>(n);
  double delta = 1.0;
  for (const auto& range : FSRS_FUZZ_RANGES) {
    // A NaN end marks a range without an upper limit.
    const double upper = std::isnan(range.end) ? x : std::fmin(x, range.end);
    delta += range.factor * std::fmax(upper - range.start, 0.0);
  }
  const double high = std::fmin(std::floor(x + delta + 0.5), kMaxInterval);
  const double low = std::fmin(std::fmax(std::floor(x - delta + 0.5), 2.0), high);
  // Adding 0.5 before the floor can carry the result one past high, so the maximum is applied
  // again.
  return common::f64_to_i64(std::fmin(std::floor((high - low + 1.0) * u + low + 0.5), kMaxInterval));
}

}  // namespace telv::study
