#include "audio/time_stretcher.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace telv::audio {

namespace {

// The overlap's dot product in eight independent partial sums, so that the compiler can keep
// them in vector registers.
static_assert(TimeStretcher::hop % 8 == 0);
float dot_overlap(const float* a, const float* b) {
  float acc[8] = {};
  for (std::size_t i = 0; i < TimeStretcher::hop; i += 8) {
    for (std::size_t k = 0; k < 8; ++k) acc[k] += a[i + k] * b[i + k];
  }
  return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}

// Below this energy a window is treated as digital silence and scores 0.
constexpr double silent_energy = 1e-12;

}  // namespace

TimeStretcher::TimeStretcher(float tempo) : tempo_(std::clamp(tempo, min_tempo, max_tempo)), window_(frame) {
  for (std::size_t k = 0; k < frame; ++k) {
    window_[k] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(k) / frame));
  }
  input_.reserve(8 * frame);
  tail_.reserve(hop);
}

void TimeStretcher::set_tempo(float tempo) { tempo_ = std::clamp(tempo, min_tempo, max_tempo); }

void TimeStretcher::reset() {
  input_.clear();
  base_ = 0;
  nominal_ = 0.0;
  previous_ = 0;
  started_ = false;
  tail_.clear();
}

// The candidate whose first `hop` samples correlate best with the natural continuation of the
// previous frame, normalised by the candidate's energy (the reference's is the same for all).
std::size_t TimeStretcher::best_start(std::size_t lo, std::size_t hi, std::size_t reference) const {
  const float* ref = input_.data() + (reference - base_);
  const float* x = input_.data() + (lo - base_);
  double energy = 0.0;
  for (std::size_t k = 0; k < hop; ++k) energy += double{x[k]} * x[k];
  std::size_t best = lo;
  double best_score = -2.0;
  for (std::size_t s = lo;; ++s) {
    const float* c = input_.data() + (s - base_);
    const double score = energy > silent_energy ? dot_overlap(c, ref) / std::sqrt(energy) : 0.0;
    if (score > best_score) {
      best_score = score;
      best = s;
    }
    if (s == hi) break;
    energy += double{c[hop]} * c[hop] - double{c[0]} * c[0];
  }
  return best;
}

void TimeStretcher::emit_frame(std::size_t start, std::vector<float>& out) {
  const float* x = input_.data() + (start - base_);
  for (std::size_t k = 0; k < hop; ++k) out.push_back(tail_[k] + x[k] * window_[k]);
  for (std::size_t k = 0; k < hop; ++k) tail_[k] = x[hop + k] * window_[hop + k];
  previous_ = start;
}

void TimeStretcher::put(const float* in, std::size_t n, std::vector<float>& out) {
  input_.insert(input_.end(), in, in + n);
  const std::size_t end = base_ + input_.size();
  if (!started_) {
    if (end < frame) return;
    // The first frame overlaps a virtual one before it whose falling half covers the same input,
    // so the output starts at full level instead of fading in.
    tail_.assign(hop, 0.0f);
    for (std::size_t k = 0; k < hop; ++k) tail_[k] = input_[k] * window_[hop + k];
    started_ = true;
    emit_frame(0, out);
    nominal_ = tempo_ * static_cast<double>(hop);
  }
  for (;;) {
    const auto nominal = static_cast<std::size_t>(nominal_);
    if (nominal + search + frame > end) break;
    const std::size_t lo = nominal > search ? nominal - search : 0;
    emit_frame(best_start(std::max(lo, base_), nominal + search, previous_ + hop), out);
    nominal_ += tempo_ * static_cast<double>(hop);
  }
  // Input before the earliest place a later frame or reference can start is no longer needed.
  const auto nominal = static_cast<std::size_t>(nominal_);
  const std::size_t keep_from = std::min(previous_ + hop, nominal > search ? nominal - search : 0);
  if (keep_from > base_ + 4 * frame) {
    const std::size_t drop = std::min(keep_from - base_, input_.size());
    input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop));
    base_ += drop;
  }
}

void TimeStretcher::finish(std::vector<float>& out) {
  const std::size_t end = base_ + input_.size();
  if (started_) {
    for (;;) {
      const auto nominal = static_cast<std::size_t>(nominal_);
      if (nominal + frame > end) break;
      const std::size_t lo = std::max(nominal > search ? nominal - search : 0, base_);
      const std::size_t hi = std::min(nominal + search, end - frame);
      emit_frame(best_start(lo, hi, previous_ + hop), out);
      nominal_ += tempo_ * static_cast<double>(hop);
    }
    out.insert(out.end(), tail_.begin(), tail_.end());
  } else {
    // Less than one frame ever arrived: it passes through as it is.
    out.insert(out.end(), input_.begin(), input_.end());
  }
  reset();
}

}  // namespace telv::audio
