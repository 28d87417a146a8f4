/*
 * Converts mono float audio from 48000 Hz to the device rate through libsoxr, appending to the
 * caller's vector. process feeds one fixed-size block at a time, and flush, called after the last
 * block, draws out what the filter still holds.
 */
#include "audio/resampler.h"

#include <soxr.h>

namespace telv::audio {

namespace {
// Has to divide Resampler::chunk evenly: process would never feed a remainder.
constexpr std::size_t sub_chunks = 3;
}

void Resampler::Deleter::operator()(void* soxr) const { soxr_delete(static_cast<soxr_t>(soxr)); }

std::optional<Resampler> Resampler::create(unsigned device_rate) {
  if (device_rate == 0) return std::nullopt;
  const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_error_t error = nullptr;
  soxr_t s = soxr_create(48000.0, device_rate, 1, &error, &io, &quality, nullptr);
  if (s == nullptr || error != nullptr) {
    if (s != nullptr) soxr_delete(s);
    return std::nullopt;
  }
  return Resampler(s, device_rate);
}

void Resampler::run(const float* in, std::size_t n, std::vector<float>& out) {
  auto* s = static_cast<soxr_t>(soxr_.get());
  // soxr may return its output in pieces; ask again until it has nothing more for this input.
  std::size_t used_total = 0;
  for (;;) {
    // About six times what one part yields, plus 64; at 96000 Hz it is 4 x chunk + 64.
    const std::size_t room = 2 * chunk * device_rate_ / 48000 + 64;
    const std::size_t at = out.size();
    out.resize(at + room);
    std::size_t used = 0;
    std::size_t made = 0;
    soxr_process(s, in == nullptr ? nullptr : in + used_total, n - used_total, &used, out.data() + at, room, &made);
    out.resize(at + made);
    used_total += used;
    const bool flushing = in == nullptr;
    // A full buffer may mean more is waiting, so only a short one with all input used ends the
    // loop. A flush ends when nothing comes out.
    if (flushing ? made == 0 : (made < room && used_total == n)) break;
  }
}

void Resampler::process(const float* in, std::vector<float>& out) {
  constexpr std::size_t part = chunk / sub_chunks;
  for (std::size_t i = 0; i < sub_chunks; ++i) run(in + i * part, part, out);
}

void Resampler::flush(std::vector<float>& out) { run(nullptr, 0, out); }

}  // namespace telv::audio
